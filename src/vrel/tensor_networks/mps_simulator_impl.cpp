#include "vrel/tensor_networks/mps_simulator_impl.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "utils/interrupt.h"

namespace Vrel {
namespace TensorNetworks {

namespace {

using Complex = std::complex<double>;
using ConstSlice = Eigen::Map<const Eigen::MatrixXcd, 0, Eigen::OuterStride<>>;

// The L x R matrix of physical index p of a site (see mps_simulator_base.cpp).
ConstSlice Slice(const SiteTensor& t, int64_t p) {
  const Eigen::Index left = t.dimension(0);
  return ConstSlice(t.data() + left * p, left, t.dimension(2), Eigen::OuterStride<>(2 * left));
}

// A site seen as a 2L x R matrix: row l + L*p, column r.
Eigen::Map<const Eigen::MatrixXcd> AsTall(const SiteTensor& t) {
  return Eigen::Map<const Eigen::MatrixXcd>(t.data(), 2 * t.dimension(0), t.dimension(2));
}

// Probability of outcome 0 from the weights of both outcomes. In exact
// canonical form zero + one is the probability of the condition already
// drawn; after truncation the chain is canonical only approximately, and
// normalising by the pair keeps the two probabilities a distribution instead
// of drifting out of [0, 1].
double ZeroShare(double zero, double one, double fallback) {
  const double total = zero + one;
  return total > 0 && std::isfinite(total) ? zero / total : zero / fallback;
}

// Divides an environment row of squared norm `norm` by sqrt(norm) and sets
// the probability that stands beside it (the fallback of ZeroShare) to 1, the
// probability of the prefix once the row is normalised. A row of norm 0 or a
// non-finite norm is left as it is.
template <typename Row>
void RescaleRow(Row&& row, double& probability, double norm) {
  if (!(norm > 0) || !std::isfinite(norm)) return;
  row /= std::sqrt(norm);
  probability = 1.0;
}

}  // namespace

void MPSSimulatorImpl::ApplySingleQubitGate(SiteTensor& site, const Eigen::MatrixXcd& gate) {
  const Complex g00 = gate(0, 0), g01 = gate(0, 1), g10 = gate(1, 0), g11 = gate(1, 1);
  const Eigen::Index left = site.dimension(0);
  Complex* data = site.data();
  for (Eigen::Index r = 0; r < site.dimension(2); ++r) {
    Complex* a = data + 2 * left * r;
    Complex* b = a + left;
    for (Eigen::Index l = 0; l < left; ++l) {
      const Complex x = a[l], y = b[l];
      a[l] = g00 * x + g01 * y;
      b[l] = g10 * x + g11 * y;
    }
  }
}

void MPSSimulatorImpl::ApplyGate(const QuantumGate& gate, int64_t q0, int64_t q1) {
  const size_t k = gate.GetQubitsNumber();
  const int64_t n = static_cast<int64_t>(gammas_.size());
  if (k > 2) throw std::invalid_argument("Three qubit gates not supported");
  if (q0 < 0 || q0 >= n || (k == 2 && (q1 < 0 || q1 >= n))) throw std::invalid_argument("Qubit index out of bounds");
  if (k == 2 && std::abs(q0 - q1) != 1) throw std::invalid_argument("Two qubit gates need to act on adjacent qubits");
  const auto* with_op = dynamic_cast<const Gates::QuantumGateWithOp<Eigen::MatrixXcd>*>(&gate);
  if (k == 2) {
    ApplyTwoQubitGate(gate, q0, q1, false);
    return;
  }
  if (!with_op || with_op->GetRawOperatorMatrix().rows() != 2 || with_op->GetRawOperatorMatrix().cols() != 2)
    throw std::invalid_argument("Gate matrix does not match its qubit count");
  ApplySingleQubitGate(gammas_[q0], with_op->GetRawOperatorMatrix());
}

Eigen::MatrixXcd MPSSimulatorImpl::ContractTwoSites(int64_t s) const {
  const int64_t n = static_cast<int64_t>(gammas_.size());
  const SiteTensor& a = gammas_[s];
  const SiteTensor& b = gammas_[s + 1];
  const Eigen::Index left = a.dimension(0), mid = a.dimension(2), right = b.dimension(2);

  // Left site with both of its weights: rows l + L*x scaled by Lambda_{s-1},
  // columns by Lambda_s.
  Eigen::MatrixXcd lhs = AsTall(a) * lambdas_[s].cast<Complex>().asDiagonal();
  if (s > 0) {
    const BondVector& w = lambdas_[s - 1];
    for (int x = 0; x < 2; ++x)
      lhs.middleRows(x * left, left) = w.cast<Complex>().asDiagonal() * lhs.middleRows(x * left, left);
  }
  // Right site rearranged to columns r + R*y, its right weight included.
  Eigen::MatrixXcd rhs(mid, 2 * right);
  const bool weigh_right = s + 2 < n;
  for (int y = 0; y < 2; ++y) {
    if (weigh_right)
      rhs.middleCols(y * right, right) = Slice(b, y) * lambdas_[s + 1].cast<Complex>().asDiagonal();
    else
      rhs.middleCols(y * right, right) = Slice(b, y);
  }
  Eigen::MatrixXcd m(2 * left, 2 * right);
  m.noalias() = lhs * rhs;
  return m;
}

void MPSSimulatorImpl::ApplyTwoQubitGate(const QuantumGate& gate, int64_t a, int64_t b, bool no_gate) {
  if (gate.IsSwapGate() || no_gate) {
    const int64_t lo = std::min(a, b), hi = std::max(a, b);
    Eigen::MatrixXcd m = ContractTwoSites(lo);
    if (gate.IsSwapGate()) {
      // A swap exchanges the physical indices of the block: no matrix product.
      const Eigen::Index left = gammas_[lo].dimension(0), right = gammas_[hi].dimension(2);
      Eigen::MatrixXcd tmp = m.block(0, right, left, right);
      m.block(0, right, left, right) = m.block(left, 0, left, right);
      m.block(left, 0, left, right) = tmp;
    }
    SplitTwoSites(m, lo, hi, true, solvers_);
    return;
  }
  const auto* with_op = dynamic_cast<const Gates::QuantumGateWithOp<Eigen::MatrixXcd>*>(&gate);
  if (!with_op || with_op->GetRawOperatorMatrix().rows() != 4 || with_op->GetRawOperatorMatrix().cols() != 4)
    throw std::invalid_argument("Gate matrix does not match its qubit count");
  ApplyTwoQubitMatrix(with_op->GetRawOperatorMatrix(), a, b, solvers_);
}

void MPSSimulatorImpl::ApplyTwoQubitMatrix(const Eigen::Matrix4cd& g, int64_t a, int64_t b, SvdSolvers& solvers) {
  const int64_t lo = std::min(a, b), hi = std::max(a, b);
  const Eigen::MatrixXcd m = ContractTwoSites(lo);
  const Eigen::Index left = gammas_[lo].dimension(0), right = gammas_[hi].dimension(2);
  const bool qubit0_low = a < b;
  // Local index of the gate matrix for bits (x at site lo, y at site hi).
  const auto local = [qubit0_low](int x, int y) { return qubit0_low ? x + 2 * y : y + 2 * x; };
  Eigen::MatrixXcd out = Eigen::MatrixXcd::Zero(2 * left, 2 * right);
  for (int ox = 0; ox < 2; ++ox)
    for (int oy = 0; oy < 2; ++oy)
      for (int ix = 0; ix < 2; ++ix)
        for (int iy = 0; iy < 2; ++iy) {
          const Complex c = g(local(ox, oy), local(ix, iy));
          if (c == Complex(0.0, 0.0)) continue;
          out.block(ox * left, oy * right, left, right) += c * m.block(ix * left, iy * right, left, right);
        }
  SplitTwoSites(out, lo, hi, true, solvers);
}

void MPSSimulatorImpl::ApplyTwoQubitMatrices(const std::vector<SitePairGate>& gates, int threads) {
  if (gates.empty()) return;
  if (threads <= 1 || gates.size() == 1) {
    for (const SitePairGate& gate : gates) ApplyTwoQubitMatrix(gate.matrix, gate.a, gate.b, solvers_);
    return;
  }
  // The pairs share no site, so each update reads only weights that no
  // other one writes (bond lo - 1 and hi stay as they are; bond lo is its
  // own): the updates are independent and give the same chain in any order.
  // The costliest blocks start first, each thread splitting with solvers of
  // its own.
  const int team = static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), gates.size()));
  while (team_solvers_.size() < static_cast<size_t>(team)) team_solvers_.push_back(std::make_unique<SvdSolvers>());
  for (auto& solvers : team_solvers_) solvers->SetAlgorithm(solvers_.GetAlgorithm());
  std::vector<std::pair<double, size_t>> order(gates.size());
  for (size_t i = 0; i < gates.size(); ++i) {
    const int64_t lo = std::min(gates[i].a, gates[i].b);
    const double rows = static_cast<double>(gammas_[lo].dimension(0));
    const double cols = static_cast<double>(gammas_[lo + 1].dimension(2));
    const double inner = static_cast<double>(gammas_[lo].dimension(2));
    order[i] = {-(rows * cols * (rows + cols + inner)), i};
  }
  std::sort(order.begin(), order.end());
  const Utils::InterruptWatch watch;
  std::atomic<bool> stop{false};
  std::exception_ptr failure;
  const int64_t count = static_cast<int64_t>(gates.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
  for (int64_t k = 0; k < count; ++k) {
    if (stop.load(std::memory_order_relaxed)) continue;
    if (watch.Poll()) {
      stop.store(true, std::memory_order_relaxed);
      continue;
    }
    const SitePairGate& gate = gates[order[static_cast<size_t>(k)].second];
    try {
      ApplyTwoQubitMatrix(gate.matrix, gate.a, gate.b, *team_solvers_[static_cast<size_t>(omp_get_thread_num())]);
    } catch (...) {
#pragma omp critical(mps_layer_failure)
      if (!failure) failure = std::current_exception();
      stop.store(true, std::memory_order_relaxed);
    }
  }
  if (failure) std::rethrow_exception(failure);
  watch.ThrowIfStopped();
}

void MPSSimulatorImpl::SplitTwoSites(const Eigen::MatrixXcd& m, int64_t lo, int64_t hi, bool truncate) {
  SplitTwoSites(m, lo, hi, truncate, solvers_);
}

void MPSSimulatorImpl::SplitTwoSites(const Eigen::MatrixXcd& m, int64_t lo, int64_t hi, bool truncate,
                                     SvdSolvers& solvers) {
  const int64_t n = static_cast<int64_t>(gammas_.size());
  const Eigen::Index left = m.rows() / 2, right = m.cols() / 2;
  solvers.Compute(m);
  const Eigen::VectorXd& s = solvers.SingularValues();
  const int64_t keep = std::min<int64_t>(settings_.KeptRank(s, solvers.NumericalRank(), truncate), s.size());

  BondVector bond = s.head(keep);
  const double norm = bond.norm();
  if (norm > 0) bond /= norm;

  // Left site (L, 2, keep): element (l, x, j) = U(l + L*x, j), which is the
  // column-major storage of U's first keep columns.
  SiteTensor site_lo(left, 2, keep);
  Eigen::Map<Eigen::MatrixXcd>(site_lo.data(), 2 * left, keep) = solvers.MatrixU().leftCols(keep);
  // Right site (keep, 2, R): element (j, y, r) = conj(V(r + R*y, j)).
  SiteTensor site_hi(keep, 2, right);
  const Eigen::MatrixXcd& v = solvers.MatrixV();
  for (Eigen::Index r = 0; r < right; ++r)
    for (int y = 0; y < 2; ++y)
      for (Eigen::Index j = 0; j < keep; ++j) site_hi(j, y, r) = std::conj(v(r + right * y, j));

  // Divide the outer weights back out (Gamma form); weights that are
  // negligible against their bond's largest value give 0, not a division.
  if (lo > 0) {
    const BondVector& w = lambdas_[lo - 1];
    const double floor = 1e-12 * w[0];
    for (Eigen::Index l = 0; l < left; ++l) {
      const bool ok = l < w.size() && w[l] > floor;
      const double f = ok ? 1.0 / w[l] : 0.0;
      for (int x = 0; x < 2; ++x)
        for (Eigen::Index j = 0; j < keep; ++j) site_lo(l, x, j) *= f;
    }
  }
  if (hi + 1 < n) {
    const BondVector& w = lambdas_[hi];
    const double floor = 1e-12 * w[0];
    for (Eigen::Index r = 0; r < right; ++r) {
      const bool ok = r < w.size() && w[r] > floor;
      const double f = ok ? 1.0 / w[r] : 0.0;
      for (int y = 0; y < 2; ++y)
        for (Eigen::Index j = 0; j < keep; ++j) site_hi(j, y, r) *= f;
    }
  }
  lambdas_[lo] = std::move(bond);
  gammas_[lo] = std::move(site_lo);
  gammas_[hi] = std::move(site_hi);
}

void MPSSimulatorImpl::Resplit(int64_t lo) { SplitTwoSites(ContractTwoSites(lo), lo, lo + 1, true); }

void MPSSimulatorImpl::Trim() {
  if (!settings_.IsMaxBondDimensionEnabled()) return;
  for (size_t i = 0; i < lambdas_.size(); ++i)
    if (lambdas_[i].size() > settings_.GetMaxBondDimension()) Resplit(static_cast<int64_t>(i));
}

void MPSSimulatorImpl::Recanonicalize() {
  const int64_t bonds = static_cast<int64_t>(lambdas_.size());
  for (int64_t i = 0; i < bonds; ++i) SplitTwoSites(ContractTwoSites(i), i, i + 1, false);
  for (int64_t i = bonds - 1; i >= 0; --i) SplitTwoSites(ContractTwoSites(i), i, i + 1, false);
}

void MPSSimulatorImpl::Project(int64_t site, bool outcome, double p) {
  Eigen::MatrixXcd proj = outcome ? one_projection_.GetRawOperatorMatrix() : zero_projection_.GetRawOperatorMatrix();
  proj /= std::sqrt(p);
  ApplySingleQubitGate(gammas_[site], proj);
}

void MPSSimulatorImpl::ResplitRight(int64_t from, int64_t to) {
  for (int64_t i = from; i < to && lambdas_[i].size() != 1; ++i) Resplit(i);
}

void MPSSimulatorImpl::ResplitLeft(int64_t from) {
  for (int64_t i = from; i >= 1 && lambdas_[i - 1].size() != 1; --i) Resplit(i - 1);
}

bool MPSSimulatorImpl::MeasureQubit(int64_t site) {
  const int64_t n = static_cast<int64_t>(gammas_.size());
  if (site < 0 || site >= n) throw std::invalid_argument("Qubit index out of bounds");
  const double u = Draw();
  const double p0 =
      CheckMpsMeasurementProbability(ZeroShare(GetQubitProbability(site, true), GetQubitProbability(site, false), 1.0));
  const bool outcome = DecideOutcome(p0, u);
  Project(site, outcome, outcome ? 1 - p0 : p0);
  ResplitRight(site, n - 1);
  ResplitLeft(site);
  return outcome;
}

MPSSimulatorImpl::Outcomes MPSSimulatorImpl::Measure(const std::set<int64_t>& sites) {
  Outcomes result;
  if (sites.empty()) return result;
  const int64_t n = static_cast<int64_t>(gammas_.size());
  // Every site is checked before the first collapse.
  if (*sites.begin() < 0 || *sites.rbegin() >= n) throw std::invalid_argument("Qubit index out of bounds");
  for (auto it = sites.begin(); it != sites.end(); ++it) {
    const auto next = std::next(it);
    if (next == sites.end()) {
      result[*it] = MeasureQubit(*it);
      break;
    }
    const int64_t s = *it;
    const double u = Draw();
    const double p0 =
        CheckMpsMeasurementProbability(ZeroShare(GetQubitProbability(s, true), GetQubitProbability(s, false), 1.0));
    const bool outcome = DecideOutcome(p0, u);
    result[s] = outcome;
    Project(s, outcome, outcome ? 1 - p0 : p0);
    // The next measured site re-splits the rest of the chain itself.
    ResplitRight(s, *next);
    ResplitLeft(s);
  }
  return result;
}

MPSSimulatorImpl::Outcomes MPSSimulatorImpl::SampleSitesNoCollapse(int64_t last) {
  Outcomes result;
  const int64_t n = static_cast<int64_t>(gammas_.size());
  if (n == 0) return result;
  result.reserve(static_cast<size_t>(last + 1));
  // env is the row vector of the outcomes drawn so far, weighted by the bond
  // to its right; c is their probability.
  Eigen::RowVectorXcd env = Eigen::RowVectorXcd::Ones(1);
  Eigen::RowVectorXcd both;
  double c = 1.0;
  for (int64_t d = 0; d <= last; ++d) {
    const SiteTensor& t = gammas_[d];
    const Eigen::Index left = t.dimension(0), right = t.dimension(2);
    const Eigen::Index k = std::min<Eigen::Index>(env.size(), left);
    // The site as an L x 2R matrix with column p + 2r: both physical values
    // in one contiguous product.
    const Eigen::Map<const Eigen::MatrixXcd> wide(t.data(), left, 2 * right);
    both.noalias() = env.head(k) * wide.topRows(k);
    const bool weigh = d + 1 < n;
    double norm0 = 0.0, norm1 = 0.0;
    for (Eigen::Index r = 0; r < right; ++r) {
      const double w = !weigh ? 1.0 : (r < lambdas_[d].size() ? lambdas_[d][r] : 0.0);
      both[2 * r] *= w;
      both[2 * r + 1] *= w;
      norm0 += std::norm(both[2 * r]);
      norm1 += std::norm(both[2 * r + 1]);
    }
    const double p0 = CheckMpsMeasurementProbability(ZeroShare(norm0, norm1, c));
    const bool outcome = DecideOutcome(p0, Draw());
    result[d] = outcome;
    c *= outcome ? 1 - p0 : p0;
    env.resize(right);
    for (Eigen::Index r = 0; r < right; ++r) env[r] = both[2 * r + (outcome ? 1 : 0)];
    // The row's squared norm is the probability of the prefix drawn so far,
    // which halves per site in an even superposition and leaves the double
    // range after about 1074 sites. Only ratios of the next two weights are
    // read, so the row is brought back to norm 1 at every site, and so is c.
    RescaleRow(env, c, outcome ? norm1 : norm0);
  }
  return result;
}

MPSSimulatorImpl::SiteCounts MPSSimulatorImpl::SampleSitesCounts(int64_t last, uint64_t shots) {
  const int64_t n = static_cast<int64_t>(gammas_.size());
  if (last < 0 || last >= n) throw std::invalid_argument("Qubit index out of bounds");
  SiteCounts result;
  if (shots == 0) return result;
  // Shots are drawn in chunks so that the environment rows (one per distinct
  // prefix, at most one per shot) stay small whatever the shot count.
  constexpr uint64_t kChunk = 4096;
  std::unordered_map<std::vector<bool>, uint64_t> merged;
  struct Group {
    std::vector<bool> bits;
    uint64_t count;
    double probability;
  };
  std::vector<Group> groups, next;
  Eigen::MatrixXcd envs, next_envs, products;
  Utils::InterruptCheck interrupt;
  for (uint64_t done = 0; done < shots; done += kChunk) {
    const uint64_t chunk = std::min(kChunk, shots - done);
    groups.assign(1, Group{{}, chunk, 1.0});
    envs = Eigen::MatrixXcd::Ones(1, 1);
    for (int64_t d = 0; d <= last; ++d) {
      interrupt();
      const SiteTensor& t = gammas_[d];
      const Eigen::Index left = t.dimension(0), right = t.dimension(2);
      const Eigen::Index k = std::min<Eigen::Index>(envs.cols(), left);
      // The site as an L x 2R matrix with column p + 2r: both physical
      // values of every prefix in one product.
      const Eigen::Map<const Eigen::MatrixXcd> wide(t.data(), left, 2 * right);
      products.noalias() = envs.leftCols(k) * wide.topRows(k);
      const bool weigh = d + 1 < n;
      const BondVector* w = weigh ? &lambdas_[d] : nullptr;
      const auto weight = [&](Eigen::Index r) { return !weigh ? 1.0 : (r < w->size() ? (*w)[r] : 0.0); };
      next.clear();
      std::vector<std::pair<Eigen::Index, int>> rows;  // (group, physical value) of each new row
      for (size_t g = 0; g < groups.size(); ++g) {
        double norm0 = 0.0, norm1 = 0.0;
        for (Eigen::Index r = 0; r < right; ++r) {
          norm0 += std::norm(products(g, 2 * r) * weight(r));
          norm1 += std::norm(products(g, 2 * r + 1) * weight(r));
        }
        const double p0 = CheckMpsMeasurementProbability(ZeroShare(norm0, norm1, groups[g].probability));
        uint64_t zeros = 0;
        for (uint64_t j = 0; j < groups[g].count; ++j)
          if (!DecideOutcome(p0, Draw())) ++zeros;
        for (int p = 0; p < 2; ++p) {
          const uint64_t count = p == 0 ? zeros : groups[g].count - zeros;
          if (count == 0) continue;
          Group child{groups[g].bits, count, groups[g].probability * (p == 0 ? p0 : 1 - p0)};
          child.bits.push_back(p == 1);
          next.push_back(std::move(child));
          rows.emplace_back(static_cast<Eigen::Index>(g), p);
        }
      }
      next_envs.resize(static_cast<Eigen::Index>(rows.size()), right);
      for (size_t i = 0; i < rows.size(); ++i) {
        for (Eigen::Index r = 0; r < right; ++r)
          next_envs(static_cast<Eigen::Index>(i), r) = products(rows[i].first, 2 * r + rows[i].second) * weight(r);
        // Each prefix's row back to norm 1, as in SampleSitesNoCollapse.
        auto row = next_envs.row(static_cast<Eigen::Index>(i));
        RescaleRow(row, next[i].probability, row.squaredNorm());
      }
      envs.swap(next_envs);
      groups.swap(next);
    }
    for (auto& g : groups) merged[std::move(g.bits)] += g.count;
  }
  result.reserve(merged.size());
  for (auto& [bits, count] : merged) result.emplace_back(bits, count);
  return result;
}

MPSSimulatorImpl::Outcomes MPSSimulatorImpl::MeasureQubitsNoCollapse(const std::set<int64_t>& sites) {
  if (sites.empty()) return {};
  if (*sites.begin() < 0 || *sites.rbegin() >= static_cast<int64_t>(gammas_.size()))
    throw std::invalid_argument("Qubit index out of bounds");
  return SampleSitesNoCollapse(*sites.rbegin());
}

MPSSimulatorImpl::Outcomes MPSSimulatorImpl::MeasureNoCollapse() {
  return SampleSitesNoCollapse(static_cast<int64_t>(gammas_.size()) - 1);
}

MPSSimulatorImpl::Complex MPSSimulatorImpl::ExpectationValue(const std::vector<AppliedGate>& operators) {
  if (operators.empty()) return 1.0;
  const int64_t n = static_cast<int64_t>(gammas_.size());
  int64_t lo = n, hi = -1;
  for (const auto& op : operators) {
    const auto& mat = op.GetRawOperatorMatrix();
    if (mat.rows() != 2 || mat.cols() != 2)
      throw std::invalid_argument("Expectation value for ops applied on more than one qubit not supported yet");
    if (op.GetQubit0() >= static_cast<size_t>(n)) throw std::invalid_argument("Qubit index out of bounds");
    lo = std::min<int64_t>(lo, op.GetQubit0());
    hi = std::max<int64_t>(hi, op.GetQubit0());
  }
  std::vector<SiteTensor> ket(gammas_.begin() + lo, gammas_.begin() + hi + 1);
  if (lo > 0) {
    const BondVector& w = lambdas_[lo - 1];
    SiteTensor& t = ket[0];
    for (Eigen::Index r = 0; r < t.dimension(2); ++r)
      for (int p = 0; p < 2; ++p)
        for (Eigen::Index l = 0; l < t.dimension(0); ++l) t(l, p, r) *= w[l];
  }
  for (size_t k = 0; k < ket.size(); ++k) {
    const int64_t site = lo + static_cast<int64_t>(k);
    if (site + 1 >= n) continue;
    const BondVector& w = lambdas_[site];
    SiteTensor& t = ket[k];
    for (Eigen::Index r = 0; r < t.dimension(2); ++r)
      for (int p = 0; p < 2; ++p)
        for (Eigen::Index l = 0; l < t.dimension(0); ++l) t(l, p, r) *= w[r];
  }
  std::vector<SiteTensor> bra(ket.size());
  for (size_t k = 0; k < ket.size(); ++k) bra[k] = ket[k].conjugate();
  for (const auto& op : operators) ApplySingleQubitGate(ket[op.GetQubit0() - lo], op.GetRawOperatorMatrix());

  // E(r, r') over the window, left to right: E' = sum_p Ket_p^T E Bra_p
  // with Ket_p the L x R slice (E starts as the identity on the left bond).
  const Eigen::Index left0 = ket[0].dimension(0);
  Eigen::MatrixXcd env = Eigen::MatrixXcd::Identity(left0, left0);
  for (size_t k = 0; k < ket.size(); ++k) {
    Eigen::MatrixXcd next = Eigen::MatrixXcd::Zero(ket[k].dimension(2), bra[k].dimension(2));
    for (int p = 0; p < 2; ++p) next.noalias() += Slice(ket[k], p).transpose() * env * Slice(bra[k], p);
    env = std::move(next);
  }
  return env.trace();
}

MPSSimulatorImpl::Complex MPSSimulatorImpl::GetZeroStateAmplitude() const {
  if (gammas_.empty()) return 0.0;
  return GetAmplitude(std::vector<bool>(gammas_.size(), false));
}

}  // namespace TensorNetworks
}  // namespace Vrel
