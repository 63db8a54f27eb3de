// The Zendra adapter on the TensorNetwork simulation type, checked against the
// dense reference and against the adapter's own state-vector engine.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

#include "simulators/private/zendra_simulator.h"
#include "tensor_networks/forest_contractor.h"
#include "tensor_networks/tensor_network_simulator.h"
#include "test_support/dense_reference.h"
#include "test_support/expect_throw.h"
#include "test_support/zendra_adapter.h"

namespace {

using Simulators::SimulationType;
using Simulators::Private::ZendraSimulator;
namespace ref = TestSupport;

using TestSupport::MakeAdapter;

std::string RandomPauli(size_t n, std::mt19937_64& rng) {
  std::string s(n, 'I');
  for (int w = 0; w < 3; ++w) s[rng() % n] = "XYZxyz"[rng() % 6];
  return s;
}

class TensorNetworkCircuitTest : public ::testing::TestWithParam<size_t> {};

TEST_P(TensorNetworkCircuitTest, EveryGateKindAgreesWithTheDenseReference) {
  const size_t n = GetParam();
  const uint64_t seed = 4100 + n;
  std::printf("circuit seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  // Every kind of the interface, the generic gates and CCX / CSwap included.
  const auto circuit = ref::RandomCircuit(n, 64 + 4 * n, rng);
  ref::Vector psi = ref::ZeroState(n);
  for (const auto& g : circuit) ref::Apply(psi, g, n);

  auto tn = MakeAdapter(SimulationType::TensorNetwork, n);
  for (const auto& g : circuit) ref::Replay(*tn, g);

  const uint64_t dim = uint64_t{1} << n;
  for (uint64_t i = 0; i < dim; i += (n > 6 ? 37 : 1))
    ASSERT_NEAR(tn->Probability(i), std::norm(psi(static_cast<Eigen::Index>(i))), 1e-10) << "index " << i;
  EXPECT_EQ(tn->Probability(dim), 0.0);
  for (int k = 0; k < 10; ++k) {
    const std::string pauli = RandomPauli(n, rng);
    EXPECT_NEAR(tn->ExpectationValue(pauli), ref::PauliExpectation(psi, pauli, n), 1e-10) << pauli;
  }
  EXPECT_NEAR(tn->ExpectationValue(std::string(n, 'I')), 1.0, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TensorNetworkCircuitTest, ::testing::Values(3, 5, 8));

TEST(ZendraTensorNetwork, GenericTwoQubitGateKeepsItsQubitOrder) {
  // Regression: the generic gate reached the engine with its qubits in the
  // matrix's order, although the engine's first qubit is the matrix's more
  // significant one; a CNOT matrix whose control is its second qubit then
  // acted with the roles exchanged.
  ref::Matrix cx = ref::Controlled(ref::X());  // control: local qubit 1
  std::mt19937_64 rng(7);
  const ref::Matrix u = ref::RandomUnitary(4, rng);
  for (const ref::Matrix& m : {cx, u}) {
    auto tn = MakeAdapter(SimulationType::TensorNetwork, 3);
    ref::Vector psi = ref::ZeroState(3);
    tn->ApplyH(2);
    psi = ref::Embed(ref::H(), 3, {2}) * psi;
    tn->ApplyGenericTwoQubitGate(0, 2, m);
    psi = ref::Embed(m, 3, {0, 2}) * psi;
    for (uint64_t i = 0; i < 8; ++i)
      EXPECT_NEAR(tn->Probability(i), std::norm(psi(static_cast<Eigen::Index>(i))), 1e-12) << "index " << i;
  }
}

TEST(ZendraTensorNetwork, SamplingLeavesTheCallersSavedStateAlone) {
  // Regression: sampling saved, restored and finally cleared the engine's
  // saved copy, so a copy the caller had saved was gone afterwards.
  auto tn = MakeAdapter(SimulationType::TensorNetwork, 2, "5");
  tn->ApplyH(0);
  tn->SaveState();
  tn->ApplyX(1);
  const auto counts = tn->SampleCounts({0, 1}, 200);
  for (const auto& [outcome, count] : counts) EXPECT_EQ(outcome & 2u, 2u);
  tn->RestoreState();
  EXPECT_NEAR(tn->Probability(0), 0.5, 1e-12);
  EXPECT_NEAR(tn->Probability(1), 0.5, 1e-12);
  EXPECT_NEAR(tn->Probability(2), 0.0, 1e-12);
  // The sampled state itself is unchanged too.
  tn->ApplyX(1);
  EXPECT_NEAR(tn->Probability(3), 0.5, 1e-12);
}

TEST(ZendraTensorNetwork, CountsFollowTheStateVector) {
  const uint64_t seed = 88;
  std::printf("circuit seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  constexpr size_t n = 4;
  const auto circuit = ref::RandomCircuit(n, 40, rng);
  auto tn = MakeAdapter(SimulationType::TensorNetwork, n, "17");
  auto sv = MakeAdapter(SimulationType::Statevector, n);
  for (const auto& g : circuit) {
    ref::Replay(*tn, g);
    ref::Replay(*sv, g);
  }
  const size_t shots = 3000;
  const Simulators::IState::QubitList qubits{3, 0, 2, 1};
  const auto counts = tn->SampleCounts(qubits, shots);
  size_t total = 0;
  for (uint64_t outcome = 0; outcome < 16; ++outcome) {
    uint64_t index = 0;  // bit i of the outcome is qubits[i]
    for (size_t i = 0; i < 4; ++i) index |= ((outcome >> i) & 1u) << qubits[i];
    const double p = sv->Probability(index);
    const auto it = counts.find(outcome);
    const double seen = it == counts.end() ? 0.0 : static_cast<double>(it->second);
    total += static_cast<size_t>(seen);
    EXPECT_LE(std::abs(seen - shots * p), 5 * std::sqrt(shots * p * (1 - p)) + 1) << "outcome " << outcome;
  }
  EXPECT_EQ(total, shots);
  // The same seed gives the same counts.
  auto again = MakeAdapter(SimulationType::TensorNetwork, n, "17");
  for (const auto& g : circuit) ref::Replay(*again, g);
  EXPECT_EQ(again->SampleCounts(qubits, shots), counts);
}

TEST(ZendraTensorNetwork, MeasureAndResetCollapse) {
  auto tn = MakeAdapter(SimulationType::TensorNetwork, 3, "3");
  tn->ApplyX(2);
  EXPECT_EQ(tn->Measure({2, 0}), 1u);  // bit 0 is qubit 2
  tn->ApplyH(0);
  tn->ApplyCX(0, 1);
  const uint64_t both = tn->Measure({0, 1});
  EXPECT_TRUE(both == 0u || both == 3u);
  tn->ApplyReset({0, 1, 2});
  EXPECT_NEAR(tn->Probability(0), 1.0, 1e-12);
}

TEST(ZendraTensorNetwork, ClonesAreIndependent) {
  auto tn = MakeAdapter(SimulationType::TensorNetwork, 2, "9");
  tn->ApplyH(0);
  auto copy = tn->Clone();
  copy->ApplyCX(0, 1);
  EXPECT_NEAR(copy->Probability(3), 0.5, 1e-12);
  EXPECT_NEAR(tn->Probability(3), 0.0, 1e-12);
  EXPECT_NEAR(tn->Probability(1), 0.5, 1e-12);
}

TEST(ZendraTensorNetwork, RefusalsKeepTheirTexts) {
  auto tn = MakeAdapter(SimulationType::TensorNetwork, 3);
  TestSupport::ExpectThrowWithMessage<std::runtime_error>(
      [&] { tn->Amplitude(1); }, "ZendraState::Amplitude: Not supported for the tensor network simulator.");
  TestSupport::ExpectThrowWithMessage<std::runtime_error>(
      [&] { tn->ProjectOnZero(); }, "ZendraState::Amplitude: Not supported for the tensor network simulator.");
  TestSupport::ExpectThrowWithMessage<std::runtime_error>(
      [&] { tn->AllProbabilities(); },
      "ZendraState::AllProbabilities: Invalid simulation type for obtaining probabilities.");
  TestSupport::ExpectThrowWithMessage<std::runtime_error>(
      [&] { tn->Probabilities({0, 1}); },
      "ZendraState::Probabilities: Not implemented yet for the tensor network simulator.");
  TestSupport::ExpectThrowWithMessage<std::runtime_error>(
      [&] { tn->MeasureNoCollapse(); },
      "ZendraState::MeasureNoCollapse: Invalid simulation type for measuring all the qubits without collapsing the "
      "state.");
  TestSupport::ExpectThrowWithMessage<std::runtime_error>(
      [&] { tn->MeasureNoCollapseMany(); },
      "ZendraState::MeasureNoCollapseMany: Invalid simulation type for measuring all the qubits without "
      "collapsing the state.");
  // Without its engine the slot says so.
  ZendraSimulator bare;
  bare.Configure("method", "tensor_network");
  bare.AllocateQubits(2);
  TestSupport::ExpectThrowWithMessage<std::runtime_error>(
      [&] { bare.Measure({0}); }, "ZendraState::Measure: the tensor_network engine is not initialized");
  TestSupport::ExpectThrowWithMessage<std::runtime_error>(
      [&] { bare.ApplyH(0); }, "ZendraSimulator::ApplyH: the tensor_network engine is not initialized");
  // Qubit errors come from the engine.
  EXPECT_THROW(tn->ApplyH(3), std::out_of_range);
  EXPECT_THROW(tn->ApplyCX(1, 1), std::invalid_argument);
  EXPECT_THROW(tn->ExpectationValue("Q"), std::invalid_argument);
}

TEST(ZendraTensorNetwork, SeedGoesToTheEngineAsTheSixtyFourBitValue) {
  // The engine's generator is seeded with the value itself (no seed
  // sequence), so the adapter measures what an engine seeded so measures.
  const uint64_t seed = 0x123456789abcdefULL;
  auto tn = MakeAdapter(SimulationType::TensorNetwork, 4, std::to_string(seed).c_str());
  TensorNetworks::TensorNetworkSimulator engine(4);
  engine.SetContractor(std::make_shared<TensorNetworks::ForestContractor>());
  engine.Seed(seed);
  const Vrel::Gates::HadamardGate<> h;
  std::vector<uint64_t> ours, direct;
  for (size_t q = 0; q < 4; ++q) {
    tn->ApplyH(q);
    engine.AddOneQubitGate(h, q);
  }
  for (size_t q = 0; q < 4; ++q) {
    ours.push_back(tn->Measure({q}));
    direct.push_back(engine.Measure(q) ? 1u : 0u);
  }
  EXPECT_EQ(ours, direct);
}

}  // namespace
