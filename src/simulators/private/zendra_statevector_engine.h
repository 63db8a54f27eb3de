#pragma once

// The state-vector slot of the Zendra adapter: a Vrel::QubitRegister that
// takes every gate as a gate matrix.

#include <memory>

#include "simulators/private/zendra_engine.h"
#include "simulators/private/zendra_fusion.h"
#include "vrel/qubit_register.h"

namespace Simulators::Private {

class ZendraStatevectorEngine : public ZendraEngine {
 public:
  using Engine = Vrel::QubitRegister<>;

  explicit ZendraStatevectorEngine(ZendraState& host) : ZendraEngine(SimulationType::Statevector, host) {}

  void Create(size_t num_qubits) override;
  bool HasEngine() const override { return engine_ != nullptr; }
  void Destroy() override { engine_.reset(); }
  void Reset() override;
  /// Seed sequence of the two 32-bit halves, low half first; no clock.
  void Reseed(uint64_t seed) override;
  bool SetMultithreading(bool enable) override;
  void CopyInto(ZendraEngine& copy) const override;
  void SaveState() override;
  void RestoreState() override;

  bool TakesAmplitudes() const override { return true; }
  void LoadAmplitudes(Amplitudes&& amplitudes) override;
  void LoadAmplitudes(const ComplexVector& amplitudes) override;
  bool LoadBasisState(uint64_t bits) override;

  void ApplyGate(const GateCall& call) override;
  void CheckGenericGate(const char* operation) const override { (void)operation; }

  std::vector<bool> Measure(const QubitList& qubits) override;
  void ApplyReset(const QubitList& qubits) override;
  uint64_t MeasureNoCollapse(const char* operation) override;
  /// One shot: one draw without collapse. More: one alias table over the
  /// amplitudes, then one draw of the adapter's generator per shot.
  void Sample(const QubitList& qubits, size_t shots, ShotTally& tally) override;

  double Probability(uint64_t basis_index) override;
  std::complex<double> Amplitude(uint64_t basis_index) override;
  std::vector<double> AllProbabilities() override;
  double ExpectationValue(const std::string& pauli) override;

 private:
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
