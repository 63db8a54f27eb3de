#pragma once

// The AVX2/FMA form of the fused block kernel, in a translation unit of its
// own compiled with those instruction sets and called only after the
// processor check (DenseAvx2::CpuHasAvx2Fma). Plain data only, so that no
// inline code shared with portable translation units is built for the wider
// instruction set.

#include <cstddef>
#include <cstdint>

namespace Vrel::FusedAvx2 {

/// One block application. `block` is the 2^k x 2^k matrix, row-major, with
/// real and imaginary parts interleaved; `sorted_bits` the k bit positions in
/// ascending order; `offset[l]` the index offset of local entry l; `low` the
/// local bit whose position is 0 (the entries l and l | 1 << low then sit
/// side by side), or -1; `count` the number of groups, N >> k.
struct Job {
  int k = 1;
  const double* block = nullptr;
  unsigned sorted_bits[5] = {};
  size_t offset[32] = {};
  int low = -1;
  size_t count = 0;
};

/// Applies the job to v (interleaved doubles) on `threads` OpenMP threads
/// (1: serially, without a parallel region). 1 <= k <= 5.
void Apply(double* v, const Job& job, int threads);

/// One chunk of a factored diagonal: x[j] *= h * w[j] for j in each run
/// [runs[r], runs[r] + run_length), only the odd j when `odd_only` (complex
/// entries, real and imaginary part interleaved; `h` is two doubles; runs
/// start at even j). run_length is even.
void ScaleRuns(double* x, const double* w, const double* h, const uint32_t* runs, size_t count, size_t run_length,
               bool odd_only);

}  // namespace Vrel::FusedAvx2
