/*
 * Wraps an engine that stores an operator (MPO) state site by site and keeps a permutation between
 * user qubits and engine sites: qubits_map_ gives the site of each qubit and qubits_map_inv_ the
 * qubit on each site, and the two are always updated together. Every call that takes qubit indices
 * translates them to sites before reaching impl_, and results keyed by site are translated back. A
 * two-qubit operator on distant sites first triggers swap gates that bring the pair together, and
 * the moved qubits stay where they land. Initialisers and Clear reset the map to identity, while
 * snapshots and clones carry the maps along with the tensors. An optional observer receives the
 * bond dimensions after every two-site change, and an optional chooser picks the bond where a
 * separated pair meets.
 */
#include "vrel/tensor_networks/mpo_simulator.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <typeinfo>

namespace Vrel {
namespace TensorNetworks {

namespace {}  // namespace

// The seed is cast to uint32_t, so a negative seed wraps modulo 2^32. The maps are sized after
// impl_ exists, because their length comes from its qubit count.
MPOSimulator::MPOSimulator(size_t num_qubits, int32_t seed) : impl_(num_qubits, static_cast<uint32_t>(seed)) {
  ResetQubitMaps();
}

// Identity map: site i holds qubit i. Every initialiser calls this, because the engine builds a
// new state in its own site order, so any earlier permutation would point qubits at the wrong
// sites.
void MPOSimulator::ResetQubitMaps() {
  const int64_t n = static_cast<int64_t>(GetNumberOfQubits());
  qubits_map_.resize(n);
  qubits_map_inv_.resize(n);
  for (int64_t i = 0; i < n; ++i) qubits_map_[i] = qubits_map_inv_[i] = i;
}

void MPOSimulator::Clear() {
  impl_.Clear();
  ResetQubitMaps();
}

void MPOSimulator::InitializeToAllOnes() {
  impl_.InitializeToAllOnes();
  ResetQubitMaps();
}

void MPOSimulator::InitializeToSingleOne(int64_t qubit) {
  impl_.InitializeToSingleOne(qubit);
  ResetQubitMaps();
}

void MPOSimulator::InitializeToBasisState(const std::vector<bool>& bits) {
  impl_.InitializeToBasisState(bits);
  ResetQubitMaps();
}

void MPOSimulator::InitializeToBasisState(uint64_t bits) {
  impl_.InitializeToBasisState(bits);
  ResetQubitMaps();
}

void MPOSimulator::InitializeToMixtureOfBasisStates(const BasisMixture& mixture) {
  impl_.InitializeToMixtureOfBasisStates(mixture);
  ResetQubitMaps();
}

void MPOSimulator::InitializeToMixtureOfBasisStates(const IndexMixture& mixture) {
  impl_.InitializeToMixtureOfBasisStates(mixture);
  ResetQubitMaps();
}

// Only relabels which site each qubit reads; the engine state is not touched. n in-range entries
// with no repeated site cover every site, so no -1 is left in the inverse. For example, {2, 0, 1}
// gives the inverse {1, 2, 0}. Both maps are assigned only after the whole check, so a throw
// leaves the old maps in place.
void MPOSimulator::SetInitialQubitMap(const std::vector<int64_t>& qubit_to_site) {
  const size_t n = GetNumberOfQubits();
  if (qubit_to_site.size() != n) throw std::invalid_argument("Initial qubit-map size must match the number of qubits");
  std::vector<int64_t> inverse(n, -1);
  for (size_t q = 0; q < n; ++q) {
    const int64_t s = qubit_to_site[q];
    if (s < 0 || s >= static_cast<int64_t>(n) || inverse[s] >= 0)
      throw std::invalid_argument("Initial qubit map must be a permutation");
    inverse[s] = static_cast<int64_t>(q);
  }
  qubits_map_ = qubit_to_site;
  qubits_map_inv_ = std::move(inverse);
}

// ------------------------------------------------------------------ checks

int MPOSimulator::ValidateMpoOperatorMatrix(const Eigen::MatrixXcd& m) {
  // Returns the arity: 1 for a 2x2 matrix and 2 for a 4x4 one. Callers compare this against the
  // gate's declared qubit count.
  if (m.rows() != m.cols() || (m.rows() != 2 && m.rows() != 4))
    throw std::invalid_argument("MPO operators must be finite 2x2 or 4x4 matrices");
  for (Eigen::Index i = 0; i < m.size(); ++i)
    if (!std::isfinite(m.data()[i].real()) || !std::isfinite(m.data()[i].imag()))
      throw std::invalid_argument("MPO operator contains a non-finite value");
  return m.rows() == 2 ? 1 : 2;
}

void MPOSimulator::ValidateQubit(int64_t q) const {
  if (q < 0 || q >= static_cast<int64_t>(GetNumberOfQubits())) throw std::out_of_range("Qubit index out of bounds");
}

void MPOSimulator::ValidateOperatorQubits(int arity, int64_t q0, int64_t q1) const {
  ValidateQubit(q0);
  // For a single-qubit operator q1 is ignored entirely, so any value passes.
  if (arity < 2) return;
  ValidateQubit(q1);
  if (q0 == q1) throw std::invalid_argument("Two-qubit operators require distinct qubits");
}

void MPOSimulator::ValidateQubitSet(const std::set<int64_t>& qubits) const {
  for (int64_t q : qubits) ValidateQubit(q);
}

// Returns the engine sites for the operator, keeping the order of q0 and q1, so s0 may be greater
// than s1. For arity 1, s1 repeats s0. Moving a separated pair rewrites both maps, so the sites
// are read again afterwards. For example, with q0 on site 1 and q1 on site 4, the result could be
// (2, 3).
std::pair<int64_t, int64_t> MPOSimulator::MapOperatorQubits(int64_t q0, int64_t q1, int arity) {
  ValidateOperatorQubits(arity, q0, q1);
  int64_t s0 = qubits_map_[q0];
  int64_t s1 = arity == 2 ? qubits_map_[q1] : s0;
  if (arity == 2 && std::abs(s0 - s1) > 1) {
    BringQubitsTogether(q0, q1);
    s0 = qubits_map_[q0];
    s1 = qubits_map_[q1];
  }
  return {s0, s1};
}

void MPOSimulator::NotifyBonds() const {
  if (observer_) observer_(impl_.GetBondDimensions());
}

// ------------------------------------------------------------------ moves

void MPOSimulator::SwapStep(int64_t d, int64_t e) {
  // d and e are expected to be neighbouring sites. After the physical swap, the two qubits
  // exchange entries in both maps. For example, if site 2 holds qubit 5 and site 3 holds qubit 0,
  // then afterwards inv[2]=0, inv[3]=5, map[5]=3 and map[0]=2. The observer is told after each
  // single step, so it sees every intermediate bond profile.
  impl_.ApplyGate(swap_gate_, d, e);
  const int64_t qd = qubits_map_inv_[d], qe = qubits_map_inv_[e];
  qubits_map_inv_[d] = qe;
  qubits_map_inv_[e] = qd;
  qubits_map_[qd] = e;
  qubits_map_[qe] = d;
  NotifyBonds();
}

// A chooser, when set, overrides the optimised-swapping flag. Without either, the pair meets where
// MoveQubitsAdjacent decides; with the flag, it meets on the smallest bond between them.
void MPOSimulator::BringQubitsTogether(int64_t q0, int64_t q1) {
  int64_t bond;
  if (chooser_) {
    bond = chooser_(impl_.GetBondDimensions());
  } else if (!optimized_swapping_) {
    MoveQubitsAdjacent(q0, q1, false);
    return;
  } else {
    bond = FindCheapestBond(q0, q1);
  }
  MoveQubitsToBond(q0, q1, bond);
}

// Bond b lies between sites b and b+1, so the candidates are lo to hi-1. Because the comparison is
// strict, the leftmost of equal minima wins. For example, with lo=1, hi=4 and dims 8, 4, 4 on
// bonds 1 to 3, the result is bond 2.
int64_t MPOSimulator::FindCheapestBond(int64_t q0, int64_t q1) const {
  const int64_t lo = std::min(qubits_map_[q0], qubits_map_[q1]), hi = std::max(qubits_map_[q0], qubits_map_[q1]);
  if (hi - lo <= 1) return lo;
  const std::vector<int64_t> dims = impl_.GetBondDimensions();
  int64_t best = lo;
  for (int64_t b = lo + 1; b < hi; ++b)
    if (dims[b] < dims[best]) best = b;
  return best;
}

// a is the qubit on the left site and b the one on the right site. A bond outside [i, j), such as
// one returned by the chooser, falls back to the default placement. a then walks right to site
// bond and b walks left to bond+1. The swap count is (bond-i)+(j-bond-1)=j-i-1 whatever the bond;
// the bond only decides which bonds the swaps pass through. For example, with i=1, j=5 and bond 2,
// the walks take one swap and two swaps.
void MPOSimulator::MoveQubitsToBond(int64_t q0, int64_t q1, int64_t bond) {
  const int64_t i = std::min(qubits_map_[q0], qubits_map_[q1]), j = std::max(qubits_map_[q0], qubits_map_[q1]);
  if (j - i <= 1) return;
  const int64_t a = qubits_map_inv_[i], b = qubits_map_inv_[j];
  if (bond < i || bond >= j) {
    if (!optimized_swapping_) {
      MoveQubitsAdjacent(a, b, false);
      return;
    }
    bond = FindCheapestBond(q0, q1);
  }
  while (qubits_map_[a] < bond) SwapStep(qubits_map_[a], qubits_map_[a] + 1);
  while (qubits_map_[b] > bond + 1) SwapStep(qubits_map_[b] - 1, qubits_map_[b]);
}

// With right_only, the right qubit walks left to b+1. Otherwise, a pair straddling the middle site
// mid first brings its left qubit up to the middle, through the recursive call whose sites all lie
// below c, so `right` stays put. Then the qubit with the shorter distance walks. For example, with
// m=8: mid=3, b=1, c=6; the left qubit moves to site 2, and since 2 < 8-6 fails, the right qubit
// walks from 6 to 3, taking four swaps in all.
void MPOSimulator::MoveQubitsAdjacent(int64_t qa, int64_t qb, bool right_only) {
  int64_t b = std::min(qubits_map_[qa], qubits_map_[qb]);
  const int64_t c = std::max(qubits_map_[qa], qubits_map_[qb]);
  if (c - b <= 1) return;
  const int64_t left = qubits_map_inv_[b], right = qubits_map_inv_[c];
  const int64_t m = static_cast<int64_t>(GetNumberOfQubits());
  if (!right_only) {
    const int64_t mid = (m - 1) / 2;
    if (b < mid && mid < c) {
      MoveQubitsAdjacent(left, qubits_map_inv_[mid], false);
      b = qubits_map_[left];
    }
    if (b < m - c) {
      while (qubits_map_[left] < c - 1) SwapStep(qubits_map_[left], qubits_map_[left] + 1);
      return;
    }
  }
  while (qubits_map_[right] > b + 1) SwapStep(qubits_map_[right] - 1, qubits_map_[right]);
}

// Gathers the set on sites 0 to k-1, keeping the order in which its members sat on the sites.
// Members already forming a prefix are skipped without a swap. An empty set does nothing.
void MPOSimulator::MoveQubitsToFront(const std::set<int64_t>& qubits) {
  ValidateQubitSet(qubits);
  const int64_t n = static_cast<int64_t>(GetNumberOfQubits());
  const size_t k = qubits.size();
  size_t placed = 0;
  int64_t j = 0;
  while (j < n && qubits.count(qubits_map_inv_[j])) {
    ++placed;
    ++j;
  }
  // Sites below j hold placed qubits; the next qubit of the set is the one on
  // the lowest site above j, and every site between holds an outsider.
  while (placed < k) {
    // A member exists above j because placed < k, so this scan stops inside the register.
    int64_t i = j + 1;
    while (!qubits.count(qubits_map_inv_[i])) ++i;
    const int64_t a = qubits_map_inv_[i];
    // With right_only, a walks left to site j+1, and the outsider on site j stays where it is.
    MoveQubitsAdjacent(qubits_map_inv_[j], a, true);
    // For example, with members on sites 2 and 4: the first one walks from 2 to 1 and this swap
    // puts it on site 0; the second walks from 4 to 2 and then lands on site 1.
    SwapStep(j, j + 1);
    ++placed;
    ++j;
  }
}

// --------------------------------------------------------------- operators

template <class Apply>
void MPOSimulator::RunOperator(const QuantumGate& gate, int64_t q0, int64_t q1, Apply apply) {
  // The matrix size must agree with the qubit count the gate declares, so a 4x4 matrix on a
  // one-qubit gate throws before any swap is made. Only two-qubit operators notify the observer
  // afterwards.
  const int arity = ValidateMpoOperatorMatrix(MPOSimulatorImpl::GateMatrix(gate));
  if (static_cast<size_t>(arity) != gate.GetQubitsNumber())
    throw std::invalid_argument("Operator matrix dimensions do not match its declared arity");
  const auto [s0, s1] = MapOperatorQubits(q0, q1, arity);
  apply(s0, s1);
  if (arity == 2) NotifyBonds();
}

std::pair<int64_t, int64_t> MPOSimulator::AppliedGateQubits(const AppliedGate& gate) {
  // A negative result from ToSignedIndex is reported as out of range. q1 is checked only for gates
  // of two or more qubits, so a single-qubit gate's second index is never looked at.
  const int64_t q0 = ToSignedIndex(gate.GetQubit0()), q1 = ToSignedIndex(gate.GetQubit1());
  if (q0 < 0 || (gate.GetQubitsNumber() >= 2 && q1 < 0)) throw std::out_of_range("Qubit index out of bounds");
  return {q0, q1};
}

void MPOSimulator::ApplyOperator(const QuantumGate& gate, int64_t q0, int64_t q1) {
  RunOperator(gate, q0, q1, [&](int64_t s0, int64_t s1) { impl_.ApplyOperator(gate, s0, s1); });
}

void MPOSimulator::ApplyOperator(const AppliedGate& gate) {
  const auto [q0, q1] = AppliedGateQubits(gate);
  // The cast selects the overload that takes explicit qubit indices, so the gate itself goes
  // through RunOperator's checks.
  ApplyOperator(static_cast<const QuantumGate&>(gate), q0, q1);
}

void MPOSimulator::ApplyOperatorAndNormalize(const QuantumGate& gate, int64_t q0, int64_t q1) {
  RunOperator(gate, q0, q1, [&](int64_t s0, int64_t s1) { impl_.ApplyOperatorAndNormalize(gate, s0, s1); });
}

void MPOSimulator::ApplyOperatorAndNormalize(const AppliedGate& gate) {
  const auto [q0, q1] = AppliedGateQubits(gate);
  ApplyOperatorAndNormalize(static_cast<const QuantumGate&>(gate), q0, q1);
}

void MPOSimulator::ApplyKrausChannelMatrices(const std::vector<Eigen::MatrixXcd>& kraus, int arity, int64_t q0,
                                             int64_t q1) {
  // Does no matrix validation of its own; both public overloads validate every operator before
  // calling it.
  const auto [s0, s1] = MapOperatorQubits(q0, q1, arity);
  impl_.ApplyKrausChannel(kraus, s0, s1);
  if (arity == 2) NotifyBonds();
}

void MPOSimulator::ApplyKrausChannel(const std::vector<Eigen::MatrixXcd>& kraus, int64_t q0, int64_t q1) {
  // An empty list is a no-op. Every later operator must have the same size as the first, so 2x2
  // and 4x4 operators cannot be mixed.
  if (kraus.empty()) return;
  const int arity = ValidateMpoOperatorMatrix(kraus.front());
  for (const auto& k : kraus)
    if (ValidateMpoOperatorMatrix(k) != arity)
      throw std::invalid_argument("All Kraus operators need to have the same number of qubits");
  ApplyKrausChannelMatrices(kraus, arity, q0, q1);
}

void MPOSimulator::ApplyKrausChannel(const std::vector<AppliedGate>& kraus) {
  if (kraus.empty()) return;
  const AppliedGate& first = kraus.front();
  const int arity = ValidateMpoOperatorMatrix(first.GetRawOperatorMatrix());
  if (static_cast<size_t>(arity) != first.GetQubitsNumber())
    throw std::invalid_argument("Operator matrix dimensions do not match its declared arity");
  std::vector<Eigen::MatrixXcd> matrices;
  matrices.reserve(kraus.size());
  for (const auto& g : kraus) {
    const int a = ValidateMpoOperatorMatrix(g.GetRawOperatorMatrix());
    if (static_cast<size_t>(a) != g.GetQubitsNumber())
      throw std::invalid_argument("Operator matrix dimensions do not match its declared arity");
    if (a != arity) throw std::invalid_argument("All Kraus operators need to have the same number of qubits");
    // Every operator must name the same qubits as the first; the second qubit is compared only
    // when the arity is 2.
    if (g.GetQubit0() != first.GetQubit0() || (arity >= 2 && g.GetQubit1() != first.GetQubit1()))
      throw std::invalid_argument("All Kraus operators need to act on the same qubits");
    matrices.push_back(g.GetRawOperatorMatrix());
  }
  const int64_t q0 = ToSignedIndex(first.GetQubit0());
  // For a single-qubit channel q1 is set to 0, so the negative-index test below passes and
  // MapOperatorQubits ignores the value.
  const int64_t q1 = arity >= 2 ? ToSignedIndex(first.GetQubit1()) : 0;
  if (q0 < 0 || q1 < 0) throw std::out_of_range("Qubit index out of bounds");
  ApplyKrausChannelMatrices(matrices, arity, q0, q1);
}

void MPOSimulator::ApplyReset(int64_t qubit) {
  // K0 = |0><0| and K1 = |0><1|, so K0^H K0 + K1^H K1 = diag(1,0) + diag(0,1) = I. The channel
  // sends both basis states to |0>. The trailing 0 is the ignored second qubit.
  Eigen::MatrixXcd k0 = Eigen::MatrixXcd::Zero(2, 2), k1 = Eigen::MatrixXcd::Zero(2, 2);
  k0(0, 0) = 1.0;
  k1(0, 1) = 1.0;
  ApplyKrausChannel(std::vector<Eigen::MatrixXcd>{k0, k1}, qubit, 0);
}

// ------------------------------------------------------------ measurement

MPOSimulator::Outcomes MPOSimulator::ToQubits(const Outcomes& by_site) const {
  Outcomes out;
  // The engine's outcomes are keyed by site; the inverse map turns each key back into the qubit
  // sitting on that site.
  for (const auto& [site, bit] : by_site) out[qubits_map_inv_[site]] = bit;
  return out;
}

bool MPOSimulator::MeasureQubit(int64_t qubit) {
  ValidateQubit(qubit);
  // The observer is notified after the measurement.
  const bool outcome = impl_.MeasureQubit(qubits_map_[qubit]);
  NotifyBonds();
  return outcome;
}

MPOSimulator::Outcomes MPOSimulator::Measure(const std::set<int64_t>& qubits) {
  ValidateQubitSet(qubits);
  std::set<int64_t> sites;
  for (int64_t q : qubits) sites.insert(qubits_map_[q]);
  const Outcomes out = ToQubits(impl_.Measure(sites));
  NotifyBonds();
  return out;
}

double MPOSimulator::GetQubitProbability(int64_t qubit, bool zero) const {
  ValidateQubit(qubit);
  return impl_.GetQubitProbability(qubits_map_[qubit], zero);
}

MPOSimulator::Outcomes MPOSimulator::MeasureQubitsNoCollapse(const std::set<int64_t>& qubits) {
  // An empty set returns at once without calling the engine.
  if (qubits.empty()) return {};
  ValidateQubitSet(qubits);
  std::set<int64_t> sites;
  for (int64_t q : qubits) sites.insert(qubits_map_[q]);
  return ToQubits(impl_.MeasureQubitsNoCollapse(sites));
}

MPOSimulator::Outcomes MPOSimulator::MeasureNoCollapse() { return ToQubits(impl_.MeasureNoCollapse()); }

// ------------------------------------------------------------ diagnostics

uint64_t MPOSimulator::ToSiteIndex(uint64_t i) const {
  // Bit q of a qubit-order index moves to bit qubits_map_[q]. For example, with map {2, 0, 1},
  // index 1 (qubit 0 set) becomes 4. Only the first 64 qubits can be represented.
  uint64_t p = 0;
  for (size_t q = 0; q < qubits_map_.size() && q < 64; ++q)
    if ((i >> q) & 1u) p |= uint64_t{1} << qubits_map_[q];
  return p;
}

MPOSimulator::Complex MPOSimulator::GetMatrixElement(const std::vector<bool>& row,
                                                     const std::vector<bool>& column) const {
  const size_t n = GetNumberOfQubits();
  // Shorter vectors are allowed; the qubits past their end are read as 0.
  if (row.size() > n || column.size() > n) throw std::out_of_range("Qubit index is outside the register");
  std::vector<bool> r(n, false), c(n, false);
  for (size_t q = 0; q < row.size(); ++q) r[qubits_map_[q]] = row[q];
  for (size_t q = 0; q < column.size(); ++q) c[qubits_map_[q]] = column[q];
  return impl_.GetMatrixElement(r, c);
}

MPOSimulator::Complex MPOSimulator::GetMatrixElement(uint64_t row, uint64_t column) const {
  const size_t n = GetNumberOfQubits();
  // An index past the matrix has no element; reading its low bits would alias
  // it onto a different entry.
  if (!FitsRegister(row, n) || !FitsRegister(column, n)) return 0.0;
  std::vector<bool> r(n, false), c(n, false);
  // Bit q of each index becomes qubit q's value; the vector overload then moves each value to its
  // site.
  for (size_t q = 0; q < n && q < 64; ++q) {
    r[q] = (row >> q) & 1u;
    c[q] = (column >> q) & 1u;
  }
  return GetMatrixElement(r, c);
}

// p maps each qubit-order index to its site-order index, so out(j, k) = m(p[j], p[k]). For
// example, with map {1, 0}, out(1, 0) reads m(2, 0). m is taken to be square with 2^n rows.
Eigen::MatrixXcd MPOSimulator::DensityMatrixToQubitOrder(const Eigen::MatrixXcd& m) const {
  Eigen::MatrixXcd out(m.rows(), m.cols());
  std::vector<uint64_t> p(m.rows());
  for (Eigen::Index i = 0; i < m.rows(); ++i) p[i] = ToSiteIndex(i);
  for (Eigen::Index k = 0; k < m.cols(); ++k)
    for (Eigen::Index j = 0; j < m.rows(); ++j) out(j, k) = m(p[j], p[k]);
  return out;
}

Eigen::MatrixXcd MPOSimulator::GetDensityMatrix() const { return DensityMatrixToQubitOrder(impl_.GetDensityMatrix()); }

Eigen::MatrixXcd MPOSimulator::GetNormalizedDensityMatrix() const {
  return DensityMatrixToQubitOrder(impl_.GetNormalizedDensityMatrix());
}

Eigen::MatrixXcd MPOSimulator::PartialTrace(const std::vector<int64_t>& kept) const {
  if (kept.size() > GetNumberOfQubits()) throw std::invalid_argument("Keep qubits set size exceeds total qubits");
  std::vector<int64_t> sites;
  sites.reserve(kept.size());
  // Each kept qubit is validated and translated to its site, keeping the caller's order.
  for (int64_t q : kept) {
    ValidateQubit(q);
    sites.push_back(qubits_map_[q]);
  }
  return impl_.PartialTrace(sites);
}

MPOSimulator::Complex MPOSimulator::Overlap(const MPOSimulatorInterface& other) const {
  if (other.GetNumberOfQubits() != GetNumberOfQubits()) throw std::invalid_argument("MPO register sizes do not match");
  const auto* wrapped = dynamic_cast<const MPOSimulator*>(&other);
  // Equal maps mean both engines hold their qubits on the same sites, so the tensors can be
  // contracted directly. In every other case the full density matrices are built, which costs 4^n
  // entries each.
  if (wrapped && wrapped->qubits_map_ == qubits_map_) return impl_.Overlap(wrapped->impl_);
  const Eigen::MatrixXcd a = GetNormalizedDensityMatrix();
  if (a.size() == 0) return 0.0;
  const Eigen::MatrixXcd b = other.GetNormalizedDensityMatrix();
  // The sum of a_ij * conj(b_ij) equals Tr(B^H A), with both matrices in qubit order.
  return (a.array() * b.array().conjugate()).sum();
}

double MPOSimulator::FidelityWithStatevector(const Eigen::VectorXcd& psi) const {
  const size_t n = GetNumberOfQubits();
  // Refusing n >= 63 keeps the shift 1 << n from overflowing Eigen::Index.
  if (n >= 63 || psi.size() != (Eigen::Index{1} << n))
    throw std::invalid_argument("Statevector dimension does not match the register");
  Eigen::VectorXcd by_site(psi.size());
  // Scatters psi into site order with the same bit permutation that density matrices use.
  for (Eigen::Index i = 0; i < psi.size(); ++i) by_site[ToSiteIndex(i)] = psi[i];
  return impl_.FidelityWithStatevector(by_site);
}

std::string MPOSimulator::PauliStringToSiteOrder(const std::string& pauli) const {
  if (pauli.size() != GetNumberOfQubits())
    throw std::invalid_argument("Pauli string length must match the number of qubits");
  std::string by_site(pauli.size(), 'I');
  // Character q acts on qubit q and moves to position qubits_map_[q]. For example, with map {1,
  // 0}, "XZ" becomes "ZX".
  for (size_t q = 0; q < pauli.size(); ++q) by_site[qubits_map_[q]] = pauli[q];
  return by_site;
}

MPOSimulator::Complex MPOSimulator::PauliStringTrace(const std::string& pauli) const {
  return impl_.PauliStringTrace(PauliStringToSiteOrder(pauli));
}

MPOSimulator::Complex MPOSimulator::ExpectationValue(const std::string& pauli) const {
  return impl_.ExpectationValue(PauliStringToSiteOrder(pauli));
}

void MPOSimulator::Print() const {
  impl_.Print();
  std::cout << "Qubits map: ";
  for (size_t q = 0; q < qubits_map_.size(); ++q) std::cout << q << "->" << qubits_map_[q] << " ";
  std::cout << std::endl;
}

// ------------------------------------------------------------ snapshots

void MPOSimulator::ValidateMpoState(const MPOSimulatorState& state) const {
  // Checks the shapes first: n site tensors of shape (left, 2, 2, right), n-1 bond vectors, and
  // boundary bonds of size 1. A zero-qubit simulator rejects every state, because lambdas.size()+1
  // cannot be 0.
  const size_t n = GetNumberOfQubits();
  if (state.gammas.size() != n || state.lambdas.size() + 1 != n)
    throw std::invalid_argument("MPO state qubit or bond count does not match the simulator");
  if (state.qubits_map.size() != n || state.qubits_map_inv.size() != n)
    throw std::invalid_argument("MPO state qubit-map size does not match the simulator");
  for (size_t i = 0; i < n; ++i) {
    const MpoSiteTensor& g = state.gammas[i];
    if (g.dimension(0) < 1 || g.dimension(1) != 2 || g.dimension(2) != 2 || g.dimension(3) < 1)
      throw std::invalid_argument("MPO state contains an invalid site tensor");
    if ((i == 0 && g.dimension(0) != 1) || (i + 1 == n && g.dimension(3) != 1))
      throw std::invalid_argument("MPO state has invalid boundary bond dimensions");
    for (Eigen::Index j = 0; j < g.size(); ++j)
      if (!std::isfinite(g.data()[j].real()) || !std::isfinite(g.data()[j].imag()))
        throw std::invalid_argument("MPO state contains a non-finite tensor value");
  }
  for (size_t i = 0; i + 1 < n; ++i) {
    const MpoBondVector& l = state.lambdas[i];
    // Each bond vector must match the right bond of its left tensor and the left bond of its right
    // tensor, with every weight finite and non-negative.
    bool ok = l.size() >= 1 && l.size() == state.gammas[i].dimension(3) && l.size() == state.gammas[i + 1].dimension(0);
    for (Eigen::Index j = 0; ok && j < l.size(); ++j) ok = std::isfinite(l[j]) && l[j] >= 0.0;
    if (!ok) throw std::invalid_argument("MPO state has inconsistent bond dimensions");
  }
  std::vector<bool> seen(n, false);
  for (int64_t s : state.qubits_map) {
    if (s < 0 || s >= static_cast<int64_t>(n) || seen[s])
      throw std::invalid_argument("MPO state qubit map is not a permutation");
    seen[s] = true;
  }
  std::fill(seen.begin(), seen.end(), false);
  // Besides being a permutation, each inverse entry must point back through qubits_map, so the two
  // maps are exact inverses.
  for (size_t s = 0; s < n; ++s) {
    const int64_t q = state.qubits_map_inv[s];
    if (q < 0 || q >= static_cast<int64_t>(n) || seen[q])
      throw std::invalid_argument("MPO state inverse qubit map is not a permutation");
    seen[q] = true;
    if (state.qubits_map[q] != static_cast<int64_t>(s))
      throw std::invalid_argument("MPO state qubit maps are not inverses");
  }
}

MPOSimulator::StatePtr MPOSimulator::GetState() const {
  // The engine's snapshot holds the tensors; the qubit maps are added so that a restore puts every
  // qubit back on the same site.
  StatePtr engine = impl_.GetState();
  auto* base = dynamic_cast<MPOSimulatorBaseState*>(engine.get());
  if (!base) throw std::logic_error("MPO implementation returned an incompatible state type");
  auto state = std::make_shared<MPOSimulatorState>();
  state->lambdas = std::move(base->lambdas);
  state->gammas = std::move(base->gammas);
  state->qubits_map = qubits_map_;
  state->qubits_map_inv = qubits_map_inv_;
  return state;
}

void MPOSimulator::SetState(const StatePtr& state) {
  // A null pointer is a no-op. Validation runs before anything changes, and the maps are assigned
  // only after the engine accepts the tensors, so a throw there leaves the old maps.
  if (!state) return;
  const auto* s = dynamic_cast<const MPOSimulatorState*>(state.get());
  if (!s) throw std::invalid_argument("State is not compatible with MPOSimulator");
  ValidateMpoState(*s);
  auto base = std::make_shared<MPOSimulatorBaseState>();
  base->lambdas = s->lambdas;
  base->gammas = s->gammas;
  std::vector<int64_t> map = s->qubits_map, inv = s->qubits_map_inv;
  impl_.SetState(StatePtr(std::move(base)));
  qubits_map_ = std::move(map);
  qubits_map_inv_ = std::move(inv);
}

void MPOSimulator::SetState(StatePtr&& state) {
  if (!state) return;
  // Moves the tensors and maps out of the caller's state instead of copying them, and resets the
  // caller's pointer, so the argument is null on return.
  auto* s = dynamic_cast<MPOSimulatorState*>(state.get());
  if (!s) throw std::invalid_argument("State is not compatible with MPOSimulator");
  ValidateMpoState(*s);
  auto base = std::make_shared<MPOSimulatorBaseState>();
  base->lambdas = std::move(s->lambdas);
  base->gammas = std::move(s->gammas);
  std::vector<int64_t> map = std::move(s->qubits_map), inv = std::move(s->qubits_map_inv);
  state.reset();
  impl_.SetState(StatePtr(std::move(base)));
  qubits_map_ = std::move(map);
  qubits_map_inv_ = std::move(inv);
}

std::unique_ptr<MPOSimulator> MPOSimulator::Clone() const {
  // The copy starts from seed 0 rather than sharing the random generator. Settings are copied one
  // by one and the tensors written straight into its engine. The observer and the chooser are not
  // carried over.
  auto copy = std::make_unique<MPOSimulator>(GetNumberOfQubits(), 0);
  copy->qubits_map_ = qubits_map_;
  copy->qubits_map_inv_ = qubits_map_inv_;
  copy->impl_.SetTruncationSettings(impl_.GetTruncationSettings());
  copy->impl_.SetKrausCompletenessCheckMode(impl_.GetKrausCompletenessCheckMode());
  copy->impl_.SetRestoreTraceAfterTruncation(impl_.GetRestoreTraceAfterTruncation());
  copy->impl_.SetHermitizeAfterTruncation(impl_.GetHermitizeAfterTruncation());
  copy->impl_.SetSvdAlgorithm(impl_.GetSvdAlgorithm());
  copy->impl_.MutableLambdas() = impl_.Lambdas();
  copy->impl_.MutableGammas() = impl_.Gammas();
  copy->optimized_swapping_ = optimized_swapping_;
  if (saved_) {
    // A saved snapshot is checked and deep-copied, so the copy's saved_ holds a separate snapshot
    // object rather than the same one.
    const auto* s = dynamic_cast<const MPOSimulatorState*>(saved_.get());
    if (!s) throw std::logic_error("Saved MPO state has an incompatible type");
    ValidateMpoState(*s);
    copy->saved_ = std::make_shared<MPOSimulatorState>(*s);
  }
  return copy;
}

}  // namespace TensorNetworks
}  // namespace Vrel
