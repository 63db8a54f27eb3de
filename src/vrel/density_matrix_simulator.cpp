/*
 * Keeps the 2^n x 2^n density matrix rho of an n-qubit register as one column-major Eigen matrix
 * and evolves, loads, samples and queries it in place. Each evolution call first checks its
 * operator and qubits. It then places row bits of qubit q at flat-index bit q and column bits at
 * bit q + n, and passes rho's raw storage to a state-vector kernel from Calculator or
 * FusedBlockKernels. Whether a pass runs in parallel is decided per call from the calculators'
 * multithreading flags and the matrix size. The generator seeded here or by Seed drives
 * MeasureQubit, which hands its outcome to Collapse, and MeasureNoCollapse. SaveState and
 * RestoreState keep one extra copy of rho, and Clone carries that copy along.
 */
#include "vrel/density_matrix_simulator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "utils/random.h"
#include "vrel/allocation_error.h"
#include "vrel/fused_block_kernels.h"

namespace Vrel {

namespace {

// Shared messages, so the block, gate and measurement checks throw identical texts for the same
// fault.
const char* const kOutside = "Qubit index is outside the register";
const char* const kDistinct = "Gate qubits must be distinct";

// The qubits of a fused block: inside the register and distinct.
void CheckBlockQubits(const std::vector<unsigned>& qubits, uint64_t num_qubits) {
  for (size_t m = 0; m < qubits.size(); ++m) {
    if (qubits[m] >= num_qubits) throw std::out_of_range(kOutside);
    for (size_t j = 0; j < m; ++j)
      if (qubits[j] == qubits[m]) throw std::invalid_argument(kDistinct);
  }
}
const char* const kStatevectorLength = "Statevector dimension does not match the register";

// Walks column by column to follow Eigen's column-major storage; the first NaN or infinity in
// either the real or the imaginary part ends the scan with false.
bool AllFinite(const Eigen::MatrixXcd& m) {
  for (Eigen::Index j = 0; j < m.cols(); ++j)
    for (Eigen::Index i = 0; i < m.rows(); ++i)
      if (!std::isfinite(m(i, j).real()) || !std::isfinite(m(i, j).imag())) return false;
  return true;
}

// Kernel selectors for the row pass of i_swap-like gates: conj(i_swap) is
// i_swap-dagger, and those kernels apply their factor without reading a matrix.
const Gates::iSwapGate<Eigen::MatrixXcd>& ISwapSelector() {
  // A function-local static, built once on first use; ApplyGateToRows keeps its address past the
  // call, which the static lifetime allows.
  static const Gates::iSwapGate<Eigen::MatrixXcd> gate;
  return gate;
}
const Gates::iSwapDagGate<Eigen::MatrixXcd>& ISwapDagSelector() {
  static const Gates::iSwapDagGate<Eigen::MatrixXcd> gate;
  return gate;
}

}  // namespace

// Example of the size limit: n = 29 gives dim = 2^29 and (2^60 - 1) / 2^29 = 2^31 - 1, so it
// passes; n = 30 gives 2^30 > 2^30 - 1 and throws. Thus at most 29 qubits get through.
uint64_t DensityMatrixSimulator::DimensionForQubits(uint64_t num_qubits) {
  if (num_qubits == 0) throw std::invalid_argument("Qubit number must be positive");
  if (num_qubits >= 64) throw std::invalid_argument("Qubit number is too large for basis-state indexing");
  // Reached only for n = 63, because the test above already rejected n >= 64.
  if (num_qubits == 63) throw std::length_error("Register dimension exceeds Eigen's index range");
  const uint64_t dim = uint64_t{1} << num_qubits;
  if (dim > ((uint64_t{1} << 60) - 1) / dim) throw std::length_error("Density-matrix storage size overflows size_t");
  return dim;
}

DensityMatrixSimulator::DensityMatrixSimulator(uint64_t num_qubits, uint32_t seed)
    : num_qubits_(num_qubits), dimension_(DimensionForQubits(num_qubits)) {
  try {
    // Allocation is the first step that can fail once the dimension is known; a bad_alloc becomes
    // AllocationError carrying dim^2 * sizeof(Complex) bytes, computed in long double.
    rho_ = Matrix::Zero(static_cast<Eigen::Index>(dimension_), static_cast<Eigen::Index>(dimension_));
  } catch (const std::bad_alloc&) {
    throw AllocationError(
        "a density matrix", num_qubits,
        static_cast<long double>(dimension_) * static_cast<long double>(dimension_) * sizeof(Complex));
  }
  Utils::SeedFromHalves(generator_, Utils::WithClock(Utils::SeedOrFresh(seed)));
  // Together with the zero fill this gives |0...0><0...0|, trace 1.
  rho_(0, 0) = Complex(1.0, 0.0);
}

void DensityMatrixSimulator::Seed(uint64_t s) { Utils::SeedFromHalves(generator_, s); }

double DensityMatrixSimulator::Uniform() { return Utils::Uniform53(generator_); }

void DensityMatrixSimulator::SetMultithreading(bool multithreading) {
  column_calculator_.SetMultithreading(multithreading);
  row_calculator_.SetMultithreading(multithreading);
}

// ------------------------------------------------------------------- checks

size_t DensityMatrixSimulator::OperatorQubitCount(const Matrix& matrix, size_t maximum) {
  // Example: an 8x8 matrix has a single set bit, countr_zero gives k = 3, and k is then tested
  // against maximum. A 6x6 matrix fails the power-of-two test, and a 1x1 matrix gives k = 0, which
  // throws.
  if (matrix.rows() == 0 || matrix.rows() != matrix.cols())
    throw std::invalid_argument("Operator must be a non-empty square matrix");
  const uint64_t rows = static_cast<uint64_t>(matrix.rows());
  if (!std::has_single_bit(rows)) throw std::invalid_argument("Operator dimension must be a power of two");
  const size_t k = static_cast<size_t>(std::countr_zero(rows));
  if (k < 1 || k > maximum) throw std::invalid_argument("Operator acts on an unsupported number of qubits");
  return k;
}

// Only the first k indices are inspected, so the unused q1 and q2 defaults of 0 never collide with
// q0.
void DensityMatrixSimulator::CheckGateQubits(size_t k, uint64_t q0, uint64_t q1, uint64_t q2) const {
  if (q0 >= num_qubits_) throw std::out_of_range(kOutside);
  if (k >= 2) {
    if (q1 >= num_qubits_) throw std::out_of_range(kOutside);
    if (q1 == q0) throw std::invalid_argument(kDistinct);
  }
  if (k == 3) {
    if (q2 >= num_qubits_) throw std::out_of_range(kOutside);
    if (q2 == q0 || q2 == q1) throw std::invalid_argument(kDistinct);
  }
}

// Check order: operator shape (up to 3 qubits), arity match, finiteness, then qubits. Nothing
// touches rho here.
size_t DensityMatrixSimulator::ValidateGate(const GateWithOp& gate, uint64_t q0, uint64_t q1, uint64_t q2) const {
  const Matrix& m = gate.GetRawOperatorMatrix();
  const size_t k = OperatorQubitCount(m, 3);
  if (k != gate.GetQubitsNumber()) throw std::invalid_argument("Gate arity does not match its operator matrix");
  if (!AllFinite(m)) throw std::invalid_argument("Gate operator contains a non-finite value");
  CheckGateQubits(k, q0, q1, q2);
  return k;
}

// ---------------------------------------------------------------- evolution

void DensityMatrixSimulator::Pass(const Gate& gate, const Matrix& matrix, size_t k, uint64_t q0, uint64_t q1,
                                  uint64_t q2, unsigned shift, bool parallel) {
  // Re-checks the size and qubits even after ValidateGate, since ApplyGateToColumns and
  // ApplyGateToRows are public and reach this point directly.
  if (k < 1 || k > 3 || matrix.rows() != (Eigen::Index{1} << k) || matrix.cols() != matrix.rows())
    throw std::invalid_argument("Operator acts on an unsupported number of qubits");
  CheckGateQubits(k, q0, q1, q2);
  // shift moves a qubit onto the column half of the flat index. Example: n = 3, q0 = 1 gives mask
  // 2 for the column pass and mask 1 << 4 = 16 for the row pass, since entry (i, j) sits at i + 8
  // j.
  const size_t ma = size_t{1} << (q0 + shift);
  const size_t mb = k >= 2 ? size_t{1} << (q1 + shift) : 0;
  const size_t mc = k == 3 ? size_t{1} << (q2 + shift) : 0;
  // The kernel treats all dim^2 entries as one vector of 2n qubits.
  Calculator::ApplyKernel(gate, rho_.data(), matrix, k, ma, mb, mc, dimension_ * dimension_, parallel);
}

void DensityMatrixSimulator::ApplyGateToColumns(const Gate& gate, const Matrix& matrix, size_t k, uint64_t q0,
                                                uint64_t q1, uint64_t q2) {
  // Row index bits are the low n bits of the flat column-major index.
  Pass(gate, matrix, k, q0, q1, q2, 0, ParallelFor(column_calculator_));
}

void DensityMatrixSimulator::ApplyGateToRows(const Gate& gate, const Matrix& matrix, size_t k, uint64_t q0, uint64_t q1,
                                             uint64_t q2) {
  // Column index bits are the high n bits of the flat index.
  const Gate* selector = &gate;
  // The swap only matters for two-qubit gates; other gates select their kernel by their own type.
  if (k == 2 && gate.IsISwapGate())
    selector = &ISwapDagSelector();
  else if (k == 2 && gate.IsISwapDagGate())
    selector = &ISwapSelector();
  Pass(*selector, matrix, k, q0, q1, q2, static_cast<unsigned>(num_qubits_), ParallelFor(row_calculator_));
}

void DensityMatrixSimulator::ApplyGate(const GateWithOp& gate, uint64_t q0, uint64_t q1, uint64_t q2) {
  const size_t k = ValidateGate(gate, q0, q1, q2);
  const Matrix& u = gate.GetRawOperatorMatrix();
  // Diagonal and antidiagonal one-qubit gates, and every wider gate, take the column pass then row
  // pass path below.
  if (k == 1 && !gate.IsDiagonal() && !gate.IsAntidiagonal()) {
    // A general one-qubit gate in one pass instead of two: its superoperator
    // U (x) conj(U) on the row bit and the column bit of q0,
    // S(a + 2b, c + 2d) = U(a, c) conj(U(b, d)); same arithmetic per entry,
    // half the memory traffic.
    Matrix super(4, 4);
    // Local bit 0 of the superoperator index (a, c) is the row bit of q0 and local bit 1 (b, d)
    // its column bit, matching the order of masks.
    for (int b = 0; b < 2; ++b)
      for (int a = 0; a < 2; ++a)
        for (int d = 0; d < 2; ++d)
          for (int c = 0; c < 2; ++c) super(a + 2 * b, c + 2 * d) = u(a, c) * std::conj(u(b, d));
    const size_t masks[2] = {size_t{1} << q0, size_t{1} << (q0 + num_qubits_)};
    Calculator::ApplyDenseKernel(rho_.data(), super, 2, masks, dimension_ * dimension_,
                                 ParallelFor(column_calculator_) && row_calculator_.GetMultithreading());
    return;
  }
  // Left and right multiplication commute, so the order of the two passes does not change the
  // result; the row pass needs conj(U) to produce rho U^dagger.
  const Matrix conjugate = u.conjugate();
  ApplyGateToColumns(gate, u, k, q0, q1, q2);
  ApplyGateToRows(gate, conjugate, k, q0, q1, q2);
}

void DensityMatrixSimulator::ApplyBlock(const std::vector<Complex>& block, const std::vector<unsigned>& qubits) {
  const size_t k = qubits.size();
  const size_t d = size_t{1} << k;
  // kMaxQubits bounds k; the fused path below builds a table on 2k bits but is taken only for k <=
  // 2, so bits[4] is large enough.
  if (k < 1 || k > FusedBlockKernels::kMaxQubits || block.size() != d * d)
    throw std::invalid_argument("Operator acts on an unsupported number of qubits");
  CheckBlockQubits(qubits, num_qubits_);
  const size_t entries = dimension_ * dimension_;
  const bool parallel = ParallelFor(column_calculator_) && row_calculator_.GetMultithreading();
  const unsigned n = static_cast<unsigned>(num_qubits_);
  // Example: k = 2 gives d = 4 and a 16x16 superoperator stored row-major in 256 entries with row
  // stride s = 16.
  if (k <= 2) {
    // One pass of S = U (x) conj(U) on the row bits (local 0..k-1) and the
    // column bits (local k..2k-1): S(a + d b, c + d e) = U(a, c) conj(U(b, e)).
    std::vector<Complex> super(d * d * d * d);
    const size_t s = d * d;
    for (size_t b = 0; b < d; ++b)
      for (size_t a = 0; a < d; ++a)
        for (size_t e = 0; e < d; ++e)
          for (size_t c = 0; c < d; ++c)
            super[(a + d * b) * s + (c + d * e)] = block[a * d + c] * std::conj(block[b * d + e]);
    unsigned bits[4];
    for (size_t m = 0; m < k; ++m) {
      bits[m] = qubits[m];
      bits[k + m] = qubits[m] + n;
    }
    FusedBlockKernels::Apply(rho_.data(), entries, super.data(), bits, 2 * k, parallel);
    return;
  }
  // U on every column (row bits), then conj(U) on every row (column bits).
  std::vector<Complex> conjugate(block.size());
  for (size_t i = 0; i < block.size(); ++i) conjugate[i] = std::conj(block[i]);
  unsigned high[FusedBlockKernels::kMaxQubits];
  for (size_t m = 0; m < k; ++m) high[m] = qubits[m] + n;
  FusedBlockKernels::Apply(rho_.data(), entries, block.data(), qubits.data(), k, parallel);
  FusedBlockKernels::Apply(rho_.data(), entries, conjugate.data(), high, k, parallel);
}

void DensityMatrixSimulator::ApplyDiagonalBlock(const std::vector<Complex>& diagonal,
                                                const std::vector<unsigned>& qubits) {
  const size_t k = qubits.size();
  // The table built below is on 2k bits, so the limit halves: k can be at most kMaxDiagonalQubits
  // / 2.
  if (k < 1 || 2 * k > FusedBlockKernels::kMaxDiagonalQubits || diagonal.size() != size_t{1} << k)
    throw std::invalid_argument("Operator acts on an unsupported number of qubits");
  CheckBlockQubits(qubits, num_qubits_);
  // Local bits 0..k-1 are the row bits, k..2k-1 the column bits:
  // entry a + 2^k b of the wide table is d(a) conj(d(b)).
  const size_t d = size_t{1} << k;
  std::vector<Complex> table(d * d);
  for (size_t b = 0; b < d; ++b)
    for (size_t a = 0; a < d; ++a) table[a + d * b] = diagonal[a] * std::conj(diagonal[b]);
  unsigned bits[FusedBlockKernels::kMaxDiagonalQubits];
  const unsigned n = static_cast<unsigned>(num_qubits_);
  for (size_t m = 0; m < k; ++m) {
    bits[m] = qubits[m];
    bits[k + m] = qubits[m] + n;
  }
  const bool parallel = ParallelFor(column_calculator_) && row_calculator_.GetMultithreading();
  FusedBlockKernels::ApplyDiagonal(rho_.data(), dimension_ * dimension_, table.data(), bits, 2 * k, parallel);
}

void DensityMatrixSimulator::ApplyChannel(const std::vector<Matrix>& kraus, uint64_t q0, uint64_t q1) {
  // Every check below runs before the kernel, so a rejected channel leaves rho as it was.
  if (kraus.empty()) throw std::invalid_argument("A channel must contain at least one Kraus operator");
  const size_t k = OperatorQubitCount(kraus[0], 2);
  // q2 is passed as 0 but never examined, since k is at most 2; for k = 1, q1 is ignored as well.
  CheckGateQubits(k, q0, q1, 0);
  const Eigen::Index e = kraus[0].rows();
  Matrix completeness = Matrix::Zero(e, e);
  for (const Matrix& op : kraus) {
    if (OperatorQubitCount(op, 2) != k || op.rows() != e)
      throw std::invalid_argument("All Kraus operators must have the same dimensions");
    if (!AllFinite(op)) throw std::invalid_argument("Kraus operators must contain only finite values");
    completeness += op.adjoint() * op;
  }
  // Frobenius-norm test of sum K^dagger K against I, with a tolerance that grows with the operator
  // size E, e.g. 2e-10 for one qubit and 4e-10 for two.
  if ((completeness - Matrix::Identity(e, e)).norm() > static_cast<double>(std::max<Eigen::Index>(e, 1)) * 1e-10)
    throw std::invalid_argument("Kraus operators do not define a trace-preserving channel");

  // Superoperator on the flat index: local bits 0..k-1 are the row bits of the
  // target qubits, bits k..2k-1 their column bits, so
  // S(a + E b, c + E d) = sum_K K(a, c) conj(K(b, d)).
  const Eigen::Index e2 = e * e;
  // Summing each Kraus operator's K (x) conj(K) into one table lets the whole channel run as a
  // single kernel pass, whatever the number of operators.
  Matrix super = Matrix::Zero(e2, e2);
  for (const Matrix& op : kraus)
    for (Eigen::Index b = 0; b < e; ++b)
      for (Eigen::Index a = 0; a < e; ++a)
        for (Eigen::Index d = 0; d < e; ++d)
          for (Eigen::Index c = 0; c < e; ++c) super(a + e * b, c + e * d) += op(a, c) * std::conj(op(b, d));
  const uint64_t n = num_qubits_;
  size_t masks[4];
  // Masks list the row bits first, then the column bits, in the same local order as the
  // superoperator indices a + E b.
  if (k == 1) {
    masks[0] = size_t{1} << q0;
    masks[1] = size_t{1} << (q0 + n);
  } else {
    masks[0] = size_t{1} << q0;
    masks[1] = size_t{1} << q1;
    masks[2] = size_t{1} << (q0 + n);
    masks[3] = size_t{1} << (q1 + n);
  }
  Calculator::ApplyDenseKernel(rho_.data(), super, 2 * k, masks, dimension_ * dimension_,
                               ParallelFor(column_calculator_));
}

void DensityMatrixSimulator::ApplyReset(uint64_t q) {
  // k0 = |0><0| and k1 = |0><1|; k0^dagger k0 + k1^dagger k1 = |0><0| + |1><1| = I, so the
  // completeness check passes.
  Matrix k0 = Matrix::Zero(2, 2), k1 = Matrix::Zero(2, 2);
  k0(0, 0) = 1.0;
  k1(0, 1) = 1.0;
  // The 0 is the ignored q1 of a one-qubit channel.
  ApplyChannel({k0, k1}, q, 0);
}

// ------------------------------------------------------------------ loading

void DensityMatrixSimulator::SetStatevector(const Vector& psi) {
  if (static_cast<uint64_t>(psi.size()) != dimension_) throw std::invalid_argument(kStatevectorLength);
  double w = 0.0;
  for (Eigen::Index i = 0; i < psi.size(); ++i) {
    if (!std::isfinite(psi(i).real()) || !std::isfinite(psi(i).imag()))
      throw std::invalid_argument("Statevector contains a non-finite value");
    w += std::norm(psi(i));
  }
  // The negated comparison also rejects a NaN sum. Norms at or below 1e-20 are refused rather than
  // divided by.
  if (!std::isfinite(w) || !(w > 1e-20)) throw std::invalid_argument("Statevector must have a finite non-zero norm");
  rho_.resize(static_cast<Eigen::Index>(dimension_), static_cast<Eigen::Index>(dimension_));
  const Complex* p = psi.data();
  Complex* r = rho_.data();
  const uint64_t dim = dimension_;
  // Each task writes only column j, i.e. p times conj(p[j]) divided by w. Example: psi = (1, 1)
  // gives w = 2 and every entry 0.5.
  DenseLoopPolicy::For(ParallelFor(column_calculator_), dim, [=](size_t j) {
    const Complex cj = std::conj(p[j]);
    for (uint64_t i = 0; i < dim; ++i) r[i + j * dim] = p[i] * cj / w;
  });
}

void DensityMatrixSimulator::SetBasisState(uint64_t index) {
  if (index >= dimension_) throw std::invalid_argument("Basis state is outside the register");
  rho_.setZero(static_cast<Eigen::Index>(dimension_), static_cast<Eigen::Index>(dimension_));
  rho_(static_cast<Eigen::Index>(index), static_cast<Eigen::Index>(index)) = Complex(1.0, 0.0);
}

void DensityMatrixSimulator::SetMixtureOfBasisStates(const std::vector<std::pair<uint64_t, double>>& mixture) {
  double total = 0.0;
  // The first pass only sums. A non-finite weight throws even when its index is outside the
  // register, because the finiteness test comes before the filter.
  for (const auto& [index, weight] : mixture) {
    if (!std::isfinite(weight)) throw std::invalid_argument("Mixture weights must be finite");
    if (weight > 0.0 && index < dimension_) total += weight;
  }
  if (!std::isfinite(total) || total <= 0.0)
    throw std::invalid_argument("Mixture must contain at least one valid positive weight");
  rho_.setZero(static_cast<Eigen::Index>(dimension_), static_cast<Eigen::Index>(dimension_));
  // Second pass with the same filter. Example, n = 1: {(0, 1), (1, 3), (99, 5)} gives total 4,
  // rho(0,0) = 0.25 and rho(1,1) = 0.75; index 99 is skipped.
  for (const auto& [index, weight] : mixture)
    if (weight > 0.0 && index < dimension_)
      rho_(static_cast<Eigen::Index>(index), static_cast<Eigen::Index>(index)) += weight / total;
}

void DensityMatrixSimulator::SaveState() { saved_ = rho_; }

void DensityMatrixSimulator::RestoreState() {
  // saved_ has size 0 until the first SaveState, which is how an absent save is recognised.
  if (saved_.size() == 0) return;
  rho_ = saved_;
}

std::unique_ptr<DensityMatrixSimulator> DensityMatrixSimulator::Clone() const {
  // Seed 0 seeds a fresh generator, which is overwritten just below along with rho_ and saved_, so
  // the copy continues this engine's stream.
  auto copy = std::make_unique<DensityMatrixSimulator>(num_qubits_, 0);
  copy->rho_ = rho_;
  copy->saved_ = saved_;
  copy->generator_ = generator_;
  copy->SetMultithreading(column_calculator_.GetMultithreading());
  return copy;
}

// ------------------------------------------------------ measurement, queries

double DensityMatrixSimulator::Population(uint64_t i) const {
  const Complex z = rho_(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i));
  // Populations have tolerances of 1e-10 on the imaginary part and -1e-12 on the real part; values
  // between -1e-12 and 0 are returned as 0.
  if (!std::isfinite(z.real()) || !std::isfinite(z.imag()) || std::abs(z.imag()) > 1e-10)
    throw std::domain_error("Density-matrix populations must be finite and real");
  if (z.real() < -1e-12) throw std::domain_error("Density-matrix populations must be non-negative");
  return std::max(z.real(), 0.0);
}

bool DensityMatrixSimulator::MeasureQubit(uint64_t q) {
  if (q >= num_qubits_) throw std::out_of_range(kOutside);
  const uint64_t bit = uint64_t{1} << q;
  double p0 = 0.0, p1 = 0.0;
  for (uint64_t i = 0; i < dimension_; ++i) (i & bit ? p1 : p0) += Population(i);
  const double total = p0 + p1;
  if (!std::isfinite(total) || total <= 1e-20)
    throw std::domain_error("Cannot measure a state with no probability mass");
  // r stays strictly below total, so an outcome of zero probability is never chosen. Example: p0 =
  // 0.3, p1 = 0.7, draw 0.25 gives r = 0.25 < p0, outcome 0. With p0 = 0, p0 > r is false and the
  // outcome is always 1.
  const double r = std::min(std::nextafter(total, 0.0), Uniform() * total);
  const bool outcome = !(p0 > r);
  // p is the outcome's share before any normalisation by total, so the kept block, of trace p, is
  // rescaled to trace 1.
  Collapse(q, outcome, outcome ? p1 : p0);
  return outcome;
}

void DensityMatrixSimulator::Collapse(uint64_t q, bool outcome, double p) {
  if (q >= num_qubits_) throw std::out_of_range(kOutside);
  // A probability at or below 1e-20 gives f = 0, which zeroes the whole matrix instead of dividing
  // by a near-zero value.
  const double f = p > 1e-20 ? 1.0 / p : 0.0;
  const uint64_t bit = uint64_t{1} << q;
  const uint64_t want = outcome ? bit : 0;
  const uint64_t dim = dimension_;
  Complex* r = rho_.data();
  // Element-wise, so the parallel form gives the same matrix.
  DenseLoopPolicy::For(ParallelFor(column_calculator_), dim, [=](size_t j) {
    Complex* column = r + j * dim;
    // A column whose own index has the wrong bit is cleared outright. In a kept column, only rows
    // with the matching bit survive, scaled by f.
    if ((j & bit) != want) {
      std::fill(column, column + dim, Complex(0.0, 0.0));
      return;
    }
    for (uint64_t i = 0; i < dim; ++i) column[i] = (i & bit) == want ? column[i] * f : Complex(0.0, 0.0);
  });
}

double DensityMatrixSimulator::CumulativePopulations(std::vector<double>& sums) const {
  sums.resize(dimension_);
  double running = 0.0;
  for (uint64_t i = 0; i < dimension_; ++i) {
    // Population throws on an invalid diagonal entry, leaving sums partly filled.
    running += Population(i);
    sums[i] = running;
  }
  return running;
}

uint64_t DensityMatrixSimulator::MeasureNoCollapse() {
  std::vector<double> sums;
  const double total = CumulativePopulations(sums);
  if (!std::isfinite(total) || total <= 1e-20)
    throw std::domain_error("Cannot sample a state with no probability mass");
  const double r = std::min(std::nextafter(total, 0.0), Uniform() * total);
  // upper_bound finds the first prefix sum strictly above r, which skips zero-population states.
  // Example: sums (0.5, 0.5, 1.0) and r = 0.5 give index 2, not 1.
  const auto it = std::upper_bound(sums.begin(), sums.end(), r);
  if (it == sums.end()) return dimension_ - 1;
  return static_cast<uint64_t>(it - sums.begin());
}

std::complex<double> DensityMatrixSimulator::ExpectationValue(const std::string& pauli) const {
  if (pauli.size() != num_qubits_) throw std::invalid_argument("Pauli string length must match the number of qubits");
  uint64_t x = 0, z = 0;
  // Y = i X Z, so each Y sets both bits and adds one factor i.
  unsigned ys = 0;
  for (size_t k = 0; k < pauli.size(); ++k) {
    switch (pauli[k]) {
      case 'I':
      case 'i':
        break;
      case 'X':
      case 'x':
        x |= uint64_t{1} << k;
        break;
      case 'Z':
      case 'z':
        z |= uint64_t{1} << k;
        break;
      case 'Y':
      case 'y':
        x |= uint64_t{1} << k;
        z |= uint64_t{1} << k;
        ++ys;
        break;
      default:
        throw std::invalid_argument("Invalid operator in the Pauli string");
    }
  }
  // Tr(P rho) with P = i^{#Y} X^x Z^z: sum_i (-1)^{|i & z|} rho(i, i ^ x).
  Complex sum(0.0, 0.0);
  for (uint64_t i = 0; i < dimension_; ++i) {
    const Complex term = rho_(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i ^ x));
    sum += (std::popcount(i & z) & 1) ? -term : term;
  }
  // Index ys % 4 picks i^ys. Example: "Y" on (|0> + i|1>)/sqrt2 gives sum = rho(0,1) - rho(1,0) =
  // -i, times i = 1.
  static const Complex kPowers[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  return kPowers[ys % 4] * sum;
}

double DensityMatrixSimulator::FidelityWithStatevector(const Vector& psi) const {
  if (static_cast<uint64_t>(psi.size()) != dimension_) throw std::invalid_argument(kStatevectorLength);
  const Complex t = Trace();
  // With |Tr rho| below machine epsilon, 0 is returned rather than dividing by the trace.
  if (std::hypot(t.real(), t.imag()) < std::numeric_limits<double>::epsilon()) return 0.0;
  const Vector v = rho_ * psi;
  const Complex z = psi.dot(v);  // conjugates psi
  const double f = (z / t).real();
  return std::clamp(f, 0.0, 1.0);
}

std::complex<double> DensityMatrixSimulator::Overlap(const DensityMatrixSimulator& other) const {
  if (other.num_qubits_ != num_qubits_) throw std::invalid_argument("Register dimensions do not match");
  if (rho_.size() == 0 || other.rho_.size() == 0) return Complex(0.0, 0.0);
  Complex sum(0.0, 0.0);
  const Complex* a = rho_.data();
  const Complex* b = other.rho_.data();
  const Eigen::Index n = std::min(rho_.size(), other.rho_.size());
  // Element-wise over the flat storage: sum of rho_ij conj(sigma_ij) equals Tr(sigma^dagger rho).
  for (Eigen::Index i = 0; i < n; ++i) sum += a[i] * std::conj(b[i]);
  return sum;
}

double DensityMatrixSimulator::HermiticityResidual() const {
  if (rho_.size() == 0) return 0.0;
  double sum = 0.0;
  for (Eigen::Index j = 0; j < rho_.cols(); ++j)
    for (Eigen::Index i = 0; i < rho_.rows(); ++i) {
      // The real part of rho(i,j) - conj(rho(j,i)). The imaginary parts add because conjugation
      // flips the sign of im(j,i).
      const double re = rho_(i, j).real() - rho_(j, i).real();
      const double im = rho_(i, j).imag() + rho_(j, i).imag();
      sum += re * re + im * im;
    }
  return std::sqrt(sum);
}

bool DensityMatrixSimulator::IsHermitian(double tolerance) const {
  // An empty matrix has residual 0, so this matches tolerance > residual.
  if (rho_.size() == 0) return tolerance > 0.0;
  return tolerance > HermiticityResidual();
}

DensityMatrixSimulator::Matrix DensityMatrixSimulator::PartialTrace(const std::vector<uint64_t>& keep) const {
  if (keep.size() > num_qubits_) throw std::invalid_argument("Keep qubits set size exceeds total qubits");
  uint64_t kept_mask = 0;
  for (uint64_t q : keep) {
    if (q >= num_qubits_) throw std::invalid_argument("Qubit index out of bounds");
    // The running mask catches a repeat the second time the index appears.
    if (kept_mask & (uint64_t{1} << q)) throw std::invalid_argument("Duplicate qubit index in keepQubits");
    kept_mask |= uint64_t{1} << q;
  }
  const size_t m = keep.size();
  const uint64_t small = uint64_t{1} << m;
  // spread[b]: the register bits of reduced index b.
  std::vector<uint64_t> spread(small, 0);
  // Example: n = 3, keep = {2, 0}: spread[1] = 4, spread[2] = 1, spread[3] = 5, so keep[0] maps to
  // the low bit of the reduced index.
  for (uint64_t b = 0; b < small; ++b)
    for (size_t l = 0; l < m; ++l)
      if (b & (uint64_t{1} << l)) spread[b] |= uint64_t{1} << keep[l];
  Matrix result = Matrix::Zero(static_cast<Eigen::Index>(small), static_cast<Eigen::Index>(small));
  // Every traced-out pattern t contributes rho(t|spread[b], t|spread[c]).
  for (uint64_t t = 0; t < dimension_; ++t) {
    // Only patterns with every kept bit clear are traced-out patterns; with keep = {2, 0} on 3
    // qubits, t is 0 or 2. An empty keep gives a 1x1 result holding the trace.
    if (t & kept_mask) continue;
    for (uint64_t c = 0; c < small; ++c) {
      const Eigen::Index j = static_cast<Eigen::Index>(t | spread[c]);
      for (uint64_t b = 0; b < small; ++b)
        result(static_cast<Eigen::Index>(b), static_cast<Eigen::Index>(c)) +=
            rho_(static_cast<Eigen::Index>(t | spread[b]), j);
    }
  }
  return result;
}

std::complex<double> DensityMatrixSimulator::Trace() const {
  Complex sum(0.0, 0.0);
  // rho is always square here, so n is the dimension.
  const Eigen::Index n = std::min(rho_.rows(), rho_.cols());
  for (Eigen::Index i = 0; i < n; ++i) sum += rho_(i, i);
  return sum;
}

// squaredNorm equals Tr(rho^2) only when rho is Hermitian; TraceOfSquare below computes Tr(rho^2)
// directly.
double DensityMatrixSimulator::Purity() const { return rho_.size() == 0 ? 0.0 : rho_.squaredNorm(); }

std::complex<double> DensityMatrixSimulator::TraceOfSquare() const {
  if (rho_.size() == 0) return Complex(0.0, 0.0);
  Complex sum(0.0, 0.0);
  for (Eigen::Index i = 0; i < rho_.rows(); ++i)
    for (Eigen::Index k = 0; k < rho_.cols(); ++k) sum += rho_(i, k) * rho_(k, i);
  return sum;
}

}  // namespace Vrel
