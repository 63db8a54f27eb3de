#include "simulators/outcome_counts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <vector>

using Simulators::OutcomeCounter;
using Simulators::OutcomeCounts;

namespace {

using Key = std::vector<bool>;

// The counts of a packed result keyed by bit vectors read bit by bit, for
// comparison with a plain std::map tally.
std::map<Key, uint64_t> Unpack(const OutcomeCounts& counts) {
  std::map<Key, uint64_t> out;
  for (size_t e = 0; e < counts.Size(); ++e) {
    Key key(counts.num_bits);
    for (size_t i = 0; i < counts.num_bits; ++i) key[i] = counts.Bit(e, i);
    EXPECT_EQ(out.count(key), 0u) << "outcome listed twice";
    out[key] += counts.counts[e];
  }
  return out;
}

}  // namespace

TEST(OutcomeCounter, MatchesAPlainTallyForEveryWidthAndLayout) {
  // Widths that take the dense array, the one-word hash table and the wide
  // hash table; shot hints that switch the same width between layouts.
  struct Case {
    size_t bits;
    uint64_t shots_hint;
    size_t distinct;  // outcomes drawn from a pool of this many
  };
  const Case cases[] = {{3, 10, 8},         {12, 100, 500},        {20, 1000000, 3000}, {20, 100, 3000},
                        {40, 1000, 5000},   {64, 1000, 20000},     {65, 1000, 300},     {130, 50, 2},
                        {1000, 10000, 700}, {22, 1u << 22, 100000}};
  const uint64_t seed = 424242;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  for (const Case& c : cases) {
    OutcomeCounter counter(c.bits, c.shots_hint);
    ASSERT_EQ(counter.Words(), c.bits <= 64 ? 1u : (c.bits + 63) / 64);
    std::vector<std::vector<uint64_t>> pool(c.distinct, std::vector<uint64_t>(counter.Words()));
    for (auto& words : pool)
      for (size_t i = 0; i < c.bits; ++i)
        if (rng() & 1u) words[i / 64] |= uint64_t{1} << (i % 64);
    std::map<Key, uint64_t> reference;
    std::uniform_int_distribution<size_t> pick(0, c.distinct - 1);
    for (int draw = 0; draw < 40000; ++draw) {
      std::vector<uint64_t> words = pool[pick(rng)];
      const uint64_t count = 1 + rng() % 3;
      Key key(c.bits);
      for (size_t i = 0; i < c.bits; ++i) key[i] = (words[i / 64] >> (i % 64)) & 1u;
      reference[key] += count;
      // Bits past the width are noise the counter must ignore.
      if (c.bits % 64 != 0) words.back() |= ~uint64_t{0} << (c.bits % 64);
      if (draw % 2 == 0 || counter.Words() > 1)
        counter.Add(words.data(), count);
      else
        counter.Add(words[0], count);
    }
    const OutcomeCounts taken = counter.Take();
    EXPECT_EQ(taken.num_bits, c.bits);
    EXPECT_EQ(Unpack(taken), reference) << c.bits << " bits";
    // The counter is empty afterwards and counts again from zero.
    EXPECT_EQ(counter.Take().Size(), 0u);
    counter.Add(pool[0].data(), 5);
    EXPECT_EQ(counter.Take().counts, std::vector<uint64_t>{5});
  }
}

TEST(OutcomeCounts, ConversionsKeepEveryCount) {
  // Three outcomes of 70 bits, two of which differ only in bit 66: the
  // integer map keeps the first 64 bits and adds those two together.
  OutcomeCounter counter(70, 10);
  std::vector<uint64_t> a = {0b1011, 0}, b = {0b1011, uint64_t{1} << 2}, c = {~uint64_t{0}, 0b111111};
  counter.Add(a.data(), 3);
  counter.Add(b.data(), 4);
  counter.Add(c.data(), 5);
  const OutcomeCounts packed = counter.Take();

  const auto bits = packed.ToBitVectorMap();
  ASSERT_EQ(bits.size(), 3u);
  Key key_b(70, false);
  key_b[0] = key_b[1] = key_b[3] = key_b[66] = true;
  EXPECT_EQ(bits.at(key_b), 4u);
  EXPECT_EQ(bits.at(Key(70, true)), 5u);

  const auto integers = packed.ToIntegerMap();
  EXPECT_EQ(integers, (std::unordered_map<uint64_t, size_t>{{0b1011, 7}, {~uint64_t{0}, 5}}));

  // Back from bit vectors (shorter keys padded, longer ones cut).
  std::unordered_map<std::vector<bool>, size_t> map = {{{true, false, true}, 2}, {{false, true, true, true, true}, 9}};
  const OutcomeCounts round = OutcomeCounts::FromBitVectorMap(map, 4);
  EXPECT_EQ(round.num_bits, 4u);
  const auto again = round.ToBitVectorMap();
  EXPECT_EQ(again, (std::unordered_map<std::vector<bool>, size_t>{{{true, false, true, false}, 2},
                                                                  {{false, true, true, true}, 9}}));
}
