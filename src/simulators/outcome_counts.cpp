/*
 * Packs measurement outcomes into 64-bit words and tallies shots per outcome. OutcomeCounter picks
 * one of two layouts at construction: a dense array indexed by the outcome value, or a
 * linear-probing hash table whose slots point into parallel key and count vectors. Add routes each
 * outcome to that layout after masking the bits past the width. Take hands the tallies out as an
 * OutcomeCounts and empties the counter. OutcomeCounts converts packed tallies to and from maps
 * keyed by bit vectors or by 64-bit integers.
 */
#include "simulators/outcome_counts.h"

#include <algorithm>

#include "vrel/allocation_error.h"

namespace Simulators {

namespace {

// Dense counting pays while the array is not much larger than the shots
// (each shot costs one increment, the array one read when taken) and stays
// small against any state that could have produced it.
constexpr size_t kDenseMaxBits = 22;
// Arrays of up to 4096 counts are used even for a handful of shots; together with kDenseMaxBits
// this bounds the dense array at 2^22 counts.
constexpr uint64_t kDenseFloor = uint64_t{1} << 12;
// Tables below this many slots grow without asking how much memory is left.
constexpr size_t kCheckedSlots = size_t{1} << 16;

}  // namespace

// ------------------------------------------------------------ OutcomeCounts

std::vector<bool> OutcomeCounts::Bits(size_t e) const {
  // Bit i is read from word i / 64 at position i % 64; for example, bit 70 is bit 6 of the second
  // word.
  std::vector<bool> bits(num_bits);
  const uint64_t* w = Outcome(e);
  for (size_t i = 0; i < num_bits; ++i) bits[i] = (w[i / 64] >> (i % 64)) & 1u;
  return bits;
}

std::unordered_map<std::vector<bool>, size_t> OutcomeCounts::ToBitVectorMap() const {
  std::unordered_map<std::vector<bool>, size_t> map;
  map.reserve(Size());
  // emplace keeps the first count if two outcomes give the same bit vector; masked keys from
  // OutcomeCounter are distinct, so each gives its own entry.
  for (size_t e = 0; e < Size(); ++e) map.emplace(Bits(e), static_cast<size_t>(counts[e]));
  return map;
}

std::unordered_map<uint64_t, size_t> OutcomeCounts::ToIntegerMap() const {
  std::unordered_map<uint64_t, size_t> map;
  map.reserve(Size());
  // operator[] starts an absent key at 0 and += adds to it, which is how wide outcomes sharing
  // their first word end up summed.
  for (size_t e = 0; e < Size(); ++e) map[Outcome(e)[0]] += static_cast<size_t>(counts[e]);
  return map;
}

OutcomeCounts OutcomeCounts::FromBitVectorMap(const std::unordered_map<std::vector<bool>, size_t>& counts,
                                              size_t num_bits) {
  OutcomeCounts packed;
  packed.num_bits = num_bits;
  const size_t words = packed.Words();
  // The words start zeroed, so only the set bits need OR-ing, and bits past num_bits stay 0 as the
  // packed layout requires.
  packed.words.assign(counts.size() * words, 0);
  packed.counts.reserve(counts.size());
  size_t e = 0;
  for (const auto& [bits, count] : counts) {
    uint64_t* w = packed.words.data() + e * words;
    // Longer keys are cut to num_bits here; for shorter keys the missing high bits keep their zero
    // fill.
    const size_t n = std::min(bits.size(), num_bits);
    for (size_t i = 0; i < n; ++i)
      if (bits[i]) w[i / 64] |= uint64_t{1} << (i % 64);
    packed.counts.push_back(count);
    ++e;
  }
  return packed;
}

// ----------------------------------------------------------- OutcomeCounter

OutcomeCounter::OutcomeCounter(size_t num_bits, uint64_t shots)
    : num_bits_(num_bits),
      words_(OutcomeCounts::WordsFor(num_bits)),
      top_mask_(num_bits % 64 == 0 ? (num_bits == 0 ? 0 : ~uint64_t{0}) : (uint64_t{1} << (num_bits % 64)) - 1) {
  // For example, 10 bits and 100 shots give 1024 outcomes, which is at most max(4096, 200), so the
  // array is dense. 20 bits and 1000 shots give 1048576 outcomes, above max(4096, 2000), so the
  // table is hashed. The top mask keeps the num_bits % 64 low bits of the last word: all 64 when
  // the width is a multiple of 64, and none for zero bits.
  if (num_bits <= kDenseMaxBits) {
    const uint64_t outcomes = uint64_t{1} << num_bits;
    if (outcomes <= std::max(kDenseFloor, 2 * shots)) {
      dense_.assign(outcomes, 0);
      return;
    }
  }
  // The table starts at 64 slots and only ever doubles, so the size stays a power of two and &
  // (size - 1) wraps probes. scratch_ holds one masked or widened key.
  slots_.assign(64, 0);
  scratch_.assign(words_, 0);
}

// Each word is mixed in turn by xor, multiply and shift, then a final multiply and fold spreads
// all words into the low bits used as the slot index.
uint64_t OutcomeCounter::Hash(const uint64_t* words) const {
  uint64_t h = 0x243F6A8885A308D3ull;
  for (size_t i = 0; i < words_; ++i) {
    h = (h ^ words[i]) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

void OutcomeCounter::Add(const uint64_t* words, uint64_t count) {
  // Single-word outcomes go through the inline Add, which masks and may use the dense array.
  if (words_ == 1) {
    Add(words[0], count);
    return;
  }
  // Bits past the width would make equal outcomes look different.
  std::copy(words, words + words_, scratch_.begin());
  scratch_[words_ - 1] &= top_mask_;
  AddHashed(scratch_.data(), count);
}

// A one-word outcome given at a multi-word width becomes the first word, with every higher word
// zero.
void OutcomeCounter::AddWide(uint64_t word, uint64_t count) {
  std::fill(scratch_.begin(), scratch_.end(), 0);
  scratch_[0] = word;
  AddHashed(scratch_.data(), count);
}

void OutcomeCounter::AddHashed(const uint64_t* words, uint64_t count) {
  const size_t mask = slots_.size() - 1;
  // The loop always ends, because Grow keeps the table at most half full and an empty slot
  // therefore exists. Slots store entry index + 1, so 0 can mean empty.
  for (size_t slot = Hash(words) & mask;; slot = (slot + 1) & mask) {
    const uint64_t held = slots_[slot];
    if (held == 0) {
      keys_.insert(keys_.end(), words, words + words_);
      counts_.push_back(count);
      slots_[slot] = counts_.size();
      // Growing right after the insert keeps the load at one half or below; for example, the 33rd
      // entry in 64 slots doubles them to 128.
      if (2 * counts_.size() > slots_.size()) Grow();
      return;
    }
    // held - 1 is the entry index, and its key starts at (held - 1) * words_ in keys_.
    const uint64_t* key = keys_.data() + (held - 1) * words_;
    if (std::equal(key, key + words_, words)) {
      counts_[held - 1] += count;
      return;
    }
  }
}

void OutcomeCounter::Grow() {
  // The estimate counts 8 bytes for each slot and each reserved key or count word, and is checked
  // only from 65536 slots up.
  if (slots_.size() >= kCheckedSlots) {
    // Doubling the slots, and the keys and counts that fill them next, takes
    // about twice what the table holds now.
    const long double held = 8.0L * (slots_.size() + keys_.capacity() + counts_.capacity());
    Vrel::RequireRoomForCounts(counts_.size(), num_bits_, 2.0L * held);
  }
  // Rehashing walks entries in insertion order and puts each index + 1 into the first free slot of
  // the doubled table; keys and counts stay where they are.
  std::vector<uint64_t> slots(slots_.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (size_t e = 0; e < counts_.size(); ++e) {
    size_t slot = Hash(keys_.data() + e * words_) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = e + 1;
  }
  slots_.swap(slots);
}

OutcomeCounts OutcomeCounter::Take() {
  OutcomeCounts result;
  result.num_bits = num_bits_;
  // Dense layout: a first pass counts the nonzero entries to reserve exactly, and a second emits
  // each nonzero outcome as its own one-word key, in increasing order.
  if (!dense_.empty()) {
    size_t distinct = 0;
    for (uint64_t c : dense_) distinct += c != 0;
    result.words.reserve(distinct);
    result.counts.reserve(distinct);
    for (size_t outcome = 0; outcome < dense_.size(); ++outcome) {
      if (dense_[outcome] == 0) continue;
      result.words.push_back(outcome);
      result.counts.push_back(dense_[outcome]);
    }
    // The array is zeroed rather than freed, so the counter keeps its layout for reuse.
    std::fill(dense_.begin(), dense_.end(), 0);
    return result;
  }
  // Hash layout: keys and counts are swapped out whole and the slots are cleared at their current
  // size, so the next Add starts a fresh table.
  result.words.swap(keys_);
  result.counts.swap(counts_);
  std::fill(slots_.begin(), slots_.end(), 0);
  return result;
}

}  // namespace Simulators
