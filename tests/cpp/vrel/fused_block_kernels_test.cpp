#include "vrel/fused_block_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "test_support/dense_reference.h"
#include "vrel/qubit_register_calculator.h"

namespace {

using Mat = Eigen::MatrixXcd;
using Vec = Eigen::VectorXcd;
using Complex = std::complex<double>;

// A matrix with independent complex Gaussian entries: every entry matters,
// so a misplaced row, column or offset shows.
Mat RandomMatrix(size_t d, std::mt19937_64& rng) {
  std::normal_distribution<double> normal;
  Mat m(d, d);
  for (size_t r = 0; r < d; ++r)
    for (size_t c = 0; c < d; ++c) m(r, c) = Complex(normal(rng), normal(rng));
  return m;
}

std::vector<Complex> RowMajor(const Mat& m) {
  std::vector<Complex> out;
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) out.push_back(m(r, c));
  return out;
}

// The placements that matter for the index arithmetic: the lowest bits (the
// vector form's pair layout), the highest, gaps, and orders that are not
// ascending (bits[0] is the low local bit whatever its position).
std::vector<std::vector<unsigned>> Placements(size_t k, unsigned n, std::mt19937_64& rng) {
  std::vector<std::vector<unsigned>> out;
  std::vector<unsigned> low(k), high(k), spread(k);
  std::iota(low.begin(), low.end(), 0u);
  for (size_t m = 0; m < k; ++m) high[m] = n - static_cast<unsigned>(k) + static_cast<unsigned>(m);
  for (size_t m = 0; m < k; ++m) spread[m] = static_cast<unsigned>(m * (n - 1) / std::max<size_t>(k - 1, 1));
  out = {low, high, spread};
  std::vector<unsigned> reversed = spread;
  std::reverse(reversed.begin(), reversed.end());
  out.push_back(reversed);
  std::vector<unsigned> all(n);
  std::iota(all.begin(), all.end(), 0u);
  for (int r = 0; r < 12; ++r) {
    std::shuffle(all.begin(), all.end(), rng);
    out.emplace_back(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k));
  }
  return out;
}

// Every width and placement on a 7-qubit register, vector and scalar forms,
// against the permuted Kronecker product I (x) M of the block.
TEST(FusedBlockKernels, MatchKroneckerReferenceForEveryWidthAndPlacement) {
  const unsigned n = 7;
  const uint64_t seed = 5151;
  std::mt19937_64 rng(seed);
  for (size_t k = 1; k <= Vrel::FusedBlockKernels::kMaxQubits; ++k) {
    for (const auto& bits : Placements(k, n, rng)) {
      const Mat m = RandomMatrix(size_t{1} << k, rng);
      const std::vector<Complex> block = RowMajor(m);
      const Vec psi = TestSupport::RandomState(n, rng);
      const std::vector<size_t> qubits(bits.begin(), bits.end());
      const Vec want = TestSupport::Embed(m, n, qubits) * psi;
      Vec vector = psi, scalar = psi;
      Vrel::FusedBlockKernels::Apply(vector.data(), vector.size(), block.data(), bits.data(), k, false);
      Vrel::FusedBlockKernels::ApplyScalar(scalar.data(), scalar.size(), block.data(), bits.data(), k);
      std::string where = "seed " + std::to_string(seed) + " k " + std::to_string(k) + " bits";
      for (unsigned b : bits) where += " " + std::to_string(b);
      const double scale = want.cwiseAbs().maxCoeff();
      EXPECT_LT(TestSupport::MaxAbsDiff(vector, want), 1e-13 * scale) << where;
      EXPECT_LT(TestSupport::MaxAbsDiff(scalar, want), 1e-13 * scale) << where;
    }
  }
}

// Above the parallel threshold the team splits the groups; the result is the
// block applied from its definition, and the block may fill the register.
TEST(FusedBlockKernels, ParallelFormMatchesDefinition) {
  const uint64_t seed = 6262;
  std::mt19937_64 rng(seed);
  const struct {
    unsigned n;
    std::vector<unsigned> bits;
  } cases[] = {
      {15, {0, 7, 14}}, {15, {14, 13}}, {15, {3, 0, 9, 12, 6}}, {14, {1, 2, 3, 4}}, {5, {4, 2, 0, 1, 3}},
  };
  for (const auto& c : cases) {
    const size_t k = c.bits.size();
    const Mat m = RandomMatrix(size_t{1} << k, rng);
    const std::vector<Complex> block = RowMajor(m);
    const Vec psi = TestSupport::RandomState(c.n, rng);
    const Vec want = TestSupport::ApplyLocal(m, std::vector<size_t>(c.bits.begin(), c.bits.end()), psi);
    Vec v = psi;
    Vrel::FusedBlockKernels::Apply(v.data(), v.size(), block.data(), c.bits.data(), k, true);
    EXPECT_LT(TestSupport::MaxAbsDiff(v, want), 1e-13 * want.cwiseAbs().maxCoeff())
        << "seed " << seed << " n " << c.n << " k " << k;
  }
}

}  // namespace
