#pragma once

// The matrix-product-state engine as its owner holds it: the chain of an
// MPSSimulatorImpl behind a qubit-to-site layout. Before a two-qubit gate on
// qubits whose sites are not neighbours, swap steps bring them together at a
// bond chosen by the owner's chooser, by the cheapest bond or by a fixed rule;
// after every step that can change bond dimensions the owner's observer is
// told the bond dimensions.

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "vrel/tensor_networks/mps_simulator_impl.h"

namespace Vrel {
namespace TensorNetworks {

class MPSSimulator : public MPSSimulatorInterface {
 public:
  using BondChooser = std::function<int64_t(const std::vector<int64_t>&)>;
  using BondObserver = std::function<void(const std::vector<int64_t>&)>;

  /// n qubits in |0...0> with the identity layout (n = 0 throws
  /// std::invalid_argument "MPSSimulator requires at least one qubit").
  MPSSimulator(size_t num_qubits, int32_t seed);
  MPSSimulator(const MPSSimulator&) = delete;
  MPSSimulator& operator=(const MPSSimulator&) = delete;

  size_t GetNumberOfQubits() const override { return impl_.GetNumberOfQubits(); }
  void Clear() override;
  void InitializeToAllOnes() override;
  void InitializeToSingleOne(int64_t qubit) override;
  void InitializeToBasisState(const std::vector<bool>& bits) override;
  void InitializeToBasisState(uint64_t bits) override;

  // Held gates are split under the settings they were given under.
  void SetMaxBondDimension(int64_t limit) override {
    FlushPendingGates();
    impl_.SetMaxBondDimension(limit);
  }
  void SetSingularValueThreshold(double threshold) override {
    FlushPendingGates();
    impl_.SetSingularValueThreshold(threshold);
  }
  void DisableMaxBondDimension() override {
    FlushPendingGates();
    impl_.DisableMaxBondDimension();
  }
  void DisableSingularValueThreshold() override {
    FlushPendingGates();
    impl_.DisableSingularValueThreshold();
  }
  bool SetTruncationMode(int32_t mode) override {
    FlushPendingGates();
    return impl_.SetTruncationMode(mode);
  }
  int32_t GetTruncationMode() const override { return impl_.GetTruncationMode(); }
  void Trim() override {
    FlushPendingGates();
    impl_.Trim();
  }
  void Recanonicalize() override {
    FlushPendingGates();
    impl_.Recanonicalize();
  }

  /// Amplitude i has bit j = value of qubit j.
  Eigen::VectorXcd GetStateVector() const override;
  void Print() const override;

  /// Qubits outside [0, n) throw std::invalid_argument "Qubit index out of
  /// bounds" (q1 is read only for gates of two or more qubits).
  using MPSSimulatorInterface::ApplyGate;
  void ApplyGate(const QuantumGate& gate, int64_t q0, int64_t q1 = 0) override;

  /// Applies a gate as part of a layer of gates on disjoint sites: a
  /// two-qubit gate on neighbouring sites (not a swap) is held, and the held
  /// gates run together, on up to SetLayerThreads threads, when a gate
  /// touches one of their sites, at FlushPendingGates or before any other
  /// operation of this class that changes or measures the chain; a one-qubit
  /// gate runs at once unless it must wait for a held gate on its site. Any
  /// other gate runs as ApplyGate does. The chain is exactly the one that
  /// ApplyGate one gate after another gives. Const queries do not see held
  /// gates: call FlushPendingGates before them.
  void ApplyGateInLayer(const QuantumGate& gate, int64_t q0, int64_t q1 = 0);
  /// Applies the held gates, if any, then reports the bond dimensions once.
  void FlushPendingGates();
  bool HasPendingGates() const { return !pending_.empty(); }
  /// Threads for a layer of held gates (1: one after another).
  void SetLayerThreads(int threads) { layer_threads_ = threads < 1 ? 1 : threads; }

  bool MeasureQubit(int64_t qubit) override;
  /// Qubits outside the register throw "Qubit index out of bounds" before
  /// anything is measured.
  Outcomes Measure(const std::set<int64_t>& qubits) override;
  /// Outcomes of every qubit on sites 0 .. the highest site of the set.
  Outcomes MeasureQubitsNoCollapse(const std::set<int64_t>& qubits) override;
  Outcomes MeasureNoCollapse() override;

  /// Outcomes of the listed qubits (entry i is qubits[i]) and their counts
  /// over `shots` samples without collapse, drawn together (see
  /// MPSSimulatorImpl::SampleSitesCounts); only the sites up to the highest
  /// site of a listed qubit are walked, so moving the qubits to the front
  /// first makes it cheaper. Qubits outside the register throw "Qubit index
  /// out of bounds"; an empty list or no shots give no outcome.
  std::vector<std::pair<std::vector<bool>, uint64_t>> SampleCounts(const std::vector<int64_t>& qubits, uint64_t shots);

  double GetQubitProbability(int64_t qubit, bool zero) const override;
  /// Entry i is qubit i; more entries than qubits throw std::out_of_range.
  Complex GetAmplitude(const std::vector<bool>& bits) const override;
  /// 0 for an index >= 2^n.
  Complex GetAmplitude(uint64_t index) const override;
  double GetBasisStateProbability(const std::vector<bool>& bits) const override;
  double GetBasisStateProbability(uint64_t index) const override;

  /// The chain and the layout as an MPSSimulatorState.
  StatePtr GetState() const override;
  /// Snapshots that are not MPSSimulatorState, or whose layout is not a
  /// permutation of the snapshot's sites, throw std::invalid_argument
  /// "Invalid MPS state snapshot" before anything changes.
  void SetState(const StatePtr& state) override;
  void SetState(StatePtr& state, bool take_over) override;

  /// The listed qubits move to sites 0 .. k-1 in their relative order, the
  /// others keep theirs behind them.
  void MoveQubitsToFront(const std::set<int64_t>& qubits) override;

  /// One-qubit operators on their first qubit; an empty list gives 1.
  Complex ExpectationValue(const std::vector<AppliedGate>& operators) override;
  Complex GetZeroStateAmplitude() const override { return impl_.GetZeroStateAmplitude(); }

  void ResetQubitMaps();
  /// The bond with the smallest dimension between the two qubits' sites (the
  /// first on ties); the lower site when they are neighbours.
  int64_t FindCheapestBond(int64_t qubit_a, int64_t qubit_b) const;
  void MoveQubitsToBond(int64_t qubit_a, int64_t qubit_b, int64_t bond);
  void MoveQubitsAdjacent(int64_t qubit_a, int64_t qubit_b, bool move_higher);

  /// Keeps one snapshot (chain and layout) for the owner.
  void SaveState() {
    FlushPendingGates();
    saved_state_ = GetState();
  }
  const StatePtr& GetSavedState() const { return saved_state_; }

  /// An independent copy: chain, layout, settings, the swapping flag and its
  /// own copy of the saved state. The hooks stay empty (its owner installs
  /// its own, so the copy never calls into the original owner) and the
  /// generator is freshly seeded.
  std::unique_ptr<MPSSimulator> Clone() const;

  std::vector<int64_t> GetBondDimensions() const { return impl_.GetBondDimensions(); }
  const std::vector<int64_t>& GetQubitsMap() const { return qubits_map_; }
  const std::vector<int64_t>& GetQubitsMapInv() const { return qubits_map_inv_; }
  /// Places qubit q on site map[q]. The map must be a permutation of 0 .. n-1:
  /// otherwise std::invalid_argument "Initial qubit-map size must match the
  /// number of qubits" or "Initial qubit map must be a permutation", and
  /// nothing changes.
  void SetQubitsMap(const std::vector<int64_t>& map);

  MPSSimulatorImpl& GetImpl() { return impl_; }
  const MPSSimulatorImpl& GetImpl() const { return impl_; }
  void Seed(uint64_t s) { impl_.Seed(s); }

  bool optimized_swapping = true;
  BondChooser meeting_bond_chooser;
  BondObserver bond_observer;

 private:
  void CheckQubit(int64_t qubit) const;
  void SwapStep(int64_t s, int64_t t);
  void Notify() const;
  /// Moves the qubit on site `from` one site at a time to site `to`.
  void Walk(int64_t from, int64_t to);
  std::vector<bool> SiteBits(const std::vector<bool>& qubit_bits) const;
  /// The sites of checked qubits ("Qubit index out of bounds" otherwise).
  std::set<int64_t> SitesOf(const std::set<int64_t>& qubits) const;
  /// An outcome map keyed by site, keyed by qubit instead.
  Outcomes ByQubit(const Outcomes& by_site) const;

  /// Held gates are dropped when the chain is reset or replaced.
  void DropPendingGates();

  MPSSimulatorImpl impl_;
  std::vector<MPSSimulatorImpl::SitePairGate> pending_;
  /// 1 for each site of a held gate.
  std::vector<char> pending_sites_;
  int layer_threads_ = 1;
  std::vector<int64_t> qubits_map_;
  std::vector<int64_t> qubits_map_inv_;
  Gates::SwapGate<Eigen::MatrixXcd> swap_gate_;
  StatePtr saved_state_;
};

}  // namespace TensorNetworks
}  // namespace Vrel
