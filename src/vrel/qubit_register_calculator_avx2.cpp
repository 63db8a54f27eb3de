#include "vrel/qubit_register_calculator_avx2.h"

#include <immintrin.h>

#include "vrel/avx2_loops.h"

// Compiled with -mavx2 -mfma (see CMakeLists.txt). Only intrinsics, plain
// arrays and functions of internal linkage appear here, so the linker never
// picks a copy of shared inline code built for the wider instruction set.

namespace Vrel::DenseAvx2 {

namespace {

using Avx2Loops::ForRange;
using Avx2Loops::Index;
using Avx2Loops::InsertZero;

// A complex product w * u is addsub(wr * u, wi * swap(u)) with swap
// exchanging re and im in each complex; one register holds two amplitudes.

// No gate bit is qubit 0: the groups of counters 2k and 2k + 1 sit side by
// side, so each register carries the same local entry of two groups and the
// block multiplies broadcast entries.
// With `Odd`, bit 0 is a control left out of the gate bits: the two groups of
// a register are its control-off and control-on halves, and the control-off
// lane keeps its input.
// With `Real`, every entry of the block is real: a product is then one
// multiply per register, and neither the re/im exchange nor its products run.
template <int K, int F, bool Odd, bool Real>
void TwoGroups(double* data, const BlockJob& job, int threads) {
  constexpr int D = 1 << K;
  ForRange(threads, job.count / 2, [&](size_t begin, size_t end) {
    __m256d mr[D * D], mi[D * D];
    for (int e = 0; e < D * D; ++e) {
      mr[e] = _mm256_set1_pd(job.block[2 * e]);
      mi[e] = _mm256_set1_pd(job.block[2 * e + 1]);
    }
    size_t offset[D];
    for (int l = 0; l < D; ++l) offset[l] = job.offset[l];
    Index<K + F> idx;
    for (int m = 0; m < K + F; ++m) idx.bits[m] = job.sorted_bits[m];
    const size_t fixed = job.fixed;
    for (size_t k = begin; k < end; ++k) {
      const size_t base = idx.Base(2 * k) | fixed;
      __m256d x[D], xs[D];
      for (int l = 0; l < D; ++l) {
        x[l] = _mm256_loadu_pd(data + 2 * (base | offset[l]));
        if constexpr (!Real) xs[l] = _mm256_permute_pd(x[l], 0x5);
      }
      for (int r = 0; r < D; ++r) {
        __m256d y;
        if constexpr (Real) {
          y = _mm256_mul_pd(mr[r * D], x[0]);
          for (int c = 1; c < D; ++c) y = _mm256_fmadd_pd(mr[r * D + c], x[c], y);
        } else {
          __m256d a = _mm256_mul_pd(mr[r * D], x[0]);
          __m256d b = _mm256_mul_pd(mi[r * D], xs[0]);
          for (int c = 1; c < D; ++c) {
            a = _mm256_fmadd_pd(mr[r * D + c], x[c], a);
            b = _mm256_fmadd_pd(mi[r * D + c], xs[c], b);
          }
          y = _mm256_addsub_pd(a, b);
        }
        _mm256_storeu_pd(data + 2 * (base | offset[r]), Odd ? _mm256_blend_pd(x[r], y, 0xC) : y);
      }
    }
  });
}

// Target `low_target` is qubit 0: an output register holds the local entries r
// and r | bit(low) of one group, which sit side by side. Each input entry x_l
// enters through two broadcast loads (its real and its imaginary part), so no
// shuffle is needed: w * x = re(x) [wr, wi] + im(x) [-wi, wr] per complex.
template <int K, int F>
void Pairs(double* data, const BlockJob& job, int threads) {
  constexpr int D = 1 << K;
  constexpr int P = D / 2;
  const int low = job.low_target, bit = 1 << low;
  int lows[P];  // the local entries with bit `low` clear, ascending
  for (int s = 0; s < P; ++s) lows[s] = ((s >> low) << (low + 1)) | (s & (bit - 1));
  ForRange(threads, job.count, [&](size_t begin, size_t end) {
    // For output pair s (rows r = lows[s] and r | bit) and input entry l.
    __m256d w1[P * D], w2[P * D];
    for (int s = 0; s < P; ++s)
      for (int l = 0; l < D; ++l) {
        const int r = lows[s];
        const double* a = job.block + 2 * (r * D + l);
        const double* b = job.block + 2 * ((r | bit) * D + l);
        w1[s * D + l] = _mm256_setr_pd(a[0], a[1], b[0], b[1]);
        w2[s * D + l] = _mm256_setr_pd(-a[1], a[0], -b[1], b[0]);
      }
    size_t offset[D], out_offset[P];
    for (int l = 0; l < D; ++l) offset[l] = job.offset[l];
    for (int s = 0; s < P; ++s) out_offset[s] = offset[lows[s]];
    Index<K + F> idx;
    for (int m = 0; m < K + F; ++m) idx.bits[m] = job.sorted_bits[m];
    const size_t fixed = job.fixed;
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
        _mm256_storeu_pd(data + 2 * (base | out_offset[s]), acc);
      }
    }
  });
}

template <int K, int F>
void Apply(double* v, const BlockJob& job, int threads) {
  bool real = true;
  for (int e = 0; e < (1 << K) * (1 << K); ++e) real = real && job.block[2 * e + 1] == 0.0;
  if (job.control_on_low_bit)
    real ? TwoGroups<K, F, true, true>(v, job, threads) : TwoGroups<K, F, true, false>(v, job, threads);
  else if (job.low_target < 0)
    real ? TwoGroups<K, F, false, true>(v, job, threads) : TwoGroups<K, F, false, false>(v, job, threads);
  else
    Pairs<K, F>(v, job, threads);
}

// ------------------------------------------------------------- lane kernels

// body(p, span, step) over the runs of registers in [0, job.count); `p`
// points at the run's first register A and the run's registers lie `step`
// doubles apart, `span` doubles in all. Below the lowest gate bit b other
// than 0, successive counters are successive registers (step 4). When the
// gate bits are 1..c, such runs would hold one register each, so they are
// taken one level up: below the next gate bit, successive counters are
// registers 2^c apart (step 4 x 2^c).
template <class F>
void ForRegisterRuns(double* data, const LaneJob& job, int threads, const F& body) {
  int c = 0;
  while (c < job.bits && job.sorted_bits[c] == static_cast<unsigned>(c + 1)) ++c;
  const size_t run = c < job.bits ? size_t{1} << (job.sorted_bits[c] - c - 1) : job.count;
  const size_t step = size_t{4} << c;
  ForRange(threads, job.count, [&](size_t begin, size_t end) {
    const F local = body;
    const int bits = job.bits;
    unsigned sorted[3];
    for (int m = 0; m < 3; ++m) sorted[m] = job.sorted_bits[m];
    const size_t fixed = job.fixed;
    for (size_t k = begin; k < end;) {
      const size_t stop = (k | (run - 1)) + 1 < end ? (k | (run - 1)) + 1 : end;
      size_t base = k << 1;
      for (int m = 0; m < bits; ++m) base = InsertZero(base, sorted[m]);
      local(data + 2 * (base | fixed), (stop - k) * step, step);
      k = stop;
    }
  });
}

// Entrywise complex product of two registers: w * x with w split into its
// duplicated real parts wr and imaginary parts wi.
inline __m256d CMul(__m256d wr, __m256d wi, __m256d x) {
  return _mm256_fmaddsub_pd(wr, x, _mm256_mul_pd(wi, _mm256_permute_pd(x, 0x5)));
}
inline __m256d RealParts(const double* w) { return _mm256_setr_pd(w[0], w[0], w[2], w[2]); }
inline __m256d ImagParts(const double* w) { return _mm256_setr_pd(w[1], w[1], w[3], w[3]); }

// The lanes of a register exchanged.
inline __m256d SwapHalves(__m256d x) { return _mm256_permute2f128_pd(x, x, 0x01); }

template <bool Unit>
void Lanes(double* data, const LaneJob& job, int threads) {
  const size_t a = 2 * job.off_a, b = 2 * job.off_b;
  const __m256d ar = RealParts(job.w_a), ai = ImagParts(job.w_a);
  const __m256d br = RealParts(job.w_b), bi = ImagParts(job.w_b);
  switch (job.op) {
    case LaneOp::Scale:
      return ForRegisterRuns(data, job, threads, [=](double* p, size_t span, size_t step) {
        for (size_t j = 0; j < span; j += step) _mm256_storeu_pd(p + a + j, CMul(ar, ai, _mm256_loadu_pd(p + a + j)));
      });
    case LaneOp::ScaleTwo:
      return ForRegisterRuns(data, job, threads, [=](double* p, size_t span, size_t step) {
        for (size_t j = 0; j < span; j += step) {
          _mm256_storeu_pd(p + a + j, CMul(ar, ai, _mm256_loadu_pd(p + a + j)));
          _mm256_storeu_pd(p + b + j, CMul(br, bi, _mm256_loadu_pd(p + b + j)));
        }
      });
    case LaneOp::Mix:
      return ForRegisterRuns(data, job, threads, [=](double* p, size_t span, size_t step) {
        for (size_t j = 0; j < span; j += step) {
          const __m256d x = _mm256_loadu_pd(p + a + j);
          const __m256d y = _mm256_add_pd(CMul(ar, ai, x), CMul(br, bi, SwapHalves(x)));
          _mm256_storeu_pd(p + a + j, y);
        }
      });
    case LaneOp::MixReal:
      return ForRegisterRuns(data, job, threads, [=](double* p, size_t span, size_t step) {
        for (size_t j = 0; j < span; j += step) {
          const __m256d x = _mm256_loadu_pd(p + a + j);
          _mm256_storeu_pd(p + a + j, _mm256_fmadd_pd(ar, x, _mm256_mul_pd(br, SwapHalves(x))));
        }
      });
    case LaneOp::SwapLanes:
      return ForRegisterRuns(data, job, threads, [=](double* p, size_t span, size_t step) {
        for (size_t j = 0; j < span; j += step) {
          const __m256d x = SwapHalves(_mm256_loadu_pd(p + a + j));
          _mm256_storeu_pd(p + a + j, Unit ? x : CMul(ar, ai, x));
        }
      });
    case LaneOp::ExchangeOdd:
      return ForRegisterRuns(data, job, threads, [=](double* p, size_t span, size_t step) {
        for (size_t j = 0; j < span; j += step) {
          const __m256d x = _mm256_loadu_pd(p + a + j), y = _mm256_loadu_pd(p + b + j);
          const __m256d into_a = Unit ? y : CMul(ar, ai, y), into_b = Unit ? x : CMul(br, bi, x);
          _mm256_storeu_pd(p + a + j, _mm256_blend_pd(x, into_a, 0xC));
          _mm256_storeu_pd(p + b + j, _mm256_blend_pd(y, into_b, 0xC));
        }
      });
    case LaneOp::Cross:
      return ForRegisterRuns(data, job, threads, [=](double* p, size_t span, size_t step) {
        for (size_t j = 0; j < span; j += step) {
          const __m256d x = _mm256_loadu_pd(p + a + j), y = _mm256_loadu_pd(p + b + j);
          _mm256_storeu_pd(p + a + j, _mm256_permute2f128_pd(x, y, 0x20));
          _mm256_storeu_pd(p + b + j, _mm256_permute2f128_pd(x, y, 0x31));
        }
      });
  }
}

}  // namespace

void ApplyLanes(double* v, const LaneJob& job, int threads) {
  if (job.unit)
    Lanes<true>(v, job, threads);
  else
    Lanes<false>(v, job, threads);
}

void ApplyBlock(double* v, const BlockJob& job, int threads) {
  switch (job.k * 4 + job.f) {
    case 4:
      return Apply<1, 0>(v, job, threads);
    case 8:
      return Apply<2, 0>(v, job, threads);
    case 12:
      return Apply<3, 0>(v, job, threads);
    case 16:
      return Apply<4, 0>(v, job, threads);
    case 5:
      return Apply<1, 1>(v, job, threads);
    case 6:
      return Apply<1, 2>(v, job, threads);
    default:
      return Apply<2, 1>(v, job, threads);
  }
}

}  // namespace Vrel::DenseAvx2
