#include "vrel/tensor_networks/bond_truncation.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <stdexcept>

// LAPACK's divide-and-conquer SVD (Fortran calling convention: every argument
// by address, the length of the character argument appended).
extern "C" void zgesdd_(const char* jobz, const int* m, const int* n, std::complex<double>* a, const int* lda,
                        double* s, std::complex<double>* u, const int* ldu, std::complex<double>* vt, const int* ldvt,
                        std::complex<double>* work, const int* lwork, double* rwork, int* iwork, int* info,
                        size_t jobz_length);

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
  // Eigen 3.4's divide-and-conquer solver mishandles blocks whose trailing
  // singular values are rounding noise (a swap block of rank 32 in 48 x 64,
  // with 16 values between 1e-17 and 1e-20): a NaN appears in its deflated
  // column, and its perturbation step then indexes before its own workspace
  // and crashes the process. Such blocks are the rule in truncated chains, so
  // the noise is cut off first: a rank-revealing QR of the tall orientation,
  // A = Q R P^T, keeps the rows of R whose pivot exceeds kReductionCutoff
  // times the largest, and only that full-rank core C (A ~ Q_k C) goes to the
  // solver. What is dropped lies an order of magnitude below the numerical
  // rank cut, so no split keeps a different count because of it. The smaller
  // core also makes the decomposition cheaper, whichever solver takes it.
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
  // Eigen's divide-and-conquer solver can also return a factorisation that
  // does not reproduce M (seen in builds without AVX: errors of 1e-2 in the
  // state, no warning). A product costs little beside the decomposition and
  // catches it, NaN included; the Jacobi sweeps are slower but sound.
  const double scale = m.norm();
  const double residual = (u_ * s_.asDiagonal() * v_.adjoint() - m).norm();
  return s_.allFinite() && residual <= kFactorisationTolerance * scale;
}

bool SvdSolvers::DivideAndConquer(const Eigen::MatrixXcd& x, Eigen::MatrixXcd& u, Eigen::MatrixXcd& v,
                                  Eigen::VectorXd& s) {
  if (std::max(x.rows(), x.cols()) <= kLapackUpTo) return Zgesdd(x, u, v, s);
  bdc_.setThreshold(kNumericalRankCutoff);
  bdc_.compute(x, Eigen::ComputeThinU | Eigen::ComputeThinV);
  if (bdc_.info() != Eigen::Success) return false;
  u = bdc_.matrixU();
  v = bdc_.matrixV();
  s = bdc_.singularValues();
  return true;
}

bool SvdSolvers::Zgesdd(const Eigen::MatrixXcd& x, Eigen::MatrixXcd& u, Eigen::MatrixXcd& v, Eigen::VectorXd& s) {
  const int rows = static_cast<int>(x.rows()), cols = static_cast<int>(x.cols());
  const int small = std::min(rows, cols), large = std::max(rows, cols);
  if (small == 0) return false;
  lapack_a_ = x;
  s.resize(small);
  u.resize(rows, small);
  lapack_vt_.resize(small, cols);
  // Workspace sizes for thin factors (JOBZ = 'S') as LAPACK documents them;
  // the complex one is asked of the routine itself.
  const Eigen::Index rwork = std::max(5 * small * small + 7 * small, 2 * large * small + 2 * small * small + small);
  if (lapack_rwork_.size() < rwork) lapack_rwork_.resize(rwork);
  if (lapack_iwork_.size() < static_cast<size_t>(8 * small)) lapack_iwork_.resize(8 * small);
  int info = 0;
  int query = -1;
  std::complex<double> optimal;
  zgesdd_("S", &rows, &cols, lapack_a_.data(), &rows, s.data(), u.data(), &rows, lapack_vt_.data(), &small, &optimal,
          &query, lapack_rwork_.data(), lapack_iwork_.data(), &info, 1);
  if (info != 0) return false;
  const int work = std::max(1, static_cast<int>(optimal.real()));
  if (lapack_work_.size() < work) lapack_work_.resize(work);
  const int lwork = static_cast<int>(lapack_work_.size());
  zgesdd_("S", &rows, &cols, lapack_a_.data(), &rows, s.data(), u.data(), &rows, lapack_vt_.data(), &small,
          lapack_work_.data(), &lwork, lapack_rwork_.data(), lapack_iwork_.data(), &info, 1);
  if (info != 0) return false;
  v = lapack_vt_.adjoint();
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
