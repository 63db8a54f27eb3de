/*
 * Puts a qubit-to-site layout in front of an MPSSimulatorImpl chain. qubits_map_ gives the site of
 * each qubit and qubits_map_inv_ the qubit on each site. Methods that take qubits turn them into
 * sites before calling impl_, and turn site-keyed results back into qubit keys. A two-qubit gate
 * on sites that are not neighbours is preceded by adjacent swap steps, and each step updates both
 * maps and reports bond dimensions. ApplyGateInLayer holds neighbouring two-qubit matrices in
 * pending_ until FlushPendingGates applies them together; operations that change or measure the
 * chain flush first, and resets drop them.
 */
#include "vrel/tensor_networks/mps_simulator.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "vrel/allocation_error.h"

namespace Vrel {
namespace TensorNetworks {

namespace {

// True only for n entries, each in [0, n) and none repeated; for n = 3, {1, 0, 2} passes and {0,
// 0, 2} fails at the second 0.
bool IsPermutation(const std::vector<int64_t>& map, size_t n) {
  if (map.size() != n) return false;
  std::vector<bool> seen(n, false);
  for (int64_t site : map) {
    if (site < 0 || site >= static_cast<int64_t>(n) || seen[site]) return false;
    seen[site] = true;
  }
  return true;
}

}  // namespace

// A negative seed wraps in the cast, so -1 becomes 4294967295.
MPSSimulator::MPSSimulator(size_t num_qubits, int32_t seed) : impl_(num_qubits, static_cast<uint32_t>(seed)) {
  ResetQubitMaps();
}

// Sizes both maps to the chain's qubit count and sets both to the identity.
void MPSSimulator::ResetQubitMaps() {
  const size_t n = GetNumberOfQubits();
  qubits_map_.resize(n);
  qubits_map_inv_.resize(n);
  for (size_t i = 0; i < n; ++i) qubits_map_[i] = qubits_map_inv_[i] = static_cast<int64_t>(i);
}

// Held gates are discarded rather than applied because the chain is overwritten right after. The
// identity layout matches the reset, which writes site s from qubit s.
void MPSSimulator::Clear() {
  DropPendingGates();
  impl_.Clear();
  ResetQubitMaps();
}

void MPSSimulator::InitializeToAllOnes() {
  DropPendingGates();
  impl_.InitializeToAllOnes();
  ResetQubitMaps();
}

void MPSSimulator::InitializeToSingleOne(int64_t qubit) {
  DropPendingGates();
  impl_.InitializeToSingleOne(qubit);
  ResetQubitMaps();
}

void MPSSimulator::InitializeToBasisState(const std::vector<bool>& bits) {
  DropPendingGates();
  impl_.InitializeToBasisState(bits);
  ResetQubitMaps();
}

void MPSSimulator::InitializeToBasisState(uint64_t bits) {
  DropPendingGates();
  impl_.InitializeToBasisState(bits);
  ResetQubitMaps();
}

void MPSSimulator::SetQubitsMap(const std::vector<int64_t>& map) {
  const size_t n = GetNumberOfQubits();
  if (map.size() != n) throw std::invalid_argument("Initial qubit-map size must match the number of qubits");
  // The size is tested first so that a short map gets its own message, even though IsPermutation
  // also rejects it.
  if (!IsPermutation(map, n)) throw std::invalid_argument("Initial qubit map must be a permutation");
  // Only the labels change here and no tensor moves, so held gates, which are stored by site, are
  // applied under the old layout first.
  FlushPendingGates();
  qubits_map_ = map;
  // Rebuilds the inverse as qubits_map_inv_[map[q]] = q; for example, map {2, 0, 1} gives {1, 2,
  // 0}.
  for (size_t q = 0; q < n; ++q) qubits_map_inv_[map[q]] = static_cast<int64_t>(q);
}

Eigen::VectorXcd MPSSimulator::GetStateVector() const {
  // impl_ indexes amplitudes by site bits; the result is indexed by qubit bits.
  Eigen::VectorXcd v = impl_.GetStateVector();
  const size_t n = GetNumberOfQubits();
  bool identity = true;
  for (size_t q = 0; q < n; ++q) identity = identity && qubits_map_.at(q) == static_cast<int64_t>(q);
  if (identity || v.size() == 0) return v;
  // The site index of a qubit index, assembled byte by byte from tables of
  // the sums of 2^site(q) over the qubits of each byte.
  const size_t chunks = (n + 7) / 8;
  // table[c][byte] ORs 2^site(q) for each set bit b of byte, with q = 8c + b. With n = 3 and map
  // {2, 0, 1}, qubit index 1 (qubit 0 set) maps to site index 4, so result[1] = v[4].
  std::vector<std::array<uint64_t, 256>> table(chunks);
  for (size_t c = 0; c < chunks; ++c)
    for (uint32_t byte = 0; byte < 256; ++byte) {
      uint64_t s = 0;
      for (size_t b = 0; b < 8; ++b) {
        const size_t q = 8 * c + b;
        if (q < n && ((byte >> b) & 1u)) s |= uint64_t{1} << qubits_map_.at(q);
      }
      table[c][byte] = s;
    }
  Eigen::VectorXcd result;
  try {
    // Only the output vector is allocated here; a bad_alloc is reported with its size in bytes.
    result.resize(v.size());
  } catch (const std::bad_alloc&) {
    throw AllocationError("the state vector of a matrix product state", n,
                          static_cast<long double>(v.size()) * sizeof(Complex));
  }
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    uint64_t s = 0;
    // Each byte of i looks up its own chunk table, and the OR of the lookups is the site index.
    for (size_t c = 0; c < chunks; ++c) s |= table[c][(static_cast<uint64_t>(i) >> (8 * c)) & 0xffu];
    result[i] = v[static_cast<Eigen::Index>(s)];
  }
  return result;
}

void MPSSimulator::Print() const {
  impl_.Print();
  std::cout << "Qubits map: ";
  // Prints each qubit as "q->site".
  for (size_t q = 0; q < qubits_map_.size(); ++q) std::cout << q << "->" << qubits_map_[q] << " ";
  std::cout << std::endl;
}

void MPSSimulator::CheckQubit(int64_t qubit) const {
  if (qubit < 0 || qubit >= static_cast<int64_t>(GetNumberOfQubits()))
    throw std::invalid_argument("Qubit index out of bounds");
}

// Does nothing without an observer.
void MPSSimulator::Notify() const {
  if (bond_observer) bond_observer(impl_.GetBondDimensions());
}

// The swap exchanges the contents of sites s and t, so the two qubits trade sites in both maps.
// From the identity on three sites, SwapStep(1, 2) makes both maps {0, 2, 1}.
void MPSSimulator::SwapStep(int64_t s, int64_t t) {
  impl_.ApplyGate(swap_gate_, s, t);
  const int64_t qs = qubits_map_inv_[s], qt = qubits_map_inv_[t];
  qubits_map_inv_[s] = qt;
  qubits_map_inv_[t] = qs;
  qubits_map_[qs] = t;
  qubits_map_[qt] = s;
  Notify();
}

// Every qubit between from and to shifts one site back toward from. Walk(0, 2) swaps (0,1) and
// then (1,2): the qubit on site 0 ends on site 2, and those from sites 1 and 2 end on sites 0 and
// 1.
void MPSSimulator::Walk(int64_t from, int64_t to) {
  while (from < to) {
    SwapStep(from, from + 1);
    ++from;
  }
  while (from > to) {
    SwapStep(from - 1, from);
    --from;
  }
}

void MPSSimulator::ApplyGate(const QuantumGate& gate, int64_t q0, int64_t q1) {
  // Held gates are applied first so that they precede this gate.
  FlushPendingGates();
  const size_t k = gate.GetQubitsNumber();
  CheckQubit(q0);
  if (k > 1) CheckQubit(q1);
  // Refused before any layout move, so a refused gate leaves no trace.
  if (k > 2) throw std::invalid_argument("Three qubit gates not supported");
  int64_t a = qubits_map_[q0];
  // For gates of fewer than two qubits, b repeats a and q1 is never read.
  int64_t b = k > 1 ? qubits_map_[q1] : a;
  // For distant sites, the chooser's bond comes first, then the cheapest bond when
  // optimized_swapping is set, and otherwise the fixed rule of MoveQubitsAdjacent.
  if (k > 1 && std::abs(a - b) > 1) {
    if (meeting_bond_chooser)
      MoveQubitsToBond(q0, q1, meeting_bond_chooser(impl_.GetBondDimensions()));
    else if (optimized_swapping)
      MoveQubitsToBond(q0, q1, FindCheapestBond(q0, q1));
    else
      MoveQubitsAdjacent(q0, q1, false);
    // The moves changed the sites, so they are read again.
    a = qubits_map_[q0];
    b = qubits_map_[q1];
  }
  impl_.ApplyGate(gate, a, b);
  // The bond dimensions are reported only for gates on two qubits.
  if (k > 1) Notify();
}

void MPSSimulator::ApplyGateInLayer(const QuantumGate& gate, int64_t q0, int64_t q1) {
  const size_t k = gate.GetQubitsNumber();
  // Zero-qubit and three-qubit gates go to ApplyGate, which flushes and then applies or refuses
  // them.
  if (k == 0 || k > 2) {
    ApplyGate(gate, q0, q1);
    return;
  }
  CheckQubit(q0);
  if (k > 1) CheckQubit(q1);
  const int64_t a = qubits_map_[q0];
  // Sized on first use; every mark starts at 0.
  if (pending_sites_.size() != GetNumberOfQubits()) pending_sites_.assign(GetNumberOfQubits(), 0);
  if (k == 1) {
    // Only a held gate on its own site has to come first.
    if (pending_sites_[a]) FlushPendingGates();
    // Applied at once to its site. Held gates on other sites act on disjoint sites, so the order
    // does not matter.
    impl_.ApplyGate(gate, a);
    return;
  }
  const int64_t b = qubits_map_[q1];
  const auto* with_op = dynamic_cast<const Gates::QuantumGateWithOp<Eigen::MatrixXcd>*>(&gate);
  // Holds only a 4x4 matrix on neighbouring sites that is not a swap. Anything else takes the
  // ApplyGate path, which flushes first.
  const bool holdable = std::abs(a - b) == 1 && !gate.IsSwapGate() && with_op &&
                        with_op->GetRawOperatorMatrix().rows() == 4 && with_op->GetRawOperatorMatrix().cols() == 4;
  if (!holdable) {
    ApplyGate(gate, q0, q1);
    return;
  }
  // A second gate on a marked site would otherwise run in the same batch as the gate before it, so
  // the batch is applied first.
  if (pending_sites_[a] || pending_sites_[b]) FlushPendingGates();
  // The sites are stored in the order of q0 and q1, so a may be the higher one.
  pending_.push_back({with_op->GetRawOperatorMatrix(), a, b});
  pending_sites_[a] = pending_sites_[b] = 1;
}

void MPSSimulator::FlushPendingGates() {
  if (pending_.empty()) return;
  // The list is emptied whatever happens: after a failure the updates that
  // ran stay applied, as they would have one gate at a time.
  for (const auto& gate : pending_) pending_sites_[gate.a] = pending_sites_[gate.b] = 0;
  try {
    impl_.ApplyTwoQubitMatrices(pending_, layer_threads_);
  } catch (...) {
    pending_.clear();
    throw;
  }
  pending_.clear();
  // Each update changed only its own bond, so one report after all of them
  // shows every dimension the gates one by one would have shown.
  Notify();
}

void MPSSimulator::DropPendingGates() {
  pending_.clear();
  std::fill(pending_sites_.begin(), pending_sites_.end(), 0);
}

// Bond b joins sites b and b+1, and its dimension is lambdas[b].size(). For sites 1 and 4 with
// bond sizes 4, 2, 2 on bonds 1 to 3, bond 2 wins because the comparison is strict.
int64_t MPSSimulator::FindCheapestBond(int64_t qubit_a, int64_t qubit_b) const {
  const int64_t lo = std::min(qubits_map_[qubit_a], qubits_map_[qubit_b]);
  const int64_t hi = std::max(qubits_map_[qubit_a], qubits_map_[qubit_b]);
  if (hi - lo <= 1) return lo;
  const auto& lambdas = impl_.GetLambdas();
  int64_t best = lo;
  for (int64_t bond = lo + 1; bond < hi; ++bond)
    if (lambdas[bond].size() < lambdas[best].size()) best = bond;
  return best;
}

void MPSSimulator::MoveQubitsToBond(int64_t qubit_a, int64_t qubit_b, int64_t bond) {
  int64_t lo = std::min(qubits_map_[qubit_a], qubits_map_[qubit_b]);
  int64_t hi = std::max(qubits_map_[qubit_a], qubits_map_[qubit_b]);
  if (hi - lo <= 1) return;
  if (bond < lo || bond >= hi) {
    // No usable advice (a chooser answering -1, for example).
    if (!optimized_swapping) {
      MoveQubitsAdjacent(qubit_a, qubit_b, false);
      return;
    }
    bond = FindCheapestBond(qubit_a, qubit_b);
  }
  // The lower qubit walks up to site bond, which shifts sites lo+1..bond down by one without
  // reaching hi. The higher qubit then walks down to bond+1. For sites 1 and 5 with bond 3, they
  // end on sites 3 and 4.
  Walk(lo, bond);
  Walk(hi, bond + 1);
}

void MPSSimulator::MoveQubitsAdjacent(int64_t qubit_a, int64_t qubit_b, bool move_higher) {
  int64_t lo = std::min(qubits_map_[qubit_a], qubits_map_[qubit_b]);
  const int64_t hi = std::max(qubits_map_[qubit_a], qubits_map_[qubit_b]);
  if (hi - lo <= 1) return;
  // The lower qubit is captured by qubit number because its site changes during the moves.
  const int64_t q_lo = qubits_map_inv_[lo];
  if (move_higher) {
    Walk(hi, lo + 1);
    return;
  }
  const int64_t n = static_cast<int64_t>(GetNumberOfQubits());
  const int64_t middle = (n - 1) / 2;
  // A pair that straddles the middle site first brings its lower qubit next to the qubit on that
  // site. The recursive call has no straddle, so it does not recurse again. Example: n = 8, middle
  // 3, sites 1 and 6. The recursive call walks site 1 to site 2, then n - hi = 2 <= 2 moves the
  // higher qubit from 6 to 3.
  if (lo < middle && middle < hi) {
    MoveQubitsAdjacent(q_lo, qubits_map_inv_[middle], false);
    lo = qubits_map_[q_lo];
  }
  // The higher qubit walks down when n - hi <= lo; otherwise the lower qubit walks up.
  if (n - hi <= lo)
    Walk(hi, lo + 1);
  else
    Walk(lo, hi - 1);
}

MPSSimulator::Outcomes MPSSimulator::Measure(const std::set<int64_t>& qubits) {
  FlushPendingGates();
  // Every qubit is checked before anything is measured.
  const std::set<int64_t> sites = SitesOf(qubits);
  Outcomes result = ByQubit(impl_.Measure(sites));
  Notify();
  return result;
}

bool MPSSimulator::MeasureQubit(int64_t qubit) {
  FlushPendingGates();
  CheckQubit(qubit);
  const bool outcome = impl_.MeasureQubit(qubits_map_[qubit]);
  Notify();
  return outcome;
}

MPSSimulator::Outcomes MPSSimulator::MeasureQubitsNoCollapse(const std::set<int64_t>& qubits) {
  // An empty set returns at once, without a call into impl_.
  if (qubits.empty()) return {};
  return ByQubit(impl_.MeasureQubitsNoCollapse(SitesOf(qubits)));
}

MPSSimulator::Outcomes MPSSimulator::MeasureNoCollapse() { return ByQubit(impl_.MeasureNoCollapse()); }

std::set<int64_t> MPSSimulator::SitesOf(const std::set<int64_t>& qubits) const {
  for (int64_t q : qubits) CheckQubit(q);
  std::set<int64_t> sites;
  for (int64_t q : qubits) sites.insert(qubits_map_[q]);
  return sites;
}

MPSSimulator::Outcomes MPSSimulator::ByQubit(const Outcomes& by_site) const {
  Outcomes result;
  result.reserve(by_site.size());
  // Keys come from the site map, so each outcome is filed under the qubit now on that site.
  for (const auto& [site, outcome] : by_site) result[qubits_map_inv_[site]] = outcome;
  return result;
}

std::vector<std::pair<std::vector<bool>, uint64_t>> MPSSimulator::SampleCounts(const std::vector<int64_t>& qubits,
                                                                               uint64_t shots) {
  // Checked before the early return, so a bad qubit throws even with zero shots.
  for (int64_t q : qubits) CheckQubit(q);
  std::vector<std::pair<std::vector<bool>, uint64_t>> result;
  if (qubits.empty() || shots == 0) return result;
  int64_t last = 0;
  // impl_ samples only sites 0 .. last, the highest site of a listed qubit.
  for (int64_t q : qubits) last = std::max(last, qubits_map_[q]);
  const auto by_site = impl_.SampleSitesCounts(last, shots);
  // Distinct site outcomes can agree on the listed qubits: merge them.
  std::unordered_map<std::vector<bool>, uint64_t> merged;
  std::vector<bool> bits(qubits.size());
  for (const auto& [sites, count] : by_site) {
    // A qubit listed twice gives two equal entries.
    for (size_t i = 0; i < qubits.size(); ++i) bits[i] = sites[qubits_map_[qubits[i]]];
    merged[bits] += count;
  }
  result.reserve(merged.size());
  for (auto& [b, count] : merged) result.emplace_back(b, count);
  return result;
}

double MPSSimulator::GetQubitProbability(int64_t qubit, bool zero) const {
  CheckQubit(qubit);
  return impl_.GetQubitProbability(qubits_map_[qubit], zero);
}

std::vector<bool> MPSSimulator::SiteBits(const std::vector<bool>& qubit_bits) const {
  std::vector<bool> sites(GetNumberOfQubits(), false);
  // Qubits past the end of qubit_bits stay 0. An extra entry makes qubits_map_.at throw
  // std::out_of_range.
  for (size_t i = 0; i < qubit_bits.size(); ++i) sites[qubits_map_.at(i)] = qubit_bits[i];
  return sites;
}

MPSSimulator::Complex MPSSimulator::GetAmplitude(const std::vector<bool>& bits) const {
  return impl_.GetAmplitude(SiteBits(bits));
}

MPSSimulator::Complex MPSSimulator::GetAmplitude(uint64_t index) const {
  std::vector<bool> bits;
  return MPSSimulatorBase::IndexBits(index, GetNumberOfQubits(), bits) ? GetAmplitude(bits) : Complex(0.0);
}

double MPSSimulator::GetBasisStateProbability(const std::vector<bool>& bits) const {
  return MPSSimulatorBase::SnapBasisProbability(std::norm(GetAmplitude(bits)));
}

double MPSSimulator::GetBasisStateProbability(uint64_t index) const {
  return MPSSimulatorBase::SnapBasisProbability(std::norm(GetAmplitude(index)));
}

MPSSimulator::StatePtr MPSSimulator::GetState() const {
  // The chain is moved out of the fresh base snapshot into an MPSSimulatorState, which adds copies
  // of both maps.
  StatePtr chain = impl_.GetState();
  if (!chain) return nullptr;
  auto& base = static_cast<MPSSimulatorBaseState&>(*chain);
  auto state = std::make_shared<MPSSimulatorState>();
  state->lambdas = std::move(base.lambdas);
  state->gammas = std::move(base.gammas);
  state->qubits_map = qubits_map_;
  state->qubits_map_inv = qubits_map_inv_;
  return state;
}

namespace {

const MPSSimulatorState& CheckedLayout(const MPSSimulatorBase::StatePtr& state) {
  const auto* full = dynamic_cast<const MPSSimulatorState*>(state.get());
  if (!full) throw std::invalid_argument("Invalid MPS state snapshot");
  // n is the number of site tensors. The map must be a permutation of those sites and
  // qubits_map_inv its inverse: map {1, 0} with inverse {0, 1} fails, since inv[map[0]] = 1.
  const size_t n = full->gammas.size();
  if (!IsPermutation(full->qubits_map, n) || full->qubits_map_inv.size() != n)
    throw std::invalid_argument("Invalid MPS state snapshot");
  for (size_t q = 0; q < n; ++q)
    if (full->qubits_map_inv[full->qubits_map[q]] != static_cast<int64_t>(q))
      throw std::invalid_argument("Invalid MPS state snapshot");
  return *full;
}

}  // namespace

void MPSSimulator::SetState(const StatePtr& state) {
  FlushPendingGates();
  if (!state) return;
  const MPSSimulatorState& full = CheckedLayout(state);
  // The maps are assigned only after impl_.SetState returns, so a chain that impl_ rejects leaves
  // the layout unchanged.
  std::vector<int64_t> map = full.qubits_map, inv = full.qubits_map_inv;
  impl_.SetState(state);
  qubits_map_ = std::move(map);
  qubits_map_inv_ = std::move(inv);
}

void MPSSimulator::SetState(StatePtr& state, bool take_over) {
  FlushPendingGates();
  if (!state) return;
  // Called for validation only; its result is unused.
  CheckedLayout(state);
  impl_.SetState(state, take_over);
  auto& full = static_cast<MPSSimulatorState&>(*state);
  qubits_map_.swap(full.qubits_map);
  qubits_map_inv_.swap(full.qubits_map_inv);
  // The caller's pointer is released after the chain and both maps have been swapped out of it.
  state.reset();
}

void MPSSimulator::MoveQubitsToFront(const std::set<int64_t>& qubits) {
  FlushPendingGates();
  const int64_t n = static_cast<int64_t>(GetNumberOfQubits());
  size_t placed = 0;
  int64_t i = 0;
  // Counts the leading sites that already hold listed qubits. An empty set gives 0 = size and
  // returns at once.
  while (i < n && qubits.count(qubits_map_inv_[i])) {
    ++placed;
    ++i;
  }
  if (placed == qubits.size()) return;
  int64_t j = i;
  for (; i < n; ++i) {
    const int64_t a = qubits_map_inv_[i];
    if (!qubits.count(a)) continue;
    if (i != j) {
      const int64_t b = qubits_map_inv_[j];
      // j is the first site without a listed qubit, and b is the qubit on it. a walks down to j+1
      // and then trades places with b, so sites j..i-1 shift up by one and keep their order. With
      // {2} on the identity of three sites, the order goes 0,1,2 → 0,2,1 → 2,0,1.
      MoveQubitsAdjacent(b, a, true);
      SwapStep(qubits_map_[b], qubits_map_[a]);
    }
    if (++placed == qubits.size()) return;
    ++j;
  }
}

MPSSimulator::Complex MPSSimulator::ExpectationValue(const std::vector<AppliedGate>& operators) {
  FlushPendingGates();
  if (operators.empty()) return 1.0;
  std::vector<AppliedGate> by_site;
  by_site.reserve(operators.size());
  // Every operator's shape is checked before any is translated, so a bad one throws before
  // anything is built.
  for (const auto& op : operators)
    if (op.GetRawOperatorMatrix().rows() != 2 || op.GetRawOperatorMatrix().cols() != 2)
      throw std::invalid_argument("Expectation value for ops applied on more than one qubit not supported yet");
  for (const auto& op : operators) {
    if (op.GetQubit0() >= GetNumberOfQubits()) throw std::invalid_argument("Qubit index out of bounds");
    by_site.push_back(op);
    // A copy of the operator that carries the site in place of the qubit.
    by_site.back().SetQubit0(static_cast<size_t>(qubits_map_[op.GetQubit0()]));
  }
  return impl_.ExpectationValue(by_site);
}

std::unique_ptr<MPSSimulator> MPSSimulator::Clone() const {
  // Built with one qubit and seed 0; SetChain then installs the full chain. Held gates and the
  // layer thread count are not carried over.
  auto copy = std::make_unique<MPSSimulator>(1, 0);
  copy->impl_.SetChain(impl_.GetLambdas(), impl_.GetGammas());
  copy->impl_.SetTruncationSettings(impl_.GetTruncationSettings());
  copy->impl_.SetSvdAlgorithm(impl_.GetSvdAlgorithm());
  copy->qubits_map_ = qubits_map_;
  copy->qubits_map_inv_ = qubits_map_inv_;
  copy->optimized_swapping = optimized_swapping;
  // The hooks belong to this wrapper's owner; the copy's owner installs its
  // own, so the copy can never report into, or ask, the original owner.
  if (saved_state_) {
    const auto& saved = static_cast<const MPSSimulatorState&>(*saved_state_);
    // A deep copy, so the two simulators never share the saved snapshot's vectors.
    auto deep = std::make_shared<MPSSimulatorState>(saved);
    copy->saved_state_ = std::move(deep);
  }
  return copy;
}

}  // namespace TensorNetworks
}  // namespace Vrel
