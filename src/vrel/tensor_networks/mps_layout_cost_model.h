#pragma once

// A light model of a matrix-product-state layout for choosing where two qubits
// meet before a two-qubit gate: a copy of the qubit-to-site layout and, per
// bond, an estimated dimension, its cube as the cost of working on that bond,
// and the largest dimension the bond can reach. Moves and gates grow the
// estimates by fixed rules; a bounded branch-and-bound search over the meeting
// bonds of the coming gates picks the bond with the lowest total cost.

#include <cstdint>
#include <memory>
#include <vector>

#include "circuits/operation.h"
#include "vrel/gates/quantum_gates.h"

namespace Vrel {
namespace TensorNetworks {

/// Exhaustive levels the look-ahead search may run (depth minus the greedy
/// depth). Each such level tries every bond between the two qubits, so the
/// search grows about as (qubits)^levels: 24 qubits, 230 random gates, bond
/// limit 8 took 1 s at 5 levels, 2.5 to 8 s at 6 and 28 s at 7.
inline constexpr int32_t kMaxLookaheadLevels = 5;

class MPSLayoutCostModel {
 public:
  /// Throws std::invalid_argument naming the depth and the limit when a
  /// search of `depth` levels with `greedy_depth` greedy ones would run more
  /// than kMaxLookaheadLevels exhaustive levels. Depths that switch the
  /// look-ahead off (below 1, or the largest int) always pass.
  static void CheckLookaheadDepth(int32_t depth, int32_t greedy_depth);

  using OperationPtr = std::shared_ptr<Circuits::IOperation<double>>;
  using Operations = std::vector<OperationPtr>;

  /// n qubits in the identity layout, no bond limit, estimates 1.
  explicit MPSLayoutCostModel(size_t num_qubits);

  std::unique_ptr<MPSLayoutCostModel> Clone() const { return std::make_unique<MPSLayoutCostModel>(*this); }

  size_t GetNumberOfQubits() const { return n_; }
  /// Identity layout, accumulated cost 0, estimates 1 (costs unchanged).
  void ResetQubitMaps();
  /// qubit q on site map[q]; accumulated cost 0, every estimate and cost 1.
  /// The map must be a permutation of 0 .. n-1: otherwise std::invalid_argument
  /// "Initial qubit map must be a permutation" and nothing changes.
  void SetQubitMap(const std::vector<int64_t>& qubit_to_site);
  /// chi = 0 (or below) means no limit beyond 2^(n div 2). Bounds become
  /// max(2, min(2^(i+1), 2^(n-1-i), limit)); costs the bounds cubed;
  /// estimates 1.
  void SetMaxBondDimension(int64_t chi);
  /// estimate_i = min(bound_i, dims_i) for the given entries; costs follow.
  void SetBondDimensions(const std::vector<double>& dims);
  /// Grows the estimate of one bond after a swap or a gate; returns the new
  /// estimate squared.
  double UpdateBondEstimate(int64_t bond, bool is_swap, int32_t factor);
  /// Swaps that bring the two qubits to sites bond and bond+1, each adding
  /// its bond's cost. A bond outside their span is replaced by the cheapest
  /// one. Qubits outside the register throw std::invalid_argument "Qubit
  /// index out of bounds".
  void MoveQubitsToBond(int64_t qubit_a, int64_t qubit_b, int64_t bond);
  void MoveQubitsToCheapestBond(int64_t qubit_a, int64_t qubit_b);
  /// Both qubits are checked ("Qubit index out of bounds"), also for a
  /// one-qubit gate; two-qubit gates move to the cheapest bond and grow it
  /// (factor 2 when controlled, 4 otherwise).
  void ApplyGate(const Gates::QuantumGate<Eigen::MatrixXcd>& gate, int64_t q0, int64_t q1);
  /// Two-qubit operations as an uncontrolled gate; three-qubit plain gates as
  /// the two-qubit steps of their decomposition; anything else costs nothing.
  void ApplyOperation(const OperationPtr& op);

  /// The meeting bond for the first two qubits of gates[index], searched
  /// `depth` gates ahead (levels with more than greedy_depth remaining try
  /// every bond, the others follow the cheapest). `best` carries the best
  /// total cost found. The model itself never changes: the search works on a
  /// copy, so the owner's model follows only the moves it applies itself.
  /// -1 when gates[index] does not name two qubits of the register.
  int64_t ChooseMeetingBond(const Operations& gates, int64_t index, int32_t depth, int32_t greedy_depth,
                            double accumulated, double* best) const;
  /// One branch of the search: moves and applies the next multi-qubit gate
  /// from index on this model (in_place) or on a fresh copy, then searches on.
  void ExploreBond(int64_t bond, const Operations& gates, int64_t index, int32_t depth, int32_t greedy_depth,
                   double accumulated, double* best, bool in_place);

  int64_t GetSite(int64_t qubit) const { return qubits_map_[qubit]; }
  const std::vector<int64_t>& GetQubitsMap() const { return qubits_map_; }
  const std::vector<int64_t>& GetQubitsMapInv() const { return qubits_map_inv_; }
  int64_t GetMaxBondDimension() const { return chi_; }
  const std::vector<double>& GetBondBounds() const { return bounds_; }
  const std::vector<double>& GetBondEstimates() const { return estimates_; }
  const std::vector<double>& GetBondCosts() const { return costs_; }

  double accumulated_cost = 0.0;
  double swap_growth_factor = 1.0;
  double gate_growth_factor = 0.7;

 private:
  /// The search with the in-place semantics: greedy levels advance this model.
  int64_t Choose(const Operations& gates, int64_t index, int32_t depth, int32_t greedy_depth, double accumulated,
                 double* best);
  /// Sites of the first two qubits of op; false unless it names two distinct
  /// qubits of the register.
  bool SitesOf(const OperationPtr& op, int64_t& q0, int64_t& q1, int64_t& lo, int64_t& hi) const;
  int64_t CheapestBond(int64_t lo, int64_t hi) const;
  std::unique_ptr<MPSLayoutCostModel> FreshCopy() const;
  void CheckQubit(int64_t qubit) const;

  size_t n_;
  std::vector<int64_t> qubits_map_;
  std::vector<int64_t> qubits_map_inv_;
  int64_t chi_ = 0;
  std::vector<double> costs_;
  std::vector<double> bounds_;
  std::vector<double> estimates_;
};

}  // namespace TensorNetworks
}  // namespace Vrel
