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

/// A one-qubit gate and then a factored diagonal, on runs of entry pairs:
/// run r holds the pairs (x0, x1) = (x[s + j], x[s + pair + j]), s = 2 r
/// length, j < length. `u` is the 2x2 matrix, row-major; (x0, x1) becomes
/// u (x0, x1), then x0 is multiplied by h0 w[s + j] where mask[s + j] is set
/// (every entry where `mask` is null), x1 by h1 w[s + w_pair + j] where
/// mask[s + w_pair + j] is; a null h0 or h1 leaves that side unscaled.
/// Complex entries interleaved, a mask entry is two doubles of all-one or
/// all-zero bits; length is even.
void MixRuns(double* x, const double* w, const double* mask, const double* h0, const double* h1, const double* u,
             size_t pair, size_t w_pair, size_t length, size_t runs);

/// The same for pairs of neighbours (x[2 j], x[2 j + 1]), j < count / 2, each
/// entry then scaled by h w[entry] where its mask is set (not at all when h
/// is null).
void MixNeighbours(double* x, const double* w, const double* mask, const double* h, const double* u, size_t count);

}  // namespace Vrel::FusedAvx2
