#pragma once

// The matrix-product-state slot of the Zendra adapter: a
// Vrel::TensorNetworks::MPSSimulator that takes one- and two-qubit gate
// matrices on any qubits (it moves them together itself) and has three-qubit
// gates decomposed by the adapter.

#include <memory>

#include "simulators/private/zendra_engine.h"
#include "vrel/tensor_networks/mps_simulator.h"

namespace Simulators::Private {

class ZendraMpsEngine : public ZendraEngine {
 public:
  using Engine = Vrel::TensorNetworks::MPSSimulator;

  explicit ZendraMpsEngine(ZendraState& host) : ZendraEngine(SimulationType::MatrixProductState, host) {}

  /// The engine for n qubits with the adapter's swapping flag (only a false
  /// flag is copied) and the bond report; the largest bond reached becomes 1.
  void Create(size_t num_qubits) override;
  bool HasEngine() const override { return engine_ != nullptr; }
  void Destroy() override { engine_.reset(); }
  /// Every site back to |0>, identity layout; the largest bond reached is 1.
  void Reset() override;
  /// Seed sequence of the two 32-bit halves, low half first; no clock.
  void Reseed(uint64_t seed) override;
  /// The engine's copy with the copy adapter's own hooks.
  void CopyInto(ZendraEngine& copy) const override;
  void SaveState() override;
  void RestoreState() override;
  /// The three "matrix_product_state_" keys and the SVD choice of the
  /// "matrix_product_state_use_gesvd" flags ("gesvdj": Jacobi on every
  /// block, else "gesvd": divide and conquer on every block; "gesvdp" and
  /// "gesvdr" are stored only, as Eigen has neither algorithm).
  void ApplySetting(const std::string& key) override;

  /// Basis index into the engine; an index that does not fit the register
  /// throws "Basis state has more bits than the MPS register".
  bool LoadBasisState(uint64_t bits) override;

  void ApplyGate(const GateCall& call) override;
  void CheckGenericGate(const char* operation) const override { (void)operation; }
  bool DecomposesThreeQubitGates() const override { return true; }

  /// One engine measurement of the set of listed qubits.
  std::vector<bool> Measure(const QubitList& qubits) override;
  void ApplyReset(const QubitList& qubits) override;
  uint64_t MeasureNoCollapse(const char* operation) override;
  std::vector<bool> MeasureNoCollapseMany(size_t num_qubits) override;
  /// "mps_sample_measure_algorithm" unset or "mps_probabilities": without
  /// collapse (one qubit from its probability and one adapter draw per shot;
  /// several after moving them to the front, all shots drawn together by the
  /// engine). Any other value: measure with collapse and restore the state
  /// kept before the first shot, per shot. The observers hear of the run
  /// once, from the adapter, whichever path runs.
  void Sample(const QubitList& qubits, size_t shots, ShotTally& tally) override;

  /// 0 for an index at or above 2^n.
  double Probability(uint64_t basis_index) override;
  std::complex<double> Amplitude(uint64_t basis_index) override;
  std::complex<double> ProjectOnZero() override;
  std::vector<double> AllProbabilities() override;
  double ExpectationValue(const std::string& pauli) override;

  /// Hands the adapter's meeting-bond chooser to the engine.
  bool FollowUpcomingGates() override;
  /// map[q] is the site of qubit q; a map that is not a permutation of the
  /// register throws "Initial qubit-map size must match the number of
  /// qubits" or "Initial qubit map must be a permutation" (std::invalid_argument).
  void SetInitialQubitMap(const std::vector<uint64_t>& qubit_to_site) override;
  bool PlacesQubitsOnChain() const override { return engine_ != nullptr; }
  void SetOptimizedSwapping(bool enable) override;

  /// The engine (tests and the adapter's own checks).
  const Engine* Get() const { return engine_.get(); }

 private:
  /// The engine with any held gates applied (see ApplyGate).
  Engine& Chain(const char* operation) const;
  /// Whether the call is the gate at the upcoming index of the circuit being
  /// run and the operation after it is a gate of at most two qubits.
  bool InLayerOfUpcomingGates(const GateCall& call) const;

  std::unique_ptr<Engine> engine_;
};

}  // namespace Simulators::Private
