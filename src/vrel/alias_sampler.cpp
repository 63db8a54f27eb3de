/*
 * Builds a Vose alias table over a dense amplitude vector or a sparse state and draws outcomes
 * from it. Each constructor first totals the squared magnitudes, scales the kept weights to
 * average 1, and splits them into a small list (below 1) and a large list. BuildTable then pairs
 * small entries with large ones. Sample maps one uniform x to a cell and a fraction, and returns
 * either the cell's own outcome or its alias.
 */
#include "vrel/alias_sampler.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Vrel {

namespace {

constexpr double kEpsilon = 0x1p-52;
constexpr double kCeiling = 1.0 - 0x1p-52;

template <typename Outcome>
Outcome OutcomeOf(const BitString& key);

template <>
uint64_t OutcomeOf<uint64_t>(const BitString& key) {
  // Only the first word is used, so keys that differ only in later words give the same outcome.
  return key.words[0];
}

template <>
BitString OutcomeOf<BitString>(const BitString& key) {
  // Rebuilds the key from its first count bits, so any bit set at or above count is dropped.
  return BitString::FromBoolVector(BitString::ToBoolVector(key));
}

// A basis index as an outcome; as a bit string it spans the 64 bits of the index.
template <typename Outcome>
Outcome OutcomeOfIndex(uint64_t index);

template <>
uint64_t OutcomeOfIndex<uint64_t>(uint64_t index) {
  return index;
}

template <>
BitString OutcomeOfIndex<BitString>(uint64_t index) {
  BitString bits;
  bits.count = 64;
  bits.words[0] = index;
  return bits;
}

// A NaN or infinite weight would make every scaled weight NaN and the table
// draw all outcomes alike: a plausible-looking sample of a meaningless state.
void CheckWeight(double p) {
  if (!std::isfinite(p) || p < 0.0)
    throw std::invalid_argument("Cannot sample from weights that are negative or not finite");
}

}  // namespace

template <typename Outcome>
template <typename Amplitudes>
void AliasSampler<Outcome>::BuildFromDense(const Amplitudes& amplitudes, size_t size) {
  // Counting pass: how many outcomes are kept and their total probability.
  size_t kept = 0;
  double total = 0.0;
  for (size_t j = 0; j < size; ++j) {
    const double p = std::norm(amplitudes[j]);
    CheckWeight(p);
    // A skipped entry adds nothing to the total, so the kept weights are renormalised without it.
    if (p < kEpsilon) continue;
    total += p;
    ++kept;
    // The filling pass adds the same values in the same order, so it stops at the same entry.
    if (total > kCeiling) break;
  }
  // With nothing kept, the table stays empty and Sample throws.
  if (kept == 0) return;

  // Filling pass over the same entries, with weights scaled to average 1.
  const double scale = static_cast<double>(kept) / total;
  Weighted small, large;
  small.reserve(kept);
  large.reserve(kept);
  outcomes_.reserve(kept);
  double running = 0.0;
  // The kept bound caps the outcomes at the count found by the counting pass.
  for (size_t j = 0; j < size && outcomes_.size() < kept; ++j) {
    const double p = std::norm(amplitudes[j]);
    if (p < kEpsilon) continue;
    running += p;
    const int64_t m = static_cast<int64_t>(outcomes_.size());
    const double w = scale * p;
    (w < 1.0 ? small : large).emplace_back(w, m);
    outcomes_.push_back(OutcomeOfIndex<Outcome>(j));
    if (running > kCeiling) break;
  }
  // Each cell starts as its own outcome with probability 1, so a cell that BuildTable never pairs
  // still draws itself.
  table_.assign(outcomes_.size(), Entry{1.0, -1});
  BuildTable(small, large);
}

template <typename Outcome>
AliasSampler<Outcome>::AliasSampler(const Eigen::VectorXcd& amplitudes) {
  BuildFromDense(amplitudes, static_cast<size_t>(amplitudes.size()));
}

template <typename Outcome>
AliasSampler<Outcome>::AliasSampler(const std::vector<std::complex<double>>& amplitudes) {
  BuildFromDense(amplitudes, amplitudes.size());
}

template <typename Outcome>
AliasSampler<Outcome>::AliasSampler(const SparseState& state) {
  double total = 0.0;
  for (const auto& [key, amplitude] : state) {
    const double p = std::norm(amplitude);
    CheckWeight(p);
    total += p;
  }
  // A total of 0 leaves the table empty. Zero-weight entries are still kept, with w = 0 in the
  // small list.
  if (state.empty() || !(total > 0.0)) return;

  const double scale = static_cast<double>(state.size()) / total;
  Weighted small, large;
  outcomes_.reserve(state.size());
  for (const auto& [key, amplitude] : state) {
    const int64_t m = static_cast<int64_t>(outcomes_.size());
    const double w = scale * std::norm(amplitude);
    (w < 1.0 ? small : large).emplace_back(w, m);
    outcomes_.push_back(OutcomeOf<Outcome>(key));
  }
  table_.assign(outcomes_.size(), Entry{1.0, -1});
  BuildTable(small, large);
}

template <typename Outcome>
void AliasSampler<Outcome>::BuildTable(Weighted& small, Weighted& large) {
  // For weights 0.5, 0.25, 0.25 (scaled 1.5, 0.75, 0.75): cell 2 gets {0.75, 0}, leaving 1.25.
  // Cell 1 gets {0.75, 0}, leaving 1.0, so cell 0 keeps probability 1. Outcome 0 then has (1 +
  // 0.25 + 0.25) / 3 = 0.5.
  while (!small.empty()) {
    if (large.empty()) {
      // Small entries are left over here only through rounding, so they are treated as full cells.
      for (const auto& [w, m] : small) table_[m] = Entry{1.0, -1};
      small.clear();
      break;
    }
    const auto [ws, s] = small.back();
    small.pop_back();
    const auto [wl, l] = large.back();
    large.pop_back();
    table_[s] = Entry{ws, l};
    // The large entry gives up 1 - ws to fill cell s; the remainder goes back to whichever list it
    // now fits.
    const double rest = wl + ws - 1.0;
    (rest < 1.0 ? small : large).emplace_back(rest, l);
  }
  // Leftover large weights are close to 1 after rounding and are set to exactly 1.
  for (const auto& [w, m] : large) table_[m] = Entry{1.0, -1};
}

template <typename Outcome>
Outcome AliasSampler<Outcome>::Sample(double x) const {
  if (table_.empty()) throw std::logic_error("Cannot sample from an empty distribution");
  const size_t n = table_.size();
  const double y = static_cast<double>(n) * x;
  const size_t i = std::min(static_cast<size_t>(y), n - 1);
  // With n = 3 and x = 0.5, y = 1.5, so i = 1 and f = 0.5. Cell 1 of probability 0.75 returns
  // outcomes_[1].
  const double f = y - static_cast<double>(i);
  const Entry& entry = table_[i];
  // An entry of probability 1 is always kept, even when the clamp above
  // lets f reach 1.
  if (entry.probability > std::min(f, kCeiling)) return outcomes_[i];
  return outcomes_[static_cast<size_t>(entry.alias)];
}

// These match the extern template declarations, so only these two outcome types are built.
template class AliasSampler<uint64_t>;
template class AliasSampler<BitString>;

}  // namespace Vrel
