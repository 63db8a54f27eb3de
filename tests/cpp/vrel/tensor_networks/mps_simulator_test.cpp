#include "vrel/tensor_networks/mps_simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "circuits/factory.h"
#include "test_support/dense_reference.h"
#include "test_support/gate_catalog.h"
#include "vrel/tensor_networks/mps_layout_cost_model.h"

namespace {

using Vrel::TensorNetworks::MPSLayoutCostModel;
using Vrel::TensorNetworks::MPSSimulator;
using M = Eigen::MatrixXcd;
using Complex = std::complex<double>;

struct Step {
  std::shared_ptr<Vrel::Gates::QuantumGateWithOp<M>> gate;
  size_t q0, q1;
};

// A random circuit over every one- and two-qubit gate kind, two-qubit gates on
// arbitrary (mostly distant) qubit pairs, so the layout moves all the time.
std::vector<Step> RandomCircuit(size_t n, size_t length, std::mt19937_64& rng) {
  const auto catalog = TestSupport::GateCatalog();
  std::vector<Step> steps;
  while (steps.size() < length) {
    const auto& entry = catalog[rng() % catalog.size()];
    const size_t k = entry.gate->GetQubitsNumber();
    if (k == 3) continue;
    const size_t a = rng() % n;
    size_t b = rng() % n;
    while (k == 2 && b == a) b = rng() % n;
    steps.push_back({entry.gate, a, k == 2 ? b : 0});
  }
  return steps;
}

Eigen::VectorXcd Dense(size_t n, const std::vector<Step>& steps) {
  Eigen::VectorXcd psi = Eigen::VectorXcd::Zero(Eigen::Index(1) << n);
  psi[0] = 1;
  for (const auto& s : steps) {
    const std::vector<size_t> qs =
        s.gate->GetQubitsNumber() == 2 ? std::vector<size_t>{s.q0, s.q1} : std::vector<size_t>{s.q0};
    psi = TestSupport::ApplyLocal(s.gate->GetRawOperatorMatrix(), qs, psi);
  }
  return psi;
}

enum class Layout { Cheapest, FixedRule, Lookahead, GreedyLookahead };

// Without truncation the MPS is exact: its state vector, amplitudes and
// probabilities equal the dense state for every layout strategy.
TEST(MPSSimulator, RandomCircuitsOnDistantQubitsMatchTheDenseStateForEveryLayoutStrategy) {
  const uint64_t seed = 1234567;
  SCOPED_TRACE(seed);
  std::mt19937_64 rng(seed);
  for (size_t n : {3u, 7u, 12u}) {
    const auto steps = RandomCircuit(n, n == 12 ? 90 : 60, rng);
    const Eigen::VectorXcd psi = Dense(n, steps);
    for (Layout layout : {Layout::Cheapest, Layout::FixedRule, Layout::Lookahead, Layout::GreedyLookahead}) {
      SCOPED_TRACE(static_cast<int>(layout));
      MPSSimulator mps(n, 0);
      // The owner's look-ahead, as the adapter wires it: one upcoming
      // operation per requested gate and a cost model that follows the engine.
      MPSLayoutCostModel model(n);
      model.gate_growth_factor = 0.65;
      std::vector<std::shared_ptr<Circuits::IOperation<double>>> ops;
      for (const auto& s : steps)
        ops.push_back(s.gate->GetQubitsNumber() == 2
                          ? Circuits::CircuitFactory<double>::CreateGate(Circuits::QuantumGateType::CX, s.q1, s.q0)
                          : Circuits::CircuitFactory<double>::CreateGate(Circuits::QuantumGateType::H, s.q0));
      size_t cursor = 0, questions = 0;
      const int depth = layout == Layout::Lookahead ? 3 : 2;
      const int greedy = layout == Layout::Lookahead ? 1 : 2;
      if (layout == Layout::FixedRule) mps.optimized_swapping = false;
      if (layout == Layout::Lookahead || layout == Layout::GreedyLookahead)
        mps.meeting_bond_chooser = [&](const std::vector<int64_t>& dims) -> int64_t {
          ++questions;
          model.accumulated_cost = 0;
          model.SetBondDimensions(std::vector<double>(dims.begin(), dims.end()));
          double best = std::numeric_limits<double>::infinity();
          const int64_t bond = model.ChooseMeetingBond(ops, cursor, depth, greedy, 0.0, &best);
          const auto q = ops[cursor]->AffectedQubits();
          model.MoveQubitsToBond(q[0], q[1], bond);
          model.ApplyOperation(ops[cursor]);
          return bond;
        };
      int64_t largest = 0;
      mps.bond_observer = [&](const std::vector<int64_t>& dims) {
        for (int64_t d : dims) largest = std::max(largest, d);
      };
      for (const auto& s : steps) {
        mps.ApplyGate(*s.gate, s.q0, s.q1);
        ++cursor;
      }
      ASSERT_LT(TestSupport::MaxAbsDiff(mps.GetStateVector(), psi), 1e-9);
      for (uint64_t i : {uint64_t{0}, uint64_t{1}, (uint64_t{1} << n) - 1, uint64_t{5}}) {
        EXPECT_LT(std::abs(mps.GetAmplitude(i) - psi[i]), 1e-9);
        EXPECT_NEAR(mps.GetBasisStateProbability(i), std::norm(psi[i]), 1e-9);
      }
      for (size_t q = 0; q < n; ++q) {
        double p1 = 0;
        for (Eigen::Index i = 0; i < psi.size(); ++i)
          if ((i >> q) & 1) p1 += std::norm(psi[i]);
        EXPECT_NEAR(mps.GetQubitProbability(q, false), p1, 1e-9);
      }
      const M z = TestSupport::PauliMatrix("Z"), x = TestSupport::PauliMatrix("X");
      using AG = Vrel::Gates::AppliedGate<M>;
      const std::vector<AG> ops2 = {AG(z, 0), AG(x, n - 1)};
      Eigen::VectorXcd phi = TestSupport::ApplyLocal(x, {n - 1}, TestSupport::ApplyLocal(z, {0}, psi));
      EXPECT_LT(std::abs(mps.ExpectationValue(ops2) - psi.dot(phi)), 1e-9);
      EXPECT_GE(largest, mps.GetImpl().GetMaxBondDimensionReached());
      if (layout == Layout::Lookahead || layout == Layout::GreedyLookahead) {
        EXPECT_GT(questions, 0u);
        EXPECT_EQ(model.GetQubitsMap(), mps.GetQubitsMap());  // the model never drifts
      }
    }
  }
}

TEST(MPSSimulator, OptimizedSwappingMeetsAtTheFirstCheapestBond) {
  MPSSimulator mps(5, 0);
  int reports = 0;
  mps.bond_observer = [&](const std::vector<int64_t>&) { ++reports; };
  Vrel::Gates::CNOTGate<M> cx;
  mps.ApplyGate(cx, 0, 4);
  EXPECT_EQ(reports, 4);  // three swaps and the gate
  EXPECT_EQ(mps.GetQubitsMap(), (std::vector<int64_t>{0, 2, 3, 4, 1}));
}

TEST(MPSSimulator, FixedRuleMeetsAtTheMiddle) {
  MPSSimulator mps(5, 0);
  mps.optimized_swapping = false;
  int reports = 0;
  mps.bond_observer = [&](const std::vector<int64_t>&) { ++reports; };
  Vrel::Gates::CNOTGate<M> cx;
  mps.InitializeToBasisState(uint64_t{16});  // qubit 4 (the control) set
  mps.ApplyGate(cx, 0, 4);
  EXPECT_EQ(reports, 4);
  EXPECT_EQ(mps.GetQubitsMap()[0], 1);
  EXPECT_EQ(mps.GetQubitsMap()[4], 2);
  EXPECT_NEAR(std::abs(mps.GetAmplitude(uint64_t{17})), 1.0, 1e-12);
  // A chooser without advice behaves like no chooser.
  MPSSimulator advised(5, 0);
  advised.meeting_bond_chooser = [](const std::vector<int64_t>&) -> int64_t { return -1; };
  advised.ApplyGate(cx, 0, 4);
  EXPECT_EQ(advised.GetQubitsMap(), (std::vector<int64_t>{0, 2, 3, 4, 1}));
}

TEST(MPSSimulator, MoveQubitsToFrontKeepsRelativeOrders) {
  MPSSimulator mps(5, 0);
  mps.MoveQubitsToFront({1, 3});
  EXPECT_EQ(mps.GetQubitsMapInv(), (std::vector<int64_t>{1, 3, 0, 2, 4}));
  MPSSimulator other(5, 0);
  other.MoveQubitsToFront({4, 2, 0});
  EXPECT_EQ(other.GetQubitsMapInv(), (std::vector<int64_t>{0, 2, 4, 1, 3}));
  other.MoveQubitsToFront({0, 9});  // qubits outside the register are never found
  EXPECT_EQ(other.GetQubitsMapInv()[0], 0);
}

TEST(MPSSimulator, ReadOutsFollowTheLayout) {
  MPSSimulator mps(3, 0);
  Vrel::Gates::PauliXGate<M> x;
  Vrel::Gates::SwapGate<M> swap;
  mps.ApplyGate(x, 0);
  mps.ApplyGate(swap, 0, 2);  // distant: layout moves
  // Qubit 2 now holds the 1.
  EXPECT_NEAR(std::abs(mps.GetAmplitude(std::vector<bool>{false, false, true})), 1.0, 1e-12);
  EXPECT_EQ(mps.GetQubitProbability(2, false), 1.0);
  mps.MoveQubitsToFront({1, 2});
  EXPECT_NEAR(std::abs(mps.GetAmplitude(std::vector<bool>{false, false, true})), 1.0, 1e-12);
  EXPECT_NEAR(std::abs(mps.GetStateVector()[4]), 1.0, 1e-12);
  const auto sample = mps.MeasureNoCollapse();
  EXPECT_TRUE(sample.at(2));
  EXPECT_FALSE(sample.at(0));
  EXPECT_EQ(mps.MeasureQubitsNoCollapse({0}).size(), 3u);  // every qubit on sites 0..site(0)
  EXPECT_TRUE(mps.MeasureQubitsNoCollapse({}).empty());
  EXPECT_THROW(mps.GetAmplitude(std::vector<bool>{false, false, false, true}), std::out_of_range);
  EXPECT_EQ(mps.GetAmplitude(uint64_t{8}), Complex(0.0));
  mps.InitializeToBasisState(uint64_t{1});
  EXPECT_EQ(mps.GetQubitsMap(), (std::vector<int64_t>{0, 1, 2}));
}

TEST(MPSSimulator, StateVectorInQubitOrder) {
  MPSSimulator mps(2, 0);
  Vrel::Gates::RyGate<M> ry(0.7);
  Vrel::Gates::RxGate<M> rx(1.9);
  mps.ApplyGate(ry, 0);
  mps.ApplyGate(rx, 1);
  const Eigen::VectorXcd before = mps.GetStateVector();
  mps.SetQubitsMap({1, 0});  // relabel: qubit 0 is read from site 1
  const Eigen::VectorXcd after = mps.GetStateVector();
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[2]);
  EXPECT_EQ(after[2], before[1]);
  EXPECT_EQ(after[3], before[3]);
  EXPECT_THROW(mps.SetQubitsMap({0, 0}), std::invalid_argument);
  EXPECT_THROW(mps.SetQubitsMap({0}), std::invalid_argument);
}

TEST(MPSSimulator, ErrorsLeaveStateAndLayoutUnchanged) {
  MPSSimulator mps(4, 0);
  Vrel::Gates::CNOTGate<M> cx;
  Vrel::Gates::ToffoliGate<M> ccx;
  Vrel::Gates::PauliZGate<M> z;
  for (auto call : std::vector<std::function<void()>>{
           [&] { mps.ApplyGate(cx, 0, 4); }, [&] { mps.ApplyGate(cx, -1, 2); }, [&] { mps.MeasureQubit(4); },
           [&] { mps.GetQubitProbability(4, true); }, [&] { mps.Measure({0, 7}); }}) {
    try {
      call();
      FAIL();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Qubit index out of bounds");
    }
  }
  // A three-qubit gate is refused before any layout move.
  try {
    mps.ApplyGate(ccx, 0, 3);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Three qubit gates not supported");
  }
  EXPECT_EQ(mps.GetQubitsMap(), (std::vector<int64_t>{0, 1, 2, 3}));
  using AG = Vrel::Gates::AppliedGate<M>;
  try {
    mps.ExpectationValue({AG(z.GetRawOperatorMatrix(), 0), AG(cx.GetRawOperatorMatrix(), 0, 1)});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Expectation value for ops applied on more than one qubit not supported yet");
  }
  EXPECT_EQ(mps.ExpectationValue({}), Complex(1.0));
}

TEST(MPSSimulator, SavedStateRestoresChainAndLayoutRepeatedly) {
  MPSSimulator mps(4, 0);
  Vrel::Gates::HadamardGate<M> h;
  Vrel::Gates::CNOTGate<M> cx;
  mps.ApplyGate(h, 0);
  mps.ApplyGate(cx, 3, 0);
  const auto layout = mps.GetQubitsMap();
  const Eigen::VectorXcd psi = mps.GetStateVector();
  mps.SaveState();
  for (int round = 0; round < 2; ++round) {
    mps.ApplyGate(cx, 1, 3);
    mps.ApplyGate(h, 2);
    mps.MeasureQubit(1);
    mps.SetState(mps.GetSavedState());
    EXPECT_EQ(mps.GetQubitsMap(), layout);
    EXPECT_LT(TestSupport::MaxAbsDiff(mps.GetStateVector(), psi), 1e-14);
  }
  auto snapshot = mps.GetState();
  MPSSimulator other(2, 0);
  other.SetState(snapshot, true);
  EXPECT_FALSE(snapshot);
  EXPECT_LT(TestSupport::MaxAbsDiff(other.GetStateVector(), psi), 1e-14);
  // A snapshot of the plain engine has no layout and is refused.
  MPSSimulator::StatePtr plain = mps.GetImpl().GetState();
  EXPECT_THROW(other.SetState(plain), std::invalid_argument);
  EXPECT_LT(TestSupport::MaxAbsDiff(other.GetStateVector(), psi), 1e-14);
}

// A clone used to carry its source's hooks and so reported into, and asked,
// the source's owner; now its hooks are empty and its owner installs its own.
TEST(MPSSimulator, RegressionCloneGetsEmptyHooksAndIsIndependent) {
  MPSSimulator mps(4, 0);
  int source_reports = 0, source_questions = 0;
  mps.bond_observer = [&](const std::vector<int64_t>&) { ++source_reports; };
  mps.meeting_bond_chooser = [&](const std::vector<int64_t>&) -> int64_t {
    ++source_questions;
    return -1;
  };
  mps.SetMaxBondDimension(3);
  mps.optimized_swapping = false;
  Vrel::Gates::HadamardGate<M> h;
  Vrel::Gates::CNOTGate<M> cx;
  mps.ApplyGate(h, 0);
  mps.ApplyGate(cx, 3, 0);
  mps.SaveState();
  const int reports = source_reports, questions = source_questions;
  auto copy = mps.Clone();
  EXPECT_FALSE(copy->bond_observer);
  EXPECT_FALSE(copy->meeting_bond_chooser);
  EXPECT_FALSE(copy->optimized_swapping);
  EXPECT_EQ(copy->GetImpl().GetTruncationSettings().GetMaxBondDimension(), 3);
  EXPECT_EQ(copy->GetQubitsMap(), mps.GetQubitsMap());
  EXPECT_LT(TestSupport::MaxAbsDiff(copy->GetStateVector(), mps.GetStateVector()), 1e-15);
  copy->ApplyGate(cx, 1, 3);
  copy->ApplyGate(cx, 2, 0);
  EXPECT_EQ(source_reports, reports);
  EXPECT_EQ(source_questions, questions);
  // The copy's saved state is its own.
  copy->SetState(copy->GetSavedState());
  EXPECT_LT(TestSupport::MaxAbsDiff(copy->GetStateVector(), mps.GetStateVector()), 1e-14);
  EXPECT_NE(copy->GetSavedState().get(), mps.GetSavedState().get());
}

TEST(MPSSimulator, SamplingDistributionsWithAndWithoutCollapse) {
  const uint64_t seed = 8080;
  SCOPED_TRACE(seed);
  std::mt19937_64 rng(seed);
  const size_t n = 5;
  const auto steps = RandomCircuit(n, 30, rng);
  const Eigen::VectorXcd psi = Dense(n, steps);
  MPSSimulator mps(n, 0);
  mps.Seed(seed);
  for (const auto& s : steps) mps.ApplyGate(*s.gate, s.q0, s.q1);
  // Marginal of qubits {1, 3} from the dense state.
  std::map<int, double> marginal;
  for (Eigen::Index i = 0; i < psi.size(); ++i) marginal[((i >> 1) & 1) | (((i >> 3) & 1) << 1)] += std::norm(psi[i]);
  const int shots = 20000;
  std::map<int, int> front, collapse;
  mps.SaveState();
  for (int s = 0; s < shots; ++s) {
    const auto c = mps.Measure({1, 3});
    ++collapse[int(c.at(1)) | (int(c.at(3)) << 1)];
    mps.SetState(mps.GetSavedState());
  }
  mps.MoveQubitsToFront({1, 3});
  EXPECT_LT(TestSupport::MaxAbsDiff(mps.GetStateVector(), psi), 1e-9);
  for (int s = 0; s < shots; ++s) {
    const auto c = mps.MeasureQubitsNoCollapse({1, 3});
    EXPECT_EQ(c.size(), 2u);
    ++front[int(c.at(1)) | (int(c.at(3)) << 1)];
  }
  for (int k = 0; k < 4; ++k) {
    const double p = marginal[k];
    const double sigma = std::sqrt(shots * p * (1 - p)) + 1;
    EXPECT_NEAR(front[k], shots * p, 5 * sigma) << k;
    EXPECT_NEAR(collapse[k], shots * p, 5 * sigma) << k;
  }
}

// The batched sampler draws the same distribution as shot-by-shot sampling.
TEST(MPSSimulator, BatchedSamplingMatchesTheDenseMarginals) {
  const uint64_t seed = 9191;
  SCOPED_TRACE(seed);
  std::mt19937_64 rng(seed);
  const size_t n = 6;
  const auto steps = RandomCircuit(n, 40, rng);
  const Eigen::VectorXcd psi = Dense(n, steps);
  MPSSimulator mps(n, 0);
  mps.Seed(seed);
  for (const auto& s : steps) mps.ApplyGate(*s.gate, s.q0, s.q1);
  const std::vector<int64_t> listed = {4, 1, 4, 2};  // any order, repeats allowed
  std::map<int, double> marginal;
  for (Eigen::Index i = 0; i < psi.size(); ++i) {
    int key = 0;
    for (size_t j = 0; j < listed.size(); ++j) key |= int((i >> listed[j]) & 1) << j;
    marginal[key] += std::norm(psi[i]);
  }
  const uint64_t shots = 30000;
  const auto counts = mps.SampleCounts(listed, shots);
  std::map<int, double> got;
  uint64_t total = 0;
  for (const auto& [bits, count] : counts) {
    ASSERT_EQ(bits.size(), listed.size());
    EXPECT_EQ(bits[0], bits[2]);
    int key = 0;
    for (size_t j = 0; j < bits.size(); ++j) key |= int(bits[j]) << j;
    EXPECT_EQ(got.count(key), 0u);  // each outcome once
    got[key] = static_cast<double>(count);
    total += count;
  }
  EXPECT_EQ(total, shots);
  for (const auto& [key, p] : marginal) {
    const double sigma = std::sqrt(shots * p * (1 - p)) + 1;
    EXPECT_NEAR(got[key], shots * p, 5 * sigma) << key;
  }
  EXPECT_LT(TestSupport::MaxAbsDiff(mps.GetStateVector(), psi), 1e-9);  // unchanged
  EXPECT_TRUE(mps.SampleCounts({}, 10).empty());
  EXPECT_TRUE(mps.SampleCounts({1}, 0).empty());
  EXPECT_THROW(mps.SampleCounts({6}, 10), std::invalid_argument);

  // A wide GHZ state: every shot is all zeros or all ones, about half each.
  const size_t wide = 80;
  MPSSimulator ghz(wide, 0);
  ghz.Seed(seed);
  Vrel::Gates::HadamardGate<M> h;
  Vrel::Gates::CNOTGate<M> cx;
  ghz.ApplyGate(h, 0);
  for (size_t q = 1; q < wide; ++q) ghz.ApplyGate(cx, q, q - 1);
  std::vector<int64_t> all(wide);
  for (size_t q = 0; q < wide; ++q) all[q] = static_cast<int64_t>(q);
  const auto ghz_counts = ghz.SampleCounts(all, 10000);
  ASSERT_EQ(ghz_counts.size(), 2u);
  for (const auto& [bits, count] : ghz_counts) {
    for (bool b : bits) EXPECT_EQ(b, bits[0]);
    EXPECT_NEAR(static_cast<double>(count), 5000.0, 5 * 50.0);
  }
}

}  // namespace

namespace {

// Brick layers of neighbouring two-qubit gates with one-qubit gates between
// them, and now and then a gate on distant qubits or a swap, which go through
// the layout instead of a layer.
std::vector<Step> BrickCircuit(size_t n, size_t layers, std::mt19937_64& rng) {
  const auto catalog = TestSupport::GateCatalog();
  std::vector<std::shared_ptr<Vrel::Gates::QuantumGateWithOp<M>>> one, two;
  for (const auto& entry : catalog) {
    if (entry.gate->GetQubitsNumber() == 1) one.push_back(entry.gate);
    if (entry.gate->GetQubitsNumber() == 2) two.push_back(entry.gate);
  }
  std::vector<Step> steps;
  for (size_t layer = 0; layer < layers; ++layer) {
    for (size_t q = layer % 2; q + 1 < n; q += 2) {
      if (rng() % 2) steps.push_back({one[rng() % one.size()], q, 0});
      if (rng() % 2)
        steps.push_back({two[rng() % two.size()], q, q + 1});
      else
        steps.push_back({two[rng() % two.size()], q + 1, q});
    }
    if (layer % 3 == 2) steps.push_back({two[rng() % two.size()], 0, n - 1});
  }
  return steps;
}

}  // namespace

// Held gates on disjoint neighbouring sites are split together on a team;
// the chain must be bit for bit the one of the same gates one at a time, with
// truncation cutting bonds all along, and the bond reports must reach the
// same largest dimension.
TEST(MPSSimulator, GatesHeldInLayersGiveTheSameChainAsGatesOneAtATime) {
  const uint64_t seed = 20261215;
  SCOPED_TRACE(seed);
  std::mt19937_64 rng(seed);
  for (size_t n : {2u, 9u, 14u}) {
    const auto steps = BrickCircuit(n, 12, rng);
    MPSSimulator serial(n, 0), layered(n, 0);
    for (MPSSimulator* mps : {&serial, &layered}) {
      mps->SetMaxBondDimension(6);
      mps->SetSingularValueThreshold(1e-8);
    }
    layered.SetLayerThreads(4);
    int64_t largest_serial = 0, largest_layered = 0;
    serial.bond_observer = [&](const std::vector<int64_t>& dims) {
      for (int64_t d : dims) largest_serial = std::max(largest_serial, d);
    };
    layered.bond_observer = [&](const std::vector<int64_t>& dims) {
      for (int64_t d : dims) largest_layered = std::max(largest_layered, d);
    };
    bool held = false;
    for (const auto& s : steps) {
      serial.ApplyGate(*s.gate, s.q0, s.q1);
      layered.ApplyGateInLayer(*s.gate, s.q0, s.q1);
      held = held || layered.HasPendingGates();
    }
    EXPECT_TRUE(held);
    layered.FlushPendingGates();
    EXPECT_FALSE(layered.HasPendingGates());
    EXPECT_EQ(serial.GetQubitsMap(), layered.GetQubitsMap());
    const auto& a = serial.GetImpl();
    const auto& b = layered.GetImpl();
    ASSERT_EQ(a.GetBondDimensions(), b.GetBondDimensions());
    for (size_t i = 0; i < a.GetLambdas().size(); ++i)
      EXPECT_TRUE(a.GetLambdas()[i] == b.GetLambdas()[i]) << "bond " << i;
    for (size_t i = 0; i < n; ++i) {
      const auto& ga = a.GetGammas()[i];
      const auto& gb = b.GetGammas()[i];
      ASSERT_EQ(ga.size(), gb.size());
      EXPECT_TRUE(std::equal(ga.data(), ga.data() + ga.size(), gb.data())) << "site " << i;
    }
    EXPECT_EQ(largest_serial, largest_layered);
    EXPECT_GT(largest_layered, 1);
  }
}

// Operations that change or measure the chain apply the held gates first, and
// a reset drops them.
TEST(MPSSimulator, HeldGatesRunBeforeOtherOperationsAndResetsDropThem) {
  const Vrel::Gates::HadamardGate<M> h;
  const Vrel::Gates::CNOTGate<M> cx;  // qubit 1 controls: cx on (t, c)
  MPSSimulator mps(4, 0);
  mps.SetLayerThreads(2);
  mps.ApplyGate(h, 0);
  mps.ApplyGate(h, 2);
  mps.ApplyGateInLayer(cx, 1, 0);
  mps.ApplyGateInLayer(cx, 3, 2);
  EXPECT_TRUE(mps.HasPendingGates());
  // Measuring sees both Bell pairs: qubit 1 always equals qubit 0.
  const auto outcomes = mps.Measure({0, 1, 2, 3});
  EXPECT_FALSE(mps.HasPendingGates());
  EXPECT_EQ(outcomes.at(0), outcomes.at(1));
  EXPECT_EQ(outcomes.at(2), outcomes.at(3));

  mps.Clear();
  mps.ApplyGate(h, 0);
  mps.ApplyGateInLayer(cx, 1, 0);
  mps.SetMaxBondDimension(1);  // a setting change splits the held gate under the old one
  EXPECT_FALSE(mps.HasPendingGates());
  EXPECT_EQ(mps.GetBondDimensions()[0], 2);

  mps.ApplyGateInLayer(cx, 3, 2);
  mps.Clear();
  EXPECT_FALSE(mps.HasPendingGates());
  EXPECT_EQ(mps.GetBondDimensions(), std::vector<int64_t>(3, 1));
}

// A block that cannot be split fails the whole layer with the split's own
// message; the other held gates are gone (run or not), and the engine takes
// gates again afterwards.
TEST(MPSSimulator, AFailedSplitInALayerIsRethrownAfterTheTeam) {
  const Vrel::Gates::HadamardGate<M> h;
  const Vrel::Gates::CNOTGate<M> cx;
  M bad = M::Identity(4, 4);
  bad(0, 0) = std::numeric_limits<double>::quiet_NaN();
  const Vrel::Gates::AppliedGate<M> broken(bad, 0, 1, 0);
  MPSSimulator mps(8, 0);
  mps.SetLayerThreads(4);
  for (int64_t q = 0; q < 8; q += 2) mps.ApplyGate(h, q);
  mps.ApplyGateInLayer(cx, 1, 0);
  mps.ApplyGateInLayer(broken, 2, 3);
  mps.ApplyGateInLayer(cx, 5, 4);
  mps.ApplyGateInLayer(cx, 7, 6);
  try {
    mps.FlushPendingGates();
    FAIL() << "the layer did not fail";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("non-finite"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(mps.HasPendingGates());
  mps.Clear();
  mps.ApplyGate(h, 0);
  mps.ApplyGateInLayer(cx, 1, 0);
  mps.FlushPendingGates();
  EXPECT_NEAR(mps.GetBasisStateProbability(uint64_t{3}), 0.5, 1e-12);
}

namespace {

// Two chains of m qubits (1..m and m+1..2m), entangled along themselves, then
// a swap test: cswap(0, i, i + m) for every i between two h on qubit 0, each
// cswap in the adapter's ten steps. Gates go to the chain as the adapter
// sends them: (target, control).
struct SwapTestRun {
  Eigen::VectorXcd dense;
  std::vector<std::vector<int64_t>> sites_after_cswap;  // site-to-qubit map after each cswap
  int64_t largest_bond = 0;
  size_t swaps = 0;
};

SwapTestRun RunSwapTest(MPSSimulator& mps, size_t m) {
  const size_t n = 2 * m + 1;
  SwapTestRun run;
  run.dense = Eigen::VectorXcd::Zero(Eigen::Index(1) << n);
  run.dense[0] = 1;
  size_t reports = 0, gates = 0;
  mps.bond_observer = [&](const std::vector<int64_t>& dims) {
    ++reports;
    for (int64_t d : dims) run.largest_bond = std::max(run.largest_bond, d);
  };
  const auto apply = [&](const Vrel::Gates::QuantumGateWithOp<M>& gate, size_t q0, size_t q1) {
    const bool two = gate.GetQubitsNumber() == 2;
    mps.ApplyGate(gate, q0, q1);
    if (two) ++gates;
    run.dense = TestSupport::ApplyLocal(gate.GetRawOperatorMatrix(),
                                        two ? std::vector<size_t>{q0, q1} : std::vector<size_t>{q0}, run.dense);
  };
  Vrel::Gates::CNOTGate<M> cx;
  Vrel::Gates::ControlledSquareRootNOTGate<M> csx;
  Vrel::Gates::HadamardGate<M> h;
  Vrel::Gates::PhaseShiftGate<M> pi(M_PI), minus_half_pi(-M_PI / 2);
  for (size_t q = 1; q < n; ++q) apply(Vrel::Gates::RyGate<M>(0.3 + 0.17 * q), q, 0);
  for (size_t first : {size_t{1}, m + 1})
    for (size_t q = first; q + 1 < first + m; ++q) {
      apply(cx, q + 1, q);
      apply(Vrel::Gates::RyGate<M>(0.9 + 0.05 * q), q + 1, 0);
    }
  apply(h, 0, 0);
  for (size_t a = 1; a <= m; ++a) {
    const size_t b = a + m, c = 0;
    apply(cx, a, b);
    apply(csx, b, a);
    apply(cx, a, c);
    apply(pi, b, 0);
    apply(minus_half_pi, a, 0);
    apply(csx, b, a);
    apply(cx, a, c);
    apply(pi, b, 0);
    apply(csx, b, c);
    apply(cx, a, b);
    run.sites_after_cswap.push_back(mps.GetQubitsMapInv());
  }
  apply(h, 0, 0);
  run.swaps = reports - gates;
  return run;
}

}  // namespace

// The cheapest-bond rule looks only at the dimensions of the bonds between the
// two qubits. In a swap test the ancilla's bond at the end of the chain is the
// smallest every time, so each cswap walks its pair to the ancilla and leaves
// it there: the pairs pile up beside the ancilla while their chain neighbours
// stay on the far side of the pile, and the bonds of the pile grow with every
// cswap. The fixed rule moves the ancilla to the middle once; the pairs meet
// it there and the bonds stay small. Both are exact without a bond limit.
TEST(MPSSimulator, SwapTestOfTwoChainsCheapestBondPilesPairsBesideTheAncilla) {
  const size_t m = 6, n = 2 * m + 1;
  MPSSimulator cheapest(n, 0), fixed(n, 0);
  fixed.optimized_swapping = false;
  const SwapTestRun by_cost = RunSwapTest(cheapest, m), by_rule = RunSwapTest(fixed, m);
  ASSERT_LT(TestSupport::MaxAbsDiff(cheapest.GetStateVector(), by_cost.dense), 1e-9);
  ASSERT_LT(TestSupport::MaxAbsDiff(fixed.GetStateVector(), by_rule.dense), 1e-9);
  for (size_t k = 1; k <= m; ++k) {
    SCOPED_TRACE(k);
    // After k cswaps: the ancilla, then the pairs in reverse (b_k, a_k, ...,
    // b_1, a_1), then the rest of each chain in its order.
    std::vector<int64_t> pile = {0};
    for (size_t a = k; a >= 1; --a) {
      pile.push_back(static_cast<int64_t>(a + m));
      pile.push_back(static_cast<int64_t>(a));
    }
    for (size_t a = k + 1; a <= m; ++a) pile.push_back(static_cast<int64_t>(a));
    for (size_t a = k + 1; a <= m; ++a) pile.push_back(static_cast<int64_t>(a + m));
    EXPECT_EQ(by_cost.sites_after_cswap[k - 1], pile);
    // The fixed rule keeps the ancilla near the middle site.
    const auto& by_site = by_rule.sites_after_cswap[k - 1];
    const int64_t ancilla = std::find(by_site.begin(), by_site.end(), 0) - by_site.begin();
    EXPECT_LE(std::abs(ancilla - static_cast<int64_t>(n - 1) / 2), 2);
  }
  EXPECT_GE(by_cost.largest_bond, 2 * by_rule.largest_bond);
  EXPECT_GT(by_cost.swaps, by_rule.swaps);
}
