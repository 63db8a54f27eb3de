#pragma once

// Many shots from a dense distribution without a table per outcome.
//
// The weights are cut into blocks of kBlockSize consecutive indices. One pass
// sums each block (in parallel over blocks); the shots are then split over the
// blocks by a multinomial draw, and each block with shots splits its share
// over its own indices the same way (again in parallel over blocks). A split
// of c shots over m cells uses c sorted uniform draws walked along the running
// sum when c <= m, and conditional binomial draws (cell j gets Binomial(shots
// left, w_j / mass left)) otherwise, so the cost is O(N + shots log(N/shots))
// at most and never grows with shots beyond the cell count. Extra memory is
// one double per block, per-thread scratch of a block, and the drawn pairs of
// the blocks in flight: far below the weights themselves.
//
// Every block draws from its own counter-based stream keyed by the run's seed
// and the block index, so a seeded run gives the same counts whatever the
// thread count. Rounding can leave the running sum of a block a little below
// its total: the draws past the end go to the last index with weight, never to
// one of weight 0.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace Vrel {

/// One drawn basis index and the number of shots that gave it.
struct IndexCount {
  uint64_t index;
  uint64_t count;
};

namespace BlockSampler {

/// Indices per block: small enough that a block's weights and draws stay in
/// the core's cache, large enough that the per-block work dwarfs scheduling.
inline constexpr size_t kBlockSize = 4096;

/// Receives the drawn indices of one block (distinct, ascending); blocks
/// arrive in ascending order, from the calling thread. Counts add up to the
/// shots asked for.
using Sink = std::function<void(const IndexCount* entries, size_t size)>;

/// Draws `shots` indices i of [0, size) with probability |a_i|^2 / sum |a|^2.
/// `threads` is the team size of the parallel passes (1: serial). Throws,
/// before anything reaches the sink, std::invalid_argument "Cannot sample
/// from weights that are negative or not finite" when an |a_i|^2 is not
/// finite, and std::logic_error "Cannot sample from an empty distribution"
/// when every amplitude is 0. No shots draw nothing.
void SampleAmplitudes(const std::complex<double>* amplitudes, size_t size, uint64_t shots, uint64_t seed, int threads,
                      const Sink& sink);

/// Draws `shots` indices i of [0, dimension) with probability p_i / sum p,
/// p_i = Re rho(i, i) of the column-major `dimension` x `dimension` matrix
/// (entries above -1e-12 clipped at 0). Throws, before anything reaches the
/// sink, std::domain_error "Density-matrix populations must be finite and
/// real" (a diagonal entry not finite or with |Im| > 1e-10), "Density-matrix
/// populations must be non-negative" (Re < -1e-12), and "Cannot sample a
/// state with no probability mass" when the populations add up to at most
/// 1e-20.
void SamplePopulations(const std::complex<double>* rho, size_t dimension, uint64_t shots, uint64_t seed, int threads,
                       const Sink& sink);

}  // namespace BlockSampler

}  // namespace Vrel
