#pragma once

// Shot counts against an exact distribution, for the sampling tests of the
// engines and simulators: per outcome within five standard deviations, or as
// a whole through Pearson's chi-square.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace TestSupport {

/// The distribution of the listed qubits under the state: bit k of a key is
/// qubit qubits[k].
inline std::map<uint64_t, double> Marginal(const Eigen::VectorXcd& psi, const std::vector<uint64_t>& qubits) {
  std::map<uint64_t, double> exact;
  for (Eigen::Index i = 0; i < psi.size(); ++i) {
    uint64_t key = 0;
    for (size_t k = 0; k < qubits.size(); ++k) key |= ((static_cast<uint64_t>(i) >> qubits[k]) & 1u) << k;
    exact[key] += std::norm(psi(i));
  }
  return exact;
}

/// The counts add up to `shots`, hold no outcome of probability 0, and each
/// count lies within t of its mean, t = 5 + sqrt(25 + 30 var): Bernstein's
/// inequality puts the chance of a larger deviation either way below
/// 2 exp(-15) = 6e-7, about that of five standard deviations, for every mean.
/// Five standard deviations of the normal approximation do not hold for an
/// outcome expected about once (a mean of 1.1 drew 8 in an unseeded run).
inline void ExpectCountsFollow(const std::map<uint64_t, size_t>& counts, std::map<uint64_t, double> exact,
                               size_t shots) {
  size_t total = 0;
  for (const auto& [key, count] : counts) {
    total += count;
    EXPECT_GT(exact[key], 1e-12) << "drew an outcome of probability 0: " << key;
  }
  EXPECT_EQ(total, shots);
  for (const auto& [key, p] : exact) {
    const auto it = counts.find(key);
    const double observed = it == counts.end() ? 0.0 : static_cast<double>(it->second);
    const double variance = shots * p * (1 - p);
    EXPECT_NEAR(observed, shots * p, 5.0 + std::sqrt(25.0 + 30.0 * variance)) << key;
  }
}

/// Pearson's chi-square of observed counts against exact probabilities, and
/// the bound five standard deviations above its mean: with k outcomes of
/// non-zero probability the statistic has k - 1 degrees of freedom, mean
/// k - 1 and variance 2 (k - 1).
struct ChiSquare {
  double value = 0.0;
  double bound = 0.0;
};

/// Over outcome keys. A drawn outcome whose probability is 0 (or that
/// `exact` does not list) fails the test; it does not enter the statistic.
inline ChiSquare PearsonChiSquare(const std::map<uint64_t, size_t>& counts, const std::map<uint64_t, double>& exact,
                                  size_t shots) {
  for (const auto& [outcome, count] : counts) {
    const auto it = exact.find(outcome);
    EXPECT_TRUE(it != exact.end() && it->second > 0) << "drew outcome " << outcome << " of probability 0";
  }
  ChiSquare chi;
  size_t categories = 0;
  for (const auto& [outcome, p] : exact) {
    if (p <= 0) continue;
    ++categories;
    const double expected = p * static_cast<double>(shots);
    const auto it = counts.find(outcome);
    const double observed = it == counts.end() ? 0.0 : static_cast<double>(it->second);
    chi.value += (observed - expected) * (observed - expected) / expected;
  }
  const double dof = categories > 0 ? static_cast<double>(categories - 1) : 0.0;
  chi.bound = dof + 5.0 * std::sqrt(2.0 * dof);
  return chi;
}

/// Over outcomes 0, 1, ... with probabilities p[i] and counts[i].
inline ChiSquare PearsonChiSquare(const std::vector<double>& p, const std::vector<size_t>& counts, size_t shots) {
  std::map<uint64_t, double> exact;
  std::map<uint64_t, size_t> drawn;
  for (size_t i = 0; i < p.size(); ++i) exact[i] = p[i];
  for (size_t i = 0; i < counts.size(); ++i)
    if (counts[i] > 0) drawn[i] = counts[i];
  return PearsonChiSquare(drawn, exact, shots);
}

/// Expects the counts' chi-square against `exact` below its bound.
inline void ExpectChiSquareWithinBound(const std::map<uint64_t, size_t>& counts,
                                       const std::map<uint64_t, double>& exact, size_t shots) {
  const ChiSquare chi = PearsonChiSquare(counts, exact, shots);
  EXPECT_LT(chi.value, chi.bound) << "chi-square " << chi.value << " over " << exact.size() << " outcomes";
}

}  // namespace TestSupport
