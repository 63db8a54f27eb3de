#pragma once

// The path-integral slot of the Zendra adapter: a Vrel::PathIntegralSimulator
// whose sparse state map takes every named gate as a gate matrix. It runs on
// one thread, so the adapter's multithreading flag goes off while it is held.

#include <memory>

#include "simulators/private/zendra_engine.h"
#include "vrel/path_integral_simulator.h"

namespace Simulators::Private {

class ZendraPathIntegralEngine : public ZendraEngine {
 public:
  using Engine = Vrel::PathIntegralSimulator;

  explicit ZendraPathIntegralEngine(ZendraState& host) : ZendraEngine(SimulationType::PathIntegral, host) {}

  void Create(size_t num_qubits) override;
  bool HasEngine() const override { return engine_ != nullptr; }
  void Destroy() override { engine_.reset(); }
  /// Empties the engine and sets it to |0...0> of the adapter's qubit count
  /// (which may have grown since the engine was made).
  void Reset() override;
  /// Seed sequence of the two 32-bit halves, low half first.
  void Reseed(uint64_t seed) override;
  /// The flag the adapter keeps is false while an engine exists.
  bool SetMultithreading(bool enable) override { return engine_ ? false : enable; }
  void CopyInto(ZendraEngine& copy) const override;
  void SaveState() override;
  void RestoreState() override;
  /// "path_integral_threshold".
  void ApplySetting(const std::string& key) override;
  /// The register may grow after Initialize; the engine takes the new count
  /// at its next Reset or Initialize.
  bool RegisterFixed() const override { return false; }

  void ApplyGate(const GateCall& call) override;

  std::vector<bool> Measure(const QubitList& qubits) override;
  void ApplyReset(const QubitList& qubits) override;
  /// More than 63 register qubits are refused (the index would not hold them).
  uint64_t MeasureNoCollapse(const char* operation) override;
  std::vector<bool> MeasureNoCollapseMany(size_t num_qubits) override;
  /// One alias table over the sparse state (renormalised over the weight it
  /// holds), then one draw of the adapter's generator per shot; outcome
  /// integers need at most 63 register qubits, bit vectors take any width.
  void Sample(const QubitList& qubits, size_t shots, ShotTally& tally) override;

  double Probability(uint64_t basis_index) override;
  std::complex<double> Amplitude(uint64_t basis_index) override;
  /// More than 63 qubits: "ZendraState: Too many qubits for enumerating basis states.".
  std::vector<double> AllProbabilities() override;
  double ExpectationValue(const std::string& pauli) override;

 private:
  std::unique_ptr<Engine> engine_;
};

}  // namespace Simulators::Private
