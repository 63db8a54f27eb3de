// The Zendra adapter on the MatrixProductState simulation type, checked
// against the dense reference and against the adapter's state-vector engine.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

#include "circuits/factory.h"
#include "simulators/private/zendra_simulator.h"
#include "test_support/dense_reference.h"
#include "test_support/zendra_adapter.h"

namespace {

using Simulators::SimulationType;
using Simulators::Private::ZendraSimulator;
namespace ref = TestSupport;
using Operations = Simulators::IState::Operations;

std::unique_ptr<ZendraSimulator> MakeMps(size_t n, const char* seed = nullptr) {
  return TestSupport::MakeAdapter(SimulationType::MatrixProductState, n, seed);
}

using TestSupport::CountingObserver;

// One operation per call for the look-ahead: only the qubits matter, so the
// generic gates stand in as H and CX.
Operations UpcomingOf(const std::vector<ref::GateCall>& calls) {
  using F = Circuits::CircuitFactory<double>;
  Operations ops;
  for (const auto& g : calls) {
    const auto& q = g.qubits;
    if (g.IsGeneric() && q.size() == 1)
      ops.push_back(F::CreateGate(Circuits::QuantumGateType::H, q[0]));
    else if (g.IsGeneric())
      ops.push_back(F::CreateGate(Circuits::QuantumGateType::CX, q[0], q[1]));
    else
      ops.push_back(F::CreateGate(g.type, q[0], q.size() > 1 ? q[1] : 0, q.size() > 2 ? q[2] : 0, g.params[0],
                                  g.params[1], g.params[2], g.params[3]));
  }
  return ops;
}

enum class Layout { Cheapest, FixedRule, Lookahead, GreedyLookahead };

// Every gate kind, on random (mostly distant) qubits, without truncation: the
// adapter's MPS equals the dense state, for every layout strategy.
TEST(ZendraMps, RandomCircuitsOfEveryKindMatchTheDenseStateForEveryLayout) {
  const uint64_t seed = 31337;
  SCOPED_TRACE(seed);
  std::mt19937_64 rng(seed);
  for (size_t n : {3u, 7u, 10u}) {
    const auto calls = ref::RandomCircuit(n, 96, rng);
    ref::Vector psi = ref::ZeroState(n);
    for (const auto& g : calls) ref::Apply(psi, g, n);
    for (Layout layout : {Layout::Cheapest, Layout::FixedRule, Layout::Lookahead, Layout::GreedyLookahead}) {
      SCOPED_TRACE(static_cast<int>(layout));
      auto sim = MakeMps(n);
      if (layout == Layout::FixedRule) sim->SetOptimizedSwapping(false);
      if (layout == Layout::Lookahead || layout == Layout::GreedyLookahead) {
        sim->SetOptimizedSwapping(false);
        sim->SetLookaheadDepth(layout == Layout::Lookahead ? 3 : 2);
        sim->SetLookaheadGreedyDepth(layout == Layout::Lookahead ? 1 : 2);
        sim->SetUpcomingGates(UpcomingOf(calls));
      }
      for (const auto& g : calls) ref::Replay(*sim, g);
      // One notification per requested gate keeps the cursor on the list.
      if (layout == Layout::Lookahead || layout == Layout::GreedyLookahead)
        EXPECT_EQ(sim->GetUpcomingGateIndex(), calls.size());
      const auto probs = sim->AllProbabilities();
      for (Eigen::Index i = 0; i < psi.size(); ++i) {
        ASSERT_NEAR(probs[i], std::norm(psi[i]), 1e-9) << i;
        ASSERT_LT(std::abs(sim->Amplitude(i) - psi[i]), 1e-9) << i;
      }
      for (const std::string pauli : {"ZXY", "XZIZ", "YYIIIIIIX"}) {
        // X or Y beyond the register makes the value 0.
        const bool beyond = pauli.size() > n && pauli.find_first_of("XY", n) != std::string::npos;
        const double expected = beyond ? 0.0 : ref::PauliExpectation(psi, pauli, n);
        EXPECT_NEAR(sim->ExpectationValue(pauli), expected, 1e-9) << pauli;
      }
      EXPECT_LT(std::abs(sim->ProjectOnZero() - psi[0]), 1e-9);
      EXPECT_GE(sim->GetMaxBondDimensionReached(), 2u);
    }
  }
}

// CCX and CSwap used to tell the observers once per decomposition step (5
// and 10), which pushed the upcoming-gate cursor past the gates still to
// come; each requested gate is now one notification with its three qubits.
TEST(ZendraMps, RegressionThreeQubitGatesNotifyOncePerRequestedGate) {
  auto sim = MakeMps(4);
  auto observer = std::make_shared<CountingObserver>();
  sim->RegisterObserver(observer);
  sim->ApplyCCX(0, 2, 3);
  sim->ApplyCSwap(3, 0, 1);
  ASSERT_EQ(observer->seen.size(), 2u);
  EXPECT_EQ(observer->seen[0], (std::vector<Types::qubit_t>{0, 2, 3}));
  EXPECT_EQ(observer->seen[1], (std::vector<Types::qubit_t>{3, 0, 1}));
  // With the control set and the first swap qubit 1, CSwap exchanges them
  // with amplitude 1 and no phase.
  sim->InitializeToBasisState(3, uint64_t{0b011});  // control 0, qubit 1 set
  sim->ApplyCSwap(0, 1, 2);
  EXPECT_LT(std::abs(sim->Amplitude(0b101) - std::complex<double>(1.0)), 1e-12);
}

TEST(ZendraMps, ConfigurationKeysReachTheEngine) {
  const uint64_t seed = 4;
  std::mt19937_64 rng(seed);
  const auto calls = ref::RandomCircuit(10, 160, rng);
  auto capped = MakeMps(10);
  capped->Configure("matrix_product_state_max_bond_dimension", "4");
  for (const auto& g : calls) ref::Replay(*capped, g);
  EXPECT_EQ(capped->GetMaxBondDimensionReached(), 4u);
  capped->Reset();
  EXPECT_EQ(capped->GetMaxBondDimensionReached(), 1u);
  EXPECT_NEAR(capped->Probability(0), 1.0, 1e-12);
  // The limit is re-applied to the next engine.
  capped->Initialize();
  for (const auto& g : calls) ref::Replay(*capped, g);
  EXPECT_EQ(capped->GetMaxBondDimensionReached(), 4u);
  try {
    capped->Configure("matrix_product_state_max_bond_dimension", "0");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Bond dimension limit must be positive");
  }
  // A threshold of 0 changes nothing; relative_max with threshold 1 keeps a
  // product state.
  auto relative = MakeMps(10);
  relative->Configure("matrix_product_state_truncation_threshold", "0");
  relative->Configure("matrix_product_state_truncation_mode", "relative_max");
  auto exact = MakeMps(10);
  for (const auto& g : calls) {
    ref::Replay(*relative, g);
    ref::Replay(*exact, g);
  }
  EXPECT_GT(relative->GetMaxBondDimensionReached(), 4u);
  EXPECT_EQ(relative->GetMaxBondDimensionReached(), exact->GetMaxBondDimensionReached());
  relative->Configure("matrix_product_state_truncation_threshold", "1");
  relative->Initialize();
  for (const auto& g : calls) ref::Replay(*relative, g);
  EXPECT_EQ(relative->GetMaxBondDimensionReached(), 1u);
  // The SVD flags choose the solver; the state stays exact either way.
  for (const char* flag : {"matrix_product_state_use_gesvd", "matrix_product_state_use_gesvdj"}) {
    auto sim = MakeMps(10);
    sim->Configure(flag, "true");
    for (const auto& g : calls) ref::Replay(*sim, g);
    const auto a = sim->AllProbabilities(), b = exact->AllProbabilities();
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-9) << flag;
  }
}

// Sampling over a subset, over every qubit and over one qubit, with and
// without collapse: counts within five standard deviations of the dense
// marginals, one notification per sampling call, and the state unchanged.
TEST(ZendraMps, SamplingPathsDrawTheDenseDistribution) {
  const uint64_t seed = 777;
  SCOPED_TRACE(seed);
  std::mt19937_64 rng(seed);
  const size_t n = 5;
  const auto calls = ref::RandomCircuit(n, 50, rng);
  ref::Vector psi = ref::ZeroState(n);
  for (const auto& g : calls) ref::Apply(psi, g, n);
  const std::vector<Simulators::IState::QubitList> lists = {{3, 0}, {0, 1, 2, 3, 4}, {2}, {4, 4}};
  for (const char* algorithm : {"", "mps_probabilities", "mps_apply_measure"}) {
    auto sim = MakeMps(n, "99");
    if (*algorithm) sim->Configure("mps_sample_measure_algorithm", algorithm);
    for (const auto& g : calls) ref::Replay(*sim, g);
    auto observer = std::make_shared<CountingObserver>();
    sim->RegisterObserver(observer);
    for (const auto& qubits : lists) {
      const size_t shots = 8000;
      std::map<uint64_t, double> marginal;
      for (Eigen::Index i = 0; i < psi.size(); ++i) {
        uint64_t key = 0;
        for (size_t j = 0; j < qubits.size(); ++j) key |= uint64_t((i >> qubits[j]) & 1) << j;
        marginal[key] += std::norm(psi[i]);
      }
      const size_t before = observer->seen.size();
      const auto counts = sim->SampleCounts(qubits, shots);
      EXPECT_EQ(observer->seen.size(), before + 1) << algorithm;
      size_t total = 0;
      for (const auto& [outcome, count] : counts) {
        EXPECT_GT(marginal.count(outcome), 0u);
        total += count;
      }
      EXPECT_EQ(total, shots);
      for (const auto& [key, p] : marginal) {
        const auto it = counts.find(key);
        const double got = it == counts.end() ? 0.0 : static_cast<double>(it->second);
        EXPECT_NEAR(got, shots * p, 5 * std::sqrt(shots * p * (1 - p)) + 1) << algorithm << " " << key;
      }
      const auto many = sim->SampleCountsMany(qubits, 100);
      size_t many_total = 0;
      for (const auto& [bits, count] : many) {
        EXPECT_EQ(bits.size(), qubits.size());
        many_total += count;
      }
      EXPECT_EQ(many_total, 100u);
    }
    // Sampling leaves the state as it was (the layout may have moved).
    const auto probs = sim->AllProbabilities();
    for (Eigen::Index i = 0; i < psi.size(); ++i) ASSERT_NEAR(probs[i], std::norm(psi[i]), 1e-9);
  }
}

TEST(ZendraMps, SeededRunsRepeatAndClonesAreIndependent) {
  const uint64_t seed = 12;
  std::mt19937_64 rng(seed);
  const auto calls = ref::RandomCircuit(6, 60, rng);
  auto a = MakeMps(6, "2024");
  auto b = MakeMps(6, "2024");
  for (const auto& g : calls) {
    ref::Replay(*a, g);
    ref::Replay(*b, g);
  }
  EXPECT_EQ(a->SampleCounts({0, 2, 5}, 500), b->SampleCounts({0, 2, 5}, 500));
  EXPECT_EQ(a->Measure({1, 3}), b->Measure({1, 3}));
  EXPECT_EQ(a->MeasureNoCollapse(), b->MeasureNoCollapse());

  a->SetLookaheadDepth(2);
  a->SetUpcomingGates(UpcomingOf(calls));
  auto copy = a->Clone();
  const auto reached = a->GetMaxBondDimensionReached();
  EXPECT_EQ(copy->GetMaxBondDimensionReached(), reached);
  const auto before = a->AllProbabilities();
  // The copy follows its own gates: its cursor moves, the source's not.
  for (const auto& g : calls) ref::Replay(*copy, g);
  EXPECT_EQ(copy->GetUpcomingGateIndex(), calls.size());
  EXPECT_EQ(a->GetUpcomingGateIndex(), 0u);
  EXPECT_EQ(a->GetMaxBondDimensionReached(), reached);
  EXPECT_EQ(a->AllProbabilities(), before);
  a->SaveState();
  a->ApplyH(0);
  a->ApplyCX(0, 5);
  a->RestoreState();
  const auto restored = a->AllProbabilities();
  for (size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(restored[i], before[i], 1e-12);
}

// An integer basis state that does not fit the register used to be ignored
// (leaving the old chain under a reset layout); an index at or above 2^n was
// aliased onto a basis state of the register.
TEST(ZendraMps, RegressionOutOfRangeBasisIndices) {
  auto sim = MakeMps(3);
  sim->InitializeToBasisState(3, uint64_t{5});
  EXPECT_NEAR(sim->Probability(5), 1.0, 1e-12);
  EXPECT_EQ(sim->Probability(13), 0.0);
  EXPECT_EQ(sim->Amplitude(13), std::complex<double>(0.0));
  EXPECT_EQ(sim->Probabilities({5, 13}), (std::vector<double>{1.0, 0.0}));
  // The adapter refuses it first, for every engine, and the state stays.
  EXPECT_THROW(sim->InitializeToBasisState(3, uint64_t{8}), std::invalid_argument);
  EXPECT_NEAR(sim->Probability(5), 1.0, 1e-12);
  try {
    sim->ApplyCX(0, 3);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Qubit index is outside the register");
  }
}

TEST(ZendraMps, LayoutHooks) {
  auto sim = MakeMps(4);
  // Depth 0 (the default): no advice.
  EXPECT_EQ(sim->ChooseMeetingBondByLookahead({1, 1, 1}), -1);
  sim->SetLookaheadDepth(2);
  using F = Circuits::CircuitFactory<double>;
  sim->SetUpcomingGates(
      {F::CreateGate(Circuits::QuantumGateType::CCX, 0, 1, 3), F::CreateGate(Circuits::QuantumGateType::CX, 0, 3)});
  EXPECT_EQ(sim->ChooseMeetingBondByLookahead({1, 1, 1}), -1);  // three qubits at the cursor
  sim->IncrementUpcomingGateIndex();
  const int64_t bond = sim->ChooseMeetingBondByLookahead({1, 1, 1});
  EXPECT_GE(bond, 0);
  EXPECT_LE(bond, 2);
  sim->SetUpcomingGateIndex(2);
  EXPECT_EQ(sim->ChooseMeetingBondByLookahead({1, 1, 1}), -1);  // past the list
  // An initial map places qubits; it must be a permutation.
  sim->SetInitialQubitMap({3, 2, 1, 0});
  sim->ApplyX(0);
  EXPECT_NEAR(sim->Probability(1), 1.0, 1e-12);
  EXPECT_THROW(sim->SetInitialQubitMap({0, 0, 1, 2}), std::invalid_argument);
  EXPECT_THROW(sim->SetInitialQubitMap({0, 1}), std::invalid_argument);
  sim->SetSwapBondGrowthFactor(0.9);
  sim->SetGateBondGrowthFactor(0.5);
  EXPECT_EQ(sim->GetSwapBondGrowthFactor(), 0.9);
  EXPECT_EQ(sim->GetGateBondGrowthFactor(), 0.5);
}

TEST(ZendraMps, RefusalsOfTheType) {
  auto sim = MakeMps(2);
  const char* mixed = "Mixed-state diagnostics require density_matrix or matrix_product_operator";
  const std::vector<std::pair<std::function<void()>, std::string>> rows = {
      {[&] { sim->InitializeState(2, Simulators::IState::ComplexVector(4, 0.5)); },
       "ZendraState::InitializeState: Invalid simulation type for initializing the state."},
      {[&] { sim->InitializeToMixtureOfBasisStates(2, std::vector<std::pair<uint64_t, double>>{{0, 1.0}}); },
       "ZendraState::InitializeToMixtureOfBasisStates: Invalid simulation type for initializing to a mixture of "
       "basis states."},
      {[&] {
         Eigen::MatrixXcd k = Eigen::MatrixXcd::Identity(2, 2);
         sim->ApplyQuantumChannel({0}, Circuits::QuantumChannel({k}));
       },
       "Zendra quantum channels require density_matrix or matrix_product_operator simulation"},
      {[&] { sim->DensityMatrixTrace(); }, mixed},
      {[&] { sim->DensityMatrixPurity(); }, mixed},
      {[&] { sim->PartialTrace({0}); }, "Partial trace requires density_matrix or matrix_product_operator"},
      {[&] { sim->FidelityWithStatevector(Simulators::IState::ComplexVector(4, 0.5)); },
       "Mixed-state fidelity requires density_matrix or matrix_product_operator"},
      {[&] { sim->RestoreDensityMatrixTrace(); }, "Trace restoration is only available for Zendra MPO"},
      {[&] { sim->HermitizeDensityMatrix(); }, "Hermitization is only available for Zendra MPO"},
      {[&] { sim->TrimMPO(); }, "Zendra MPO is not initialized"},
      {[&] { sim->RecanonicalizeMPO(); }, "Zendra MPO is not initialized"},
  };
  for (const auto& [call, text] : rows) {
    try {
      call();
      ADD_FAILURE() << text;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
  // Without Initialize the type says its engine is not initialized.
  ZendraSimulator bare;
  bare.Configure("method", "matrix_product_state");
  bare.AllocateQubits(2);
  try {
    bare.ApplyH(0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "ZendraSimulator::ApplyH: the matrix_product_state engine is not initialized");
  }
  // Many qubits: the state vector is refused, amplitudes are not.
  auto wide = MakeMps(40);
  wide->ApplyH(39);
  EXPECT_NEAR(std::abs(wide->Amplitude(uint64_t{1} << 39)), std::sqrt(0.5), 1e-12);
  try {
    wide->AllProbabilities();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Too many qubits to compute the state vector");
  }
}

}  // namespace
