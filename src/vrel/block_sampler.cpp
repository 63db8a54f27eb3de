#include "vrel/block_sampler.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <random>
#include <stdexcept>
#include <vector>

#include "utils/split_mix.h"

namespace Vrel::BlockSampler {

namespace {

// The blocks whose shots are split in one parallel pass. Their drawn pairs
// are held until the pass ends and then handed on in order, so the memory in
// flight stays at most kWave * kBlockSize pairs (16 MiB) however many shots
// are drawn.
constexpr size_t kWave = 256;

// A counter-based stream: output k is the (k + 1)-th SplitMix64 output from
// the key. Cheap to start, so every block gets its own, keyed by its index.
class Stream {
 public:
  using result_type = uint64_t;
  explicit Stream(uint64_t key) : key_(key) {}
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~result_type{0}; }
  result_type operator()() { return Utils::SplitMix64(key_, counter_++); }
  /// Uniform in [0, 1) with 53 random bits.
  double Uniform() { return static_cast<double>((*this)() >> 11) * 0x1.0p-53; }

 private:
  uint64_t key_;
  uint64_t counter_ = 0;
};

// Splits `count` shots over cells 0 .. m-1 of weights w (at least one
// positive) and calls emit(cell, shots) in ascending cell order for every
// cell that got shots. `scratch` is reused between calls.
template <class Emit>
void Distribute(const double* w, size_t m, uint64_t count, Stream& rng, std::vector<double>& scratch,
                const Emit& emit) {
  // The last cell with weight takes whatever rounding leaves over, so a cell
  // of weight 0 is never drawn.
  size_t last = m;
  while (last > 0 && !(w[last - 1] > 0.0)) --last;
  if (last == 0 || count == 0) return;
  --last;

  if (count <= m) {
    // Few shots: sorted uniform draws over the total, walked along the
    // running sum (cell j takes the draws in [sum_{<j}, sum_{<=j})).
    double total = 0.0;
    for (size_t j = 0; j <= last; ++j) total += w[j];
    scratch.resize(static_cast<size_t>(count));
    for (auto& x : scratch) x = total * rng.Uniform();
    std::sort(scratch.begin(), scratch.end());
    size_t k = 0;
    double running = 0.0;
    for (size_t j = 0; j < last && k < count; ++j) {
      running += w[j];
      const size_t start = k;
      while (k < count && scratch[k] < running) ++k;
      if (k > start) emit(j, k - start);
    }
    if (k < count) emit(last, count - k);
    return;
  }

  // Many shots: cell j gets Binomial(left, w_j / mass of cells j..last), the
  // exact multinomial split, in O(m) draws whatever the shot count. The mass
  // is summed from the end, so the last cell's ratio is exactly 1.
  scratch.resize(last + 1);
  double suffix = 0.0;
  for (size_t j = last + 1; j-- > 0;) {
    suffix += w[j];
    scratch[j] = suffix;
  }
  uint64_t left = count;
  for (size_t j = 0; j < last && left > 0; ++j) {
    if (!(w[j] > 0.0)) continue;
    const double p = w[j] / scratch[j];
    const uint64_t c = p >= 1.0 ? left : std::binomial_distribution<uint64_t>(left, p)(rng);
    if (c > 0) {
      emit(j, c);
      left -= c;
    }
  }
  if (left > 0) emit(last, left);
}

// body(i) for i in [0, count) on `threads` threads (serially for 1), with any
// exception carried out of the parallel region and rethrown.
template <class Body>
void ForEach(int threads, size_t count, const Body& body) {
  if (threads <= 1 || count <= 1) {
    for (size_t i = 0; i < count; ++i) body(i);
    return;
  }
  std::exception_ptr failure;
  const int64_t n = static_cast<int64_t>(count);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (int64_t i = 0; i < n; ++i) {
    try {
      body(static_cast<size_t>(i));
    } catch (...) {
#pragma omp critical(tavrin_block_sampler_failure)
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// |a_i|^2 of a state vector.
struct BornWeights {
  const std::complex<double>* amplitudes;

  // Sum over [begin, end); a non-finite entry makes the sum non-finite.
  double Sum(size_t begin, size_t end, int& error) const {
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i) sum += std::norm(amplitudes[i]);
    if (!std::isfinite(sum)) error = 1;
    return sum;
  }
  void Fill(size_t begin, size_t end, double* out) const {
    for (size_t i = begin; i < end; ++i) out[i - begin] = std::norm(amplitudes[i]);
  }
  [[noreturn]] static void Throw(int) {
    throw std::invalid_argument("Cannot sample from weights that are negative or not finite");
  }
  static void CheckTotal(double total) {
    if (!(total > 0.0)) throw std::logic_error("Cannot sample from an empty distribution");
  }
};

// The populations Re rho(i, i) of a column-major density matrix, with the
// checks of a measurement: an entry that is not a real number, or clearly
// negative, means the matrix is no state.
struct PopulationWeights {
  const std::complex<double>* rho;
  size_t stride;  // dimension + 1: from one diagonal entry to the next

  static int Check(const std::complex<double>& z) {
    if (!std::isfinite(z.real()) || !std::isfinite(z.imag()) || std::abs(z.imag()) > 1e-10) return 1;
    if (z.real() < -1e-12) return 2;
    return 0;
  }
  double Sum(size_t begin, size_t end, int& error) const {
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i) {
      const std::complex<double>& z = rho[i * stride];
      if (const int e = Check(z)) {
        error = e;
        return 0.0;
      }
      sum += std::max(z.real(), 0.0);
    }
    return sum;
  }
  void Fill(size_t begin, size_t end, double* out) const {
    for (size_t i = begin; i < end; ++i) out[i - begin] = std::max(rho[i * stride].real(), 0.0);
  }
  [[noreturn]] static void Throw(int error) {
    if (error == 1) throw std::domain_error("Density-matrix populations must be finite and real");
    throw std::domain_error("Density-matrix populations must be non-negative");
  }
  static void CheckTotal(double total) {
    if (!std::isfinite(total) || total <= 1e-20)
      throw std::domain_error("Cannot sample a state with no probability mass");
  }
};

template <class Weights>
void SampleBlocks(const Weights& weights, size_t size, uint64_t shots, uint64_t seed, int threads, const Sink& sink) {
  const size_t blocks = (size + kBlockSize - 1) / kBlockSize;
  const auto block_end = [size](size_t b) { return std::min(size, (b + 1) * kBlockSize); };

  // Pass 1: the mass of every block, with the first failing block's error.
  std::vector<double> mass(blocks, 0.0);
  std::vector<int> errors(blocks, 0);
  ForEach(threads, blocks, [&](size_t b) { mass[b] = weights.Sum(b * kBlockSize, block_end(b), errors[b]); });
  for (size_t b = 0; b < blocks; ++b)
    if (errors[b] != 0) Weights::Throw(errors[b]);
  double total = 0.0;
  for (double m : mass) total += m;
  Weights::CheckTotal(total);
  if (shots == 0) return;

  // The shots of every block; stream 0 is the run's, stream b + 1 block b's.
  std::vector<IndexCount> busy;
  {
    Stream rng(Utils::SplitMix64(seed, 0));
    std::vector<double> scratch;
    Distribute(mass.data(), blocks, shots, rng, scratch,
               [&busy](size_t b, uint64_t c) { busy.push_back({static_cast<uint64_t>(b), c}); });
  }
  std::vector<double>().swap(mass);

  // Pass 2, a wave of busy blocks at a time: each splits its shots over its
  // indices into its own list; the lists then go to the sink in block order.
  std::vector<std::vector<IndexCount>> drawn(std::min(kWave, busy.size()));
  for (size_t first = 0; first < busy.size(); first += kWave) {
    const size_t wave = std::min(kWave, busy.size() - first);
    const auto split = [&](size_t e, std::vector<double>& w, std::vector<double>& scratch) {
      const IndexCount& block = busy[first + e];
      const size_t begin = static_cast<size_t>(block.index) * kBlockSize, end = block_end(block.index);
      w.resize(end - begin);
      weights.Fill(begin, end, w.data());
      std::vector<IndexCount>& out = drawn[e];
      out.clear();
      Stream rng(Utils::SplitMix64(seed, block.index + 1));
      Distribute(w.data(), w.size(), block.count, rng, scratch,
                 [&out, begin](size_t j, uint64_t c) { out.push_back({static_cast<uint64_t>(begin + j), c}); });
    };
    if (threads <= 1 || wave <= 1) {
      std::vector<double> w, scratch;
      for (size_t e = 0; e < wave; ++e) split(e, w, scratch);
    } else {
      std::exception_ptr failure;
      const int64_t n = static_cast<int64_t>(wave);
#pragma omp parallel num_threads(threads)
      {
        std::vector<double> w, scratch;
#pragma omp for schedule(dynamic, 1)
        for (int64_t e = 0; e < n; ++e) {
          try {
            split(static_cast<size_t>(e), w, scratch);
          } catch (...) {
#pragma omp critical(tavrin_block_sampler_failure)
            if (!failure) failure = std::current_exception();
          }
        }
      }
      if (failure) std::rethrow_exception(failure);
    }
    for (size_t e = 0; e < wave; ++e)
      if (!drawn[e].empty()) sink(drawn[e].data(), drawn[e].size());
  }
}

}  // namespace

void SampleAmplitudes(const std::complex<double>* amplitudes, size_t size, uint64_t shots, uint64_t seed, int threads,
                      const Sink& sink) {
  SampleBlocks(BornWeights{amplitudes}, size, shots, seed, threads, sink);
}

void SamplePopulations(const std::complex<double>* rho, size_t dimension, uint64_t shots, uint64_t seed, int threads,
                       const Sink& sink) {
  SampleBlocks(PopulationWeights{rho, dimension + 1}, dimension, shots, seed, threads, sink);
}

}  // namespace Vrel::BlockSampler
