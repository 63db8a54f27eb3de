#include "utils/tensor.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <complex>
#include <cstdint>
#include <iostream>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/address_space.h"
#include "utils/interrupt.h"
#include "utils/memory_headroom.h"
#include "vrel/allocation_error.h"

namespace {

using cd = std::complex<double>;
using Tensor = Utils::Tensor<cd, std::valarray<cd>>;
using Pairs = Tensor::IndexPairs;

Tensor RandomTensor(const std::vector<size_t>& extents, std::mt19937_64& rng) {
  std::normal_distribution<double> nd;
  Tensor t(extents);
  for (int64_t i = 0; i < t.GetSize(); ++i) t.At(static_cast<size_t>(i)) = cd(nd(rng), nd(rng));
  return t;
}

// Reference written from the definition: every pair of elements of A and B
// whose contracted coordinates agree adds its product to the result element
// named by the free coordinates (A's ascending, then B's ascending).
std::vector<cd> BruteForce(const Tensor& a, const Tensor& b, const Pairs& pairs, std::vector<size_t>& extents_out) {
  std::vector<bool> con_a(a.GetRank(), false), con_b(b.GetRank(), false);
  for (auto [i, j] : pairs) con_a[i] = con_b[j] = true;
  extents_out.clear();
  for (size_t k = 0; k < a.GetRank(); ++k)
    if (!con_a[k]) extents_out.push_back(a.GetExtents()[k]);
  for (size_t k = 0; k < b.GetRank(); ++k)
    if (!con_b[k]) extents_out.push_back(b.GetExtents()[k]);
  if (extents_out.empty()) extents_out.push_back(1);
  size_t size = 1;
  for (size_t e : extents_out) size *= e;
  std::vector<cd> out(size, 0.0);
  for (int64_t fa = 0; fa < a.GetSize(); ++fa) {
    const auto ca = a.IndexToCoordinates(static_cast<uint64_t>(fa));
    for (int64_t fb = 0; fb < b.GetSize(); ++fb) {
      const auto cb = b.IndexToCoordinates(static_cast<uint64_t>(fb));
      bool match = true;
      for (auto [i, j] : pairs) match &= (ca[i] == cb[j]);
      if (!match) continue;
      std::vector<size_t> free;
      for (size_t k = 0; k < a.GetRank(); ++k)
        if (!con_a[k]) free.push_back(ca[k]);
      for (size_t k = 0; k < b.GetRank(); ++k)
        if (!con_b[k]) free.push_back(cb[k]);
      size_t pos = 0, stride = 1;
      for (size_t k = 0; k < free.size(); ++k) {
        pos += free[k] * stride;
        stride *= extents_out[k];
      }
      out[pos] += a.At(static_cast<size_t>(fa)) * b.At(static_cast<size_t>(fb));
    }
  }
  return out;
}

void ExpectEqual(const Tensor& t, const std::vector<size_t>& extents, const std::vector<cd>& values, double tol) {
  ASSERT_EQ(t.GetExtents(), extents);
  ASSERT_EQ(static_cast<size_t>(t.GetSize()), values.size());
  for (size_t i = 0; i < values.size(); ++i) ASSERT_LT(std::abs(t.At(i) - values[i]), tol) << "element " << i;
}

TEST(TensorTest, OffsetAndCoordinatesFollowFirstIndexFastest) {
  Tensor t({2, 3, 2});
  EXPECT_EQ(t.GetSize(), 12);
  EXPECT_EQ(t.Offset({1, 2, 1}), 1u + 2u * (2u + 3u * 1u));
  EXPECT_EQ(t.IndexToCoordinates(0), (std::vector<size_t>{0, 0, 0}));
  Tensor cube({2, 2, 2});
  EXPECT_EQ(cube.IndexToCoordinates(5), (std::vector<size_t>{1, 0, 1}));
  for (size_t p = 0; p < 12; ++p) EXPECT_EQ(t.Offset(t.IndexToCoordinates(p)), p);
  t[{1, 2, 1}] = cd(3, -1);
  EXPECT_EQ(t.At(11), cd(3, -1));
}

TEST(TensorTest, SmallContractionsFromTheDefinition) {
  Tensor u({2}), v({2});
  u.At(0) = cd(1, 2);
  u.At(1) = cd(0, 1);
  v.At(0) = cd(3, 0);
  v.At(1) = cd(1, -1);
  // Inner product without conjugation.
  const Tensor s = u.Contract(v, {{0, 0}}, false);
  ASSERT_EQ(s.GetExtents(), std::vector<size_t>{1});
  EXPECT_LT(std::abs(s.At(0) - (cd(1, 2) * cd(3, 0) + cd(0, 1) * cd(1, -1))), 1e-15);

  // Outer product: A's indices first.
  const Tensor o = u.Contract(v, {}, false);
  ASSERT_EQ(o.GetExtents(), (std::vector<size_t>{2, 2}));
  for (size_t i = 0; i < 2; ++i)
    for (size_t j = 0; j < 2; ++j) EXPECT_EQ((o[{i, j}]), u.At(i) * v.At(j));

  // T (a, b) G (b, c) summed over b.
  std::mt19937_64 rng(11);
  const Tensor t = RandomTensor({2, 2}, rng), g = RandomTensor({2, 2}, rng);
  const Tensor r = t.Contract(g, {{1, 0}}, false);
  ASSERT_EQ(r.GetExtents(), (std::vector<size_t>{2, 2}));
  for (size_t a = 0; a < 2; ++a)
    for (size_t c = 0; c < 2; ++c) {
      const cd expected = t[{a, 0}] * g[{0, c}] + t[{a, 1}] * g[{1, c}];
      EXPECT_LT(std::abs(r[{a, c}] - expected), 1e-14);
    }
}

TEST(TensorTest, MatrixOnIndexPutsTheNewIndexInPlaceOnlyForTheLastIndex) {
  std::mt19937_64 rng(5);
  const Tensor t = RandomTensor({2, 2, 2}, rng), m = RandomTensor({2, 2}, rng);
  for (size_t index = 0; index < 3; ++index) {
    const Tensor r = t.ContractMatrixOnIndex(m, index, 0, false);
    ASSERT_EQ(r.GetRank(), 3u);
    for (size_t f = 0; f < 8; ++f) {
      const auto c = r.IndexToCoordinates(f);
      // Result: t's remaining indices in order, then the matrix's index 1.
      cd expected = 0;
      for (size_t s = 0; s < 2; ++s) {
        std::vector<size_t> ct;
        size_t pos = 0;
        for (size_t k = 0; k < 3; ++k) ct.push_back(k == index ? s : c[pos++]);
        expected += t[ct] * m[{s, c[2]}];
      }
      EXPECT_LT(std::abs(r.At(f) - expected), 1e-14) << "index " << index;
    }
  }
}

TEST(TensorTest, RandomContractionsMatchTheDefinition) {
  const uint64_t seed = 20261215;
  std::cout << "seed " << seed << std::endl;
  std::mt19937_64 rng(seed);
  for (int trial = 0; trial < 120; ++trial) {
    const size_t rank_a = 1 + rng() % 4, rank_b = 1 + rng() % 4;
    std::vector<size_t> ea(rank_a), eb(rank_b);
    for (auto& e : ea) e = 1 + rng() % 3;
    for (auto& e : eb) e = 1 + rng() % 3;
    // Random pairs: distinct indices, B's extent made equal to A's.
    std::vector<size_t> ia(rank_a), ib(rank_b);
    std::iota(ia.begin(), ia.end(), 0);
    std::iota(ib.begin(), ib.end(), 0);
    std::shuffle(ia.begin(), ia.end(), rng);
    std::shuffle(ib.begin(), ib.end(), rng);
    const size_t np = rng() % (std::min(rank_a, rank_b) + 1);
    Pairs pairs;
    for (size_t p = 0; p < np; ++p) {
      pairs.emplace_back(ia[p], ib[p]);
      eb[ib[p]] = ea[ia[p]];
    }
    const Tensor a = RandomTensor(ea, rng), b = RandomTensor(eb, rng);
    std::vector<size_t> extents;
    const auto expected = BruteForce(a, b, pairs, extents);
    for (bool parallel : {false, true}) {
      ExpectEqual(a.Contract(b, pairs, parallel), extents, expected, 1e-12);
      ExpectEqual(a.ContractElementwise(b, pairs, parallel), extents, expected, 1e-12);
    }
  }
}

TEST(TensorTest, ParallelAndSerialAgreeAroundTheThreshold) {
  std::mt19937_64 rng(77);
  // Results of 512 (serial) and 1024 (parallel loop) elements, over two
  // contracted indices in scattered positions so that both operands are
  // gathered.
  for (size_t free_rank : {9u, 10u}) {
    std::vector<size_t> ea(free_rank - 2 + 2, 2), eb(4, 2);
    const Tensor a = RandomTensor(ea, rng), b = RandomTensor(eb, rng);
    const Pairs pairs{{1, 3}, {4, 0}};
    const Tensor serial = a.ContractElementwise(b, pairs, false);
    ASSERT_EQ(serial.GetSize(), int64_t{1} << free_rank);
    for (const Tensor& t :
         {a.ContractElementwise(b, pairs, true), a.Contract(b, pairs, true), a.Contract(b, pairs, false)})
      for (int64_t i = 0; i < serial.GetSize(); ++i)
        ASSERT_LT(std::abs(t.At(static_cast<size_t>(i)) - serial.At(static_cast<size_t>(i))), 1e-12);
  }
  EXPECT_EQ(Tensor::ThreadsFor(true, 1023, 1e12), 1);
  EXPECT_EQ(Tensor::ThreadsFor(false, 1 << 20, 1e12), 1);
  EXPECT_GE(Tensor::ThreadsFor(true, 1024, 1e12), 1);
}

TEST(TensorTest, ParallelContractionLeavesTheProcessThreadSettingAlone) {
  // Regression: a parallel contraction used to set the process-wide OpenMP
  // thread count to the hardware concurrency.
  const int before = omp_get_max_threads();
  omp_set_num_threads(2);
  std::mt19937_64 rng(3);
  const Tensor a = RandomTensor(std::vector<size_t>(12, 2), rng), b = RandomTensor({2, 2}, rng);
  (void)a.Contract(b, {{0, 0}}, true);
  (void)a.ContractElementwise(b, {{0, 0}}, true);
  EXPECT_EQ(omp_get_max_threads(), 2);
  omp_set_num_threads(before);
}

TEST(TensorTest, TensorWithoutStorageCountsOnRequestAndPropagates) {
  Tensor empty({2, 2, 2}, true);
  EXPECT_FALSE(empty.HasStorage());
  EXPECT_EQ(empty.GetSize(), 8);
  EXPECT_EQ(empty.GetSize(), 8);
  std::mt19937_64 rng(1);
  const Tensor g = RandomTensor({2, 2}, rng);
  const Tensor r = empty.Contract(g, {{2, 0}});
  EXPECT_FALSE(r.HasStorage());
  EXPECT_EQ(r.GetExtents(), (std::vector<size_t>{2, 2, 2}));
  EXPECT_FALSE(empty.ContractElementwise(g, {{2, 0}}).HasStorage());
}

TEST(TensorTest, MoveLeavesTheSourceEmpty) {
  std::mt19937_64 rng(2);
  Tensor a = RandomTensor({2, 2}, rng);
  const cd first = a.At(0);
  Tensor b(std::move(a));
  EXPECT_EQ(b.At(0), first);
  EXPECT_EQ(b.GetSize(), 4);
  EXPECT_EQ(a.GetRank(), 0u);  // NOLINT(bugprone-use-after-move): the moved-from state is specified
  EXPECT_FALSE(a.HasStorage());
}

TEST(TensorTest, ElementCountIsACheckedSixtyFourBitProduct) {
  // Regression: the count used to be a 32-bit product, so 65536 x 65536
  // wrapped to 0 and 2^31 elements to a negative count.
  EXPECT_THROW(Tensor({65536, 65536}, true), std::length_error);
  EXPECT_THROW(Tensor(std::vector<size_t>(31, 2), true), std::length_error);
  EXPECT_THROW(Tensor(std::vector<size_t>(64, 2), true), std::length_error);
  EXPECT_NO_THROW(Tensor(std::vector<size_t>(30, 2), true));
  // A contraction whose result would exceed the limit is refused before work.
  const Tensor big(std::vector<size_t>(20, 2), true);
  const Tensor big2(std::vector<size_t>(12, 2), true);
  EXPECT_THROW(big.Contract(big2, {}), std::length_error);
}

TEST(TensorTest, BadPairsAreRefused) {
  std::mt19937_64 rng(4);
  const Tensor a = RandomTensor({2, 3}, rng), b = RandomTensor({3, 2}, rng);
  const Tensor no_storage({3, 2}, true);
  struct Case {
    Pairs pairs;
    const Tensor* right;
  };
  const std::vector<Case> cases = {
      {{{2, 0}}, &b},           // index outside A
      {{{0, 2}}, &b},           // index outside B
      {{{0, 1}, {0, 0}}, &b},   // A's index listed twice
      {{{1, 0}, {0, 0}}, &b},   // B's index listed twice
      {{{0, 0}}, &b},           // extents 2 and 3
      {{{1, 0}}, &no_storage},  // right operand without storage
  };
  for (const auto& c : cases) {
    EXPECT_THROW(a.Contract(*c.right, c.pairs), std::invalid_argument);
    EXPECT_THROW(a.ContractElementwise(*c.right, c.pairs), std::invalid_argument);
  }
  EXPECT_THROW(a.ContractMatrixOnIndex(b, 0, 0), std::invalid_argument);
}

TEST(TensorTest, ContractionBeyondTheAddressSpaceIsRefusedInWords) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "no address-space cap can be set under the address sanitizer";
#else
  // Regression: a result beyond memory was a bare std::bad_alloc, or, when
  // the allocation failed inside the parallel product, ended the process.
  // Two small operands whose outer product needs 512 MiB, under a cap that
  // leaves 128 MiB: refused before anything is allocated.
  std::mt19937_64 rng(5);
  const Tensor a = RandomTensor(std::vector<size_t>(12, 2), rng), b = RandomTensor(std::vector<size_t>(13, 2), rng);
  const uint64_t cap = TestSupport::MappedBytes() + (uint64_t{128} << 20);
  {
    TestSupport::AddressSpaceCap limit(cap);
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(Utils::MemoryLimitBytes(), std::min<uint64_t>(cap, Utils::PhysicalMemoryBytes()));
    EXPECT_LE(Utils::MemoryHeadroomBytes(), uint64_t{128} << 20);
    for (bool parallel : {false, true}) {
      try {
        (void)a.Contract(b, {}, parallel);
        ADD_FAILURE() << "the contraction was not refused";
      } catch (const Vrel::AllocationError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("a tensor of rank 25 (33554432 entries, 536870912 bytes)"), std::string::npos)
            << message;
        EXPECT_NE(message.find("can allocate"), std::string::npos) << message;
      }
    }
    // A contraction that fits still runs under the cap, with the right values.
    const Tensor c = RandomTensor({2, 2, 2}, rng);
    std::vector<size_t> extents;
    const std::vector<cd> expected = BruteForce(a, c, {{3, 1}}, extents);
    ExpectEqual(a.Contract(c, {{3, 1}}), extents, expected, 1e-9);
  }
#endif
}

// An interrupt poll that reports one once the steady clock has passed the
// deadline (in clock ticks).
std::atomic<int64_t> poll_deadline{0};
bool PollAfterDeadline() { return std::chrono::steady_clock::now().time_since_epoch().count() >= poll_deadline.load(); }

TEST(TensorTest, LongProductStopsAtAnInterrupt) {
  // Regression: one pair product of a contraction ran to its end however
  // long it took, so Ctrl-C waited for it. A 2^11 x 2^12 by 2^12 x 2^11
  // product (2^34 multiply-adds, seconds on one core) interrupted after
  // 100 ms must stop long before the same product runs to its end. The
  // uninterrupted run is timed here too, so that a loaded machine slows both
  // alike instead of failing a fixed bound.
  Tensor a(std::vector<size_t>(23, 2)), b(std::vector<size_t>(23, 2));
  for (int64_t i = 0; i < a.GetSize(); ++i) a.At(static_cast<size_t>(i)) = cd(1.0 / (1 + i % 7), 0.5);
  for (int64_t i = 0; i < b.GetSize(); ++i) b.At(static_cast<size_t>(i)) = cd(0.25, 1.0 / (1 + i % 5));
  // A's last 12 indices with B's first 12: both read in place as matrices.
  Pairs pairs;
  for (size_t k = 0; k < 12; ++k) pairs.emplace_back(11 + k, k);
  const auto seconds_since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (bool parallel : {false, true}) {
    Utils::ClearInterrupt();
    auto start = std::chrono::steady_clock::now();
    (void)a.Contract(b, pairs, parallel);
    const double whole = seconds_since(start);

    start = std::chrono::steady_clock::now();
    poll_deadline = (start + std::chrono::milliseconds(100)).time_since_epoch().count();
    Utils::SetInterruptPoll(&PollAfterDeadline);
    bool interrupted = false;
    try {
      (void)a.Contract(b, pairs, parallel);
    } catch (const Utils::Interrupted&) {
      interrupted = true;
    }
    const double stopped = seconds_since(start);
    Utils::SetInterruptPoll(nullptr);
    Utils::ClearInterrupt();
    EXPECT_TRUE(interrupted) << "parallel " << parallel;
    // The signal comes after 100 ms; the product stops within a few tiles of it.
    EXPECT_LT(stopped, 0.1 + 0.5 * (whole - 0.1)) << "parallel " << parallel << ", whole product " << whole << " s";
  }
}

}  // namespace
