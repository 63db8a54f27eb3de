#pragma once

// Index and loop helpers of the AVX2 kernel files. Those files are compiled
// with -mavx2 -mfma, so everything here has internal linkage: each of them
// gets its own copy, and the linker never picks one built for the wider
// instruction set for code that runs on any processor. Include this only
// from such files.

#include <omp.h>

#include <cstddef>

namespace Vrel::Avx2Loops {

namespace {

/// k with a zero bit inserted at position p.
inline size_t InsertZero(size_t k, unsigned p) {
  const size_t low = k & ((size_t{1} << p) - 1);
  return ((k ^ low) << 1) | low;
}

/// The first index of group k: k with zeros inserted at `bits` (ascending).
template <int G>
struct Index {
  unsigned bits[G];
  size_t Base(size_t k) const {
    for (int m = 0; m < G; ++m) k = InsertZero(k, bits[m]);
    return k;
  }
};

/// body(begin, end) over contiguous sub-ranges of [0, count), one per thread.
template <class F>
void ForRange(int threads, size_t count, const F& body) {
  if (threads <= 1) {
    body(size_t{0}, count);
    return;
  }
#pragma omp parallel num_threads(threads)
  {
    const size_t team = static_cast<size_t>(omp_get_num_threads());
    const size_t id = static_cast<size_t>(omp_get_thread_num());
    const size_t chunk = count / team, extra = count % team;
    const size_t begin = id * chunk + (id < extra ? id : extra);
    const size_t end = begin + chunk + (id < extra ? 1 : 0);
    if (begin < end) body(begin, end);
  }
}

}  // namespace

}  // namespace Vrel::Avx2Loops
