#include "vrel/qubit_register_calculator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define TAVRIN_DENSE_AVX2 1
#else
#define TAVRIN_DENSE_AVX2 0
#endif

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

// Inserts a zero bit at position p: bits below p stay, bits from p up move one
// place up. Applied at ascending positions, it turns a group counter into the
// index of the group's entry with all gate bits clear.
inline size_t InsertZero(size_t k, unsigned p) {
  const size_t low = k & ((size_t{1} << p) - 1);
  return ((k ^ low) << 1) | low;
}

inline unsigned BitOf(size_t mask) { return static_cast<unsigned>(std::countr_zero(mask)); }

// body(k) for k in [0, count), in contiguous per-thread ranges. The body is
// copied into each range's frame; with a by-value capture its constants then
// live in registers instead of being reloaded after every store.
template <class F>
inline void ForEach(bool parallel, size_t count, const F& body) {
  DenseLoopPolicy::ForRange(parallel, count, [&body](size_t begin, size_t end) {
    const F local = body;
    for (size_t k = begin; k < end; ++k) local(k);
  });
}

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
  int lowTarget = -1;  // the target whose mask is 1 (physical qubit 0), if any

  BlockLayout(const size_t* targets, const size_t* controls, size_t N)
      : index(Join(targets, controls).data()), count(N >> (K + F)) {
    for (int f = 0; f < F; ++f) fixed |= controls[f];
    for (int l = 0; l < D; ++l)
      for (int b = 0; b < K; ++b)
        if (l & (1 << b)) offset[l] |= targets[b];
    for (int b = 0; b < K; ++b)
      if (targets[b] == 1) lowTarget = b;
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

#if TAVRIN_DENSE_AVX2
// Data layout assumed: amplitudes are interleaved (re, im) doubles, so one
// 256-bit register holds two adjacent amplitudes. A complex product w * u is
// addsub(wr * u, wi * swap(u)) with swap exchanging re and im in each complex.

// No gate bit is qubit 0: the groups of counters 2k and 2k + 1 sit side by
// side, so each register carries the same local entry of two groups and the
// block multiplies broadcast entries.
template <int K, int F>
void BlockKernelSimdTwoGroups(Complex* v, const Complex* block, const BlockLayout<K, F>& layout, bool parallel) {
  constexpr int D = 1 << K;
  DenseLoopPolicy::ForRange(parallel, layout.count / 2, [&](size_t begin, size_t end) {
    __m256d mr[D * D], mi[D * D];
    for (int e = 0; e < D * D; ++e) {
      mr[e] = _mm256_set1_pd(block[e].real());
      mi[e] = _mm256_set1_pd(block[e].imag());
    }
    size_t offset[D];
    std::copy(layout.offset.begin(), layout.offset.end(), offset);
    const GroupIndex<K + F> idx = layout.index;
    const size_t fixed = layout.fixed;
    double* const data = reinterpret_cast<double*>(v);
    for (size_t k = begin; k < end; ++k) {
      const size_t base = idx.Base(2 * k) | fixed;
      __m256d x[D], xs[D];
      for (int l = 0; l < D; ++l) {
        x[l] = _mm256_loadu_pd(data + 2 * (base | offset[l]));
        xs[l] = _mm256_permute_pd(x[l], 0x5);
      }
      for (int r = 0; r < D; ++r) {
        __m256d a = _mm256_mul_pd(mr[r * D], x[0]);
        __m256d b = _mm256_mul_pd(mi[r * D], xs[0]);
        for (int c = 1; c < D; ++c) {
          a = _mm256_fmadd_pd(mr[r * D + c], x[c], a);
          b = _mm256_fmadd_pd(mi[r * D + c], xs[c], b);
        }
        _mm256_storeu_pd(data + 2 * (base | offset[r]), _mm256_addsub_pd(a, b));
      }
    }
  });
}

// Target bit `low` is qubit 0: an output register holds the local entries r
// and r | bit(low) of one group, which sit side by side. Each input entry x_l
// enters through two broadcast loads (its real and its imaginary part), so no
// shuffle is needed: w * x = re(x) [wr, wi] + im(x) [-wi, wr] per complex.
template <int K, int F>
void BlockKernelSimdPairs(Complex* v, const Complex* block, const BlockLayout<K, F>& layout, bool parallel) {
  constexpr int D = 1 << K;
  constexpr int P = D / 2;
  const int bit = 1 << layout.lowTarget;
  std::array<int, P> lows{};
  for (int l = 0, t = 0; l < D; ++l)
    if (!(l & bit)) lows[t++] = l;
  DenseLoopPolicy::ForRange(parallel, layout.count, [&](size_t begin, size_t end) {
    // For output pair s (rows r = lows[s] and r | bit) and input entry l.
    __m256d w1[P * D], w2[P * D];
    for (int s = 0; s < P; ++s)
      for (int l = 0; l < D; ++l) {
        const int r = lows[s];
        const Complex a = block[r * D + l], b = block[(r | bit) * D + l];
        w1[s * D + l] = _mm256_setr_pd(a.real(), a.imag(), b.real(), b.imag());
        w2[s * D + l] = _mm256_setr_pd(-a.imag(), a.real(), -b.imag(), b.real());
      }
    size_t offset[D], outOffset[P];
    std::copy(layout.offset.begin(), layout.offset.end(), offset);
    for (int s = 0; s < P; ++s) outOffset[s] = offset[lows[s]];
    const GroupIndex<K + F> idx = layout.index;
    const size_t fixed = layout.fixed;
    double* const data = reinterpret_cast<double*>(v);
    for (size_t k = begin; k < end; ++k) {
      const size_t base = idx.Base(k) | fixed;
      __m256d re[D], im[D];
      for (int l = 0; l < D; ++l) {
        const double* x = data + 2 * (base | offset[l]);
        re[l] = _mm256_broadcast_sd(x);
        im[l] = _mm256_broadcast_sd(x + 1);
      }
      for (int s = 0; s < P; ++s) {
        __m256d acc = _mm256_mul_pd(w1[s * D], re[0]);
        acc = _mm256_fmadd_pd(w2[s * D], im[0], acc);
        for (int l = 1; l < D; ++l) {
          acc = _mm256_fmadd_pd(w1[s * D + l], re[l], acc);
          acc = _mm256_fmadd_pd(w2[s * D + l], im[l], acc);
        }
        _mm256_storeu_pd(data + 2 * (base | outOffset[s]), acc);
      }
    }
  });
}
#endif

// Picks the vector form when it applies: never when a control is qubit 0
// (then only every other amplitude is touched and pairs do not line up).
template <int K, int F>
void BlockKernel(Complex* v, const Complex* block, const size_t* targets, const size_t* controls, size_t N,
                 bool parallel, bool simd) {
  const BlockLayout<K, F> layout(targets, controls, N);
#if TAVRIN_DENSE_AVX2
  if (simd && (layout.fixed & 1) == 0) {
    if (layout.lowTarget < 0) return BlockKernelSimdTwoGroups<K, F>(v, block, layout, parallel);
    return BlockKernelSimdPairs<K, F>(v, block, layout, parallel);
  }
#else
  (void)simd;
#endif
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

// A 2x2 block on target bit mT, applied to the entries whose index contains
// all bits of `fixed` (the set controls), enumerated by inserting zeros at the
// K sorted positions of the target and the controls.
template <int K>
struct TargetBlock {
  GroupIndex<K> index;
  size_t fixed;
  size_t mT;
  size_t count;

  void Diagonal(Complex* v, const Complex& d0, const Complex& d1, bool parallel) const {
    const size_t f = fixed, t = mT;
    const GroupIndex<K> idx = index;
    if (IsOne(d0)) {
      ForEach(parallel, count, [=](size_t k) {
        const size_t i1 = idx.Base(k) | f | t;
        v[i1] = Mul(v[i1], d1);
      });
    } else {
      ForEach(parallel, count, [=](size_t k) {
        const size_t i0 = idx.Base(k) | f;
        v[i0] = Mul(v[i0], d0);
        v[i0 | t] = Mul(v[i0 | t], d1);
      });
    }
  }

  void Antidiagonal(Complex* v, const Complex& a01, const Complex& a10, bool parallel) const {
    const size_t f = fixed, t = mT;
    const GroupIndex<K> idx = index;
    if (IsOne(a01) && IsOne(a10)) {
      ForEach(parallel, count, [=](size_t k) {
        const size_t i0 = idx.Base(k) | f;
        std::swap(v[i0], v[i0 | t]);
      });
    } else {
      ForEach(parallel, count, [=](size_t k) {
        const size_t i0 = idx.Base(k) | f;
        const Complex x0 = v[i0], x1 = v[i0 | t];
        v[i0] = Mul(a01, x1);
        v[i0 | t] = Mul(a10, x0);
      });
    }
  }
};

// Exchanges the entries `fixed | mX` and `fixed | mY` of every group.
template <int K>
void SwapKernel(Complex* v, const GroupIndex<K>& idx, size_t fixed, size_t mX, size_t mY, size_t count, int phase,
                bool parallel) {
  // phase 0: plain exchange; +1: both entries times i; -1: both times -i.
  if (phase == 0) {
    ForEach(parallel, count, [=](size_t k) {
      const size_t base = idx.Base(k) | fixed;
      std::swap(v[base | mX], v[base | mY]);
    });
  } else if (phase > 0) {
    ForEach(parallel, count, [=](size_t k) {
      const size_t base = idx.Base(k) | fixed;
      const Complex x = v[base | mX], y = v[base | mY];
      v[base | mX] = TimesI(y);
      v[base | mY] = TimesI(x);
    });
  } else {
    ForEach(parallel, count, [=](size_t k) {
      const size_t base = idx.Base(k) | fixed;
      const Complex x = v[base | mX], y = v[base | mY];
      v[base | mX] = TimesMinusI(y);
      v[base | mY] = TimesMinusI(x);
    });
  }
}

template <class MatrixClass>
void OneQubit(const Gates::QuantumGate<MatrixClass>& gate, Complex* v, const MatrixClass& m, size_t mA, size_t N,
              bool parallel, bool simd) {
  const size_t masks[1] = {mA};
  if (gate.IsDiagonal()) {
    const TargetBlock<1> block{GroupIndex<1>(masks), 0, mA, N >> 1};
    return block.Diagonal(v, m(0, 0), m(1, 1), parallel);
  }
  if (gate.IsAntidiagonal()) {
    const TargetBlock<1> block{GroupIndex<1>(masks), 0, mA, N >> 1};
    return block.Antidiagonal(v, m(0, 1), m(1, 0), parallel);
  }
  DenseKernel<1>(v, m, masks, N, parallel, simd);
}

template <class MatrixClass>
void TwoQubits(const Gates::QuantumGate<MatrixClass>& gate, Complex* v, const MatrixClass& m, size_t mA, size_t mB,
               size_t N, bool parallel, bool simd) {
  const size_t masks[2] = {mA, mB};
  const GroupIndex<2> idx(masks);
  const size_t count = N >> 2;
  if (gate.IsSwapGate()) return SwapKernel<2>(v, idx, 0, mB, mA, count, 0, parallel);
  if (gate.IsISwapGate()) return SwapKernel<2>(v, idx, 0, mB, mA, count, +1, parallel);
  if (gate.IsISwapDagGate()) return SwapKernel<2>(v, idx, 0, mB, mA, count, -1, parallel);
  if (!gate.IsControlled()) return DenseKernel<2>(v, m, masks, N, parallel, simd);
  const TargetBlock<2> block{idx, mB, mA, count};
  if (gate.IsDiagonal()) return block.Diagonal(v, m(2, 2), m(3, 3), parallel);
  if (gate.IsAntidiagonal()) return block.Antidiagonal(v, m(2, 3), m(3, 2), parallel);
  const auto c = Block<1>(m, 2);
  BlockKernel<1, 1>(v, c.data(), &mA, &mB, N, parallel, simd);
}

template <class MatrixClass>
void ThreeQubits(const Gates::QuantumGate<MatrixClass>& gate, Complex* v, const MatrixClass& m, size_t mA, size_t mB,
                 size_t mC, size_t N, bool parallel, bool simd) {
  const size_t masks[3] = {mA, mB, mC};
  const GroupIndex<3> idx(masks);
  const size_t count = N >> 3;
  if (gate.IsSwapGate()) return SwapKernel<3>(v, idx, mC, mB, mA, count, 0, parallel);
  if (gate.IsControlled() && gate.IsControlQubit(1)) {
    // Two controls (q1, q2) and the target q0: rows and columns 6 and 7.
    const TargetBlock<3> block{idx, mB | mC, mA, count};
    if (gate.IsDiagonal()) return block.Diagonal(v, m(6, 6), m(7, 7), parallel);
    if (gate.IsAntidiagonal()) return block.Antidiagonal(v, m(6, 7), m(7, 6), parallel);
    const auto c = Block<1>(m, 6);
    const size_t controls[2] = {mB, mC};
    return BlockKernel<1, 2>(v, c.data(), &mA, controls, N, parallel, simd);
  }
  if (gate.IsControlled()) {
    // One control (q2): the 4x4 block of rows and columns 4..7 on (q0, q1).
    const auto c = Block<2>(m, 4);
    const size_t targets[2] = {mA, mB};
    return BlockKernel<2, 1>(v, c.data(), targets, &mC, N, parallel, simd);
  }
  DenseKernel<3>(v, m, masks, N, parallel, simd);
}

template <class MatrixClass>
void Dispatch(const Gates::QuantumGate<MatrixClass>& gate, Complex* v, const MatrixClass& m, size_t k, size_t mA,
              size_t mB, size_t mC, size_t N, bool parallel, bool simd) {
  if (k == 1)
    OneQubit(gate, v, m, mA, N, parallel, simd);
  else if (k == 2)
    TwoQubits(gate, v, m, mA, mB, N, parallel, simd);
  else
    ThreeQubits(gate, v, m, mA, mB, mC, N, parallel, simd);
}

}  // namespace

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyOneQubitGate(const Gate& gate, Complex* v,
                                                                          const MatrixClass& m, size_t mA, size_t N) {
  OneQubit(gate, v, m, mA, N, false, true);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyOneQubitGateParallel(const Gate& gate, Complex* v,
                                                                                  const MatrixClass& m, size_t mA,
                                                                                  size_t N) {
  OneQubit(gate, v, m, mA, N, true, true);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyTwoQubitsGate(const Gate& gate, Complex* v,
                                                                           const MatrixClass& m, size_t mA, size_t mB,
                                                                           size_t N) {
  TwoQubits(gate, v, m, mA, mB, N, false, true);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyTwoQubitsGateParallel(const Gate& gate, Complex* v,
                                                                                   const MatrixClass& m, size_t mA,
                                                                                   size_t mB, size_t N) {
  TwoQubits(gate, v, m, mA, mB, N, true, true);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyThreeQubitsGate(const Gate& gate, Complex* v,
                                                                             const MatrixClass& m, size_t mA, size_t mB,
                                                                             size_t mC, size_t N) {
  ThreeQubits(gate, v, m, mA, mB, mC, N, false, true);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyThreeQubitsGateParallel(const Gate& gate, Complex* v,
                                                                                     const MatrixClass& m, size_t mA,
                                                                                     size_t mB, size_t mC, size_t N) {
  ThreeQubits(gate, v, m, mA, mB, mC, N, true, true);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyKernel(const Gate& gate, Complex* v, const MatrixClass& m,
                                                                    size_t k, size_t mA, size_t mB, size_t mC, size_t N,
                                                                    bool parallel) {
  Dispatch(gate, v, m, k, mA, mB, mC, N, parallel, true);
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
                                                                          const MatrixClass& m, size_t k, size_t mA,
                                                                          size_t mB, size_t mC, size_t N) {
  Dispatch(gate, v, m, k, mA, mB, mC, N, false, false);
}

template <class VectorClass, class MatrixClass>
bool QubitRegisterCalculator<VectorClass, MatrixClass>::HasVectorKernels() {
  return TAVRIN_DENSE_AVX2 != 0;
}

template class QubitRegisterCalculator<Eigen::VectorXcd, Eigen::MatrixXcd>;

}  // namespace Vrel
