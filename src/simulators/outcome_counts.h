#pragma once

// Shot counts keyed by packed outcomes.
//
// An outcome of k bits is held in ceil(k / 64) 64-bit words (at least one):
// bit i of the outcome is bit i % 64 of word i / 64, and the bits past k are
// 0. Counting shots by these words costs a few multiplications per word,
// where a bit vector key costs an allocation and a bit-by-bit hash; the key
// text or bit vector of an outcome is then built once per distinct outcome.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Simulators {

/// Distinct outcomes of one width and their counts (in no particular order).
struct OutcomeCounts {
  /// Bits per outcome.
  size_t num_bits = 0;
  /// Words() words per outcome, outcome e starting at words[e * Words()].
  std::vector<uint64_t> words;
  /// One count per outcome.
  std::vector<uint64_t> counts;

  static size_t WordsFor(size_t num_bits) { return num_bits <= 64 ? 1 : (num_bits + 63) / 64; }
  size_t Words() const { return WordsFor(num_bits); }
  size_t Size() const { return counts.size(); }
  const uint64_t* Outcome(size_t e) const { return words.data() + e * Words(); }
  bool Bit(size_t e, size_t i) const { return (Outcome(e)[i / 64] >> (i % 64)) & 1u; }

  /// Outcome e as a bit vector of num_bits entries.
  std::vector<bool> Bits(size_t e) const;
  /// The counts keyed by bit vectors (one entry per outcome).
  std::unordered_map<std::vector<bool>, size_t> ToBitVectorMap() const;
  /// The counts keyed by the first 64 bits of each outcome; outcomes that
  /// differ only beyond bit 63 are added together.
  std::unordered_map<uint64_t, size_t> ToIntegerMap() const;
  /// The same counts from a map keyed by bit vectors of `num_bits` entries
  /// (longer keys are cut, shorter ones padded with 0).
  static OutcomeCounts FromBitVectorMap(const std::unordered_map<std::vector<bool>, size_t>& counts, size_t num_bits);
};

/// Adds up shots by packed outcome of a fixed width.
///
/// With few possible outcomes for the number of shots (2^k at most
/// max(4096, 2 x shots) and k at most 22) the counts sit in an array indexed
/// by the outcome; otherwise in an open-addressing hash table over the
/// outcome words, which grows as outcomes arrive.
class OutcomeCounter {
 public:
  /// Outcomes of `num_bits` bits; `shots` is the expected total count (it
  /// only chooses the layout).
  OutcomeCounter(size_t num_bits, uint64_t shots);

  size_t NumBits() const { return num_bits_; }
  size_t Words() const { return words_; }

  /// `count` more shots of the outcome in `words` (Words() words; bits past
  /// the width are ignored).
  void Add(const uint64_t* words, uint64_t count);
  /// The same for an outcome of at most 64 bits.
  void Add(uint64_t word, uint64_t count) {
    if (words_ == 1) {
      word &= top_mask_;
      if (!dense_.empty()) {
        dense_[word] += count;
        return;
      }
      AddHashed(&word, count);
      return;
    }
    AddWide(word, count);
  }

  /// The counts so far; the counter is left empty.
  OutcomeCounts Take();

 private:
  void AddHashed(const uint64_t* words, uint64_t count);
  void AddWide(uint64_t word, uint64_t count);
  uint64_t Hash(const uint64_t* words) const;
  void Grow();

  size_t num_bits_;
  size_t words_;
  uint64_t top_mask_;  // the valid bits of the last word
  std::vector<uint64_t> dense_;
  // Hash layout: entry e has keys_[e * words_ ...] and counts_[e]; slots_
  // holds e + 1 (0: empty), linear probing, at most half full.
  std::vector<uint64_t> keys_;
  std::vector<uint64_t> counts_;
  std::vector<uint64_t> slots_;
  std::vector<uint64_t> scratch_;
};

}  // namespace Simulators
