// Sampling through the adapter's state-vector slot: counts of listed qubits
// (in any order, repeated, a strict subset) against the marginals of the
// amplitudes, over registers of one and of many sampling blocks.
#include "simulators/private/zendra_statevector_engine.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "test_support/shot_statistics.h"
#include "test_support/zendra_adapter.h"

using Simulators::SimulationType;

namespace {

Eigen::VectorXcd RandomState(size_t n, bool sparse, std::mt19937_64& rng) {
  std::normal_distribution<double> normal;
  Eigen::VectorXcd psi = Eigen::VectorXcd::Zero(Eigen::Index{1} << n);
  std::uniform_int_distribution<Eigen::Index> pick(0, psi.size() - 1);
  if (sparse) {
    for (int k = 0; k < 12; ++k) psi(pick(rng)) = std::complex<double>(normal(rng), normal(rng));
  } else {
    for (Eigen::Index i = 0; i < psi.size(); ++i) psi(i) = std::complex<double>(normal(rng), normal(rng));
  }
  return psi / psi.norm();
}

std::map<uint64_t, size_t> Ordered(const Simulators::IState::Counts& counts) {
  return std::map<uint64_t, size_t>(counts.begin(), counts.end());
}

}  // namespace

TEST(ZendraStatevectorSampling, CountsFollowTheMarginalOfTheListedQubits) {
  struct Case {
    size_t n;
    bool sparse;
    std::vector<Types::qubit_t> qubits;
    size_t shots;
  };
  const Case cases[] = {
      {3, false, {2, 0}, 1000000},            // shots far above 2^n
      {14, false, {13, 2, 7, 0, 9}, 200000},  // four blocks, a subset in no order
      {14, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 30000},
      {15, false, {4, 4, 14}, 50000},  // a qubit listed twice
      {12, false, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 3},
  };
  const uint64_t seed = 20261215;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  for (const Case& c : cases) {
    const Eigen::VectorXcd psi = RandomState(c.n, c.sparse, rng);
    auto sim = TestSupport::MakeAdapter(SimulationType::Statevector, c.n, "77");
    sim->InitializeState(c.n, Eigen::VectorXcd(psi));
    const std::vector<uint64_t> listed(c.qubits.begin(), c.qubits.end());
    const auto exact = TestSupport::Marginal(psi, listed);
    TestSupport::ExpectCountsFollow(Ordered(sim->SampleCounts(c.qubits, c.shots)), exact, c.shots);

    // The unpacked form: the same distribution, bit i the i-th listed qubit.
    std::map<uint64_t, size_t> many;
    for (const auto& [bits, count] : sim->SampleCountsMany(c.qubits, c.shots)) {
      ASSERT_EQ(bits.size(), c.qubits.size());
      uint64_t key = 0;
      for (size_t i = 0; i < bits.size(); ++i) key |= uint64_t{bits[i]} << i;
      many[key] += count;
    }
    TestSupport::ExpectCountsFollow(many, exact, c.shots);
  }
}

TEST(ZendraStatevectorSampling, OneHotStatesAndRepeatableSeeds) {
  // A basis state gives all shots to its outcome, in every block; a seeded
  // adapter repeats its counts, with and without multithreading.
  for (uint64_t basis : {uint64_t{0}, uint64_t{9000}, (uint64_t{1} << 14) - 1}) {
    auto sim = TestSupport::MakeAdapter(SimulationType::Statevector, 14);
    sim->InitializeToBasisState(14, basis);
    const auto counts = sim->SampleCounts({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 5000);
    EXPECT_EQ(counts, (Simulators::IState::Counts{{basis, 5000}}));
  }
  std::mt19937_64 rng(3);
  const Eigen::VectorXcd psi = RandomState(15, false, rng);
  const auto run = [&](bool threads) {
    auto sim = TestSupport::MakeAdapter(SimulationType::Statevector, 15, "4242");
    sim->SetMultithreading(threads);
    sim->InitializeState(15, Eigen::VectorXcd(psi));
    return sim->SampleCounts({3, 14, 0, 8}, 20000);
  };
  EXPECT_EQ(run(true), run(true));
  EXPECT_EQ(run(true), run(false));
}
