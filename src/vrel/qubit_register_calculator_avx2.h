#pragma once

// The AVX2/FMA forms of the dense block kernels. They live in a translation
// unit of their own, compiled with those instruction sets whatever the rest of
// the build targets, and are called only after a CPU check
// (`CpuHasAvx2Fma`), so a portable build still runs them on machines that
// have the instructions. The interface is plain data, so that no inline code
// shared with the portable translation units is compiled with the wider
// instruction set.

#include <cstddef>

namespace Vrel::DenseAvx2 {

/// One block application: a D x D block (D = 2^k, row-major, interleaved
/// real and imaginary parts) applied to every group of entries whose control
/// bits (`fixed`) are all set. `sortedBits` holds the k + f gate bit
/// positions in ascending order, `offset[l]` the index offset of local entry l
/// and `lowTarget` the target whose mask is 1, or -1.
struct BlockJob {
  int k = 1;
  int f = 0;
  const double* block = nullptr;
  unsigned sortedBits[6] = {};
  size_t fixed = 0;
  size_t offset[16] = {};
  int lowTarget = -1;
  size_t count = 0;  // number of groups: N >> (k + f)
};

/// True when the processor runs AVX2 and FMA instructions.
bool CpuHasAvx2Fma();

/// Applies the job to v (interleaved doubles) on `threads` OpenMP threads
/// (1: serially, with no parallel region). Requires that no control bit is
/// qubit 0 and that (k, f) is one of (1..4, 0), (1, 1), (1, 2), (2, 1).
void ApplyBlock(double* v, const BlockJob& job, int threads);

}  // namespace Vrel::DenseAvx2
