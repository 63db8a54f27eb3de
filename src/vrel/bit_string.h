#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "utils/bit_words.h"

namespace Vrel {

/// A basis state of up to 1024 qubits: bit i is bit (i mod 64) of word
/// (i div 64), so qubit 0 is the least significant bit of word 0. Bits at
/// position `count` and above are always 0; equality and hashing look only
/// at the used words, the first (count + 63) / 64.
struct BitString {
  static constexpr size_t kWords = 16;
  static constexpr size_t kCapacity = kWords * 64;

  std::array<uint64_t, kWords> words{};
  uint64_t count = 0;

  /// count = bits.size(); throws std::length_error beyond 1024 entries.
  static BitString FromBoolVector(const std::vector<bool>& bits);
  static std::vector<bool> ToBoolVector(const BitString& bits);

  size_t UsedWords() const { return Utils::BitWords::WordCount(static_cast<size_t>(count)); }
  bool Get(size_t i) const { return Utils::BitWords::Get(words.data(), i); }
  /// Precondition: i < count.
  void Set(size_t i, bool value) { Utils::BitWords::Set(words.data(), i, value); }
  void Flip(size_t i) { Utils::BitWords::Flip(words.data(), i); }

  bool operator==(const BitString& other) const;
};

/// Hash of the sparse-state maps: with w used words, h starts at 0 and, for
/// word j from w - 1 down to 0, h = h ^ (FNV-1a(word j) + h * 64), FNV-1a
/// taken over the word's eight bytes, least significant first. Touches only
/// the used words, so a 3-qubit key costs one word.
struct BitStringMapHash {
  size_t operator()(const BitString& bits) const noexcept;
};

/// Equality of the sparse-state maps: the first (count + 63) / 64 words of
/// the key looked up (the first argument) agree; the counts are not compared,
/// since every key of one map carries the register's qubit count.
struct BitStringMapEqual {
  bool operator()(const BitString& a, const BitString& b) const noexcept;
};

/// A sparse state: amplitude by basis state.
using BitStringMap = std::unordered_map<BitString, std::complex<double>, BitStringMapHash, BitStringMapEqual>;

}  // namespace Vrel

template <>
struct std::hash<Vrel::BitString> {
  size_t operator()(const Vrel::BitString& bits) const noexcept;
};
