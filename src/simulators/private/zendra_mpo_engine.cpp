#include "simulators/private/zendra_mpo_engine.h"

#include <stdexcept>
#include <string>

namespace Simulators::Private {

void ZendraMpoEngine::CheckGenericGate(const char* operation) const { ThrowUnavailable(operation); }

std::complex<double> ZendraMpoEngine::Amplitude(uint64_t basis_index) {
  (void)basis_index;
  throw std::runtime_error(
      "ZendraState::Amplitude: Amplitudes are not defined for the matrix product operator simulator.");
}

std::complex<double> ZendraMpoEngine::DensityMatrixTrace() const {
  ThrowUnavailable("ZendraState::DensityMatrixTrace");
}

double ZendraMpoEngine::DensityMatrixPurity() const { ThrowUnavailable("ZendraState::DensityMatrixPurity"); }

double ZendraMpoEngine::DensityMatrixTraceOfSquare() const {
  ThrowUnavailable("ZendraState::DensityMatrixTraceOfSquare");
}

std::complex<double> ZendraMpoEngine::DensityMatrixOverlap(const ZendraEngine& other) const {
  if (other.Type() == SimulationType::MatrixProductOperator) ThrowUnavailable("ZendraState::DensityMatrixOverlap");
  return ZendraEngine::DensityMatrixOverlap(other);
}

double ZendraMpoEngine::DensityMatrixHermiticityResidual() const {
  ThrowUnavailable("ZendraState::DensityMatrixHermiticityResidual");
}

bool ZendraMpoEngine::IsDensityMatrixHermitian(double tolerance) const {
  (void)tolerance;
  ThrowUnavailable("ZendraState::IsDensityMatrixHermitian");
}

ZendraEngine::Matrix ZendraMpoEngine::PartialTrace(const QubitList& qubits) const {
  (void)qubits;
  ThrowUnavailable("ZendraState::PartialTrace");
}

double ZendraMpoEngine::FidelityWithStatevector(const ComplexVector& state) const {
  (void)state;
  ThrowUnavailable("ZendraState::FidelityWithStatevector");
}

void ZendraMpoEngine::RestoreDensityMatrixTrace() { ThrowUnavailable("ZendraState::RestoreDensityMatrixTrace"); }

void ZendraMpoEngine::HermitizeDensityMatrix() { ThrowUnavailable("ZendraState::HermitizeDensityMatrix"); }

void ZendraMpoEngine::TrimMPO() { ThrowUnavailable("ZendraState::TrimMPO"); }

void ZendraMpoEngine::RecanonicalizeMPO() { ThrowUnavailable("ZendraState::RecanonicalizeMPO"); }

std::string ZendraMpoEngine::MaxBondDimensionKey() const {
  if (Settings().GetMap().count("matrix_product_operator_max_bond_dimension"))
    return "matrix_product_operator_max_bond_dimension";
  return ZendraEngine::MaxBondDimensionKey();
}

}  // namespace Simulators::Private
