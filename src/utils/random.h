#pragma once

// The seeding rules and the uniform draw that every engine's generator
// follows, written once so that one seed means the same stream in every
// engine built on them.

#include <cstdint>
#include <random>

namespace Utils {

/// Seeds `engine` through a std::seed_seq of the two 32-bit halves of
/// `value`, the low half first. Every engine's explicit reseed goes through
/// this rule (with no clock), so that a seed reproduces its stream.
template <class Engine>
void SeedFromHalves(Engine& engine, uint64_t value) {
  std::seed_seq sequence{static_cast<uint32_t>(value & 0xFFFFFFFFULL), static_cast<uint32_t>(value >> 32)};
  engine.seed(sequence);
}

/// `value` plus the steady clock's count in nanoseconds, modulo 2^64: the
/// construction seed of engines that mix a given seed with the time, so that
/// two engines built with the same seed still draw different streams.
uint64_t WithClock(uint64_t value);

/// `seed` itself, or a fresh nondeterministic 32-bit value (from
/// `Utils::FreshSeed`) when `seed` is 0, which means "not seeded".
uint32_t SeedOrFresh(uint32_t seed);

/// A uniform draw in [0, 1) with 53 random bits: from a 64-bit engine the
/// top 53 bits of one output, from a 32-bit engine the top 21 bits of one
/// output below all 32 of the next; times 2^-53. Every multiple of 2^-53
/// below 1 is equally likely and 1.0 never occurs (a double holds 53
/// significant bits, so the product is exact).
template <class Engine>
double Uniform53(Engine& engine) {
  static_assert(Engine::min() == 0, "Uniform53 needs an engine whose outputs start at 0");
  if constexpr (Engine::max() == UINT64_MAX) {
    return static_cast<double>(static_cast<uint64_t>(engine()) >> 11) * 0x1.0p-53;
  } else {
    static_assert(Engine::max() == UINT32_MAX, "Uniform53 needs a full 32-bit or 64-bit engine");
    const uint64_t low = engine();
    const uint64_t high = engine();
    return static_cast<double>((high << 21) + (low >> 11)) * 0x1.0p-53;
  }
}

}  // namespace Utils
