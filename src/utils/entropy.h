#pragma once

// Seeds for generators that the caller did not seed.
//
// Asking the operating system for entropy costs a system call and, with some
// standard libraries, opening a device: more than a small run itself. The
// process therefore draws it once and derives every further seed from it and
// a counter through a bijective mixer, so no two calls in one process return
// the same seed and unseeded generators stay independent of one another.
// Seeded generators never come here: their streams depend on the seed alone.

#include <cstdint>

namespace Utils {

// A fresh 64-bit seed; thread-safe, distinct from every earlier one returned in
// this process.
uint64_t FreshSeed();

}  // namespace Utils
