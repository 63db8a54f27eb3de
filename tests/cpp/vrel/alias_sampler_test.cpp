/*
 * Tests AliasSampler, which builds an alias table from amplitudes given as a std::vector, an Eigen
 * vector or a SparseState map, and turns one uniform number into an outcome through Sample. The
 * tests check the table's layout, where draws split, which weights are dropped and which inputs
 * are refused. Statistical tests feed Draw's counts to a chi-square bound. BitString, the outcome
 * key for sparse states, is checked at the end.
 */
#include "vrel/alias_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "test_support/shot_statistics.h"
#include "vrel/bit_string.h"

using Vrel::AliasSampler;
using Vrel::BitString;
using Amp = std::complex<double>;

namespace {

using TestSupport::ExpectChiSquareWithinBound;

// Sends each uniform draw in [0, 1) through Sample and counts outcomes; a fixed seed makes every
// run repeat.
template <typename Sampler>
std::map<uint64_t, size_t> Draw(const Sampler& sampler, size_t shots, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::map<uint64_t, size_t> counts;
  for (size_t s = 0; s < shots; ++s) ++counts[sampler.Sample(uniform(rng))];
  return counts;
}

}  // namespace

// Only index 0 has weight, so the table holds one full column with no alias (-1), and any input
// returns 0.
TEST(AliasSampler, SingleOutcome) {
  AliasSampler<uint64_t> sampler(std::vector<Amp>{1, 0, 0, 0});
  ASSERT_EQ(sampler.Size(), 1u);
  EXPECT_EQ(sampler.Table()[0].probability, 1.0);
  EXPECT_EQ(sampler.Table()[0].alias, -1);
  for (double x : {0.0, 0.3, 0.999999}) EXPECT_EQ(sampler.Sample(x), 0u);
}

// Zero-weight indices 1 and 2 are left out, giving two columns. The tests show the split at
// exactly 1/2: 0.4999 gives outcome 0 and 0.5 gives outcome 3.
TEST(AliasSampler, BellPairSplitsAtOneHalf) {
  const double s = 1.0 / std::sqrt(2.0);
  AliasSampler<uint64_t> sampler(std::vector<Amp>{s, 0, 0, s});
  ASSERT_EQ(sampler.Size(), 2u);
  EXPECT_EQ(sampler.Sample(0.0), 0u);
  EXPECT_EQ(sampler.Sample(0.4999), 0u);
  EXPECT_EQ(sampler.Sample(0.5), 3u);
  EXPECT_EQ(sampler.Sample(0.9999999), 3u);
}

// Weights 0.5, 0.25 and 0.25 times three columns give 1.5, 0.75 and 0.75. Columns 1 and 2 each
// keep 0.75 and lend 0.25 to index 0. Index 0 is left with 1.5 - 0.25 - 0.25 = 1.0 and needs no
// alias.
TEST(AliasSampler, VoseTableForThreeOutcomes) {
  AliasSampler<uint64_t> sampler(std::vector<Amp>{std::sqrt(0.5), std::sqrt(0.25), std::sqrt(0.25)});
  const auto& t = sampler.Table();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_NEAR(t[2].probability, 0.75, 1e-15);
  EXPECT_EQ(t[2].alias, 0);
  EXPECT_NEAR(t[1].probability, 0.75, 1e-15);
  EXPECT_EQ(t[1].alias, 0);
  EXPECT_EQ(t[0].probability, 1.0);
  EXPECT_EQ(t[0].alias, -1);
}

// The 1e-17 weight is dropped, and index 2 is dropped because the running sum has already passed 1
// at index 1; one outcome remains.
TEST(AliasSampler, TinyAmplitudesAndTailsAfterTheCeilingAreSkipped) {
  std::vector<Amp> amps = {std::sqrt(1e-17), 1.0, 0.5};  // sums past 1 at index 1
  AliasSampler<uint64_t> sampler(amps);
  ASSERT_EQ(sampler.Size(), 1u);
  EXPECT_EQ(sampler.Outcomes()[0], 1u);

  // Built from a sparse map, the same 1e-17 entry is kept, so that form has two outcomes.
  Vrel::SparseState sparse;
  sparse[BitString::FromBoolVector({true})] = std::sqrt(1e-17);
  sparse[BitString::FromBoolVector({false})] = 1.0;
  AliasSampler<uint64_t> from_map(sparse);
  EXPECT_EQ(from_map.Size(), 2u);
}

TEST(AliasSampler, DrawsFollowTheWeights) {
  // Random normalised amplitudes over 32 outcomes, a few exactly zero.
  std::mt19937_64 rng(20261215);
  std::normal_distribution<double> normal;
  std::vector<Amp> amps(32);
  double norm = 0;
  for (size_t j = 0; j < amps.size(); ++j) {
    // Indices 3, 10, 17, 24 and 31 get zero weight, and the expected map leaves them out.
    amps[j] = (j % 7 == 3) ? Amp(0) : Amp(normal(rng), normal(rng));
    norm += std::norm(amps[j]);
  }
  std::map<uint64_t, double> expected;
  for (size_t j = 0; j < amps.size(); ++j) {
    amps[j] /= std::sqrt(norm);
    if (std::norm(amps[j]) > 0) expected[j] = std::norm(amps[j]);
  }
  const size_t shots = 200000;
  ExpectChiSquareWithinBound(Draw(AliasSampler<uint64_t>(amps), shots, 7), expected, shots);
}

TEST(AliasSampler, UnnormalisedInputIsSampledWithoutBias) {
  // A pruned amplitude list with total probability 0.5: the draws must follow
  // the renormalised weights 0.2, 0.3 and 0.5 (of the kept total).
  std::vector<Amp> amps = {std::sqrt(0.1), std::sqrt(0.15), 0, std::sqrt(0.25)};
  const std::map<uint64_t, double> expected = {{0, 0.2}, {1, 0.3}, {3, 0.5}};
  const size_t shots = 200000;
  ExpectChiSquareWithinBound(Draw(AliasSampler<uint64_t>(amps), shots, 11), expected, shots);

  // The first bool is bit 0, so {true, false} is key 1 and {true, true} is key 3; the map gives
  // the same outcomes as the vector.
  Vrel::SparseState sparse;
  sparse[BitString::FromBoolVector({false, false})] = std::sqrt(0.1);
  sparse[BitString::FromBoolVector({true, false})] = std::sqrt(0.15);
  sparse[BitString::FromBoolVector({true, true})] = std::sqrt(0.25);
  ExpectChiSquareWithinBound(Draw(AliasSampler<uint64_t>(sparse), shots, 13), expected, shots);
}

// 130 bits span three 64-bit words. The single entry carries all the weight, so any input returns
// it.
TEST(AliasSampler, BitStringOutcomesFromASparseState) {
  std::vector<bool> wide(130, false);
  wide[0] = wide[129] = true;
  Vrel::SparseState sparse;
  sparse[BitString::FromBoolVector(wide)] = 1.0;
  AliasSampler<BitString> sampler(sparse);
  const BitString drawn = sampler.Sample(0.7);
  EXPECT_EQ(BitString::ToBoolVector(drawn), wide);
}

// All-zero weights give an empty table; drawing from it throws rather than returning an outcome.
TEST(AliasSampler, EmptyTableRefusesToDraw) {
  AliasSampler<uint64_t> sampler(std::vector<Amp>{0, 0});
  EXPECT_EQ(sampler.Size(), 0u);
  EXPECT_THROW(sampler.Sample(0.5), std::logic_error);
}

// Regression: a NaN or infinite weight built a table that drew every outcome
// alike instead of refusing the state.
TEST(AliasSampler, NonFiniteWeightsAreRefused) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // Each constructor form is tried, with the bad value before and after a finite one.
  for (const Amp bad : {Amp(nan, 0), Amp(0, nan), Amp(inf, 0), Amp(0, -inf)}) {
    EXPECT_THROW(AliasSampler<uint64_t>(std::vector<Amp>{bad, 0.5}), std::invalid_argument);
    EXPECT_THROW(AliasSampler<uint64_t>(std::vector<Amp>{0.5, bad}), std::invalid_argument);
    Eigen::VectorXcd dense(2);
    dense << 0.0, bad;
    EXPECT_THROW(AliasSampler<uint64_t>{dense}, std::invalid_argument);
    Vrel::SparseState sparse;
    sparse[BitString::FromBoolVector({true})] = bad;
    EXPECT_THROW(AliasSampler<BitString>{sparse}, std::invalid_argument);
  }
}

// Bits 0 and 2 are set, so the first word is 1 + 4 = 5.
TEST(BitString, RoundTripAndEquality) {
  const BitString b = BitString::FromBoolVector({true, false, true});
  EXPECT_EQ(b.count, 3u);
  EXPECT_EQ(b.words[0], 5u);
  EXPECT_EQ(BitString::ToBoolVector(b), (std::vector<bool>{true, false, true}));

  const BitString empty = BitString::FromBoolVector({});
  EXPECT_EQ(empty.count, 0u);
  EXPECT_EQ(empty.UsedWords(), 0u);

  // Same bits, different counts: different strings.
  EXPECT_FALSE(BitString::FromBoolVector({true}) == BitString::FromBoolVector({true, false}));
  EXPECT_EQ(std::hash<BitString>{}(b), std::hash<BitString>{}(BitString::FromBoolVector({true, false, true})));
  // A 1025-bit string is refused with length_error.
  EXPECT_THROW(BitString::FromBoolVector(std::vector<bool>(1025)), std::length_error);
}
