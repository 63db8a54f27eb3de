/*
 * Estimates the cost of bringing qubit pairs together on a matrix-product-state chain and searches
 * for cheap meeting bonds. Each model holds a qubit-to-site permutation with its inverse and, per
 * bond, a bound, an estimate and a cost equal to the estimate cubed. Every swap or gate adds its
 * bond's current cost to accumulated_cost and then grows that bond's estimate. ChooseMeetingBond
 * copies the model and hands it to Choose, which either follows the cheapest bond or tries each
 * bond between the two qubits. ExploreBond applies each gate on a branch and walks on to the next
 * multi-qubit gate, dropping any branch whose total reaches *best.
 */
#include "vrel/tensor_networks/mps_layout_cost_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "circuits/quantum_gates.h"
#include "utils/interrupt.h"

namespace Vrel {
namespace TensorNetworks {

namespace {

// Every two-qubit operation is modelled as an uncontrolled gate.
const Gates::AppliedGate<Eigen::MatrixXcd>& ModelGate() {
  // A function-local static, built on first use and then shared by every model; only its arity and
  // its controlled flag matter to ApplyGate.
  static const Gates::AppliedGate<Eigen::MatrixXcd> gate(Eigen::MatrixXcd::Identity(4, 4));
  return gate;
}

// Index of the first operation from `from` on that acts on two or more
// qubits, or -1.
int64_t NextMultiQubit(const MPSLayoutCostModel::Operations& gates, int64_t from) {
  // A negative start is read as 0, and null entries are skipped rather than treated as the end.
  for (int64_t i = std::max<int64_t>(from, 0); i < static_cast<int64_t>(gates.size()); ++i)
    if (gates[i] && gates[i]->AffectedQubits().size() >= 2) return i;
  return -1;
}

}  // namespace

MPSLayoutCostModel::MPSLayoutCostModel(size_t num_qubits) : n_(num_qubits) {
  const size_t bonds = n_ > 0 ? n_ - 1 : 0;
  estimates_.assign(bonds, 1.0);
  ResetQubitMaps();
  // This must run here because it sizes costs_ and bounds_, which moves, gates and ResetQubitMaps
  // index by bond without checks.
  SetMaxBondDimension(0);
}

void MPSLayoutCostModel::ResetQubitMaps() {
  qubits_map_.resize(n_);
  qubits_map_inv_.resize(n_);
  for (size_t i = 0; i < n_; ++i) qubits_map_[i] = qubits_map_inv_[i] = static_cast<int64_t>(i);
  accumulated_cost = 0.0;
  std::fill(estimates_.begin(), estimates_.end(), 1.0);
}

void MPSLayoutCostModel::SetQubitMap(const std::vector<int64_t>& qubit_to_site) {
  std::vector<int64_t> inverse(n_, -1);
  if (qubit_to_site.size() != n_) throw std::invalid_argument("Initial qubit map must be a permutation");
  for (size_t q = 0; q < n_; ++q) {
    const int64_t site = qubit_to_site[q];
    if (site < 0 || site >= static_cast<int64_t>(n_) || inverse[site] != -1)
      throw std::invalid_argument("Initial qubit map must be a permutation");
    inverse[site] = static_cast<int64_t>(q);
  }
  qubits_map_ = qubit_to_site;
  qubits_map_inv_ = std::move(inverse);
  accumulated_cost = 0.0;
  std::fill(estimates_.begin(), estimates_.end(), 1.0);
  // Unlike ResetQubitMaps, this also sets every cost to 1 rather than to the cubed bound.
  std::fill(costs_.begin(), costs_.end(), 1.0);
}

void MPSLayoutCostModel::SetMaxBondDimension(int64_t chi) {
  chi_ = chi;
  if (n_ == 0) return;
  // 2^(n div 2), kept inside the signed range.
  const size_t half = n_ / 2;
  // For example, n = 5 gives half = 2 and d = 4; n = 1 gives 2^0 = 1, raised to 2.
  const int64_t d = half >= 63 ? INT64_MAX - 1 : std::max<int64_t>(int64_t{1} << half, 2);
  // A limit of 0 (or a negative one, which no engine accepts) means none.
  chi_ = chi <= 0 ? d : std::min<int64_t>(chi, d);
  const size_t bonds = n_ - 1;
  costs_.assign(bonds, 0.0);
  bounds_.assign(bonds, 0.0);
  estimates_.assign(bonds, 1.0);
  const double cap = 18446744073709551616.0;  // 2^64
  for (size_t i = 0; i < bonds; ++i) {
    // Exponents are capped at 1100 and the results at 2^64, so neither the int conversion nor
    // ldexp overflows on long chains.
    const double f = std::clamp(std::ldexp(1.0, static_cast<int>(std::min<size_t>(i + 1, 1100))), 1.0, cap);
    const double g = std::clamp(std::ldexp(1.0, static_cast<int>(std::min<size_t>(n_ - 1 - i, 1100))), 1.0, cap);
    const double h = std::min({f, g, static_cast<double>(chi_)});
    // Worked example: n = 5 with no limit (chi_ = 4) gives bounds 2, 4, 4, 2 and costs 8, 64, 64,
    // 8.
    bounds_[i] = std::max(2.0, std::floor(h));
    costs_[i] = bounds_[i] * bounds_[i] * bounds_[i];
  }
}

void MPSLayoutCostModel::SetBondDimensions(const std::vector<double>& dims) {
  // Entries beyond the chain are ignored and missing ones keep their estimate, but every cost is
  // recomputed from the estimates.
  for (size_t i = 0; i < dims.size() && i < estimates_.size(); ++i) estimates_[i] = std::min(bounds_[i], dims[i]);
  for (size_t i = 0; i < estimates_.size(); ++i) costs_[i] = estimates_[i] * estimates_[i] * estimates_[i];
}

double MPSLayoutCostModel::UpdateBondEstimate(int64_t bond, bool is_swap, int32_t factor) {
  const int64_t bonds = static_cast<int64_t>(estimates_.size());
  const double left = bond > 0 ? estimates_[bond - 1] : 1.0;
  const double right = bond + 1 < bonds ? estimates_[bond + 1] : 1.0;
  // Bonds at the chain ends see a neighbour of 1. A swap between equal neighbours is capped at its
  // own estimate, so with the default swap growth of 1 it leaves the estimate unchanged.
  const double limit = is_swap && left == right ? estimates_[bond] : 2 * std::min(left, right);
  const double growth = is_swap ? swap_growth_factor : gate_growth_factor;
  // Worked example: an uncontrolled gate (factor 4) on an end bond with estimate 1 gives min(4, 2)
  // = 2, times 0.7 = 1.4. That stays under a bound of 2, so the cost becomes 2.744 and 1.96 is
  // returned.
  const double next = std::max(1.0, std::min(bounds_[bond], std::min(factor * estimates_[bond], limit) * growth));
  estimates_[bond] = next;
  costs_[bond] = next * next * next;
  return next * next;
}

void MPSLayoutCostModel::CheckQubit(int64_t qubit) const {
  if (qubit < 0 || qubit >= static_cast<int64_t>(n_)) throw std::invalid_argument("Qubit index out of bounds");
}

int64_t MPSLayoutCostModel::CheapestBond(int64_t lo, int64_t hi) const {
  if (hi - lo <= 1) return lo;
  int64_t best = lo;
  for (int64_t b = lo + 1; b < hi; ++b)
    if (costs_[b] < costs_[best]) best = b;
  return best;
}

void MPSLayoutCostModel::MoveQubitsToBond(int64_t qubit_a, int64_t qubit_b, int64_t bond) {
  CheckQubit(qubit_a);
  CheckQubit(qubit_b);
  int64_t lo = std::min(qubits_map_[qubit_a], qubits_map_[qubit_b]);
  int64_t hi = std::max(qubits_map_[qubit_a], qubits_map_[qubit_b]);
  if (hi - lo < 2) return;
  // Only the sites matter from here. For lo = 0, hi = 4 and bond = 1, the left qubit swaps once
  // across bond 0 and the right one swaps across bonds 3 and then 2, ending on sites 1 and 2.
  if (bond < lo || bond >= hi) bond = CheapestBond(lo, hi);
  const int64_t left_qubit = qubits_map_inv_[lo], right_qubit = qubits_map_inv_[hi];
  while (lo < bond) {
    const int64_t other = qubits_map_inv_[lo + 1];
    qubits_map_inv_[lo] = other;
    qubits_map_[other] = lo;
    qubits_map_inv_[lo + 1] = left_qubit;
    qubits_map_[left_qubit] = lo + 1;
    // The cost is charged at the bond's estimate before this swap grows it.
    accumulated_cost += costs_[lo];
    UpdateBondEstimate(lo, true, 4);
    ++lo;
  }
  while (bond + 1 < hi) {
    const int64_t other = qubits_map_inv_[hi - 1];
    qubits_map_inv_[hi] = other;
    qubits_map_[other] = hi;
    qubits_map_inv_[hi - 1] = right_qubit;
    qubits_map_[right_qubit] = hi - 1;
    accumulated_cost += costs_[hi - 1];
    UpdateBondEstimate(hi - 1, true, 4);
    --hi;
  }
}

void MPSLayoutCostModel::MoveQubitsToCheapestBond(int64_t qubit_a, int64_t qubit_b) {
  CheckQubit(qubit_a);
  CheckQubit(qubit_b);
  const int64_t lo = std::min(qubits_map_[qubit_a], qubits_map_[qubit_b]);
  const int64_t hi = std::max(qubits_map_[qubit_a], qubits_map_[qubit_b]);
  if (hi - lo < 2) return;
  // The qubits are looked up again by site, so the call sees them in left-to-right order.
  MoveQubitsToBond(qubits_map_inv_[lo], qubits_map_inv_[hi], CheapestBond(lo, hi));
}

void MPSLayoutCostModel::ApplyGate(const Gates::QuantumGate<Eigen::MatrixXcd>& gate, int64_t q0, int64_t q1) {
  CheckQubit(q0);
  CheckQubit(q1);
  if (gate.GetQubitsNumber() < 2 || q0 == q1) return;
  // After the move the pair sits on neighbouring sites, so b below is the bond between them.
  if (std::abs(qubits_map_[q0] - qubits_map_[q1]) > 1) MoveQubitsToCheapestBond(q0, q1);
  const int64_t b = std::min(qubits_map_[q0], qubits_map_[q1]);
  accumulated_cost += costs_[b];
  UpdateBondEstimate(b, false, gate.IsControlled() ? 2 : 4);
}

void MPSLayoutCostModel::ApplyOperation(const OperationPtr& op) {
  if (!op) return;
  const std::vector<Types::qubit_t> qubits = op->AffectedQubits();
  const auto q = [&](size_t i) { return static_cast<int64_t>(qubits[i]); };
  const auto& gate = ModelGate();
  if (qubits.size() == 2) {
    ApplyGate(gate, q(0), q(1));
    return;
  }
  // One-qubit operations, operations on four or more qubits and non-gate three-qubit operations
  // leave the model unchanged.
  if (qubits.size() != 3 || op->GetType() != Circuits::OperationType::Gate) return;
  // The two-qubit steps into which the engine's owner decomposes the gate.
  const auto* named = dynamic_cast<const Circuits::IQuantumGate<double>*>(op.get());
  if (named && named->GetGateType() == Circuits::QuantumGateType::CCX) {
    // The numbers index into the operation's qubit list, so a CCX costs five two-qubit steps and
    // any other three-qubit gate seven.
    for (auto [a, b] : {std::pair{2, 1}, {1, 0}, {2, 1}, {1, 0}, {2, 0}}) ApplyGate(gate, q(a), q(b));
  } else {
    for (auto [a, b] : {std::pair{1, 2}, {2, 1}, {1, 0}, {2, 1}, {1, 0}, {2, 0}, {1, 2}}) ApplyGate(gate, q(a), q(b));
  }
}

void MPSLayoutCostModel::CheckLookaheadDepth(int32_t depth, int32_t greedy_depth) {
  // 0x7ffffffe lets every depth except the largest int through to the limit check.
  if (depth < 1 || depth > 0x7ffffffe) return;
  const int64_t limit = kMaxLookaheadLevels + std::max<int64_t>(greedy_depth, 0);
  // Worked example: greedy depth 2 gives a limit of 7, so depth 7 passes and depth 8 throws.
  if (depth <= limit) return;
  throw std::invalid_argument("Look-ahead depth " + std::to_string(depth) + " exceeds the limit of " +
                              std::to_string(limit) +
                              ": the search for the meeting bond grows exponentially with the depth");
}

bool MPSLayoutCostModel::SitesOf(const OperationPtr& op, int64_t& q0, int64_t& q1, int64_t& lo, int64_t& hi) const {
  if (!op) return false;
  const std::vector<Types::qubit_t> qubits = op->AffectedQubits();
  // Only the first two qubits are read, so a three-qubit gate meets on the bond chosen for that
  // pair.
  if (qubits.size() < 2 || qubits[0] >= n_ || qubits[1] >= n_ || qubits[0] == qubits[1]) return false;
  q0 = static_cast<int64_t>(qubits[0]);
  q1 = static_cast<int64_t>(qubits[1]);
  lo = std::min(qubits_map_[q0], qubits_map_[q1]);
  hi = std::max(qubits_map_[q0], qubits_map_[q1]);
  return true;
}

std::unique_ptr<MPSLayoutCostModel> MPSLayoutCostModel::FreshCopy() const {
  auto copy = std::make_unique<MPSLayoutCostModel>(*this);
  // The copy starts from zero; ExploreBond measures each step as a difference from the value
  // before it, so branch totals do not depend on the parent's history.
  copy->accumulated_cost = 0.0;
  return copy;
}

int64_t MPSLayoutCostModel::ChooseMeetingBond(const Operations& gates, int64_t index, int32_t depth,
                                              int32_t greedy_depth, double accumulated, double* best) const {
  // The copy takes in-place greedy levels, so this model never moves.
  MPSLayoutCostModel work(*this);
  return work.Choose(gates, index, depth, greedy_depth, accumulated, best);
}

int64_t MPSLayoutCostModel::Choose(const Operations& gates, int64_t index, int32_t depth, int32_t greedy_depth,
                                   double accumulated, double* best) {
  if (index < 0 || index >= static_cast<int64_t>(gates.size()) || !best) return -1;
  int64_t q0, q1, lo, hi;
  if (!SitesOf(gates[index], q0, q1, lo, hi)) return -1;
  if (depth <= 0) {
    const int64_t bond = CheapestBond(lo, hi);
    // Depth 0 explores on a fresh copy and only records a cost in *best.
    ExploreBond(bond, gates, index, 0, greedy_depth, accumulated, best, false);
    return bond;
  }
  if (hi - lo <= 1) {
    ExploreBond(lo, gates, index, depth, greedy_depth, accumulated, best, depth <= greedy_depth);
    return lo;
  }
  if (depth <= greedy_depth) {
    const int64_t bond = CheapestBond(lo, hi);
    ExploreBond(bond, gates, index, depth, greedy_depth, accumulated, best, true);
    return bond;
  }
  int64_t result = lo;
  for (int64_t j = lo; j < hi; ++j) {
    // The exhaustive levels are where the search grows exponentially; each
    // branch polls (a clock read unless a poll is due), so Ctrl-C stops it
    // like any other long run. Nothing outside the work copies has changed.
    Utils::CheckInterrupt();
    const double before = *best;
    ExploreBond(j, gates, index, depth, greedy_depth, accumulated, best, false);
    // *best carries over from earlier branches, so later ones stop early. The result stays lo when
    // no branch improves on the bound passed in.
    if (*best < before) result = j;
  }
  return result;
}

void MPSLayoutCostModel::ExploreBond(int64_t bond, const Operations& gates, int64_t index, int32_t depth,
                                     int32_t greedy_depth, double accumulated, double* best, bool in_place) {
  if (!best) return;
  std::unique_ptr<MPSLayoutCostModel> owned;
  MPSLayoutCostModel* work = this;
  if (!in_place) {
    owned = FreshCopy();
    work = owned.get();
  }
  // Single-branch levels continue in this loop instead of recursing, so a
  // long look-ahead does not grow the stack; only levels that try several
  // bonds recurse.
  for (;;) {
    const int64_t at = NextMultiQubit(gates, index);
    int64_t q0, q1, lo, hi;
    if (at < 0 || !work->SitesOf(gates[at], q0, q1, lo, hi)) {
      if (accumulated < *best) *best = accumulated;
      return;
    }
    const double c0 = work->accumulated_cost;
    // For a three-qubit gate this moves its first two qubits; ApplyOperation then charges the
    // decomposition's steps.
    if (hi - lo > 1) work->MoveQubitsToBond(q0, q1, bond);
    work->ApplyOperation(gates[at]);
    const double total = accumulated + (work->accumulated_cost - c0);
    // Branch and bound: a partial total that already reaches the best full total cannot win.
    if (total >= *best) return;
    const int64_t next = NextMultiQubit(gates, at + 1);
    int64_t n0, n1, nlo, nhi;
    if (depth <= 0 || next < 0 || !work->SitesOf(gates[next], n0, n1, nlo, nhi)) {
      if (total < *best) *best = total;
      return;
    }
    // The next level, as ChooseMeetingBond would run it on the work model.
    const int32_t d = depth - 1;
    bool next_in_place;
    if (d <= 0) {
      bond = work->CheapestBond(nlo, nhi);
      next_in_place = false;
    } else if (nhi - nlo <= 1) {
      bond = nlo;
      next_in_place = d <= greedy_depth;
    } else if (d <= greedy_depth) {
      bond = work->CheapestBond(nlo, nhi);
      next_in_place = true;
    } else {
      // A level that tries several bonds recurses through Choose on the work model, which copies
      // it once per bond; this branch ends here.
      work->Choose(gates, next, d, greedy_depth, total, best);
      return;
    }
    if (!next_in_place) {
      // The new copy is taken before owned is reassigned, because work may point into owned and
      // would otherwise be freed first.
      auto fresh = work->FreshCopy();
      owned = std::move(fresh);
      work = owned.get();
    }
    // The next pass finds the gate at next again, since NextMultiQubit includes its start index.
    index = next;
    depth = d;
    accumulated = total;
  }
}

}  // namespace TensorNetworks
}  // namespace Vrel
