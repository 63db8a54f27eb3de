#pragma once

// The bond-truncation rule shared by the matrix-product engines: the five
// settings that decide how many singular values survive a split, their
// validated setters, the rank rule itself and the pair of reusable SVD solvers
// with the numerical-rank cut every split starts from.
//
// A split of a two-site block M (or of an operator block) runs:
//   solvers.Compute(M)                       -> singular values, thin U and V
//   c    = solvers.NumericalRank()           (values >= 1e-12 * s_0, and >= the
//                                             smallest normal double)
//   keep = settings.KeptRank(s, c, truncate) (the rule, then the bond cap,
//                                             never below 1)
// and writes the first `keep` factors back into its tensors.

#include <Eigen/Dense>
#include <cstdint>
#include <vector>

namespace Vrel {
namespace TensorNetworks {

/// How the threshold of the rule is read.
enum class TruncationMode : int32_t {
  /// Keep the values s_i >= max(1e-12, t) * s_0.
  RelativeMax = 0,
  /// Drop the longest tail of smallest values whose squared sum stays below
  /// max(1e-24, t) times the total squared sum.
  DiscardedWeight = 1,
};

/// Smallest positive normal double: the floor of every relative cutoff.
inline constexpr double kSmallestNormal = 2.2250738585072014e-308;
/// Relative cutoff of the numerical rank (and of the divide-back of weights).
inline constexpr double kNumericalRankCutoff = 1e-12;

/// Number of leading singular values to keep, at most c. `s` is descending;
/// only its first c entries are read (c <= s.size() is the caller's duty).
/// Mode 0 is relative_max, any other mode discarded_weight. c <= 1 returns c;
/// relative_max may return 0 (every value below the cutoff), which a split
/// turns into 1.
int64_t ComputeTruncationRank(const Eigen::VectorXd& s, int64_t c, int32_t mode, double t);

/// The five truncation settings with their validated setters. A failed setter
/// throws std::invalid_argument and leaves every setting unchanged.
class TruncationSettings {
 public:
  /// limit < 1: "Bond dimension limit must be positive". Otherwise the limit
  /// is stored and enforced from now on.
  void SetMaxBondDimension(int64_t limit);
  /// NaN, an infinity or t < 0: "Singular-value threshold must be finite and
  /// non-negative". Otherwise stored, and the rule is switched on (t = 0 too:
  /// the rule then works with its floors only).
  void SetSingularValueThreshold(double t);
  void DisableMaxBondDimension() { limit_enabled_ = false; }
  void DisableSingularValueThreshold() { threshold_enabled_ = false; }
  /// 0 (relative_max) or 1 (discarded_weight); anything else throws
  /// "Unrecognized truncation mode". Returns true.
  bool SetTruncationMode(int32_t mode);
  int32_t GetTruncationMode() const { return mode_; }

  bool IsMaxBondDimensionEnabled() const { return limit_enabled_; }
  bool IsThresholdEnabled() const { return threshold_enabled_; }
  int64_t GetMaxBondDimension() const { return max_bond_dimension_; }
  double GetSingularValueThreshold() const { return threshold_; }

  /// The count a split keeps out of `numerical_rank` values: with truncate and
  /// the threshold flag, the rule; then at least 1; with truncate and the
  /// bond-limit flag, at most the limit. Never below 1.
  int64_t KeptRank(const Eigen::VectorXd& s, int64_t numerical_rank, bool truncate) const;

 private:
  bool limit_enabled_ = false;
  bool threshold_enabled_ = false;
  int64_t max_bond_dimension_ = 10;
  double threshold_ = 0.0;
  int32_t mode_ = 1;
};

/// Blocks smaller than this in both dimensions go to the Jacobi solver.
inline constexpr int kJacobiBelow = 16;

/// The largest ||U S V^H - M|| / ||M|| accepted from the divide-and-conquer
/// solver; a sound factorisation stays near 1e-14.
inline constexpr double kFactorisationTolerance = 1e-10;

/// Pivots of the rank-revealing QR below this fraction of the largest are
/// rounding noise that Eigen's divide-and-conquer solver must not see (an
/// order of magnitude below kNumericalRankCutoff); blocks that go to LAPACK's
/// bidiagonal solver (kLapackBidiagonalUpTo) skip the reduction.
inline constexpr double kReductionCutoff = 1e-13;

/// Blocks (or full-rank cores) whose smaller dimension is at most this are
/// decomposed as Eigen's divide-and-conquer solver does it, except that the
/// real bidiagonal in the middle goes to LAPACK's dbdsdc: Eigen's secular
/// equation solver costs more than the rest of the decomposition on small
/// blocks (timed on full-rank complex blocks: 0.21 against 0.34 ms at 32,
/// 0.93 against 1.68 ms at 64, 6.3 against 8.6 ms at 128; LAPACK's own zgesdd
/// took 0.25, 1.42 and 14.3 ms with the reference BLAS). From 256 on Eigen's
/// solver is the faster again (43 against 47 ms).
inline constexpr int kLapackBidiagonalUpTo = 128;

/// Which decomposition a split uses.
enum class SvdAlgorithm : int32_t {
  /// Jacobi sweeps below 16 x 16, divide and conquer from there on.
  Automatic = 0,
  /// Divide and conquer on every block (bidiagonalisation first): the
  /// "use_gesvd" flag.
  DivideAndConquer = 1,
  /// One-sided Jacobi on every block: the "use_gesvdj" flag.
  Jacobi = 2,
};

/// The two SVD solvers of one engine, built once and reused by every split.
/// Not copyable: a clone of an engine builds its own.
class SvdSolvers {
 public:
  SvdSolvers();
  SvdSolvers(const SvdSolvers&) = delete;
  SvdSolvers& operator=(const SvdSolvers&) = delete;

  /// Decomposes M with thin U and V (threshold 1e-12). With Automatic the
  /// divide-and-conquer solver takes blocks with 16 or more rows or columns,
  /// the Jacobi solver the others. Above kLapackBidiagonalUpTo in both
  /// dimensions the divide-and-conquer solver sees only the numerically
  /// full-rank core of M (see kReductionCutoff), so it may return fewer
  /// singular values than min(rows, cols); a divide-and-conquer result that
  /// does not reproduce M to kFactorisationTolerance is replaced by the
  /// Jacobi one. A block with a NaN or infinite entry throws
  /// std::runtime_error before any solver runs.
  void Compute(const Eigen::MatrixXcd& m);

  const Eigen::VectorXd& SingularValues() const;
  const Eigen::MatrixXcd& MatrixU() const;
  const Eigen::MatrixXcd& MatrixV() const;
  /// Values s_i >= max(1e-12 * s_0, smallest normal), counted from the top.
  int64_t NumericalRank() const;

  void SetAlgorithm(SvdAlgorithm algorithm) { algorithm_ = algorithm; }
  SvdAlgorithm GetAlgorithm() const { return algorithm_; }

 private:
  /// The divide-and-conquer path; false when its result is not usable.
  bool ComputeDivideAndConquer(const Eigen::MatrixXcd& m);
  /// Whether u_, s_, v_ hold finite factors that reproduce m to
  /// kFactorisationTolerance.
  bool Reproduces(const Eigen::MatrixXcd& m) const;
  /// Divide and conquer on x into thin factors u, v and descending values s
  /// (see kLapackBidiagonalUpTo); false when the solver reports a failure.
  bool DivideAndConquer(const Eigen::MatrixXcd& x, Eigen::MatrixXcd& u, Eigen::MatrixXcd& v, Eigen::VectorXd& s);
  /// The same on a block with at least as many rows as columns: Eigen's
  /// bidiagonalisation, LAPACK's dbdsdc on the bidiagonal, and Eigen's
  /// Householder reflections applied to its singular vectors.
  bool BidiagonalDivideAndConquer(const Eigen::MatrixXcd& tall, Eigen::MatrixXcd& u, Eigen::MatrixXcd& v,
                                  Eigen::VectorXd& s);

  Eigen::BDCSVD<Eigen::MatrixXcd> bdc_;
  Eigen::JacobiSVD<Eigen::MatrixXcd> jacobi_;
  Eigen::ColPivHouseholderQR<Eigen::MatrixXcd> reduction_;
  /// The divide-and-conquer factors of the whole block.
  Eigen::MatrixXcd u_, v_;
  Eigen::VectorXd s_;
  /// Factors of the reduced core, before they are mapped back to the block.
  Eigen::MatrixXcd core_u_, core_v_;
  /// dbdsdc's bidiagonal, its singular vectors and workspace, reused.
  Eigen::VectorXd diagonal_, superdiagonal_;
  Eigen::MatrixXd bidiagonal_u_, bidiagonal_vt_;
  Eigen::VectorXd lapack_work_;
  std::vector<int> lapack_iwork_;
  SvdAlgorithm algorithm_ = SvdAlgorithm::Automatic;
  bool last_was_bdc_ = false;
};

}  // namespace TensorNetworks
}  // namespace Vrel
