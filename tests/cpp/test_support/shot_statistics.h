#pragma once

// Shot counts against an exact distribution, for the sampling tests of the
// simulators.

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
/// count lies within five standard deviations (plus one) of its mean.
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
    EXPECT_NEAR(observed, shots * p, 5 * std::sqrt(shots * p * (1 - p)) + 1.0) << key;
  }
}

}  // namespace TestSupport
