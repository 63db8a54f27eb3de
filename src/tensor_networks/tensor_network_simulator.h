#pragma once

// Tensor-network engine: the circuit kept as a network of small tensors in
// doubled form, never as a state vector.
//
// Every qubit has a ket line (its start tensor, then the tensors of the gates
// on it) and a bra line carrying the complex conjugates of the same tensors.
// A probability or expectation value inserts a projector or an operator at the
// end of the ket lines, joins every ket end to its bra end and contracts the
// closed network with the contractor. Qubits that no two-qubit gate has joined
// form separate components, contracted independently and multiplied.
//
// Tensor legs (every extent 2):
//   qubit start     [out]                  (1, 0) for |0>, (0, 1) for |1>
//   one-qubit gate  [in, out]              element (c, a) = M(a, c)
//   projector       [in, out]              element (0, 0) or (1, 1) = 1
//   two-qubit gate  [in0, in1, out0, out1] element (c, d, a, b) = M(2a + b, 2c + d)
// For a two-qubit gate the engine's q0 is the MORE significant bit of M's
// index, whereas a gate matrix indexes its first local qubit as the least
// significant one: a gate in local order (qubit0, qubit1) is handed over as
// AddTwoQubitGate(gate, qubit1, qubit0), so a controlled gate as (control,
// target).

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tensor_networks/tensor_contractor.h"
#include "types.h"
#include "utils/tensor.h"
#include "vrel/gates/quantum_gates.h"

namespace TensorNetworks {

using Tensor = Utils::Tensor<std::complex<double>, std::valarray<std::complex<double>>>;
using GateWithOp = Vrel::Gates::QuantumGateWithOp<Eigen::MatrixXcd>;

/// One tensor of the network with its links. Legs are numbered from 0; for
/// leg k, qubits[k] is the qubit whose line it belongs to, neighbours[k] the id
/// of the node at its other end (-1 when open) and neighbour_legs[k] the leg
/// there (-1 when open).
class TensorNode {
 public:
  int64_t id = 0;
  std::vector<int64_t> qubits;
  std::vector<int64_t> neighbours;
  std::vector<int64_t> neighbour_legs;
  std::shared_ptr<Tensor> tensor;
  /// Set only on merged nodes of a contraction that hold a leg of the target.
  bool touches_qubit = false;

  /// Id 0, tensor released, the leg vectors emptied.
  void Clear();
  /// Same id, legs and tensor pointer (the tensor is shared, not copied);
  /// touches_qubit is false on the copy.
  std::shared_ptr<TensorNode> Clone() const;

  /// Start tensor of `qubit` in |0> (zero) or |1>, one open leg.
  static void InitializeQubitTensor(TensorNode& node, int64_t qubit, bool zero);
  /// Projector on outcome 0 (zero) or 1 of `qubit`, two open legs.
  static void InitializeProjectorTensor(TensorNode& node, int64_t qubit, bool zero);
  /// Gate tensor of a one-qubit (q1 ignored) or two-qubit gate, open legs.
  /// Throws std::invalid_argument "The gate has more than 2 qubits. Decompose
  /// gates on a higher number of qubits in gates on 1 and 2 qubits only." for a
  /// gate of three or more qubits, and std::invalid_argument for a matrix that
  /// is not 2^k x 2^k for its k = 1 or 2 qubits.
  static void InitializeGateTensor(TensorNode& node, const GateWithOp& gate, int64_t q0, int64_t q1);
};

/// The engine behind the simulation type TensorNetwork.
///
/// Qubit arguments at or above the qubit count throw std::out_of_range
/// ("Qubit index is outside the register") and a two-qubit gate on one qubit
/// throws std::invalid_argument, both before anything changes. Without a
/// contractor every contraction gives 0.0.
class TensorNetworkSimulator {
 public:
  /// n qubits in |0...0>: 2n start nodes, no contractor; the generator is
  /// seeded with one value from the random device.
  explicit TensorNetworkSimulator(size_t num_qubits);
  TensorNetworkSimulator(const TensorNetworkSimulator&) = delete;
  TensorNetworkSimulator& operator=(const TensorNetworkSimulator&) = delete;
  ~TensorNetworkSimulator() = default;

  /// Replaces the network by the start tensors of n qubits in |0...0>
  /// (qubit q's start nodes get ids 2q and 2q + 1); the saved copy and the
  /// mark stay.
  void Initialize(size_t num_qubits);
  /// Back to |0...0> on the same qubits.
  void Reset() { Initialize(GetNumberOfQubits()); }
  size_t GetNumberOfQubits() const { return ket_end_node_.size(); }

  /// Applies a one-qubit gate to both lines of q: absorbed into the end
  /// tensors when `absorb` is set and the ket end has fewer than three legs
  /// (or `force` is set), otherwise as two new nodes. Refuses a gate that is
  /// not a one-qubit gate (std::invalid_argument).
  void AddOneQubitGate(const GateWithOp& gate, Types::qubit_t q, bool force = false, bool absorb = true);
  /// Appends a two-qubit gate node to both lines of q0 and q1 (q0 the more
  /// significant bit of the matrix index) and joins their components.
  /// Refuses a gate that is not a two-qubit gate and q0 == q1
  /// (std::invalid_argument), before anything changes.
  void AddTwoQubitGate(const GateWithOp& gate, Types::qubit_t q0, Types::qubit_t q1);
  /// Appends a one-qubit operator to q's ket line only (for an expectation
  /// value; removed again by the caller).
  void AppendOneQubitOperator(const GateWithOp& gate, Types::qubit_t q);
  /// Appends the projector on outcome 0 (zero) or 1 to q's ket line only.
  void AddProjectorNode(Types::qubit_t q, bool zero);
  /// Applies the projector of the outcome scaled by 1/sqrt(p) to both lines,
  /// as a one-qubit gate. Throws std::runtime_error "Cannot collapse onto an
  /// outcome of zero probability" when p is not a positive finite number.
  void ApplyProjector(Types::qubit_t q, bool zero, double p);

  /// Links every qubit's ket end with its bra end.
  void ConnectLineEnds();
  /// Marks the ket and bra ends of every qubit as open again.
  void DisconnectLineEnds();

  /// Value of the closed network: the product over all components.
  double ContractAll();
  /// Product over the components that hold at least one listed qubit.
  /// Listed qubits at or above the qubit count throw std::out_of_range.
  double ContractComponentsOf(const std::unordered_set<int64_t>& qubits);
  /// Probability of outcome 0 (zero) or 1 of q; the network is unchanged.
  double GetQubitProbability(Types::qubit_t q, bool zero);
  /// Draws an outcome of q from one 64-bit draw, collapses and renormalises
  /// both lines; true means 1.
  bool Measure(Types::qubit_t q);
  /// Probability of one basis state (bit i = qubit i). An index with a bit
  /// set at or above the qubit count gives 0.
  double GetBasisStateProbability(uint64_t index);

  /// Joint probabilities of the outcomes of the listed qubits (distinct, at
  /// most 30 of them): entry x is the probability that the i-th listed qubit
  /// reads bit i of x, for all 2^m values x. Each qubit's ket and bra ends are
  /// joined through a copy tensor with a third, open leg; every component
  /// holding a listed qubit is contracted down to its open legs, and the
  /// tensors are multiplied out. Returns an empty list, with the network
  /// unchanged, when there is no contractor, when a contraction would need a
  /// tensor of more than `max_rank` indices or more than `max_work` complex
  /// multiply-adds, or when a value is not finite.
  /// Throws std::out_of_range for a qubit outside the register and
  /// std::invalid_argument for a qubit listed twice or more than 30 qubits.
  std::vector<double> GetOutcomeProbabilities(const std::vector<Types::qubit_t>& qubits, int64_t max_rank,
                                              double max_work);

  /// Records the node count and the four end vectors, in storage of the mark
  /// alone (a saved copy is never touched by it).
  void MarkState();
  /// Cuts the node list back to the mark, puts the ends back and discards the
  /// mark; nothing happens without a mark.
  void RollbackToMark();
  bool HasMark() const { return has_mark_; }

  /// Keeps one full copy of the network (node records copied, tensors
  /// shared), replacing an earlier one.
  void SaveState();
  /// Returns to the saved copy, which stays saved; any pending mark is
  /// discarded. Without a saved copy nothing happens.
  void RestoreState();
  void ClearSavedState();
  bool HasSavedState() const { return has_saved_; }

  /// Independent copy: node records copied (tensors shared), the saved copy
  /// and the mark copied, the contractor cloned; the copy's generator is
  /// freshly seeded and its multithreading flag is true.
  std::unique_ptr<TensorNetworkSimulator> Clone() const;

  void SetContractor(std::shared_ptr<ITensorContractor> contractor) { contractor_ = std::move(contractor); }
  const std::shared_ptr<ITensorContractor>& GetContractor() const { return contractor_; }
  void SetMultithreading(bool enable) { multithreading_ = enable; }
  bool GetMultithreading() const { return multithreading_; }
  /// Seeds the generator directly with the 64-bit value.
  void Seed(uint64_t seed) { rng_.seed(seed); }

  /// Read access for the contractor and for tests. The node records may be
  /// rewired by a test that builds a network by hand; the engine itself
  /// never changes a tensor in place.
  const std::vector<std::shared_ptr<TensorNode>>& GetNodes() const { return nodes_; }
  int64_t GetComponent(int64_t qubit) const { return component_[static_cast<size_t>(qubit)]; }
  const std::unordered_map<int64_t, std::unordered_set<int64_t>>& GetComponentMembers() const { return members_; }
  int64_t GetKetEndNode(int64_t qubit) const { return ket_end_node_[static_cast<size_t>(qubit)]; }
  int64_t GetKetEndLeg(int64_t qubit) const { return ket_end_leg_[static_cast<size_t>(qubit)]; }

  /// The engine's generator (the owner may reseed it directly).
  std::mt19937_64 rng_;

 private:
  void CheckQubit(Types::qubit_t q) const;
  /// Links leg k of `node` with the end (end_node, end_leg), both directions.
  void Link(TensorNode& node, int64_t k, int64_t end_node, int64_t end_leg);
  /// Appends a node; its id becomes the node count before.
  void Append(const std::shared_ptr<TensorNode>& node);
  /// Absorbs the one-qubit gate tensor `g` into the end (ends, legs) of q on
  /// one line (ket or bra).
  void Absorb(const std::shared_ptr<Tensor>& g, int64_t q, std::vector<int64_t>& end_nodes,
              std::vector<int64_t>& end_legs);
  /// Appends a ket-line-only node built by `init` to q's ket end.
  template <class Init>
  void AppendKetNode(int64_t q, Init init);
  double ContractComponent(int64_t target);

  std::vector<std::shared_ptr<TensorNode>> nodes_;
  std::vector<int64_t> ket_end_node_, bra_end_node_, ket_end_leg_, bra_end_leg_;
  std::vector<int64_t> component_;
  std::unordered_map<int64_t, std::unordered_set<int64_t>> members_;

  // The mark: its own storage, so that an evaluation between SaveState and
  // RestoreState cannot disturb the saved copy.
  bool has_mark_ = false;
  size_t mark_count_ = 0;
  std::vector<int64_t> mark_ket_end_node_, mark_bra_end_node_, mark_ket_end_leg_, mark_bra_end_leg_;

  bool has_saved_ = false;
  std::vector<std::shared_ptr<TensorNode>> saved_nodes_;
  std::vector<int64_t> saved_ket_end_node_, saved_bra_end_node_, saved_ket_end_leg_, saved_bra_end_leg_;
  std::vector<int64_t> saved_component_;
  std::unordered_map<int64_t, std::unordered_set<int64_t>> saved_members_;

  std::shared_ptr<ITensorContractor> contractor_;
  bool multithreading_ = true;
};

}  // namespace TensorNetworks
