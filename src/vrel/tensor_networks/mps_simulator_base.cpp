/*
 * Keeps a chain of site tensors, gammas_[s] of shape (left, 2, right), separated by bond weight
 * vectors: lambdas_[s] weights the bond between sites s and s+1. Resets write product states with
 * every bond of dimension 1. Amplitudes, probabilities and the state vector are read by
 * multiplying slices of site tensors with the bond weights between them. Snapshots copy or swap
 * the two vectors only after CheckedSnapshot has verified their shapes. The class also has static
 * helpers that turn probabilities and random draws into outcomes.
 */
#include "vrel/tensor_networks/mps_simulator_base.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

#include "utils/random.h"
#include "vrel/allocation_error.h"

namespace Vrel {
namespace TensorNetworks {

namespace {

// The L x R matrix of one physical index of a site: element (l, p, r) lies at
// l + L*(p + 2r), so the slice of p starts at L*p with column stride 2L.
using ConstSlice = Eigen::Map<const Eigen::MatrixXcd, 0, Eigen::OuterStride<>>;

ConstSlice Slice(const SiteTensor& t, int64_t p) {
  const Eigen::Index left = t.dimension(0);
  // For left = 3, the slice of p = 1 starts at offset 3 and its column r starts at 3 + 6r.
  return ConstSlice(t.data() + left * p, left, t.dimension(2), Eigen::OuterStride<>(2 * left));
}

}  // namespace

MPSSimulatorBase::MPSSimulatorBase(size_t num_qubits, uint32_t seed) {
  if (num_qubits == 0) throw std::invalid_argument("MPSSimulator requires at least one qubit");
  // n sites need n - 1 bonds; each starts as the single weight 1.
  lambdas_.assign(num_qubits - 1, BondVector::Ones(1));
  gammas_.resize(num_qubits);
  for (auto& g : gammas_) SetSiteToBasis(g, false);
  Utils::SeedFromHalves(generator_, Utils::WithClock(seed));
}

void MPSSimulatorBase::SetSiteToBasis(SiteTensor& site, bool one) const {
  // A 1x2x1 tensor with weight 1 on physical index 1 when one is set, and on index 0 otherwise.
  site.resize(1, 2, 1);
  site(0, 0, 0) = one ? 0.0 : 1.0;
  site(0, 1, 0) = one ? 1.0 : 0.0;
}

void MPSSimulatorBase::Clear() {
  for (auto& g : gammas_) SetSiteToBasis(g, false);
  for (auto& l : lambdas_) l = BondVector::Ones(1);
}

void MPSSimulatorBase::InitializeToAllOnes() {
  for (auto& g : gammas_) SetSiteToBasis(g, true);
  for (auto& l : lambdas_) l = BondVector::Ones(1);
}

void MPSSimulatorBase::InitializeToSingleOne(int64_t site) {
  Clear();
  // A site outside the register leaves every site at 0 without an error.
  if (site >= 0 && site < static_cast<int64_t>(gammas_.size())) SetSiteToBasis(gammas_[site], true);
}

void MPSSimulatorBase::InitializeToBasisState(const std::vector<bool>& bits) {
  if (bits.size() > gammas_.size()) throw std::invalid_argument("Basis state has more bits than the MPS register");
  Clear();
  // A shorter vector leaves the remaining sites at 0.
  for (size_t s = 0; s < bits.size(); ++s)
    if (bits[s]) SetSiteToBasis(gammas_[s], true);
}

void MPSSimulatorBase::InitializeToBasisState(uint64_t bits) {
  const size_t n = gammas_.size();
  // A value that does not fit is refused like a bit vector that is too long;
  // ignoring it silently would leave the old state under a reset layout.
  if (n < 64 && (bits >> n) != 0) throw std::invalid_argument("Basis state has more bits than the MPS register");
  Clear();
  for (size_t s = 0; s < n && s < 64; ++s)
    if ((bits >> s) & 1u) SetSiteToBasis(gammas_[s], true);
}

Eigen::VectorXcd MPSSimulatorBase::GetStateVector() const {
  const size_t n = gammas_.size();
  // Refused from 32 sites on, before any allocation.
  if (n >= 32) throw std::runtime_error("Too many qubits to compute the state vector");
  try {
    return ContractStateVector();
  } catch (const std::bad_alloc&) {
    // The last step holds the vector of n sites beside the weighted state of
    // n - 1 sites: about 1.5 times 2^n amplitudes, reported as the 2^n.
    throw AllocationError("the state vector of a matrix product state", n,
                          std::ldexp(static_cast<long double>(sizeof(std::complex<double>)), static_cast<int>(n)));
  }
}

Eigen::VectorXcd MPSSimulatorBase::ContractStateVector() const {
  const size_t n = gammas_.size();
  // psi holds the state of the first m sites: row = basis index of those
  // sites (site 0 the least significant bit), column = right bond index.
  // Only coordinate 0 of the outer left bond is read.
  const SiteTensor& first = gammas_[0];
  Eigen::MatrixXcd psi(2, first.dimension(2));
  psi.row(0) = Slice(first, 0).row(0);
  psi.row(1) = Slice(first, 1).row(0);
  // Each step doubles the rows: the top half is physical index 0 of site m and the bottom half
  // index 1. New row = old row + rows·p, so site m supplies bit 2^m.
  for (size_t m = 1; m < n; ++m) {
    const SiteTensor& site = gammas_[m];
    const BondVector& bond = lambdas_[m - 1];
    // The bond enters as a diagonal matrix over the indices that the state,
    // the bond vector and the next site all have.
    const Eigen::Index k = std::min<Eigen::Index>({psi.cols(), site.dimension(0), bond.size()});
    const Eigen::Index rows = psi.rows();
    Eigen::MatrixXcd scaled = psi.leftCols(k) * bond.head(k).cast<std::complex<double>>().asDiagonal();
    Eigen::MatrixXcd next(2 * rows, site.dimension(2));
    next.topRows(rows).noalias() = scaled * Slice(site, 0).topRows(k);
    next.bottomRows(rows).noalias() = scaled * Slice(site, 1).topRows(k);
    psi = std::move(next);
  }
  // Column 0 is the only column once the last site's right bond has dimension 1, which
  // CheckedSnapshot demands of snapshots.
  return psi.col(0);
}

void MPSSimulatorBase::PrintSite(int64_t site) const {
  const SiteTensor& t = gammas_[site];
  for (int p = 0; p < 2; ++p) {
    std::cout << std::endl << "Phys index " << p << " matrix: " << std::endl;
    for (Eigen::Index l = 0; l < t.dimension(0); ++l) {
      for (Eigen::Index r = 0; r < t.dimension(2); ++r) std::cout << t(l, p, r) << " ";
      std::cout << std::endl;
    }
  }
  std::cout << std::endl;
}

void MPSSimulatorBase::Print() const {
  const int64_t n = static_cast<int64_t>(gammas_.size());
  // Prints each site followed by the bond to its right, then the last site on its own; at least
  // one site is needed.
  for (int64_t s = 0; s + 1 < n; ++s) {
    std::cout << std::endl << "Gamma " << s << ":" << std::endl;
    PrintSite(s);
    std::cout << "Lambda " << s << ":\n";
    for (Eigen::Index i = 0; i < lambdas_[s].size(); ++i) std::cout << lambdas_[s][i] << std::endl;
    std::cout << std::endl;
  }
  std::cout << std::endl << "Gamma " << (n - 1) << ":" << std::endl;
  PrintSite(n - 1);
}

double MPSSimulatorBase::GetQubitProbability(int64_t site, bool zero) const {
  const int64_t n = static_cast<int64_t>(gammas_.size());
  if (site < 0 || site >= n) throw std::invalid_argument("Qubit index out of bounds");
  const SiteTensor& t = gammas_[site];
  const int p = zero ? 0 : 1;
  double prob = 0.0;
  for (Eigen::Index r = 0; r < t.dimension(2); ++r) {
    // The outer ends have no bond, so they use weight 1. The result is the sum of
    // |λleft[l]·Γ(l,p,r)·λright[r]|² over l and r.
    const double wr = site + 1 < n ? lambdas_[site][r] : 1.0;
    for (Eigen::Index l = 0; l < t.dimension(0); ++l) {
      const double wl = site > 0 ? lambdas_[site - 1][l] : 1.0;
      prob += std::norm(wl * t(l, p, r) * wr);
    }
  }
  // Only values within 1e-12 outside [0, 1] are snapped; values further out are returned
  // unchanged.
  if (prob < 0 && prob > -1e-12) return 0.0;
  if (prob > 1 && prob < 1 + 1e-12) return 1.0;
  return prob;
}

MPSSimulatorBase::Complex MPSSimulatorBase::GetAmplitude(const std::vector<bool>& bits) const {
  const size_t n = gammas_.size();
  if (n == 0) return 0.0;
  // Sites past the end of bits read as 0.
  const auto bit = [&](size_t s) { return s < bits.size() && bits[s] ? 1 : 0; };
  Eigen::RowVectorXcd m = Slice(gammas_[0], bit(0)).row(0);
  for (size_t s = 1; s < n; ++s) {
    // Each step weights the row vector by the bond to its left and then multiplies by the slice of
    // the chosen physical index. m ends as 1x1.
    m = m.cwiseProduct(lambdas_[s - 1].transpose().cast<std::complex<double>>());
    m = m * Slice(gammas_[s], bit(s));
  }
  return m(0);
}

bool MPSSimulatorBase::IndexBits(uint64_t index, size_t n, std::vector<bool>& bits) {
  // An index beyond the register has no amplitude; reading only its low bits
  // would alias it onto another basis state.
  if (n < 64 && (index >> n) != 0) return false;
  bits.assign(n, false);
  // With 64 or more sites, all 64 bits are used and the sites above 63 stay 0.
  for (size_t s = 0; s < n && s < 64; ++s) bits[s] = (index >> s) & 1u;
  return true;
}

MPSSimulatorBase::Complex MPSSimulatorBase::GetAmplitude(uint64_t index) const {
  std::vector<bool> bits;
  return IndexBits(index, gammas_.size(), bits) ? GetAmplitude(bits) : Complex(0.0);
}

double MPSSimulatorBase::GetBasisStateProbability(const std::vector<bool>& bits) const {
  return SnapBasisProbability(std::norm(GetAmplitude(bits)));
}

double MPSSimulatorBase::GetBasisStateProbability(uint64_t index) const {
  return SnapBasisProbability(std::norm(GetAmplitude(index)));
}

MPSSimulatorBase::StatePtr MPSSimulatorBase::GetState() const {
  auto state = std::make_shared<MPSSimulatorBaseState>();
  state->lambdas = lambdas_;
  state->gammas = gammas_;
  return state;
}

const MPSSimulatorBaseState& MPSSimulatorBase::CheckedSnapshot(const StatePtr& state) {
  const auto* chain = dynamic_cast<const MPSSimulatorBaseState*>(state.get());
  const auto fail = [] { throw std::invalid_argument("Invalid MPS state snapshot"); };
  if (!chain) fail();
  const size_t n = chain->gammas.size();
  // Requires at least one site, n - 1 bonds, physical dimension 2, outer bonds of 1, and each bond
  // sized like the right index of its left site and the left index of its right site.
  if (n == 0 || chain->lambdas.size() != n - 1) fail();
  for (size_t s = 0; s < n; ++s) {
    const SiteTensor& t = chain->gammas[s];
    if (t.dimension(1) != 2 || t.dimension(0) < 1 || t.dimension(2) < 1) fail();
    if (s == 0 && t.dimension(0) != 1) fail();
    if (s + 1 == n && t.dimension(2) != 1) fail();
    if (s + 1 < n &&
        (chain->lambdas[s].size() != t.dimension(2) || chain->gammas[s + 1].dimension(0) != t.dimension(2)))
      fail();
  }
  return *chain;
}

void MPSSimulatorBase::SetState(const StatePtr& state) {
  if (!state) return;
  const MPSSimulatorBaseState& chain = CheckedSnapshot(state);
  // Copies are made so the caller's snapshot stays intact.
  std::vector<BondVector> lambdas = chain.lambdas;
  std::vector<SiteTensor> gammas = chain.gammas;
  SetChain(std::move(lambdas), std::move(gammas));
}

void MPSSimulatorBase::SetState(StatePtr& state, bool /*take_over*/) {
  if (!state) return;
  CheckedSnapshot(state);
  auto& chain = static_cast<MPSSimulatorBaseState&>(*state);
  // Swaps whatever take_over says, so the snapshot is left holding the previous chain.
  lambdas_.swap(chain.lambdas);
  gammas_.swap(chain.gammas);
}

void MPSSimulatorBase::SetChain(std::vector<BondVector> lambdas, std::vector<SiteTensor> gammas) {
  lambdas_ = std::move(lambdas);
  gammas_ = std::move(gammas);
}

std::vector<int64_t> MPSSimulatorBase::GetBondDimensions() const {
  std::vector<int64_t> dims(lambdas_.size());
  for (size_t i = 0; i < lambdas_.size(); ++i) dims[i] = lambdas_[i].size();
  return dims;
}

int64_t MPSSimulatorBase::GetMaxBondDimensionReached() const {
  int64_t best = 1;
  // The largest current bond dimension; 1 for a single site.
  for (const auto& l : lambdas_) best = std::max<int64_t>(best, l.size());
  return best;
}

void MPSSimulatorBase::Seed(uint64_t s) { Utils::SeedFromHalves(generator_, s); }

bool MPSSimulatorBase::DecideOutcome(double p0, double u) {
  if (p0 <= 0) return true;
  if (p0 >= 1) return false;
  // Returns true when p0 <= 1 - u. With p0 = 0.3, u = 0.8 gives false and u = 0.5 gives true; for
  // u uniform on [0, 1), the chance of true is 1 - p0.
  return !(p0 > 1 - u);
}

double MPSSimulatorBase::CheckMpsMeasurementProbability(double p) {
  // Warns only outside [-1e-9, 1.00001], but any value outside [0, 1] is clamped.
  if (p < -1e-9 || p > 1.00001) std::cerr << "Invalid measurement probability produced by the MPS state" << std::endl;
  if (p > 1) return 1.0;
  if (p < 0) return 0.0;
  return p;
}

}  // namespace TensorNetworks
}  // namespace Vrel
