#include "vrel/fused_block_kernels_avx2.h"

#include <immintrin.h>

#include "vrel/avx2_loops.h"

// Compiled with -mavx2 -mfma (see CMakeLists.txt). Only intrinsics, plain
// arrays and functions of internal linkage appear here, so the linker never
// picks a copy of shared inline code built for the wider instruction set.

namespace Vrel::FusedAvx2 {

namespace {

using Avx2Loops::ForRange;
using Avx2Loops::Index;

// No block bit is position 0: groups 2k and 2k + 1 sit side by side, so one
// register holds the same local entry of both, and each block entry w enters
// broadcast: w * x = addsub(re(w) x, im(w) swap(x)), swap exchanging the real
// and imaginary part of each complex.
template <int K>
void TwoGroups(double* data, const Job& job, int threads) {
  constexpr int D = 1 << K;
  ForRange(threads, job.count / 2, [&](size_t begin, size_t end) {
    const double* const w = job.block;
    size_t offset[D];
    for (int l = 0; l < D; ++l) offset[l] = job.offset[l];
    Index<K> idx;
    for (int m = 0; m < K; ++m) idx.bits[m] = job.sorted_bits[m];
    for (size_t k = begin; k < end; ++k) {
      const size_t base = idx.Base(2 * k);
      __m256d x[D], xs[D];
      for (int l = 0; l < D; ++l) {
        x[l] = _mm256_loadu_pd(data + 2 * (base | offset[l]));
        xs[l] = _mm256_permute_pd(x[l], 0x5);
      }
      for (int r = 0; r < D; ++r) {
        const double* row = w + 2 * r * D;
        __m256d a = _mm256_mul_pd(_mm256_broadcast_sd(row), x[0]);
        __m256d b = _mm256_mul_pd(_mm256_broadcast_sd(row + 1), xs[0]);
        for (int c = 1; c < D; ++c) {
          a = _mm256_fmadd_pd(_mm256_broadcast_sd(row + 2 * c), x[c], a);
          b = _mm256_fmadd_pd(_mm256_broadcast_sd(row + 2 * c + 1), xs[c], b);
        }
        _mm256_storeu_pd(data + 2 * (base | offset[r]), _mm256_addsub_pd(a, b));
      }
    }
  });
}

// Local bit `low` is position 0: output rows r and r | 1 << low of one group
// sit side by side in one register. Each input entry enters through two
// broadcasts (its real and its imaginary part), so no shuffle is needed:
// w * x = re(x) [re w, im w] + im(x) [-im w, re w] per complex.
template <int K>
void Pairs(double* data, const Job& job, int threads) {
  constexpr int D = 1 << K;
  constexpr int P = D / 2;
  const int low = job.low, bit = 1 << low;
  int lows[P];  // the local entries with bit `low` clear, ascending
  for (int s = 0; s < P; ++s) lows[s] = ((s >> low) << (low + 1)) | (s & (bit - 1));
  // Weights for output pair s and input entry l, four doubles each, shared
  // read-only by the team (at most 32 KiB on the caller's stack).
  alignas(32) double w1[4 * P * D], w2[4 * P * D];
  for (int s = 0; s < P; ++s)
    for (int l = 0; l < D; ++l) {
      const double* a = job.block + 2 * (lows[s] * D + l);
      const double* b = job.block + 2 * ((lows[s] | bit) * D + l);
      double* p = w1 + 4 * (s * D + l);
      double* q = w2 + 4 * (s * D + l);
      p[0] = a[0], p[1] = a[1], p[2] = b[0], p[3] = b[1];
      q[0] = -a[1], q[1] = a[0], q[2] = -b[1], q[3] = b[0];
    }
  const double* const pw1 = w1;
  const double* const pw2 = w2;
  ForRange(threads, job.count, [&](size_t begin, size_t end) {
    size_t offset[D], out_offset[P];
    for (int l = 0; l < D; ++l) offset[l] = job.offset[l];
    for (int s = 0; s < P; ++s) out_offset[s] = offset[lows[s]];
    Index<K> idx;
    for (int m = 0; m < K; ++m) idx.bits[m] = job.sorted_bits[m];
    for (size_t k = begin; k < end; ++k) {
      const size_t base = idx.Base(k);
      __m256d re[D], im[D];
      for (int l = 0; l < D; ++l) {
        const double* x = data + 2 * (base | offset[l]);
        re[l] = _mm256_broadcast_sd(x);
        im[l] = _mm256_broadcast_sd(x + 1);
      }
      for (int s = 0; s < P; ++s) {
        const double* p = pw1 + 4 * s * D;
        const double* q = pw2 + 4 * s * D;
        __m256d acc = _mm256_mul_pd(_mm256_loadu_pd(p), re[0]);
        acc = _mm256_fmadd_pd(_mm256_loadu_pd(q), im[0], acc);
        for (int l = 1; l < D; ++l) {
          acc = _mm256_fmadd_pd(_mm256_loadu_pd(p + 4 * l), re[l], acc);
          acc = _mm256_fmadd_pd(_mm256_loadu_pd(q + 4 * l), im[l], acc);
        }
        _mm256_storeu_pd(data + 2 * (base | out_offset[s]), acc);
      }
    }
  });
}

template <int K>
void ApplyK(double* v, const Job& job, int threads) {
  if (job.low < 0)
    TwoGroups<K>(v, job, threads);
  else
    Pairs<K>(v, job, threads);
}

// Two complex products a * b per register (interleaved parts):
// fmaddsub(a, re(b), swap(a) im(b)).
inline __m256d ComplexMul(__m256d a, __m256d b) {
  const __m256d re = _mm256_movedup_pd(b);
  const __m256d im = _mm256_permute_pd(b, 0xF);
  return _mm256_fmaddsub_pd(a, re, _mm256_mul_pd(_mm256_permute_pd(a, 0x5), im));
}

}  // namespace

void ScaleRuns(double* x, const double* w, const double* h, const uint32_t* runs, size_t count, size_t run_length,
               bool odd_only) {
  const __m256d hh = _mm256_setr_pd(h[0], h[1], h[0], h[1]);
  for (size_t r = 0; r < count; ++r) {
    const size_t begin = 2 * static_cast<size_t>(runs[r]), end = begin + 2 * run_length;
    if (odd_only) {
      // The even entry (lanes 0 and 1) keeps its value exactly.
      for (size_t j = begin; j < end; j += 4) {
        const __m256d a = _mm256_loadu_pd(x + j);
        const __m256d weight = ComplexMul(_mm256_loadu_pd(w + j), hh);
        _mm256_storeu_pd(x + j, _mm256_blend_pd(a, ComplexMul(a, weight), 0xC));
      }
      continue;
    }
    for (size_t j = begin; j < end; j += 4) {
      const __m256d weight = ComplexMul(_mm256_loadu_pd(w + j), hh);
      _mm256_storeu_pd(x + j, ComplexMul(_mm256_loadu_pd(x + j), weight));
    }
  }
}

namespace {

inline __m256d Broadcast(const double* c) { return _mm256_setr_pd(c[0], c[1], c[0], c[1]); }

// y times h w (where the mask is set, or everywhere without a mask).
inline __m256d Scale(__m256d y, const double* w, const double* mask, __m256d h) {
  const __m256d z = ComplexMul(y, ComplexMul(_mm256_loadu_pd(w), h));
  return mask != nullptr ? _mm256_blendv_pd(y, z, _mm256_loadu_pd(mask)) : z;
}

// The gate on a pair of registers: real entries (as H's) are one multiply
// each, complex ones a complex product.
template <bool Real>
inline __m256d Mix(__m256d a, __m256d b, __m256d ua, __m256d ub) {
  if constexpr (Real) return _mm256_fmadd_pd(b, ub, _mm256_mul_pd(a, ua));
  return _mm256_add_pd(ComplexMul(a, ua), ComplexMul(b, ub));
}

template <bool Real>
void MixRunsOf(double* x, const double* w, const double* mask, const double* h0, const double* h1, const double* u,
               size_t pair, size_t w_pair, size_t length, size_t runs) {
  auto entry = [](const double* c) { return Real ? _mm256_set1_pd(c[0]) : Broadcast(c); };
  const __m256d u00 = entry(u), u01 = entry(u + 2), u10 = entry(u + 4), u11 = entry(u + 6);
  const __m256d hh0 = h0 != nullptr ? Broadcast(h0) : _mm256_setzero_pd();
  const __m256d hh1 = h1 != nullptr ? Broadcast(h1) : _mm256_setzero_pd();
  const size_t p = 2 * pair, wp = 2 * w_pair;
  for (size_t r = 0; r < runs; ++r) {
    const size_t base = 4 * r * length;
    for (size_t j = base; j < base + 2 * length; j += 4) {
      const __m256d a = _mm256_loadu_pd(x + j), b = _mm256_loadu_pd(x + p + j);
      __m256d y0 = Mix<Real>(a, b, u00, u01);
      __m256d y1 = Mix<Real>(a, b, u10, u11);
      if (h0 != nullptr) y0 = Scale(y0, w + j, mask != nullptr ? mask + j : nullptr, hh0);
      if (h1 != nullptr) y1 = Scale(y1, w + wp + j, mask != nullptr ? mask + wp + j : nullptr, hh1);
      _mm256_storeu_pd(x + j, y0);
      _mm256_storeu_pd(x + p + j, y1);
    }
  }
}

template <bool Real>
void MixNeighboursOf(double* x, const double* w, const double* mask, const double* h, const double* u, size_t count) {
  // Register [a | b] and its halves exchanged [b | a]: u00 a + u01 b in the
  // low half, u11 b + u10 a in the high one.
  const __m256d same = Real ? _mm256_setr_pd(u[0], u[0], u[6], u[6]) : _mm256_setr_pd(u[0], u[1], u[6], u[7]);
  const __m256d other = Real ? _mm256_setr_pd(u[2], u[2], u[4], u[4]) : _mm256_setr_pd(u[2], u[3], u[4], u[5]);
  const __m256d hh = h != nullptr ? Broadcast(h) : _mm256_setzero_pd();
  for (size_t j = 0; j < 2 * count; j += 4) {
    const __m256d r = _mm256_loadu_pd(x + j);
    __m256d y = Mix<Real>(r, _mm256_permute2f128_pd(r, r, 1), same, other);
    if (h != nullptr) y = Scale(y, w + j, mask != nullptr ? mask + j : nullptr, hh);
    _mm256_storeu_pd(x + j, y);
  }
}

bool RealGate(const double* u) { return u[1] == 0.0 && u[3] == 0.0 && u[5] == 0.0 && u[7] == 0.0; }

}  // namespace

void MixRuns(double* x, const double* w, const double* mask, const double* h0, const double* h1, const double* u,
             size_t pair, size_t w_pair, size_t length, size_t runs) {
  if (RealGate(u))
    MixRunsOf<true>(x, w, mask, h0, h1, u, pair, w_pair, length, runs);
  else
    MixRunsOf<false>(x, w, mask, h0, h1, u, pair, w_pair, length, runs);
}

void MixNeighbours(double* x, const double* w, const double* mask, const double* h, const double* u, size_t count) {
  if (RealGate(u))
    MixNeighboursOf<true>(x, w, mask, h, u, count);
  else
    MixNeighboursOf<false>(x, w, mask, h, u, count);
}

void Apply(double* v, const Job& job, int threads) {
  switch (job.k) {
    case 1:
      return ApplyK<1>(v, job, threads);
    case 2:
      return ApplyK<2>(v, job, threads);
    case 3:
      return ApplyK<3>(v, job, threads);
    case 4:
      return ApplyK<4>(v, job, threads);
    default:
      return ApplyK<5>(v, job, threads);
  }
}

}  // namespace Vrel::FusedAvx2
