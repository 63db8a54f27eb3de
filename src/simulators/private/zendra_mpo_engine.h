#pragma once

// The matrix-product-operator (mixed-state) slot of the Zendra adapter: a
// Vrel::TensorNetworks::MPOSimulator that takes one- and two-qubit gates as
// operators (three-qubit gates arrive decomposed), exact Kraus channels, the
// mixed-state diagnostics and the MPO maintenance steps.

#include <memory>

#include "simulators/private/zendra_engine.h"
#include "vrel/tensor_networks/mpo_simulator.h"

namespace Simulators::Private {

class ZendraMpoEngine : public ZendraEngine {
 public:
  using Engine = Vrel::TensorNetworks::MPOSimulator;

  explicit ZendraMpoEngine(ZendraState& host) : ZendraEngine(SimulationType::MatrixProductOperator, host) {}

  /// The engine with the adapter's optimised-swapping flag and bond-report
  /// callback; the largest bond dimension reached becomes 1.
  void Create(size_t num_qubits) override;
  bool HasEngine() const override { return engine_ != nullptr; }
  void Destroy() override { engine_.reset(); }
  /// Every site back to |0><0|, identity maps, largest bond dimension 1.
  void Reset() override;
  /// Seed sequence of the two 32-bit halves, low half first; no clock.
  void Reseed(uint64_t seed) override;
  /// The engine runs no threads of its own; the adapter keeps the flag.
  bool SetMultithreading(bool enable) override { return enable; }
  void CopyInto(ZendraEngine& copy) const override;
  void SaveState() override;
  void RestoreState() override;
  /// The "matrix_product_operator_" keys, the three "matrix_product_state_"
  /// truncation keys (as their operator counterparts) and the operator's SVD
  /// flags.
  void ApplySetting(const std::string& key) override;

  bool LoadBasisState(uint64_t bits) override;
  void LoadMixture(const std::vector<std::pair<uint64_t, double>>& mixture) override;
  void LoadMixture(const std::vector<std::pair<std::vector<bool>, double>>& mixture) override;

  void ApplyGate(const GateCall& call) override;
  /// The engine takes generic gate matrices.
  void CheckGenericGate(const char* operation) const override { (void)operation; }
  /// The operator engine takes one- and two-qubit gates only.
  bool DecomposesThreeQubitGates() const override { return true; }

  std::vector<bool> Measure(const QubitList& qubits) override;
  /// The channel {|0><0|, |0><1|} per qubit, without a measurement.
  void ApplyReset(const QubitList& qubits) override;
  uint64_t MeasureNoCollapse(const char* operation) override;
  std::vector<bool> MeasureNoCollapseMany(size_t num_qubits) override;
  /// Per shot one draw of the listed qubits without collapse.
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
  void RestoreDensityMatrixTrace() override;
  void HermitizeDensityMatrix() override;
  void TrimMPO() override;
  void RecanonicalizeMPO() override;

  /// Hands the adapter's meeting-bond chooser to the engine.
  bool FollowUpcomingGates() override;
  void SetInitialQubitMap(const std::vector<uint64_t>& qubit_to_site) override;
  /// The operator key once it is stored, else the state key.
  std::string MaxBondDimensionKey() const override;

  /// The engine, for tests and for the adapter's owner; null without one.
  const Engine* GetEngine() const { return engine_.get(); }

 private:
  /// The engine; without one a std::runtime_error with `missing_message`.
  Engine& Mixed(const char* missing_message) const;
  /// The hooks of this slot's adapter in `engine`.
  void InstallHooks(Engine& engine, bool with_chooser);

  std::unique_ptr<Engine> engine_;
};

}  // namespace Simulators::Private
