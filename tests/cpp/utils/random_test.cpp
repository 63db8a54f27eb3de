#include "utils/random.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <random>
#include <set>
#include <vector>

#include "vrel/density_matrix_simulator.h"
#include "vrel/qubit_register.h"

namespace {

constexpr uint64_t kSeeds[] = {0ULL,          1ULL,       0xFFFFFFFFULL,         0x100000000ULL,
                               0xDEADBEEFULL, UINT64_MAX, 0x0123456789ABCDEFULL, 0x8000000000000001ULL};

// The textbook form of the rule: the two halves, low first, into a seed_seq.
template <class Engine>
Engine TextbookSeeded(uint64_t value) {
  std::seed_seq sequence{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
  return Engine(sequence);
}

TEST(SeedFromHalves, MatchesASeedSequenceOfTheHalvesLowFirst) {
  for (uint64_t seed : kSeeds) {
    std::mt19937_64 ours64(12345);
    std::mt19937 ours32(12345);
    Utils::SeedFromHalves(ours64, seed);
    Utils::SeedFromHalves(ours32, seed);
    auto want64 = TextbookSeeded<std::mt19937_64>(seed);
    auto want32 = TextbookSeeded<std::mt19937>(seed);
    for (int i = 0; i < 1000; ++i) {
      ASSERT_EQ(ours64(), want64()) << "seed " << seed << " output " << i;
      ASSERT_EQ(ours32(), want32()) << "seed " << seed << " output " << i;
    }
  }
}

TEST(HalvesSeedSequence, GeneratesTheWordsOfTheStandardSeedSequence) {
  // Every length the standard's algorithm treats differently (its lag t
  // changes at 7, 39, 68 and 623 words, and below three words the first
  // pass wraps around), and lengths past the sequence's own buffer.
  for (uint64_t seed : kSeeds) {
    for (size_t length : {1, 2, 3, 4, 6, 7, 8, 38, 39, 40, 67, 68, 69, 312, 622, 623, 624, 625, 1024, 1025, 3000}) {
      std::seed_seq textbook{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32)};
      std::vector<uint32_t> want(length), got(length, 0);
      textbook.generate(want.begin(), want.end());
      Utils::HalvesSeedSequence(seed).generate(got.begin(), got.end());
      ASSERT_EQ(got, want) << "seed " << seed << " length " << length;
    }
  }
}

TEST(DeferredSeedEngine, DrawsTheStreamOfTheLastSeedBeforeTheDraw) {
  for (uint64_t seed : kSeeds) {
    Utils::DeferredSeedEngine<std::mt19937_64> engine;
    engine.SeedFromHalves(seed ^ 0x55);
    engine.SeedFromHalves(seed);  // replaces the first before any draw
    auto want = TextbookSeeded<std::mt19937_64>(seed);
    for (int i = 0; i < 700; ++i) ASSERT_EQ(engine(), want()) << seed;
    // A copy carries the position; a reseed after draws starts over.
    Utils::DeferredSeedEngine<std::mt19937_64> copy = engine;
    ASSERT_EQ(copy(), engine());
    engine.SeedFromHalves(seed);
    auto again = TextbookSeeded<std::mt19937_64>(seed);
    ASSERT_EQ(engine.Get()(), again());
  }
}

TEST(SeedFromHalves, HalvesInTheOtherOrderGiveAnotherStream) {
  // Pins the order: a seed whose halves differ must not reproduce the stream
  // of the swapped seed.
  for (uint64_t seed : {0x1ULL, 0xDEADBEEFULL, 0x0123456789ABCDEFULL}) {
    const uint64_t swapped = (seed << 32) | (seed >> 32);
    std::mt19937_64 a, b;
    Utils::SeedFromHalves(a, seed);
    Utils::SeedFromHalves(b, swapped);
    EXPECT_NE(a(), b()) << seed;
  }
}

TEST(SeedFromHalves, TheEnginesReseedByTheRule) {
  // The state vector and the density matrix reseed through the helper: their
  // draws after Seed(s) are the textbook stream's top 53 bits.
  for (uint64_t seed : kSeeds) {
    Vrel::QubitRegister<> reg(2, 7);
    Vrel::DensityMatrixSimulator dm(2, 7);
    reg.Seed(seed);
    dm.Seed(seed);
    auto want_reg = TextbookSeeded<std::mt19937_64>(seed);
    auto want_dm = TextbookSeeded<std::mt19937_64>(seed);
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(reg.Uniform(), std::ldexp(static_cast<double>(want_reg() >> 11), -53)) << seed;
      ASSERT_EQ(dm.Uniform(), std::ldexp(static_cast<double>(want_dm() >> 11), -53)) << seed;
    }
  }
}

// An engine that hands out scripted outputs, to reach the extreme words.
template <class Word, Word Max>
struct ScriptedEngine {
  using result_type = Word;
  static constexpr Word min() { return 0; }
  static constexpr Word max() { return Max; }
  std::deque<Word> outputs;
  Word operator()() {
    const Word w = outputs.front();
    outputs.pop_front();
    return w;
  }
};
using Scripted64 = ScriptedEngine<uint64_t, UINT64_MAX>;
using Scripted32 = ScriptedEngine<uint32_t, UINT32_MAX>;

TEST(Uniform53, ExtremeWordsStayInsideTheUnitInterval) {
  constexpr double kTop = 1.0 - 0x1.0p-53;  // the largest double below 1
  struct Case {
    std::vector<uint64_t> words;
    double want;
  };
  const std::vector<Case> cases64 = {
      {{0}, 0.0}, {{UINT64_MAX}, kTop}, {{0x7FF}, 0.0}, {{0x800}, 0x1.0p-53}, {{1ULL << 63}, 0.5}};
  for (const auto& c : cases64) {
    Scripted64 e{{c.words.begin(), c.words.end()}};
    EXPECT_EQ(Utils::Uniform53(e), c.want) << c.words[0];
  }
  // 32-bit engines: the first word gives the low 21 bits (its top ones), the
  // second the high 32.
  const std::vector<Case> cases32 = {{{0, 0}, 0.0},       {{UINT32_MAX, UINT32_MAX}, kTop},
                                     {{0x7FF, 0}, 0.0},   {{0x800, 0}, 0x1.0p-53},
                                     {{0, 1}, 0x1.0p-32}, {{0, 0x80000000u}, 0.5}};
  for (const auto& c : cases32) {
    Scripted32 e;
    for (uint64_t w : c.words) e.outputs.push_back(static_cast<uint32_t>(w));
    EXPECT_EQ(Utils::Uniform53(e), c.want) << c.words[0] << "," << c.words[1];
    EXPECT_TRUE(e.outputs.empty()) << "a 32-bit draw takes exactly two outputs";
  }
}

TEST(Uniform53, DrawsAreMultiplesOfTwoToTheMinus53AndUniform) {
  const uint64_t seed = 20261215;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 e64(seed);
  std::mt19937 e32(static_cast<uint32_t>(seed));
  constexpr int kDraws = 200000;
  constexpr int kBins = 16;
  for (int engine = 0; engine < 2; ++engine) {
    std::vector<int> bins(kBins, 0);
    double sum = 0.0;
    for (int i = 0; i < kDraws; ++i) {
      const double u = engine == 0 ? Utils::Uniform53(e64) : Utils::Uniform53(e32);
      ASSERT_GE(u, 0.0);
      ASSERT_LT(u, 1.0);
      const double scaled = std::ldexp(u, 53);
      ASSERT_EQ(scaled, std::floor(scaled)) << "not a multiple of 2^-53: " << u;
      ++bins[static_cast<int>(u * kBins)];
      sum += u;
    }
    // Mean 1/2 with sigma sqrt(1/12 / n); each bin n/16 with binomial sigma.
    EXPECT_NEAR(sum / kDraws, 0.5, 5 * std::sqrt(1.0 / 12.0 / kDraws)) << "engine " << engine;
    const double p = 1.0 / kBins;
    for (int b = 0; b < kBins; ++b)
      EXPECT_NEAR(bins[b], kDraws * p, 5 * std::sqrt(kDraws * p * (1 - p))) << "engine " << engine << " bin " << b;
  }
}

TEST(WithClock, AddsTheSteadyClockInNanoseconds) {
  auto now = [] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
  for (uint64_t value : std::initializer_list<uint64_t>{0, 42, UINT64_MAX - 5}) {
    const uint64_t before = now();
    const uint64_t mixed = Utils::WithClock(value);
    const uint64_t after = now();
    const uint64_t ticks = mixed - value;  // modulo 2^64, as the sum is
    EXPECT_GE(ticks, before) << value;
    EXPECT_LE(ticks, after) << value;
  }
}

TEST(SeedOrFresh, KeepsAGivenSeedAndDrawsAFreshOneForZero) {
  for (uint32_t seed : {1u, 7u, 0x80000000u, UINT32_MAX}) EXPECT_EQ(Utils::SeedOrFresh(seed), seed);
  // Fresh values are 32-bit truncations of distinct 64-bit seeds; among 64 of
  // them a repeat has probability about 2^-21.
  std::set<uint32_t> fresh;
  for (int i = 0; i < 64; ++i) fresh.insert(Utils::SeedOrFresh(0));
  EXPECT_GE(fresh.size(), 63u);
}

}  // namespace
