#pragma once

// The density-matrix slot of the Zendra adapter: a Vrel::DensityMatrixSimulator
// that takes every gate as a gate matrix, quantum channels and the
// mixed-state diagnostics.

#include <memory>

#include "simulators/private/zendra_engine.h"
#include "simulators/private/zendra_fusion.h"
#include "vrel/density_matrix_simulator.h"

namespace Simulators::Private {

class ZendraDensityMatrixEngine : public ZendraEngine {
 public:
  using Engine = Vrel::DensityMatrixSimulator;

  explicit ZendraDensityMatrixEngine(ZendraState& host) : ZendraEngine(SimulationType::DensityMatrix, host) {}

  void Create(size_t num_qubits) override;
  bool HasEngine() const override { return engine_ != nullptr; }
  void Destroy() override { engine_.reset(); }
  void Reset() override;
  /// Seed sequence of the two 32-bit halves, low half first; no clock.
  void Reseed(uint64_t seed) override;
  /// Both passes of a gate (columns and rows) follow the one flag.
  bool SetMultithreading(bool enable) override;
  void CopyInto(ZendraEngine& copy) const override;
  void SaveState() override;
  void RestoreState() override;

  bool TakesAmplitudes() const override { return true; }
  void LoadAmplitudes(Amplitudes&& amplitudes) override;
  void LoadAmplitudes(const ComplexVector& amplitudes) override;
  bool LoadBasisState(uint64_t bits) override;
  void LoadMixture(const std::vector<std::pair<uint64_t, double>>& mixture) override;
  using ZendraEngine::LoadMixture;

  void ApplyGate(const GateCall& call) override;
  void CheckGenericGate(const char* operation) const override { (void)operation; }

  std::vector<bool> Measure(const QubitList& qubits) override;
  void ApplyReset(const QubitList& qubits) override;
  uint64_t MeasureNoCollapse(const char* operation) override;
  /// One draw without collapse per shot, from the engine's generator.
  void Sample(const QubitList& qubits, size_t shots, ShotTally& tally) override;

  double Probability(uint64_t basis_index) override;
  std::complex<double> Amplitude(uint64_t basis_index) override;
  std::vector<double> AllProbabilities() override;
  double ExpectationValue(const std::string& pauli) override;

  bool SupportsQuantumChannels() const override { return true; }
  void ApplyQuantumChannel(const Circuits::QuantumChannel& channel, Types::qubit_t q0, Types::qubit_t q1) override;
  std::complex<double> DensityMatrixTrace() const override;
  double DensityMatrixPurity() const override;
  double DensityMatrixTraceOfSquare() const override;
  std::complex<double> DensityMatrixOverlap(const ZendraEngine& other) const override;
  double DensityMatrixHermiticityResidual() const override;
  bool IsDensityMatrixHermitian(double tolerance) const override;
  Matrix PartialTrace(const QubitList& qubits) const override;
  double FidelityWithStatevector(const ComplexVector& state) const override;

 private:
  /// The engine; without one the refusal the base class gives for the
  /// types without a mixed state (`missing_message`).
  const Engine& MixedState(const char* missing_message) const;

  /// The engine with its queued gates applied, or ThrowNotInitialized.
  Engine& Require(const FusingEngine<Engine>& engine, const char* operation) const {
    if (!engine) ThrowNotInitialized(operation);
    return *engine;
  }

  /// Gates wait here to be fused; every other use of the engine applies
  /// them first (zendra_fusion.h).
  FusingEngine<Engine> engine_;
};

}  // namespace Simulators::Private
