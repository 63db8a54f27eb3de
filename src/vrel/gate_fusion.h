#pragma once

// Gate fusion for the dense engines: a queue of gates that a run has asked
// for but that have not touched the state yet, and the plan that turns the
// queue into as few passes over the state as pays.
//
// The plan walks the queue in order and grows blocks of at most
// `CostModel::max_qubits` qubits. A gate joins the latest block that touches
// any of its qubits; nothing applied after that block touches them, so the
// gate commutes back to it. Earlier blocks that only the new gate follows
// (every one of their qubits last touched by them) move forward into the same
// block, so a layer of one-qubit gates folds into the entangling gates after
// it. Every merge is taken only when the cost model says that the one wider
// pass, plus the arithmetic of building its matrix, costs less than the
// passes it replaces. A block of one gate is applied as that gate, through
// its own special kernel, so an unfused gate gives bit for bit what it gives
// without fusion.
//
// Diagonal gates commute with each other, so a block of diagonal gates only
// stays diagonal: one table of 2^k phases, up to
// `CostModel::max_diagonal_qubits` wide, looked up once per entry (and only
// on the entries with every common control set). Where every gate of the
// block has at most one qubit outside the common controls (the controlled
// phases that follow an H in a quantum Fourier transform all share their
// control), the diagonal on the entries it changes is a product of one-qubit
// phases: such a block has no width limit and runs as one product of two
// weights per entry (`CostModel::factored_diagonals`); a lone one-qubit gate
// just before such a block (the H of the stage) runs in the same pass. A diagonal gate on a subset
// of a dense block's qubits folds into that block, and a dense gate may take
// a narrow diagonal block into its own, whenever the cost model says so; but
// a diagonal gate that the next diagonal gates on its qubits would join does
// not grow a dense block: the diagonal run it starts is cheaper.

#include <Eigen/Dense>
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vrel/gates/quantum_gates.h"

namespace Vrel {

/// A copy of a gate: its matrix and the answers that choose its kernel, so
/// that applying the copy runs the same kernel on the same numbers as the
/// original (whose object the caller re-parameterises for the next gate).
class RecordedGate : public Gates::QuantumGateWithOp<Eigen::MatrixXcd> {
 public:
  explicit RecordedGate(const Gates::QuantumGateWithOp<Eigen::MatrixXcd>& gate);

  Eigen::MatrixXcd GetOperatorMatrix(size_t num_qubits, size_t qubit0 = 0, size_t qubit1 = 0,
                                     size_t qubit2 = 0) const override;
  size_t GetQubitsNumber() const override { return arity_; }
  bool IsControlled() const override { return controlled_; }
  bool IsControlQubit(size_t position) const override { return position < 3 && control_[position]; }
  bool IsDiagonal() const override { return diagonal_; }
  bool IsAntidiagonal() const override { return antidiagonal_; }
  bool IsSwapGate() const override { return swap_; }
  bool IsISwapGate() const override { return iswap_; }
  bool IsISwapDagGate() const override { return iswap_dag_; }

 private:
  size_t arity_;
  bool controlled_, diagonal_, antidiagonal_, swap_, iswap_, iswap_dag_;
  std::array<bool, 3> control_;
};

class GateFusion {
 public:
  using Complex = std::complex<double>;

  /// Relative costs, in units of one memory-bound pass over the whole state
  /// (read and write every entry once).
  struct CostModel {
    /// The widest block the plan builds (at most
    /// FusedBlockKernels::kMaxQubits; below 2 only gates on one qubit merge).
    size_t max_qubits = 1;
    /// dense[k]: one pass of a dense k-qubit block, k = 1..5.
    std::array<double, 6> dense{0.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    /// A lone gate whose kernel touches only part of the state (controlled,
    /// swap-like, or diagonal with a unit first entry); half of it for a
    /// controlled diagonal gate.
    double partial = 1.0;
    /// One complex multiply-add while building a block's matrix.
    double mac = 0.0;
    /// The widest diagonal block (at most
    /// FusedBlockKernels::kMaxDiagonalQubits; below 2 diagonal runs are not
    /// planned as diagonal blocks).
    size_t max_diagonal_qubits = 0;
    /// Whether diagonal blocks that factor (every gate has at most one qubit
    /// outside the block's common controls) run as a product of one-qubit
    /// phases, of any width (state vector only).
    bool factored_diagonals = false;
    /// One diagonal pass over the whole state, and the share of it left when
    /// every entry with a common control of the block clear is skipped: the
    /// lines that hold no visited entry are never loaded for a control
    /// above `line_bits` (`skip_high` per such control), while a control
    /// below it saves only arithmetic and stores (`skip_low`).
    double diagonal = 1.0;
    double skip_high = 0.5;
    double skip_low = 1.0;
    unsigned line_bits = 2;
    /// Blocks run on a density matrix: a k-qubit block is U on the row bits
    /// and conj(U) on the column bits (one pass of a 2k-qubit block for
    /// k <= 2, two passes of a k-qubit block above), a lone gate two passes
    /// (a general one-qubit gate one pass of a two-qubit block), a diagonal
    /// block one pass of its 2k-qubit table d_i conj(d_j), with no skip.
    bool density_matrix = false;

    /// Cost of a fused k-qubit block on this engine.
    double Block(size_t k) const;
    /// Cost of a diagonal block whose common controls are the qubits in
    /// `controls` (a mask of qubit indices).
    double Diagonal(uint64_t controls) const;
    /// Cost of one gate applied alone.
    double Lone(const Gates::QuantumGate<Eigen::MatrixXcd>& gate) const;
  };

  /// One step of a plan: a queued gate applied as it is (`gate` >= 0), or a
  /// block on `qubits` (ascending; bit m of the local index is qubits[m]):
  /// dense, with its matrix row-major in `block`, or `diagonal`, with the
  /// 2^k diagonal entries in `block`, or `factored`: a diagonal that changes
  /// only the entries with every qubit of the mask `controls` set, there by
  /// block.back() times the product over m of block[2 m + bit qubits[m]]
  /// (FusedBlockKernels::ApplyFactoredDiagonal). A factored step with
  /// `first_qubit` >= 0 applies the one-qubit matrix `first` (row-major) on
  /// that qubit before it, in the same pass (ApplyGateThenFactoredDiagonal).
  struct Step {
    int gate = -1;
    bool diagonal = false;
    bool factored = false;
    uint64_t controls = 0;
    int first_qubit = -1;
    std::array<Complex, 4> first{};
    std::vector<unsigned> qubits;
    std::vector<Complex> block;
  };

  /// A queued gate with its qubits in the engines' order (q0 the low local
  /// bit of its matrix).
  struct Queued {
    RecordedGate gate;
    std::array<uint64_t, 3> qubits;
    size_t arity;
  };

  /// Queues a copy of the gate on (q0[, q1[, q2]]). The caller has checked
  /// it exactly as the engine's ApplyGate does (arity 1..3, distinct qubits
  /// below 64 inside the register, a matrix of the arity's size).
  void Push(const Gates::QuantumGateWithOp<Eigen::MatrixXcd>& gate, uint64_t q0, uint64_t q1, uint64_t q2);
  size_t Size() const { return queue_.size(); }
  bool Empty() const { return queue_.empty(); }
  void Clear() { queue_.clear(); }
  const Queued& At(size_t i) const { return queue_[i]; }

  /// The steps that apply the queue in order, under `cost`. Applying them
  /// one after another equals applying the queued gates one by one, up to
  /// rounding. The queue is left as it is.
  std::vector<Step> Plan(const CostModel& cost) const;

 private:
  std::vector<Queued> queue_;
};

}  // namespace Vrel
