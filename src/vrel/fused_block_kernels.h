#pragma once

// Dense k-qubit blocks (k = 1..5) on a vector of 2^n complex entries: the
// kernel that applies a run of fused gates in one pass over the state.
//
// Index convention as for every dense kernel: entry i is basis state i, bit q
// of i is qubit q. A block acts on the bit positions bits[0..k-1]; local index
// l of a group has bit m set when bit bits[m] of the entry's index is set, so
// bits[0] is the low local bit. The bits need not be sorted.
//
// The vector splits into N >> k groups of 2^k entries that differ only in the
// block's bits; each group is read once, multiplied by the block in registers
// and written back once. Groups are enumerated by a counter into which zero
// bits are inserted at the block's positions, so a static OpenMP chunk walks
// contiguous memory.

#include <complex>
#include <cstddef>

namespace Vrel::FusedBlockKernels {

/// The widest block the kernels take.
constexpr size_t kMaxQubits = 5;

/// Applies the 2^k x 2^k matrix `block` (row-major: entry (r, c) at
/// block[r * 2^k + c]) to every group of v. Preconditions, checked by the
/// callers: 1 <= k <= kMaxQubits; the bits are distinct and below log2(N); N
/// is a power of two. `parallel` allows an OpenMP team sized by the work
/// (DenseLoopPolicy::Threads); the AVX2/FMA form runs when the processor has
/// those instructions, the scalar form otherwise.
void Apply(std::complex<double>* v, size_t N, const std::complex<double>* block, const unsigned* bits, size_t k,
           bool parallel);

/// The same in plain scalar code, serial: the reference for the vector form.
void ApplyScalar(std::complex<double>* v, size_t N, const std::complex<double>* block, const unsigned* bits, size_t k);

}  // namespace Vrel::FusedBlockKernels
