#pragma once

// A failed allocation of an engine's state, reported in words: which
// register, how many qubits and how many bytes it needed (or, for structures
// that are not registers, a sentence of the caller's own). It is a
// std::bad_alloc, so callers that handle memory exhaustion (and the binding
// layer, which raises MemoryError) keep treating it as one.

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "utils/memory_headroom.h"

namespace Vrel {

class AllocationError : public std::bad_alloc {
 public:
  /// `what_register` reads as "a state vector", "a density matrix", ...
  AllocationError(const char* what_register, uint64_t num_qubits, long double bytes)
      : message_("Not enough memory for " + std::string(what_register) + " of " + std::to_string(num_qubits) +
                 " qubits (" + FormatBytes(bytes) + " bytes)") {}

  /// A sentence of the caller's own: what could not be held and how big it was.
  explicit AllocationError(std::string message) : message_(std::move(message)) {}

  const char* what() const noexcept override { return message_.c_str(); }

  static std::string FormatBytes(long double bytes) {
    // Exact below 2^64; larger sizes (a register no machine holds) in
    // scientific notation.
    if (bytes < 18446744073709551615.0L) return std::to_string(static_cast<uint64_t>(bytes));
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.3Le", bytes);
    return buffer;
  }

 private:
  std::string message_;
};

/// Checks, before a table of shot counts grows, that the process can still
/// get `more_bytes`: a table that fills memory must end in words, not in a
/// failure of whatever allocation comes next. `held` distinct outcomes of
/// `num_bits` bits are in the table so far. Throws AllocationError when the
/// room is not there.
inline void RequireRoomForCounts(uint64_t held, uint64_t num_bits, long double more_bytes) {
  const uint64_t headroom = Utils::MemoryHeadroomBytes();
  if (more_bytes <= static_cast<long double>(headroom)) return;
  throw AllocationError("Not enough memory for the shot counts: " + std::to_string(held) + " distinct outcomes of " +
                        std::to_string(num_bits) + " bits are held, and holding more needs about " +
                        AllocationError::FormatBytes(more_bytes) + " bytes, of which this process can get " +
                        AllocationError::FormatBytes(headroom));
}

/// Adds `count` shots of `key` to a hash map of counts. From 2^16 distinct
/// keys on, each doubling of the map first checks (RequireRoomForCounts) that
/// the next doubling fits, counted at twice its rough size, since a rehash
/// holds both bucket arrays. `key_heap_bytes`: what one key holds outside the
/// map's node (its words on the heap), 0 for a plain number.
template <class Map, class Key>
void CountShots(Map& counts, Key&& key, uint64_t count, uint64_t num_bits, size_t key_heap_bytes) {
  const auto [entry, inserted] = counts.try_emplace(std::forward<Key>(key), 0);
  entry->second += count;
  const size_t held = counts.size();
  if (!inserted || held < (size_t{1} << 16) || (held & (held - 1)) != 0) return;
  // Per key: a node (link, key, count, cached hash), one bucket, what the
  // allocator adds to each block, and the key's own words.
  const long double per_key = 3.0L * sizeof(void*) + sizeof(typename Map::value_type) + 16.0L +
                              (key_heap_bytes == 0 ? 0.0L : 16.0L + key_heap_bytes);
  RequireRoomForCounts(held, num_bits, 2.0L * per_key * static_cast<long double>(held));
}

}  // namespace Vrel
