#include "vrel/gate_fusion.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "test_support/dense_reference.h"
#include "test_support/gate_catalog.h"
#include "vrel/fused_block_kernels.h"
#include "vrel/qubit_register_calculator.h"

namespace {

using Mat = Eigen::MatrixXcd;
using Vec = Eigen::VectorXcd;
using Vrel::GateFusion;
using Calc = Vrel::QubitRegisterCalculator<>;

// A cost model that fuses up to `width` qubits whenever the passes allow,
// and diagonal runs up to `diagonal` qubits.
GateFusion::CostModel Wide(size_t width, double partial = 0.7, double mac = 0.0, size_t diagonal = 0) {
  GateFusion::CostModel cost;
  cost.max_qubits = width;
  cost.dense = {0.0, 1.0, 1.0, 1.0, 1.3, 2.5};
  cost.partial = partial;
  cost.mac = mac;
  cost.max_diagonal_qubits = diagonal;
  cost.diagonal = 0.9;
  return cost;
}

// The same with diagonal blocks that factor into one-qubit phases.
GateFusion::CostModel Factored(GateFusion::CostModel cost) {
  cost.factored_diagonals = true;
  return cost;
}

// A random list of catalog gates on distinct random qubits of n.
struct Pushed {
  size_t gate;
  std::vector<size_t> qubits;
};
// With `diagonal_share` > 0, that share of the gates is drawn from the
// diagonal kinds only, so that diagonal runs form.
std::vector<Pushed> RandomGates(size_t count, size_t n, std::mt19937_64& rng, double diagonal_share = 0.0) {
  const auto catalog = TestSupport::GateCatalog();
  std::vector<Pushed> out;
  std::uniform_int_distribution<size_t> pick(0, catalog.size() - 1);
  std::vector<size_t> diagonal;
  for (size_t g = 0; g < catalog.size(); ++g)
    if (catalog[g].gate->IsDiagonal()) diagonal.push_back(g);
  std::uniform_int_distribution<size_t> pick_diagonal(0, diagonal.size() - 1);
  std::bernoulli_distribution prefer_diagonal(diagonal_share);
  std::vector<size_t> all(n);
  for (size_t q = 0; q < n; ++q) all[q] = q;
  for (size_t i = 0; i < count; ++i) {
    const size_t g = prefer_diagonal(rng) ? diagonal[pick_diagonal(rng)] : pick(rng);
    std::shuffle(all.begin(), all.end(), rng);
    out.push_back({g, std::vector<size_t>(all.begin(), all.begin() + catalog[g].gate->GetQubitsNumber())});
  }
  return out;
}

// The plan applied step by step: lone gates through the special kernels of
// the state vector, blocks through the fused kernel.
Vec ApplyPlan(const GateFusion& fusion, const std::vector<GateFusion::Step>& steps, Vec psi) {
  for (const auto& step : steps) {
    if (step.gate >= 0) {
      const auto& g = fusion.At(static_cast<size_t>(step.gate));
      const size_t m[3] = {size_t{1} << g.qubits[0], g.arity > 1 ? size_t{1} << g.qubits[1] : 0,
                           g.arity > 2 ? size_t{1} << g.qubits[2] : 0};
      Calc::ApplyKernel(g.gate, psi.data(), g.gate.GetRawOperatorMatrix(), g.arity, m[0], m[1], m[2], psi.size(),
                        false);
    } else if (step.factored && step.first_qubit >= 0) {
      Vrel::FusedBlockKernels::ApplyGateThenFactoredDiagonal(
          psi.data(), psi.size(), step.first.data(), static_cast<unsigned>(step.first_qubit), step.controls,
          step.block.data(), step.qubits.data(), step.qubits.size(), step.block.back(), false);
    } else if (step.factored) {
      Vrel::FusedBlockKernels::ApplyFactoredDiagonal(psi.data(), psi.size(), step.controls, step.block.data(),
                                                     step.qubits.data(), step.qubits.size(), step.block.back(), false);
    } else if (step.diagonal) {
      Vrel::FusedBlockKernels::ApplyDiagonal(psi.data(), psi.size(), step.block.data(), step.qubits.data(),
                                             step.qubits.size(), false);
    } else {
      Vrel::FusedBlockKernels::Apply(psi.data(), psi.size(), step.block.data(), step.qubits.data(), step.qubits.size(),
                                     false);
    }
  }
  return psi;
}

// Random circuits of every gate kind, planned under several cost models,
// against the gates multiplied one by one as dense Kronecker products; every
// block stays within its width, every gate is used once.
TEST(GateFusion, PlansEqualTheUnfusedProduct) {
  const size_t n = 7;
  const uint64_t seed = 7373;
  std::mt19937_64 rng(seed);
  const auto catalog = TestSupport::GateCatalog();
  const GateFusion::CostModel models[] = {Wide(2),
                                          Wide(3),
                                          Wide(4),
                                          Wide(5),
                                          Wide(5, 0.2, 1e-4),
                                          Wide(1),
                                          Wide(2, 0.7, 0, 7),
                                          Wide(5, 0.7, 0, 3),
                                          Wide(5, 0.2, 1e-4, 6),
                                          Factored(Wide(5, 0.7, 0, 3)),
                                          Factored(Wide(2, 0.7, 1e-4, 2))};
  for (int trial = 0; trial < 8; ++trial) {
    const auto gates = RandomGates(60, n, rng, trial < 4 ? 0.0 : 0.8);
    GateFusion fusion;
    Vec psi = TestSupport::RandomState(n, rng);
    Vec want = psi;
    for (const auto& p : gates) {
      const auto& gate = *catalog[p.gate].gate;
      fusion.Push(gate, p.qubits[0], p.qubits.size() > 1 ? p.qubits[1] : 0, p.qubits.size() > 2 ? p.qubits[2] : 0);
      want = TestSupport::Embed(gate.GetRawOperatorMatrix(), n, p.qubits) * want;
    }
    for (const auto& cost : models) {
      const auto steps = fusion.Plan(cost);
      size_t lone = 0;
      for (const auto& step : steps) {
        if (step.gate >= 0) {
          ++lone;
          continue;
        }
        EXPECT_TRUE(std::is_sorted(step.qubits.begin(), step.qubits.end()));
        const size_t d = size_t{1} << step.qubits.size();
        if (step.factored) {
          EXPECT_TRUE(cost.factored_diagonals);
          EXPECT_EQ(step.block.size(), 2 * step.qubits.size() + 1);
          for (unsigned q : step.qubits) EXPECT_EQ((step.controls >> q) & 1, 0u);
        } else if (step.diagonal) {
          EXPECT_LE(step.qubits.size(), cost.max_diagonal_qubits);
          EXPECT_EQ(step.block.size(), d);
        } else {
          EXPECT_LE(step.qubits.size(), std::max<size_t>(cost.max_qubits, 1));
          EXPECT_EQ(step.block.size(), d * d);
        }
      }
      if (cost.max_qubits >= 2)
        EXPECT_LT(steps.size(), gates.size()) << "seed " << seed << " width " << cost.max_qubits;
      const Vec got = ApplyPlan(fusion, steps, psi);
      EXPECT_LT(TestSupport::MaxAbsDiff(got, want), 1e-10)
          << "seed " << seed << " trial " << trial << " width " << cost.max_qubits << " steps " << steps.size()
          << " lone " << lone;
    }
  }
}

// The shapes the plan is for: a layer of one-qubit gates folds into the
// entangling gate after it; a gate that does not pay alone stays alone (and
// runs its own kernel); gates on disjoint qubits with nothing joining them
// stay apart.
TEST(GateFusion, FoldsOneQubitLayersAndKeepsLoneGates) {
  using namespace Vrel::Gates;
  const HadamardGate<Mat> h;
  const CNOTGate<Mat> cx;
  const RxGate<Mat> rx(0.3);
  const ControlledZGate<Mat> cz;
  const ControlledPhaseShiftGate<Mat> cp(0.7);
  const RzGate<Mat> rz(0.4);
  using GateList = std::vector<std::pair<const QuantumGateWithOp<Mat>*, std::vector<uint64_t>>>;
  // A stage of controlled phases from qubit 0 (the engines' order: target
  // first, then the control).
  auto stage = [&](uint64_t last) {
    GateList g;
    for (uint64_t t = 1; t <= last; ++t) g.push_back({&cp, {t, 0}});
    return g;
  };
  GateList after_h = stage(3);
  after_h.insert(after_h.begin(), {&h, {0}});
  struct Case {
    const char* name;
    GateList gates;
    size_t width;
    size_t steps;
    size_t lone;
    size_t diagonal_width = 0;
    size_t diagonal_steps = 0;
  } cases[] = {
      {"layer then entangler", {{&h, {0}}, {&h, {1}}, {&cx, {1, 0}}}, 2, 1, 0},
      {"run on one qubit", {{&h, {3}}, {&rx, {3}}, {&h, {3}}}, 2, 1, 0},
      {"disjoint qubits", {{&h, {0}}, {&rx, {5}}}, 4, 2, 2},
      {"single gate", {{&cx, {2, 4}}}, 4, 1, 1},
      {"too wide to join", {{&cx, {0, 1}}, {&cx, {2, 3}}, {&cx, {1, 2}}}, 2, 3, 3},
      {"three-qubit block", {{&cx, {0, 1}}, {&cx, {2, 3}}, {&cx, {1, 2}}}, 4, 1, 0},
      // Where a dense block would take the first controlled phase cheaply,
      // the run after it is cheaper as one diagonal pass; the H keeps its
      // own kernel.
      {"diagonal run after a dense gate", after_h, 5, 2, 1, 8, 1},
      {"same without diagonal blocks", after_h, 5, 1, 0, 0, 0},
      {"diagonal run wider than a dense block", stage(7), 5, 1, 0, 8, 1},
      {"diagonal run split at its limit", stage(7), 5, 3, 1, 4, 2},
      {"diagonal folds into a dense block", {{&cx, {0, 1}}, {&cz, {0, 1}}, {&rz, {1}}}, 5, 1, 0, 8, 0},
      {"dense gate takes a narrow diagonal", {{&cz, {0, 1}}, {&rz, {1}}, {&rx, {1}}}, 5, 1, 0, 8, 0},
      {"diagonal gates on disjoint qubits", {{&cz, {0, 1}}, {&cz, {2, 3}}}, 5, 2, 2, 8, 0},
  };
  for (const auto& c : cases) {
    GateFusion fusion;
    for (const auto& [gate, q] : c.gates) fusion.Push(*gate, q[0], q.size() > 1 ? q[1] : 0, q.size() > 2 ? q[2] : 0);
    const auto steps = fusion.Plan(Wide(c.width, 0.7, 0.0, c.diagonal_width));
    size_t lone = 0, diagonal = 0;
    for (const auto& s : steps) {
      lone += s.gate >= 0;
      diagonal += s.diagonal;
    }
    EXPECT_EQ(steps.size(), c.steps) << c.name;
    EXPECT_EQ(lone, c.lone) << c.name;
    EXPECT_EQ(diagonal, c.diagonal_steps) << c.name;
  }
  // Merges that cost more than the passes they save are not taken.
  GateFusion::CostModel dear = Wide(5);
  dear.dense = {0.0, 9.0, 9.0, 9.0, 9.0, 9.0};
  GateFusion fusion;
  fusion.Push(cx, 0, 1, 0);
  fusion.Push(cx, 1, 2, 0);
  EXPECT_EQ(fusion.Plan(dear).size(), 2u);
}

// Quantum Fourier transforms (H on q, then a controlled phase from every
// later qubit) under the cost models of a serial and a team run, with
// diagonal blocks narrower and wider than the register: the plan equals the
// dense product of the gates, its controlled phases run as diagonal blocks
// (fewer passes than gates) and no dense block takes a run of them.
TEST(GateFusion, FourierTransformRunsAsDiagonalBlocks) {
  using namespace Vrel::Gates;
  const uint64_t seed = 4141;
  std::mt19937_64 rng(seed);
  const HadamardGate<Mat> h;
  for (size_t n : {6, 9}) {
    std::vector<std::unique_ptr<ControlledPhaseShiftGate<Mat>>> phases;
    GateFusion fusion;
    Vec psi = TestSupport::RandomState(n, rng);
    Vec want = psi;
    size_t cps = 0;
    for (size_t q = 0; q < n; ++q) {
      fusion.Push(h, q, 0, 0);
      want = TestSupport::Embed(h.GetRawOperatorMatrix(), n, {q}) * want;
      for (size_t j = q + 1; j < n; ++j) {
        phases.push_back(std::make_unique<ControlledPhaseShiftGate<Mat>>(TestSupport::kPi / double(1 << (j - q))));
        fusion.Push(*phases.back(), q, j, 0);
        want = TestSupport::Embed(phases.back()->GetRawOperatorMatrix(), n, {q, j}) * want;
        ++cps;
      }
    }
    // Serial-like and team-like dense costs (a dense block of two or three
    // qubits barely dearer than a pass), diagonal blocks of 4 and 12 qubits.
    for (const auto& dense :
         {std::array<double, 6>{0.0, 1.0, 1.4, 1.8, 3.0, 6.0}, std::array<double, 6>{0.0, 1.0, 1.2, 1.4, 1.8, 3.0}})
      for (size_t diagonal_width : {4, 12}) {
        GateFusion::CostModel cost = Wide(5, 0.7, 1e-6, diagonal_width);
        cost.dense = dense;
        cost.diagonal = 1.1;
        const auto steps = fusion.Plan(cost);
        size_t diagonal = 0, dense_steps = 0;
        for (const auto& step : steps) {
          diagonal += step.diagonal;
          dense_steps += step.gate < 0 && !step.diagonal;
        }
        const std::string where = "seed " + std::to_string(seed) + " n " + std::to_string(n) + " diagonal width " +
                                  std::to_string(diagonal_width) + " dense[2] " + std::to_string(dense[2]);
        // Each stage of two or more phases is one diagonal block when it
        // fits, else one per limit-wide slice; only the last two stages
        // (few phases on few qubits) may fold into dense blocks with an H.
        EXPECT_GE(diagonal, n - 3) << where;
        EXPECT_LE(dense_steps, 2u) << where;
        EXPECT_LT(steps.size(), n + cps) << where;
        EXPECT_LT(TestSupport::MaxAbsDiff(ApplyPlan(fusion, steps, psi), want), 1e-10) << where;
      }
  }
}

// Fourier-like stages with random phases, the H on qubit q followed by a
// controlled phase from every qubit above q (ascending) or below it
// (descending; the phases' qubits on both sides of the target then occur
// across the stages), under cost models whose tables are narrower than the
// stages: with factored diagonals, every stage of two or more phases is one
// factored step that takes its H along, whatever its width, and the plan
// equals the dense product of the gates.
TEST(GateFusion, FourierStagesRunAsOnePassEach) {
  using namespace Vrel::Gates;
  const uint64_t seed = 4242;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> angle(-3.2, 3.2);
  const HadamardGate<Mat> h;
  for (size_t n : {6, 9})
    for (bool ascending : {true, false}) {
      std::vector<std::unique_ptr<ControlledPhaseShiftGate<Mat>>> phases;
      GateFusion fusion;
      Vec psi = TestSupport::RandomState(n, rng);
      Vec want = psi;
      for (size_t s = 0; s < n; ++s) {
        const size_t q = ascending ? s : n - 1 - s;
        fusion.Push(h, q, 0, 0);
        want = TestSupport::Embed(h.GetRawOperatorMatrix(), n, {q}) * want;
        for (size_t t = s + 1; t < n; ++t) {
          const size_t j = ascending ? t : n - 1 - t;
          phases.push_back(std::make_unique<ControlledPhaseShiftGate<Mat>>(angle(rng)));
          // Target and control alternate between q and j.
          const size_t target = t % 2 ? q : j, control = t % 2 ? j : q;
          fusion.Push(*phases.back(), target, control, 0);
          want = TestSupport::Embed(phases.back()->GetRawOperatorMatrix(), n, {target, control}) * want;
        }
      }
      const std::string where =
          "seed " + std::to_string(seed) + " n " + std::to_string(n) + " ascending " + std::to_string(ascending);
      for (size_t table_width : {2, 4}) {
        GateFusion::CostModel cost = Factored(Wide(5, 0.7, 1e-6, table_width));
        cost.dense = {0.0, 1.0, 1.4, 1.8, 3.0, 6.0};
        cost.diagonal = 1.1;
        const auto steps = fusion.Plan(cost);
        size_t with_gate = 0;
        for (const auto& step : steps) {
          if (!step.factored) continue;
          EXPECT_EQ(std::popcount(step.controls), 1) << where;
          if (step.first_qubit >= 0) {
            ++with_gate;
            EXPECT_EQ(step.controls, uint64_t{1} << step.first_qubit) << where;
          }
        }
        EXPECT_GE(with_gate, n - 2) << where << " table width " << table_width;
        EXPECT_LE(steps.size(), n + 2) << where << " table width " << table_width;
        EXPECT_LT(TestSupport::MaxAbsDiff(ApplyPlan(fusion, steps, psi), want), 1e-10)
            << where << " table width " << table_width;
        // Without factored diagonals the same queue still plans correctly,
        // in more steps.
        cost.factored_diagonals = false;
        const auto plain = fusion.Plan(cost);
        EXPECT_GT(plain.size(), steps.size()) << where;
        EXPECT_LT(TestSupport::MaxAbsDiff(ApplyPlan(fusion, plain, psi), want), 1e-10) << where;
      }
    }
}

// A recorded copy answers every kernel question as the gate does.
TEST(GateFusion, RecordedGateKeepsTheKernelChoice) {
  for (const auto& entry : TestSupport::GateCatalog()) {
    const auto& gate = *entry.gate;
    const Vrel::RecordedGate copy(gate);
    EXPECT_EQ(copy.GetQubitsNumber(), gate.GetQubitsNumber()) << entry.name;
    EXPECT_EQ(copy.IsControlled(), gate.IsControlled()) << entry.name;
    for (size_t p = 0; p < 3; ++p) EXPECT_EQ(copy.IsControlQubit(p), gate.IsControlQubit(p)) << entry.name;
    EXPECT_EQ(copy.IsDiagonal(), gate.IsDiagonal()) << entry.name;
    EXPECT_EQ(copy.IsAntidiagonal(), gate.IsAntidiagonal()) << entry.name;
    EXPECT_EQ(copy.IsSwapGate(), gate.IsSwapGate()) << entry.name;
    EXPECT_EQ(copy.IsISwapGate(), gate.IsISwapGate()) << entry.name;
    EXPECT_EQ(copy.IsISwapDagGate(), gate.IsISwapDagGate()) << entry.name;
    EXPECT_EQ(copy.GetRawOperatorMatrix(), gate.GetRawOperatorMatrix()) << entry.name;
    const size_t n = 4;
    EXPECT_EQ(copy.GetOperatorMatrix(n, 0, 1, 2), gate.GetOperatorMatrix(n, 0, 1, 2)) << entry.name;
  }
}

}  // namespace
