#include "vrel/tensor_networks/bond_truncation.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <Eigen/Eigenvalues>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "test_support/dense_reference.h"

namespace {

using Vrel::TensorNetworks::ComputeTruncationRank;
using Vrel::TensorNetworks::SvdAlgorithm;
using Vrel::TensorNetworks::SvdSolvers;
using Vrel::TensorNetworks::TruncationSettings;

Eigen::VectorXd Values(std::initializer_list<double> v) {
  Eigen::VectorXd s(v.size());
  int i = 0;
  for (double x : v) s[i++] = x;
  return s;
}

TEST(ComputeTruncationRank, TableOfCases) {
  struct Case {
    Eigen::VectorXd s;
    int64_t c;
    int32_t mode;
    double t;
    int64_t expected;
  };
  const double tiny = 1e-13;
  const Case cases[] = {
      {Values({0.8, 0.5, 0.07, 0.01}), 4, 0, 0.1, 2},  // cutoff 0.08
      {Values({0.8, 0.5, 0.07, 0.01}), 4, 0, 2.0, 0},  // cutoff above s_0
      {Values({1.0, tiny}), 2, 0, 0.0, 1},             // t below 1e-12 acts as 1e-12
      {Values({4, 2, 1, 1}), 4, 1, 0.05, 3},           // 1/22 < 0.05 <= 2/22
      {Values({4, 2, 1, 1}), 4, 1, 0.0, 4},            // floor 1e-24 keeps all
      {Values({1.0, 1e-13}), 2, 1, 0.0, 1},            // 1e-26 of the total is dropped
      {Values({4, 2, 1, 1}), 4, 1, 0.9, 1},            // the loop ends: keep 1
      {Values({4, 2, 1, 1}), 2, 1, 0.1, 2},            // only the first c values count: 4/20 >= 0.1
      {Values({4, 2, 1, 1}), 1, 1, 0.9, 1},            // c <= 1 is returned
      {Values({0.0, 0.0}), 2, 1, 0.5, 2},              // no weight: c
  };
  for (const auto& k : cases)
    EXPECT_EQ(ComputeTruncationRank(k.s, k.c, k.mode, k.t), k.expected)
        << "mode " << k.mode << " t " << k.t << " c " << k.c;
}

TEST(TruncationSettings, SettersValidateAndLeaveSettingsOnFailure) {
  TruncationSettings s;
  EXPECT_FALSE(s.IsMaxBondDimensionEnabled());
  EXPECT_FALSE(s.IsThresholdEnabled());
  EXPECT_EQ(s.GetMaxBondDimension(), 10);
  EXPECT_EQ(s.GetTruncationMode(), 1);
  for (int64_t bad : {0, -3}) {
    try {
      s.SetMaxBondDimension(bad);
      FAIL();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Bond dimension limit must be positive");
    }
  }
  EXPECT_FALSE(s.IsMaxBondDimensionEnabled());
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -0.5}) {
    try {
      s.SetSingularValueThreshold(bad);
      FAIL();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Singular-value threshold must be finite and non-negative");
    }
  }
  EXPECT_FALSE(s.IsThresholdEnabled());
  s.SetSingularValueThreshold(-0.0);
  EXPECT_TRUE(s.IsThresholdEnabled());
  try {
    s.SetTruncationMode(2);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unrecognized truncation mode");
  }
  EXPECT_EQ(s.GetTruncationMode(), 1);
  EXPECT_TRUE(s.SetTruncationMode(0));
  EXPECT_EQ(s.GetTruncationMode(), 0);
  s.SetMaxBondDimension(7);
  s.DisableMaxBondDimension();
  EXPECT_EQ(s.GetMaxBondDimension(), 7);  // the value stays while the flag is off
}

TEST(TruncationSettings, KeptRankAppliesRuleThenLimitAndNeverDropsBelowOne) {
  const Eigen::VectorXd s = Values({4, 2, 1, 1});
  TruncationSettings t;
  EXPECT_EQ(t.KeptRank(s, 4, true), 4);  // no flag: the numerical rank decides
  t.SetTruncationMode(0);                // mode alone changes nothing
  EXPECT_EQ(t.KeptRank(s, 4, true), 4);
  t.SetTruncationMode(1);
  t.SetSingularValueThreshold(0.05);
  EXPECT_EQ(t.KeptRank(s, 4, true), 3);
  EXPECT_EQ(t.KeptRank(s, 4, false), 4);  // no truncation asked
  t.SetMaxBondDimension(2);
  EXPECT_EQ(t.KeptRank(s, 4, true), 2);
  EXPECT_EQ(t.KeptRank(s, 0, true), 1);
  t.SetTruncationMode(0);
  t.SetSingularValueThreshold(2.0);  // rule returns 0
  EXPECT_EQ(t.KeptRank(s, 4, true), 1);
}

TEST(SvdSolvers, EveryAlgorithmFactorsTheBlockAndCountsTheNumericalRank) {
  const uint64_t seed = 20261215;
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  SvdSolvers solvers;
  for (SvdAlgorithm alg : {SvdAlgorithm::Automatic, SvdAlgorithm::DivideAndConquer, SvdAlgorithm::Jacobi}) {
    solvers.SetAlgorithm(alg);
    for (int rows : {4, 70, 130}) {
      // Rank 3 by construction, plus noise far below the 1e-12 cut.
      Eigen::MatrixXcd a = TestSupport::RandomUnitary(rows, rng).leftCols(3);
      Eigen::MatrixXcd b = TestSupport::RandomUnitary(rows / 2 + 2, rng).leftCols(3);
      Eigen::MatrixXcd m = a * Values({3.0, 2.0, 0.5}).cast<std::complex<double>>().asDiagonal() * b.adjoint();
      solvers.Compute(m);
      EXPECT_EQ(solvers.NumericalRank(), 3) << "rows " << rows;
      const auto& s = solvers.SingularValues();
      EXPECT_NEAR(s[0], 3.0, 1e-10);
      EXPECT_NEAR(s[2], 0.5, 1e-10);
      const Eigen::MatrixXcd back =
          solvers.MatrixU() * s.cast<std::complex<double>>().asDiagonal() * solvers.MatrixV().adjoint();
      EXPECT_LT(TestSupport::MaxAbsDiff(back, m), 1e-10);
    }
  }
  solvers.Compute(Eigen::MatrixXcd::Zero(4, 4));
  EXPECT_EQ(solvers.NumericalRank(), 0);
}

// A block of the engine's own (see the .inc file): the divide-and-conquer
// solver once turned such blocks, rank 32 with rounding noise below, into a
// NaN and then read before its workspace. Every algorithm must return finite
// factors that reproduce the block, orthonormal columns and the 32 singular
// values of an independent reference (the eigenvalues of M M^H).
TEST(SvdSolvers, RankDeficientBlockOfARealSplitFactorsSoundlyWithEveryAlgorithm) {
  static const std::complex<double> kEntries[] = {
#include "vrel/tensor_networks/rank_deficient_split_block.inc"
  };
  static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == 48 * 64);
  const Eigen::MatrixXcd m = Eigen::Map<const Eigen::MatrixXcd>(kEntries, 48, 64);
  ASSERT_TRUE(m.allFinite());
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> gram(m * m.adjoint());
  Eigen::VectorXd reference = gram.eigenvalues().reverse().cwiseMax(0.0).cwiseSqrt();
  // The block is what its comment says: rank 32, the rest far below (the
  // Gram matrix resolves values only down to about 1e-8 of the largest).
  ASSERT_GT(reference[31], 1e-3 * reference[0]);
  ASSERT_LT(reference[32], 1e-7 * reference[0]);
  SvdSolvers solvers;
  for (SvdAlgorithm alg : {SvdAlgorithm::Automatic, SvdAlgorithm::DivideAndConquer, SvdAlgorithm::Jacobi}) {
    SCOPED_TRACE(static_cast<int>(alg));
    solvers.SetAlgorithm(alg);
    solvers.Compute(m);
    const Eigen::VectorXd& s = solvers.SingularValues();
    const Eigen::MatrixXcd& u = solvers.MatrixU();
    const Eigen::MatrixXcd& v = solvers.MatrixV();
    ASSERT_TRUE(s.allFinite() && u.allFinite() && v.allFinite());
    ASSERT_EQ(solvers.NumericalRank(), 32);
    ASSERT_GE(s.size(), 32);
    for (int i = 0; i < 32; ++i) EXPECT_NEAR(s[i], reference[i], 1e-12 * reference[0]) << "value " << i;
    const Eigen::MatrixXcd back = u * s.cast<std::complex<double>>().asDiagonal() * v.adjoint();
    EXPECT_LT((back - m).norm(), 1e-12 * m.norm());
    const Eigen::MatrixXcd uk = u.leftCols(32), vk = v.leftCols(32);
    EXPECT_LT((uk.adjoint() * uk - Eigen::MatrixXcd::Identity(32, 32)).norm(), 1e-10);
    EXPECT_LT((vk.adjoint() * vk - Eigen::MatrixXcd::Identity(32, 32)).norm(), 1e-10);
  }
}

TEST(SvdSolvers, BlocksOnBothSidesOfTheLapackSizeMatchAPrescribedSpectrum) {
  // Blocks U diag(s) V^H from random unitaries and a known spectrum, on both
  // sides of kLapackBidiagonalUpTo, square, tall and wide, full rank and
  // rank-deficient (one row or column left after the reduction included),
  // with a tail of rounding-size values that the numerical rank must drop.
  // Values, the reconstruction and the leading singular subspaces (a gap
  // after the fourth value) are checked against the construction, and the
  // subspaces against Eigen's Jacobi sweeps as an independent solver.
  const uint64_t seed = 20261216;
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  constexpr int kUpTo = Vrel::TensorNetworks::kLapackBidiagonalUpTo;
  struct Case {
    int rows, cols, rank;
  };
  const Case cases[] = {{16, 16, 16},          {32, 32, 32},           {24, 40, 24},
                        {40, 24, 12},          {48, 64, 32},           {64, 16, 1},
                        {kUpTo, kUpTo, kUpTo}, {kUpTo, 2 * kUpTo, 40}, {kUpTo + 2, kUpTo + 1, kUpTo + 1}};
  for (SvdAlgorithm alg : {SvdAlgorithm::Automatic, SvdAlgorithm::DivideAndConquer}) {
    SvdSolvers solvers;
    solvers.SetAlgorithm(alg);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.rows << " x " << c.cols << ", rank " << c.rank);
      const int small = std::min(c.rows, c.cols);
      Eigen::VectorXd spectrum = Eigen::VectorXd::Zero(small);
      for (int i = 0; i < c.rank; ++i) spectrum[i] = (i < 4 ? 4.0 - 0.5 * i : 1.0) * std::pow(0.9, i);
      for (int i = c.rank; i < small; ++i) spectrum[i] = 1e-17 * std::pow(0.5, i - c.rank);
      const Eigen::MatrixXcd u = TestSupport::RandomUnitary(c.rows, rng).leftCols(small);
      const Eigen::MatrixXcd v = TestSupport::RandomUnitary(c.cols, rng).leftCols(small);
      const Eigen::MatrixXcd m = u * spectrum.cast<std::complex<double>>().asDiagonal() * v.adjoint();
      solvers.Compute(m);
      ASSERT_EQ(solvers.NumericalRank(), c.rank);
      const Eigen::VectorXd& s = solvers.SingularValues();
      for (int i = 0; i < c.rank; ++i) EXPECT_NEAR(s[i], spectrum[i], 1e-12) << "value " << i;
      for (Eigen::Index i = 1; i < s.size(); ++i) EXPECT_GE(s[i - 1], s[i]) << "order at " << i;
      const Eigen::MatrixXcd& got_u = solvers.MatrixU();
      const Eigen::MatrixXcd& got_v = solvers.MatrixV();
      const Eigen::MatrixXcd back = got_u * s.cast<std::complex<double>>().asDiagonal() * got_v.adjoint();
      EXPECT_LT(TestSupport::MaxAbsDiff(back, m), 1e-12);
      const Eigen::MatrixXcd gram = got_u.leftCols(c.rank).adjoint() * got_u.leftCols(c.rank);
      EXPECT_LT(TestSupport::MaxAbsDiff(gram, Eigen::MatrixXcd::Identity(c.rank, c.rank)), 1e-12);
      Eigen::JacobiSVD<Eigen::MatrixXcd> jacobi(m, Eigen::ComputeThinU | Eigen::ComputeThinV);
      const int lead = std::min(c.rank, 4);
      const auto projector = [lead](const Eigen::MatrixXcd& x) {
        return Eigen::MatrixXcd(x.leftCols(lead) * x.leftCols(lead).adjoint());
      };
      EXPECT_LT(TestSupport::MaxAbsDiff(projector(got_u), projector(u)), 1e-11);
      EXPECT_LT(TestSupport::MaxAbsDiff(projector(got_v), projector(v)), 1e-11);
      EXPECT_LT(TestSupport::MaxAbsDiff(projector(got_u), projector(jacobi.matrixU())), 1e-11);
      EXPECT_LT(TestSupport::MaxAbsDiff(projector(got_v), projector(jacobi.matrixV())), 1e-11);
    }
  }
}

TEST(SvdSolvers, SolversOnSeveralThreadsGiveTheOneThreadFactorsBitForBit) {
  // The layers of an engine split on OpenMP threads, each with solvers of its
  // own, all calling into LAPACK at once: the library must keep no state
  // between calls. Blocks of several sizes on both sides of the LAPACK size,
  // decomposed one after another and then by 4 threads at once, repeatedly.
  const uint64_t seed = 20261217;
  std::mt19937_64 rng(seed);
  SCOPED_TRACE(seed);
  std::normal_distribution<double> normal;
  std::vector<Eigen::MatrixXcd> blocks;
  for (int size : {24, 32, 48, 64, 96, 128, 160}) {
    Eigen::MatrixXcd m(size, size + 8);
    for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = {normal(rng), normal(rng)};
    blocks.push_back(m);
  }
  const int count = static_cast<int>(blocks.size());
  std::vector<Eigen::VectorXd> values(count);
  std::vector<Eigen::MatrixXcd> lefts(count);
  SvdSolvers one;
  for (int i = 0; i < count; ++i) {
    one.Compute(blocks[i]);
    values[i] = one.SingularValues();
    lefts[i] = one.MatrixU();
  }
  constexpr int kThreads = 4, kRounds = 6;
  std::vector<std::unique_ptr<SvdSolvers>> solvers;
  for (int t = 0; t < kThreads; ++t) solvers.push_back(std::make_unique<SvdSolvers>());
  std::vector<int> mismatches(kThreads, 0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(kThreads)
  for (int job = 0; job < kRounds * count; ++job) {
    const int t = omp_get_thread_num();
    const int i = (job * 5 + t) % count;
    solvers[t]->Compute(blocks[i]);
    if (solvers[t]->SingularValues() != values[i] || solvers[t]->MatrixU() != lefts[i]) ++mismatches[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
