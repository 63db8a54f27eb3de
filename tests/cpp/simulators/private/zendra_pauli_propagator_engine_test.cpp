// The Zendra adapter on the PauliPropagator simulation type, checked against
// the dense reference and the adapter's own state-vector engine.

#include "simulators/private/zendra_pauli_propagator_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "simulators/private/zendra_simulator.h"
#include "test_support/dense_reference.h"
#include "test_support/expect_throw.h"
#include "test_support/zendra_adapter.h"

namespace {

using Simulators::SimulationType;
using Simulators::Private::ZendraSimulator;
namespace ref = TestSupport;

// A deduplication period of 1 merges equal strings after every gate, which changes no value.
std::unique_ptr<ZendraSimulator> MakePropagator(size_t n, const char* seed = nullptr) {
  // Merging equal strings is exact and keeps the lists of the tests small.
  return TestSupport::MakeAdapter(SimulationType::PauliPropagator, n, seed,
                                  {{"pauli_propagator_num_gates_between_deduplications", "1"}});
}

using TestSupport::CountingObserver;

// Every named gate kind (the generic matrices are refused by this type).
std::vector<ref::GateCall> NamedGateCircuit(size_t n, size_t count, std::mt19937_64& rng) {
  // Generic-matrix gates are dropped after drawing, so the circuit can hold fewer than count
  // gates.
  std::vector<ref::GateCall> calls;
  for (auto& g : ref::RandomCircuit(n, count, rng))
    if (!g.IsGeneric()) calls.push_back(std::move(g));
  return calls;
}

// Draws one of I, X, Y or Z per qubit, advancing the shared generator by n draws.
std::string RandomPauli(size_t n, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> d(0, 3);
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "IXYZ"[d(rng)];
  return s;
}

// Runs the same check once per seed listed in the instantiation below.
class PauliPropagatorCircuitTest : public ::testing::TestWithParam<uint64_t> {};

// Sixteen random strings and the full probability table must match the dense reference to 1e-10.
TEST_P(PauliPropagatorCircuitTest, EveryGateKindAgreesWithTheDenseReference) {
  const uint64_t seed = GetParam();
  std::printf("pauli propagator circuit seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  constexpr size_t n = 4;
  const auto circuit = NamedGateCircuit(n, 32, rng);
  ref::Vector psi = ref::ZeroState(n);
  for (const auto& g : circuit) ref::Apply(psi, g, n);
  auto pp = MakePropagator(n);
  for (const auto& g : circuit) ref::Replay(*pp, g);

  for (int o = 0; o < 16; ++o) {
    const std::string p = RandomPauli(n, rng);
    EXPECT_NEAR(pp->ExpectationValue(p), ref::PauliExpectation(psi, p, n), 1e-10) << p;
  }
  const auto all = pp->AllProbabilities();
  ASSERT_EQ(all.size(), size_t{1} << n);
  for (uint64_t i = 0; i < all.size(); ++i) EXPECT_NEAR(all[i], std::norm(psi(Eigen::Index(i))), 1e-10) << i;
  // Answers come back in request order, so the first is index 5 and the last is index 15.
  const auto some = pp->Probabilities({5, 0, 15});
  EXPECT_NEAR(some[0], all[5], 1e-15);
  EXPECT_NEAR(some[2], all[15], 1e-15);
  EXPECT_NEAR(pp->Probability(3), all[3], 1e-15);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PauliPropagatorCircuitTest, ::testing::Values(11u, 12u, 13u));

// Unlike the path-integral type, this adapter keeps the multithreading flag on, and both modes
// must give the same values.
TEST(ZendraPauliPropagator, ThreadedAndSerialAdaptersAgree) {
  std::mt19937_64 rng(77);
  constexpr size_t n = 5;
  const auto circuit = NamedGateCircuit(n, 16, rng);
  auto serial = MakePropagator(n);
  serial->SetMultithreading(false);
  auto threaded = MakePropagator(n);
  threaded->SetMultithreading(true);
  EXPECT_TRUE(threaded->GetMultithreading());
  for (const auto& g : circuit) {
    ref::Replay(*serial, g);
    ref::Replay(*threaded, g);
  }
  for (int o = 0; o < 6; ++o) {
    const std::string p = RandomPauli(n, rng);
    EXPECT_NEAR(threaded->ExpectationValue(p), serial->ExpectationValue(p), 1e-10) << p;
  }
}

// The observer is registered after the circuit, so only calls made later are counted.
TEST(ZendraPauliPropagator, SamplingFollowsTheBornRuleAndLeavesTheStateAlone) {
  const uint64_t seed = 2024;
  std::printf("pauli propagator sampling seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  constexpr size_t n = 3;
  const auto circuit = NamedGateCircuit(n, 20, rng);
  ref::Vector psi = ref::ZeroState(n);
  for (const auto& g : circuit) ref::Apply(psi, g, n);
  auto pp = MakePropagator(n, "99");
  for (const auto& g : circuit) ref::Replay(*pp, g);
  auto observer = std::make_shared<CountingObserver>();
  pp->RegisterObserver(observer);

  const size_t shots = 3000;
  const auto counts = pp->SampleCounts({2, 0}, shots);
  // A whole batch of shots is reported to the observer as one event.
  EXPECT_EQ(observer->seen.size(), 1u);  // once, at the end
  for (uint64_t outcome = 0; outcome < 4; ++outcome) {
    double p = 0;
    for (Eigen::Index i = 0; i < psi.size(); ++i)
      if (((i >> 2) & 1) == Eigen::Index(outcome & 1) && (i & 1) == Eigen::Index(outcome >> 1)) p += std::norm(psi(i));
    const auto it = counts.find(outcome);
    const double seen = it == counts.end() ? 0.0 : double(it->second);
    // Tolerance is five binomial standard deviations plus one count.
    EXPECT_NEAR(seen, shots * p, 5 * std::sqrt(shots * p * (1 - p)) + 1) << "seed " << seed << " outcome " << outcome;
  }
  const auto many = pp->SampleCountsMany({1}, 200);
  size_t total = 0;
  for (const auto& [bits, c] : many) {
    EXPECT_EQ(bits.size(), 1u);
    total += c;
  }
  EXPECT_EQ(total, 200u);
  const std::string z = "IZI";
  // Sampling must not collapse the state, so this value is unchanged.
  EXPECT_NEAR(pp->ExpectationValue(z), ref::PauliExpectation(psi, z, n), 1e-10);  // unchanged
  EXPECT_EQ(pp->MeasureNoCollapseMany().size(), n);
  // A three-qubit draw fits below 2³ = 8.
  EXPECT_LT(pp->MeasureNoCollapse(), 8u);
}

TEST(ZendraPauliPropagator, SeededRunsRepeat) {
  // Same seed and same gates, so ten rounds of draws must match bit for bit between the two runs.
  auto run = [] {
    auto pp = MakePropagator(3, "5");
    pp->ApplyH(0);
    pp->ApplyH(1);
    pp->ApplyCX(1, 2);
    std::vector<bool> out;
    for (int i = 0; i < 10; ++i)
      for (bool b : pp->MeasureNoCollapseMany()) out.push_back(b);
    return out;
  };
  EXPECT_EQ(run(), run());
}

TEST(ZendraPauliPropagator, MeasurementResetSaveRestoreAndClone) {
  auto pp = MakePropagator(2, "3");
  pp->ApplyH(0);
  pp->ApplyCX(0, 1);
  pp->SaveState();
  // On the Bell pair, the joint result is both 0 (0) or both 1 (3), fixing ZI at +1 or −1.
  const auto outcome = pp->Measure({1, 0});
  EXPECT_TRUE(outcome == 0 || outcome == 3);
  EXPECT_NEAR(pp->ExpectationValue("ZI"), outcome == 0 ? 1.0 : -1.0, 1e-12);
  // Restoring brings back the uncollapsed pair: ZI averages to 0 while ZZ stays 1.
  pp->RestoreState();
  EXPECT_NEAR(pp->ExpectationValue("ZI"), 0.0, 1e-12);
  EXPECT_NEAR(pp->ExpectationValue("ZZ"), 1.0, 1e-12);

  pp->ApplyReset({0, 1});
  EXPECT_NEAR(pp->ExpectationValue("ZI"), 1.0, 1e-12);
  EXPECT_NEAR(pp->ExpectationValue("IZ"), 1.0, 1e-12);
  pp->ApplyX(1);
  // The clone diverges: X on it returns its qubit 1 to 0, while the source stays flipped.
  auto copy = pp->Clone();
  copy->ApplyX(1);
  EXPECT_NEAR(pp->ExpectationValue("IZ"), -1.0, 1e-12);
  EXPECT_NEAR(copy->ExpectationValue("IZ"), 1.0, 1e-12);
  pp->Reset();
  EXPECT_NEAR(pp->ExpectationValue("IZ"), 1.0, 1e-12);
}

TEST(ZendraPauliPropagator, RegisterGrowsAfterInitialize) {
  auto pp = MakePropagator(2);
  // Unlike the path-integral type, new qubits are usable at once without Reset; the last letter of
  // IIIZ addresses qubit 3.
  EXPECT_EQ(pp->AllocateQubits(2), 2u);
  EXPECT_EQ(pp->GetNumberOfQubits(), 4u);
  pp->ApplyX(3);
  EXPECT_NEAR(pp->ExpectationValue("IIIZ"), -1.0, 1e-12);
  EXPECT_THROW(pp->ApplyX(4), std::out_of_range);
  EXPECT_THROW(pp->Measure({4}), std::out_of_range);
}

TEST(ZendraPauliPropagator, SettingsReachTheEngine) {
  auto pp = MakePropagator(2);
  // A period of 0 turns deduplication off.
  pp->Configure("pauli_propagator_num_gates_between_deduplications", "0");  // off
  pp->ApplyRy(0, 0.3);
  pp->ApplyCX(0, 1);
  EXPECT_NEAR(pp->ExpectationValue("ZZ"), 1.0, 1e-12);
  // After Ry(0.3) and CX the state is cos(0.15)|00> + sin(0.15)|11>, so ⟨XX⟩ =
  // 2·cos(0.15)·sin(0.15) = sin(0.3).
  EXPECT_NEAR(pp->ExpectationValue("XX"), std::sin(0.3), 1e-12);
  // A weight cut of 1 with a trim at every step drops the weight-2 term.
  pp->Configure("pauli_propagator_pauli_weight_threshold", "1");
  pp->Configure("pauli_propagator_steps_between_trims", "1");
  EXPECT_EQ(pp->ExpectationValue("IZ"), 0.0);                     // Z1 -> Z0 Z1 (weight 2) at the CX
  EXPECT_NEAR(pp->ExpectationValue("XX"), std::sin(0.3), 1e-12);  // X0 X1 -> X0 (weight 1)
  // A coefficient cut above sin(0.3) drops the split-off term.
  pp->Configure("pauli_propagator_pauli_weight_threshold", "18446744073709551615");
  // cos(0.3) ≈ 0.955 stays above 0.5 and sin(0.3) ≈ 0.296 falls below it.
  pp->Configure("pauli_propagator_coefficient_threshold", "0.5");
  EXPECT_NEAR(pp->ExpectationValue("IZ"), std::cos(0.3), 1e-12);  // Z1 -> Z0 Z1 -> cos Z0 Z1 + sin X0 Z1
  // XX propagates to X0, whose surviving cos term has value 0 on |0>.
  EXPECT_NEAR(pp->ExpectationValue("XX"), 0.0, 1e-12);
  // Periods beyond the 32-bit field are off, not wrapped.
  pp->Configure("pauli_propagator_steps_between_trims", "4294967297");
  EXPECT_NEAR(pp->ExpectationValue("XX"), std::sin(0.3), 1e-12);
  EXPECT_THROW(pp->Configure("pauli_propagator_coefficient_threshold", "abc"), std::invalid_argument);
  // Stored settings are applied to an engine created later.
  auto later = TestSupport::MakeAdapter(
      SimulationType::PauliPropagator, 1, nullptr,
      {{"pauli_propagator_coefficient_threshold", "0.5"}, {"pauli_propagator_steps_between_trims", "1"}});
  // Rx(0.3) puts −sin(0.3) on Y. With the cut and a trim each step that term is dropped, so Y
  // reads 0 and Z keeps cos(0.3).
  later->ApplyRx(0, 0.3);
  EXPECT_NEAR(later->ExpectationValue("Y"), 0.0, 1e-12);
  EXPECT_NEAR(later->ExpectationValue("Z"), std::cos(0.3), 1e-12);
}

TEST(ZendraPauliPropagator, RefusalsKeepTheirTexts) {
  auto pp = MakePropagator(2);
  const std::string amplitude =
      "ZendraState::Amplitude: Invalid simulation type for obtaining the amplitude of the specified outcome.";
  // Amplitude lookups and the projection on zero share one refusal text.
  TestSupport::ExpectThrowWithMessage<std::runtime_error>([&] { pp->Amplitude(0); }, amplitude);
  TestSupport::ExpectThrowWithMessage<std::runtime_error>([&] { pp->ProjectOnZero(); }, amplitude);
  TestSupport::ExpectThrowWithMessage<std::runtime_error>(
      [&] { pp->ApplyGenericOneQubitGate(0, Eigen::MatrixXcd::Identity(2, 2)); },
      "ZendraSimulator::ApplyGenericOneQubitGate: Unsupported simulation type.");
  TestSupport::ExpectThrowWithMessage<std::runtime_error>(
      [&] { pp->ApplyGenericTwoQubitGate(0, 1, Eigen::MatrixXcd::Identity(4, 4)); },
      "ZendraSimulator::ApplyGenericTwoQubitGate: Unsupported simulation type.");
  TestSupport::ExpectThrowWithMessage<std::runtime_error>(
      [&] { pp->InitializeState(2, Simulators::IState::ComplexVector(4, 0.5)); },
      "ZendraState::InitializeState: Invalid simulation type for initializing the state.");
  EXPECT_THROW(pp->ExpectationValue("ZQ"), std::invalid_argument);
  // A control equal to its target is refused as an invalid argument.
  EXPECT_THROW(pp->ApplyCX(1, 1), std::invalid_argument);
  EXPECT_THROW(pp->ApplyCSx(1, 1), std::invalid_argument);
  // Nothing was recorded by the refused calls.
  EXPECT_NEAR(pp->ExpectationValue("ZZ"), 1.0, 1e-15);

  // Without an engine.
  ZendraSimulator bare;
  bare.Configure("method", "pauli_propagator");
  bare.AllocateQubits(2);
  TestSupport::ExpectThrowWithMessage<std::runtime_error>(
      [&] { bare.ApplyH(0); }, "ZendraSimulator::ApplyH: the pauli_propagator engine is not initialized");
  TestSupport::ExpectThrowWithMessage<std::runtime_error>(
      [&] { bare.ExpectationValue("Z"); },
      "ZendraState::ExpectationValue: the pauli_propagator engine is not initialized");
  TestSupport::ExpectThrowWithMessage<std::runtime_error>(
      [&] { bare.Measure({0}); }, "ZendraState::Measure: the pauli_propagator engine is not initialized");
}

TEST(ZendraPauliPropagator, BasisStateLoadedThroughXGates) {
  auto pp = MakePropagator(3);
  // Basis 5 sets qubits 0 and 2, so ZZZ = (−1)(+1)(−1) = 1, and the first letter of ZII reads
  // qubit 0 as −1.
  pp->InitializeToBasisState(3, uint64_t{5});
  EXPECT_NEAR(pp->Probability(5), 1.0, 1e-12);
  EXPECT_NEAR(pp->ExpectationValue("ZZZ"), 1.0, 1e-12);
  EXPECT_NEAR(pp->ExpectationValue("ZII"), -1.0, 1e-12);
}

}  // namespace
