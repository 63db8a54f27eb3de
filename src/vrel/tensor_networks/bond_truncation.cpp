#include "vrel/tensor_networks/bond_truncation.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <stdexcept>

// LAPACK's divide-and-conquer SVD of a real bidiagonal matrix (Fortran
// calling convention: every argument by address, the lengths of the character
// arguments appended).
extern "C" void dbdsdc_(const char* uplo, const char* compq, const int* n, double* d, double* e, double* u,
                        const int* ldu, double* vt, const int* ldvt, double* q, int* iq, double* work, int* iwork,
                        int* info, size_t uplo_length, size_t compq_length);

namespace Vrel {
namespace TensorNetworks {

int64_t ComputeTruncationRank(const Eigen::VectorXd& s, int64_t c, int32_t mode, double t) {
  if (c <= 1) return c;
  if (mode == static_cast<int32_t>(TruncationMode::RelativeMax)) {
    const double cutoff = std::max(std::max(1e-12, t) * s[0], kSmallestNormal);
    for (int64_t i = c - 1; i >= 0; --i)
      if (s[i] >= cutoff) return i + 1;
    return 0;
  }
  double total = 0.0;
  for (int64_t i = 0; i < c; ++i) total += s[i] * s[i];
  if (total <= 0.0) return c;
  const double limit = std::max(1e-24, t);
  double tail = 0.0;
  for (int64_t i = c - 1; i >= 1; --i) {
    tail += s[i] * s[i];
    // The value whose addition reaches the threshold survives.
    if (tail / total >= limit) return i + 1;
  }
  return 1;
}

void TruncationSettings::SetMaxBondDimension(int64_t limit) {
  if (limit < 1) throw std::invalid_argument("Bond dimension limit must be positive");
  limit_enabled_ = true;
  max_bond_dimension_ = limit;
}

void TruncationSettings::SetSingularValueThreshold(double t) {
  if (!std::isfinite(t) || t < 0)
    throw std::invalid_argument("Singular-value threshold must be finite and non-negative");
  threshold_ = t;
  threshold_enabled_ = true;
}

bool TruncationSettings::SetTruncationMode(int32_t mode) {
  if (mode != 0 && mode != 1) throw std::invalid_argument("Unrecognized truncation mode");
  mode_ = mode;
  return true;
}

int64_t TruncationSettings::KeptRank(const Eigen::VectorXd& s, int64_t numerical_rank, bool truncate) const {
  int64_t c = numerical_rank;
  if (truncate && threshold_enabled_) c = ComputeTruncationRank(s, c, mode_, threshold_);
  int64_t keep = c == 0 ? 1 : c;
  if (truncate && limit_enabled_) keep = std::min(keep, max_bond_dimension_);
  return std::max<int64_t>(keep, 1);
}

SvdSolvers::SvdSolvers() {
  // Eigen's own switch (16) is kept: on complex blocks the one-sided Jacobi
  // sweeps cost 8 to 12 times the divide-and-conquer solver from 32 x 32 on
  // (timed: 3.1 ms against 0.38 ms at 32, 27 ms against 2 ms at 64), so they
  // only take the blocks below the switch, where both cost the same.
  bdc_.setSwitchSize(kJacobiBelow);
}

void SvdSolvers::Compute(const Eigen::MatrixXcd& m) {
  // Neither solver can factorise NaN or infinite entries (both return no
  // singular values at all, which would leave a bond of dimension 0).
  if (!m.allFinite())
    throw std::runtime_error("Cannot split the bond: the two-site block holds non-finite values (NaN or infinity)");
  bool use_bdc = m.rows() >= kJacobiBelow || m.cols() >= kJacobiBelow;
  if (algorithm_ == SvdAlgorithm::DivideAndConquer) use_bdc = true;
  if (algorithm_ == SvdAlgorithm::Jacobi) use_bdc = false;
  const unsigned options = Eigen::ComputeThinU | Eigen::ComputeThinV;
  if (use_bdc && ComputeDivideAndConquer(m)) {
    last_was_bdc_ = true;
    return;
  }
  jacobi_.setThreshold(kNumericalRankCutoff);
  jacobi_.compute(m, options);
  last_was_bdc_ = false;
}

bool SvdSolvers::ComputeDivideAndConquer(const Eigen::MatrixXcd& m) {
  if (std::min(m.rows(), m.cols()) <= kLapackBidiagonalUpTo) {
    // LAPACK's bidiagonal solver takes trailing values at rounding size as
    // they come (they fall below the numerical-rank cut), so the block goes
    // to it whole: the reduction below would cost 10 to 20 percent of the
    // split on the full-rank blocks that dominate truncated chains.
    if (!DivideAndConquer(m, u_, v_, s_)) return false;
    return Reproduces(m);
  }
  // Eigen 3.4's divide-and-conquer solver mishandles blocks whose trailing
  // singular values are rounding noise (a swap block of rank 32 in 48 x 64,
  // with 16 values between 1e-17 and 1e-20): a NaN appears in its deflated
  // column, and its perturbation step then indexes before its own workspace
  // and crashes the process. Such blocks are the rule in truncated chains, so
  // the noise is cut off first: a rank-revealing QR of the tall orientation,
  // A = Q R P^T, keeps the rows of R whose pivot exceeds kReductionCutoff
  // times the largest, and only that full-rank core C (A ~ Q_k C) goes to the
  // solver. What is dropped lies an order of magnitude below the numerical
  // rank cut, so no split keeps a different count because of it.
  const bool wide = m.rows() < m.cols();
  Eigen::MatrixXcd a = wide ? Eigen::MatrixXcd(m.adjoint()) : m;
  reduction_.setThreshold(kReductionCutoff);
  reduction_.compute(a);
  const Eigen::Index rank = reduction_.rank();
  if (rank > 0 && rank < a.cols()) {
    Eigen::MatrixXcd core = reduction_.matrixR().topRows(rank).triangularView<Eigen::Upper>();
    core = core * reduction_.colsPermutation().transpose();
    if (!DivideAndConquer(core, core_u_, core_v_, s_)) return false;
    // a ~ (Q_k U_c) S V_c^H; for a wide block a is m^H, so the factors trade
    // places.
    Eigen::MatrixXcd q = reduction_.householderQ() * Eigen::MatrixXcd::Identity(a.rows(), rank);
    Eigen::MatrixXcd left = q * core_u_;
    u_ = wide ? core_v_ : left;
    v_ = wide ? left : core_v_;
  } else if (!DivideAndConquer(m, u_, v_, s_)) {
    return false;
  }
  return Reproduces(m);
}

bool SvdSolvers::Reproduces(const Eigen::MatrixXcd& m) const {
  // Eigen's divide-and-conquer solver can return a factorisation that does
  // not reproduce M (seen in builds without AVX: errors of 1e-2 in the state,
  // no warning). A product costs little beside the decomposition and catches
  // it, NaN included, whichever solver ran; the Jacobi sweeps are slower but
  // sound.
  const double scale = m.norm();
  const double residual = (u_ * s_.asDiagonal() * v_.adjoint() - m).norm();
  return s_.allFinite() && residual <= kFactorisationTolerance * scale;
}

bool SvdSolvers::DivideAndConquer(const Eigen::MatrixXcd& x, Eigen::MatrixXcd& u, Eigen::MatrixXcd& v,
                                  Eigen::VectorXd& s) {
  if (std::min(x.rows(), x.cols()) <= kLapackBidiagonalUpTo) {
    if (x.rows() >= x.cols()) return BidiagonalDivideAndConquer(x, u, v, s);
    // x^H = V S U^H.
    return BidiagonalDivideAndConquer(x.adjoint(), v, u, s);
  }
  bdc_.setThreshold(kNumericalRankCutoff);
  bdc_.compute(x, Eigen::ComputeThinU | Eigen::ComputeThinV);
  if (bdc_.info() != Eigen::Success) return false;
  u = bdc_.matrixU();
  v = bdc_.matrixV();
  s = bdc_.singularValues();
  return true;
}

bool SvdSolvers::BidiagonalDivideAndConquer(const Eigen::MatrixXcd& tall, Eigen::MatrixXcd& u, Eigen::MatrixXcd& v,
                                            Eigen::VectorXd& s) {
  const int k = static_cast<int>(tall.cols());
  if (k == 0) return false;
  // tall = Q_U B Q_V^H with B real and upper bidiagonal (k x k on top).
  Eigen::internal::UpperBidiagonalization<Eigen::MatrixXcd> reduction(tall);
  // Band storage: element (i, j) sits at coeffs()(1 + i - j, j).
  const auto& band = reduction.bidiagonal().coeffs();
  diagonal_.resize(k);
  superdiagonal_.resize(k);
  for (int i = 0; i < k; ++i) {
    diagonal_[i] = band(1, i);
    superdiagonal_[i] = i + 1 < k ? band(0, i + 1) : 0.0;
  }
  // B = U_B S V_B^T, values in decreasing order.
  bidiagonal_u_.resize(k, k);
  bidiagonal_vt_.resize(k, k);
  if (lapack_work_.size() < 3 * k * k + 4 * k) lapack_work_.resize(3 * k * k + 4 * k);
  if (lapack_iwork_.size() < static_cast<size_t>(8 * k)) lapack_iwork_.resize(8 * k);
  int info = 0;
  dbdsdc_("U", "I", &k, diagonal_.data(), superdiagonal_.data(), bidiagonal_u_.data(), &k, bidiagonal_vt_.data(), &k,
          nullptr, nullptr, lapack_work_.data(), lapack_iwork_.data(), &info, 1, 1);
  if (info != 0) return false;
  s = diagonal_;
  u.setZero(tall.rows(), k);
  u.topRows(k) = bidiagonal_u_.cast<std::complex<double>>();
  u.applyOnTheLeft(reduction.householderU());
  v = bidiagonal_vt_.transpose().cast<std::complex<double>>();
  v.applyOnTheLeft(reduction.householderV());
  return true;
}

const Eigen::VectorXd& SvdSolvers::SingularValues() const { return last_was_bdc_ ? s_ : jacobi_.singularValues(); }

const Eigen::MatrixXcd& SvdSolvers::MatrixU() const { return last_was_bdc_ ? u_ : jacobi_.matrixU(); }

const Eigen::MatrixXcd& SvdSolvers::MatrixV() const { return last_was_bdc_ ? v_ : jacobi_.matrixV(); }

int64_t SvdSolvers::NumericalRank() const {
  const Eigen::VectorXd& s = SingularValues();
  if (s.size() == 0) return 0;
  const double cutoff = std::max(kNumericalRankCutoff * s[0], kSmallestNormal);
  int64_t i = s.size() - 1;
  while (i >= 0 && !(s[i] >= cutoff)) --i;
  return i + 1;
}

}  // namespace TensorNetworks
}  // namespace Vrel
