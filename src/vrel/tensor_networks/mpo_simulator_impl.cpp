/*
 * Applies gates, Kraus channels and projective measurements to the chain of site tensors and bond
 * weights. Every operator becomes a superoperator on the pair index p = ket + 2 bra of each site.
 * A one-site superoperator is applied to its site tensor in place and leaves the bonds alone. A
 * two-site one is applied to the contraction of the neighbouring sites and their weights, then
 * split back by SVD with truncation. A split that cuts rank can trigger a repair (Hermitize, then
 * trace restore), and the repairing_ flag keeps that repair from re-entering itself.
 */
#include "vrel/tensor_networks/mpo_simulator_impl.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

namespace Vrel {
namespace TensorNetworks {

namespace {

using Complex = std::complex<double>;

// The superoperator K . K^dagger of a one-site operator on pair indices
// k + 2b: S(k' + 2b', k + 2b) = K(k', k) conj(K(b', b)).
Eigen::Matrix4cd SingleSiteSuper(const Eigen::Matrix2cd& k) {
  // Each entry is K(ket) times conj(K(bra)); for K = diag(1, -1) this gives S = diag(1, -1, -1,
  // 1).
  Eigen::Matrix4cd s;
  for (int kp = 0; kp < 2; ++kp)
    for (int bp = 0; bp < 2; ++bp)
      for (int k0 = 0; k0 < 2; ++k0)
        for (int b0 = 0; b0 < 2; ++b0) s(kp + 2 * bp, k0 + 2 * b0) = k(kp, k0) * std::conj(k(bp, b0));
  return s;
}

// The superoperator of a two-site operator on pair indices p_lo + 4 p_hi
// (p = ket + 2 bra of each site). low_first: the left site carries the low bit
// of the operator's local index.
Eigen::MatrixXcd TwoSiteSuper(const Eigen::Matrix4cd& op, bool low_first) {
  // Maps the ket or bra bits of the two sites to the operator's row or column index; with
  // low_first false, lo = 1 and hi = 0 give 2.
  const auto local = [low_first](int lo, int hi) { return low_first ? lo + 2 * hi : hi + 2 * lo; };
  Eigen::MatrixXcd s(16, 16);
  for (int out = 0; out < 16; ++out)
    for (int in = 0; in < 16; ++in) {
      // Low two bits are the left site's pair, high two the right's; out = 6 is left (ket 0, bra
      // 1), right (ket 1, bra 0).
      const int plo = out & 3, phi = out >> 2, qlo = in & 3, qhi = in >> 2;
      const Complex ket = op(local(plo & 1, phi & 1), local(qlo & 1, qhi & 1));
      const Complex bra = op(local(plo >> 1, phi >> 1), local(qlo >> 1, qhi >> 1));
      s(out, in) = ket * std::conj(bra);
    }
  return s;
}

// Gamma(., p', .) <- sum_p S(p', p) Gamma(., p, .): for each right index the
// L x 4 block of (left, pair) entries times S^T.
void ApplySuperoperatorToSite(MpoSiteTensor& t, const Eigen::Matrix4cd& s) {
  // The tensor is stored with the left index fastest, then ket, bra and right, so each right index
  // owns a contiguous left x 4 block whose columns are the pair index.
  const Eigen::Matrix4cd st = s.transpose();
  const Eigen::Index left = t.dimension(0);
  for (Eigen::Index r = 0; r < t.dimension(3); ++r) {
    Eigen::Map<Eigen::MatrixXcd> block(t.data() + 4 * left * r, left, 4);
    // eval() is needed because the block is read and written in the same expression.
    block = (block * st).eval();
  }
}

// Resets the repair guard on every way out of a repair.
class GuardScope {
 public:
  // Saves the previous value so the destructor can put it back, also when an exception leaves the
  // scope.
  GuardScope(bool& guard, bool value) : guard_(guard), saved_(guard) { guard_ = value; }
  ~GuardScope() { guard_ = saved_; }
  // Hermitize reads this to tell whether it runs nested inside another repair.
  bool Saved() const { return saved_; }

 private:
  bool& guard_;
  bool saved_;
};

}  // namespace

// Returns the arity, 1 for 2x2 and 2 for 4x4; shape is checked before the entries are.
int MPOSimulatorImpl::ValidateOperatorMatrix(const Eigen::MatrixXcd& m) {
  if (m.rows() < 1 || m.rows() != m.cols())
    throw std::invalid_argument("Operator matrix must be a non-empty square matrix");
  if (m.rows() != 2 && m.rows() != 4) throw std::invalid_argument("MPO operators must have dimensions 2x2 or 4x4");
  for (Eigen::Index i = 0; i < m.size(); ++i)
    if (!std::isfinite(m.data()[i].real()) || !std::isfinite(m.data()[i].imag()))
      throw std::invalid_argument("Operator matrix elements must be finite");
  return m.rows() == 2 ? 1 : 2;
}

// Gates with other qubit counts yield an empty matrix, which ValidateOperatorMatrix rejects as not
// a non-empty square matrix.
Eigen::MatrixXcd MPOSimulatorImpl::GateMatrix(const QuantumGate& gate) {
  if (const auto* with_op = dynamic_cast<const Gates::QuantumGateWithOp<Eigen::MatrixXcd>*>(&gate))
    return with_op->GetRawOperatorMatrix();
  const size_t k = gate.GetQubitsNumber();
  if (k == 1) return gate.GetOperatorMatrix(1, 0);
  if (k == 2) return gate.GetOperatorMatrix(2, 0, 1);
  return Eigen::MatrixXcd();
}

// A single-site operator ignores s1; an index of -1 from ToSignedIndex fails the range check.
void MPOSimulatorImpl::ValidateOperatorSites(int arity, int64_t s0, int64_t s1) const {
  const int64_t n = static_cast<int64_t>(gammas_.size());
  if (s0 < 0 || s0 >= n) throw std::out_of_range("Qubit index out of bounds");
  if (arity < 2) return;
  if (s1 < 0 || s1 >= n) throw std::out_of_range("Qubit index out of bounds");
  if (s0 == s1) throw std::invalid_argument("Two qubit operators require distinct qubits");
  if (std::abs(s0 - s1) != 1) throw std::invalid_argument("Two qubit operators need to act on adjacent qubits");
}

void MPOSimulatorImpl::ApplySingleSiteOperator(MpoSiteTensor& site, const Eigen::Matrix2cd& op) {
  ApplySuperoperatorToSite(site, SingleSiteSuper(op));
}

void MPOSimulatorImpl::ApplySingleSiteSuperoperator(int64_t site, const Eigen::Matrix4cd& s) {
  ApplySuperoperatorToSite(gammas_[site], s);
}

// Requires s + 1 < n. Returns the 4L x 4R matrix of lambda[s-1] Gamma[s] lambda[s] Gamma[s+1]
// lambda[s+1], with rows l + L*p_left and columns r + R*p_right; an outer weight is used only
// where that bond exists.
Eigen::MatrixXcd MPOSimulatorImpl::ContractTwoSites(int64_t s) const {
  const int64_t n = static_cast<int64_t>(gammas_.size());
  const MpoSiteTensor& a = gammas_[s];
  const MpoSiteTensor& b = gammas_[s + 1];
  const Eigen::Index left = a.dimension(0), mid = a.dimension(3), right = b.dimension(3);
  // Left site as a 4L x M matrix (rows l + L*p are its storage order) with its
  // weights on both sides.
  Eigen::MatrixXcd lhs =
      Eigen::Map<const Eigen::MatrixXcd>(a.data(), 4 * left, mid) * lambdas_[s].cast<Complex>().asDiagonal();
  // The left weight scales the row of index l inside every pair segment.
  if (s > 0) {
    const MpoBondVector& w = lambdas_[s - 1];
    for (Eigen::Index j = 0; j < mid; ++j)
      for (int p = 0; p < 4; ++p) lhs.col(j).segment(p * left, left).array() *= w.cast<Complex>().array();
  }
  // Right site rearranged to columns r + R*p, its right weight included.
  Eigen::MatrixXcd rhs(mid, 4 * right);
  // A right bond exists only when a site follows s + 1; for n = 3 and s = 1 the right weight is 1.
  const bool weigh_right = s + 2 < n;
  for (Eigen::Index r = 0; r < right; ++r)
    for (int p = 0; p < 4; ++p) {
      const double w = weigh_right ? lambdas_[s + 1][r] : 1.0;
      // The right site's storage index is j + M*(p + 4r); it is regrouped so that the pair index p
      // becomes the slower column index.
      rhs.col(r + right * p) = Eigen::Map<const Eigen::VectorXcd>(b.data() + mid * (p + 4 * r), mid) * w;
    }
  Eigen::MatrixXcd m(4 * left, 4 * right);
  m.noalias() = lhs * rhs;
  return m;
}

// Splits a two-site matrix back into two site tensors and the bond weight between them. Returns
// true only when truncation kept fewer values than the numerical rank, so dropping values that are
// numerically zero is not a cut.
bool MPOSimulatorImpl::SplitTwoSites(const Eigen::MatrixXcd& m, int64_t lo, int64_t hi, bool truncate) {
  const int64_t n = static_cast<int64_t>(gammas_.size());
  const Eigen::Index left = m.rows() / 4, right = m.cols() / 4;
  svd_.Compute(m);
  const Eigen::VectorXd& sv = svd_.SingularValues();
  const int64_t c = svd_.NumericalRank();
  // KeptRank's answer is capped at the number of singular values.
  const int64_t keep = std::min<int64_t>(truncation_.KeptRank(sv, c, truncate), sv.size());
  const bool cut = truncate && keep < c;

  MpoSiteTensor a(left, 2, 2, keep);
  // U's rows are already in the left site's storage order, so its kept columns are copied whole.
  Eigen::Map<Eigen::MatrixXcd>(a.data(), 4 * left, keep) = svd_.MatrixU().leftCols(keep);
  MpoSiteTensor b(keep, 2, 2, right);
  // Column r + R*p of V^H goes to the right site's slab for (p, r), undoing the regrouping of
  // ContractTwoSites.
  const Eigen::MatrixXcd vh = svd_.MatrixV().leftCols(keep).adjoint();
  for (Eigen::Index r = 0; r < right; ++r)
    for (int p = 0; p < 4; ++p)
      Eigen::Map<Eigen::VectorXcd>(b.data() + keep * (p + 4 * r), keep) = vh.col(r + right * p);

  // Divide the outer weights back out; weights that are negligible against
  // the largest one would blow rounding up, so their rows become zero.
  if (lo > 0) {
    const MpoBondVector& w = lambdas_[lo - 1];
    // Weights at or below this fraction of the largest weight give a zero factor; an index past
    // the weight vector counts as weight 0.
    const double floor = kNumericalRankCutoff * (w.size() ? w.maxCoeff() : 0.0);
    for (Eigen::Index l = 0; l < left; ++l) {
      const double x = l < w.size() ? w[l] : 0.0;
      const Complex f = x > floor ? Complex(1.0 / x, 0.0) : Complex(0.0, 0.0);
      for (Eigen::Index j = 0; j < keep; ++j)
        for (int p = 0; p < 4; ++p) a.data()[l + left * (p + 4 * j)] *= f;
    }
  }
  // The right weight is divided out only where a bond exists to the right; each right index owns
  // 4*keep contiguous entries.
  if (hi + 1 < n) {
    const MpoBondVector& w = lambdas_[hi];
    const double floor = kNumericalRankCutoff * (w.size() ? w.maxCoeff() : 0.0);
    for (Eigen::Index r = 0; r < right; ++r) {
      const double x = r < w.size() ? w[r] : 0.0;
      const Complex f = x > floor ? Complex(1.0 / x, 0.0) : Complex(0.0, 0.0);
      Eigen::Map<Eigen::VectorXcd>(b.data() + 4 * keep * r, 4 * keep) *= f;
    }
  }
  // The new bond is written only after the outer weights were read, so the neighbouring bonds stay
  // intact.
  lambdas_[lo] = sv.head(keep);
  gammas_[lo] = std::move(a);
  gammas_[hi] = std::move(b);
  return cut;
}

// Does nothing without a cut or while a repair is running, since the repair's own splits can cut
// again. Hermitize sees the guard already set and skips its own trace restore, so the restore here
// runs once, after it.
void MPOSimulatorImpl::RepairAfterTruncation(bool cut) {
  if (!cut || repairing_) return;
  if (hermitize_) {
    GuardScope guard(repairing_, true);
    Hermitize();
    if (restore_trace_) RestoreTraceIfPositive();
  } else if (restore_trace_) {
    GuardScope guard(repairing_, true);
    RestoreTraceIfPositive();
  }
}

// Block (i & 3, i >> 2) of theta holds pair values (p_lo, p_hi); each nonzero S(o, i) adds that
// block, scaled, into output block (o & 3, o >> 2). The result is split with truncation and
// repaired if that cut.
void MPOSimulatorImpl::ApplyTwoSiteSuperoperator(const Eigen::MatrixXcd& s, int64_t lo) {
  const Eigen::MatrixXcd theta = ContractTwoSites(lo);
  const Eigen::Index left = theta.rows() / 4, right = theta.cols() / 4;
  Eigen::MatrixXcd out = Eigen::MatrixXcd::Zero(theta.rows(), theta.cols());
  for (int o = 0; o < 16; ++o)
    for (int i = 0; i < 16; ++i) {
      const Complex c = s(o, i);
      if (c == Complex(0.0, 0.0)) continue;
      out.block(left * (o & 3), right * (o >> 2), left, right) +=
          c * theta.block(left * (i & 3), right * (i >> 2), left, right);
    }
  RepairAfterTruncation(SplitTwoSites(out, lo, lo + 1, true));
}

void MPOSimulatorImpl::ApplyTwoSiteOperator(const Eigen::Matrix4cd& op, int64_t s0, int64_t s1) {
  // The gate's first qubit carries the low bit; s0 = 5 and s1 = 4 give low_first false and lo = 4.
  ApplyTwoSiteSuperoperator(TwoSiteSuper(op, s0 < s1), std::min(s0, s1));
}

// The matrix arity must equal the gate's qubit count, so a 4x4 matrix on a one-qubit gate throws.
int MPOSimulatorImpl::ValidateOperator(const QuantumGate& gate, const Eigen::MatrixXcd& m, int64_t s0,
                                       int64_t s1) const {
  const int arity = ValidateOperatorMatrix(m);
  if (static_cast<size_t>(arity) != gate.GetQubitsNumber())
    throw std::invalid_argument("Operator matrix dimensions do not match its declared arity");
  ValidateOperatorSites(arity, s0, s1);
  return arity;
}

// A one-site gate changes no bond and cannot truncate; a two-site gate can truncate and repair.
void MPOSimulatorImpl::ApplyOperator(const QuantumGate& gate, int64_t s0, int64_t s1) {
  const Eigen::MatrixXcd m = GateMatrix(gate);
  const int arity = ValidateOperator(gate, m, s0, s1);
  if (arity == 1)
    ApplySingleSiteOperator(gammas_[s0], m);
  else
    ApplyTwoSiteOperator(m, s0, s1);
}

void MPOSimulatorImpl::ApplyOperator(const AppliedGate& gate) {
  ApplyOperator(gate, ToSignedIndex(gate.GetQubit0()), ToSignedIndex(gate.GetQubit1()));
}

// Works on a copy taken first: any failure in the apply or the trace check puts the saved chain
// back before rethrowing. The trace is linear in each site, so scaling site 0 by 1/t divides rho
// by t; t = 0.25 gives a factor of 4.
void MPOSimulatorImpl::ApplyOperatorAndRenormalize(const Eigen::MatrixXcd& m, int arity, int64_t s0, int64_t s1) {
  std::vector<MpoBondVector> lambdas = lambdas_;
  std::vector<MpoSiteTensor> gammas = gammas_;
  try {
    if (arity == 1)
      ApplySingleSiteOperator(gammas_[s0], m);
    else
      ApplyTwoSiteOperator(m, s0, s1);
    const Complex t = Trace();
    // Only a safely positive trace may normalise: dividing by a negative or
    // tiny one would flip or blow up rho instead of reporting the failure.
    if (!IsSafelyPositiveTrace(t))
      throw std::runtime_error("Cannot normalize an MPO state with zero or non-finite trace");
    ScaleSite(0, 1.0 / t);
  } catch (...) {
    lambdas_ = std::move(lambdas);
    gammas_ = std::move(gammas);
    throw;
  }
}

void MPOSimulatorImpl::ApplyOperatorAndNormalize(const QuantumGate& gate, int64_t s0, int64_t s1) {
  const Eigen::MatrixXcd m = GateMatrix(gate);
  ApplyOperatorAndRenormalize(m, ValidateOperator(gate, m, s0, s1), s0, s1);
}

void MPOSimulatorImpl::ApplyOperatorAndNormalize(const AppliedGate& gate) {
  ApplyOperatorAndNormalize(gate, ToSignedIndex(gate.GetQubit0()), ToSignedIndex(gate.GetQubit1()));
}

void MPOSimulatorImpl::CheckKrausCompleteness(const std::vector<Eigen::MatrixXcd>& kraus) const {
  if (kraus_mode_ == 0 || kraus.empty()) return;
  const Eigen::Index d = kraus.front().rows();
  Eigen::MatrixXcd s = Eigen::MatrixXcd::Zero(d, d);
  for (const auto& k : kraus) s.noalias() += k.adjoint() * k;
  const double r = (s - Eigen::MatrixXcd::Identity(d, d)).norm();
  if (r <= 1e-10) return;
  if (kraus_mode_ == 1) {
    std::cerr << "Kraus operators do not satisfy the completeness relation (residual " << r << ")" << std::endl;
    return;
  }
  throw std::invalid_argument("Kraus operators do not satisfy the completeness relation");
}

// Superoperators are linear in the channel, so their sum is the channel's superoperator.
void MPOSimulatorImpl::ApplyChannelOnSites(const std::vector<Eigen::MatrixXcd>& kraus, int arity, int64_t s0,
                                           int64_t s1) {
  CheckKrausCompleteness(kraus);
  // The whole channel is summed into one superoperator first, so a two-site
  // channel costs one split whatever the number of operators.
  if (arity == 1) {
    Eigen::Matrix4cd s = Eigen::Matrix4cd::Zero();
    for (const auto& k : kraus) s += SingleSiteSuper(k);
    ApplySingleSiteSuperoperator(s0, s);
    return;
  }
  Eigen::MatrixXcd s = Eigen::MatrixXcd::Zero(16, 16);
  for (const auto& k : kraus) s += TwoSiteSuper(k, s0 < s1);
  ApplyTwoSiteSuperoperator(s, std::min(s0, s1));
}

// An empty list does nothing, not even a site check. Every operator must have the first one's
// arity.
void MPOSimulatorImpl::ApplyKrausChannel(const std::vector<Eigen::MatrixXcd>& kraus, int64_t s0, int64_t s1) {
  if (kraus.empty()) return;
  const int arity = ValidateOperatorMatrix(kraus.front());
  for (const auto& k : kraus)
    if (ValidateOperatorMatrix(k) != arity)
      throw std::invalid_argument("All Kraus operators need to have the same arity");
  ValidateOperatorSites(arity, s0, s1);
  ApplyChannelOnSites(kraus, arity, s0, s1);
}

// Each operator's matrix must fit its declared qubit count, and all operators must share one
// arity. Sites come from the first operator; the others must match it, comparing the second qubit
// only for two-site channels.
void MPOSimulatorImpl::ApplyKrausChannel(const std::vector<AppliedGate>& kraus) {
  if (kraus.empty()) return;
  std::vector<Eigen::MatrixXcd> matrices;
  matrices.reserve(kraus.size());
  int arity = 0;
  for (const auto& g : kraus) {
    const int a = ValidateOperatorMatrix(g.GetRawOperatorMatrix());
    if (static_cast<size_t>(a) != g.GetQubitsNumber())
      throw std::invalid_argument("Operator matrix dimensions do not match its declared arity");
    if (arity == 0) arity = a;
    if (a != arity) throw std::invalid_argument("All Kraus operators need to have the same arity");
    matrices.push_back(g.GetRawOperatorMatrix());
  }
  const int64_t s0 = ToSignedIndex(kraus.front().GetQubit0()), s1 = ToSignedIndex(kraus.front().GetQubit1());
  ValidateOperatorSites(arity, s0, s1);
  for (const auto& g : kraus)
    if (ToSignedIndex(g.GetQubit0()) != s0 || (arity == 2 && ToSignedIndex(g.GetQubit1()) != s1))
      throw std::invalid_argument("All Kraus operators need to act on the same qubits");
  ApplyChannelOnSites(matrices, arity, s0, s1);
}

// Only bonds wider than the maximum are re-split, left to right; one repair follows all the
// splits, not each one.
void MPOSimulatorImpl::Trim() {
  if (!truncation_.IsMaxBondDimensionEnabled() || lambdas_.empty()) return;
  bool cut = false;
  for (size_t i = 0; i < lambdas_.size(); ++i) {
    if (lambdas_[i].size() <= truncation_.GetMaxBondDimension()) continue;
    const Eigen::MatrixXcd theta = ContractTwoSites(static_cast<int64_t>(i));
    cut = SplitTwoSites(theta, static_cast<int64_t>(i), static_cast<int64_t>(i) + 1, true) || cut;
  }
  RepairAfterTruncation(cut);
}

// Two sweeps of untruncated splits, left to right and then right to left, so that each bond's
// weights become singular values of its two-site contraction.
void MPOSimulatorImpl::Recanonicalize() {
  const int64_t bonds = static_cast<int64_t>(lambdas_.size());
  for (int64_t i = 0; i < bonds; ++i) SplitTwoSites(ContractTwoSites(i), i, i + 1, false);
  for (int64_t i = bonds - 1; i >= 0; --i) SplitTwoSites(ContractTwoSites(i), i, i + 1, false);
}

// Replaces rho by (rho + rho^dagger) / 2 using a direct sum of the chain and its adjoint.
void MPOSimulatorImpl::Hermitize() {
  GuardScope guard(repairing_, true);
  const size_t n = gammas_.size();
  // The adjoint chain exchanges ket and bra and conjugates.
  std::vector<MpoSiteTensor> adjoint(n);
  // Swapping the ket and bra indices, with conjugation, gives the adjoint's site tensors.
  const Eigen::array<Eigen::Index, 4> swap_ket_bra{0, 2, 1, 3};
  for (size_t i = 0; i < n; ++i) adjoint[i] = gammas_[i].shuffle(swap_ket_bra).conjugate();
  // Absorb every bond into the site on its left, in both chains, so that the
  // direct sum needs no weights.
  for (size_t i = 0; i + 1 < n; ++i) {
    const MpoBondVector& w = lambdas_[i];
    for (auto* chain : {&gammas_, &adjoint}) {
      MpoSiteTensor& t = (*chain)[i];
      const Eigen::Index block = 4 * t.dimension(0);
      for (Eigen::Index r = 0; r < t.dimension(3); ++r)
        Eigen::Map<Eigen::VectorXcd>(t.data() + block * r, block) *= (r < w.size() ? w[r] : 0.0);
    }
  }
  // With one site there are no bonds, so the two tensors are simply added.
  if (n == 1) {
    gammas_[0] = (gammas_[0] + adjoint[0]).eval();
  } else {
    for (size_t i = 0; i < n; ++i) {
      const MpoSiteTensor& a = gammas_[i];
      const MpoSiteTensor& b = adjoint[i];
      const Eigen::Index la = a.dimension(0), ra = a.dimension(3), lb = b.dimension(0), rb = b.dimension(3);
      // The first site keeps left dimension 1 and the last right dimension 1, so contracting the
      // chain sums both chains. A middle site with la = ra = lb = rb = 2 becomes 4 x 4 on its
      // bonds, with the adjoint block at offset (2, 2).
      const Eigen::Index left = i == 0 ? 1 : la + lb, right = i + 1 == n ? 1 : ra + rb;
      const Eigen::Index off_l = i == 0 ? 0 : la, off_r = i + 1 == n ? 0 : ra;
      MpoSiteTensor t(left, 2, 2, right);
      t.setZero();
      for (Eigen::Index r = 0; r < ra; ++r)
        for (int k = 0; k < 2; ++k)
          for (int bb = 0; bb < 2; ++bb)
            for (Eigen::Index l = 0; l < la; ++l) t(l, k, bb, r) = a(l, k, bb, r);
      for (Eigen::Index r = 0; r < rb; ++r)
        for (int k = 0; k < 2; ++k)
          for (int bb = 0; bb < 2; ++bb)
            for (Eigen::Index l = 0; l < lb; ++l) t(off_l + l, k, bb, off_r + r) = b(l, k, bb, r);
      gammas_[i] = std::move(t);
    }
    // The weights are already inside the sites, so every bond weight becomes 1.
    for (size_t i = 0; i + 1 < n; ++i) lambdas_[i] = MpoBondVector::Ones(gammas_[i].dimension(3));
  }
  ScaleSite(0, 0.5);
  Recanonicalize();
  // The direct sum doubles the bond dimensions and Recanonicalize does not truncate. With a
  // threshold set, every bond is re-split; with only a limit, just the bonds over it.
  const bool limit = truncation_.IsMaxBondDimensionEnabled(), threshold = truncation_.IsThresholdEnabled();
  if (limit || threshold) {
    for (size_t i = 0; i < lambdas_.size(); ++i) {
      if (limit && !threshold && lambdas_[i].size() <= truncation_.GetMaxBondDimension()) continue;
      const int64_t s = static_cast<int64_t>(i);
      SplitTwoSites(ContractTwoSites(s), s, s + 1, true);
    }
  }
  // Saved() is false only when no other repair was running; nested calls leave the trace restore
  // to their caller.
  const bool outermost = !guard.Saved();
  if (restore_trace_ && outermost) {
    repairing_ = false;
    RestoreTraceIfPositive();
  }
}

// The bit is drawn from the clamped probability of 0. The projection of that outcome is applied to
// a copy of the site, which is then swapped in; the old site is kept so a failing trace can put it
// back. The state is then divided by the trace, the outcome's probability.
bool MPOSimulatorImpl::MeasureQubit(int64_t site) {
  CheckSite(site);
  const double p0 = CheckMpoMeasurementProbability(GetQubitProbability(site, true));
  // Outcome 1 when the draw is at least p0: with p0 = 0.3, a draw of 0.5 gives 1 and 0.2 gives 0.
  const bool outcome = !(p0 > Uniform());
  MpoSiteTensor projected = gammas_[site];
  ApplySingleSiteOperator(projected,
                          outcome ? one_projection_.GetRawOperatorMatrix() : zero_projection_.GetRawOperatorMatrix());
  std::swap(gammas_[site], projected);
  const Complex t = Trace();
  // The projected trace must be a safely positive probability: a negative or
  // tiny one (from truncation) would flip or blow up rho.
  if (!IsSafelyPositiveTrace(t)) {
    std::swap(gammas_[site], projected);
    throw std::runtime_error("Cannot collapse an MPO state onto a zero-probability outcome");
  }
  ScaleSite(site, 1.0 / t);
  return outcome;
}

// Every index is checked before any collapse. Sites are then measured in ascending order, each
// conditioned on the earlier collapses; a throw at a later site leaves those collapses in place.
MPOSimulatorImpl::Outcomes MPOSimulatorImpl::Measure(const std::set<int64_t>& sites) {
  for (int64_t s : sites) CheckSite(s);
  Outcomes out;
  for (int64_t s : sites) out[s] = MeasureQubit(s);
  return out;
}

}  // namespace TensorNetworks
}  // namespace Vrel
