// The shot-count checks against worked values.
#include "test_support/shot_statistics.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using TestSupport::PearsonChiSquare;

// Each case goes through the vector overload with 100 shots, so an expected count is 100 p. In the
// first case both expect 50 and each is off by 10, which gives 100/50 + 100/50 = 4 against a bound
// of 1 + 5 sqrt(2), about 8.07. In the last case outcome 0 expects 10 and draws 0, adding 10.
TEST(PearsonChiSquare, WorkedValuesAndBounds) {
  struct Case {
    std::vector<double> p;
    std::vector<size_t> counts;
    double value;
    double dof;
  };
  // sum (o - e)^2 / e by hand; outcomes of probability 0 add no degree of freedom.
  const std::vector<Case> cases = {
      {{0.5, 0.5}, {60, 40}, 100.0 / 50 + 100.0 / 50, 1},
      {{0.25, 0.25, 0.5}, {25, 25, 50}, 0.0, 2},
      {{0.2, 0.0, 0.8}, {30, 0, 70}, 100.0 / 20 + 100.0 / 80, 1},
      {{0.1, 0.2, 0.3, 0.4}, {0, 20, 30, 50}, 10.0 + 0 + 0 + 100.0 / 40, 3},
  };
  for (const auto& c : cases) {
    const auto chi = PearsonChiSquare(c.p, c.counts, 100);
    EXPECT_NEAR(chi.value, c.value, 1e-12);
    EXPECT_NEAR(chi.bound, c.dof + 5 * std::sqrt(2 * c.dof), 1e-12);
  }
}

TEST(PearsonChiSquare, ADrawOfProbabilityZeroFails) {
  // The single draw of outcome 1, whose probability is 0, fails the check inside PearsonChiSquare.
  EXPECT_NONFATAL_FAILURE(PearsonChiSquare(std::vector<double>{0.5, 0.0, 0.5}, {49, 1, 50}, 100), "probability 0");
  const std::map<uint64_t, double> exact = {{0, 0.5}, {3, 0.5}};
  // Key 2 is not listed in `exact`, so drawing it fails the same way.
  EXPECT_NONFATAL_FAILURE(PearsonChiSquare(std::map<uint64_t, size_t>{{0, 50}, {2, 1}, {3, 49}}, exact, 100),
                          "probability 0");
  // Both outcomes expect 50, so 90 and 10 give 1600/50 twice, which is 64, far above the bound of
  // about 8.07 for one degree of freedom.
  EXPECT_NONFATAL_FAILURE(TestSupport::ExpectChiSquareWithinBound({{0, 90}, {3, 10}}, exact, 100), "chi-square");
}

}  // namespace
