#include "vrel/gate_fusion.h"

#include <algorithm>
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

}  // namespace

std::vector<GateFusion::Step> GateFusion::Plan(const CostModel& cost) const {
  const size_t widest = std::min(cost.max_qubits, FusedBlockKernels::kMaxQubits);
  std::vector<Work> blocks;
  std::array<int, 64> last;  // the latest block that touches each qubit, or -1
  last.fill(-1);

  // Multiply-adds of building the matrix of a block on `width` qubits from
  // `gates` (each gate left-multiplied once into the block's matrix).
  auto macs = [&](size_t width, const std::vector<int>& gates) {
    if (gates.size() < 2) return 0.0;
    const double d = static_cast<double>(size_t{1} << width);
    double sum = 0.0;
    for (int g : gates) sum += static_cast<double>(size_t{1} << queue_[static_cast<size_t>(g)].arity);
    return d * d * sum;
  };
  auto cost_of = [&](const Work& w) {
    if (w.gates.size() == 1) return cost.Lone(queue_[static_cast<size_t>(w.gates[0])].gate);
    return cost.Block(w.qubits.size()) + cost.mac * macs(w.qubits.size(), w.gates);
  };
  // A block can move forward to any later point when nothing after it
  // touches its qubits.
  auto movable = [&](int b) {
    for (unsigned q : blocks[static_cast<size_t>(b)].qubits)
      if (last[q] != b) return false;
    return true;
  };

  for (size_t i = 0; i < queue_.size(); ++i) {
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

    // A candidate: the gate with `base` (a block it joins, or -1 for a new
    // block at the end) and the predecessors that still fit.
    auto try_place = [&](int base, bool with_preds, Work& out) {
      out.qubits = base >= 0 ? Union(blocks[static_cast<size_t>(base)].qubits, own) : own;
      // A gate alone always has a place; only merges are bounded.
      if (base >= 0 && out.qubits.size() > widest) return false;
      double before = alone + (base >= 0 ? cost_of(blocks[static_cast<size_t>(base)]) : 0.0);
      std::vector<int> taken;
      if (with_preds)
        for (int b : preds) {
          std::vector<unsigned> u = Union(out.qubits, blocks[static_cast<size_t>(b)].qubits);
          if (u.size() > widest) continue;
          out.qubits = std::move(u);
          taken.push_back(b);
          before += cost_of(blocks[static_cast<size_t>(b)]);
        }
      out.claimed = own;
      for (int b : taken)
        out.claimed.insert(out.claimed.end(), blocks[static_cast<size_t>(b)].qubits.begin(),
                           blocks[static_cast<size_t>(b)].qubits.end());
      out.gates.clear();
      for (int b : taken)
        out.gates.insert(out.gates.end(), blocks[static_cast<size_t>(b)].gates.begin(),
                         blocks[static_cast<size_t>(b)].gates.end());
      if (base >= 0)
        out.gates.insert(out.gates.end(), blocks[static_cast<size_t>(base)].gates.begin(),
                         blocks[static_cast<size_t>(base)].gates.end());
      out.gates.push_back(static_cast<int>(i));
      if (out.gates.size() > 1 && cost_of(out) > before) return false;
      for (int b : taken) blocks[static_cast<size_t>(b)].alive = false;
      return true;
    };

    Work placed;
    int index = -1;
    if (c >= 0 && (try_place(c, true, placed) || try_place(c, false, placed))) {
      index = c;
      blocks[static_cast<size_t>(c)].qubits = placed.qubits;
      blocks[static_cast<size_t>(c)].gates = std::move(placed.gates);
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
    // The block's matrix, column-major: its flat index is row + D * column,
    // so left-multiplying a gate is the gate's kernel on the low (row) bits.
    const size_t width = w.qubits.size();
    const Eigen::Index d = Eigen::Index{1} << width;
    Eigen::MatrixXcd m = Eigen::MatrixXcd::Identity(d, d);
    for (int gi : w.gates) {
      const Queued& g = queue_[static_cast<size_t>(gi)];
      unsigned positions[3];
      for (size_t j = 0; j < g.arity; ++j)
        positions[j] =
            static_cast<unsigned>(std::lower_bound(w.qubits.begin(), w.qubits.end(), g.qubits[j]) - w.qubits.begin());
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
