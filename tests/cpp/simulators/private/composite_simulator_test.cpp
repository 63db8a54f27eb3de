// The composite simulator against the dense reference and our state vector,
// and the bookkeeping of its parts through joins and splits.

#include "simulators/private/composite_simulator.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include "simulators/private/zendra_simulator.h"
#include "test_support/address_space.h"
#include "test_support/dense_reference.h"
#include "test_support/shot_statistics.h"
#include "test_support/zendra_adapter.h"
#include "utils/memory_headroom.h"
#include "utils/random.h"
#include "utils/split_mix.h"
#include "vrel/allocation_error.h"

namespace {

using Simulators::Private::CompositeSimulator;
using Simulators::Private::ZendraSimulator;
namespace ref = TestSupport;
using QubitList = Simulators::IState::QubitList;

std::unique_ptr<CompositeSimulator> Make(size_t n, const char* seed = nullptr) {
  auto sim = std::make_unique<CompositeSimulator>();
  if (seed != nullptr) sim->Configure("seed", seed);
  sim->AllocateQubits(n);
  sim->Initialize();
  return sim;
}

// Which qubits each part holds, in local order, keyed by part id.
std::map<uint64_t, std::vector<uint64_t>> Layout(const CompositeSimulator& sim) {
  std::map<uint64_t, std::vector<uint64_t>> layout;
  for (const auto& [id, part] : sim.GetParts()) {
    std::vector<uint64_t> qubits(part->GetNumberOfQubits());
    for (const auto& [g, l] : part->GetQubitMap()) qubits.at(l) = g;
    layout[id] = qubits;
  }
  return layout;
}

// The invariants every operation keeps: the table and the parts' maps agree,
// and each part's register holds exactly its qubits.
void ExpectConsistent(const CompositeSimulator& sim) {
  const auto& table = sim.GetQubitToPart();
  ASSERT_EQ(table.size(), sim.GetNumberOfQubits());
  size_t held = 0;
  for (const auto& [id, part] : sim.GetParts()) {
    EXPECT_LT(id, sim.GetNextPartId());
    EXPECT_EQ(part->GetQubitMap().size(), part->GetNumberOfQubits());
    for (const auto& [g, l] : part->GetQubitMap()) {
      EXPECT_EQ(table.at(g), id);
      EXPECT_LT(l, part->GetNumberOfQubits());
    }
    held += part->GetNumberOfQubits();
  }
  EXPECT_EQ(held, sim.GetNumberOfQubits());
}

// psi projected on `qubit` = `outcome`, renormalised.
void Project(ref::Vector& psi, size_t qubit, bool outcome) {
  for (Eigen::Index i = 0; i < psi.size(); ++i)
    if (((static_cast<uint64_t>(i) >> qubit) & 1u) != static_cast<uint64_t>(outcome)) psi(i) = 0.0;
  psi /= psi.norm();
}

void ExpectSameState(Simulators::ISimulator& sim, const ref::Vector& psi, double tolerance = 1e-10) {
  for (Eigen::Index i = 0; i < psi.size(); ++i)
    ASSERT_NEAR(std::abs(sim.Amplitude(static_cast<uint64_t>(i)) - psi(i)), 0.0, tolerance) << "index " << i;
}

using TestSupport::CountingObserver;

// Random circuits of every gate kind with measurements and resets between
// them: the state after each stretch matches the dense reference (projected
// on the outcomes the composite reported), and our state vector.
TEST(CompositeSimulator, RandomCircuitsWithMeasurementsMatchTheStateVector) {
  for (uint64_t seed : {3u, 4u, 5u}) {
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    const size_t n = 6;
    auto sim = Make(n, "17");
    ref::Vector psi = ref::ZeroState(n);
    for (int stretch = 0; stretch < 4; ++stretch) {
      // Gates on a random subset so that parts stay apart for a while.
      auto calls = ref::RandomCircuit(n, 16, rng);
      for (const auto& call : calls) {
        ref::Replay(*sim, call);
        ref::Apply(psi, call, n);
      }
      ExpectConsistent(*sim);
      ExpectSameState(*sim, psi);
      const QubitList measured = {rng() % n, rng() % n};
      const uint64_t outcome = sim->Measure(measured);
      for (size_t i = 0; i < measured.size(); ++i) Project(psi, measured[i], (outcome >> i) & 1u);
      const Types::qubit_t reset = rng() % n;
      sim->ApplyReset({reset});
      // After a reset the rest of the register is one branch of the
      // measurement of that qubit; the composite must hold one of them.
      bool matched = false;
      for (bool branch : {false, true}) {
        ref::Vector candidate = psi;
        double p = 0;
        for (Eigen::Index i = 0; i < psi.size(); ++i)
          if (((i >> reset) & 1) == branch) p += std::norm(psi(i));
        if (p < 1e-12) continue;
        Project(candidate, reset, branch);
        ref::Vector moved = ref::Vector::Zero(psi.size());
        for (Eigen::Index i = 0; i < psi.size(); ++i) moved(i & ~(Eigen::Index{1} << reset)) += candidate(i);
        double deviation = 0;
        for (Eigen::Index i = 0; i < psi.size(); ++i)
          deviation = std::max(deviation, std::abs(sim->Amplitude(static_cast<uint64_t>(i)) - moved(i)));
        if (!matched && deviation < 1e-9) {
          matched = true;
          psi = moved;
        }
      }
      ASSERT_TRUE(matched);
      ExpectConsistent(*sim);
      EXPECT_EQ(sim->GetParts().at(sim->GetQubitToPart()[reset])->GetNumberOfQubits(), 1u);
      ExpectSameState(*sim, psi, 1e-9);
    }
    std::uniform_int_distribution<int> letter(0, 7);
    for (int trial = 0; trial < 20; ++trial) {
      std::string pauli;
      for (size_t q = 0; q < n; ++q) pauli.push_back("IXYZixyz"[letter(rng)]);
      EXPECT_NEAR(sim->ExpectationValue(pauli), ref::PauliExpectation(psi, pauli, n), 1e-9) << pauli;
    }
    const auto probabilities = sim->AllProbabilities();
    for (Eigen::Index i = 0; i < psi.size(); ++i) EXPECT_NEAR(probabilities[i], std::norm(psi(i)), 1e-10);
  }
}

// Shots of listed qubits spread over several parts against the exact
// marginals (five standard deviations), for the per-part alias tables, the
// one-shot path and the bit-vector form; no sampler outlives the call.
TEST(CompositeSimulator, SampledShotsFollowTheMarginalDistribution) {
  const uint64_t seed = 77;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  const size_t n = 5;
  auto sim = Make(n, "3");
  ref::Vector psi = ref::ZeroState(n);
  using T = ref::QuantumGateType;
  const std::vector<ref::GateCall> calls = {{T::H, {0}, {}, {}},         {T::CX, {0, 3}, {}, {}},
                                            {T::Ry, {1}, {0.9}, {}},     {T::Rx, {2}, {2.1}, {}},
                                            {T::CRx, {2, 4}, {1.3}, {}}, {T::U, {4}, {0.4, 0.3, 0.2, 0.1}, {}}};
  for (const auto& call : calls) {
    ref::Replay(*sim, call);
    ref::Apply(psi, call, n);
  }
  ASSERT_EQ(sim->GetParts().size(), 3u);  // {0, 3}, {1}, {2, 4}
  const QubitList qubits = {4, 0, 1, 3};
  const auto exact = TestSupport::Marginal(psi, qubits);
  auto check = [&](const std::map<uint64_t, size_t>& counts, size_t shots) {
    TestSupport::ExpectCountsFollow(counts, exact, shots);
  };
  std::map<uint64_t, size_t> packed, many, single;
  for (const auto& [key, count] : sim->SampleCounts(qubits, 20000)) packed[key] += count;
  check(packed, 20000);
  for (const auto& [bits, count] : sim->SampleCountsMany(qubits, 20000)) {
    ASSERT_EQ(bits.size(), qubits.size());
    uint64_t key = 0;
    for (size_t k = 0; k < bits.size(); ++k) key |= static_cast<uint64_t>(bits[k]) << k;
    many[key] += count;
  }
  check(many, 20000);
  for (int shot = 0; shot < 3000; ++shot)
    for (const auto& [key, count] : sim->SampleCounts(qubits, 1)) single[key] += count;
  check(single, 3000);
  for (const auto& [id, part] : sim->GetParts()) EXPECT_FALSE(part->HasSampler());
  // The empty list counts every shot under the empty outcome.
  const auto empty = sim->SampleCounts({}, 7);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty.at(0), 7u);
  EXPECT_TRUE(sim->SampleCounts({0}, 0).empty());
}

TEST(CompositeSimulator, PartsJoinAndSplitAsTheTablesSay) {
  auto sim = Make(3);
  using Layouts = std::map<uint64_t, std::vector<uint64_t>>;
  EXPECT_EQ(Layout(*sim), (Layouts{{0, {0}}, {1, {1}}, {2, {2}}}));
  EXPECT_EQ(sim->GetNextPartId(), 3u);
  EXPECT_EQ(sim->AllocateQubits(2), 0u);
  EXPECT_EQ(sim->GetNumberOfQubits(), 3u);

  sim->ApplyH(2);
  sim->ApplyCX(2, 0);  // part 2 absorbs part 0: qubit 2 local 0, qubit 0 local 1
  EXPECT_EQ(Layout(*sim), (Layouts{{1, {1}}, {2, {2, 0}}}));
  sim->ApplyCZ(0, 2);  // the same pair joins nothing
  EXPECT_EQ(Layout(*sim), (Layouts{{1, {1}}, {2, {2, 0}}}));
  // Amplitudes are products of the parts' amplitudes.
  for (uint64_t i = 0; i < 8; ++i) {
    std::complex<double> product = 1.0;
    for (const auto& [id, part] : sim->GetParts()) product *= part->Amplitude(i);
    EXPECT_EQ(sim->Amplitude(i), product);
  }
  // Measuring qubit 0 puts it alone into part 3; part 2 keeps the branch.
  const bool one = sim->Measure({0}) == 1;
  EXPECT_EQ(Layout(*sim), (Layouts{{1, {1}}, {2, {2}}, {3, {0}}}));
  EXPECT_EQ(sim->GetNextPartId(), 4u);
  EXPECT_NEAR(std::norm(sim->GetParts().at(2)->AmplitudeRaw(one ? 1 : 0)), 1.0, 1e-12);
  EXPECT_NEAR(std::norm(sim->GetParts().at(3)->AmplitudeRaw(one ? 1 : 0)), 1.0, 1e-12);
  // A qubit alone in its part: nothing to split, no id used.
  sim->Measure({1});
  EXPECT_EQ(sim->GetNextPartId(), 4u);
  // Measure of a flipped qubit returns 1 and leaves it in the next part
  // (qubit 2 holds the outcome of qubit 0, so CX flips qubit 1 with it).
  sim->ApplyCX(2, 1);
  sim->ApplyX(1);
  const uint64_t before = sim->GetNextPartId();
  EXPECT_EQ(sim->Measure({1}), one ? 0u : 1u);
  EXPECT_EQ(sim->GetQubitToPart()[1], before);
  EXPECT_EQ(sim->GetNextPartId(), before + 1);
  ExpectConsistent(*sim);

  sim->Reset();
  EXPECT_EQ(Layout(*sim), (Layouts{{0, {0}}, {1, {1}}, {2, {2}}}));
  EXPECT_EQ(sim->GetNextPartId(), 3u);
  EXPECT_EQ(sim->Amplitude(0), std::complex<double>(1.0));
  sim->Clear();
  EXPECT_TRUE(sim->GetParts().empty());
  EXPECT_EQ(sim->AllocateQubits(2), 0u);
}

// A join into 14 qubits runs the parallel product; it must give exactly the
// amplitudes of the serial one, and those of our state vector.
TEST(CompositeSimulator, FourteenQubitJoinIsTheSameWithAndWithoutThreads) {
  const size_t n = 14;
  std::vector<std::unique_ptr<CompositeSimulator>> sims;
  for (bool threads : {true, false}) {
    auto sim = std::make_unique<CompositeSimulator>();
    sim->SetMultithreading(threads);
    sim->AllocateQubits(n);
    sim->Initialize();
    sims.push_back(std::move(sim));
  }
  ZendraSimulator zendra;
  zendra.AllocateQubits(n);
  zendra.Initialize();
  std::mt19937_64 rng(14);
  std::uniform_real_distribution<double> angle(-3, 3);
  // Two blocks of 7 qubits, entangled inside, then one gate across.
  for (Simulators::ISimulator* sim :
       {static_cast<Simulators::ISimulator*>(sims[0].get()), static_cast<Simulators::ISimulator*>(sims[1].get()),
        static_cast<Simulators::ISimulator*>(&zendra)}) {
    std::mt19937_64 local(rng);
    for (size_t block = 0; block < 2; ++block)
      for (size_t q = 0; q < 7; ++q) {
        sim->ApplyU(block * 7 + q, angle(local), angle(local), angle(local), 0.0);
        if (q > 0) sim->ApplyCX(block * 7 + q - 1, block * 7 + q);
      }
  }
  EXPECT_EQ(sims[0]->GetParts().size(), 2u);
  for (auto* sim : {static_cast<Simulators::ISimulator*>(sims[0].get()),
                    static_cast<Simulators::ISimulator*>(sims[1].get()), static_cast<Simulators::ISimulator*>(&zendra)})
    sim->ApplyCRy(6, 7, 0.8);
  ASSERT_EQ(sims[0]->GetParts().size(), 1u);
  EXPECT_TRUE(sims[0]->GetParts().begin()->second->GetMultithreading());
  EXPECT_FALSE(sims[1]->GetParts().begin()->second->GetMultithreading());
  for (uint64_t i = 0; i < (uint64_t{1} << n); ++i) {
    ASSERT_EQ(sims[0]->Amplitude(i), sims[1]->Amplitude(i)) << i;
    ASSERT_NEAR(std::abs(sims[0]->Amplitude(i) - zendra.Amplitude(i)), 0.0, 1e-12) << i;
  }
}

// Regression: parts made by Initialize, Reset and splits did not get the
// stored settings or seed, and a part re-initialised by a join restarted
// its old stream; seeded runs now repeat and parts never share a stream.
TEST(CompositeSimulator, SettingsAndDerivedSeedsReachEveryPart) {
  {
    auto sim = Make(2);
    sim->Configure("seed", "7");
    EXPECT_EQ(sim->GetParts().at(0)->GetConfiguration("seed"), std::to_string(Utils::SplitMix64(7, 0)));
    EXPECT_EQ(sim->GetParts().at(1)->GetConfiguration("seed"), std::to_string(Utils::SplitMix64(7, 1)));
  }
  auto sim = std::make_unique<CompositeSimulator>();
  sim->Configure("seed", "7");
  sim->Configure("matrix_product_state_max_bond_dimension", "8");
  sim->Configure("method", "stabilizer");
  EXPECT_EQ(sim->GetConfiguration("seed"), "");  // no parts yet
  sim->AllocateQubits(3);
  sim->Initialize();
  EXPECT_EQ(sim->GetConfiguration("method"), "");
  EXPECT_EQ(sim->GetConfiguration("seed"), "7");
  EXPECT_EQ(sim->GetParts().at(1)->GetConfiguration("seed"), std::to_string(Utils::SplitMix64(7, 1)));
  sim->ApplyH(0);
  sim->ApplyCX(0, 1);
  sim->Measure({1});
  for (const auto& [id, part] : sim->GetParts()) {
    EXPECT_EQ(part->GetConfiguration("matrix_product_state_max_bond_dimension"), "8") << id;
    EXPECT_FALSE(part->GetConfiguration("seed").empty()) << id;
  }
  std::set<std::string> seeds;
  for (const auto& [id, part] : sim->GetParts()) seeds.insert(part->GetConfiguration("seed"));
  EXPECT_EQ(seeds.size(), sim->GetParts().size());
  EXPECT_THROW(sim->Configure("seed", "x"), std::invalid_argument);
  EXPECT_THROW(sim->Configure("seed", "123456789012345678901234567890"), std::out_of_range);
  EXPECT_EQ(sim->GetConfiguration("seed"), "7");

  // A run with repeated joins, mid-circuit measurements and sampling.
  auto run = [](const char* seed) {
    auto s = Make(4, seed);
    std::vector<uint64_t> outcomes;
    for (int round = 0; round < 40; ++round) {
      s->ApplyH(0);
      s->ApplyCX(0, 1);
      s->ApplyRy(2, 1.1);
      s->ApplyCX(2, 3);
      outcomes.push_back(s->Measure({1, 3}));
    }
    auto counts = s->SampleCounts({0, 1, 2, 3}, 500);
    return std::make_pair(outcomes, std::map<uint64_t, size_t>(counts.begin(), counts.end()));
  };
  const auto first = run("11");
  EXPECT_EQ(first, run("11"));
  EXPECT_NE(first, run("12"));
  // The repeated join of qubits 0 and 1 must not replay one draw: 40 fair
  // outcomes of qubit 1 are not all equal.
  size_t ones = 0;
  for (uint64_t o : first.first) ones += o & 1u;
  EXPECT_GT(ones, 5u);
  EXPECT_LT(ones, 35u);
}

// Regression: indices and Pauli strings were not checked (table reads out
// of bounds), AllProbabilities tried to enumerate any register.
TEST(CompositeSimulator, ArgumentsAreCheckedBeforeAnythingChanges) {
  CompositeSimulator fresh;
  fresh.AllocateQubits(2);
  EXPECT_THROW(fresh.ApplyX(0), std::runtime_error);  // before Initialize
  EXPECT_THROW(fresh.Amplitude(0), std::runtime_error);

  auto sim = Make(3);
  sim->ApplyH(0);
  EXPECT_THROW(sim->ApplyX(3), std::out_of_range);
  EXPECT_THROW(sim->ApplyCX(0, 9), std::out_of_range);
  EXPECT_THROW(sim->ApplyCCX(0, 1, 1ull << 40), std::out_of_range);
  EXPECT_THROW(sim->Measure({0, 3}), std::out_of_range);
  EXPECT_THROW(sim->MeasureMany({4}), std::out_of_range);
  EXPECT_THROW(sim->ApplyReset({5}), std::out_of_range);
  EXPECT_THROW(sim->SampleCounts({3}, 10), std::out_of_range);
  EXPECT_THROW(sim->SampleCountsMany({3}, 10), std::out_of_range);
  EXPECT_THROW(sim->ExpectationValue("XQ"), std::invalid_argument);
  EXPECT_EQ(sim->GetParts().size(), 3u);  // nothing joined or split
  EXPECT_NEAR(sim->ExpectationValue("X"), 1.0, 1e-12);
  EXPECT_NEAR(sim->ExpectationValue("XIIZZI"), 1.0, 1e-12);
  EXPECT_EQ(sim->ExpectationValue("XIIIY"), 0.0);
  EXPECT_EQ(sim->ExpectationValue("II"), 1.0);
  EXPECT_EQ(sim->Amplitude(8), std::complex<double>(0.0));
  EXPECT_EQ(sim->Probability(1ull << 50), 0.0);

  auto wide = Make(40);
  wide->ApplyX(39);
  EXPECT_THROW(wide->AllProbabilities(), std::length_error);
  EXPECT_NEAR(wide->Probability(1ull << 39), 1.0, 1e-12);
  EXPECT_NEAR(wide->ExpectationValue(std::string(39, 'I') + "Z"), -1.0, 1e-12);
}

TEST(CompositeSimulator, ExpectationValuesFactorOverParts) {
  auto sim = Make(2);
  sim->ApplyRy(0, 0.7);
  EXPECT_NEAR(sim->ExpectationValue("zi"), std::cos(0.7), 1e-12);
  sim->ApplyCX(0, 1);
  EXPECT_NEAR(sim->ExpectationValue("ZZ"), 1.0, 1e-12);
  EXPECT_NEAR(sim->ExpectationValue("XX"), std::sin(0.7), 1e-12);
}

TEST(CompositeSimulator, SaveRestoreAndClone) {
  auto sim = Make(3);
  sim->ApplyH(0);
  sim->ApplyCX(0, 1);
  sim->SaveState();
  sim->SaveState();
  const auto saved_layout = Layout(*sim);
  for (int round = 0; round < 2; ++round) {
    sim->ApplyCX(1, 2);
    sim->Measure({0});
    sim->RestoreState();
    EXPECT_EQ(Layout(*sim), saved_layout);
    EXPECT_NEAR(sim->Probability(0), 0.5, 1e-12);
    EXPECT_NEAR(sim->Probability(3), 0.5, 1e-12);
    ExpectConsistent(*sim);
  }
  auto copy = sim->Clone();
  copy->ApplyX(2);
  EXPECT_NEAR(sim->Probability(0), 0.5, 1e-12);
  EXPECT_NEAR(copy->Probability(4), 0.5, 1e-12);
  EXPECT_EQ(copy->GetType(), Simulators::SimulatorType::CompositeZendra);
  EXPECT_THROW(sim->InitializeState(3, Simulators::IState::ComplexVector(8)), std::runtime_error);
  sim->InitializeToBasisState(3, uint64_t{6});
  EXPECT_NEAR(sim->Probability(6), 1.0, 1e-12);
  EXPECT_EQ(sim->GetParts().size(), 3u);
}

TEST(CompositeSimulator, ObserversHearEachOperationOnce) {
  auto sim = Make(3);
  auto recorder = std::make_shared<CountingObserver>();
  sim->RegisterObserver(recorder);
  sim->ApplyH(0);
  sim->ApplyGenericTwoQubitGate(0, 1, ref::SwapMatrix());
  sim->ApplyCX(0, 1);
  sim->ApplyCU(2, 0, 0.1, 0.2, 0.3, 0.4);
  sim->ApplyCCX(0, 1, 2);
  sim->ApplyCSwap(2, 1, 0);
  sim->Measure({2, 0});
  sim->ApplyReset({1});
  sim->SampleCounts({0, 1}, 100);
  sim->ApplyNop();
  EXPECT_EQ(recorder->seen,
            (std::vector<QubitList>{{0}, {0, 1}, {1, 0}, {0, 2}, {2, 1, 0}, {0, 1, 2}, {2, 0}, {1}, {0, 1}}));
  CompositeSimulator empty;
  empty.ApplyNop();
}

}  // namespace

namespace {

// The bound Initialize checks a register against must not be below what a
// one-qubit part really costs, or a register that cannot be held would be
// attempted.
TEST(CompositeSimulator, PartBytesBoundWhatAPartCosts) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own accounts";
#endif
  constexpr size_t kQubits = 2000;
  const struct mallinfo2 before = mallinfo2();
  auto sim = Make(kQubits);
  const struct mallinfo2 after = mallinfo2();
  const double per_part =
      static_cast<double>((after.uordblks + after.hblkhd) - (before.uordblks + before.hblkhd)) / kQubits;
  std::printf("bytes per part %.0f, bound %llu\n", per_part,
              static_cast<unsigned long long>(CompositeSimulator::kPartBytes));
  EXPECT_GT(per_part, 0.0);
  EXPECT_LE(per_part, static_cast<double>(CompositeSimulator::kPartBytes));
}

// Regression: a register of millions of qubits (a huge qubit index) built
// parts until the memory was full. It is refused first, naming the bytes,
// and the composite can be used again. Under an address-space limit of
// 256 MiB more than is mapped, so that a regression cannot fill the machine;
// in a child process, whose exit code names the failed check.
void HugeRegisterUnderAnAddressSpaceLimit() {
  const TestSupport::AddressSpaceCap cap(TestSupport::MappedBytes() + (uint64_t{256} << 20));
  if (!cap.ok()) std::_Exit(3);
  auto sim = Make(2);
  sim->Clear();
  const size_t huge = static_cast<size_t>(Utils::MemoryHeadroomBytes() / CompositeSimulator::kPartBytes) + 10;
  sim->AllocateQubits(huge);
  try {
    sim->Initialize();
    std::_Exit(4);
  } catch (const Vrel::AllocationError& e) {
    const std::string message = e.what();
    if (message.find("composite register of " + std::to_string(huge) + " qubits") == std::string::npos) std::_Exit(5);
    std::fprintf(stderr, "%s\n", e.what());
  }
  if (!sim->GetParts().empty()) std::_Exit(6);
  sim->Clear();
  sim->AllocateQubits(3);
  sim->Initialize();
  sim->ApplyX(1);
  std::_Exit(sim->GetParts().size() == 3 && std::abs(sim->Probability(2) - 1.0) < 1e-12 ? 0 : 7);
}

TEST(CompositeSimulator, RegisterWhosePartsCannotBeHeldIsRefusedBeforeAnything) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "no address-space limit can be set under the address sanitizer";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(HugeRegisterUnderAnAddressSpaceLimit(), ::testing::ExitedWithCode(0),
              "^Not enough memory for a composite register of [0-9]+ qubits: its one-qubit parts need about [0-9]+ "
              "bytes, and [0-9]+ bytes are left to this process\n$");
}

// Regression: a join the process cannot hold ran into a bare std::bad_alloc
// after filling the memory. Under an address-space limit it is refused with
// the bytes it needs, before anything changes: both parts and their states
// stay as they were. Runs in a child process, whose exit code names the
// failed check.
void JoinUnderAnAddressSpaceLimit() {
  auto sim = Make(24);
  sim->SetMultithreading(false);
  // A 20-qubit GHZ part (16 MiB) and a 4-qubit one; joining them needs
  // 256 MiB and more, under a limit of 128 MiB more than is mapped.
  sim->ApplyH(0);
  for (Types::qubit_t q = 0; q < 19; ++q) sim->ApplyCX(q, q + 1);
  sim->ApplyH(20);
  for (Types::qubit_t q = 20; q < 23; ++q) sim->ApplyCX(q, q + 1);
  const TestSupport::AddressSpaceCap cap(TestSupport::MappedBytes() + (uint64_t{128} << 20));
  if (!cap.ok()) std::_Exit(3);
  const auto layout = Layout(*sim);
  try {
    sim->ApplyCX(19, 20);
    std::_Exit(4);
  } catch (const Vrel::AllocationError& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  if (Layout(*sim) != layout) std::_Exit(5);
  // Each GHZ part is still (|0...0> + |1...1>) / sqrt 2.
  const uint64_t ones = (uint64_t{1} << 20) - 1;
  const uint64_t block = uint64_t{15} << 20;
  for (uint64_t index : {uint64_t{0}, ones, block, ones | block})
    if (std::abs(sim->Probability(index) - 0.25) > 1e-12) std::_Exit(6);
  std::_Exit(0);
}

TEST(CompositeSimulator, JoinBeyondTheAddressSpaceIsRefusedAndChangesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "no address-space limit can be set under the address sanitizer";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(JoinUnderAnAddressSpaceLimit(), ::testing::ExitedWithCode(0),
              "^Not enough memory to join parts of the composite into a state vector of 24 qubits: the join needs "
              "[0-9]+ bytes more, and [0-9]+ bytes are left to this process\n$");
}

}  // namespace

namespace {

// A register of 7 qubits: a prefix of gates, mid-circuit measurements of
// qubits 1 and 4, gates, a reset of qubit 2, gates, every qubit measured;
// with the exact distribution of (final outcome, bit n: qubit 1's, bit
// n + 1: qubit 4's mid-circuit outcome).
struct MidCircuitCase {
  static constexpr size_t n = 7;
  std::vector<ref::GateCall> prefix, after_measurements, after_reset;
  QubitList all;
  ref::Vector saved;
  std::map<uint64_t, double> exact;

  MidCircuitCase() {
    using T = ref::QuantumGateType;
    // Parts after the prefix: {0, 1, 2}, {3, 4}, {5}, {6}.
    prefix = {{T::Ry, {0}, {0.7}, {}},     {T::CX, {0, 1}, {}, {}}, {T::Rx, {2}, {1.1}, {}},
              {T::CRy, {1, 2}, {1.8}, {}}, {T::H, {3}, {}, {}},     {T::CRx, {3, 4}, {0.9}, {}},
              {T::Ry, {4}, {2.0}, {}},     {T::Rx, {5}, {0.4}, {}}, {T::U, {6}, {0.4, 0.3, 0.2, 0.1}, {}}};
    after_measurements = {
        {T::CX, {5, 6}, {}, {}}, {T::Ry, {6}, {0.9}, {}}, {T::Rx, {3}, {1.3}, {}}, {T::CX, {3, 0}, {}, {}}};
    after_reset = {{T::H, {2}, {}, {}}, {T::CRy, {2, 5}, {1.2}, {}}};
    all.resize(n);
    for (size_t q = 0; q < n; ++q) all[q] = q;

    // The exact distribution of (final outcome, bit n: qubit 1's, bit n + 1:
    // qubit 4's mid-circuit outcome); the reset's outcome is not recorded.
    saved = ref::ZeroState(n);
    for (const auto& call : prefix) ref::Apply(saved, call, n);
    auto probability_of = [](const ref::Vector& psi, size_t qubit, bool value) {
      double p = 0;
      for (Eigen::Index i = 0; i < psi.size(); ++i)
        if (((static_cast<uint64_t>(i) >> qubit) & 1u) == static_cast<uint64_t>(value)) p += std::norm(psi(i));
      return p;
    };
    for (bool m1 : {false, true}) {
      const double p1 = probability_of(saved, 1, m1);
      if (p1 < 1e-14) continue;
      ref::Vector psi1 = saved;
      Project(psi1, 1, m1);
      for (bool m4 : {false, true}) {
        const double p4 = probability_of(psi1, 4, m4);
        if (p4 < 1e-14) continue;
        ref::Vector psi2 = psi1;
        Project(psi2, 4, m4);
        for (const auto& call : after_measurements) ref::Apply(psi2, call, n);
        for (bool r : {false, true}) {
          const double pr = probability_of(psi2, 2, r);
          if (pr < 1e-14) continue;
          ref::Vector psi3 = psi2;
          Project(psi3, 2, r);
          if (r) ref::Apply(psi3, {T::X, {2}, {}, {}}, n);
          for (const auto& call : after_reset) ref::Apply(psi3, call, n);
          for (Eigen::Index i = 0; i < psi3.size(); ++i)
            exact[static_cast<uint64_t>(i) | uint64_t{m1} << n | uint64_t{m4} << (n + 1)] +=
                p1 * p4 * pr * std::norm(psi3(i));
        }
      }
    }
  }

  /// One shot on `sim` from the saved state: the mid-circuit measurements,
  /// the gates and the reset; the key of the final outcome `final_bits`.
  uint64_t RunAfterPrefix(CompositeSimulator& sim) const {
    const uint64_t m1 = sim.Measure({1});
    const uint64_t m4 = sim.Measure({4});
    for (const auto& call : after_measurements) ref::Replay(sim, call);
    sim.ApplyReset({2});
    for (const auto& call : after_reset) ref::Replay(sim, call);
    return m1 << n | m4 << (n + 1);
  }
};

// The shot loop of the core library: one save after the common prefix, a
// restore before every later shot. The restores take the parts' saved states
// back from their snapshots (homes, parked while another part has their id),
// and the splits and joins of each shot work on spare parts; every shot must
// start from the saved state and draw its mid-circuit outcomes with the exact
// probabilities, on every path: a split of a home of three and of two qubits,
// a join of two single qubits, joins of parts of several, a reset of a part
// of three (the re-initialising split).
TEST(CompositeSimulator, ShotsFromASavedStateFollowTheExactDistribution) {
  const MidCircuitCase c;
  const size_t n = c.n;
  const auto& prefix = c.prefix;
  const auto& after_measurements = c.after_measurements;
  const auto& after_reset = c.after_reset;
  const auto& all = c.all;
  const auto& saved = c.saved;
  const auto& exact = c.exact;

  auto run = [&](const char* seed, size_t shots) {
    std::printf("seed %s\n", seed);
    auto sim = Make(n, seed);
    for (const auto& call : prefix) ref::Replay(*sim, call);
    sim->SaveState();
    const auto saved_layout = Layout(*sim);
    std::map<uint64_t, size_t> counts;
    std::vector<uint64_t> sequence;
    for (size_t shot = 0; shot < shots; ++shot) {
      if (shot > 0) sim->RestoreState();
      if (shot < 20 || shot % 500 == 0) {
        EXPECT_EQ(Layout(*sim), saved_layout);
        ExpectSameState(*sim, saved, 1e-12);
      }
      const uint64_t m1 = sim->Measure({1});
      const uint64_t m4 = sim->Measure({4});
      for (const auto& call : after_measurements) ref::Replay(*sim, call);
      sim->ApplyReset({2});
      for (const auto& call : after_reset) ref::Replay(*sim, call);
      const uint64_t key = sim->Measure(all) | m1 << n | m4 << (n + 1);
      if (shot < 20) ExpectConsistent(*sim);
      ++counts[key];
      sequence.push_back(key);
    }
    if (shots >= 1000) TestSupport::ExpectCountsFollow(counts, exact, shots);
    return sequence;
  };
  const auto first = run("29", 2000);
  // Reused parts draw as the seed says: the same seed, the same shots.
  const auto again = run("29", 300);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), first.begin()));
  run(nullptr, 2000);
}

// The restores of a shot loop that runs its shots on copies: each shot
// reseeded with a seed of its own, its closing draws taken from one
// generator. What a shot draws depends on its seed alone, not on what the
// composite ran before (the copies run the shots in any order), and the
// counts follow the exact distribution.
TEST(CompositeSimulator, SeededRestoresDrawWhatTheShotSeedSays) {
  const MidCircuitCase c;
  auto key_of = [&c](CompositeSimulator& sim, uint64_t shot) {
    sim.RestoreSeeded(Utils::SplitMix64(77, shot));
    uint64_t key = c.RunAfterPrefix(sim);
    std::mt19937_64 closing;
    Utils::SeedFromHalves(closing, Utils::SplitMix64(78, shot));
    const std::vector<bool> bits = sim.SampleBasisWith(closing);
    for (size_t q = 0; q < c.n; ++q) key |= uint64_t{bits[q]} << q;
    return key;
  };
  auto prepared = [&c]() {
    auto sim = Make(c.n, "41");
    for (const auto& call : c.prefix) ref::Replay(*sim, call);
    sim->SaveState();
    return sim;
  };
  std::printf("seeds 77, 78\n");
  const size_t shots = 3000;
  auto forward = prepared();
  std::vector<uint64_t> keys(shots);
  std::map<uint64_t, size_t> counts;
  for (size_t shot = 0; shot < shots; ++shot) {
    keys[shot] = key_of(*forward, shot);
    ++counts[keys[shot]];
  }
  TestSupport::ExpectCountsFollow(counts, c.exact, shots);
  // Another composite, the last shots in reverse order and some twice.
  auto backward = prepared();
  for (size_t shot = shots; shot-- > shots - 300;) {
    EXPECT_EQ(key_of(*backward, shot), keys[shot]) << shot;
    if (shot % 3 == 0) EXPECT_EQ(key_of(*backward, shot), keys[shot]) << shot;
  }
}

}  // namespace
