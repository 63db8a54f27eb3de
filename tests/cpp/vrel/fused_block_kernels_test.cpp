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

// A diagonal block as a product of factors on one or two of its local bits,
// each a random phase per local value; a controlled factor leaves the
// entries with its control bit clear alone.
struct Factor {
  std::vector<size_t> local;   // local bits, low first
  std::vector<Complex> phase;  // per value of those bits
};

std::vector<Factor> RandomFactors(size_t k, int common_control, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> angle(-3.1, 3.1);
  std::vector<Factor> out;
  if (common_control >= 0) {
    // Controlled phases from the common control to every other bit, and a
    // phase on the control itself: the table's control-clear half is 1.
    const size_t c = static_cast<size_t>(common_control);
    out.push_back({{c}, {1.0, std::polar(1.0, angle(rng))}});
    for (size_t m = 0; m < k; ++m)
      if (m != c) out.push_back({{m, c}, {1.0, 1.0, std::polar(1.0, angle(rng)), std::polar(1.0, angle(rng))}});
    return out;
  }
  for (size_t m = 0; m < k; ++m) {
    out.push_back({{m}, {std::polar(1.0, angle(rng)), std::polar(1.0, angle(rng))}});
    if (k > 1) {
      Factor pair{{m, (m + 1 + rng() % (k - 1)) % k}, {}};
      for (int v = 0; v < 4; ++v) pair.phase.push_back(std::polar(1.0, angle(rng)));
      out.push_back(pair);
    }
  }
  return out;
}

// Every width from 1 to the limit, on placements low, high, spread, reversed
// and shuffled; tables with and without a common control (whose clear half
// must come back bit for bit unchanged); serial and parallel. Reference:
// each amplitude times the product of the factors at its own bits.
TEST(FusedBlockKernels, DiagonalMatchesFactorProductForEveryWidth) {
  const uint64_t seed = 7171;
  std::mt19937_64 rng(seed);
  const unsigned n = 15;
  for (size_t k = 1; k <= Vrel::FusedBlockKernels::kMaxDiagonalQubits; ++k) {
    auto placements = Placements(k, n, rng);
    placements.resize(6);
    for (const auto& bits : placements) {
      for (int common : {-1, static_cast<int>(k / 2)}) {
        const auto factors = RandomFactors(k, common, rng);
        std::vector<Complex> table(size_t{1} << k);
        for (size_t t = 0; t < table.size(); ++t) {
          Complex d = 1.0;
          for (const auto& f : factors) {
            size_t l = 0;
            for (size_t j = 0; j < f.local.size(); ++j) l |= ((t >> f.local[j]) & 1) << j;
            d *= f.phase[l];
          }
          table[t] = d;
        }
        const Vec psi = TestSupport::RandomState(n, rng);
        Vec want = psi;
        for (Eigen::Index i = 0; i < psi.size(); ++i)
          for (const auto& f : factors) {
            size_t l = 0;
            for (size_t j = 0; j < f.local.size(); ++j) l |= ((static_cast<size_t>(i) >> bits[f.local[j]]) & 1) << j;
            want(i) *= f.phase[l];
          }
        std::string where =
            "seed " + std::to_string(seed) + " k " + std::to_string(k) + " common " + std::to_string(common) + " bits";
        for (unsigned b : bits) where += " " + std::to_string(b);
        for (bool parallel : {false, true}) {
          Vec got = psi;
          Vrel::FusedBlockKernels::ApplyDiagonal(got.data(), got.size(), table.data(), bits.data(), k, parallel);
          EXPECT_LT(TestSupport::MaxAbsDiff(got, want), 1e-13) << where << " parallel " << parallel;
          if (common >= 0) {
            const size_t control = size_t{1} << bits[static_cast<size_t>(common)];
            for (Eigen::Index i = 0; i < psi.size(); ++i)
              if ((static_cast<size_t>(i) & control) == 0) ASSERT_EQ(got(i), psi(i)) << where << " entry " << i;
          }
        }
        Vec scalar = psi;
        Vrel::FusedBlockKernels::ApplyDiagonalScalar(scalar.data(), scalar.size(), table.data(), bits.data(), k);
        EXPECT_LT(TestSupport::MaxAbsDiff(scalar, want), 1e-13) << where << " scalar";
      }
    }
  }
}

// Tables that are no product of small factors (independent phases), on a
// register small enough for the dense Kronecker reference, including a
// block over the whole register.
TEST(FusedBlockKernels, DiagonalMatchesKroneckerReference) {
  const unsigned n = 7;
  const uint64_t seed = 7272;
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  for (size_t k = 1; k <= n; ++k) {
    for (const auto& bits : Placements(k, n, rng)) {
      std::vector<Complex> table(size_t{1} << k);
      for (auto& d : table) d = Complex(normal(rng), normal(rng));
      const Mat m = Eigen::Map<const Vec>(table.data(), static_cast<Eigen::Index>(table.size())).asDiagonal();
      const Vec psi = TestSupport::RandomState(n, rng);
      const Vec want = TestSupport::Embed(m, n, std::vector<size_t>(bits.begin(), bits.end())) * psi;
      Vec got = psi;
      Vrel::FusedBlockKernels::ApplyDiagonal(got.data(), got.size(), table.data(), bits.data(), k, false);
      EXPECT_LT(TestSupport::MaxAbsDiff(got, want), 1e-13 * want.cwiseAbs().maxCoeff())
          << "seed " << seed << " k " << k;
    }
  }
}

// Factored diagonals, alone and after a one-qubit gate, against the
// definition: the gate applied entry by entry (TestSupport::ApplyLocal), then
// every entry with the controls set times the constant and its bits' factors.
// Registers below, at and above the chunk of 2^10 entries; targets on qubit
// 0, 1, inside the chunk, on its first bit above and the top qubit; controls
// below and above the target, on the target itself, on bits 0 and 1 (the
// vector form's blend and pair runs) and above the chunk; a complex and a
// real gate (the vector form's two products); serial and parallel. Entries
// outside the controls come back bit for bit from the diagonal alone.
TEST(FusedBlockKernels, FactoredDiagonalMatchesDefinition) {
  const uint64_t seed = 7474;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> angle(-3.2, 3.2);
  struct Case {
    unsigned n;
    unsigned target;
    std::vector<unsigned> controls;
  };
  const std::vector<Case> cases = {
      {13, 0, {0}},  {13, 0, {5}},       {13, 1, {0}},      {13, 1, {1, 7}},   {13, 5, {2, 9}},   {13, 5, {5}},
      {13, 9, {}},   {13, 10, {10}},     {13, 10, {3, 12}}, {13, 12, {0, 12}}, {13, 12, {11}},    {13, 4, {1, 11}},
      {12, 11, {0}}, {10, 9, {9}},       {10, 0, {}},       {4, 3, {0, 2}},    {4, 0, {3}},       {1, 0, {0}},
      {1, 0, {}},    {14, 13, {13, 10}}, {14, 2, {1, 3}},   {11, 7, {10}},     {13, 3, {0, 1, 2}}};
  for (const Case& c : cases) {
    uint64_t controls = 0;
    for (unsigned q : c.controls) controls |= uint64_t{1} << q;
    // Factors on a random share of the other qubits (the target among them
    // when it is no control).
    std::vector<unsigned> bits;
    for (unsigned q = 0; q < c.n; ++q)
      if (((controls >> q) & 1) == 0 && (q == c.target || rng() % 3 != 0)) bits.push_back(q);
    std::vector<Complex> factors;
    for (size_t m = 0; m < bits.size(); ++m) {
      factors.push_back(std::polar(1.0, angle(rng)));
      factors.push_back(std::polar(1.0, angle(rng)));
    }
    const Complex constant = std::polar(1.0, angle(rng));
    auto diagonal = [&](Vec psi) {
      for (Eigen::Index i = 0; i < psi.size(); ++i) {
        const size_t index = static_cast<size_t>(i);
        if ((index & controls) != controls) continue;
        Complex d = constant;
        for (size_t m = 0; m < bits.size(); ++m) d *= factors[2 * m + ((index >> bits[m]) & 1)];
        psi(i) *= d;
      }
      return psi;
    };
    Mat real(2, 2);
    real << 0.6, 0.8, 0.8, -0.6;
    const Vec psi = TestSupport::RandomState(c.n, rng);
    std::string where = "seed " + std::to_string(seed) + " n " + std::to_string(c.n) + " target " +
                        std::to_string(c.target) + " controls";
    for (unsigned q : c.controls) where += " " + std::to_string(q);

    const Vec want_alone = diagonal(psi);
    Vec scalar = psi;
    Vrel::FusedBlockKernels::ApplyFactoredDiagonalScalar(scalar.data(), scalar.size(), controls, factors.data(),
                                                         bits.data(), bits.size(), constant);
    EXPECT_LT(TestSupport::MaxAbsDiff(scalar, want_alone), 1e-13) << where << " scalar";
    for (bool parallel : {false, true}) {
      Vec got = psi;
      Vrel::FusedBlockKernels::ApplyFactoredDiagonal(got.data(), got.size(), controls, factors.data(), bits.data(),
                                                     bits.size(), constant, parallel);
      EXPECT_LT(TestSupport::MaxAbsDiff(got, want_alone), 1e-13) << where << " parallel " << parallel;
      for (Eigen::Index i = 0; i < psi.size(); ++i)
        if ((static_cast<size_t>(i) & controls) != controls) ASSERT_EQ(got(i), psi(i)) << where << " entry " << i;

      for (const Mat& gate : {RandomMatrix(2, rng), real}) {
        const Vec want = diagonal(TestSupport::ApplyLocal(gate, {c.target}, psi));
        const std::vector<Complex> rows = RowMajor(gate);
        Vec mixed = psi;
        Vrel::FusedBlockKernels::ApplyGateThenFactoredDiagonal(mixed.data(), mixed.size(), rows.data(), c.target,
                                                               controls, factors.data(), bits.data(), bits.size(),
                                                               constant, parallel);
        EXPECT_LT(TestSupport::MaxAbsDiff(mixed, want), 1e-12 * want.cwiseAbs().maxCoeff())
            << where << " with gate, parallel " << parallel << " real " << (gate.imag().norm() == 0.0);
      }
    }
  }
}
