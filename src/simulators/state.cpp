/*
 * Supplies default bodies for the state interface. Seeding goes through the configuration, and the
 * optional density-matrix, channel, MPO and basis-mixture operations refuse with a fixed
 * runtime_error. ISimulator builds a basis state from a fresh zero state by X gates.
 */
#include <stdexcept>
#include <string>

#include "simulators/simulator.h"

namespace Simulators {

namespace {

// Marking this noreturn lets the refusing defaults with return types end without a return
// statement.
[[noreturn]] void Refuse(const char* message) { throw std::runtime_error(message); }

}  // namespace

void IState::SetSeed(uint64_t seed) { Configure("seed", std::to_string(seed).c_str()); }

void IState::InitializeToBasisState(size_t, const std::vector<bool>&) {
  Refuse("This simulator does not support initialization to a computational basis state");
}
void IState::InitializeToBasisState(size_t, uint64_t) {
  Refuse("This simulator does not support initialization to a computational basis state");
}
void IState::InitializeToMixtureOfBasisStates(size_t, const std::vector<std::pair<std::vector<bool>, double>>&) {
  Refuse("This simulator does not support initialization to a mixture of computational basis states");
}
void IState::InitializeToMixtureOfBasisStates(size_t, const std::vector<std::pair<uint64_t, double>>&) {
  Refuse("This simulator does not support initialization to a mixture of computational basis states");
}
void IState::ApplyQuantumChannel(const QubitList&, const Circuits::QuantumChannel&) {
  Refuse("This simulator does not support exact quantum-channel evolution");
}
std::complex<double> IState::DensityMatrixTrace() const {
  Refuse("This simulator does not expose a density-matrix trace");
}
double IState::DensityMatrixPurity() const { Refuse("This simulator does not expose density-matrix purity"); }
double IState::DensityMatrixTraceOfSquare() const { Refuse("This simulator does not expose Tr(rho^2)"); }
std::complex<double> IState::DensityMatrixOverlap(const IState&) const {
  Refuse("This simulator does not support density-matrix overlap");
}
double IState::DensityMatrixHermiticityResidual() const {
  Refuse("This simulator does not expose a Hermiticity residual");
}
bool IState::IsDensityMatrixHermitian(double) const { Refuse("This simulator does not expose a Hermiticity test"); }
IState::Matrix IState::PartialTrace(const QubitList&) const { Refuse("This simulator does not support partial trace"); }
double IState::FidelityWithStatevector(const ComplexVector&) const {
  Refuse("This simulator does not support mixed-state fidelity");
}
void IState::RestoreDensityMatrixTrace() { Refuse("This simulator cannot restore density-matrix trace"); }
void IState::HermitizeDensityMatrix() { Refuse("This simulator cannot hermitize its density matrix"); }
void IState::TrimMPO() { Refuse("This simulator is not a matrix-product operator"); }
void IState::RecanonicalizeMPO() { Refuse("This simulator is not a matrix-product operator"); }

void ISimulator::InitializeToBasisState(size_t num_qubits, const std::vector<bool>& bits) {
  // A count of 0 leaves the current state untouched rather than clearing it.
  if (num_qubits == 0) return;
  // Clear must come first so that AllocateQubits, which only appends before a state exists, starts
  // from zero qubits.
  Clear();
  AllocateQubits(num_qubits);
  Initialize();
  // Bits past the qubit count are ignored and missing ones stay 0; e.g. 3 qubits with bits
  // {1,0,1,1} flip qubits 0 and 2.
  const size_t n = std::min(num_qubits, bits.size());
  for (size_t i = 0; i < n; ++i)
    if (bits[i]) ApplyX(i);
}

void ISimulator::InitializeToBasisState(size_t num_qubits, uint64_t bits) {
  if (num_qubits == 0) return;
  Clear();
  AllocateQubits(num_qubits);
  Initialize();
  // Only the word's 64 bits can be read, so qubits 64 and up stay 0; e.g. bits 5 on 3 qubits flips
  // qubits 0 and 2.
  const size_t n = std::min<size_t>(num_qubits, 64);
  for (size_t i = 0; i < n; ++i)
    if ((bits >> i) & 1u) ApplyX(i);
}

OutcomeCounts ISimulator::SampleCountsPacked(const QubitList& qubits, size_t shots) {
  // Samples as bit vectors, then packs them into OutcomeCounts with the listed qubit count as the
  // width.
  return OutcomeCounts::FromBitVectorMap(SampleCountsMany(qubits, shots), qubits.size());
}

}  // namespace Simulators
