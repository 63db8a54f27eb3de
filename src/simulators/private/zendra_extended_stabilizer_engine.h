#pragma once

// The extended-stabilizer slot of the Zendra adapter: a
// Vrel::ExtendedStabilizerSimulator in exact mode. Clifford gates go to the
// frame's tableau, the other gates to Pauli rotations that branch the
// components; amplitudes are not exposed, probabilities come from Z-string
// expectation values.

#include <memory>

#include "simulators/private/zendra_engine.h"
#include "vrel/extended_stabilizer_simulator.h"

namespace Simulators::Private {

class ZendraExtendedStabilizerEngine : public ZendraEngine {
 public:
  using Engine = Vrel::ExtendedStabilizerSimulator;

  explicit ZendraExtendedStabilizerEngine(ZendraState& host) : ZendraEngine(SimulationType::ExtendedStabilizer, host) {}

  /// Exact mode (no pruning) on `num_qubits` qubits.
  void Create(size_t num_qubits) override;
  bool HasEngine() const override { return engine_ != nullptr; }
  void Destroy() override { engine_.reset(); }
  void Reset() override;
  /// The engine's generator is seeded directly with the low 32 bits.
  void Reseed(uint64_t seed) override;
  void CopyInto(ZendraEngine& copy) const override;
  void SaveState() override;
  void RestoreState() override;

  void ApplyGate(const GateCall& call) override;

  std::vector<bool> Measure(const QubitList& qubits) override;
  void ApplyReset(const QubitList& qubits) override;
  /// Measures every qubit, 0 to n-1, on a copy of the engine.
  uint64_t MeasureNoCollapse(const char* operation) override;
  std::vector<bool> MeasureNoCollapseMany(size_t num_qubits) override;
  /// Per shot a saved copy of the engine is restored and the listed qubits
  /// are measured on it; the copy's generator is seeded from one draw of
  /// the engine's.
  void Sample(const QubitList& qubits, size_t shots, ShotTally& tally) override;

  /// p(a) = 2^-n sum_s (-1)^{a.s} <Z^s>, clamped to [0, 1]; at most 63
  /// qubits. The cost grows as 2^n expectation values.
  double Probability(uint64_t basis_index) override;
  std::complex<double> Amplitude(uint64_t basis_index) override;
  std::vector<double> AllProbabilities() override;
  std::vector<double> Probabilities(const std::vector<uint64_t>& basis_indices) override;
  double ExpectationValue(const std::string& pauli) override;

 private:
  /// <Z^s> for every s in 0..2^n-1.
  std::vector<double> ZExpectations(Engine& engine) const;

  std::unique_ptr<Engine> engine_;
};

}  // namespace Simulators::Private
