/*
 * Converts bit strings to and from bool vectors, compares them, and hashes them in two ways. The
 * map hash and equality look only at the used words of the first key. std::hash also folds in the
 * count.
 */
#include "vrel/bit_string.h"

#include <stdexcept>

namespace Vrel {

BitString BitString::FromBoolVector(const std::vector<bool>& bits) {
  // 1024 is kWords * 64.
  if (bits.size() > kCapacity) throw std::length_error("A bit string holds at most 1024 bits");
  BitString result;
  result.count = bits.size();
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) Utils::BitWords::SetOne(result.words.data(), i);
  return result;
}

std::vector<bool> BitString::ToBoolVector(const BitString& bits) {
  std::vector<bool> result(bits.count);
  for (size_t i = 0; i < bits.count; ++i) result[i] = bits.Get(i);
  return result;
}

bool BitString::operator==(const BitString& other) const {
  // Equal counts give both strings the same number of used words.
  if (count != other.count) return false;
  for (size_t w = 0; w < UsedWords(); ++w)
    if (words[w] != other.words[w]) return false;
  return true;
}

size_t BitStringMapHash::operator()(const BitString& bits) const noexcept {
  constexpr uint64_t kOffset = 0xcbf29ce484222325ULL;
  constexpr uint64_t kPrime = 0x100000001b3ULL;
  uint64_t h = 0;
  // The hash starts at 0, so a one-word key hashes to its word's FNV-1a value.
  for (size_t j = bits.UsedWords(); j-- > 0;) {
    uint64_t f = kOffset;
    for (unsigned byte = 0; byte < 8; ++byte) {
      f ^= (bits.words[j] >> (8 * byte)) & 0xffu;
      f *= kPrime;
    }
    h ^= f + h * 64;
  }
  return static_cast<size_t>(h);
}

bool BitStringMapEqual::operator()(const BitString& a, const BitString& b) const noexcept {
  for (size_t w = 0; w < a.UsedWords(); ++w)
    if (a.words[w] != b.words[w]) return false;
  return true;
}

}  // namespace Vrel

size_t std::hash<Vrel::BitString>::operator()(const Vrel::BitString& bits) const noexcept {
  // 64-bit mix of each used word (splitmix finaliser), folded in order.
  uint64_t h = bits.count * 0x9e3779b97f4a7c15ULL;
  for (size_t w = 0; w < bits.UsedWords(); ++w) {
    uint64_t x = bits.words[w] + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    h ^= x ^ (x >> 31);
  }
  return static_cast<size_t>(h);
}
