// Sampling through the adapter's density-matrix slot: the counts follow the
// diagonal of rho (a mixture, and a pure state after a channel), and the
// state is untouched.
#include "simulators/private/zendra_density_matrix_engine.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "circuits/quantum_channel.h"
#include "test_support/shot_statistics.h"
#include "test_support/zendra_adapter.h"

using Simulators::SimulationType;

namespace {

// The distribution of the listed qubits under the populations p.
std::map<uint64_t, double> Marginal(const std::vector<double>& p, const std::vector<Types::qubit_t>& qubits) {
  std::map<uint64_t, double> exact;
  for (size_t i = 0; i < p.size(); ++i) {
    uint64_t key = 0;
    for (size_t k = 0; k < qubits.size(); ++k) key |= ((i >> qubits[k]) & 1u) << k;
    exact[key] += p[i];
  }
  return exact;
}

}  // namespace

TEST(ZendraDensityMatrixSampling, CountsFollowTheDiagonal) {
  const uint64_t seed = 8128;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  constexpr size_t n = 8;
  const size_t dimension = size_t{1} << n;

  // A mixture of random basis states (weights known exactly), and a random
  // pure state after amplitude damping on qubit 3: p_i read from the
  // reference mixture, or from |psi|^2 pushed through the damping by hand.
  std::vector<std::pair<uint64_t, double>> mixture;
  std::vector<double> mixed(dimension, 0.0);
  std::uniform_int_distribution<uint64_t> pick(0, dimension - 1);
  // Weights 1, 2, 3, 4, 1, ... over 30 entries add up to 73.
  for (int k = 0; k < 30; ++k) {
    const uint64_t basis = pick(rng);
    const double w = (1.0 + static_cast<double>(k % 4)) / 73.0;
    mixture.emplace_back(basis, w);
    mixed[basis] += w;
  }

  std::normal_distribution<double> normal;
  Eigen::VectorXcd psi(dimension);
  for (size_t i = 0; i < dimension; ++i) psi(static_cast<Eigen::Index>(i)) = {normal(rng), normal(rng)};
  psi /= psi.norm();
  const double gamma = 0.35;
  std::vector<double> damped(dimension, 0.0);
  for (size_t i = 0; i < dimension; ++i) {
    const double p = std::norm(psi(static_cast<Eigen::Index>(i)));
    if ((i >> 3) & 1u) {
      damped[i] += (1 - gamma) * p;
      damped[i & ~size_t{8}] += gamma * p;
    } else {
      damped[i] += p;
    }
  }
  Eigen::MatrixXcd k0 = Eigen::MatrixXcd::Zero(2, 2), k1 = Eigen::MatrixXcd::Zero(2, 2);
  k0(0, 0) = 1.0;
  k0(1, 1) = std::sqrt(1 - gamma);
  k1(0, 1) = std::sqrt(gamma);
  const Circuits::QuantumChannel damping({k0, k1});

  for (const std::vector<Types::qubit_t>& qubits :
       {std::vector<Types::qubit_t>{0, 1, 2, 3, 4, 5, 6, 7}, std::vector<Types::qubit_t>{6, 3, 0}}) {
    auto sim = TestSupport::MakeAdapter(SimulationType::DensityMatrix, n, "5");
    sim->InitializeToMixtureOfBasisStates(n, mixture);
    const size_t shots = 100000;
    const auto counts = sim->SampleCounts(qubits, shots);
    TestSupport::ExpectCountsFollow(std::map<uint64_t, size_t>(counts.begin(), counts.end()), Marginal(mixed, qubits),
                                    shots);

    sim->InitializeState(n, Eigen::VectorXcd(psi));
    sim->ApplyQuantumChannel({3}, damping);
    const auto before = sim->AllProbabilities();
    const auto pure = sim->SampleCounts(qubits, shots);
    TestSupport::ExpectCountsFollow(std::map<uint64_t, size_t>(pure.begin(), pure.end()), Marginal(damped, qubits),
                                    shots);
    EXPECT_EQ(sim->AllProbabilities(), before);
    const auto single = sim->SampleCounts(qubits, 1);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_GT(Marginal(damped, qubits)[single.begin()->first], 0.0);
  }
}
