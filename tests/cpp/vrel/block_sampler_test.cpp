#include "vrel/block_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace BlockSampler = Vrel::BlockSampler;
using Amp = std::complex<double>;

namespace {

constexpr size_t kBlock = BlockSampler::kBlockSize;

// What the sampler handed on: counts by index, with the order and shape of
// the blocks checked on the way.
struct Drawn {
  std::map<uint64_t, uint64_t> counts;
  uint64_t total = 0;
  bool ascending = true;
  bool within_blocks = true;
};

BlockSampler::Sink Collect(Drawn& drawn) {
  return [&drawn](const Vrel::IndexCount* entries, size_t size) {
    const uint64_t block = entries[0].index / kBlock;
    for (size_t i = 0; i < size; ++i) {
      if (!drawn.counts.empty() && entries[i].index <= drawn.counts.rbegin()->first) drawn.ascending = false;
      if (entries[i].index / kBlock != block) drawn.within_blocks = false;
      drawn.counts[entries[i].index] += entries[i].count;
      drawn.total += entries[i].count;
    }
  };
}

Drawn SampleState(const std::vector<Amp>& psi, uint64_t shots, uint64_t seed, int threads) {
  Drawn drawn;
  BlockSampler::SampleAmplitudes(psi.data(), psi.size(), shots, seed, threads, Collect(drawn));
  return drawn;
}

// Pearson chi-square over bins of consecutive indices, each bin holding an
// expected count of at least 20 (so the statistic is close to its chi-square
// law), against mean + 5 standard deviations (k - 1 dof, variance 2(k - 1)).
// Every drawn index must have positive weight.
void ExpectFollows(const Drawn& drawn, const std::vector<double>& weights, uint64_t shots, const std::string& label) {
  EXPECT_EQ(drawn.total, shots) << label;
  EXPECT_TRUE(drawn.ascending) << label;
  EXPECT_TRUE(drawn.within_blocks) << label;
  double total = 0.0;
  for (double w : weights) total += w;
  for (const auto& [index, count] : drawn.counts) {
    ASSERT_LT(index, weights.size()) << label;
    EXPECT_GT(weights[index], 0.0) << label << ": drew index " << index << " of weight 0";
  }
  std::vector<double> expected, observed;
  double e = 0.0, o = 0.0;
  for (size_t i = 0; i < weights.size(); ++i) {
    e += static_cast<double>(shots) * weights[i] / total;
    const auto it = drawn.counts.find(i);
    if (it != drawn.counts.end()) o += static_cast<double>(it->second);
    if (e >= 20.0) {
      expected.push_back(e);
      observed.push_back(o);
      e = o = 0.0;
    }
  }
  if (e > 0.0 || o > 0.0) {
    if (expected.empty()) {
      expected.push_back(e);
      observed.push_back(o);
    } else {
      expected.back() += e;
      observed.back() += o;
    }
  }
  if (expected.size() < 2) {
    EXPECT_EQ(observed.front(), static_cast<double>(shots)) << label;
    return;
  }
  double chi2 = 0.0;
  for (size_t k = 0; k < expected.size(); ++k)
    chi2 += (observed[k] - expected[k]) * (observed[k] - expected[k]) / expected[k];
  const double dof = static_cast<double>(expected.size() - 1);
  EXPECT_LT(chi2, dof + 5.0 * std::sqrt(2.0 * dof)) << label << ": chi-square " << chi2 << " with " << dof << " dof";
}

std::vector<double> Born(const std::vector<Amp>& psi) {
  std::vector<double> p(psi.size());
  for (size_t i = 0; i < psi.size(); ++i) p[i] = std::norm(psi[i]);
  return p;
}

// Random complex amplitudes on every index (spread) or on a few scattered
// ones (sparse, with runs of zeros inside and after the last block with
// weight), normalised.
std::vector<Amp> RandomState(size_t size, bool sparse, std::mt19937_64& rng) {
  std::normal_distribution<double> normal;
  std::uniform_int_distribution<size_t> pick(0, size - 1);
  std::vector<Amp> psi(size, 0.0);
  if (sparse) {
    for (int k = 0; k < 40; ++k) psi[pick(rng) / 2] = Amp(normal(rng), normal(rng));
  } else {
    for (auto& a : psi) a = Amp(normal(rng), normal(rng));
  }
  double norm = 0.0;
  for (const auto& a : psi) norm += std::norm(a);
  for (auto& a : psi) a /= std::sqrt(norm);
  return psi;
}

}  // namespace

TEST(BlockSampler, CountsFollowTheBornRule) {
  struct Case {
    const char* label;
    size_t size;
    bool sparse;
    uint64_t shots;
  };
  // Sizes below, at and well above one block (2^15: eight blocks), a size
  // that leaves a short last block, shot counts below and above the block
  // count and the index count (the sorted-draw and the binomial splits).
  const Case cases[] = {
      {"tiny, shots >> size", 8, false, 1000000},
      {"one block", kBlock, false, 200000},
      {"2^15 spread", size_t{1} << 15, false, 300000},
      {"2^15 spread, few shots", size_t{1} << 15, false, 5},
      {"2^15 sparse", size_t{1} << 15, true, 100000},
      {"2^16 spread, shots >> size", size_t{1} << 16, false, 4000000},
      {"short last block", 3 * kBlock + 17, false, 100000},
  };
  const uint64_t seed = 20261215;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  for (const Case& c : cases) {
    const auto psi = RandomState(c.size, c.sparse, rng);
    for (int threads : {1, 4}) {
      const Drawn drawn = SampleState(psi, c.shots, rng(), threads);
      ExpectFollows(drawn, Born(psi), c.shots, std::string(c.label) + ", threads " + std::to_string(threads));
    }
  }
}

TEST(BlockSampler, OneHotAndSingleShots) {
  // All mass on one index, in the first, a middle and the last block: every
  // shot lands there, and one shot gives one index of positive weight.
  const size_t size = size_t{1} << 14;
  for (size_t hot : {size_t{0}, size_t{5000}, size - 1}) {
    std::vector<Amp> psi(size, 0.0);
    psi[hot] = Amp(0.0, -1.0);
    const Drawn all = SampleState(psi, 12345, 7, 4);
    EXPECT_EQ(all.counts, (std::map<uint64_t, uint64_t>{{hot, 12345}})) << hot;
    const Drawn one = SampleState(psi, 1, 8, 1);
    EXPECT_EQ(one.counts, (std::map<uint64_t, uint64_t>{{hot, 1}})) << hot;
  }
}

TEST(BlockSampler, RoundingNeverDrawsZeroWeight) {
  // Weights whose running sum falls short of the total by rounding (tiny and
  // huge entries mixed), followed by zeros up to the end: the shots past the
  // end of the sum go to the last index with weight.
  std::vector<Amp> psi(2 * kBlock + 100, 0.0);
  for (size_t i = 0; i < kBlock + 3; ++i) psi[i] = (i % 3 == 0) ? 1.0 : 1e-9;
  const Drawn drawn = SampleState(psi, 2000000, 99, 4);
  EXPECT_EQ(drawn.total, 2000000u);
  for (const auto& [index, count] : drawn.counts) EXPECT_GT(std::norm(psi[index]), 0.0) << index;
}

TEST(BlockSampler, SeededRunsRepeatWhateverTheThreadCount) {
  std::mt19937_64 rng(4);
  const auto psi = RandomState(size_t{1} << 15, false, rng);
  const Drawn serial = SampleState(psi, 50000, 123, 1);
  EXPECT_EQ(SampleState(psi, 50000, 123, 3).counts, serial.counts);
  EXPECT_EQ(SampleState(psi, 50000, 123, 8).counts, serial.counts);
  EXPECT_NE(SampleState(psi, 50000, 124, 1).counts, serial.counts);
}

TEST(BlockSampler, PopulationsOfADensityMatrix) {
  // rho = sum_k w_k |psi_k><psi_k| of random states: its diagonal is the
  // mixture of the Born weights.
  const uint64_t seed = 31337;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  const size_t dimension = size_t{1} << 13;  // two blocks of the diagonal
  const auto a = RandomState(dimension, false, rng), b = RandomState(dimension, true, rng);
  std::vector<Amp> rho(dimension * dimension, 0.0);
  std::vector<double> diagonal(dimension);
  for (size_t i = 0; i < dimension; ++i) {
    diagonal[i] = 0.7 * std::norm(a[i]) + 0.3 * std::norm(b[i]);
    rho[i * (dimension + 1)] = diagonal[i];
    if (i + 1 < dimension) rho[i + (i + 1) * dimension] = Amp(0.01, 0.02);  // off-diagonal: ignored
  }
  for (int threads : {1, 4}) {
    Drawn drawn;
    BlockSampler::SamplePopulations(rho.data(), dimension, 400000, 5 + threads, threads, Collect(drawn));
    ExpectFollows(drawn, diagonal, 400000, "density matrix, threads " + std::to_string(threads));
  }
}

TEST(BlockSampler, RefusalsComeBeforeAnyDraw) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const size_t size = 3 * kBlock;
  struct StateCase {
    const char* label;
    size_t bad_index;
    Amp value;
    bool throws_invalid;  // else logic_error (all zero)
  };
  for (const StateCase& c : {StateCase{"NaN", 2 * kBlock + 1, Amp(nan, 0.0), true},
                             StateCase{"infinite", 5, Amp(0.0, std::numeric_limits<double>::infinity()), true},
                             StateCase{"all zero", 0, Amp(0.0), false}}) {
    std::vector<Amp> psi(size, c.throws_invalid ? Amp(0.01) : Amp(0.0));
    psi[c.bad_index] = c.value;
    Drawn drawn;
    for (int threads : {1, 4}) {
      if (c.throws_invalid) {
        EXPECT_THROW(BlockSampler::SampleAmplitudes(psi.data(), size, 10, 1, threads, Collect(drawn)),
                     std::invalid_argument)
            << c.label;
      } else {
        EXPECT_THROW(BlockSampler::SampleAmplitudes(psi.data(), size, 10, 1, threads, Collect(drawn)), std::logic_error)
            << c.label;
      }
    }
    EXPECT_EQ(drawn.total, 0u) << c.label;
  }

  struct DiagonalCase {
    Amp value;
    const char* message;
  };
  const size_t dimension = 64;
  for (const DiagonalCase& c : {DiagonalCase{Amp(0.5, 1e-6), "Density-matrix populations must be finite and real"},
                                DiagonalCase{Amp(nan, 0.0), "Density-matrix populations must be finite and real"},
                                DiagonalCase{Amp(-1e-6, 0.0), "Density-matrix populations must be non-negative"},
                                DiagonalCase{Amp(0.0, 0.0), "Cannot sample a state with no probability mass"}}) {
    std::vector<Amp> rho(dimension * dimension, 0.0);
    rho[40 * (dimension + 1)] = c.value;
    Drawn drawn;
    try {
      BlockSampler::SamplePopulations(rho.data(), dimension, 10, 1, 1, Collect(drawn));
      ADD_FAILURE() << "no refusal for " << c.message;
    } catch (const std::domain_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(drawn.total, 0u);
  }
}

TEST(BlockSampler, NoShotsDrawNothingButStillCheck) {
  std::vector<Amp> psi(16, 0.25);
  Drawn drawn;
  BlockSampler::SampleAmplitudes(psi.data(), psi.size(), 0, 1, 1, Collect(drawn));
  EXPECT_TRUE(drawn.counts.empty());
  std::vector<Amp> zero(16, 0.0);
  EXPECT_THROW(BlockSampler::SampleAmplitudes(zero.data(), zero.size(), 0, 1, 1, Collect(drawn)), std::logic_error);
}
