#include "vrel/qubit_register_calculator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "vrel/qubit_register_calculator_avx2.h"

namespace Vrel {

namespace {

using Complex = std::complex<double>;

// Complex product written out: the library operator checks for NaN results
// and may call a slow helper; the kernels multiply by finite gate entries.
inline Complex Mul(const Complex& a, const Complex& b) {
  return Complex(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
}
inline Complex TimesI(const Complex& c) { return Complex(-c.imag(), c.real()); }
inline Complex TimesMinusI(const Complex& c) { return Complex(c.imag(), -c.real()); }
inline bool IsOne(const Complex& c) { return c.real() == 1.0 && c.imag() == 0.0; }
inline bool IsReal(const Complex& c) { return c.imag() == 0.0; }

// Inserts a zero bit at position p: bits below p stay, bits from p up move one
// place up. Applied at ascending positions, it turns a group counter into the
// index of the group's entry with all gate bits clear.
inline size_t InsertZero(size_t k, unsigned p) {
  const size_t low = k & ((size_t{1} << p) - 1);
  return ((k ^ low) << 1) | low;
}

inline unsigned BitOf(size_t mask) { return static_cast<unsigned>(std::countr_zero(mask)); }

// Sorted bit positions of K masks, for inserting the zero bits bottom-up.
template <int K>
struct GroupIndex {
  std::array<unsigned, K> sorted{};
  explicit GroupIndex(const size_t* masks) {
    for (int m = 0; m < K; ++m) sorted[m] = BitOf(masks[m]);
    std::sort(sorted.begin(), sorted.end());
  }
  size_t Base(size_t k) const {
    for (int m = 0; m < K; ++m) k = InsertZero(k, sorted[m]);
    return k;
  }
};

// ------------------------------------------------------------ block kernels
//
// A D x D block (D = 2^K, row-major) on K target bits, applied to the groups
// whose F control bits are all set. Every arithmetic kernel reduces to this:
// a general k-qubit gate is <k, 0>, a controlled gate's target block <1, 1>,
// the Toffoli-like block <1, 2>, the one-control three-qubit block <2, 1>.

template <int K, int F>
struct BlockLayout {
  static constexpr int D = 1 << K;
  GroupIndex<K + F> index;
  size_t fixed = 0;
  std::array<size_t, D> offset{};
  size_t count;
  int low_target = -1;  // the target whose mask is 1 (physical qubit 0), if any

  BlockLayout(const size_t* targets, const size_t* controls, size_t N)
      : index(Join(targets, controls).data()), count(N >> (K + F)) {
    for (int f = 0; f < F; ++f) fixed |= controls[f];
    for (int l = 0; l < D; ++l)
      for (int b = 0; b < K; ++b)
        if (l & (1 << b)) offset[l] |= targets[b];
    for (int b = 0; b < K; ++b)
      if (targets[b] == 1) low_target = b;
  }
  static std::array<size_t, K + F> Join(const size_t* targets, const size_t* controls) {
    std::array<size_t, K + F> all{};
    for (int m = 0; m < K; ++m) all[m] = targets[m];
    for (int f = 0; f < F; ++f) all[K + f] = controls[f];
    return all;
  }
};

template <int K, int F>
void BlockKernelScalar(Complex* v, const Complex* block, const BlockLayout<K, F>& layout, bool parallel) {
  constexpr int D = 1 << K;
  DenseLoopPolicy::ForRange(parallel, layout.count, [&](size_t begin, size_t end) {
    // Local copies: the compiler may keep them in registers across the stores.
    Complex c[D * D];
    std::copy(block, block + D * D, c);
    size_t offset[D];
    std::copy(layout.offset.begin(), layout.offset.end(), offset);
    const GroupIndex<K + F> idx = layout.index;
    const size_t fixed = layout.fixed;
    Complex* const data = v;
    for (size_t k = begin; k < end; ++k) {
      const size_t base = idx.Base(k) | fixed;
      Complex a[D];
      for (int l = 0; l < D; ++l) a[l] = data[base | offset[l]];
      for (int r = 0; r < D; ++r) {
        Complex acc = Mul(c[r * D], a[0]);
        for (int col = 1; col < D; ++col) acc += Mul(c[r * D + col], a[col]);
        data[base | offset[r]] = acc;
      }
    }
  });
}

// Picks the vector form on a processor with AVX2 and FMA. When a control is
// qubit 0, that control is left out of the gate bits: a register then holds
// the control-off and control-on entries of one group, and the kernel writes
// only the control-on lane.
template <int K, int F>
void BlockKernel(Complex* v, const Complex* block, const size_t* targets, const size_t* controls, size_t N,
                 bool parallel, bool simd) {
  const BlockLayout<K, F> layout(targets, controls, N);
  if (simd && DenseAvx2::CpuHasAvx2Fma()) {
    DenseAvx2::BlockJob job;
    job.k = K;
    job.block = reinterpret_cast<const double*>(block);
    const bool low_control = (layout.fixed & 1) != 0;  // then sorted[0] is bit 0
    const int skip = low_control ? 1 : 0;
    job.f = F - skip;
    job.control_on_low_bit = low_control;
    for (int m = skip; m < K + F; ++m) job.sorted_bits[m - skip] = layout.index.sorted[m];
    job.fixed = layout.fixed & ~size_t{1};
    for (int l = 0; l < (1 << K); ++l) job.offset[l] = layout.offset[l];
    job.low_target = layout.low_target;
    job.count = N >> (K + F - skip);
    const size_t loops = layout.low_target < 0 ? job.count / 2 : job.count;
    return DenseAvx2::ApplyBlock(reinterpret_cast<double*>(v), job, DenseLoopPolicy::Threads(parallel, loops));
  }
  BlockKernelScalar<K, F>(v, block, layout, parallel);
}

// The D x D block of m starting at (first, first), row-major.
template <int K, class MatrixClass>
std::array<Complex, (1 << K) * (1 << K)> Block(const MatrixClass& m, int first) {
  constexpr int D = 1 << K;
  std::array<Complex, D * D> c;
  for (int r = 0; r < D; ++r)
    for (int col = 0; col < D; ++col) c[r * D + col] = m(first + r, first + col);
  return c;
}

template <int K, class MatrixClass>
void DenseKernel(Complex* v, const MatrixClass& m, const size_t* masks, size_t N, bool parallel, bool simd) {
  const auto c = Block<K>(m, 0);
  BlockKernel<K, 0>(v, c.data(), masks, nullptr, N, parallel, simd);
}

// body(p, len) for the groups k in [0, count) taken in runs whose base
// indices are consecutive: below the lowest gate bit p0, 2^p0 successive
// counters map to successive indices, so a run is a contiguous slice of the
// vector and the body's loop over it vectorises. `p` points at the base entry
// (with the bits of `fixed` set) of the run's first group.
template <int K, class F>
inline void ForRuns(bool parallel, const GroupIndex<K>& idx, size_t fixed, Complex* v, size_t count, const F& body) {
  const size_t run = size_t{1} << idx.sorted[0];
  DenseLoopPolicy::ForRange(parallel, count, [&](size_t begin, size_t end) {
    const F local = body;
    const GroupIndex<K> index = idx;
    for (size_t k = begin; k < end;) {
      const size_t stop = std::min(end, (k | (run - 1)) + 1);
      local(v + (index.Base(k) | fixed), stop - k);
      k = stop;
    }
  });
}

// Exchanges len complex entries of p and q, as doubles (a plain loop the
// compiler turns into vector loads and stores).
inline void SwapRun(Complex* p, Complex* q, size_t len) {
  double* a = reinterpret_cast<double*>(p);
  double* b = reinterpret_cast<double*>(q);
  for (size_t j = 0; j < 2 * len; ++j) {
    const double t = a[j];
    a[j] = b[j];
    b[j] = t;
  }
}

// A 2x2 block on target bit mt, applied to the entries whose index contains
// all bits of `fixed` (the set controls), enumerated by inserting zeros at the
// K sorted positions of the target and the controls.
template <int K>
struct TargetBlock {
  GroupIndex<K> index;
  size_t fixed;
  size_t mt;
  size_t count;

  void Diagonal(Complex* v, const Complex& d0, const Complex& d1, bool parallel) const {
    const size_t t = mt;
    if (IsOne(d0)) {
      ForRuns(parallel, index, fixed, v, count, [=](Complex* p, size_t len) {
        for (size_t j = 0; j < len; ++j) p[t + j] = Mul(p[t + j], d1);
      });
    } else {
      ForRuns(parallel, index, fixed, v, count, [=](Complex* p, size_t len) {
        for (size_t j = 0; j < len; ++j) {
          p[j] = Mul(p[j], d0);
          p[t + j] = Mul(p[t + j], d1);
        }
      });
    }
  }

  void Antidiagonal(Complex* v, const Complex& a01, const Complex& a10, bool parallel) const {
    const size_t t = mt;
    if (IsOne(a01) && IsOne(a10)) {
      ForRuns(parallel, index, fixed, v, count, [=](Complex* p, size_t len) { SwapRun(p, p + t, len); });
    } else {
      ForRuns(parallel, index, fixed, v, count, [=](Complex* p, size_t len) {
        for (size_t j = 0; j < len; ++j) {
          const Complex x0 = p[j], x1 = p[t + j];
          p[j] = Mul(a01, x1);
          p[t + j] = Mul(a10, x0);
        }
      });
    }
  }
};

// Exchanges the entries `fixed | mx` and `fixed | my` of every group.
template <int K>
void SwapKernel(Complex* v, const GroupIndex<K>& idx, size_t fixed, size_t mx, size_t my, size_t count, int phase,
                bool parallel) {
  // phase 0: plain exchange; +1: both entries times i; -1: both times -i.
  if (phase == 0) {
    ForRuns(parallel, idx, fixed, v, count, [=](Complex* p, size_t len) { SwapRun(p + mx, p + my, len); });
  } else if (phase > 0) {
    ForRuns(parallel, idx, fixed, v, count, [=](Complex* p, size_t len) {
      for (size_t j = 0; j < len; ++j) {
        const Complex x = p[mx + j], y = p[my + j];
        p[mx + j] = TimesI(y);
        p[my + j] = TimesI(x);
      }
    });
  } else {
    ForRuns(parallel, idx, fixed, v, count, [=](Complex* p, size_t len) {
      for (size_t j = 0; j < len; ++j) {
        const Complex x = p[mx + j], y = p[my + j];
        p[mx + j] = TimesMinusI(y);
        p[my + j] = TimesMinusI(x);
      }
    });
  }
}

// ------------------------------------------------------- gates on qubit 0
//
// When qubit 0 is a gate bit, the scalar kernels below touch one amplitude
// per group. The AVX2 lane kernels instead take the pair of entries that
// differ in bit 0 as one register and scale, exchange or blend its lanes.
// Each helper returns false when the lane kernels do not run here.

using DenseAvx2::LaneOp;

inline bool LanesAvailable(bool simd) { return simd && DenseAvx2::CpuHasAvx2Fma(); }

inline void SetLanes(double* w, const Complex& lane0, const Complex& lane1) {
  w[0] = lane0.real();
  w[1] = lane0.imag();
  w[2] = lane1.real();
  w[3] = lane1.imag();
}

// A job on the groups of bit 0 and the `count` masks `others` (all above bit
// 0): `fixed` holds the set controls among them, off_a/off_b the registers.
struct Lanes {
  DenseAvx2::LaneJob job;

  Lanes(LaneOp op, const size_t* others, int count, size_t fixed, size_t off_a, size_t off_b, size_t N) {
    job.op = op;
    job.bits = count;
    for (int m = 0; m < count; ++m) job.sorted_bits[m] = BitOf(others[m]);
    std::sort(job.sorted_bits, job.sorted_bits + count);
    job.fixed = fixed;
    job.off_a = off_a;
    job.off_b = off_b;
    job.count = N >> (count + 1);
  }
  Lanes& A(const Complex& lane0, const Complex& lane1) {
    SetLanes(job.w_a, lane0, lane1);
    return *this;
  }
  Lanes& B(const Complex& lane0, const Complex& lane1) {
    SetLanes(job.w_b, lane0, lane1);
    return *this;
  }
  void Run(Complex* v, bool parallel) {
    job.unit = true;
    for (int e = 0; e < 4; e += 2)
      job.unit = job.unit && job.w_a[e] == 1.0 && job.w_a[e + 1] == 0.0 && job.w_b[e] == 1.0 && job.w_b[e + 1] == 0.0;
    DenseAvx2::ApplyLanes(reinterpret_cast<double*>(v), job, DenseLoopPolicy::Threads(parallel, job.count));
  }
};

const Complex kOne(1.0, 0.0);

// The 2x2 block of m at (first, first) on target mt, under the set controls
// `controls`, when qubit 0 is the target or (for a diagonal or antidiagonal
// block) a control.
template <class MatrixClass>
bool TargetBlockOnLowBit(const Gates::QuantumGate<MatrixClass>& gate, Complex* v, const MatrixClass& m, int first,
                         size_t mt, const size_t* controls, int num_controls, size_t N, bool parallel, bool simd) {
  const bool diagonal = gate.IsDiagonal(), antidiagonal = !diagonal && gate.IsAntidiagonal();
  if (!LanesAvailable(simd)) return false;
  size_t fixed = 0, low_control = 0;
  for (int c = 0; c < num_controls; ++c) (controls[c] == 1 ? low_control : fixed) |= controls[c];
  // A general block under a control on qubit 0 runs as a block kernel.
  if (!(mt == 1 || (low_control != 0 && (diagonal || antidiagonal)))) return false;
  const Complex d0 = m(first, first), d1 = m(first + 1, first + 1);
  const Complex a01 = m(first, first + 1), a10 = m(first + 1, first);
  size_t others[3];
  int count = 0;
  for (int c = 0; c < num_controls; ++c)
    if (controls[c] != 1) others[count++] = controls[c];
  if (mt == 1) {
    // Target qubit 0: one register per group, its lanes the two target values.
    if (diagonal)
      Lanes(LaneOp::Scale, others, count, fixed, 0, 0, N).A(d0, d1).Run(v, parallel);
    else if (antidiagonal)
      Lanes(LaneOp::SwapLanes, others, count, fixed, 0, 0, N).A(a01, a10).Run(v, parallel);
    else
      Lanes(IsReal(d0) && IsReal(d1) && IsReal(a01) && IsReal(a10) ? LaneOp::MixReal : LaneOp::Mix, others, count,
            fixed, 0, 0, N)
          .A(d0, d1)
          .B(a01, a10)
          .Run(v, parallel);
    return true;
  }
  // A control on qubit 0: registers A (target clear) and B (target set), of
  // which only the odd lanes (control set) change.
  others[count++] = mt;
  if (diagonal && IsOne(d0)) {
    Lanes(LaneOp::Scale, others, count, fixed, mt, 0, N).A(kOne, d1).Run(v, parallel);
  } else if (diagonal) {
    Lanes(LaneOp::ScaleTwo, others, count, fixed, 0, mt, N).A(kOne, d0).B(kOne, d1).Run(v, parallel);
  } else {
    Lanes(LaneOp::ExchangeOdd, others, count, fixed, 0, mt, N).A(kOne, a01).B(kOne, a10).Run(v, parallel);
  }
  return true;
}

// Exchanges the entries with bits (mx set, my clear) and (mx clear, my set)
// under the set controls `control` (0 for none), when bit 0 is one of the
// three.
inline bool SwapOnLowBit(Complex* v, size_t mx, size_t my, size_t control, size_t N, bool simd, bool parallel) {
  if (!LanesAvailable(simd) || ((mx | my | control) & 1) == 0) return false;
  if (control == 1) {
    const size_t others[2] = {mx, my};
    Lanes(LaneOp::ExchangeOdd, others, 2, 0, mx, my, N).Run(v, parallel);
    return true;
  }
  const size_t t = mx == 1 ? my : mx;
  const size_t others[2] = {t, control};
  Lanes(LaneOp::Cross, others, control ? 2 : 1, control, 0, t, N).Run(v, parallel);
  return true;
}

template <class MatrixClass>
void OneQubit(const Gates::QuantumGate<MatrixClass>& gate, Complex* v, const MatrixClass& m, size_t ma, size_t N,
              bool parallel, bool simd) {
  const size_t masks[1] = {ma};
  if (TargetBlockOnLowBit(gate, v, m, 0, ma, nullptr, 0, N, parallel, simd)) return;
  if (gate.IsDiagonal()) {
    const TargetBlock<1> block{GroupIndex<1>(masks), 0, ma, N >> 1};
    return block.Diagonal(v, m(0, 0), m(1, 1), parallel);
  }
  if (gate.IsAntidiagonal()) {
    const TargetBlock<1> block{GroupIndex<1>(masks), 0, ma, N >> 1};
    return block.Antidiagonal(v, m(0, 1), m(1, 0), parallel);
  }
  DenseKernel<1>(v, m, masks, N, parallel, simd);
}

template <class MatrixClass>
void TwoQubits(const Gates::QuantumGate<MatrixClass>& gate, Complex* v, const MatrixClass& m, size_t ma, size_t mb,
               size_t N, bool parallel, bool simd) {
  const size_t masks[2] = {ma, mb};
  const GroupIndex<2> idx(masks);
  const size_t count = N >> 2;
  if (gate.IsSwapGate()) {
    if (SwapOnLowBit(v, ma, mb, 0, N, simd, parallel)) return;
    return SwapKernel<2>(v, idx, 0, mb, ma, count, 0, parallel);
  }
  if (gate.IsISwapGate()) return SwapKernel<2>(v, idx, 0, mb, ma, count, +1, parallel);
  if (gate.IsISwapDagGate()) return SwapKernel<2>(v, idx, 0, mb, ma, count, -1, parallel);
  if (!gate.IsControlled()) return DenseKernel<2>(v, m, masks, N, parallel, simd);
  if (TargetBlockOnLowBit(gate, v, m, 2, ma, &mb, 1, N, parallel, simd)) return;
  const TargetBlock<2> block{idx, mb, ma, count};
  if (gate.IsDiagonal()) return block.Diagonal(v, m(2, 2), m(3, 3), parallel);
  if (gate.IsAntidiagonal()) return block.Antidiagonal(v, m(2, 3), m(3, 2), parallel);
  const auto c = Block<1>(m, 2);
  BlockKernel<1, 1>(v, c.data(), &ma, &mb, N, parallel, simd);
}

template <class MatrixClass>
void ThreeQubits(const Gates::QuantumGate<MatrixClass>& gate, Complex* v, const MatrixClass& m, size_t ma, size_t mb,
                 size_t mc, size_t N, bool parallel, bool simd) {
  const size_t masks[3] = {ma, mb, mc};
  const GroupIndex<3> idx(masks);
  const size_t count = N >> 3;
  if (gate.IsSwapGate()) {
    if (SwapOnLowBit(v, ma, mb, mc, N, simd, parallel)) return;
    return SwapKernel<3>(v, idx, mc, mb, ma, count, 0, parallel);
  }
  if (gate.IsControlled() && gate.IsControlQubit(1)) {
    // Two controls (q1, q2) and the target q0: rows and columns 6 and 7.
    const size_t controls[2] = {mb, mc};
    if (TargetBlockOnLowBit(gate, v, m, 6, ma, controls, 2, N, parallel, simd)) return;
    const TargetBlock<3> block{idx, mb | mc, ma, count};
    if (gate.IsDiagonal()) return block.Diagonal(v, m(6, 6), m(7, 7), parallel);
    if (gate.IsAntidiagonal()) return block.Antidiagonal(v, m(6, 7), m(7, 6), parallel);
    const auto c = Block<1>(m, 6);
    return BlockKernel<1, 2>(v, c.data(), &ma, controls, N, parallel, simd);
  }
  if (gate.IsControlled()) {
    // One control (q2): the 4x4 block of rows and columns 4..7 on (q0, q1).
    const auto c = Block<2>(m, 4);
    const size_t targets[2] = {ma, mb};
    return BlockKernel<2, 1>(v, c.data(), targets, &mc, N, parallel, simd);
  }
  DenseKernel<3>(v, m, masks, N, parallel, simd);
}

template <class MatrixClass>
void Dispatch(const Gates::QuantumGate<MatrixClass>& gate, Complex* v, const MatrixClass& m, size_t k, size_t ma,
              size_t mb, size_t mc, size_t N, bool parallel, bool simd) {
  if (k == 1)
    OneQubit(gate, v, m, ma, N, parallel, simd);
  else if (k == 2)
    TwoQubits(gate, v, m, ma, mb, N, parallel, simd);
  else
    ThreeQubits(gate, v, m, ma, mb, mc, N, parallel, simd);
}

}  // namespace

namespace DenseAvx2 {
// The check runs in portable code: nothing built for the wider instruction set
// executes before it has answered.
bool CpuHasAvx2Fma() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}
}  // namespace DenseAvx2

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyOneQubitGate(const Gate& gate, Complex* v,
                                                                          const MatrixClass& m, size_t ma, size_t N) {
  OneQubit(gate, v, m, ma, N, false, true);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyOneQubitGateParallel(const Gate& gate, Complex* v,
                                                                                  const MatrixClass& m, size_t ma,
                                                                                  size_t N) {
  OneQubit(gate, v, m, ma, N, true, true);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyTwoQubitsGate(const Gate& gate, Complex* v,
                                                                           const MatrixClass& m, size_t ma, size_t mb,
                                                                           size_t N) {
  TwoQubits(gate, v, m, ma, mb, N, false, true);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyTwoQubitsGateParallel(const Gate& gate, Complex* v,
                                                                                   const MatrixClass& m, size_t ma,
                                                                                   size_t mb, size_t N) {
  TwoQubits(gate, v, m, ma, mb, N, true, true);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyThreeQubitsGate(const Gate& gate, Complex* v,
                                                                             const MatrixClass& m, size_t ma, size_t mb,
                                                                             size_t mc, size_t N) {
  ThreeQubits(gate, v, m, ma, mb, mc, N, false, true);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyThreeQubitsGateParallel(const Gate& gate, Complex* v,
                                                                                     const MatrixClass& m, size_t ma,
                                                                                     size_t mb, size_t mc, size_t N) {
  ThreeQubits(gate, v, m, ma, mb, mc, N, true, true);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyKernel(const Gate& gate, Complex* v, const MatrixClass& m,
                                                                    size_t k, size_t ma, size_t mb, size_t mc, size_t N,
                                                                    bool parallel) {
  Dispatch(gate, v, m, k, ma, mb, mc, N, parallel, true);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyDenseKernel(Complex* v, const MatrixClass& m, size_t k,
                                                                         const size_t* masks, size_t N, bool parallel) {
  switch (k) {
    case 1:
      return DenseKernel<1>(v, m, masks, N, parallel, true);
    case 2:
      return DenseKernel<2>(v, m, masks, N, parallel, true);
    case 3:
      return DenseKernel<3>(v, m, masks, N, parallel, true);
    default:
      return DenseKernel<4>(v, m, masks, N, parallel, true);
  }
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyKernelScalar(const Gate& gate, Complex* v,
                                                                          const MatrixClass& m, size_t k, size_t ma,
                                                                          size_t mb, size_t mc, size_t N) {
  Dispatch(gate, v, m, k, ma, mb, mc, N, false, false);
}

template <class VectorClass, class MatrixClass>
bool QubitRegisterCalculator<VectorClass, MatrixClass>::HasVectorKernels() {
  return DenseAvx2::CpuHasAvx2Fma();
}

template class QubitRegisterCalculator<Eigen::VectorXcd, Eigen::MatrixXcd>;

}  // namespace Vrel
