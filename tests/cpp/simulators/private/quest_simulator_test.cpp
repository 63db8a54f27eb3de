// The QuEST adapter over our stand-in wrapper library, checked against the
// dense reference and our own state vector.

#include "simulators/private/quest_simulator.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

#include "simulators/private/quest_lib_sim.h"
#include "simulators/private/zendra_simulator.h"
#include "test_support/dense_reference.h"
#include "test_support/expect_throw.h"
#include "test_support/shot_statistics.h"
#include "test_support/zendra_adapter.h"

namespace {

using Simulators::Private::QuestSimulator;
using Simulators::Private::ZendraSimulator;
namespace ref = TestSupport;

// The stand-in's leak counter, read from the library the loader holds.
int LiveWrapperSimulators() {
  void* module = dlopen(Simulators::QuestLibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return -1;
  auto count = reinterpret_cast<int32_t (*)()>(dlsym(module, "GetLiveSimulatorCount"));
  const int result = count ? count() : -1;
  dlclose(module);
  return result;
}

using TestSupport::CountingObserver;

using TestSupport::ExpectThrowWithMessage;

class QuestSimulatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Simulators::InitQuestLibrary();
    ASSERT_TRUE(Simulators::IsQuestAvailable());
  }

  static std::unique_ptr<QuestSimulator> Make(size_t n, const char* seed = nullptr) {
    auto sim = std::make_unique<QuestSimulator>();
    if (seed != nullptr) sim->Configure("seed", seed);
    sim->AllocateQubits(n);
    sim->Initialize();
    return sim;
  }
};

// Random circuits over every gate kind the adapter takes (the generic
// matrices excepted): the same amplitudes as the dense reference and as our
// state vector, and the same probabilities and Pauli expectation values.
TEST_F(QuestSimulatorTest, RandomCircuitsOfEveryGateKindMatchTheStateVector) {
  for (uint64_t seed : {11u, 12u, 13u}) {
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    const size_t n = 5;
    auto calls = ref::RandomCircuit(n, 150, rng);
    auto quest = Make(n);
    ZendraSimulator zendra;
    zendra.AllocateQubits(n);
    zendra.Initialize();
    ref::Vector psi = ref::ZeroState(n);
    for (const auto& call : calls) {
      if (call.IsGeneric()) continue;
      ref::Replay(*quest, call);
      ref::Replay(zendra, call);
      ref::Apply(psi, call, n);
    }
    const auto probabilities = quest->AllProbabilities();
    ASSERT_EQ(probabilities.size(), 32u);
    std::vector<uint64_t> indices;
    for (uint64_t i = 0; i < 32; ++i) {
      EXPECT_NEAR(std::abs(quest->Amplitude(i) - psi(static_cast<Eigen::Index>(i))), 0.0, 1e-10);
      EXPECT_NEAR(std::abs(quest->Amplitude(i) - zendra.Amplitude(i)), 0.0, 1e-10);
      EXPECT_NEAR(probabilities[i], std::norm(psi(static_cast<Eigen::Index>(i))), 1e-10);
      indices.push_back(31 - i);
    }
    const auto listed = quest->Probabilities(indices);
    for (size_t k = 0; k < indices.size(); ++k) EXPECT_NEAR(listed[k], probabilities[indices[k]], 1e-12);
    std::uniform_int_distribution<int> letter(0, 7);
    for (int trial = 0; trial < 20; ++trial) {
      std::string pauli;
      for (size_t q = 0; q < n; ++q) pauli.push_back("IXYZixyz"[letter(rng)]);
      EXPECT_NEAR(quest->ExpectationValue(pauli), ref::PauliExpectation(psi, pauli, n), 1e-10) << pauli;
      EXPECT_NEAR(quest->ExpectationValue(pauli), zendra.ExpectationValue(pauli), 1e-10) << pauli;
    }
  }
}

// Shot statistics of the listed qubits against the exact marginals, within
// five standard deviations, for the alias-table path, the one-shot path and
// the bit-vector form.
TEST_F(QuestSimulatorTest, SampledShotsFollowTheMarginalDistribution) {
  const uint64_t seed = 2024;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  const size_t n = 4;
  auto calls = ref::RandomCircuit(n, 60, rng);
  auto quest = Make(n, "99");
  ref::Vector psi = ref::ZeroState(n);
  for (const auto& call : calls) {
    if (call.IsGeneric()) continue;
    ref::Replay(*quest, call);
    ref::Apply(psi, call, n);
  }
  const Simulators::IState::QubitList qubits = {2, 0, 3};
  const auto exact = TestSupport::Marginal(psi, qubits);
  auto check = [&](const std::map<uint64_t, size_t>& counts, size_t shots) {
    TestSupport::ExpectCountsFollow(counts, exact, shots);
  };
  const size_t shots = 20000;
  std::map<uint64_t, size_t> packed;
  for (const auto& [key, count] : quest->SampleCounts(qubits, shots)) packed[key] += count;
  check(packed, shots);
  std::map<uint64_t, size_t> many;
  for (const auto& [bits, count] : quest->SampleCountsMany(qubits, shots)) {
    ASSERT_EQ(bits.size(), 3u);
    many[(bits[0] ? 1u : 0u) | (bits[1] ? 2u : 0u) | (bits[2] ? 4u : 0u)] += count;
  }
  check(many, shots);
  std::map<uint64_t, size_t> single;
  for (int shot = 0; shot < 3000; ++shot)
    for (const auto& [key, count] : quest->SampleCounts(qubits, 1)) single[key] += count;
  check(single, 3000);
}

TEST_F(QuestSimulatorTest, SettingsLifecycleAndRefusals) {
  QuestSimulator sim;
  EXPECT_EQ(sim.GetType(), Simulators::SimulatorType::QuestSim);
  EXPECT_EQ(sim.GetSimulationType(), Simulators::SimulationType::Statevector);
  EXPECT_EQ(sim.GetConfiguration("method"), "statevector");
  sim.Configure("method", "stabilizer");
  EXPECT_EQ(sim.GetConfiguration("method"), "statevector");
  EXPECT_EQ(sim.GetConfiguration("max_bond_dimension"), "");
  EXPECT_FALSE(sim.IsZendraBased());
  EXPECT_TRUE(sim.GetMultithreading());
  EXPECT_EQ(sim.GetReservedInt(), -1);

  const int before = LiveWrapperSimulators();
  sim.Initialize();  // no qubits: no wrapper simulator
  EXPECT_EQ(LiveWrapperSimulators(), before);
  EXPECT_EQ(sim.AllocateQubits(3), 0u);
  sim.Initialize();
  EXPECT_EQ(LiveWrapperSimulators(), before + 1);
  EXPECT_EQ(sim.AllocateQubits(2), 0u);
  EXPECT_EQ(sim.GetNumberOfQubits(), 3u);

  ExpectThrowWithMessage<std::runtime_error>([&] { sim.InitializeState(3, Simulators::IState::ComplexVector(8)); },
                                             "QuestState::InitializeState: Not supported for Quest simulator.");
  ExpectThrowWithMessage<std::runtime_error>(
      [&] { sim.ApplyGenericOneQubitGate(0, ref::X()); },
      "QuestSimulator::ApplyGenericOneQubitGate: Not supported for Quest simulator.");
  ExpectThrowWithMessage<std::runtime_error>(
      [&] { sim.ApplyGenericTwoQubitGate(0, 1, ref::SwapMatrix()); },
      "QuestSimulator::ApplyGenericTwoQubitGate: Not supported for Quest simulator.");
  EXPECT_THROW(sim.DensityMatrixTrace(), std::runtime_error);

  sim.ApplyX(1);
  sim.Reset();
  EXPECT_NEAR(sim.Probability(0), 1.0, 1e-15);
  sim.InitializeToBasisState(3, uint64_t{5});
  EXPECT_NEAR(sim.Probability(5), 1.0, 1e-15);
  EXPECT_EQ(sim.ProjectOnZero(), std::complex<double>(0.0));
  EXPECT_EQ(LiveWrapperSimulators(), before + 1);
  sim.Clear();
  EXPECT_EQ(sim.GetNumberOfQubits(), 0u);
  EXPECT_EQ(LiveWrapperSimulators(), before);
}

TEST_F(QuestSimulatorTest, MeasurementOrderResetAndObservers) {
  auto sim = Make(3);
  auto recorder = std::make_shared<CountingObserver>();
  sim->RegisterObserver(recorder);
  sim->ApplyX(2);
  EXPECT_EQ(sim->Measure({2, 0}), 1u);  // bit 0 is qubit 2, bit 1 qubit 0
  sim->ApplyX(0);
  EXPECT_EQ(sim->Measure({2, 0}), 3u);
  EXPECT_EQ(sim->MeasureMany({0, 1, 2}), (std::vector<bool>{true, false, true}));
  // A qubit listed twice repeats its outcome.
  EXPECT_EQ(sim->Measure({0, 0}), 3u);
  sim->ApplyReset({2});
  EXPECT_NEAR(sim->Probability(1), 1.0, 1e-15);
  sim->ApplyCX(0, 1);
  sim->ApplyCCX(0, 1, 2);
  sim->ApplyCSwap(2, 0, 1);
  using L = std::vector<Types::qubit_t>;
  EXPECT_EQ(recorder->seen,
            (std::vector<L>{{2}, {2, 0}, {0}, {2, 0}, {0, 1, 2}, {0, 0}, {2}, {1, 0}, {0, 1, 2}, {1, 0, 2}}));
  recorder->seen.clear();
  EXPECT_TRUE(sim->SampleCounts({}, 10).empty());
  EXPECT_TRUE(sim->SampleCounts({0}, 0).empty());
  EXPECT_TRUE(recorder->seen.empty());
  EXPECT_EQ(sim->SampleCounts({0, 2}, 5).at(3), 5u);
  EXPECT_EQ(recorder->seen, (std::vector<L>{{0, 2}}));
}

TEST_F(QuestSimulatorTest, SavedStateServesEveryRestoreAndMovesWithoutCopy) {
  const int before = LiveWrapperSimulators();
  {
    auto sim = Make(2);
    sim->ApplyH(0);
    sim->SaveState();
    sim->SaveState();  // one saved copy only
    EXPECT_EQ(LiveWrapperSimulators(), before + 2);
    for (int round = 0; round < 2; ++round) {
      sim->ApplyCX(0, 1);
      sim->ApplyX(1);
      sim->RestoreState();
      EXPECT_NEAR(sim->Probability(0), 0.5, 1e-12);
      EXPECT_NEAR(sim->Probability(1), 0.5, 1e-12);
    }
    EXPECT_EQ(LiveWrapperSimulators(), before + 2);
    sim->SaveStateByMove();
    EXPECT_EQ(LiveWrapperSimulators(), before + 1);
    EXPECT_THROW(sim->ApplyX(0), std::runtime_error);  // no current state
    EXPECT_EQ(sim->AllocateQubits(1), 0u);             // the moved state keeps its size
    EXPECT_EQ(sim->GetNumberOfQubits(), 2u);
    sim->RestoreStateByMove();
    EXPECT_NEAR(sim->Probability(1), 0.5, 1e-12);

    auto copy = sim->Clone();
    EXPECT_EQ(LiveWrapperSimulators(), before + 2);
    copy->ApplyX(1);
    EXPECT_NEAR(sim->Probability(1), 0.5, 1e-12);
    EXPECT_NEAR(copy->Probability(3), 0.5, 1e-12);
  }
  // Clone, saved copy and current state all released.
  EXPECT_EQ(LiveWrapperSimulators(), before);
}

// Regression: destroying the adapter or initialising it again used to leave
// its wrapper simulators in the library.
TEST_F(QuestSimulatorTest, DestructorAndRepeatedInitializeReleaseWrapperStates) {
  const int before = LiveWrapperSimulators();
  {
    auto sim = Make(3);
    sim->SaveState();
    sim->Initialize();
    sim->Initialize();
    EXPECT_EQ(LiveWrapperSimulators(), before + 2);
  }
  EXPECT_EQ(LiveWrapperSimulators(), before);
}

// Regression: "seed" used to change nothing, so seeded runs did not repeat.
TEST_F(QuestSimulatorTest, SeedSeedsTheSamplingGenerator) {
  auto run = [](const char* seed) {
    auto sim = Make(3, seed);
    for (Types::qubit_t q = 0; q < 3; ++q) sim->ApplyH(q);
    std::vector<uint64_t> draws;
    for (int i = 0; i < 20; ++i) draws.push_back(sim->MeasureNoCollapse());
    auto counts = sim->SampleCounts({0, 1, 2}, 200);
    return std::make_pair(draws, std::map<uint64_t, size_t>(counts.begin(), counts.end()));
  };
  EXPECT_EQ(run("5"), run("5"));
  EXPECT_NE(run("5"), run("6"));
  auto sim = Make(1, "5");
  EXPECT_EQ(sim->GetConfiguration("seed"), "5");
  EXPECT_THROW(sim->Configure("seed", "five"), std::invalid_argument);
  EXPECT_THROW(sim->Configure("seed", "99999999999999999999999"), std::out_of_range);
  EXPECT_EQ(sim->GetConfiguration("seed"), "5");
}

// Regression: mid-circuit outcomes came from the wrapper's own generator,
// seeded from the random device, so seeded runs with measurements did not
// repeat. Measurements, resets and the collapsed states they leave repeat
// with the seed and follow the Born rule.
TEST_F(QuestSimulatorTest, SeededMeasurementsRepeatAndFollowTheBornRule) {
  constexpr int kRounds = 2000;
  auto run = [](const char* seed) {
    auto sim = Make(3, seed);
    std::vector<uint64_t> outcomes;
    std::map<uint64_t, size_t> counts;
    for (int round = 0; round < kRounds; ++round) {
      sim->Reset();
      sim->ApplyRy(0, 1.1);
      sim->ApplyH(1);
      sim->ApplyCX(1, 2);
      const uint64_t first = sim->Measure({0, 1});
      sim->ApplyReset({1});
      sim->ApplyCX(0, 1);  // copies the collapsed qubit 0
      const uint64_t second = sim->Measure({1, 2});
      outcomes.push_back(first | second << 2);
      ++counts[first | second << 2];
    }
    return std::make_pair(outcomes, counts);
  };
  const auto a = run("11");
  EXPECT_EQ(a, run("11"));
  EXPECT_NE(a.first, run("12").first);
  EXPECT_NE(run(nullptr).first, run(nullptr).first);
  // Bits: 0 = qubit 0 ~ B(sin^2 0.55), 1 = qubit 1 ~ B(1/2), 2 = qubit 1
  // again (a copy of qubit 0), 3 = qubit 2 (equal to qubit 1's first outcome).
  const double p0 = std::pow(std::sin(0.55), 2);
  std::map<uint64_t, double> exact;
  for (uint64_t b0 = 0; b0 < 2; ++b0)
    for (uint64_t b1 = 0; b1 < 2; ++b1) exact[b0 | b1 << 1 | b0 << 2 | b1 << 3] = (b0 ? p0 : 1 - p0) * 0.5;
  ref::ExpectCountsFollow(a.second, exact, kRounds);
}

// The stand-in's Measure entry point takes the caller's draw: the outcome is
// 1 exactly when the draw is below P(1), and a draw outside [0, 1) is refused
// with the state unchanged.
TEST_F(QuestSimulatorTest, WrapperMeasureUsesTheCallersDraw) {
  void* module = dlopen(Simulators::QuestLibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto measure = reinterpret_cast<int32_t (*)(void*, int32_t, double)>(dlsym(module, "Measure"));
  auto create = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(module, "CreateSimulator"));
  auto get = reinterpret_cast<void* (*)(int32_t)>(dlsym(module, "GetSimulator"));
  auto destroy = reinterpret_cast<void (*)(int32_t)>(dlsym(module, "DestroySimulator"));
  auto ry = reinterpret_cast<void (*)(void*, int32_t, double)>(dlsym(module, "ApplyRy"));
  auto probability = reinterpret_cast<double (*)(void*, uint64_t)>(dlsym(module, "GetOutcomeProbability"));
  ASSERT_TRUE(measure && create && get && destroy && ry && probability);
  const double p1 = std::pow(std::sin(0.35), 2);
  struct Case {
    double draw;
    int32_t outcome;
  };
  for (const Case& c : {Case{0.0, 1}, Case{p1 * (1 - 1e-12), 1}, Case{p1 * (1 + 1e-12), 0}, Case{0.999, 0},
                        Case{1.0, -1}, Case{-0.1, -1}, Case{std::nan(""), -1}}) {
    const int32_t id = create(2);
    void* handle = get(id);
    ry(handle, 1, 0.7);
    EXPECT_EQ(measure(handle, 1, c.draw), c.outcome) << c.draw;
    const double expected_p2 = c.outcome == 1 ? 1.0 : c.outcome == 0 ? 0.0 : p1;  // index 2: qubit 1 set
    EXPECT_NEAR(probability(handle, 2), expected_p2, 1e-12) << c.draw;
    destroy(id);
  }
  dlclose(module);
}

// Regression: a register beyond the wrapper's limit was reported only as
// "Failed to create and initialize the statevector state.", after asking it.
TEST_F(QuestSimulatorTest, RegisterBeyondTheWrapperNamesTheLimitFirst) {
  const int before = LiveWrapperSimulators();
  QuestSimulator sim;
  sim.AllocateQubits(33);
  ExpectThrowWithMessage<std::runtime_error>(
      [&] { sim.Initialize(); },
      "QuestState::Initialize: Failed to create and initialize the statevector state: the QuEST library holds at "
      "most 32 qubits, and 33 were asked for.");
  EXPECT_EQ(LiveWrapperSimulators(), before);
}

// Regression: qubit indices and Pauli texts reached the C library unchecked.
TEST_F(QuestSimulatorTest, ArgumentsAreCheckedBeforeTheWrapper) {
  auto sim = Make(2);
  sim->ApplyH(0);
  ExpectThrowWithMessage<std::out_of_range>([&] { sim->ApplyX(2); }, "Qubit index is outside the register");
  EXPECT_THROW(sim->ApplyCX(0, 1ull << 32), std::out_of_range);
  EXPECT_THROW(sim->ApplyCCX(0, 1, 7), std::out_of_range);
  EXPECT_THROW(sim->Measure({0, 5}), std::out_of_range);
  EXPECT_THROW(sim->ApplyReset({9}), std::out_of_range);
  EXPECT_THROW(sim->SampleCounts({3}, 10), std::out_of_range);
  ExpectThrowWithMessage<std::invalid_argument>([&] { sim->ApplyCX(1, 1); }, "Gate qubits must be distinct");
  EXPECT_THROW(sim->ApplyRx(0, std::nan("")), std::invalid_argument);
  EXPECT_THROW(sim->ApplyCU(0, 1, 0.1, INFINITY, 0, 0), std::invalid_argument);
  ExpectThrowWithMessage<std::invalid_argument>([&] { sim->ExpectationValue("XQ"); },
                                                "Invalid operator in the Pauli string");
  // The state is untouched by the refused calls.
  EXPECT_NEAR(sim->Probability(0), 0.5, 1e-12);
  EXPECT_NEAR(sim->Probability(1), 0.5, 1e-12);
  // Beyond the register: I and Z are the identity, X and Y give 0.
  EXPECT_NEAR(sim->ExpectationValue("XIZI"), 1.0, 1e-12);
  EXPECT_EQ(sim->ExpectationValue("XIX"), 0.0);
  EXPECT_NEAR(sim->ExpectationValue(""), 1.0, 1e-12);
  EXPECT_EQ(sim->Amplitude(4), std::complex<double>(0.0));
  EXPECT_EQ(sim->Probability(1ull << 40), 0.0);
}

TEST_F(QuestSimulatorTest, WithoutALibraryEveryCallNamesTheEntryPoint) {
  QuestSimulator sim;  // never initialised: no library reference
  sim.AllocateQubits(2);
  ExpectThrowWithMessage<std::runtime_error>([&] { sim.ApplyX(0); }, "QuestLibSim: Unable to apply X gate");
  ExpectThrowWithMessage<std::runtime_error>([&] { sim.ApplyCSxDAG(0, 1); }, "QuestLibSim: Unable to apply CSxDg gate");
  ExpectThrowWithMessage<std::runtime_error>([&] { sim.Measure({0}); }, "QuestLibSim: Unable to measure qubits");
  ExpectThrowWithMessage<std::runtime_error>([&] { sim.Amplitude(0); }, "QuestLibSim: Unable to get amplitude");
  ExpectThrowWithMessage<std::runtime_error>([&] { sim.AllProbabilities(); }, "QuestLibSim: Unable to get amplitudes");
  ExpectThrowWithMessage<std::runtime_error>([&] { sim.ExpectationValue("Z"); },
                                             "QuestLibSim: Unable to get expectation value");
  ExpectThrowWithMessage<std::runtime_error>([&] { sim.Probability(0); },
                                             "QuestLibSim: Unable to get outcome probability");
}

// Regression: a failed handle or amplitude read used to come back as zeros.
// The library is finalised behind the adapter's back in a child process, so
// that every wrapper call fails.
TEST_F(QuestSimulatorTest, WrapperFailuresAreErrorsNotZeros) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Simulators::InitQuestLibrary();
        auto sim = Make(2);
        sim->ApplyH(0);
        void* module = dlopen(Simulators::QuestLibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
        reinterpret_cast<void (*)()>(dlsym(module, "Finalize"))();
        int refused = 0;
        auto expect_error = [&](auto body) {
          try {
            body();
          } catch (const std::runtime_error&) {
            ++refused;
          }
        };
        expect_error([&] { sim->Amplitude(0); });
        expect_error([&] { sim->AllProbabilities(); });
        expect_error([&] { sim->Probability(0); });
        expect_error([&] { sim->ExpectationValue("Z"); });
        expect_error([&] { sim->Measure({0}); });
        expect_error([&] { sim->MeasureNoCollapse(); });
        expect_error([&] { sim->SampleCounts({0}, 10); });
        expect_error([&] { sim->SaveState(); });
        expect_error([&] { sim->Clone(); });
        expect_error([&] { sim->Reset(); });
        expect_error([&] { sim->Initialize(); });
        std::cerr << refused;
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^11$");
}

}  // namespace
