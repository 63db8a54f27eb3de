#pragma once

#include <cstdint>

namespace Utils {

/// The (k + 1)-th output of the SplitMix64 generator started from `seed`:
/// distinct, reproducible seeds for the k-th child of a seeded source.
inline uint64_t SplitMix64(uint64_t seed, uint64_t k) {
  uint64_t z = seed + (k + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace Utils
