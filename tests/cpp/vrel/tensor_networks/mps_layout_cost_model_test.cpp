#include "vrel/tensor_networks/mps_layout_cost_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "circuits/factory.h"

namespace {

using Circuits::QuantumGateType;
using Vrel::TensorNetworks::MPSLayoutCostModel;
using Factory = Circuits::CircuitFactory<double>;
using M = Eigen::MatrixXcd;
const double kInf = std::numeric_limits<double>::infinity();

std::vector<double> Bounds(size_t n, int64_t chi) {
  MPSLayoutCostModel model(n);
  model.SetMaxBondDimension(chi);
  return model.GetBondBounds();
}

TEST(MPSLayoutCostModel, BondBoundsFollowTheChainAndTheLimit) {
  EXPECT_EQ(Bounds(10, 0), (std::vector<double>{2, 4, 8, 16, 32, 16, 8, 4, 2}));
  EXPECT_EQ(Bounds(10, 10), (std::vector<double>{2, 4, 8, 10, 10, 10, 8, 4, 2}));
  EXPECT_EQ(Bounds(10, 1), std::vector<double>(9, 2));
  EXPECT_TRUE(Bounds(1, 0).empty());
  EXPECT_EQ(Bounds(2, 0), std::vector<double>{2});
  MPSLayoutCostModel big(200);  // 2^100 overflows the integer range: capped
  EXPECT_EQ(big.GetMaxBondDimension(), 9223372036854775806LL);
  EXPECT_EQ(big.GetBondBounds()[99], static_cast<double>(9223372036854775806LL));
  EXPECT_EQ(big.GetBondBounds()[0], 2.0);
  MPSLayoutCostModel model(10);
  EXPECT_EQ(model.GetBondCosts()[4], 32.0 * 32 * 32);  // bounds cubed until estimates arrive
}

TEST(MPSLayoutCostModel, BondEstimatesGrowByTheirRules) {
  MPSLayoutCostModel model(10);
  model.SetMaxBondDimension(16);
  model.SetBondDimensions(std::vector<double>(9, 4.0));
  EXPECT_EQ(model.GetBondEstimates()[0], 2.0);  // capped by its bound
  EXPECT_EQ(model.GetBondCosts()[3], 64.0);
  // Gate on bond 2: limit 2 * min(4, 4) = 8, min(16, 8) * 0.7 = 5.6.
  const double square = model.UpdateBondEstimate(2, false, 4);
  EXPECT_NEAR(model.GetBondEstimates()[2], 5.6, 1e-12);
  EXPECT_NEAR(model.GetBondCosts()[2], 5.6 * 5.6 * 5.6, 1e-9);
  EXPECT_NEAR(square, 5.6 * 5.6, 1e-12);
  // A swap between equal neighbours keeps the estimate.
  model.UpdateBondEstimate(4, true, 4);
  EXPECT_EQ(model.GetBondEstimates()[4], 4.0);
  // Estimates stay within [1, bound].
  model.gate_growth_factor = 0.01;
  model.UpdateBondEstimate(5, false, 4);
  EXPECT_EQ(model.GetBondEstimates()[5], 1.0);
  model.gate_growth_factor = 100;
  model.UpdateBondEstimate(6, false, 4);
  EXPECT_EQ(model.GetBondEstimates()[6], 8.0);
}

TEST(MPSLayoutCostModel, GatesMoveToTheCheapestBondAndGrowItByControl) {
  MPSLayoutCostModel model(6);
  model.SetBondDimensions(std::vector<double>(5, 1.0));
  Vrel::Gates::CNOTGate<M> cx;
  Vrel::Gates::TwoQubitsGate<M> plain;
  model.ApplyGate(cx, 0, 1);  // controlled: factor 2, limit 2, growth 0.7
  EXPECT_NEAR(model.GetBondEstimates()[0], 1.4, 1e-12);
  EXPECT_EQ(model.accumulated_cost, 1.0);
  model.ApplyGate(plain, 3, 4);  // factor 4: min(4, 2) * 0.7
  EXPECT_NEAR(model.GetBondEstimates()[3], 1.4, 1e-12);
  model.accumulated_cost = 0;
  model.ApplyGate(plain, 0, 5);  // distant: moves to the cheapest bond (bond 1, first of the unit costs)
  EXPECT_EQ(model.GetSite(0), 1);
  EXPECT_EQ(model.GetSite(5), 2);
  Vrel::Gates::HadamardGate<M> h;
  try {
    model.ApplyGate(h, 0, 6);  // both qubits are checked, also for a one-qubit gate
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Qubit index out of bounds");
  }
  // Every two-qubit operation counts as uncontrolled.
  MPSLayoutCostModel ops(3);
  ops.SetBondDimensions({1.0, 1.0});
  ops.ApplyOperation(Factory::CreateGate(QuantumGateType::CX, 1, 0));
  EXPECT_NEAR(ops.GetBondEstimates()[0], 1.4, 1e-12);
}

TEST(MPSLayoutCostModel, ThreeQubitGatesCostTheirDecompositionSteps) {
  for (auto [type, steps] : {std::pair{QuantumGateType::CCX, 5}, {QuantumGateType::CSwap, 7}}) {
    MPSLayoutCostModel model(3);
    model.SetBondDimensions({1.0, 1.0});
    model.gate_growth_factor = 1.0;
    model.swap_growth_factor = 1.0;
    // With growth 1 and all estimates pinned at 1 by the neighbour limit of
    // the first step, each step's cost is countable through the costs paid.
    model.ApplyOperation(Factory::CreateGate(type, 0, 1, 2));
    EXPECT_GE(model.accumulated_cost, steps) << static_cast<int>(type);
    MPSLayoutCostModel conditional(3);
    auto gate = Factory::CreateGate(type, 0, 1, 2);
    auto cond = Factory::CreateConditionalGate(gate, Factory::CreateEqualCondition({0}, {true}));
    conditional.ApplyOperation(cond);
    EXPECT_EQ(conditional.accumulated_cost, 0.0);
  }
}

// A greedy top level of the search used to advance the caller's model, which
// its owner then advanced again for the chosen bond, so the model drifted
// from the engine's layout; the search now works on a copy.
TEST(MPSLayoutCostModel, RegressionSearchNeverMovesTheCallersModel) {
  MPSLayoutCostModel model(8);
  std::vector<double> dims = {1, 2, 4, 8, 1, 8, 4};
  model.SetBondDimensions(dims);
  const auto layout = model.GetQubitsMap();
  const auto estimates = model.GetBondEstimates();
  MPSLayoutCostModel::Operations ops = {
      Factory::CreateGate(QuantumGateType::CX, 0, 7),
      Factory::CreateGate(QuantumGateType::H, 3),
      Factory::CreateGate(QuantumGateType::CX, 6, 7),
      Factory::CreateGate(QuantumGateType::CX, 0, 1),
  };
  // Neighbours: their bond.
  double best = kInf;
  EXPECT_EQ(model.ChooseMeetingBond(ops, 3, 2, 0, 0.0, &best), 0);
  // Depth 0: the cheapest bond, model unchanged.
  best = kInf;
  EXPECT_EQ(model.ChooseMeetingBond(ops, 0, 0, 0, 0.0, &best), 0);
  EXPECT_LT(best, kInf);
  // Greedy top level (depth 1 <= greedy 2): the model must not move either;
  // the owner applies the chosen moves itself.
  for (auto [depth, greedy] : {std::pair{1, 2}, {2, 2}, {2, 0}, {3, 1}}) {
    best = kInf;
    const int64_t bond = model.ChooseMeetingBond(ops, 0, depth, greedy, 0.0, &best);
    EXPECT_GE(bond, 0);
    EXPECT_LT(bond, 7);
    EXPECT_LT(best, kInf);
    EXPECT_EQ(model.GetQubitsMap(), layout) << depth << " " << greedy;
    EXPECT_EQ(model.GetBondEstimates(), estimates);
    EXPECT_EQ(model.accumulated_cost, 0.0);
  }
  // Not two qubits at the index: no advice.
  best = kInf;
  EXPECT_EQ(model.ChooseMeetingBond(ops, 1, 2, 0, 0.0, &best), -1);
  EXPECT_EQ(model.ChooseMeetingBond(ops, 9, 2, 0, 0.0, &best), -1);
}

// The exhaustive search returns a bond whose explored cost is the minimum
// over all meeting bonds of the first gate (checked by exploring each bond).
TEST(MPSLayoutCostModel, ExhaustiveSearchFindsTheCheapestContinuation) {
  MPSLayoutCostModel model(8);
  model.SetBondDimensions({2, 2, 2, 2, 2, 2, 2});
  MPSLayoutCostModel::Operations ops = {
      Factory::CreateGate(QuantumGateType::CX, 0, 5),
      Factory::CreateGate(QuantumGateType::CX, 5, 7),
      Factory::CreateGate(QuantumGateType::CX, 6, 7),
  };
  double best = kInf;
  const int64_t chosen = model.ChooseMeetingBond(ops, 0, 2, 0, 0.0, &best);
  double minimum = kInf;
  int64_t argmin = -1;
  for (int64_t bond = 0; bond < 5; ++bond) {
    MPSLayoutCostModel trial(model);
    double b = kInf;
    trial.ExploreBond(bond, ops, 0, 2, 0, 0.0, &b, true);
    if (b < minimum) {
      minimum = b;
      argmin = bond;
    }
  }
  EXPECT_EQ(chosen, argmin);
  EXPECT_DOUBLE_EQ(best, minimum);
  // The second gate reaches qubit 7, so meeting further right is cheaper.
  EXPECT_GT(chosen, 0);
}

TEST(MPSLayoutCostModel, LongGreedyLookaheadRunsWithoutDeepRecursion) {
  const size_t n = 16;
  MPSLayoutCostModel model(n);
  MPSLayoutCostModel::Operations ops;
  for (int i = 0; i < 200000; ++i)
    ops.push_back(
        Factory::CreateGate(QuantumGateType::CX, i % n, (i * 7 + 3) % n == i % n ? (i + 1) % n : (i * 7 + 3) % n));
  double best = kInf;
  const int64_t bond = model.ChooseMeetingBond(ops, 0, 2147483646, 2147483646, 0.0, &best);
  EXPECT_GE(bond, 0);
  EXPECT_LT(best, kInf);
}

TEST(MPSLayoutCostModel, SetQubitMapReplacesTheLayout) {
  MPSLayoutCostModel model(4);
  model.SetQubitMap({2, 0, 3, 1});
  EXPECT_EQ(model.GetQubitsMapInv(), (std::vector<int64_t>{1, 3, 0, 2}));
  EXPECT_EQ(model.GetBondCosts(), std::vector<double>(3, 1.0));
  EXPECT_THROW(model.SetQubitMap({0, 0, 1, 2}), std::invalid_argument);
  EXPECT_EQ(model.GetQubitsMap(), (std::vector<int64_t>{2, 0, 3, 1}));
  model.ResetQubitMaps();
  EXPECT_EQ(model.GetQubitsMap(), (std::vector<int64_t>{0, 1, 2, 3}));
  auto copy = model.Clone();
  EXPECT_EQ(copy->GetQubitsMap(), model.GetQubitsMap());
}

}  // namespace
