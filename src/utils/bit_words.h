#pragma once

// Packed bit rows: bit i of a row lives in 64-bit word i / 64 at bit i mod 64,
// so bit 0 is the least significant bit of word 0. Pauli strings, tableau
// columns, labels, bit strings and flip vectors all use this one layout; the
// helpers below are the only place that spells out the word arithmetic.
//
// The functions work on plain word pointers (a row is `WordCount(n)`
// consecutive words) and never check their arguments: callers guarantee that
// the bit index lies inside the row. Rows keep their padding bits (at n and
// above in the last word) zero; `TailMask` gives the bits in use.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace Utils {

/// One storage word of a packed bit row.
using BitWord = uint64_t;

namespace BitWords {

inline constexpr size_t kBits = 64;

/// Words needed for `n_bits` bits (0 for 0 bits).
constexpr size_t WordCount(size_t n_bits) { return (n_bits + kBits - 1) / kBits; }
/// The word that holds bit i.
constexpr size_t WordOf(size_t i) { return i / kBits; }
/// Bit i's position inside its word.
constexpr unsigned BitOf(size_t i) { return static_cast<unsigned>(i % kBits); }
/// The single-bit mask of bit i inside its word.
constexpr BitWord Mask(size_t i) { return BitWord{1} << BitOf(i); }
/// Every bit set when `b`, else none: turns one row's bit into a word mask.
constexpr BitWord Fill(bool b) { return b ? ~BitWord{0} : BitWord{0}; }
/// The bits of the last word that a row of `n_bits` bits uses (all of them
/// when n_bits is a multiple of 64, including 0).
constexpr BitWord TailMask(size_t n_bits) {
  return BitOf(n_bits) == 0 ? ~BitWord{0} : (BitWord{1} << BitOf(n_bits)) - 1;
}

inline bool Get(const BitWord* row, size_t i) { return (row[WordOf(i)] >> BitOf(i)) & 1U; }
inline void SetOne(BitWord* row, size_t i) { row[WordOf(i)] |= Mask(i); }
inline void Clear(BitWord* row, size_t i) { row[WordOf(i)] &= ~Mask(i); }
inline void Set(BitWord* row, size_t i, bool value) {
  if (value)
    SetOne(row, i);
  else
    Clear(row, i);
}
inline void Flip(BitWord* row, size_t i) { row[WordOf(i)] ^= Mask(i); }
/// Copies bit `from` of `src` into bit `to` of `dst`.
inline void CopyBit(BitWord* dst, size_t to, const BitWord* src, size_t from) {
  // Branch-free: this runs once per column in a tableau collapse.
  BitWord& w = dst[WordOf(to)];
  w = (w & ~Mask(to)) | (static_cast<BitWord>(Get(src, from)) << BitOf(to));
}

/// dst ^= src over `words` words.
inline void XorInto(BitWord* dst, const BitWord* src, size_t words) {
  for (size_t w = 0; w < words; ++w) dst[w] ^= src[w];
}
/// dst &= src over `words` words.
inline void AndInto(BitWord* dst, const BitWord* src, size_t words) {
  for (size_t w = 0; w < words; ++w) dst[w] &= src[w];
}
/// True when any of the `words` words has a set bit.
inline bool Any(const BitWord* row, size_t words) {
  BitWord any = 0;
  for (size_t w = 0; w < words; ++w) any |= row[w];
  return any != 0;
}
/// Number of set bits.
inline size_t PopCount(const BitWord* row, size_t words) {
  size_t count = 0;
  for (size_t w = 0; w < words; ++w) count += static_cast<size_t>(std::popcount(row[w]));
  return count;
}
/// Parity (0 or 1) of the number of set bits of a & b.
inline unsigned AndParity(const BitWord* a, const BitWord* b, size_t words) {
  BitWord acc = 0;
  for (size_t w = 0; w < words; ++w) acc ^= a[w] & b[w];
  return static_cast<unsigned>(std::popcount(acc)) & 1U;
}
/// Index of the lowest set bit, or `none` when there is none.
inline size_t FirstSet(const BitWord* row, size_t words, size_t none) {
  for (size_t w = 0; w < words; ++w)
    if (row[w]) return w * kBits + static_cast<size_t>(std::countr_zero(row[w]));
  return none;
}
/// Calls f(i) for every set bit i, ascending.
template <typename F>
void ForEachSet(const BitWord* row, size_t words, F&& f) {
  for (size_t w = 0; w < words; ++w)
    for (BitWord v = row[w]; v != 0; v &= v - 1) f(w * kBits + static_cast<size_t>(std::countr_zero(v)));
}

}  // namespace BitWords

}  // namespace Utils
