// The Zendra adapter on the PathIntegral simulation type, checked against the
// dense reference and against the adapter's own state-vector engine.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

#include "circuits/quantum_channel.h"
#include "simulators/private/simulator_factory.h"
#include "simulators/private/zendra_simulator.h"
#include "test_support/dense_reference.h"
#include "test_support/expect_throw.h"
#include "test_support/shot_statistics.h"
#include "test_support/zendra_adapter.h"

namespace {

using Simulators::SimulationType;
using Simulators::Private::ZendraSimulator;
namespace ref = TestSupport;

using ref::CountingObserver;
using ref::MakeAdapter;

// Forwards the seed text unchanged, so a null seed and a given seed take the same adapter path;
// each test that needs repeatable draws passes a short numeric text.
std::unique_ptr<ZendraSimulator> PathIntegral(size_t n, const char* seed = nullptr) {
  return MakeAdapter(SimulationType::PathIntegral, n, seed);
}

// One uniform draw per qubit from the four letters. Each call advances the caller's generator by n
// draws, so every later draw in a test, and so the whole test, depends only on the printed seed.
std::string RandomPauli(size_t n, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> letter(0, 3);
  std::string text(n, 'I');
  for (char& c : text) c = "IXYZ"[letter(rng)];
  return text;
}

// The same named calls drive three models: the path-integral adapter, the adapter's state-vector
// engine and the dense reference vector. Each amplitude and probability must match both to 1e-10.
TEST(ZendraPathIntegral, RandomCircuitsOfEveryGateKindAgreeWithTheStateVector) {
  for (size_t n : {3, 6, 9}) {
    // A distinct seed per size, printed so a failing size can be rerun alone: n = 3 gives 5153, n
    // = 9 gives 5159.
    const uint64_t seed = 5150 + n;
    std::printf("seed %llu, n = %zu\n", static_cast<unsigned long long>(seed), n);
    std::mt19937_64 rng(seed);
    const auto calls = ref::RandomNamedCircuit(n, 130, rng);
    auto pi = PathIntegral(n);
    auto sv = MakeAdapter(SimulationType::Statevector, n);
    ref::Vector psi = ref::ZeroState(n);
    for (const auto& g : calls) {
      ref::Replay(*pi, g);
      ref::Replay(*sv, g);
      ref::Apply(psi, g, n);
    }
    const auto all = pi->AllProbabilities();
    // The full table has one entry per basis state, so n = 9 must give 512 values.
    ASSERT_EQ(all.size(), size_t{1} << n);
    std::vector<uint64_t> indices;
    for (uint64_t i = 0; i < all.size(); ++i) {
      const auto a = pi->Amplitude(i);
      EXPECT_NEAR(std::abs(a - psi(static_cast<Eigen::Index>(i))), 0, 1e-10) << i;
      EXPECT_NEAR(std::abs(a - sv->Amplitude(i)), 0, 1e-10) << i;
      EXPECT_NEAR(all[i], std::norm(psi(static_cast<Eigen::Index>(i))), 1e-10);
      // Single-outcome lookups must equal the table to 1e-15, so both are expected to come from
      // the same amplitude.
      EXPECT_NEAR(pi->Probability(i), all[i], 1e-15);
      // Every third index is kept for the batch query: for n = 3 that is 0, 3 and 6.
      if (i % 3 == 0) indices.push_back(i);
    }
    // Index 2^n lies outside the register, and the batch call must still answer it, with 0.
    indices.push_back(uint64_t{1} << n);  // outside the register: 0
    const auto some = pi->Probabilities(indices);
    // The bound k + 1 < size leaves out the appended index, whose table entry does not exist.
    for (size_t k = 0; k + 1 < indices.size(); ++k) EXPECT_DOUBLE_EQ(some[k], all[indices[k]]);
    EXPECT_EQ(some.back(), 0.0);
    // Exact equality, not a tolerance: projecting on zero must give the same number as the
    // amplitude of index 0.
    EXPECT_EQ(pi->ProjectOnZero(), pi->Amplitude(0));
    // Fifteen random strings per size, each checked against the dense reference and against the
    // state-vector engine.
    for (int t = 0; t < 15; ++t) {
      const std::string pauli = RandomPauli(n, rng);
      EXPECT_NEAR(pi->ExpectationValue(pauli), ref::PauliExpectation(psi, pauli, n), 1e-10) << pauli;
      EXPECT_NEAR(pi->ExpectationValue(pauli), sv->ExpectationValue(pauli), 1e-10) << pauli;
    }
    // Texts longer than the register: I and Z beyond it are 1, X and Y give 0.
    const std::string pauli = RandomPauli(n, rng);
    // The tail includes a lowercase z, which must count like Z beyond the register, so the value
    // equals the string without its tail.
    EXPECT_NEAR(pi->ExpectationValue(pauli + "IZz"), sv->ExpectationValue(pauli), 1e-10);
    // A single X past the register makes the whole value exactly 0.
    EXPECT_EQ(pi->ExpectationValue(pauli + "IX"), 0.0);
  }
}

// Sampling is checked against exact marginals from the dense reference, with both a per-outcome
// test and a chi-square bound.
TEST(ZendraPathIntegral, CountsFollowTheProbabilities) {
  const uint64_t seed = 77;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  constexpr size_t n = 5;
  const auto calls = ref::RandomNamedCircuit(n, 60, rng);
  auto pi = PathIntegral(n, "12");
  ref::Vector psi = ref::ZeroState(n);
  for (const auto& g : calls) {
    ref::Replay(*pi, g);
    ref::Apply(psi, g, n);
  }
  constexpr size_t shots = 20000;
  // All qubits in reverse order: bit i of an outcome is qubit n - 1 - i.
  const Simulators::IState::QubitList qubits = {4, 3, 2, 1, 0};
  // The distribution comes from the dense reference, not from the engine
  // that draws the shots.
  const auto exact = ref::Marginal(psi, std::vector<uint64_t>(qubits.begin(), qubits.end()));
  // Outcomes are packed integers keyed to the order of the qubit list; they are copied into
  // std::map for the helpers.
  const auto counts = pi->SampleCounts(qubits, shots);
  ref::ExpectCountsFollow(std::map<uint64_t, size_t>(counts.begin(), counts.end()), exact, shots);
  ref::ExpectChiSquareWithinBound(std::map<uint64_t, size_t>(counts.begin(), counts.end()), exact, shots);
  std::map<uint64_t, size_t> many;
  // The bit-vector form carries the same information. Packing bit i into position i rebuilds the
  // integer outcome, e.g. bits {1,0,0,0,0} give 1, which is qubit 4 set.
  for (const auto& [bits, count] : pi->SampleCountsMany(qubits, shots)) {
    ASSERT_EQ(bits.size(), qubits.size());
    uint64_t outcome = 0;
    for (size_t i = 0; i < bits.size(); ++i) outcome |= uint64_t{bits[i]} << i;
    many[outcome] += count;
  }
  ref::ExpectCountsFollow(many, exact, shots);
  ref::ExpectChiSquareWithinBound(many, exact, shots);

  // One seed, one stream.
  auto again = PathIntegral(n, "12");
  // A fresh adapter with the same seed and the same calls must reproduce the counts exactly.
  for (const auto& g : calls) ref::Replay(*again, g);
  EXPECT_EQ(again->SampleCounts(qubits, shots), counts);
}

// H on 0 then CX 0→2 correlates qubits 0 and 2, so a joint measurement gives both 0 or both 1.
TEST(ZendraPathIntegral, MeasurementResetAndWideRegisters) {
  auto pi = PathIntegral(3, "3");
  auto observer = std::make_shared<CountingObserver>();
  pi->RegisterObserver(observer);
  pi->ApplyH(0);
  pi->ApplyCX(0, 2);
  // The observer is told of each gate, with its qubit list: the CX arrives as {0, 2}.
  ASSERT_EQ(observer->seen.size(), 2u);
  EXPECT_EQ(observer->seen[1], (std::vector<Types::qubit_t>{0, 2}));
  const size_t outcome = pi->Measure({2, 0});
  EXPECT_TRUE(outcome == 0 || outcome == 3);
  // Outcome 3 means both measured qubits read 1; with qubit 2 first in the list, that is basis
  // index 5 (bits 0 and 2), which must now hold all the probability.
  EXPECT_NEAR(pi->Probability(outcome == 3 ? 5 : 0), 1.0, 1e-12);
  pi->ApplyReset({0, 2});
  EXPECT_NEAR(pi->Probability(0), 1.0, 1e-12);
  // The measurement and the reset are expected to notify once each, bringing the count from 2 to
  // 4.
  EXPECT_EQ(observer->seen.size(), 4u);

  // 70 qubits: bit-vector sampling works, 64-bit outcomes are refused.
  constexpr size_t n = 70;
  // A 70-qubit chain of CX after one H keeps all qubits equal, with half the weight on all-zero
  // and half on all-one.
  auto wide = PathIntegral(n, "4");
  wide->ApplyH(0);
  for (size_t q = 0; q + 1 < n; ++q) wide->ApplyCX(q, q + 1);
  // Any choice of qubits must read all false or all true; 400 shots are expected to show both
  // outcomes.
  const auto many = wide->SampleCountsMany({69, 0, 65}, 400);
  size_t total = 0;
  for (const auto& [bits, count] : many) {
    EXPECT_TRUE(bits == std::vector<bool>(3, false) || bits == std::vector<bool>(3, true));
    total += count;
  }
  EXPECT_EQ(total, 400u);
  EXPECT_EQ(many.size(), 2u);
  const auto one = wide->MeasureNoCollapseMany();
  ASSERT_EQ(one.size(), n);
  EXPECT_EQ(one[0], one[69]);
  try {
    // Asking for one qubit is still refused, so the refusal depends on the register width, not on
    // the length of the list.
    wide->SampleCounts({0}, 5);
    ADD_FAILURE() << "64-bit sampling of 70 qubits";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "ZendraState::SampleCounts: The path integral simulator does not support sampling for more than 63 "
                 "qubits into 64 bits integers.");
  }
  try {
    wide->MeasureNoCollapse();
    ADD_FAILURE() << "64-bit draw of 70 qubits";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "ZendraState::MeasureNoCollapse: The path integral simulator does not support measuring more than 63 "
                 "qubits into 64 bits integers.");
  }
  // The full table for 70 qubits is refused as well.
  EXPECT_THROW(wide->AllProbabilities(), std::runtime_error);
  // On the all-equal state every X string has value 1, and all-zero has probability 0.5.
  EXPECT_NEAR(wide->ExpectationValue(std::string(n, 'X')), 1.0, 1e-12);
  EXPECT_NEAR(wide->Probability(0), 0.5, 1e-12);
}

// Ry(0.2) gives amplitudes cos(0.1) and sin(0.1); sin²(0.1) is about 0.00997, below a threshold of
// 0.05. Dropping the |1> branch leaves ⟨Z⟩ = cos²(0.1) instead of the exact cos(0.2).
TEST(ZendraPathIntegral, ThresholdSeedAndMultithreadingSettings) {
  // Ry(0.2) then Z: a threshold above sin^2(0.1) drops the |1> branch at the Z.
  const double theta = 0.2;
  auto exact = PathIntegral(1);
  // The threshold is stored before the engine exists.
  auto cut = MakeAdapter(SimulationType::PathIntegral, 1, nullptr, {{"path_integral_threshold", "0.05"}});
  for (auto* s : {exact.get(), cut.get()}) {
    s->ApplyRy(0, theta);
    s->ApplyZ(0);
  }
  EXPECT_NEAR(exact->ExpectationValue("Z"), std::cos(theta), 1e-12);
  EXPECT_NEAR(cut->ExpectationValue("Z"), std::pow(std::cos(theta / 2), 2), 1e-12);
  // Applied at once to an existing engine as well.
  exact->Configure("path_integral_threshold", "0.05");
  exact->ApplyZ(0);
  EXPECT_NEAR(exact->ExpectationValue("Z"), std::pow(std::cos(theta / 2), 2), 1e-12);

  // A value the engine refuses is not kept.
  EXPECT_THROW(exact->Configure("path_integral_threshold", "nan"), std::invalid_argument);
  EXPECT_THROW(exact->Configure("path_integral_threshold", "-1"), std::invalid_argument);
  EXPECT_THROW(exact->Configure("path_integral_threshold", "fast"), std::invalid_argument);
  // Each refused text throws and the earlier value stays in place.
  EXPECT_EQ(exact->GetConfiguration("path_integral_threshold"), "0.05");

  // The engine runs on one thread: the adapter's flag goes off with it.
  EXPECT_FALSE(exact->GetMultithreading());
  exact->SetMultithreading(true);
  // Turning it on is accepted without error but read back as off.
  EXPECT_FALSE(exact->GetMultithreading());
}

// After H on 0, indices 0 and 1 each hold 0.5; X on 1 moves them to 2 and 3.
TEST(ZendraPathIntegral, SaveRestoreCloneAndGrowingRegister) {
  auto pi = PathIntegral(2, "9");
  pi->ApplyH(0);
  pi->SaveState();
  pi->ApplyX(1);
  EXPECT_NEAR(pi->Probability(3), 0.5, 1e-12);
  pi->RestoreState();
  EXPECT_NEAR(pi->Probability(1), 0.5, 1e-12);
  pi->ApplyCX(0, 1);
  // The restore can be repeated: the saved copy is not used up by the first restore.
  pi->RestoreState();  // the saved copy stays
  EXPECT_NEAR(pi->Probability(1), 0.5, 1e-12);

  // The clone is independent. H on the copy undoes the first H there, while the source keeps its
  // 0.5 split.
  const auto copy = pi->Clone();
  EXPECT_EQ(copy->GetSimulationType(), SimulationType::PathIntegral);
  EXPECT_NEAR(copy->Probability(1), 0.5, 1e-12);
  copy->ApplyH(0);
  EXPECT_NEAR(copy->Probability(0), 1.0, 1e-12);
  EXPECT_NEAR(pi->Probability(1), 0.5, 1e-12);  // the source is untouched

  // The register grows after Initialize; the engine takes the new count at
  // Reset, and gates on the new qubit are refused until then.
  EXPECT_EQ(pi->AllocateQubits(1), 2u);
  EXPECT_EQ(pi->GetNumberOfQubits(), 3u);
  EXPECT_THROW(pi->ApplyX(2), std::out_of_range);
  // Reset rebuilds the engine at the new width from all-zero, so X on qubit 2 then yields basis
  // index 4.
  pi->Reset();
  pi->ApplyX(2);
  EXPECT_NEAR(pi->Probability(4), 1.0, 1e-12);
  // Basis 6 sets qubits 1 and 2.
  pi->InitializeToBasisState(3, uint64_t{6});
  EXPECT_NEAR(pi->Probability(6), 1.0, 1e-12);
}

TEST(ZendraPathIntegral, TheFactoryMakesAPathIntegralSimulator) {
  // The factory result still needs qubits allocated and Initialize called before any gate runs.
  auto sim = Simulators::SimulatorFactory::Create(Simulators::SimulatorType::Zendra, SimulationType::PathIntegral);
  ASSERT_NE(sim, nullptr);
  EXPECT_EQ(sim->GetConfiguration("method"), "path_integral");
  EXPECT_EQ(sim->GetSimulationType(), SimulationType::PathIntegral);
  sim->AllocateQubits(2);
  sim->Initialize();
  sim->ApplyH(1);
  sim->ApplyCX(1, 0);
  // H on 1 then CX 1→0 splits the weight between indices 0 and 3.
  EXPECT_NEAR(sim->Probability(3), 0.5, 1e-12);
}

TEST(ZendraPathIntegral, OperationsItDoesNotTakeAreRefusedWithTheirTexts) {
  auto pi = PathIntegral(3);
  // Trace and purity share this one refusal text.
  const std::string mixed = "Mixed-state diagnostics require density_matrix or matrix_product_operator";
  TestSupport::ExpectThrowWithMessage<std::exception>(
      [&] { pi->ApplyGenericOneQubitGate(0, Eigen::MatrixXcd::Identity(2, 2)); },
      "ZendraSimulator::ApplyGenericOneQubitGate: Unsupported simulation type.");
  TestSupport::ExpectThrowWithMessage<std::exception>(
      [&] { pi->ApplyGenericTwoQubitGate(0, 1, Eigen::MatrixXcd::Identity(4, 4)); },
      "ZendraSimulator::ApplyGenericTwoQubitGate: Unsupported simulation type.");
  Eigen::MatrixXcd k1(2, 2);
  // With √0.9·I, the two Kraus operators satisfy 0.9 + 0.1 = 1, so the channel is well formed and
  // only the simulation type is refused.
  k1 << 0, std::sqrt(0.1), std::sqrt(0.1), 0;
  const Circuits::QuantumChannel flip({Eigen::MatrixXcd::Identity(2, 2) * std::sqrt(0.9), k1});
  TestSupport::ExpectThrowWithMessage<std::exception>(
      [&] { pi->ApplyQuantumChannel({0}, flip); },
      "Zendra quantum channels require density_matrix or matrix_product_operator simulation");
  TestSupport::ExpectThrowWithMessage<std::exception>([&] { pi->DensityMatrixTrace(); }, mixed);
  TestSupport::ExpectThrowWithMessage<std::exception>([&] { pi->DensityMatrixPurity(); }, mixed);
  TestSupport::ExpectThrowWithMessage<std::exception>(
      [&] { pi->PartialTrace({0}); }, "Partial trace requires density_matrix or matrix_product_operator");
  TestSupport::ExpectThrowWithMessage<std::exception>([&] { pi->TrimMPO(); }, "Zendra MPO is not initialized");
  TestSupport::ExpectThrowWithMessage<std::exception>(
      [&] { pi->InitializeToMixtureOfBasisStates(2, {{0, 1.0}}); },
      "ZendraState::InitializeToMixtureOfBasisStates: Invalid simulation type for initializing to a mixture of "
      "basis states.");
  TestSupport::ExpectThrowWithMessage<std::exception>(
      [&] { pi->InitializeState(2, Simulators::IState::ComplexVector(4, 0.5)); },
      "ZendraState::InitializeState: Invalid simulation type for initializing the state.");
  // An unknown letter in the string is refused with a fixed text.
  TestSupport::ExpectThrowWithMessage<std::exception>([&] { pi->ExpectationValue("XQ"); },
                                                      "Invalid operator in the Pauli string");

  // Without an engine: the type's own text.
  auto bare = std::make_unique<ZendraSimulator>();
  bare->Configure("method", "path_integral");
  bare->AllocateQubits(2);
  TestSupport::ExpectThrowWithMessage<std::exception>(
      [&] { bare->ApplyH(0); }, "ZendraSimulator::ApplyH: the path_integral engine is not initialized");
  TestSupport::ExpectThrowWithMessage<std::exception>(
      [&] { bare->Amplitude(0); }, "ZendraState::Amplitude: the path_integral engine is not initialized");
  TestSupport::ExpectThrowWithMessage<std::exception>(
      [&] { bare->SaveState(); }, "ZendraState::SaveState: the path_integral engine is not initialized");
}

}  // namespace
