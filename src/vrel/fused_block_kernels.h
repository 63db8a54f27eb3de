#pragma once

// Dense k-qubit blocks (k = 1..5) on a vector of 2^n complex entries: the
// kernel that applies a run of fused gates in one pass over the state; and
// diagonal blocks of up to 14 qubits, a table of phases looked up per entry.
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
#include <cstdint>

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

/// The widest diagonal block: a table of 2^14 phases (256 KiB) still sits in
/// a core's L2 cache, and beside the state's stream its lookups cost little.
constexpr size_t kMaxDiagonalQubits = 14;

/// Multiplies entry i of v by table[t(i)], where bit m of t(i) is bit bits[m]
/// of i: a diagonal block of k qubits in one pass. Preconditions, checked by
/// the callers: 1 <= k <= kMaxDiagonalQubits; the bits are distinct and below
/// log2(N); N is a power of two; the table has 2^k entries.
///
/// A local bit m whose clear half of the table is exactly 1 (a qubit that
/// controls every gate of the block, as in a stage of the quantum Fourier
/// transform) leaves the entries with bits[m] clear as they are: the pass
/// visits only the entries with every such bit set. The entries are walked
/// in chunks of 2^10 consecutive ones; the table index of the block bits
/// above the chunk is gathered once per chunk, that of the bits inside it is
/// precomputed per run of consecutive entries that share it, so the inner
/// loop is a load, a complex product and a store. `parallel` allows an
/// OpenMP team sized by the entries visited (DenseLoopPolicy::Threads).
void ApplyDiagonal(std::complex<double>* v, size_t N, const std::complex<double>* table, const unsigned* bits, size_t k,
                   bool parallel);

/// The same entry by entry, with no skipped half, serial: the reference.
void ApplyDiagonalScalar(std::complex<double>* v, size_t N, const std::complex<double>* table, const unsigned* bits,
                         size_t k);

/// Multiplies every entry i of v whose bits `controls` are all set by
/// constant * prod_m factors[2 m + (bit bits[m] of i)], and leaves the other
/// entries as they are: a diagonal that is a product of one-qubit phases
/// under common controls, as a run of controlled phases that share one qubit
/// is (a stage of the quantum Fourier transform), of any width. Preconditions,
/// checked by the callers: N is a power of two; the bits are distinct, below
/// log2(N) and not among the controls; the controls are below log2(N).
///
/// The entries are walked in chunks of 2^10 consecutive ones (the chunks
/// with a control above them clear are never read). The factors of the bits
/// inside a chunk are multiplied once into a table of 2^10 weights, those of
/// the bits above it into one weight per chunk, so the inner loop is two
/// complex products over contiguous entries. Inside a chunk, the runs
/// without a control from bit 1 up are skipped; a control on bit 0 keeps the
/// even entries by a blend (their cache lines are loaded anyway). Entries
/// outside the controls keep their values exactly. `parallel` allows an
/// OpenMP team sized by the entries visited.
void ApplyFactoredDiagonal(std::complex<double>* v, size_t N, uint64_t controls, const std::complex<double>* factors,
                           const unsigned* bits, size_t k, std::complex<double> constant, bool parallel);

/// The one-qubit gate `gate` (2x2, row-major) on bit `target`, then the
/// factored diagonal of ApplyFactoredDiagonal, in one pass over the state
/// (an H and the controlled phases after it in a quantum Fourier transform).
/// Preconditions as there, and target below log2(N); the target may be one
/// of the bits or of the controls. Every entry is read and written once; an
/// entry outside the controls gets the gate alone.
void ApplyGateThenFactoredDiagonal(std::complex<double>* v, size_t N, const std::complex<double>* gate, unsigned target,
                                   uint64_t controls, const std::complex<double>* factors, const unsigned* bits,
                                   size_t k, std::complex<double> constant, bool parallel);

/// The same entry by entry, serial: the reference.
void ApplyFactoredDiagonalScalar(std::complex<double>* v, size_t N, uint64_t controls,
                                 const std::complex<double>* factors, const unsigned* bits, size_t k,
                                 std::complex<double> constant);

}  // namespace Vrel::FusedBlockKernels
