#pragma once

// The stabilizer slot of the Zendra adapter: a Vrel::StabilizerSimulator
// tableau that takes the Clifford gates by name and refuses every other
// gate before anything changes.

#include <memory>
#include <vector>

#include "simulators/private/zendra_engine.h"
#include "vrel/stabilizer_simulator.h"

namespace Simulators::Private {

class ZendraStabilizerEngine : public ZendraEngine {
 public:
  using Engine = Vrel::StabilizerSimulator;

  explicit ZendraStabilizerEngine(ZendraState& host) : ZendraEngine(SimulationType::Stabilizer, host) {}

  void Create(size_t num_qubits) override;
  bool HasEngine() const override { return engine_ != nullptr; }
  void Destroy() override { engine_.reset(); }
  void Reset() override;
  /// Seed sequence of the two 32-bit halves, low half first.
  void Reseed(uint64_t seed) override;
  bool SetMultithreading(bool enable) override;
  void CopyInto(ZendraEngine& copy) const override;
  void SaveState() override;
  void RestoreState() override;

  /// The Clifford gates; a phase is taken when it is a whole multiple of
  /// pi/2 (within 1e-10). Every other gate is refused by name, before the
  /// engine is looked at.
  void ApplyGate(const GateCall& call) override;
  /// The Clifford gates on valid, distinct qubits with finite parameters (a
  /// phase only at a whole multiple of pi/2), decoded into one engine pass;
  /// stops at the first record that needs the one-gate path.
  size_t ApplyGateRecords(const Circuits::GateRecord* records, size_t count) override;
  bool TakesGateRecords() const override { return true; }

  std::vector<bool> Measure(const QubitList& qubits) override;
  void ApplyReset(const QubitList& qubits) override;
  uint64_t MeasureNoCollapse(const char* operation) override;
  /// The engine's own sampler; observers hear of every shot.
  void Sample(const QubitList& qubits, size_t shots, ShotTally& tally) override;

  double Probability(uint64_t basis_index) override;
  std::complex<double> Amplitude(uint64_t basis_index) override;
  std::vector<double> AllProbabilities() override;
  std::vector<double> Probabilities(const std::vector<uint64_t>& basis_indices) override;
  double ExpectationValue(const std::string& pauli) override;

 private:
  void ApplyPhase(const char* operation, Types::qubit_t qubit, double lambda);

  std::unique_ptr<Engine> engine_;
  // The decoded ops of ApplyGateRecords, kept for their capacity.
  std::vector<Engine::Op> ops_;
};

}  // namespace Simulators::Private
