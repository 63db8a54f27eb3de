/*
 * Defines the gate classes declared in the header. Small builders produce each 2x2 block, and
 * constructors and setters write those blocks into the matrix each gate owns. Expand then embeds a
 * k-qubit matrix into a full register for GetOperatorMatrix. Two- and three-qubit gates start from
 * the identity their base constructor builds and overwrite only the entries that differ;
 * controlled gates write their target into local indices 2 and 3. Setters rewrite only the
 * angle-dependent entries, so every other entry keeps the value it got at construction. The
 * explicit instantiations at the end supply the Eigen::MatrixXcd code that the header's extern
 * declarations point to.
 */
#include "vrel/gates/quantum_gates.h"

#include <cmath>
#include <complex>
#include <stdexcept>

namespace Vrel {
namespace Gates {

namespace {

using Complex = std::complex<double>;
constexpr Complex kI(0.0, 1.0);
// Shared by the H and Hy matrices, whose entries all have modulus 1/sqrt(2).
const double kInvSqrt2 = 1.0 / std::sqrt(2.0);

// Phases are built in polar form so that their modulus is exactly 1.
inline Complex Phase(double x) { return std::polar(1.0, x); }

// Arguments fill the matrix row by row: a at (0,0), b at (0,1), c at (1,0), d at (1,1).
template <class MatrixClass>
MatrixClass Make2(Complex a, Complex b, Complex c, Complex d) {
  MatrixClass m(2, 2);
  m(0, 0) = a;
  m(0, 1) = b;
  m(1, 0) = c;
  m(1, 1) = d;
  return m;
}

// theta = pi with the other angles 0 gives c = cos(pi/2), about 6e-17, and n = 1, so the matrix is
// about [[0, -1], [1, 0]]; theta = 0 gives diag(e^{i gamma}, e^{i(phi+lambda+gamma)}).
template <class MatrixClass>
MatrixClass UBlock(double theta, double phi, double lambda, double gamma) {
  const double c = std::cos(0.5 * theta);
  const double n = std::sin(0.5 * theta);
  return Make2<MatrixClass>(Phase(gamma) * c, -Phase(lambda + gamma) * n, Phase(phi + gamma) * n,
                            Phase(phi + lambda + gamma) * c);
}

// theta = pi gives about [[0, -i], [-i, 0]], which is -i times X.
template <class MatrixClass>
MatrixClass RxBlock(double theta) {
  const double c = std::cos(0.5 * theta);
  const double n = std::sin(0.5 * theta);
  return Make2<MatrixClass>(c, -kI * n, -kI * n, c);
}

// All four entries are real; theta = pi gives about [[0, -1], [1, 0]].
template <class MatrixClass>
MatrixClass RyBlock(double theta) {
  const double c = std::cos(0.5 * theta);
  const double n = std::sin(0.5 * theta);
  return Make2<MatrixClass>(c, -n, n, c);
}

template <class MatrixClass>
MatrixClass RzBlock(double theta) {
  return Make2<MatrixClass>(Phase(-0.5 * theta), 0, 0, Phase(0.5 * theta));
}

// Used both by the Hadamard gate and as the target block of the controlled Hadamard.
template <class MatrixClass>
MatrixClass HBlock() {
  return Make2<MatrixClass>(kInvSqrt2, kInvSqrt2, kInvSqrt2, -kInvSqrt2);
}

// Squaring gives X: the diagonal is (0.5+0.5i)^2 + (0.5-0.5i)^2 = 0.5i - 0.5i = 0, and the
// off-diagonal is 2 (0.5+0.5i)(0.5-0.5i) = 1.
template <class MatrixClass>
MatrixClass SxBlock() {
  return Make2<MatrixClass>(Complex(0.5, 0.5), Complex(0.5, -0.5), Complex(0.5, -0.5), Complex(0.5, 0.5));
}

// Entrywise conjugate of SxBlock; the matrix is symmetric, so this is also its adjoint and undoes
// it.
template <class MatrixClass>
MatrixClass SxDagBlock() {
  return Make2<MatrixClass>(Complex(0.5, -0.5), Complex(0.5, 0.5), Complex(0.5, 0.5), Complex(0.5, -0.5));
}

}  // namespace

// Throws at the first non-finite value; an empty span returns without effect.
void CheckFiniteParameters(std::span<const double> params) {
  for (double p : params)
    if (!std::isfinite(p)) throw std::invalid_argument(kNonFiniteGateMessage);
}

// ------------------------------------------------------------ QuantumGateWithOp

template <class MatrixClass>
QuantumGateWithOp<MatrixClass>::QuantumGateWithOp(const MatrixClass& matrix) : matrix_(matrix) {}

// Counts halvings of the row count: 8 rows give 3; 6 rows give 6, 3, 1 and so 2, truncated; 0 or 1
// row gives 0.
template <class MatrixClass>
size_t QuantumGateWithOp<MatrixClass>::GetQubitsNumber() const {
  size_t rows = static_cast<size_t>(matrix_.rows());
  size_t k = 0;
  while (rows > 1) {
    rows >>= 1;
    ++k;
  }
  return k;
}

template <class MatrixClass>
bool QuantumGateWithOp<MatrixClass>::IsBranching() const {
  return IsBranching(matrix_);
}

// std::norm is the squared modulus, so an entry counts when its modulus exceeds about 3.2e-8. CNOT
// rows each hold one such entry and give false; an H row holds two entries of norm 0.5 and gives
// true at the second.
template <class MatrixClass>
bool QuantumGateWithOp<MatrixClass>::IsBranching(const MatrixClass& matrix) {
  for (Eigen::Index i = 0; i < matrix.rows(); ++i) {
    int large = 0;
    for (Eigen::Index j = 0; j < matrix.cols(); ++j)
      if (std::norm(matrix(i, j)) > 1e-15 && ++large >= 2) return true;
  }
  return false;
}

template <class MatrixClass>
MatrixClass QuantumGateWithOp<MatrixClass>::Expand(const MatrixClass& gate, size_t k, size_t num_qubits, size_t qubit0,
                                                   size_t qubit1, size_t qubit2) {
  // The checks run in this order: register size, then each used qubit's range and distinctness in
  // argument order, then the matrix shape. Slots beyond k are never checked.
  if (num_qubits > 30) throw std::length_error("Register too large for a dense operator matrix");
  const size_t qubits[3] = {qubit0, qubit1, qubit2};
  size_t gate_mask = 0;
  for (size_t m = 0; m < k; ++m) {
    if (qubits[m] >= num_qubits) throw std::out_of_range("Qubit index is outside the register");
    // One bit per used qubit; a repeated qubit finds its bit already set.
    const size_t bit = size_t{1} << qubits[m];
    if (gate_mask & bit) throw std::invalid_argument("Gate qubits must be distinct");
    gate_mask |= bit;
  }
  // The matrix must be exactly 2^k by 2^k, so a 3x3 matrix with k = 1 is refused here.
  if (static_cast<size_t>(gate.rows()) != (size_t{1} << k) || gate.cols() != gate.rows())
    throw std::invalid_argument("Gate matrix size does not match the number of qubits");

  const size_t dim = size_t{1} << num_qubits;
  const size_t local_dim = size_t{1} << k;
  // Starting from zero leaves every entry whose row and column differ outside the gate's qubits at
  // 0.
  MatrixClass result = MatrixClass::Zero(dim, dim);
  // Column j couples only to rows that agree with j outside the gate's qubits:
  // those are j with its gate bits replaced by each local index in turn.
  for (size_t j = 0; j < dim; ++j) {
    // The bits of j outside the gate, which each row coupled to j must share.
    const size_t rest = j & ~gate_mask;
    size_t lj = 0;
    // Gathers bit qubits[m] of j into bit m. With qubits (3, 1) and j = 0b1010, lj = 3 and rest =
    // 0.
    for (size_t m = 0; m < k; ++m) lj |= ((j >> qubits[m]) & 1) << m;
    for (size_t li = 0; li < local_dim; ++li) {
      size_t i = rest;
      // Scatters the local row index back: in that example li = 1 sets bit 3, so i = 8 and
      // result(8, 10) = gate(1, 3).
      for (size_t m = 0; m < k; ++m) i |= ((li >> m) & 1) << qubits[m];
      result(i, j) = gate(li, lj);
    }
  }
  return result;
}

// ------------------------------------------------------------------ AppliedGate

template <class MatrixClass>
AppliedGate<MatrixClass>::AppliedGate(const MatrixClass& matrix, size_t qubit0, size_t qubit1, size_t qubit2)
    : QuantumGateWithOp<MatrixClass>(matrix), qubit0_(qubit0), qubit1_(qubit1), qubit2_(qubit2) {
  // The arity comes from the matrix rows, so a 2x2 matrix keeps only qubit0 and a 1x1 or empty
  // matrix zeroes all three slots.
  const size_t k = this->GetQubitsNumber();
  if (k < 2) qubit1_ = 0;
  if (k < 3) qubit2_ = 0;
  if (k < 1) qubit0_ = 0;
}

// The base part starts with an empty matrix, so the swap hands the storage over and leaves the
// source 0x0.
template <class MatrixClass>
AppliedGate<MatrixClass>::AppliedGate(AppliedGate&& other) noexcept
    : qubit0_(other.qubit0_), qubit1_(other.qubit1_), qubit2_(other.qubit2_) {
  this->matrix_.swap(other.matrix_);
  other.matrix_.resize(0, 0);
}

template <class MatrixClass>
AppliedGate<MatrixClass>& AppliedGate<MatrixClass>::operator=(AppliedGate&& other) noexcept {
  if (this != &other) {
    this->matrix_.swap(other.matrix_);
    other.matrix_.resize(0, 0);
    qubit0_ = other.qubit0_;
    qubit1_ = other.qubit1_;
    qubit2_ = other.qubit2_;
  }
  return *this;
}

template <class MatrixClass>
MatrixClass AppliedGate<MatrixClass>::GetOperatorMatrix(size_t num_qubits, size_t qubit0, size_t qubit1,
                                                        size_t qubit2) const {
  // A matrix that is not square, has no power-of-two size or spans more than 3 qubits (16x16 gives
  // k = 4) is returned as stored, with no register checks.
  const size_t k = this->GetQubitsNumber();
  const bool square =
      this->matrix_.rows() == this->matrix_.cols() && static_cast<size_t>(this->matrix_.rows()) == (size_t{1} << k);
  if (k >= 1 && k <= 3 && square) return this->Expand(this->matrix_, k, num_qubits, qubit0, qubit1, qubit2);
  return this->matrix_;
}

// -------------------------------------------------------------- one-qubit gates

template <class MatrixClass>
SingleQubitGate<MatrixClass>::SingleQubitGate(const MatrixClass& matrix) : QuantumGateWithOp<MatrixClass>(matrix) {}

template <class MatrixClass>
MatrixClass SingleQubitGate<MatrixClass>::GetOperatorMatrix(size_t num_qubits, size_t qubit0, size_t, size_t) const {
  return this->Expand(this->matrix_, 1, num_qubits, qubit0, 0, 0);
}

template <class MatrixClass>
PhaseShiftGate<MatrixClass>::PhaseShiftGate(double lambda)
    : SingleQubitGate<MatrixClass>(Make2<MatrixClass>(1, 0, 0, Phase(lambda))) {}

template <class MatrixClass>
void PhaseShiftGate<MatrixClass>::SetPhaseShift(double lambda) {
  // Only entry (1,1) changes; (0,0) stays 1 and the off-diagonal entries stay 0 from construction.
  this->matrix_(1, 1) = Phase(lambda);
}

template <class MatrixClass>
PauliXGate<MatrixClass>::PauliXGate() : SingleQubitGate<MatrixClass>(Make2<MatrixClass>(0, 1, 1, 0)) {}

template <class MatrixClass>
PauliYGate<MatrixClass>::PauliYGate() : SingleQubitGate<MatrixClass>(Make2<MatrixClass>(0, -kI, kI, 0)) {}

template <class MatrixClass>
PauliZGate<MatrixClass>::PauliZGate() : SingleQubitGate<MatrixClass>(Make2<MatrixClass>(1, 0, 0, -1)) {}

template <class MatrixClass>
HadamardGate<MatrixClass>::HadamardGate() : SingleQubitGate<MatrixClass>(HBlock<MatrixClass>()) {}

template <class MatrixClass>
SGate<MatrixClass>::SGate() : SingleQubitGate<MatrixClass>(Make2<MatrixClass>(1, 0, 0, kI)) {}

template <class MatrixClass>
SDGGate<MatrixClass>::SDGGate() : SingleQubitGate<MatrixClass>(Make2<MatrixClass>(1, 0, 0, -kI)) {}

template <class MatrixClass>
TGate<MatrixClass>::TGate() : SingleQubitGate<MatrixClass>(Make2<MatrixClass>(1, 0, 0, Phase(M_PI / 4))) {}

template <class MatrixClass>
TDGGate<MatrixClass>::TDGGate() : SingleQubitGate<MatrixClass>(Make2<MatrixClass>(1, 0, 0, Phase(-M_PI / 4))) {}

template <class MatrixClass>
SquareRootNOTGate<MatrixClass>::SquareRootNOTGate() : SingleQubitGate<MatrixClass>(SxBlock<MatrixClass>()) {}

template <class MatrixClass>
SquareRootNOTDagGate<MatrixClass>::SquareRootNOTDagGate() : SingleQubitGate<MatrixClass>(SxDagBlock<MatrixClass>()) {}

// Both rows have modulus 1/sqrt(2) entries, so this gate branches like H.
template <class MatrixClass>
HyGate<MatrixClass>::HyGate()
    : SingleQubitGate<MatrixClass>(Make2<MatrixClass>(kInvSqrt2, -kI * kInvSqrt2, kI * kInvSqrt2, -kInvSqrt2)) {}

// The identity placeholder is fully overwritten; the qualified call runs this class's SetParams
// explicitly.
template <class MatrixClass>
UGate<MatrixClass>::UGate(double theta, double phi, double lambda, double gamma)
    : SingleQubitGate<MatrixClass>(MatrixClass::Identity(2, 2)) {
  UGate::SetParams(theta, phi, lambda, gamma);
}

template <class MatrixClass>
void UGate<MatrixClass>::SetParams(double theta, double phi, double lambda, double gamma) {
  // Replaces all four entries, so earlier parameters leave no trace.
  this->matrix_ = UBlock<MatrixClass>(theta, phi, lambda, gamma);
}

template <class MatrixClass>
RotationGate<MatrixClass>::RotationGate() : SingleQubitGate<MatrixClass>(MatrixClass::Identity(2, 2)) {}

// The base constructor builds the 2x2 identity, and SetTheta then overwrites all four entries.
template <class MatrixClass>
RxGate<MatrixClass>::RxGate(double theta) {
  RxGate::SetTheta(theta);
}

template <class MatrixClass>
void RxGate<MatrixClass>::SetTheta(double theta) {
  this->matrix_ = RxBlock<MatrixClass>(theta);
}

template <class MatrixClass>
RyGate<MatrixClass>::RyGate(double theta) {
  RyGate::SetTheta(theta);
}

template <class MatrixClass>
void RyGate<MatrixClass>::SetTheta(double theta) {
  this->matrix_ = RyBlock<MatrixClass>(theta);
}

template <class MatrixClass>
RzGate<MatrixClass>::RzGate(double theta) {
  RzGate::SetTheta(theta);
}

// Only the diagonal is written; the zero off-diagonal entries come from the identity RotationGate
// builds. theta = pi gives diag(-i, i).
template <class MatrixClass>
void RzGate<MatrixClass>::SetTheta(double theta) {
  this->matrix_(0, 0) = Phase(-0.5 * theta);
  this->matrix_(1, 1) = Phase(0.5 * theta);
}

// -------------------------------------------------------------- two-qubit gates

template <class MatrixClass>
TwoQubitsGate<MatrixClass>::TwoQubitsGate() : QuantumGateWithOp<MatrixClass>(MatrixClass::Identity(4, 4)) {}

template <class MatrixClass>
TwoQubitsGate<MatrixClass>::TwoQubitsGate(const MatrixClass& matrix) : QuantumGateWithOp<MatrixClass>(matrix) {}

template <class MatrixClass>
MatrixClass TwoQubitsGate<MatrixClass>::GetOperatorMatrix(size_t num_qubits, size_t qubit0, size_t qubit1,
                                                          size_t) const {
  return this->Expand(this->matrix_, 2, num_qubits, qubit0, qubit1, 0);
}

// Exchanges local 1 (qubit0 set) and 2 (qubit1 set), so |01> and |10> trade places while 0 and 3
// stay fixed.
template <class MatrixClass>
SwapGate<MatrixClass>::SwapGate() {
  this->matrix_(1, 1) = 0;
  this->matrix_(2, 2) = 0;
  this->matrix_(1, 2) = 1;
  this->matrix_(2, 1) = 1;
}

// Same exchange as SWAP, but each swapped amplitude gains a factor i.
template <class MatrixClass>
iSwapGate<MatrixClass>::iSwapGate() {
  this->matrix_(1, 1) = 0;
  this->matrix_(2, 2) = 0;
  this->matrix_(1, 2) = kI;
  this->matrix_(2, 1) = kI;
}

template <class MatrixClass>
iSwapDagGate<MatrixClass>::iSwapDagGate() {
  this->matrix_(1, 1) = 0;
  this->matrix_(2, 2) = 0;
  this->matrix_(1, 2) = -kI;
  this->matrix_(2, 1) = -kI;
}

// Local indices 2 and 3 are the states with qubit1, the control, set, since the local index is b0
// + 2 b1.
template <class MatrixClass>
void TwoQubitsControlledGate<MatrixClass>::SetTargetBlock(const MatrixClass& block) {
  this->matrix_.block(2, 2, 2, 2) = block;
}

// Exchanges states 2 and 3, flipping qubit0 only when qubit1 is 1.
template <class MatrixClass>
CNOTGate<MatrixClass>::CNOTGate() {
  this->SetTargetBlock(Make2<MatrixClass>(0, 1, 1, 0));
}

template <class MatrixClass>
ControlledYGate<MatrixClass>::ControlledYGate() {
  this->SetTargetBlock(Make2<MatrixClass>(0, -kI, kI, 0));
}

template <class MatrixClass>
ControlledZGate<MatrixClass>::ControlledZGate() {
  this->SetTargetBlock(Make2<MatrixClass>(1, 0, 0, -1));
}

// With the default lambda = 0 the entry is e^0 = 1 and the gate is the identity.
template <class MatrixClass>
ControlledPhaseShiftGate<MatrixClass>::ControlledPhaseShiftGate(double lambda) {
  SetPhaseShift(lambda);
}

template <class MatrixClass>
void ControlledPhaseShiftGate<MatrixClass>::SetPhaseShift(double lambda) {
  // Entry (2,2) stays 1 from the identity, so only the state with both qubits set gains the phase.
  this->matrix_(3, 3) = Phase(lambda);
}

template <class MatrixClass>
ControlledHadamardGate<MatrixClass>::ControlledHadamardGate() {
  this->SetTargetBlock(HBlock<MatrixClass>());
}

template <class MatrixClass>
ControlledSquareRootNOTGate<MatrixClass>::ControlledSquareRootNOTGate() {
  this->SetTargetBlock(SxBlock<MatrixClass>());
}

template <class MatrixClass>
ControlledSquareRootNOTDagGate<MatrixClass>::ControlledSquareRootNOTDagGate() {
  this->SetTargetBlock(SxDagBlock<MatrixClass>());
}

template <class MatrixClass>
ControlledUGate<MatrixClass>::ControlledUGate(double theta, double phi, double lambda, double gamma) {
  ControlledUGate::SetParams(theta, phi, lambda, gamma);
}

template <class MatrixClass>
void ControlledUGate<MatrixClass>::SetParams(double theta, double phi, double lambda, double gamma) {
  // The full U block, its gamma phase included, applies only when the control is set.
  this->SetTargetBlock(UBlock<MatrixClass>(theta, phi, lambda, gamma));
}

template <class MatrixClass>
ControlledRxGate<MatrixClass>::ControlledRxGate(double theta) {
  ControlledRxGate::SetTheta(theta);
}

template <class MatrixClass>
void ControlledRxGate<MatrixClass>::SetTheta(double theta) {
  this->SetTargetBlock(RxBlock<MatrixClass>(theta));
}

template <class MatrixClass>
ControlledRyGate<MatrixClass>::ControlledRyGate(double theta) {
  ControlledRyGate::SetTheta(theta);
}

template <class MatrixClass>
void ControlledRyGate<MatrixClass>::SetTheta(double theta) {
  this->SetTargetBlock(RyBlock<MatrixClass>(theta));
}

template <class MatrixClass>
ControlledRzGate<MatrixClass>::ControlledRzGate(double theta) {
  ControlledRzGate::SetTheta(theta);
}

template <class MatrixClass>
void ControlledRzGate<MatrixClass>::SetTheta(double theta) {
  // Only the controlled block's diagonal is written; its off-diagonal zeros come from the
  // identity. The uncontrolled entries (0,0) and (1,1) stay 1.
  this->matrix_(2, 2) = Phase(-0.5 * theta);
  this->matrix_(3, 3) = Phase(0.5 * theta);
}

// ------------------------------------------------------------ three-qubit gates

template <class MatrixClass>
ThreeQubitsGate<MatrixClass>::ThreeQubitsGate() : QuantumGateWithOp<MatrixClass>(MatrixClass::Identity(8, 8)) {}

template <class MatrixClass>
ThreeQubitsGate<MatrixClass>::ThreeQubitsGate(const MatrixClass& matrix) : QuantumGateWithOp<MatrixClass>(matrix) {}

template <class MatrixClass>
MatrixClass ThreeQubitsGate<MatrixClass>::GetOperatorMatrix(size_t num_qubits, size_t qubit0, size_t qubit1,
                                                            size_t qubit2) const {
  return this->Expand(this->matrix_, 3, num_qubits, qubit0, qubit1, qubit2);
}

template <class MatrixClass>
ToffoliGate<MatrixClass>::ToffoliGate() {
  // 6 = 0b110 and 7 = 0b111 are the two states with qubit1 and qubit2 set; exchanging them flips
  // qubit0 under both controls.
  this->matrix_(6, 6) = 0;
  this->matrix_(7, 7) = 0;
  this->matrix_(6, 7) = 1;
  this->matrix_(7, 6) = 1;
}

template <class MatrixClass>
FredkinGate<MatrixClass>::FredkinGate() {
  // 5 = 0b101 and 6 = 0b110 both have qubit2 set and differ by exchanging qubit0 and qubit1, so
  // the swap happens only under that control.
  this->matrix_(5, 5) = 0;
  this->matrix_(6, 6) = 0;
  this->matrix_(5, 6) = 1;
  this->matrix_(6, 5) = 1;
}

// These instantiations supply the code for the extern template declarations in the header, so
// other translation units link against this file.
template class QuantumGateWithOp<Eigen::MatrixXcd>;
template class AppliedGate<Eigen::MatrixXcd>;
template class SingleQubitGate<Eigen::MatrixXcd>;
template class PhaseShiftGate<Eigen::MatrixXcd>;
template class PauliXGate<Eigen::MatrixXcd>;
template class PauliYGate<Eigen::MatrixXcd>;
template class PauliZGate<Eigen::MatrixXcd>;
template class HadamardGate<Eigen::MatrixXcd>;
template class SGate<Eigen::MatrixXcd>;
template class SDGGate<Eigen::MatrixXcd>;
template class TGate<Eigen::MatrixXcd>;
template class TDGGate<Eigen::MatrixXcd>;
template class SquareRootNOTGate<Eigen::MatrixXcd>;
template class SquareRootNOTDagGate<Eigen::MatrixXcd>;
template class HyGate<Eigen::MatrixXcd>;
template class UGate<Eigen::MatrixXcd>;
template class RotationGate<Eigen::MatrixXcd>;
template class RxGate<Eigen::MatrixXcd>;
template class RyGate<Eigen::MatrixXcd>;
template class RzGate<Eigen::MatrixXcd>;
template class TwoQubitsGate<Eigen::MatrixXcd>;
template class SwapGate<Eigen::MatrixXcd>;
template class iSwapGate<Eigen::MatrixXcd>;
template class iSwapDagGate<Eigen::MatrixXcd>;
template class TwoQubitsControlledGate<Eigen::MatrixXcd>;
template class CNOTGate<Eigen::MatrixXcd>;
template class ControlledYGate<Eigen::MatrixXcd>;
template class ControlledZGate<Eigen::MatrixXcd>;
template class ControlledPhaseShiftGate<Eigen::MatrixXcd>;
template class ControlledHadamardGate<Eigen::MatrixXcd>;
template class ControlledSquareRootNOTGate<Eigen::MatrixXcd>;
template class ControlledSquareRootNOTDagGate<Eigen::MatrixXcd>;
template class ControlledUGate<Eigen::MatrixXcd>;
template class ControlledRotationGate<Eigen::MatrixXcd>;
template class ControlledRxGate<Eigen::MatrixXcd>;
template class ControlledRyGate<Eigen::MatrixXcd>;
template class ControlledRzGate<Eigen::MatrixXcd>;
template class ThreeQubitsGate<Eigen::MatrixXcd>;
template class ThreeQubitsControlledGate<Eigen::MatrixXcd>;
template class ToffoliGate<Eigen::MatrixXcd>;
template class FredkinGate<Eigen::MatrixXcd>;

}  // namespace Gates

namespace Operators {

// Not unitary: it keeps the amplitude with the qubit at 0 and zeroes the one at 1.
template <class MatrixClass>
ZeroProjection<MatrixClass>::ZeroProjection()
    : Gates::SingleQubitGate<MatrixClass>(Gates::Make2<MatrixClass>(1, 0, 0, 0)) {}

// Keeps the amplitude with the qubit at 1 and zeroes the one at 0.
template <class MatrixClass>
OneProjection<MatrixClass>::OneProjection()
    : Gates::SingleQubitGate<MatrixClass>(Gates::Make2<MatrixClass>(0, 0, 0, 1)) {}

template class ZeroProjection<Eigen::MatrixXcd>;
template class OneProjection<Eigen::MatrixXcd>;

}  // namespace Operators
}  // namespace Vrel
