#include "vrel/fused_block_kernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <type_traits>
#include <vector>

#include "vrel/fused_block_kernels_avx2.h"
#include "vrel/qubit_register_calculator.h"
#include "vrel/qubit_register_calculator_avx2.h"

namespace Vrel::FusedBlockKernels {

namespace {

using Complex = std::complex<double>;

// `c` with a zero inserted at each of the sorted bit positions `bits`, so
// that counting c over a range visits the numbers whose bits there are clear.
inline size_t WithZerosAt(size_t c, const unsigned* bits, size_t count) {
  for (size_t f = 0; f < count; ++f) {
    const size_t low = c & ((size_t{1} << bits[f]) - 1);
    c = ((c ^ low) << 1) | low;
  }
  return c;
}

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

// ------------------------------------------------------ diagonal blocks

// Entries per chunk of the diagonal pass: its runs (at most 2^10 of 8 bytes)
// stay in L1 beside the table.
constexpr unsigned kChunkBits = 10;

// Chunks per piece of work that a thread of the factored passes takes at a
// time: 2^14 entries (256 KiB), thousands of pieces from n = 24 up.
constexpr size_t kPieceChunks = 16;

// A run of consecutive entries of a chunk that share the table index of the
// block bits inside the chunk.
struct Run {
  uint32_t offset;  // from the chunk's first entry
  uint32_t low;     // the table-index bits of the block bits inside the chunk
};

// The local bits m whose clear half of the table is exactly 1: the entries
// with bits[m] clear are left as they are.
size_t UnitHalves(const Complex* table, size_t k) {
  const size_t d = size_t{1} << k;
  size_t mask = 0;
  for (size_t m = 0; m < k; ++m) {
    bool unit = true;
    for (size_t t = 0; t < d && unit; ++t)
      if (((t >> m) & 1) == 0 && table[t] != Complex(1.0, 0.0)) unit = false;
    if (unit) mask |= size_t{1} << m;
  }
  return mask;
}

}  // namespace

void ApplyDiagonalScalar(Complex* v, size_t N, const Complex* table, const unsigned* bits, size_t k) {
  for (size_t i = 0; i < N; ++i) {
    size_t t = 0;
    for (size_t m = 0; m < k; ++m) t |= ((i >> bits[m]) & 1) << m;
    v[i] = Mul(v[i], table[t]);
  }
}

void ApplyDiagonal(Complex* v, size_t N, const Complex* table, const unsigned* bits, size_t k, bool parallel) {
  const unsigned n = static_cast<unsigned>(std::countr_zero(N));
  const unsigned chunk_bits = std::min(n, kChunkBits);
  const size_t skip = UnitHalves(table, k);

  // Inside a chunk: runs of 2^p entries, p the lowest block bit in the chunk
  // (one run per chunk when none is), without the runs that a skipped bit
  // clears.
  unsigned p = chunk_bits;
  for (size_t m = 0; m < k; ++m) p = std::min(p, bits[m]);
  std::vector<Run> runs;
  for (size_t offset = 0; offset < (size_t{1} << chunk_bits); offset += size_t{1} << p) {
    Run run{static_cast<uint32_t>(offset), 0};
    bool kept = true;
    for (size_t m = 0; m < k; ++m) {
      if (bits[m] >= chunk_bits) continue;
      if ((offset >> bits[m]) & 1)
        run.low |= uint32_t{1} << m;
      else if ((skip >> m) & 1)
        kept = false;
    }
    if (kept) runs.push_back(run);
  }
  // Above it: the chunk number, with the skipped bits set (zeros inserted at
  // their sorted positions into a counter, then filled).
  unsigned high[kMaxDiagonalQubits], high_local[kMaxDiagonalQubits], fixed_bits[kMaxDiagonalQubits];
  size_t num_high = 0, num_fixed = 0, fixed = 0;
  for (size_t m = 0; m < k; ++m) {
    if (bits[m] < chunk_bits) continue;
    high[num_high] = bits[m] - chunk_bits;
    high_local[num_high++] = static_cast<unsigned>(m);
    if ((skip >> m) & 1) {
      fixed_bits[num_fixed++] = bits[m] - chunk_bits;
      fixed |= size_t{1} << (bits[m] - chunk_bits);
    }
  }
  std::sort(fixed_bits, fixed_bits + num_fixed);
  const size_t chunks = (N >> chunk_bits) >> num_fixed;
  const size_t run_length = size_t{1} << std::min(p, chunk_bits);

  auto body = [&](size_t begin, size_t end) {
    const Run* const first = runs.data();
    const size_t count = runs.size();
    for (size_t c = begin; c < end; ++c) {
      size_t id = WithZerosAt(c, fixed_bits, num_fixed);
      id |= fixed;
      size_t hi = 0;
      for (size_t m = 0; m < num_high; ++m) hi |= ((id >> high[m]) & 1) << high_local[m];
      Complex* const chunk = v + (id << chunk_bits);
      if (run_length == 1) {
        for (size_t r = 0; r < count; ++r) {
          Complex& x = chunk[first[r].offset];
          x = Mul(x, table[hi | first[r].low]);
        }
      } else {
        for (size_t r = 0; r < count; ++r) {
          const Complex d = table[hi | first[r].low];
          Complex* const x = chunk + first[r].offset;
          for (size_t j = 0; j < run_length; ++j) x[j] = Mul(x[j], d);
        }
      }
    }
  };
  // The team follows the entries visited, as a one-qubit gate's does its
  // pairs of entries.
  const size_t visited = chunks * runs.size() * run_length;
  const int threads =
      static_cast<int>(std::min<size_t>(static_cast<size_t>(DenseLoopPolicy::Threads(parallel, visited / 2)), chunks));
  DenseLoopPolicy::ForRangeOn(threads, chunks, body);
}

void ApplyFactoredDiagonalScalar(Complex* v, size_t N, uint64_t controls, const Complex* factors, const unsigned* bits,
                                 size_t k, Complex constant) {
  for (size_t i = 0; i < N; ++i) {
    if ((i & controls) != controls) continue;
    Complex w = constant;
    for (size_t m = 0; m < k; ++m) w = Mul(w, factors[2 * m + ((i >> bits[m]) & 1)]);
    v[i] = Mul(v[i], w);
  }
}

namespace {

// The factored passes' weights inside a chunk: entry o of a chunk of
// 2^chunk_bits gets the constant times the factor of each bit below
// chunk_bits.
std::vector<Complex> ChunkWeights(unsigned chunk_bits, const Complex* factors, const unsigned* bits, size_t k,
                                  Complex constant) {
  const size_t chunk = size_t{1} << chunk_bits;
  std::vector<Complex> weights(chunk, constant);
  for (size_t m = 0; m < k; ++m) {
    if (bits[m] >= chunk_bits) continue;
    for (size_t o = 0; o < chunk; ++o) weights[o] = Mul(weights[o], factors[2 * m + ((o >> bits[m]) & 1)]);
  }
  return weights;
}

// The factors of the bits at and above chunk_bits, read once per chunk from
// the chunk's number.
struct ChunkFactors {
  ChunkFactors(unsigned chunk_bits, const Complex* factors, const unsigned* bits, size_t k) {
    for (size_t m = 0; m < k; ++m) {
      if (bits[m] < chunk_bits) continue;
      high.push_back(bits[m] - chunk_bits);
      high_factors.push_back(factors[2 * m]);
      high_factors.push_back(factors[2 * m + 1]);
    }
  }
  Complex Weight(size_t id) const {
    Complex h(1.0, 0.0);
    for (size_t m = 0; m < high.size(); ++m) h = Mul(h, high_factors[2 * m + ((id >> high[m]) & 1)]);
    return h;
  }
  std::vector<unsigned> high;
  std::vector<Complex> high_factors;
};

}  // namespace

void ApplyFactoredDiagonal(Complex* v, size_t N, uint64_t controls, const Complex* factors, const unsigned* bits,
                           size_t k, Complex constant, bool parallel) {
  const unsigned n = static_cast<unsigned>(std::countr_zero(N));
  const unsigned chunk_bits = std::min(n, kChunkBits);
  const size_t chunk = size_t{1} << chunk_bits;

  // The weights of the bits inside a chunk (and the constant).
  const uint64_t low_controls = controls & (chunk - 1);
  const std::vector<Complex> weights = ChunkWeights(chunk_bits, factors, bits, k, constant);
  // Runs of 2^p entries that hold every control from bit 1 up, p the lowest
  // such control (one run per chunk when there is none); a control on bit 0
  // leaves the even entries of each run as they are.
  const bool odd_only = (low_controls & 1) != 0;
  const uint64_t skipped = low_controls & ~uint64_t{1};
  const unsigned p = skipped != 0 ? static_cast<unsigned>(std::countr_zero(skipped)) : chunk_bits;
  const size_t run_length = size_t{1} << p;
  std::vector<uint32_t> runs;
  for (size_t o = 0; o < chunk; o += run_length)
    if ((o & skipped) == skipped) runs.push_back(static_cast<uint32_t>(o));

  // Above the chunk: the chunk number with the controls set (zeros inserted
  // at their sorted positions into a counter, then filled), and the factors
  // read per chunk.
  const uint64_t high_controls = controls >> chunk_bits;
  unsigned fixed_bits[64];
  size_t num_fixed = 0;
  for (unsigned q = 0; q < 64; ++q)
    if ((high_controls >> q) & 1) fixed_bits[num_fixed++] = q;
  const ChunkFactors above(chunk_bits, factors, bits, k);
  const size_t chunks = (N >> chunk_bits) >> num_fixed;
  // The vector form takes two entries per register.
  const bool vector = run_length >= 2 && DenseAvx2::CpuHasAvx2Fma();

  auto body = [&](size_t begin, size_t end) {
    const Complex* const w = weights.data();
    const uint32_t* const first = runs.data();
    const size_t count = runs.size();
    for (size_t c = begin; c < end; ++c) {
      size_t id = WithZerosAt(c, fixed_bits, num_fixed);
      id |= high_controls;
      const Complex h = above.Weight(id);
      Complex* const x = v + (id << chunk_bits);
      if (vector) {
        FusedAvx2::ScaleRuns(reinterpret_cast<double*>(x), reinterpret_cast<const double*>(w),
                             reinterpret_cast<const double*>(&h), first, count, run_length, odd_only);
        continue;
      }
      const size_t step = odd_only ? 2 : 1;
      for (size_t r = 0; r < count; ++r) {
        const size_t o = first[r] + (odd_only ? 1 : 0);
        for (size_t j = o; j < first[r] + run_length; j += step) x[j] = Mul(x[j], Mul(h, w[j]));
      }
    }
  };
  const size_t visited = chunks * runs.size() * run_length;
  const int threads =
      static_cast<int>(std::min<size_t>(static_cast<size_t>(DenseLoopPolicy::Threads(parallel, visited / 2)), chunks));
  DenseLoopPolicy::ForPiecesOn(threads, chunks, kPieceChunks, body);
}

void ApplyGateThenFactoredDiagonal(Complex* v, size_t N, const Complex* gate, unsigned target, uint64_t controls,
                                   const Complex* factors, const unsigned* bits, size_t k, Complex constant,
                                   bool parallel) {
  const unsigned n = static_cast<unsigned>(std::countr_zero(N));
  const unsigned chunk_bits = std::min(n, kChunkBits);
  const size_t chunk = size_t{1} << chunk_bits;

  // Inside a chunk: the weights of its bits (and the constant), and which
  // entries hold the controls inside it (two doubles of all-one bits each,
  // for the vector form's blend; none when there is no such control).
  const uint64_t low_controls = controls & (chunk - 1);
  const std::vector<Complex> weights = ChunkWeights(chunk_bits, factors, bits, k, constant);
  std::vector<double> mask;
  if (low_controls != 0) {
    mask.resize(2 * chunk);
    const double set = std::bit_cast<double>(~uint64_t{0});
    for (size_t o = 0; o < chunk; ++o) mask[2 * o] = mask[2 * o + 1] = (o & low_controls) == low_controls ? set : 0.0;
  }
  // Above it: the chunk's controls and its weight.
  const uint64_t high_controls = controls >> chunk_bits;
  const ChunkFactors above(chunk_bits, factors, bits, k);
  // The weight of chunk `id` in h; false when a control above the chunk is
  // clear (the chunk then gets the gate alone).
  auto chunk_weight = [&](size_t id, Complex& h) {
    if ((id & high_controls) != high_controls) return false;
    h = above.Weight(id);
    return true;
  };

  // The work comes in chunks when the target lies inside one, else in pairs
  // of chunks that differ in the target.
  const bool across = target >= chunk_bits;
  const size_t units = across ? (N >> chunk_bits) / 2 : N >> chunk_bits;
  const size_t pair = size_t{1} << target;
  const bool vector = chunk >= 2 && DenseAvx2::CpuHasAvx2Fma();
  const Complex u00 = gate[0], u01 = gate[1], u10 = gate[2], u11 = gate[3];

  auto body = [&](size_t begin, size_t end) {
    const Complex* const w = weights.data();
    const double* const m = mask.empty() ? nullptr : mask.data();
    const double* const wd = reinterpret_cast<const double*>(w);
    const double* const gd = reinterpret_cast<const double*>(gate);
    auto kept = [&](size_t o) { return m == nullptr || (o & low_controls) == low_controls; };
    for (size_t unit = begin; unit < end; ++unit) {
      Complex h0, h1;
      if (across) {
        const unsigned t = target - chunk_bits;
        const size_t low = unit & ((size_t{1} << t) - 1);
        const size_t id0 = ((unit ^ low) << 1) | low, id1 = id0 | (size_t{1} << t);
        const bool on0 = chunk_weight(id0, h0), on1 = chunk_weight(id1, h1);
        Complex* const x = v + (id0 << chunk_bits);
        if (vector) {
          FusedAvx2::MixRuns(reinterpret_cast<double*>(x), wd, m, on0 ? reinterpret_cast<const double*>(&h0) : nullptr,
                             on1 ? reinterpret_cast<const double*>(&h1) : nullptr, gd, pair, 0, chunk, 1);
          continue;
        }
        for (size_t o = 0; o < chunk; ++o) {
          const Complex a = x[o], b = x[o + pair];
          const Complex y0 = Mul(u00, a) + Mul(u01, b), y1 = Mul(u10, a) + Mul(u11, b);
          x[o] = on0 && kept(o) ? Mul(y0, Mul(h0, w[o])) : y0;
          x[o + pair] = on1 && kept(o) ? Mul(y1, Mul(h1, w[o])) : y1;
        }
        continue;
      }
      const bool on = chunk_weight(unit, h0);
      const double* const hd = on ? reinterpret_cast<const double*>(&h0) : nullptr;
      Complex* const x = v + (unit << chunk_bits);
      if (vector && target == 0) {
        FusedAvx2::MixNeighbours(reinterpret_cast<double*>(x), wd, m, hd, gd, chunk);
        continue;
      }
      if (vector) {
        FusedAvx2::MixRuns(reinterpret_cast<double*>(x), wd, m, hd, hd, gd, pair, pair, pair, chunk / (2 * pair));
        continue;
      }
      for (size_t o = 0; o < chunk; ++o) {
        if (o & pair) continue;
        const Complex a = x[o], b = x[o + pair];
        const Complex y0 = Mul(u00, a) + Mul(u01, b), y1 = Mul(u10, a) + Mul(u11, b);
        x[o] = on && kept(o) ? Mul(y0, Mul(h0, w[o])) : y0;
        x[o + pair] = on && kept(o + pair) ? Mul(y1, Mul(h0, w[o + pair])) : y1;
      }
    }
  };
  const int threads =
      static_cast<int>(std::min<size_t>(static_cast<size_t>(DenseLoopPolicy::Threads(parallel, N / 2)), units));
  DenseLoopPolicy::ForPiecesOn(threads, units, kPieceChunks, body);
}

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
