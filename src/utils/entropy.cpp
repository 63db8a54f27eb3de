#include "utils/entropy.h"

#include <atomic>
#include <random>

namespace Utils {

namespace {

// The finaliser of splitmix64: a bijection of 64-bit words that spreads every
// input bit over the whole output.
uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

uint64_t ProcessEntropy() {
  std::random_device device;
  const uint64_t high = device();
  return (high << 32) ^ device();
}

}  // namespace

uint64_t FreshSeed() {
  static const uint64_t base = ProcessEntropy();
  static std::atomic<uint64_t> counter{0};
  // Distinct counters give distinct sums (modulo 2^64) and Mix is a bijection.
  return Mix(base + 0x9E3779B97F4A7C15ULL * counter.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace Utils
