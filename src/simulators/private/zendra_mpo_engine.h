#pragma once

// The matrix-product-operator (mixed-state) slot of the Zendra adapter. Its engine is not part
// of this build yet: Initialize refuses the type, and the operations give
// the refusals this type gives without an engine. The engine joins here: it
// becomes a member of this class, Create builds it and the operations it
// supports override the defaults (see README.md, "Adding an engine").

#include "simulators/private/zendra_engine.h"

namespace Simulators::Private {

class ZendraMpoEngine : public ZendraEngine {
 public:
  explicit ZendraMpoEngine(ZendraState& host) : ZendraEngine(SimulationType::MatrixProductOperator, host) {}

  /// The engine takes generic gate matrices.
  void CheckGenericGate(const char* operation) const override;
  /// The operator engine takes one- and two-qubit gates only.
  bool DecomposesThreeQubitGates() const override { return true; }

  std::complex<double> Amplitude(uint64_t basis_index) override;

  bool SupportsQuantumChannels() const override { return true; }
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

  /// The operator key once it is stored, else the state key.
  std::string MaxBondDimensionKey() const override;
};

}  // namespace Simulators::Private
