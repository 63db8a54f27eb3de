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
/// bits (`fixed`) are all set. `sorted_bits` holds the k + f gate bit
/// positions in ascending order, `offset[l]` the index offset of local entry l
/// and `low_target` the target whose mask is 1, or -1.
struct BlockJob {
  int k = 1;
  int f = 0;
  const double* block = nullptr;
  unsigned sorted_bits[6] = {};
  size_t fixed = 0;
  size_t offset[16] = {};
  int low_target = -1;
  size_t count = 0;  // number of groups: N >> (k + f)
  /// Qubit 0 is a control (left out of `sorted_bits` and `fixed`): a register
  /// then holds the control-off and control-on entry of one group, and only
  /// the control-on lane is written.
  bool control_on_low_bit = false;
};

/// True when the processor runs AVX2 and FMA instructions.
bool CpuHasAvx2Fma();

/// Applies the job to v (interleaved doubles) on `threads` OpenMP threads
/// (1: serially, with no parallel region). Requires that no control bit is
/// qubit 0 and that (k, f) is one of (1..4, 0), (1, 1), (1, 2), (2, 1).
void ApplyBlock(double* v, const BlockJob& job, int threads);

/// What a lane job does to the registers of a group.
enum class LaneOp {
  /// A *= w_a (lanes multiplied entrywise).
  Scale,
  /// A *= w_a and B *= w_b.
  ScaleTwo,
  /// A = w_a * A + w_b * (A with its lanes exchanged): a 2x2 block on qubit 0
  /// with w_a its diagonal and w_b its off-diagonal entries.
  Mix,
  /// Mix with real factors (only the real parts of w_a and w_b are read):
  /// one product and one fused multiply-add per register, no re/im shuffle.
  MixReal,
  /// The two lanes of A exchanged, then A *= w_a.
  SwapLanes,
  /// The odd lanes of A and B exchanged, B's scaled by w_a on the way into A
  /// and A's by w_b on the way into B (even lanes untouched).
  ExchangeOdd,
  /// (A, B) = ((A.even, B.even), (A.odd, B.odd)): qubit 0 swapped with the
  /// qubit that separates A from B.
  Cross,
};

/// A gate on qubit 0 that scales or moves amplitudes without mixing them.
/// A register is the pair of entries that differ in bit 0; the groups are
/// enumerated by inserting zeros at bit 0 and at `sorted_bits` (the other gate
/// bits, ascending, all above 0), and the registers touched sit at the group
/// base (with `fixed`, the other set control bits) plus `off_a` and `off_b`.
struct LaneJob {
  LaneOp op = LaneOp::Scale;
  int bits = 0;
  unsigned sorted_bits[3] = {};
  size_t fixed = 0;
  size_t off_a = 0, off_b = 0;
  /// Two complex factors each (lane 0, lane 1), interleaved re/im.
  double w_a[4] = {1, 0, 1, 0}, w_b[4] = {1, 0, 1, 0};
  /// True when every factor of the job is 1 (a pure move).
  bool unit = false;
  size_t count = 0;  // number of groups: N >> (bits + 1)
};

/// Applies the job to v (interleaved doubles) on `threads` OpenMP threads.
void ApplyLanes(double* v, const LaneJob& job, int threads);

}  // namespace Vrel::DenseAvx2
