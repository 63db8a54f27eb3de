/*
 * Draws shots of the listed qubits from one of two sources. The first is a table of partial sums
 * of their joint outcome probabilities, built once by the constructor when the qubits are
 * non-empty, distinct and few and the network returns a non-empty table. Otherwise the constructor
 * creates the root of a prefix tree whose entries cache each prefix's probability of outcome 1. In
 * tree mode a shot collapses the network onto the drawn prefix only at its first uncached prefix.
 * From then on it applies each drawn outcome's projector, so later contractions see the collapsed
 * network. CollapseOnto restores the saved copy first whenever an earlier shot changed it.
 */
#include "tensor_networks/prefix_sampler.h"

#include <algorithm>

#include "utils/random.h"

namespace TensorNetworks {

PrefixSampler::PrefixSampler(TensorNetworkSimulator& network, std::vector<Types::qubit_t> qubits, size_t max_entries,
                             size_t max_table_qubits)
    : network_(network),
      qubits_(std::move(qubits)),
      max_entries_(std::min<size_t>(max_entries, kNone)),
      path_p1_(qubits_.size(), 0.0) {
  const size_t m = qubits_.size();
  bool distinct = true;
  for (size_t i = 0; i < m && distinct; ++i)
    for (size_t j = 0; j < i; ++j) distinct &= qubits_[i] != qubits_[j];
  // The cap of 30 matches the one GetOutcomeProbabilities enforces, and a repeated qubit would
  // make it throw, so neither case is sent to it.
  if (m > 0 && distinct && m <= std::min<size_t>(max_table_qubits, 30)) {
    std::vector<double> table = network_.GetOutcomeProbabilities(qubits_, kMaxTableRank, kMaxTableWork);
    if (!table.empty()) {
      // Level m is the table; level k sums the two ways the next outcome goes.
      sums_.assign((size_t{2} << m) - 1, 0.0);
      std::copy(table.begin(), table.end(), sums_.begin() + static_cast<std::ptrdiff_t>((size_t{1} << m) - 1));
      for (size_t k = m; k-- > 0;) {
        const size_t level = (size_t{1} << k) - 1, next = (size_t{2} << k) - 1;
        for (size_t x = 0; x < (size_t{1} << k); ++x)
          sums_[level + x] = sums_[next + x] + sums_[next + x + (size_t{1} << k)];
      }
      return;
    }
  }
  // Without a table the tree starts with its root, entry 0, the empty prefix; with max_entries of
  // 0 it stays empty.
  NewEntry();
}

uint32_t PrefixSampler::NewEntry() {
  if (entries_.size() >= max_entries_) return kNone;
  entries_.emplace_back();
  known_.push_back(false);
  return static_cast<uint32_t>(entries_.size() - 1);
}

void PrefixSampler::CollapseOnto(size_t length, const std::vector<bool>& outcomes) {
  if (dirty_) network_.RestoreState();
  dirty_ = true;
  // The projectors qubit-by-qubit measurement applied, with its probabilities.
  for (size_t i = 0; i < length; ++i)
    network_.ApplyProjector(qubits_[i], !outcomes[i], outcomes[i] ? path_p1_[i] : 1.0 - path_p1_[i]);
}

void PrefixSampler::Shot(std::vector<bool>& outcomes) {
  const size_t m = qubits_.size();
  outcomes.resize(m);
  if (!sums_.empty()) {
    size_t prefix = 0;
    for (size_t i = 0; i < m; ++i) {
      // Example i = 1, prefix = 1: mass is sums_[2], and one_mass is sums_[3 + 1 + 2] = sums_[6],
      // the prefix with outcome 1 appended.
      const double mass = sums_[(size_t{1} << i) - 1 + prefix];
      const double one_mass = sums_[(size_t{2} << i) - 1 + prefix + (size_t{1} << i)];
      const double p1 = mass > 0.0 ? one_mass / mass : 0.0;
      const bool one = p1 > Utils::Uniform53(network_.rng_);
      outcomes[i] = one;
      if (one) prefix |= size_t{1} << i;
    }
    return;
  }
  // A tree with no root leaves the walk outside the tree from the start, so every qubit is
  // contracted.
  uint32_t entry = entries_.empty() ? kNone : 0;
  // The network stands at the prefix drawn so far.
  bool collapsed = false;
  for (size_t i = 0; i < m; ++i) {
    const Types::qubit_t q = qubits_[i];
    double p1;
    if (entry != kNone && known_[entry]) {
      p1 = entries_[entry].p1;
    } else {
      // The network is restored and collapsed once per shot; afterwards each drawn outcome's
      // projector is applied step by step below.
      if (!collapsed) {
        CollapseOnto(i, outcomes);
        collapsed = true;
      }
      p1 = network_.GetQubitProbability(q, false);
      ++contractions_;
      if (entry != kNone) {
        entries_[entry].p1 = p1;
        known_[entry] = true;
      }
    }
    // The draw and the rule of TensorNetworkSimulator::Measure.
    const double u = Utils::Uniform53(network_.rng_);
    const bool one = p1 > u;
    outcomes[i] = one;
    path_p1_[i] = p1;
    if (collapsed) network_.ApplyProjector(q, !one, one ? p1 : 1.0 - p1);
    if (entry != kNone) {
      uint32_t child = entries_[entry].child[one];
      // The last qubit gets no child, as no probability follows it. When the tree is full,
      // NewEntry gives kNone, and the rest of the shot runs outside the tree.
      if (child == kNone && i + 1 < m) {
        child = NewEntry();
        entries_[entry].child[one] = child;
      }
      entry = child;
    }
  }
}

}  // namespace TensorNetworks
