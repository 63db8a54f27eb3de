/*
 * Tests the BitWords helpers, which keep a row of bits in 64-bit words. Each random row is built
 * twice, once as a bool vector and once as words. Every row operation is applied to both, and the
 * results are compared bit by bit, with the padding above the last bit required to stay zero. A
 * separate table checks the word-count, tail-mask and bit-position arithmetic at sizes around a
 * word boundary.
 */
#include "utils/bit_words.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

namespace BW = Utils::BitWords;
using Utils::BitWord;

// Every row operation is checked against a plain std::vector<bool> holding the
// same bits: the reference knows nothing of words.
struct Rows {
  size_t n;
  std::vector<bool> a, b;
  std::vector<BitWord> wa, wb;
};

// Row a is one about half the time and row b about one time in three, so their AND and XOR differ
// from either row. The words start zeroed and are written only through Set.
Rows RandomRows(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Rows r{n, std::vector<bool>(n), std::vector<bool>(n), std::vector<BitWord>(BW::WordCount(n), 0),
         std::vector<BitWord>(BW::WordCount(n), 0)};
  for (size_t i = 0; i < n; ++i) {
    r.a[i] = (rng() & 1U) != 0;
    r.b[i] = (rng() % 3) == 0;
    BW::Set(r.wa.data(), i, r.a[i]);
    BW::Set(r.wb.data(), i, r.b[i]);
  }
  return r;
}

void ExpectSame(const std::vector<bool>& bits, const std::vector<BitWord>& words) {
  ASSERT_EQ(words.size(), BW::WordCount(bits.size()));
  for (size_t i = 0; i < bits.size(); ++i) ASSERT_EQ(BW::Get(words.data(), i), bits[i]) << "bit " << i;
  // Padding stays zero.
  if (!words.empty()) EXPECT_EQ(words.back() & ~BW::TailMask(bits.size()), 0U);
}

class BitWordsSizes : public ::testing::TestWithParam<size_t> {};

TEST_P(BitWordsSizes, RowOperationsMatchABoolVector) {
  const size_t n = GetParam();
  // The seed depends on n, so each size gets its own reproducible rows, and the trace reports both
  // values on failure.
  const uint64_t seed = 0xb17 + n;
  SCOPED_TRACE("n = " + std::to_string(n) + ", seed = " + std::to_string(seed));
  Rows r = RandomRows(n, seed);
  ExpectSame(r.a, r.wa);
  ExpectSame(r.b, r.wb);

  // The value n stands for no set bit, and FirstSet, given n as its size, is expected to return it
  // for an empty or all-zero row.
  size_t ones = 0, and_ones = 0, first = n;
  std::vector<size_t> set_bits;
  for (size_t i = 0; i < n; ++i) {
    ones += r.a[i];
    and_ones += r.a[i] && r.b[i];
    if (r.a[i]) {
      set_bits.push_back(i);
      if (first == n) first = i;
    }
  }
  const size_t words = r.wa.size();
  EXPECT_EQ(BW::PopCount(r.wa.data(), words), ones);
  // This is the parity of the AND's popcount: five common ones give 1.
  EXPECT_EQ(BW::AndParity(r.wa.data(), r.wb.data(), words), and_ones % 2);
  EXPECT_EQ(BW::Any(r.wa.data(), words), ones != 0);
  EXPECT_EQ(BW::FirstSet(r.wa.data(), words, n), first);
  std::vector<size_t> visited;
  BW::ForEachSet(r.wa.data(), words, [&visited](size_t i) { visited.push_back(i); });
  EXPECT_EQ(visited, set_bits);

  // XOR and AND of rows, then single-bit flips, sets and copies.
  std::vector<bool> x(n), y(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = r.a[i] != r.b[i];
    y[i] = r.a[i] && r.b[i];
  }
  // Both copies start as row a, and XorInto and AndInto overwrite them in place with row b as the
  // second operand.
  std::vector<BitWord> wx = r.wa, wy = r.wa;
  BW::XorInto(wx.data(), r.wb.data(), words);
  BW::AndInto(wy.data(), r.wb.data(), words);
  ExpectSame(x, wx);
  ExpectSame(y, wy);
  for (size_t i = 0; i < n; i += 7) {
    x[i] = !x[i];
    BW::Flip(wx.data(), i);
    y[i] = true;
    BW::SetOne(wy.data(), i);
  }
  // This copies b's bit i into x at the mirrored position n-1-i, so the source and destination
  // bits differ: for n = 1000, i = 3 writes x[996].
  for (size_t i = 3; i < n; i += 5) {
    y[i] = false;
    BW::Clear(wy.data(), i);
    x[n - 1 - i] = r.b[i];
    BW::CopyBit(wx.data(), n - 1 - i, r.wb.data(), i);
  }
  ExpectSame(x, wx);
  ExpectSame(y, wy);
}

// The sizes cover an empty row, a single bit, one below, at and one above a word, and a row of
// many words.
INSTANTIATE_TEST_SUITE_P(Sizes, BitWordsSizes, ::testing::Values(0, 1, 63, 64, 65, 1000));

// For 1000 bits there are 16 words, because 15 full words hold 960 bits, and the last word holds
// 40 bits, so the tail mask is the low 40 bits. Bit 999 lies in word 15, and the tail mask is all
// ones for 0 and 64 bits.
TEST(BitWords, WordArithmetic) {
  struct Case {
    size_t bits, words, last_word;
    BitWord tail;
  };
  const Case cases[] = {
      {0, 0, 0, ~BitWord{0}},  {1, 1, 0, 1},  {63, 1, 0, ~BitWord{0} >> 1},
      {64, 1, 0, ~BitWord{0}}, {65, 2, 1, 1}, {1000, 16, 15, (BitWord{1} << 40) - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    EXPECT_EQ(BW::WordCount(c.bits), c.words);
    EXPECT_EQ(BW::TailMask(c.bits), c.tail);
    if (c.bits > 0) {
      EXPECT_EQ(BW::WordOf(c.bits - 1), c.last_word);
      EXPECT_EQ(BW::Mask(c.bits - 1), BitWord{1} << ((c.bits - 1) % 64));
    }
  }
  EXPECT_EQ(BW::Fill(true), ~BitWord{0});
  EXPECT_EQ(BW::Fill(false), BitWord{0});
}

}  // namespace
