#pragma once

// The tensor-network slot of the Zendra adapter: a
// TensorNetworks::TensorNetworkSimulator with a ForestContractor. It takes
// every one- and two-qubit gate (named or generic) and has the adapter
// decompose CCX and CSwap into one- and two-qubit gates; probabilities and
// expectation values contract the doubled network, amplitudes and full
// probability lists are refused.

#include <memory>

#include "simulators/private/zendra_engine.h"
#include "tensor_networks/tensor_network_simulator.h"

namespace Simulators::Private {

class ZendraTensorNetworkEngine : public ZendraEngine {
 public:
  using Engine = TensorNetworks::TensorNetworkSimulator;

  explicit ZendraTensorNetworkEngine(ZendraState& host) : ZendraEngine(SimulationType::TensorNetwork, host) {}

  /// The engine with a new ForestContractor of default settings.
  void Create(size_t num_qubits) override;
  bool HasEngine() const override { return engine_ != nullptr; }
  void Destroy() override { engine_.reset(); }
  void Reset() override;
  /// The engine's generator is seeded with the 64-bit value itself.
  void Reseed(uint64_t seed) override;
  bool SetMultithreading(bool enable) override;
  void CopyInto(ZendraEngine& copy) const override;
  void SaveState() override;
  void RestoreState() override;

  /// One-qubit gates are absorbed into the line ends; a named two-qubit gate
  /// goes to the engine as (control, target), a generic one with its two
  /// qubits swapped (the engine's first qubit is the matrix's more
  /// significant one).
  void ApplyGate(const GateCall& call) override;
  /// The engine takes generic gate matrices.
  void CheckGenericGate(const char* operation) const override;
  bool DecomposesThreeQubitGates() const override { return true; }

  std::vector<bool> Measure(const QubitList& qubits) override;
  void ApplyReset(const QubitList& qubits) override;
  uint64_t MeasureNoCollapse(const char* operation) override;
  /// Shots are drawn on a copy of the network that continues the engine's
  /// random stream (TensorNetworks::PrefixSampler: one draw per listed qubit,
  /// as measuring them one by one); the engine's own saved copy is not
  /// touched.
  void Sample(const QubitList& qubits, size_t shots, ShotTally& tally) override;

  double Probability(uint64_t basis_index) override;
  std::complex<double> Amplitude(uint64_t basis_index) override;
  std::vector<double> AllProbabilities() override;
  std::vector<double> Probabilities(const std::vector<uint64_t>& basis_indices) override;
  /// One operator node per non-identity letter on the ket lines, the
  /// components of those qubits contracted, the network rolled back.
  double ExpectationValue(const std::string& pauli) override;

 private:
  std::unique_ptr<Engine> engine_;
};

}  // namespace Simulators::Private
