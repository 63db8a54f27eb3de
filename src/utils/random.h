#pragma once

// The seeding rules and the uniform draw that every engine's generator
// follows, written once so that one seed means the same stream in every
// engine built on them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace Utils {

/// The words that a std::seed_seq of the two 32-bit halves of a value (low
/// half first) generates, by the standard's algorithm, computed about twice
/// as fast: the word of each step is carried to the next one in a register
/// and the ring indices advance without a division. A shot loop reseeds its
/// generators hundreds of times per shot, so the seed sequence, not the
/// simulation, was what such runs spent their time on.
class HalvesSeedSequence {
 public:
  using result_type = uint32_t;

  explicit HalvesSeedSequence(uint64_t value)
      : words_{static_cast<uint32_t>(value & 0xFFFFFFFFULL), static_cast<uint32_t>(value >> 32)} {}

  static constexpr size_t size() { return 2; }

  template <class Iterator>
  void generate(Iterator begin, Iterator end) const {
    if (begin == end) return;
    const size_t n = static_cast<size_t>(end - begin);
    constexpr size_t kWords = 1024;
    uint32_t local[kWords];
    std::vector<uint32_t> heap;
    uint32_t* b = local;
    if (n > kWords) {
      heap.resize(n);
      b = heap.data();
    }
    Generate(b, n);
    for (size_t i = 0; i < n; ++i) begin[i] = b[i];
  }

 private:
  void Generate(uint32_t* b, size_t n) const {
    constexpr size_t s = 2;
    const size_t t = n >= 623 ? 11 : n >= 68 ? 7 : n >= 39 ? 5 : n >= 7 ? 3 : (n - 1) / 2;
    const size_t p = (n - t) / 2;
    const size_t q = p + t;
    const size_t m = std::max(s + 1, n);
    for (size_t i = 0; i < n; ++i) b[i] = 0x8b8b8b8bu;
    auto mix = [](uint32_t x) { return x ^ (x >> 27); };
    size_t k0 = 0, kp = p % n, kq = q % n;
    uint32_t last = b[n - 1];  // the word at ring index k - 1
    for (size_t k = 0; k < m; ++k) {
      const uint32_t r1 = 1664525u * mix(b[k0] ^ b[kp] ^ last);
      const uint32_t add =
          k == 0 ? static_cast<uint32_t>(s) : static_cast<uint32_t>(k0) + (k <= s ? words_[k - 1] : 0u);
      const uint32_t r2 = r1 + add;
      b[kp] += r1;
      b[kq] += r2;
      b[k0] = r2;
      last = r2;
      if (++k0 == n) k0 = 0;
      if (++kp == n) kp = 0;
      if (++kq == n) kq = 0;
    }
    for (size_t k = 0; k < n; ++k) {
      const uint32_t r3 = 1566083941u * mix(b[k0] + b[kp] + last);
      const uint32_t r4 = r3 - static_cast<uint32_t>(k0);
      b[kp] ^= r3;
      b[kq] ^= r4;
      b[k0] = r4;
      last = r4;
      if (++k0 == n) k0 = 0;
      if (++kp == n) kp = 0;
      if (++kq == n) kq = 0;
    }
  }

  uint32_t words_[2];
};

/// Seeds `engine` through a seed sequence of the two 32-bit halves of
/// `value`, the low half first (the words of a std::seed_seq of them).
/// Every engine's explicit reseed goes through this rule (with no clock), so
/// that a seed reproduces its stream.
template <class Engine>
void SeedFromHalves(Engine& engine, uint64_t value) {
  HalvesSeedSequence sequence(value);
  engine.seed(sequence);
}

/// An engine seeded by SeedFromHalves only when it is first used: an engine
/// that is reseeded again before it draws (the parts of a composite are
/// reseeded at every restore, split and join; most never draw in between)
/// never runs the seed sequence. Its outputs are those of the engine seeded
/// at once.
template <class Engine>
class DeferredSeedEngine {
 public:
  using result_type = typename Engine::result_type;
  static constexpr result_type min() { return Engine::min(); }
  static constexpr result_type max() { return Engine::max(); }

  DeferredSeedEngine() = default;
  DeferredSeedEngine(const DeferredSeedEngine&) = default;
  DeferredSeedEngine& operator=(const DeferredSeedEngine&) = default;

  /// Takes `value` as the seed of the halves rule, applied before the next
  /// output.
  void SeedFromHalves(uint64_t value) {
    pending_ = value;
    skipped_ = 0;
  }
  result_type operator()() { return Get()(); }
  /// Moves past one output that nothing depends on (a measurement whose
  /// outcome is certain still takes its draw): while the seed is pending,
  /// only counted, and passed over when the engine is seeded.
  void Skip() {
    if (pending_)
      ++skipped_;
    else
      engine_.discard(1);
  }
  /// The engine with any pending seed applied.
  Engine& Get() {
    if (pending_) {
      Utils::SeedFromHalves(engine_, *pending_);
      pending_.reset();
      engine_.discard(skipped_);
      skipped_ = 0;
    }
    return engine_;
  }

 private:
  Engine engine_;
  std::optional<uint64_t> pending_;
  unsigned long long skipped_ = 0;
};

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
