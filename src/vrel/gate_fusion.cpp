#include "vrel/gate_fusion.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "vrel/fused_block_kernels.h"

namespace Vrel {

RecordedGate::RecordedGate(const Gates::QuantumGateWithOp<Eigen::MatrixXcd>& gate)
    : Gates::QuantumGateWithOp<Eigen::MatrixXcd>(gate.GetRawOperatorMatrix()),
      arity_(gate.GetQubitsNumber()),
      controlled_(gate.IsControlled()),
      diagonal_(gate.IsDiagonal()),
      antidiagonal_(gate.IsAntidiagonal()),
      swap_(gate.IsSwapGate()),
      iswap_(gate.IsISwapGate()),
      iswap_dag_(gate.IsISwapDagGate()),
      control_{gate.IsControlQubit(0), gate.IsControlQubit(1), gate.IsControlQubit(2)} {}

Eigen::MatrixXcd RecordedGate::GetOperatorMatrix(size_t num_qubits, size_t qubit0, size_t qubit1, size_t qubit2) const {
  return Expand(matrix_, arity_, num_qubits, qubit0, qubit1, qubit2);
}

// ------------------------------------------------------------ cost model

double GateFusion::CostModel::Block(size_t k) const {
  if (!density_matrix) return dense[k];
  return k <= 2 ? dense[2 * k] : 2.0 * dense[k];
}

double GateFusion::CostModel::Diagonal(uint64_t controls) const {
  if (density_matrix) return diagonal;
  double share = 1.0;
  for (unsigned q = 0; q < 64; ++q)
    if ((controls >> q) & 1) share *= q >= line_bits ? skip_high : skip_low;
  return diagonal * share;
}

double GateFusion::CostModel::Lone(const Gates::QuantumGate<Eigen::MatrixXcd>& gate) const {
  const size_t k = gate.GetQubitsNumber();
  const auto* with_op = dynamic_cast<const Gates::QuantumGateWithOp<Eigen::MatrixXcd>*>(&gate);
  const bool unit_first = with_op != nullptr && with_op->GetRawOperatorMatrix()(0, 0) == Complex(1.0, 0.0);
  const bool partial = gate.IsControlled() || gate.IsSwapGate() || gate.IsISwapGate() || gate.IsISwapDagGate() ||
                       (gate.IsDiagonal() && unit_first);
  // A controlled diagonal gate (CZ, CP, CCZ-like) changes only the entries
  // with every control and the target set, in place: a quarter of the state
  // or less, so folding it into a dense block rarely pays.
  const double pass = !partial ? dense[k] : (gate.IsControlled() && gate.IsDiagonal() ? 0.5 : 1.0) * this->partial;
  if (!density_matrix) return pass;
  // The density matrix takes a general one-qubit gate as one pass of its
  // two-qubit superoperator, every other gate as a column and a row pass.
  if (k == 1 && !gate.IsDiagonal() && !gate.IsAntidiagonal()) return dense[2];
  return 2.0 * pass;
}

// ------------------------------------------------------------------ queue

void GateFusion::Push(const Gates::QuantumGateWithOp<Eigen::MatrixXcd>& gate, uint64_t q0, uint64_t q1, uint64_t q2) {
  const size_t k = gate.GetQubitsNumber();
  queue_.push_back(Queued{RecordedGate(gate), {q0, k >= 2 ? q1 : 0, k >= 3 ? q2 : 0}, k});
}

// ------------------------------------------------------------------- plan

namespace {

struct Work {
  std::vector<unsigned> qubits;  // ascending
  std::vector<int> gates;        // queue indices, in an order that keeps every qubit's order
  bool alive = true;
  // Every gate is diagonal: the block stays a table of phases.
  bool diagonal = false;
  // Qubits that every gate leaves alone when they are clear (common controls
  // of a diagonal block), as a mask.
  uint64_t controls = 0;
  // While a gate is placed: the qubits whose latest block this becomes (the
  // gate's and those of the blocks it pulls forward). The block's other
  // qubits may have later blocks already.
  std::vector<unsigned> claimed;
};

std::vector<unsigned> Union(const std::vector<unsigned>& a, const std::vector<unsigned>& b) {
  std::vector<unsigned> u;
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(u));
  return u;
}

// Row-major copy of a gate matrix (Eigen stores column-major).
std::vector<std::complex<double>> RowMajor(const Eigen::MatrixXcd& m) {
  const Eigen::Index d = m.rows();
  std::vector<std::complex<double>> out(static_cast<size_t>(d * d));
  for (Eigen::Index r = 0; r < d; ++r)
    for (Eigen::Index c = 0; c < d; ++c) out[static_cast<size_t>(r * d + c)] = m(r, c);
  return out;
}

// The qubits of a diagonal gate whose clear half of the diagonal is exactly
// 1 (the controls of CP, CZ, CRz; the qubit of P, S, T, Z), as a mask.
uint64_t UnitControls(const GateFusion::Queued& g) {
  const Eigen::MatrixXcd& m = g.gate.GetRawOperatorMatrix();
  const size_t d = size_t{1} << g.arity;
  uint64_t mask = 0;
  for (size_t p = 0; p < g.arity; ++p) {
    bool unit = true;
    for (size_t l = 0; l < d && unit; ++l)
      if (((l >> p) & 1) == 0 && m(static_cast<Eigen::Index>(l), static_cast<Eigen::Index>(l)) != 1.0) unit = false;
    if (unit) mask |= uint64_t{1} << g.qubits[p];
  }
  return mask;
}

// How far the plan looks ahead for diagonal gates that would join a new
// diagonal block.
constexpr size_t kLookahead = 64;

}  // namespace

std::vector<GateFusion::Step> GateFusion::Plan(const CostModel& cost) const {
  const size_t widest = std::min(cost.max_qubits, FusedBlockKernels::kMaxQubits);
  // A density matrix applies a diagonal block as a table of 2k bits.
  const size_t widest_diagonal =
      std::min(cost.max_diagonal_qubits, FusedBlockKernels::kMaxDiagonalQubits / (cost.density_matrix ? 2 : 1));
  const bool diagonal_blocks = widest_diagonal >= 2;
  // Blocks that factor into one-qubit phases have no width limit.
  const bool factored_blocks = diagonal_blocks && cost.factored_diagonals && !cost.density_matrix;
  // The widest block of each kind (a block is diagonal only when diagonal
  // blocks are planned at all).
  auto limit = [&](bool diagonal) { return diagonal ? widest_diagonal : widest; };

  std::vector<Work> blocks;
  std::array<int, 64> last;  // the latest block that touches each qubit, or -1
  last.fill(-1);

  const size_t count = queue_.size();
  std::vector<char> diagonal(count);
  std::vector<uint64_t> mask(count, 0), controls(count, 0);
  for (size_t i = 0; i < count; ++i) {
    const Queued& g = queue_[i];
    diagonal[i] = diagonal_blocks && g.gate.IsDiagonal();
    for (size_t j = 0; j < g.arity; ++j) mask[i] |= uint64_t{1} << g.qubits[j];
    if (diagonal[i]) controls[i] = UnitControls(g);
  }
  // Whether a diagonal block of these gates with these common controls is a
  // product of one-qubit phases on the entries it changes.
  auto one_outside = [&](uint64_t m, uint64_t common) { return std::popcount(m & ~common) <= 1; };
  auto factors = [&](const std::vector<int>& gates, uint64_t common) {
    if (!factored_blocks) return false;
    for (int g : gates)
      if (!one_outside(mask[static_cast<size_t>(g)], common)) return false;
    return true;
  };
  auto factored = [&](const Work& w) { return w.diagonal && w.gates.size() > 1 && factors(w.gates, w.controls); };
  // A diagonal block runs as a table or as factors; else it is dense.
  auto diagonal_pass = [&](const Work& w) { return w.diagonal && (w.qubits.size() <= widest_diagonal || factored(w)); };

  // Multiply-adds of building the matrix of a block on `width` qubits from
  // `gates` (each gate left-multiplied once into the block's matrix; a
  // diagonal block multiplies each gate into every entry of its table, and
  // on a density matrix spends one more product per entry of d_i conj(d_j)).
  auto macs = [&](const Work& w) {
    if (w.gates.size() < 2) return 0.0;
    // Factors: each gate multiplies two of them.
    if (factored(w)) return 2.0 * static_cast<double>(w.gates.size());
    const double d = static_cast<double>(size_t{1} << w.qubits.size());
    if (w.diagonal && w.qubits.size() <= widest_diagonal)
      return d * static_cast<double>(w.gates.size()) + (cost.density_matrix ? d * d : 0.0);
    double sum = 0.0;
    for (int g : w.gates) sum += static_cast<double>(size_t{1} << queue_[static_cast<size_t>(g)].arity);
    return d * d * sum;
  };
  auto cost_of = [&](const Work& w) {
    if (w.gates.size() == 1) return cost.Lone(queue_[static_cast<size_t>(w.gates[0])].gate);
    const double pass = diagonal_pass(w) ? cost.Diagonal(w.controls) : cost.Block(w.qubits.size());
    return pass + cost.mac * macs(w);
  };
  // A block can move forward to any later point when nothing after it
  // touches its qubits.
  auto movable = [&](int b) {
    for (unsigned q : blocks[static_cast<size_t>(b)].qubits)
      if (last[q] != b) return false;
    return true;
  };
  // Whether the diagonal gate i, the diagonal block `with` it would join (or
  // none) and the diagonal gates after it that would join them too (those
  // on their qubits before any other gate there; gates elsewhere may come
  // between) pay as one diagonal block. One merge at a time does not see it:
  // two controlled phases cost less apart than one diagonal pass, a dozen
  // far more; and folded into a dense block one by one, each looks cheap,
  // while the whole run costs less as one diagonal pass.
  auto diagonal_run_pays = [&](size_t i, const Work* with) {
    uint64_t touched = mask[i], common = controls[i];
    double apart = cost.Lone(queue_[i].gate);
    std::vector<int> members{static_cast<int>(i)};
    if (with != nullptr) {
      for (unsigned q : with->qubits) touched |= uint64_t{1} << q;
      common &= with->controls;
      apart += cost_of(*with);
      members.insert(members.end(), with->gates.begin(), with->gates.end());
    }
    // A run wider than a table goes on while it factors.
    bool wide = static_cast<size_t>(std::popcount(touched)) > widest_diagonal;
    if (wide && !factors(members, common)) return false;
    for (size_t j = i + 1; j < count && j <= i + kLookahead; ++j) {
      if ((mask[j] & touched) == 0) continue;
      if (!diagonal[j]) break;
      const uint64_t joined_common = common & controls[j];
      if (static_cast<size_t>(std::popcount(touched | mask[j])) > widest_diagonal) {
        if (!one_outside(mask[j], joined_common) || !factors(members, joined_common)) break;
        wide = true;
      }
      touched |= mask[j];
      common = joined_common;
      apart += cost.Lone(queue_[j].gate);
      members.push_back(static_cast<int>(j));
    }
    const size_t size = members.size();
    const double build = wide || factors(members, common)
                             ? 2.0 * static_cast<double>(size)
                             : static_cast<double>(size_t{1} << std::popcount(touched)) * static_cast<double>(size);
    return size >= 2 && cost.Diagonal(common) + cost.mac * build < apart;
  };

  for (size_t i = 0; i < count; ++i) {
    const Queued& g = queue_[i];
    std::vector<unsigned> own(g.qubits.begin(), g.qubits.begin() + static_cast<std::ptrdiff_t>(g.arity));
    std::sort(own.begin(), own.end());
    const double alone = cost.Lone(g.gate);

    int c = -1;
    for (unsigned q : own) c = std::max(c, last[q]);
    std::vector<int> preds;  // movable earlier blocks this gate follows
    for (unsigned q : own) {
      const int b = last[q];
      if (b >= 0 && b != c && std::find(preds.begin(), preds.end(), b) == preds.end() && movable(b)) preds.push_back(b);
    }
    // Asked at most once per gate, and only when it matters: whether this
    // diagonal gate should keep out of dense blocks.
    int run_pays = -1;
    auto stays_out_of_dense = [&](const Work& other) {
      if (!diagonal[i] || other.diagonal) return false;
      if (run_pays < 0) run_pays = diagonal_run_pays(i, nullptr) ? 1 : 0;
      return run_pays == 1;
    };

    // A candidate: the gate with `base` (a block it joins, or -1 for a new
    // block at the end) and the predecessors that still fit.
    auto try_place = [&](int base, bool with_preds, Work& out) {
      const Work* joined = base >= 0 ? &blocks[static_cast<size_t>(base)] : nullptr;
      out.qubits = joined ? Union(joined->qubits, own) : own;
      out.diagonal = diagonal[i] && (!joined || joined->diagonal);
      out.controls = controls[i] & (joined ? joined->controls : ~uint64_t{0});
      // A gate alone always has a place; only merges are bounded (a
      // diagonal block beyond a table's width only while it factors, which
      // is checked once its gates are known).
      if (joined && out.qubits.size() > limit(out.diagonal) && !(out.diagonal && factored_blocks)) return false;
      if (joined && out.qubits.size() > joined->qubits.size() && stays_out_of_dense(*joined)) return false;
      double before = alone + (joined ? cost_of(*joined) : 0.0);
      std::vector<int> taken;
      if (with_preds)
        for (int b : preds) {
          const Work& pred = blocks[static_cast<size_t>(b)];
          std::vector<unsigned> u = Union(out.qubits, pred.qubits);
          const bool stays_diagonal = out.diagonal && pred.diagonal;
          if ((u.size() > limit(stays_diagonal) && !(stays_diagonal && factored_blocks)) ||
              (out.diagonal && stays_out_of_dense(pred)))
            continue;
          out.qubits = std::move(u);
          out.diagonal = stays_diagonal;
          out.controls &= pred.controls;
          taken.push_back(b);
          before += cost_of(pred);
        }
      out.claimed = own;
      for (int b : taken)
        out.claimed.insert(out.claimed.end(), blocks[static_cast<size_t>(b)].qubits.begin(),
                           blocks[static_cast<size_t>(b)].qubits.end());
      out.gates.clear();
      for (int b : taken)
        out.gates.insert(out.gates.end(), blocks[static_cast<size_t>(b)].gates.begin(),
                         blocks[static_cast<size_t>(b)].gates.end());
      if (joined) out.gates.insert(out.gates.end(), joined->gates.begin(), joined->gates.end());
      out.gates.push_back(static_cast<int>(i));
      if (out.diagonal && out.qubits.size() > widest_diagonal && !factors(out.gates, out.controls)) return false;
      if (out.gates.size() > 1 && cost_of(out) > before &&
          !(out.diagonal && joined && taken.empty() && diagonal_run_pays(i, joined)))
        return false;
      for (int b : taken) blocks[static_cast<size_t>(b)].alive = false;
      return true;
    };

    Work placed;
    int index = -1;
    if (c >= 0 && (try_place(c, true, placed) || try_place(c, false, placed))) {
      index = c;
      Work& target = blocks[static_cast<size_t>(c)];
      target.qubits = placed.qubits;
      target.gates = std::move(placed.gates);
      target.diagonal = placed.diagonal;
      target.controls = placed.controls;
    } else {
      if (!try_place(-1, true, placed)) try_place(-1, false, placed);
      index = static_cast<int>(blocks.size());
      blocks.push_back(placed);
    }
    for (unsigned q : placed.claimed) last[q] = index;
  }

  std::vector<Step> steps;
  for (const Work& w : blocks) {
    if (!w.alive) continue;
    Step step;
    if (w.gates.size() == 1) {
      step.gate = w.gates[0];
      steps.push_back(std::move(step));
      continue;
    }
    const size_t width = w.qubits.size();
    auto position = [&](uint64_t qubit) {
      return static_cast<unsigned>(std::lower_bound(w.qubits.begin(), w.qubits.end(), qubit) - w.qubits.begin());
    };
    if (factored(w)) {
      // Every gate's entries with the common controls set: a phase of its
      // one qubit outside them (two factors), or of none (the constant).
      std::vector<Complex> pairs(2 * 64, Complex(1.0, 0.0));
      Complex constant(1.0, 0.0);
      uint64_t outside = 0;
      for (int gi : w.gates) {
        const Queued& g = queue_[static_cast<size_t>(gi)];
        const Eigen::MatrixXcd& m = g.gate.GetRawOperatorMatrix();
        const Eigen::Index all = (Eigen::Index{1} << g.arity) - 1;
        size_t p = g.arity;
        for (size_t j = 0; j < g.arity; ++j)
          if (((w.controls >> g.qubits[j]) & 1) == 0) p = j;
        if (p == g.arity) {
          constant *= m(all, all);
          continue;
        }
        const uint64_t q = g.qubits[p];
        outside |= uint64_t{1} << q;
        pairs[2 * q] *= m(all & ~(Eigen::Index{1} << p), all & ~(Eigen::Index{1} << p));
        pairs[2 * q + 1] *= m(all, all);
      }
      step.factored = true;
      step.controls = w.controls;
      for (unsigned q = 0; q < 64; ++q) {
        if (((outside >> q) & 1) == 0) continue;
        step.qubits.push_back(q);
        step.block.push_back(pairs[2 * q]);
        step.block.push_back(pairs[2 * q + 1]);
      }
      step.block.push_back(constant);
      // A lone one-qubit gate just before (an H before its controlled
      // phases) rides along: its pass reads and writes every entry anyway,
      // so the diagonal costs no pass of its own. A lone diagonal one stays
      // out, since its own kernel touches only half of the state.
      if (!steps.empty() && steps.back().gate >= 0) {
        const Queued& g = queue_[static_cast<size_t>(steps.back().gate)];
        if (g.arity == 1 && !g.gate.IsDiagonal()) {
          const Eigen::MatrixXcd& m = g.gate.GetRawOperatorMatrix();
          step.first_qubit = static_cast<int>(g.qubits[0]);
          step.first = {m(0, 0), m(0, 1), m(1, 0), m(1, 1)};
          steps.pop_back();
        }
      }
      steps.push_back(std::move(step));
      continue;
    }
    if (w.diagonal && width <= widest_diagonal) {
      // The table: entry t is the product of every gate's diagonal entry at
      // the local index that t's bits give it.
      std::vector<Complex> table(size_t{1} << width, Complex(1.0, 0.0));
      for (int gi : w.gates) {
        const Queued& g = queue_[static_cast<size_t>(gi)];
        const Eigen::MatrixXcd& m = g.gate.GetRawOperatorMatrix();
        unsigned positions[3];
        for (size_t j = 0; j < g.arity; ++j) positions[j] = position(g.qubits[j]);
        for (size_t t = 0; t < table.size(); ++t) {
          Eigen::Index l = 0;
          for (size_t j = 0; j < g.arity; ++j) l |= static_cast<Eigen::Index>((t >> positions[j]) & 1) << j;
          table[t] *= m(l, l);
        }
      }
      step.diagonal = true;
      step.qubits = w.qubits;
      step.block = std::move(table);
      steps.push_back(std::move(step));
      continue;
    }
    // The block's matrix, column-major: its flat index is row + D * column,
    // so left-multiplying a gate is the gate's kernel on the low (row) bits.
    const Eigen::Index d = Eigen::Index{1} << width;
    Eigen::MatrixXcd m = Eigen::MatrixXcd::Identity(d, d);
    for (int gi : w.gates) {
      const Queued& g = queue_[static_cast<size_t>(gi)];
      unsigned positions[3];
      for (size_t j = 0; j < g.arity; ++j) positions[j] = position(g.qubits[j]);
      const std::vector<Complex> rows = RowMajor(g.gate.GetRawOperatorMatrix());
      FusedBlockKernels::ApplyScalar(m.data(), static_cast<size_t>(d * d), rows.data(), positions, g.arity);
    }
    step.qubits = w.qubits;
    step.block = RowMajor(m);
    steps.push_back(std::move(step));
  }
  return steps;
}

}  // namespace Vrel
