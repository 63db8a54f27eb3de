#include "vrel/fused_block_kernels.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "vrel/fused_block_kernels_avx2.h"
#include "vrel/qubit_register_calculator.h"
#include "vrel/qubit_register_calculator_avx2.h"

namespace Vrel::FusedBlockKernels {

namespace {

using Complex = std::complex<double>;

// Complex product written out: the library operator checks for NaN results
// and may call a slow helper; blocks hold finite products of gate matrices.
inline Complex Mul(const Complex& a, const Complex& b) {
  return Complex(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
}

// Where the groups of a block sit: the sorted bit positions for the zero
// insertion, and the offset of every local entry from the group's base.
template <int K>
struct Layout {
  static constexpr int D = 1 << K;
  std::array<unsigned, K> sorted{};
  std::array<size_t, D> offset{};

  explicit Layout(const unsigned* bits) {
    for (int m = 0; m < K; ++m) sorted[m] = bits[m];
    std::sort(sorted.begin(), sorted.end());
    for (int l = 0; l < D; ++l)
      for (int m = 0; m < K; ++m)
        if (l & (1 << m)) offset[l] |= size_t{1} << bits[m];
  }
  // The counter k with a zero bit inserted at each sorted position, bottom
  // up: the index of the group's entry with all block bits clear.
  size_t Base(size_t k) const {
    for (int m = 0; m < K; ++m) {
      const size_t low = k & ((size_t{1} << sorted[m]) - 1);
      k = ((k ^ low) << 1) | low;
    }
    return k;
  }
};

template <int K>
void Scalar(Complex* v, size_t N, const Complex* block, const unsigned* bits, bool parallel) {
  constexpr int D = 1 << K;
  const Layout<K> layout(bits);
  DenseLoopPolicy::ForRange(parallel, N >> K, [&](size_t begin, size_t end) {
    // Local copies, so the compiler need not reload them after each store.
    const Layout<K> local = layout;
    Complex c[D * D];
    std::copy(block, block + D * D, c);
    for (size_t k = begin; k < end; ++k) {
      const size_t base = local.Base(k);
      Complex a[D];
      for (int l = 0; l < D; ++l) a[l] = v[base | local.offset[l]];
      for (int r = 0; r < D; ++r) {
        Complex acc = Mul(c[r * D], a[0]);
        for (int col = 1; col < D; ++col) acc += Mul(c[r * D + col], a[col]);
        v[base | local.offset[r]] = acc;
      }
    }
  });
}

template <int K>
void Vector(Complex* v, size_t N, const Complex* block, const unsigned* bits, bool parallel) {
  const Layout<K> layout(bits);
  FusedAvx2::Job job;
  job.k = K;
  job.block = reinterpret_cast<const double*>(block);
  for (int m = 0; m < K; ++m) job.sorted_bits[m] = layout.sorted[m];
  for (int l = 0; l < (1 << K); ++l) job.offset[l] = layout.offset[l];
  for (int m = 0; m < K; ++m)
    if (bits[m] == 0) job.low = m;
  job.count = N >> K;
  // Without a block bit at position 0 the vector form takes two groups per
  // step, so its loop has half as many iterations.
  const size_t loops = job.low < 0 ? job.count / 2 : job.count;
  FusedAvx2::Apply(reinterpret_cast<double*>(v), job, DenseLoopPolicy::Threads(parallel, loops));
}

// f(std::integral_constant<int, k>) for the widths 1..kMaxQubits: the
// kernels get the width as a compile-time size.
template <class F>
void ByWidth(size_t k, const F& f) {
  switch (k) {
    case 1:
      return f(std::integral_constant<int, 1>{});
    case 2:
      return f(std::integral_constant<int, 2>{});
    case 3:
      return f(std::integral_constant<int, 3>{});
    case 4:
      return f(std::integral_constant<int, 4>{});
    default:
      return f(std::integral_constant<int, 5>{});
  }
}

}  // namespace

void ApplyScalar(Complex* v, size_t N, const Complex* block, const unsigned* bits, size_t k) {
  ByWidth(k, [&](auto width) { Scalar<width.value>(v, N, block, bits, false); });
}

void Apply(Complex* v, size_t N, const Complex* block, const unsigned* bits, size_t k, bool parallel) {
  if (DenseAvx2::CpuHasAvx2Fma())
    ByWidth(k, [&](auto width) { Vector<width.value>(v, N, block, bits, parallel); });
  else
    ByWidth(k, [&](auto width) { Scalar<width.value>(v, N, block, bits, parallel); });
}

}  // namespace Vrel::FusedBlockKernels
