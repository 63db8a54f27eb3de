#pragma once

#include <Eigen/Dense>
#include <complex>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vrel/bit_string.h"

namespace Vrel {

/// Sparse state: amplitudes keyed by basis state (the path-integral map).
using SparseState = BitStringMap;

/// Alias table over a distribution of outcomes (Vose's method): built once,
/// then each shot costs one uniform draw, one multiplication, one
/// comparison and at most two table reads.
///
/// Weights are normalised by the total of the kept probabilities, so an
/// input that is not normalised (a pruned amplitude list, say) is sampled
/// without bias.
template <typename Outcome>
class AliasSampler {
 public:
  struct Entry {
    double probability;
    int64_t alias;  // -1: none
  };

  /// From a dense amplitude vector; outcomes are basis indices. Entries with
  /// |a|^2 below 2^-52 are skipped, and the walk stops once the kept total
  /// passes 1 - 2^-52 (the entry that crosses is kept).
  explicit AliasSampler(const Eigen::VectorXcd& amplitudes);
  explicit AliasSampler(const std::vector<std::complex<double>>& amplitudes);
  /// From a sparse state: every entry is kept, in the map's iteration order.
  /// With uint64 outcomes the first word of each key is the outcome (for
  /// registers of at most 64 qubits).
  explicit AliasSampler(const SparseState& state);

  /// One draw; x is uniform in [0, 1). Throws std::logic_error on an empty table.
  Outcome Sample(double x) const;

  size_t Size() const { return table_.size(); }
  const std::vector<Entry>& Table() const { return table_; }
  const std::vector<Outcome>& Outcomes() const { return outcomes_; }

 private:
  using Weighted = std::vector<std::pair<double, int64_t>>;

  template <typename Amplitudes>
  void BuildFromDense(const Amplitudes& amplitudes, size_t size);
  void BuildTable(Weighted& small, Weighted& large);

  std::vector<Entry> table_;
  std::vector<Outcome> outcomes_;
};

extern template class AliasSampler<uint64_t>;
extern template class AliasSampler<BitString>;

}  // namespace Vrel
