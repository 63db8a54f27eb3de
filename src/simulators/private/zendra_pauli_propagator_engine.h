#pragma once

// The Pauli-propagator slot of the Zendra adapter: a Vrel::PauliPropagator
// that records every named gate (three-qubit and controlled rotations as its
// own decompositions) and answers values, probabilities, measurements and
// samples by propagating Pauli observables backwards. It refuses amplitudes
// and generic matrices. The engine stores 32-bit qubit indices: a register
// of more than 2147483647 qubits is refused.

#include <memory>
#include <optional>

#include "simulators/private/zendra_engine.h"
#include "vrel/pauli_propagator.h"

namespace Simulators::Private {

class ZendraPauliPropagatorEngine : public ZendraEngine {
 public:
  using Engine = Vrel::PauliPropagator;

  explicit ZendraPauliPropagatorEngine(ZendraState& host) : ZendraEngine(SimulationType::PauliPropagator, host) {}

  void Create(size_t num_qubits) override;
  bool HasEngine() const override { return engine_ != nullptr; }
  void Destroy() override;
  /// Drops every recorded operator.
  void Reset() override;
  /// Seed sequence of the two 32-bit halves, low half first.
  void Reseed(uint64_t seed) override;
  /// On: the engine gets a worker pool of the default size; off: none.
  bool SetMultithreading(bool enable) override;
  void CopyInto(ZendraEngine& copy) const override;
  /// Remembers the length of the operator list; a restore cuts it back.
  void SaveState() override;
  void RestoreState() override;
  /// The four "pauli_propagator_" keys.
  void ApplySetting(const std::string& key) override;
  /// The register may grow at any time; the engine follows.
  bool RegisterFixed() const override { return false; }
  void QubitsAllocated(size_t num_qubits) override;

  void ApplyGate(const GateCall& call) override;

  std::vector<bool> Measure(const QubitList& qubits) override;
  void ApplyReset(const QubitList& qubits) override;
  uint64_t MeasureNoCollapse(const char* operation) override;
  std::vector<bool> MeasureNoCollapseMany(size_t num_qubits) override;
  /// One engine sampling run for all shots (conditionals reused across
  /// shots); observers hear once, at the end.
  void Sample(const QubitList& qubits, size_t shots, ShotTally& tally) override;

  double Probability(uint64_t basis_index) override;
  std::complex<double> Amplitude(uint64_t basis_index) override;
  /// Probability of every basis index; more than 63 qubits are refused.
  std::vector<double> AllProbabilities() override;
  double ExpectationValue(const std::string& pauli) override;

 private:
  std::vector<int32_t> EngineQubits(const QubitList& qubits, const char* operation) const;
  std::vector<bool> SampleAll(const char* operation);

  std::unique_ptr<Engine> engine_;
  std::optional<size_t> saved_operator_count_;
};

}  // namespace Simulators::Private
