#include "vrel/qubit_register_calculator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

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

template <class F>
inline void ForEach(bool parallel, size_t count, const F& body) {
  DenseLoopPolicy::For(parallel, count, body);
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

// A dense 2^K x 2^K matrix on K bits: the general kernel of every arity.
template <int K, class MatrixClass>
void DenseKernel(Complex* v, const MatrixClass& m, const size_t* masks, size_t N, bool parallel) {
  constexpr int D = 1 << K;
  std::array<Complex, D * D> c;
  for (int r = 0; r < D; ++r)
    for (int col = 0; col < D; ++col) c[r * D + col] = m(r, col);
  std::array<size_t, D> offset{};
  for (int l = 0; l < D; ++l)
    for (int b = 0; b < K; ++b)
      if (l & (1 << b)) offset[l] |= masks[b];
  const GroupIndex<K> index(masks);
  ForEach(parallel, N >> K, [&](size_t k) {
    const size_t base = index.Base(k);
    Complex a[D];
    for (int l = 0; l < D; ++l) a[l] = v[base | offset[l]];
    for (int r = 0; r < D; ++r) {
      Complex acc = Mul(c[r * D], a[0]);
      for (int col = 1; col < D; ++col) acc += Mul(c[r * D + col], a[col]);
      v[base | offset[r]] = acc;
    }
  });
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
      ForEach(parallel, count, [&](size_t k) {
        const size_t i1 = idx.Base(k) | f | t;
        v[i1] = Mul(v[i1], d1);
      });
    } else {
      ForEach(parallel, count, [&](size_t k) {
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
      ForEach(parallel, count, [&](size_t k) {
        const size_t i0 = idx.Base(k) | f;
        std::swap(v[i0], v[i0 | t]);
      });
    } else {
      ForEach(parallel, count, [&](size_t k) {
        const size_t i0 = idx.Base(k) | f;
        const Complex x0 = v[i0], x1 = v[i0 | t];
        v[i0] = Mul(a01, x1);
        v[i0 | t] = Mul(a10, x0);
      });
    }
  }

  void General(Complex* v, const Complex& m00, const Complex& m01, const Complex& m10, const Complex& m11,
               bool parallel) const {
    const size_t f = fixed, t = mT;
    const GroupIndex<K> idx = index;
    ForEach(parallel, count, [&](size_t k) {
      const size_t i0 = idx.Base(k) | f;
      const Complex x0 = v[i0], x1 = v[i0 | t];
      v[i0] = Mul(m00, x0) + Mul(m01, x1);
      v[i0 | t] = Mul(m10, x0) + Mul(m11, x1);
    });
  }
};

// Exchanges the entries `fixed | mX` and `fixed | mY` of every group.
template <int K>
void SwapKernel(Complex* v, const GroupIndex<K>& idx, size_t fixed, size_t mX, size_t mY, size_t count, int phase,
                bool parallel) {
  // phase 0: plain exchange; +1: both entries times i; -1: both times -i.
  if (phase == 0) {
    ForEach(parallel, count, [&](size_t k) {
      const size_t base = idx.Base(k) | fixed;
      std::swap(v[base | mX], v[base | mY]);
    });
  } else if (phase > 0) {
    ForEach(parallel, count, [&](size_t k) {
      const size_t base = idx.Base(k) | fixed;
      const Complex x = v[base | mX], y = v[base | mY];
      v[base | mX] = TimesI(y);
      v[base | mY] = TimesI(x);
    });
  } else {
    ForEach(parallel, count, [&](size_t k) {
      const size_t base = idx.Base(k) | fixed;
      const Complex x = v[base | mX], y = v[base | mY];
      v[base | mX] = TimesMinusI(y);
      v[base | mY] = TimesMinusI(x);
    });
  }
}

template <class MatrixClass>
void OneQubit(const Gates::QuantumGate<MatrixClass>& gate, Complex* v, const MatrixClass& m, size_t mA, size_t N,
              bool parallel) {
  const size_t masks[1] = {mA};
  const TargetBlock<1> block{GroupIndex<1>(masks), 0, mA, N >> 1};
  if (gate.IsDiagonal())
    block.Diagonal(v, m(0, 0), m(1, 1), parallel);
  else if (gate.IsAntidiagonal())
    block.Antidiagonal(v, m(0, 1), m(1, 0), parallel);
  else
    block.General(v, m(0, 0), m(0, 1), m(1, 0), m(1, 1), parallel);
}

template <class MatrixClass>
void TwoQubits(const Gates::QuantumGate<MatrixClass>& gate, Complex* v, const MatrixClass& m, size_t mA, size_t mB,
               size_t N, bool parallel) {
  const size_t masks[2] = {mA, mB};
  const GroupIndex<2> idx(masks);
  const size_t count = N >> 2;
  if (gate.IsSwapGate()) return SwapKernel<2>(v, idx, 0, mB, mA, count, 0, parallel);
  if (gate.IsISwapGate()) return SwapKernel<2>(v, idx, 0, mB, mA, count, +1, parallel);
  if (gate.IsISwapDagGate()) return SwapKernel<2>(v, idx, 0, mB, mA, count, -1, parallel);
  if (!gate.IsControlled()) return DenseKernel<2>(v, m, masks, N, parallel);
  const TargetBlock<2> block{idx, mB, mA, count};
  if (gate.IsDiagonal())
    block.Diagonal(v, m(2, 2), m(3, 3), parallel);
  else if (gate.IsAntidiagonal())
    block.Antidiagonal(v, m(2, 3), m(3, 2), parallel);
  else
    block.General(v, m(2, 2), m(2, 3), m(3, 2), m(3, 3), parallel);
}

template <class MatrixClass>
void ThreeQubits(const Gates::QuantumGate<MatrixClass>& gate, Complex* v, const MatrixClass& m, size_t mA, size_t mB,
                 size_t mC, size_t N, bool parallel) {
  const size_t masks[3] = {mA, mB, mC};
  const GroupIndex<3> idx(masks);
  const size_t count = N >> 3;
  if (gate.IsSwapGate()) return SwapKernel<3>(v, idx, mC, mB, mA, count, 0, parallel);
  if (gate.IsControlled() && gate.IsControlQubit(1)) {
    const TargetBlock<3> block{idx, mB | mC, mA, count};
    if (gate.IsDiagonal())
      block.Diagonal(v, m(6, 6), m(7, 7), parallel);
    else if (gate.IsAntidiagonal())
      block.Antidiagonal(v, m(6, 7), m(7, 6), parallel);
    else
      block.General(v, m(6, 6), m(6, 7), m(7, 6), m(7, 7), parallel);
    return;
  }
  if (gate.IsControlled()) {
    // One control (q2): the 4x4 block of rows and columns 4..7 on (q0, q1).
    std::array<Complex, 16> c;
    for (int r = 0; r < 4; ++r)
      for (int col = 0; col < 4; ++col) c[r * 4 + col] = m(4 + r, 4 + col);
    const size_t offset[4] = {0, mA, mB, mA | mB};
    ForEach(parallel, count, [&](size_t k) {
      const size_t base = idx.Base(k) | mC;
      Complex a[4];
      for (int l = 0; l < 4; ++l) a[l] = v[base | offset[l]];
      for (int r = 0; r < 4; ++r)
        v[base | offset[r]] =
            Mul(c[r * 4], a[0]) + Mul(c[r * 4 + 1], a[1]) + Mul(c[r * 4 + 2], a[2]) + Mul(c[r * 4 + 3], a[3]);
    });
    return;
  }
  DenseKernel<3>(v, m, masks, N, parallel);
}

}  // namespace

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyOneQubitGate(const Gate& gate, Complex* v,
                                                                          const MatrixClass& m, size_t mA, size_t N) {
  OneQubit(gate, v, m, mA, N, false);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyOneQubitGateParallel(const Gate& gate, Complex* v,
                                                                                  const MatrixClass& m, size_t mA,
                                                                                  size_t N) {
  OneQubit(gate, v, m, mA, N, true);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyTwoQubitsGate(const Gate& gate, Complex* v,
                                                                           const MatrixClass& m, size_t mA, size_t mB,
                                                                           size_t N) {
  TwoQubits(gate, v, m, mA, mB, N, false);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyTwoQubitsGateParallel(const Gate& gate, Complex* v,
                                                                                   const MatrixClass& m, size_t mA,
                                                                                   size_t mB, size_t N) {
  TwoQubits(gate, v, m, mA, mB, N, true);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyThreeQubitsGate(const Gate& gate, Complex* v,
                                                                             const MatrixClass& m, size_t mA,
                                                                             size_t mB, size_t mC, size_t N) {
  ThreeQubits(gate, v, m, mA, mB, mC, N, false);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyThreeQubitsGateParallel(const Gate& gate, Complex* v,
                                                                                     const MatrixClass& m, size_t mA,
                                                                                     size_t mB, size_t mC, size_t N) {
  ThreeQubits(gate, v, m, mA, mB, mC, N, true);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyKernel(const Gate& gate, Complex* v,
                                                                    const MatrixClass& m, size_t k, size_t mA,
                                                                    size_t mB, size_t mC, size_t N, bool parallel) {
  if (k == 1)
    OneQubit(gate, v, m, mA, N, parallel);
  else if (k == 2)
    TwoQubits(gate, v, m, mA, mB, N, parallel);
  else
    ThreeQubits(gate, v, m, mA, mB, mC, N, parallel);
}

template <class VectorClass, class MatrixClass>
void QubitRegisterCalculator<VectorClass, MatrixClass>::ApplyDenseKernel(Complex* v, const MatrixClass& m, size_t k,
                                                                         const size_t* masks, size_t N,
                                                                         bool parallel) {
  switch (k) {
    case 1:
      return DenseKernel<1>(v, m, masks, N, parallel);
    case 2:
      return DenseKernel<2>(v, m, masks, N, parallel);
    case 3:
      return DenseKernel<3>(v, m, masks, N, parallel);
    default:
      return DenseKernel<4>(v, m, masks, N, parallel);
  }
}

template class QubitRegisterCalculator<Eigen::VectorXcd, Eigen::MatrixXcd>;

}  // namespace Vrel
