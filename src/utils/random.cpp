/*
 * Clock mixing of construction seeds and the rule that seed 0 means unseeded.
 */
#include "utils/random.h"

#include <chrono>

#include "utils/entropy.h"

namespace Utils {

uint64_t WithClock(uint64_t value) {
  const auto ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  // Unsigned addition wraps modulo 2^64 on overflow.
  return static_cast<uint64_t>(ticks.count()) + value;
}

uint32_t SeedOrFresh(uint32_t seed) { return seed != 0 ? seed : static_cast<uint32_t>(FreshSeed()); }

}  // namespace Utils
