#include "vrel/pauli_propagator.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support/address_space.h"
#include "test_support/dense_reference.h"
#include "test_support/expect_throw.h"
#include "vrel/allocation_error.h"

namespace {

using Vrel::PauliPropagator;
using cd = std::complex<double>;
using Mat = Eigen::MatrixXcd;
using Vec = Eigen::VectorXcd;

const cd kI(0, 1);
constexpr double kPi = 3.141592653589793;

Mat M2(cd a, cd b, cd c, cd d) {
  Mat m(2, 2);
  m << a, b, c, d;
  return m;
}
// Local order: qubit list (target, control...) with controls on the high bits.
Mat Controlled(const Mat& u) {
  Mat m = Mat::Identity(2 * u.rows(), 2 * u.cols());
  m.block(u.rows(), u.cols(), u.rows(), u.cols()) = u;
  return m;
}
Mat Rx(double t) { return M2(std::cos(t / 2), -kI * std::sin(t / 2), -kI * std::sin(t / 2), std::cos(t / 2)); }
Mat Ry(double t) { return M2(std::cos(t / 2), -std::sin(t / 2), std::sin(t / 2), std::cos(t / 2)); }
Mat Rz(double t) { return M2(std::exp(-kI * (t / 2)), 0, 0, std::exp(kI * (t / 2))); }
Mat U(double t, double p, double l, double g) {
  return std::exp(kI * g) * M2(std::cos(t / 2), -std::exp(kI * l) * std::sin(t / 2), std::exp(kI * p) * std::sin(t / 2),
                               std::exp(kI * (p + l)) * std::cos(t / 2));
}
const double kR = 1 / std::sqrt(2.0);
const Mat kX = M2(0, 1, 1, 0), kY = M2(0, -kI, kI, 0), kZ = M2(1, 0, 0, -1), kH = M2(kR, kR, kR, -kR);
const Mat kS = M2(1, 0, 0, kI), kSdg = M2(1, 0, 0, -kI), kK = M2(kR, -kR* kI, kR* kI, -kR);
const Mat kSx = M2(0.5 * (1.0 + kI), 0.5 * (1.0 - kI), 0.5 * (1.0 - kI), 0.5 * (1.0 + kI));

Mat SwapMatrix() {
  Mat m = Mat::Zero(4, 4);
  m(0, 0) = m(1, 2) = m(2, 1) = m(3, 3) = 1;
  return m;
}

// A dense state vector driven by textbook matrices, and the same gates
// recorded on the propagator.
struct Pair {
  int n;
  Vec psi;
  PauliPropagator pp;
  explicit Pair(int qubits) : n(qubits), psi(Vec::Zero(size_t{1} << qubits)) {
    psi(0) = 1;
    pp.SetNumberOfQubits(qubits);
  }
  void Dense(const Mat& g, std::vector<size_t> qubits) { psi = TestSupport::ApplyLocal(g, qubits, psi); }
  // <psi|P|psi> with P applied letter by letter to a copy of psi.
  double Exact(const std::string& p) const {
    Vec phi = psi;
    for (size_t q = 0; q < p.size(); ++q) {
      if (p[q] == 'X') phi = TestSupport::ApplyLocal(kXm(), {q}, phi);
      if (p[q] == 'Y') phi = TestSupport::ApplyLocal(kYm(), {q}, phi);
      if (p[q] == 'Z') phi = TestSupport::ApplyLocal(kZm(), {q}, phi);
    }
    return psi.dot(phi).real();
  }
  static Mat kXm() { return M2(0, 1, 1, 0); }
  static Mat kYm() { return M2(0, -kI, kI, 0); }
  static Mat kZm() { return M2(1, 0, 0, -1); }
};

// Applies gate kind `kind` (0..30) with random qubits and angles to both.
int ApplyRandomGate(Pair& s, int kind, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> qd(0, s.n - 1);
  std::uniform_real_distribution<double> ad(-kPi, kPi);
  const int a = qd(rng);
  int b = qd(rng);
  while (b == a) b = qd(rng);
  int c = a;
  if (s.n >= 3)
    while (c == a || c == b) c = qd(rng);
  if (s.n < 3 && (kind == 23 || kind == 24)) kind = 12;  // no third qubit
  const double t = ad(rng), p = ad(rng), l = ad(rng), g = ad(rng);
  const size_t A = a, B = b, C = c;
  switch (kind) {
    case 0:
      s.pp.ApplyX(a), s.Dense(kX, {A});
      break;
    case 1:
      s.pp.ApplyY(a), s.Dense(kY, {A});
      break;
    case 2:
      s.pp.ApplyZ(a), s.Dense(kZ, {A});
      break;
    case 3:
      s.pp.ApplyH(a), s.Dense(kH, {A});
      break;
    case 4:
      s.pp.ApplyK(a), s.Dense(kK, {A});
      break;
    case 5:
      s.pp.ApplyS(a), s.Dense(kS, {A});
      break;
    case 6:
      s.pp.ApplySDG(a), s.Dense(kSdg, {A});
      break;
    case 7:
      s.pp.ApplySX(a), s.Dense(kSx, {A});
      break;
    case 8:
      s.pp.ApplySXDG(a), s.Dense(kSx.adjoint(), {A});
      break;
    case 9:
      s.pp.ApplyRX(a, t), s.Dense(Rx(t), {A});
      break;
    case 10:
      s.pp.ApplyRY(a, t), s.Dense(Ry(t), {A});
      break;
    case 11:
      s.pp.ApplyRZ(a, t), s.Dense(Rz(t), {A});
      break;
    case 12:
      s.pp.ApplyCX(a, b), s.Dense(Controlled(kX), {B, A});
      break;
    case 13:
      s.pp.ApplyCY(a, b), s.Dense(Controlled(kY), {B, A});
      break;
    case 14:
      s.pp.ApplyCZ(a, b), s.Dense(Controlled(kZ), {B, A});
      break;
    case 15:
      s.pp.ApplySWAP(a, b), s.Dense(SwapMatrix(), {A, B});
      break;
    case 16:
      s.pp.ApplyCP(a, b, l), s.Dense(Controlled(M2(1, 0, 0, std::exp(kI * l))), {B, A});
      break;
    case 17:
      s.pp.ApplyCRX(a, b, t), s.Dense(Controlled(Rx(t)), {B, A});
      break;
    case 18:
      s.pp.ApplyCRY(a, b, t), s.Dense(Controlled(Ry(t)), {B, A});
      break;
    case 19:
      s.pp.ApplyCRZ(a, b, t), s.Dense(Controlled(Rz(t)), {B, A});
      break;
    case 20:
      s.pp.ApplyCS(a, b), s.Dense(Controlled(kS), {B, A});
      break;
    case 21:
      s.pp.ApplyCSDG(a, b), s.Dense(Controlled(kSdg), {B, A});
      break;
    case 22:
      s.pp.ApplyCH(a, b), s.Dense(Controlled(kH), {B, A});
      break;
    case 23:
      s.pp.ApplyCCX(a, b, c), s.Dense(Controlled(Controlled(kX)), {C, B, A});
      break;
    case 24: {
      // Fredkin: control a, swap b and c; local order (c, b, a).
      Mat f = Mat::Identity(8, 8);
      f(5, 5) = f(6, 6) = 0;
      f(5, 6) = f(6, 5) = 1;
      s.pp.ApplyCSwap(a, b, c), s.Dense(f, {C, B, A});
      break;
    }
    case 25:
      s.pp.ApplyCU(a, b, t, p, l, g), s.Dense(Controlled(U(t, p, l, g)), {B, A});
      break;
    case 26:
      s.pp.ApplyCU(a, b, t, p, l, 0.0), s.Dense(Controlled(U(t, p, l, 0.0)), {B, A});
      break;
    default:
      break;
  }
  return kind;
}
constexpr int kGateKinds = 27;

std::string RandomPauli(int n, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> d(0, 3);
  std::string s;
  for (int i = 0; i < n; ++i) s += "IXYZ"[d(rng)];
  return s;
}

// A product state that touches every Pauli direction, so that every
// observable of a decomposition has a nonzero value.
void PrepareGenericState(Pair& s, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> ad(0.2, 2.9);
  for (int q = 0; q < s.n; ++q) {
    const double t = ad(rng), u = ad(rng);
    s.pp.ApplyRY(q, t), s.Dense(Ry(t), {size_t(q)});
    s.pp.ApplyRZ(q, u), s.Dense(Rz(u), {size_t(q)});
  }
}

TEST(PauliPropagatorEngine, EveryDecompositionMatchesItsGateOnAllPaulis) {
  const uint64_t seed = 20261215;
  std::mt19937_64 rng(seed);
  for (int kind = 16; kind < kGateKinds; ++kind) {
    const int n = (kind == 23 || kind == 24) ? 3 : 2;
    for (int trial = 0; trial < 2; ++trial) {
      Pair s(n);
      // The three-qubit sequences hold up to 15 rotations: merge equal
      // strings there (exact) to keep the lists small.
      if (n == 3 || trial == 1) s.pp.SetGatesBetweenDeduplications(1);
      PrepareGenericState(s, rng);
      // Entangle too, so the decomposition sees correlated inputs.
      s.pp.ApplyCX(0, 1), s.Dense(Controlled(kX), {1, 0});
      ApplyRandomGate(s, kind, rng);
      for (const std::string& p : TestSupport::AllPauliStrings(n))
        EXPECT_NEAR(s.pp.ExpectationValue(p), s.Exact(p), 1e-10) << "seed " << seed << " kind " << kind << " " << p;
    }
  }
}

TEST(PauliPropagatorEngine, RandomCircuitsOfEveryGateKindMatchTheStateVector) {
  const uint64_t seed = 7;
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> kd(0, kGateKinds - 1);
  for (int n : {3, 5}) {
    Pair s(n);
    for (int g = 0; g < 10; ++g) ApplyRandomGate(s, kd(rng), rng);
    for (int o = 0; o < 12; ++o) {
      const std::string p = RandomPauli(n, rng);
      EXPECT_NEAR(s.pp.ExpectationValue(p), s.Exact(p), 1e-10) << "seed " << seed << " n " << n << " " << p;
    }
  }
  // Larger registers with exact merging (deduplication changes no value).
  for (int n : {8, 10}) {
    Pair s(n);
    s.pp.SetGatesBetweenDeduplications(1);
    for (int g = 0; g < 16; ++g) ApplyRandomGate(s, kd(rng), rng);
    for (int o = 0; o < 6; ++o) {
      std::string p = RandomPauli(n, rng);
      EXPECT_NEAR(s.pp.ExpectationValue(p), s.Exact(p), 1e-10) << "seed " << seed << " n " << n << " " << p;
    }
  }
}

// The error of a coefficient cut is at most the sum of the |coefficients|
// dropped, each bounded by the threshold times the terms alive; here the
// bound is checked through the weaker but independent check that a smaller
// threshold is never worse by much and the error shrinks with it.
TEST(PauliPropagatorEngine, CutErrorsAreBoundedByWhatIsDiscarded) {
  const uint64_t seed = 99;
  std::mt19937_64 rng(seed);
  const int n = 6;
  Pair s(n);
  std::uniform_real_distribution<double> ad(-1.0, 1.0);
  for (int layer = 0; layer < 4; ++layer) {
    for (int q = 0; q < n; ++q) {
      const double t = ad(rng);
      s.pp.ApplyRX(q, t), s.Dense(Rx(t), {size_t(q)});
    }
    for (int q = 0; q + 1 < n; ++q) {
      const double t = ad(rng);
      s.pp.ApplyCRZ(q, q + 1, t), s.Dense(Controlled(Rz(t)), {size_t(q + 1), size_t(q)});
    }
  }
  const std::string obs = "IIZZII";
  const double exact = s.Exact(obs);
  s.pp.SetGatesBetweenDeduplications(1);
  EXPECT_NEAR(s.pp.ExpectationValue(obs), exact, 1e-10);
  s.pp.SetGatesBetweenDeduplications(PauliPropagator::kPeriodOff);
  // Discarded mass: run the propagation by hand with trims after every
  // operator and add up what each trim removes. The error is at most that.
  for (double threshold : {1e-1, 1e-2, 1e-3, 1e-4}) {
    s.pp.SetCoefficientThreshold(threshold);
    s.pp.SetStepsBetweenTrims(1);
    const double approx = s.pp.ExpectationValue(obs);
    PauliPropagator::TermList list(1, PauliPropagator::Term(n));
    list[0].SetZ(2, true);
    list[0].SetZ(3, true);
    double discarded = 0;
    const auto& ops = s.pp.GetOperators();
    for (int64_t a = int64_t(ops.size()) - 1; a >= 0; --a) {
      const size_t k = list.size();
      list.reserve(2 * k);
      for (size_t i = 0; i < k; ++i) ops[a]->Apply(list[i], list);
      for (const auto& t : list)
        if (!(std::abs(t.GetCoefficient()) > threshold)) discarded += std::abs(t.GetCoefficient());
      s.pp.Trim(list);
    }
    EXPECT_LE(std::abs(approx - exact), discarded + 1e-12) << threshold;
    if (threshold == 1e-1) EXPECT_GT(discarded, 0.0);
  }
}

TEST(PauliPropagatorEngine, ValuesWithoutAndWithSimpleGates) {
  PauliPropagator pp;
  pp.SetNumberOfQubits(3);
  EXPECT_EQ(pp.ExpectationValue("ZIZ"), 1.0);
  EXPECT_EQ(pp.ExpectationValue("ZXI"), 0.0);
  EXPECT_EQ(pp.ExpectationValue(""), 1.0);
  EXPECT_EQ(pp.ExpectationValue("zzz"), 1.0);
  pp.ApplyH(0);
  EXPECT_NEAR(pp.ExpectationValue("Z"), 0.0, 1e-15);
  EXPECT_NEAR(pp.ExpectationValue("X"), 1.0, 1e-15);
  pp.ApplyCX(0, 1);
  EXPECT_NEAR(pp.ExpectationValue("ZZ"), 1.0, 1e-15);
  EXPECT_NEAR(pp.ExpectationValue("XX"), 1.0, 1e-15);
  PauliPropagator r;
  r.SetNumberOfQubits(1);
  r.ApplyRX(0, 0.7);
  EXPECT_NEAR(r.ExpectationValue("Z"), std::cos(0.7), 1e-15);
  EXPECT_NEAR(r.ExpectationValue("Y"), -std::sin(0.7), 1e-15);
  // Beyond the register: I and Z act on |0>, X and Y give 0.
  EXPECT_NEAR(r.ExpectationValue("ZZI"), std::cos(0.7), 1e-15);
  EXPECT_EQ(r.ExpectationValue("ZX"), 0.0);
}

TEST(PauliPropagatorEngine, InvalidLetterIsRefusedNotEvaluatedAsIdentity) {
  PauliPropagator pp;
  pp.SetNumberOfQubits(2);
  pp.ApplyX(0);
  for (const char* text : {"ZA", "Z Z", "Q", "1"}) {
    try {
      pp.ExpectationValue(text);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Invalid operator in the Pauli string");
    }
  }
}

TEST(PauliPropagatorEngine, QubitsAreCheckedWhenRecorded) {
  PauliPropagator pp;
  pp.SetNumberOfQubits(3);
  const std::vector<std::function<void()>> bad = {
      [&] { pp.ApplyX(3); },           [&] { pp.ApplyH(-1); },
      [&] { pp.ApplyRZ(7, 0.1); },     [&] { pp.ApplyCX(0, 3); },
      [&] { pp.ApplyCP(-2, 0, 1.0); }, [&] { pp.ApplyCCX(0, 1, 3); },
      [&] { pp.ApplyCSwap(5, 0, 1); }, [&] { pp.ApplyCU(0, 9, 1, 1, 1, 1); },
  };
  for (const auto& call : bad) EXPECT_THROW(call(), std::out_of_range);
  EXPECT_THROW(pp.ApplyCX(1, 1), std::invalid_argument);
  EXPECT_THROW(pp.ApplySWAP(2, 2), std::invalid_argument);
  EXPECT_THROW(pp.ApplyCCX(0, 1, 1), std::invalid_argument);
  EXPECT_THROW(pp.ApplyCSwap(0, 2, 0), std::invalid_argument);
  EXPECT_EQ(pp.GetNumberOfOperators(), 0u);
  EXPECT_THROW(pp.Measure({0, 3}), std::out_of_range);
  EXPECT_THROW(pp.Sample({-1}), std::out_of_range);
  EXPECT_THROW(pp.ProbabilityOfOne(3), std::out_of_range);
  EXPECT_EQ(pp.GetNumberOfOperators(), 0u);
  EXPECT_THROW(pp.SetNumberOfQubits(-1), std::invalid_argument);
}

TEST(PauliPropagatorEngine, DeduplicationMergesAndDropsExactZeros) {
  PauliPropagator pp;
  pp.SetNumberOfQubits(2);
  PauliPropagator::TermList list(3, PauliPropagator::Term(2));
  list[0].SetZ(0, true);
  list[1].SetZ(0, true);
  list[1].SetCoefficient(-1.0);  // cancels list[0] exactly
  list[2].SetX(1, true);
  list[2].SetCoefficient(0.5);
  list.push_back(list[2]);
  pp.Deduplicate(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].GetX(1));
  EXPECT_EQ(list[0].GetCoefficient(), 1.0);

  // RX(a) then RX(-a) on Z: without merging the terms stay apart, with the
  // period 1 they merge back to one Z.
  PauliPropagator r;
  r.SetNumberOfQubits(1);
  r.ApplyRX(0, 0.3);
  r.ApplyRX(0, -0.3);
  PauliPropagator::TermList l1(1, PauliPropagator::Term(1));
  l1[0].SetZ(0, true);
  PauliPropagator::TermList l2 = l1;
  r.EvaluateSerial(l1);
  r.SetGatesBetweenDeduplications(1);
  EXPECT_NEAR(r.EvaluateSerial(l2), 1.0, 1e-15);
  EXPECT_GT(l1.size(), l2.size());
  EXPECT_EQ(l2.size(), 1u);
}

TEST(PauliPropagatorEngine, WeightCutDropsHeavyTerms) {
  PauliPropagator pp;
  pp.SetNumberOfQubits(2);
  pp.ApplyH(0);
  pp.ApplyCX(0, 1);  // Z_1 -> Z_0 Z_1 (weight 2) at position 1
  pp.SetPauliWeightThreshold(1);
  pp.SetStepsBetweenTrims(1);
  EXPECT_EQ(pp.ExpectationValue("IZ"), 0.0);
  pp.SetPauliWeightThreshold(2);
  EXPECT_NEAR(pp.ExpectationValue("IZ"), 0.0, 1e-15);
  EXPECT_NEAR(pp.ExpectationValue("ZZ"), 1.0, 1e-15);
}

TEST(PauliPropagatorEngine, PeriodsOfZeroOrLessAreOff) {
  // A period of 0 or a negative one must neither fault (no remainder by 0)
  // nor cut anything.
  for (int32_t period : {0, -1, -2147483647}) {
    PauliPropagator pp;
    pp.SetNumberOfQubits(2);
    pp.ApplyRX(0, 0.4);
    pp.ApplyCX(0, 1);
    pp.SetCoefficientThreshold(0.9);
    pp.SetPauliWeightThreshold(0);
    pp.SetStepsBetweenTrims(period);
    pp.SetGatesBetweenDeduplications(period);
    EXPECT_NEAR(pp.ExpectationValue("ZI"), std::cos(0.4), 1e-15) << period;
    EXPECT_EQ(pp.Sample({0, 1}).size(), 2u);
  }
}

// ---------------------------------------------------------------- threading

PauliPropagator::TermList RandomTerms(int n, size_t count, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> d(0, 3);
  std::uniform_real_distribution<double> cd(-1, 1);
  PauliPropagator::TermList list;
  for (size_t i = 0; i < count; ++i) {
    PauliPropagator::Term t(n);
    for (int q = 0; q < n; ++q) {
      const int l = d(rng);
      t.SetX(q, l == 1 || l == 2);
      t.SetZ(q, l == 2 || l == 3);
    }
    t.SetCoefficient(cd(rng));
    list.push_back(t);
  }
  return list;
}

TEST(PauliPropagatorEngine, ThreadedEvaluationAgreesWithSerialAcrossThresholds) {
  const uint64_t seed = 31;
  std::mt19937_64 rng(seed);
  const int n = 8;
  Pair s(n);
  std::uniform_int_distribution<int> kd(0, kGateKinds - 1);
  for (int g = 0; g < 7; ++g) ApplyRandomGate(s, kd(rng), rng);
  PauliPropagator& pp = s.pp;
  // Lists that start below, at and above the pool thresholds, with the
  // default constants and with lowered ones that push deep nesting.
  for (size_t count : {1u, 255u, 256u, 300u, 5000u}) {
    const PauliPropagator::TermList terms = RandomTerms(n, count, rng);
    pp.SetMultithreading(false);
    PauliPropagator::TermList serial_list;
    const double serial = pp.EvaluateTerms(terms, serial_list);
    pp.SetMultithreading(true);
    ASSERT_TRUE(pp.HasThreadPool());
    PauliPropagator::TermList threaded_list;
    const double threaded = pp.EvaluateTerms(terms, threaded_list);
    EXPECT_NEAR(threaded, serial, 1e-9 * (1 + std::abs(serial))) << "seed " << seed << " count " << count;
    pp.parallel_apply_minimum_ = 4;
    pp.apply_chunk_ = 2;
    pp.parallel_sum_minimum_ = 8;
    pp.sum_chunk_ = 3;
    PauliPropagator::TermList nested_list;
    const double nested = pp.EvaluateTerms(terms, nested_list);
    EXPECT_NEAR(nested, serial, 1e-9 * (1 + std::abs(serial))) << "seed " << seed << " count " << count;
    pp.parallel_apply_minimum_ = 256;
    pp.apply_chunk_ = 128;
    pp.parallel_sum_minimum_ = 4096;
    pp.sum_chunk_ = 2048;
  }
  // The threaded state-vector comparison as well, and with merging on
  // (the split-off terms then stay in one list).
  pp.SetMultithreading(true);
  for (int o = 0; o < 2; ++o) {
    const std::string p = RandomPauli(n, rng);
    pp.SetGatesBetweenDeduplications(1);
    EXPECT_NEAR(pp.ExpectationValue(p), s.Exact(p), 1e-10) << p;
    pp.SetGatesBetweenDeduplications(PauliPropagator::kPeriodOff);
  }
  pp.parallel_apply_minimum_ = 2;
  pp.apply_chunk_ = 1;
  for (int o = 0; o < 4; ++o) {
    const std::string p = RandomPauli(n, rng);
    EXPECT_NEAR(pp.ExpectationValue(p), s.Exact(p), 1e-10) << p;
  }
}

TEST(PauliPropagatorEngine, CloneHasItsOwnOperatorsAndPool) {
  PauliPropagator pp;
  pp.SetNumberOfQubits(2);
  pp.SetCoefficientThreshold(1e-3);
  pp.SetPauliWeightThreshold(5);
  pp.SetStepsBetweenTrims(3);
  pp.SetGatesBetweenDeduplications(4);
  pp.apply_chunk_ = 17;
  pp.memory_limit_bytes_ = 12345;
  pp.ApplyRY(0, 0.5);
  pp.ApplyCX(0, 1);
  pp.SetMultithreading(true);
  auto copy = pp.Clone();
  EXPECT_TRUE(copy->HasThreadPool());
  EXPECT_EQ(copy->GetNumberOfQubits(), 2);
  EXPECT_EQ(copy->GetCoefficientThreshold(), 1e-3);
  EXPECT_EQ(copy->GetPauliWeightThreshold(), 5u);
  EXPECT_EQ(copy->GetStepsBetweenTrims(), 3);
  EXPECT_EQ(copy->GetGatesBetweenDeduplications(), 4);
  EXPECT_EQ(copy->apply_chunk_, 17u);
  EXPECT_EQ(copy->memory_limit_bytes_, 12345u);
  ASSERT_EQ(copy->GetNumberOfOperators(), 2u);
  EXPECT_NE(copy->GetOperators()[0].get(), pp.GetOperators()[0].get());
  copy->ApplyX(1);
  copy->Measure({0});
  EXPECT_EQ(pp.GetNumberOfOperators(), 2u);
  EXPECT_NEAR(pp.ExpectationValue("ZZ"), 1.0, 1e-15);
  EXPECT_NEAR(copy->ExpectationValue("ZZ"), -1.0, 1e-15);
}

// ---------------------------------------------------------------- measurement

TEST(PauliPropagatorEngine, ProbabilityMatchesTheStateVectorExactly) {
  const uint64_t seed = 5;
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> kd(0, kGateKinds - 1);
  const int n = 4;
  Pair s(n);
  for (int g = 0; g < 10; ++g) ApplyRandomGate(s, kd(rng), rng);
  const size_t ops = s.pp.GetNumberOfOperators();
  double total = 0;
  for (uint64_t b = 0; b < 16; ++b) {
    const double p = s.pp.Probability(b);
    EXPECT_NEAR(p, std::norm(s.psi(b)), 1e-10) << "seed " << seed << " b " << b;
    total += p;
  }
  EXPECT_NEAR(total, 1.0, 1e-9);
  EXPECT_EQ(s.pp.GetNumberOfOperators(), ops);
  EXPECT_EQ(s.pp.Probability(16), 0.0);
  PauliPropagator empty;
  EXPECT_EQ(empty.Probability(0), 0.0);
}

TEST(PauliPropagatorEngine, ProbabilityOfImpossibleStatesIsZeroAndClamped) {
  PauliPropagator pp;
  pp.SetNumberOfQubits(2);
  EXPECT_EQ(pp.Probability(1), 0.0);
  EXPECT_EQ(pp.Probability(2), 0.0);
  EXPECT_EQ(pp.GetNumberOfOperators(), 0u);
  pp.ApplyH(0);
  pp.ApplyCX(0, 1);
  EXPECT_NEAR(pp.Probability(0), 0.5, 1e-15);
  EXPECT_NEAR(pp.Probability(3), 0.5, 1e-15);
  // Rounding leaves conditional probabilities of about 1e-17 for the
  // impossible outcomes: they count as 0, never a tiny or negative value.
  pp.ApplyRX(0, kPi / 2);
  pp.ApplyRX(0, -kPi / 2);
  for (uint64_t b : {1u, 2u}) {
    const double p = pp.Probability(b);
    EXPECT_GE(p, 0.0);
    EXPECT_LE(p, 1e-14);
  }
  EXPECT_EQ(pp.GetNumberOfOperators(), 4u);
  // An approximate evaluation that overshoots is clamped to [0, 1].
  PauliPropagator over;
  over.SetNumberOfQubits(1);
  over.ApplyRY(0, 0.3);
  over.SetCoefficientThreshold(2.0);  // every term trimmed: <Z> = 0
  over.SetStepsBetweenTrims(1);
  const double p0 = over.Probability(0);
  EXPECT_GE(p0, 0.0);
  EXPECT_LE(p0, 1.0);
}

// Runs `body` on a thread of its own and fails (ending the process) when it
// does not finish in time: a hang must not stall the whole suite.
void WithTimeout(const std::function<void()>& body, int seconds = 60) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([body, done]() {
    try {
      body();
    } catch (...) {
    }
    done->set_value();
  }).detach();
  if (finished.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    ADD_FAILURE() << "timed out";
    std::fprintf(stderr, "timed out\n");
    std::_Exit(1);
  }
}

// An engine whose last operator fails on every term: a CX recorded on a
// qubit that the register no longer has (the terms are built for the
// smaller register, and the string refuses the qubit).
void RecordFailingTail(PauliPropagator& pp) {
  pp.SetNumberOfQubits(3);
  pp.ApplyCX(0, 2);
  pp.SetNumberOfQubits(2);
}

TEST(PauliPropagatorEngine, ProbabilityRemovesItsProjectorsWhenEvaluationThrows) {
  for (bool threaded : {false, true}) {
    PauliPropagator pp;
    pp.SetNumberOfQubits(2);
    pp.ApplyH(0);
    pp.ApplyRX(1, 0.4);
    RecordFailingTail(pp);
    pp.SetMultithreading(threaded);
    const size_t ops = pp.GetNumberOfOperators();
    WithTimeout([&] { EXPECT_THROW(pp.Probability(1), std::out_of_range); });
    EXPECT_EQ(pp.GetNumberOfOperators(), ops) << threaded;
    WithTimeout([&] { EXPECT_THROW(pp.Measure({0, 1}), std::out_of_range); });
    EXPECT_EQ(pp.GetNumberOfOperators(), ops) << threaded;
  }
}

TEST(PauliPropagatorEngine, FailingBranchTasksReachTheCallerWithoutHanging) {
  // Rotations spread the list over many pool branches; the failing CX sits
  // before them in circuit order, so every branch task reaches it and throws.
  PauliPropagator pp;
  pp.SetNumberOfQubits(3);
  pp.ApplyCX(0, 2);
  pp.SetNumberOfQubits(2);
  for (int layer = 0; layer < 6; ++layer) {
    pp.ApplyRX(0, 0.3 + layer);
    pp.ApplyRY(1, 0.2 + layer);
    pp.ApplyCZ(0, 1);
  }
  pp.SetMultithreading(true);
  pp.parallel_apply_minimum_ = 2;
  pp.apply_chunk_ = 1;
  for (int repeat = 0; repeat < 20; ++repeat)
    WithTimeout([&] { EXPECT_THROW(pp.ExpectationValue("ZZ"), std::out_of_range); });
  // The engine still works afterwards for observables that avoid the fault.
  PauliPropagator ok;
  ok.SetNumberOfQubits(2);
  ok.ApplyRX(0, 0.3);
  ok.SetMultithreading(true);
  EXPECT_NEAR(ok.ExpectationValue("Z"), std::cos(0.3), 1e-15);
}

TEST(PauliPropagatorEngine, ThreadedDeduplicationKeepsMergingAcrossSplits) {
  // Deep circuit on 4 qubits: merged, the list never exceeds 4^4 strings;
  // split into branches that never merge again, it would double per
  // rotation. The threaded evaluation must stay as small as the serial one.
  const int n = 4;
  Pair s(n);
  std::mt19937_64 rng(8);
  std::uniform_real_distribution<double> ad(-1.0, 1.0);
  for (int layer = 0; layer < 30; ++layer) {
    for (int q = 0; q < n; ++q) {
      const double a = ad(rng), b = ad(rng);
      s.pp.ApplyRX(q, a), s.Dense(Rx(a), {size_t(q)});
      s.pp.ApplyRY(q, b), s.Dense(Ry(b), {size_t(q)});
    }
    for (int q = 0; q + 1 < n; ++q) s.pp.ApplyCZ(q, q + 1), s.Dense(Controlled(kZ), {size_t(q + 1), size_t(q)});
  }
  s.pp.SetGatesBetweenDeduplications(1);
  s.pp.SetMultithreading(true);
  s.pp.parallel_apply_minimum_ = 4;
  s.pp.apply_chunk_ = 2;
  WithTimeout([&] { EXPECT_NEAR(s.pp.ExpectationValue("ZIIZ"), s.Exact("ZIIZ"), 1e-10); }, 30);
}

TEST(PauliPropagatorEngine, MeasurementCollapsesAndIsRecorded) {
  PauliPropagator fresh;
  fresh.SetNumberOfQubits(3);
  EXPECT_EQ(fresh.Measure({2, 0, 1}), (std::vector<bool>{false, false, false}));
  ASSERT_EQ(fresh.GetNumberOfOperators(), 3u);
  EXPECT_EQ(dynamic_cast<const Vrel::Projector&>(*fresh.GetOperators()[0]).GetFactor(), 0.5);

  for (uint64_t seed = 1; seed <= 20; ++seed) {
    PauliPropagator pp;
    pp.Seed(seed);
    pp.SetNumberOfQubits(2);
    pp.ApplyH(0);
    const auto m = pp.Measure({0, 0});
    EXPECT_EQ(m[0], m[1]);
    EXPECT_NEAR(pp.ProbabilityOfOne(0), m[0] ? 1.0 : 0.0, 1e-15);
    pp.ApplyCX(0, 1);
    EXPECT_EQ(pp.Measure({1})[0], m[0]);
  }
}

TEST(PauliPropagatorEngine, MeasureRefusesANaNProbability) {
  PauliPropagator pp;
  pp.SetNumberOfQubits(1);
  pp.ApplyRY(0, std::nan(""));
  EXPECT_THROW(pp.Measure({0}), std::runtime_error);
  EXPECT_EQ(pp.GetNumberOfOperators(), 1u);
}

TEST(PauliPropagatorEngine, SamplingFollowsTheStateVectorDistribution) {
  const uint64_t seed = 424242;
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> kd(0, kGateKinds - 1);
  const int n = 3;
  Pair s(n);
  for (int g = 0; g < 8; ++g) ApplyRandomGate(s, kd(rng), rng);
  s.pp.SetGatesBetweenDeduplications(1);
  s.pp.Seed(seed);
  const size_t ops = s.pp.GetNumberOfOperators();
  const int shots = 4000;
  std::vector<int> counts(8, 0);
  for (int shot = 0; shot < shots; ++shot) {
    const auto bits = s.pp.Sample({0, 1, 2});
    counts[bits[0] + 2 * bits[1] + 4 * bits[2]]++;
  }
  EXPECT_EQ(s.pp.GetNumberOfOperators(), ops);
  for (int b = 0; b < 8; ++b) {
    const double p = std::norm(s.psi(b));
    const double sigma = std::sqrt(shots * p * (1 - p)) + 1;
    EXPECT_NEAR(counts[b], shots * p, 5 * sigma) << "seed " << seed << " outcome " << b;
  }
  // A subset in another order: marginal of qubits (2, 0).
  std::vector<int> sub(4, 0);
  for (int shot = 0; shot < shots; ++shot) {
    const auto bits = s.pp.Sample({2, 0});
    sub[bits[0] + 2 * bits[1]]++;
  }
  for (int b = 0; b < 4; ++b) {
    double p = 0;
    for (int i = 0; i < 8; ++i)
      if (((i >> 2) & 1) == (b & 1) && (i & 1) == (b >> 1)) p += std::norm(s.psi(i));
    EXPECT_NEAR(sub[b], shots * p, 5 * (std::sqrt(shots * p * (1 - p)) + 1)) << "seed " << seed << " " << b;
  }
}

TEST(PauliPropagatorEngine, SamplingABellPairGivesEqualBits) {
  PauliPropagator pp;
  pp.Seed(3);
  pp.SetNumberOfQubits(2);
  pp.ApplyH(0);
  pp.ApplyCX(0, 1);
  int ones = 0;
  for (int shot = 0; shot < 200; ++shot) {
    const auto b = pp.Sample({0, 1});
    EXPECT_EQ(b[0], b[1]);
    const auto twice = pp.Sample({1, 1});
    EXPECT_EQ(twice[0], twice[1]);
    ones += b[0];
  }
  EXPECT_GT(ones, 50);
  EXPECT_LT(ones, 150);
  EXPECT_EQ(pp.GetNumberOfOperators(), 2u);
}

// SampleShots keeps every conditional for the later shots that reach the
// same outcome pattern; Sample evaluates them afresh for every shot. From
// the same generator state both must give the same outcomes, shot for shot,
// and leave the generator in the same state (one draw per listed qubit).
TEST(PauliPropagatorEngine, SampleShotsDrawsWhatShotByShotSamplingDraws) {
  const uint64_t seed = 5150;
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> kd(0, kGateKinds - 1);
  const int n = 6;
  Pair s(n);
  PrepareGenericState(s, rng);
  for (int g = 0; g < 8; ++g) ApplyRandomGate(s, kd(rng), rng);
  struct Case {
    const char* name;
    std::vector<int32_t> qubits;
    std::function<void(PauliPropagator&)> set_up;
  };
  const std::vector<Case> cases = {
      {"plain", {0, 2, 4}, [](PauliPropagator&) {}},
      {"merging", {5, 1, 3, 0}, [](PauliPropagator& pp) { pp.SetGatesBetweenDeduplications(1); }},
      {"trims",
       {0, 1, 2, 3, 4},
       [](PauliPropagator& pp) {
         pp.SetPauliWeightThreshold(3);
         pp.SetStepsBetweenTrims(2);
         pp.SetCoefficientThreshold(1e-3);
       }},
      {"repeated qubit", {3, 1, 3}, [](PauliPropagator& pp) { pp.SetGatesBetweenDeduplications(2); }},
      {"one qubit", {2}, [](PauliPropagator&) {}},
      {"no qubits", {}, [](PauliPropagator&) {}},
      // Past the bound the conditionals serve their shot alone.
      {"few kept",
       {0, 1, 2, 3},
       [](PauliPropagator& pp) {
         pp.SetGatesBetweenDeduplications(1);
         pp.sample_patterns_maximum_ = 3;
       }},
      {"threaded",
       {4, 0, 5},
       [](PauliPropagator& pp) {
         pp.SetMultithreading(true);
         pp.parallel_apply_minimum_ = 2;
         pp.apply_chunk_ = 1;
         pp.parallel_sum_minimum_ = 4;
         pp.sum_chunk_ = 2;
       }},
  };
  const size_t shots = 200;
  for (const Case& c : cases) {
    auto per_shot = s.pp.Clone();
    auto reused = s.pp.Clone();
    c.set_up(*per_shot);
    c.set_up(*reused);
    per_shot->Seed(seed);
    reused->Seed(seed);
    std::vector<std::vector<bool>> expected, got;
    for (size_t shot = 0; shot < shots; ++shot) expected.push_back(per_shot->Sample(c.qubits));
    reused->SampleShots(c.qubits, shots, [&got](const std::vector<bool>& outcomes) { got.push_back(outcomes); });
    EXPECT_EQ(got, expected) << "seed " << seed << " case " << c.name;
    EXPECT_TRUE(reused->rng_ == per_shot->rng_) << c.name;
    EXPECT_EQ(reused->GetNumberOfOperators(), s.pp.GetNumberOfOperators()) << c.name;
    // Not one outcome pattern all along: the reuse was exercised.
    if (c.qubits.size() > 1)
      EXPECT_NE(std::count(got.begin(), got.end(), got.front()), static_cast<std::ptrdiff_t>(shots)) << c.name;
  }
}

TEST(PauliPropagatorEngine, SampleShotsFollowsTheStateVectorDistribution) {
  const uint64_t seed = 8086;
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> kd(0, kGateKinds - 1);
  const int n = 5;
  Pair s(n);
  PrepareGenericState(s, rng);
  for (int g = 0; g < 10; ++g) ApplyRandomGate(s, kd(rng), rng);
  s.pp.SetGatesBetweenDeduplications(1);
  s.pp.Seed(seed);
  // Four of the five qubits, out of order: their joint marginal.
  const std::vector<int32_t> qubits = {3, 0, 4, 1};
  const size_t shots = 20000;
  std::vector<size_t> counts(16, 0);
  s.pp.SampleShots(qubits, shots, [&counts](const std::vector<bool>& bits) {
    size_t b = 0;
    for (size_t i = 0; i < bits.size(); ++i) b |= size_t{bits[i]} << i;
    counts[b]++;
  });
  std::vector<double> marginal(16, 0.0);
  for (size_t index = 0; index < (size_t{1} << n); ++index) {
    size_t b = 0;
    for (size_t i = 0; i < qubits.size(); ++i) b |= ((index >> qubits[i]) & 1) << i;
    marginal[b] += std::norm(s.psi(static_cast<Eigen::Index>(index)));
  }
  for (size_t b = 0; b < 16; ++b) {
    const double p = marginal[b];
    const double sigma = std::sqrt(shots * p * (1 - p)) + 1;
    EXPECT_NEAR(static_cast<double>(counts[b]), shots * p, 5 * sigma) << "seed " << seed << " outcome " << b;
  }
}

// ---------------------------------------------------------------- limits

TEST(PauliPropagatorEngine, CoefficientThresholdMustBeFiniteAndNonNegative) {
  PauliPropagator pp;
  pp.SetCoefficientThreshold(0.25);
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, -1e-300}) {
    TestSupport::ExpectThrowWithMessage<std::invalid_argument>(
        [&] { pp.SetCoefficientThreshold(bad); },
        "Pauli-propagator coefficient threshold must be finite and non-negative");
    EXPECT_EQ(pp.GetCoefficientThreshold(), 0.25) << bad;
  }
  for (double good : {0.0, 1e-300, 5.0}) {
    pp.SetCoefficientThreshold(good);
    EXPECT_EQ(pp.GetCoefficientThreshold(), good);
  }
}

// The message of an exception that `body` throws as std::bad_alloc; fails
// when it throws anything else or returns.
std::string AllocationMessage(const std::function<void()>& body) {
  try {
    body();
  } catch (const Vrel::AllocationError& e) {
    return e.what();
  } catch (const std::bad_alloc&) {
    return "a bare std::bad_alloc";
  } catch (...) {
    return "another exception: " + TestSupport::DescribeCurrentException();
  }
  return "no exception";
}

TEST(PauliPropagatorEngine, TermListsPastTheMemoryLimitAreRefusedOnEveryPath) {
  // Without merging every rotation doubles the list (2^120 terms in the
  // end); with merging the 10-qubit list still outgrows the limit. Each path
  // must refuse with the sentence, promptly, and leave the engine (and its
  // pool) giving exact values for a circuit that fits.
  const int n = 10;
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> ad(0.2, 1.2);
  for (bool threaded : {false, true}) {
    for (bool merging : {false, true}) {
      Pair s(n);
      PrepareGenericState(s, rng);
      const size_t fits = s.pp.GetNumberOfOperators();
      for (int layer = 0; layer < 6; ++layer) {
        for (int q = 0; q < n; ++q) {
          s.pp.ApplyRX(q, ad(rng));
          s.pp.ApplyRY(q, ad(rng));
        }
        for (int q = 0; q + 1 < n; ++q) s.pp.ApplyCZ(q, q + 1);
      }
      s.pp.SetMultithreading(threaded);
      s.pp.SetGatesBetweenDeduplications(merging ? 1 : PauliPropagator::kPeriodOff);
      s.pp.memory_limit_bytes_ = 4 << 20;
      const std::string case_name = std::string(threaded ? "threaded" : "serial") + (merging ? " merging" : "");
      std::string message;
      const auto start = std::chrono::steady_clock::now();
      WithTimeout([&] { message = AllocationMessage([&] { s.pp.ExpectationValue("IIIIZZIIII"); }); });
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_LT(seconds, 10.0) << case_name;
      for (const char* phrase : {"Not enough memory for the Pauli propagator's term lists: they held ", " terms",
                                 "more than their limit of 4194304 bytes", "pp_steps_between_deduplications",
                                 "pp_coefficient_threshold", "pp_pauli_weight_threshold"})
        EXPECT_NE(message.find(phrase), std::string::npos) << case_name << ": " << message;
      s.pp.TruncateOperators(fits);
      for (const std::string& p : {"ZIIIIIIIII", "IIXIIIIIYI", "IIIIIIIIIZ"})
        EXPECT_NEAR(s.pp.ExpectationValue(p), s.Exact(p), 1e-12) << case_name << " " << p;
      EXPECT_EQ(s.pp.HasThreadPool(), threaded);
    }
  }
}

TEST(PauliPropagatorEngine, ALimitThatFitsChangesNoValue) {
  // The accounting must not refuse what fits: a 4-qubit circuit whose lists
  // stay small (at most 4^4 strings) gives its exact values under a limit of
  // 1 MiB, with every list and every pool task counted against it.
  const int n = 4;
  std::mt19937_64 rng(77);
  Pair s(n);
  std::uniform_int_distribution<int> kd(0, kGateKinds - 1);
  for (int g = 0; g < 6; ++g) ApplyRandomGate(s, kd(rng), rng);
  s.pp.SetGatesBetweenDeduplications(1);
  s.pp.memory_limit_bytes_ = 1 << 20;
  for (bool threaded : {false, true}) {
    s.pp.SetMultithreading(threaded);
    s.pp.parallel_apply_minimum_ = 2;
    s.pp.apply_chunk_ = 1;
    for (const std::string& p : TestSupport::AllPauliStrings(n))
      EXPECT_NEAR(s.pp.ExpectationValue(p), s.Exact(p), 1e-10) << threaded << " " << p;
  }
}

TEST(PauliPropagatorEngine, SamplingManyQubitsIsRefusedBeforeItsTermsAreBuilt) {
  // X on 40 qubits: every outcome is 1, but the sampling product for the
  // last qubit has 2^39 terms. The refusal comes before any is built.
  PauliPropagator pp;
  pp.SetNumberOfQubits(40);
  std::vector<int32_t> all;
  for (int32_t q = 0; q < 40; ++q) pp.ApplyX(q), all.push_back(q);
  const auto start = std::chrono::steady_clock::now();
  const std::string message = AllocationMessage([&] { pp.Sample(all); });
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
  EXPECT_NE(message.find("Not enough memory to sample 40 qubits with the Pauli propagator: it builds 549755813888 "
                         "terms ("),
            std::string::npos)
      << message;
  // Under a limit of 1 MiB: 10 qubits (512 terms for the last) fit and give
  // the right outcomes, 16 (32768 terms) do not.
  pp.memory_limit_bytes_ = 1 << 20;
  const std::vector<int32_t> ten(all.begin(), all.begin() + 10), sixteen(all.begin(), all.begin() + 16);
  EXPECT_EQ(pp.Sample(ten), std::vector<bool>(10, true));
  EXPECT_NE(AllocationMessage([&] { pp.Sample(sixteen); }).find("sample 16 qubits"), std::string::npos);
  // With weight trims the product stays small: no refusal up front, and the
  // step-by-step check lets it run.
  pp.SetPauliWeightThreshold(1);
  pp.SetStepsBetweenTrims(1);
  EXPECT_EQ(pp.Sample(sixteen).size(), 16u);
  EXPECT_EQ(pp.GetNumberOfOperators(), 40u);
}

TEST(PauliPropagatorEngine, MemoryHeadroomFollowsTheAddressSpaceLimit) {
  // Up to 128 qubits a string holds its bits inside itself; longer ones add
  // two heap blocks.
  EXPECT_EQ(PauliPropagator::TermBytes(2), sizeof(PauliPropagator::Term));
  EXPECT_EQ(PauliPropagator::TermBytes(128), sizeof(PauliPropagator::Term));
  EXPECT_GT(PauliPropagator::TermBytes(129), sizeof(PauliPropagator::Term) + 2 * 3 * 8);
  // At least the string and its two vectors of 1000 bits each.
  EXPECT_GE(PauliPropagator::TermBytes(1000), sizeof(PauliPropagator::Term) + 2 * 1000 / 8);
  const uint64_t physical = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGE_SIZE));
  EXPECT_GT(PauliPropagator::MemoryHeadroom(), 0u);
  EXPECT_LE(PauliPropagator::MemoryHeadroom(), physical);
  // In a child: under an address-space limit 256 MiB above what is mapped,
  // the headroom is that limit less what is mapped.
  EXPECT_EXIT(
      {
        const TestSupport::AddressSpaceCap cap(TestSupport::MappedBytes() + (256u << 20));
        if (!cap.ok()) std::_Exit(3);
        const uint64_t headroom = PauliPropagator::MemoryHeadroom();
        std::_Exit(headroom <= (256u << 20) && headroom > (200u << 20) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PauliPropagatorEngine, AllocationFailuresInsidePoolTasksReachTheCaller) {
  // A limit far above what the process may map, so that allocations inside
  // the pool's tasks really fail (as when other processes take the memory
  // meanwhile). That used to end the process; it must be one clear
  // exception, and the engine must work afterwards. In a child, under an
  // address-space limit 512 MiB above what is mapped.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator does not fail allocations as the system's does";
#endif
  EXPECT_EXIT(
      {
        const uint64_t limit = TestSupport::MappedBytes() + (512u << 20);
        PauliPropagator pp;
        pp.SetNumberOfQubits(2);
        pp.SetMultithreading(true);
        const TestSupport::AddressSpaceCap cap(limit);
        if (!cap.ok()) std::_Exit(3);
        for (int layer = 0; layer < 60; ++layer) {
          pp.ApplyRX(0, 0.3);
          pp.ApplyRY(1, 0.4);
          pp.ApplyCX(0, 1);
        }
        pp.memory_limit_bytes_ = uint64_t{1} << 50;
        const std::string message = AllocationMessage([&] { pp.ExpectationValue("ZI"); });
        if (message.find("an allocation failed after they had reached ") == std::string::npos ||
            message.find("pp_steps_between_deduplications") == std::string::npos) {
          std::fprintf(stderr, "%s\n", message.c_str());
          std::_Exit(4);
        }
        // One layer: RX(0.3) on 0, RY(0.4) on 1, then CX(0, 1) carries Z_1
        // to Z_0 Z_1: <Z_0> = cos 0.3, <Z_1> = cos 0.3 cos 0.4.
        pp.TruncateOperators(3);
        const bool right = std::abs(pp.ExpectationValue("ZI") - std::cos(0.3)) < 1e-12 &&
                           std::abs(pp.ExpectationValue("IZ") - std::cos(0.3) * std::cos(0.4)) < 1e-12;
        std::_Exit(right ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

// Merging a long list with many repeated strings, on registers whose strings
// are held inline (100 qubits) and on the heap (150), against a map from
// letters to the coefficients summed in list order; the survivors come in
// the order of their first occurrences, and the thresholds apply to the
// sums.
TEST(PauliPropagatorEngine, DeduplicationOfLongListsMatchesAMapOfLetters) {
  struct Case {
    int32_t n;
    double threshold;
    uint64_t weight;
  };
  const Case cases[] = {{100, 0.0, PauliPropagator::kNoWeightLimit},
                        {150, 0.0, PauliPropagator::kNoWeightLimit},
                        {100, 0.3, 3},
                        {150, 0.3, 3}};
  for (const Case& c : cases) {
    std::mt19937_64 rng(77 + c.n);
    // 400 distinct strings of weight 1 to 4 on random qubits, drawn 6000
    // times; a few coefficients cancel exactly.
    std::vector<PauliPropagator::Term> distinct;
    for (int i = 0; i < 400; ++i) {
      PauliPropagator::Term t(static_cast<size_t>(c.n));
      const int weight = 1 + i % 4;
      for (int k = 0; k < weight; ++k) {
        const auto q = static_cast<Types::qubit_t>(rng() % static_cast<uint64_t>(c.n));
        const unsigned letter = 1 + rng() % 3;
        t.SetX(q, (letter & 1U) != 0);
        t.SetZ(q, (letter & 2U) != 0);
      }
      distinct.push_back(t);
    }
    PauliPropagator::TermList list;
    std::map<std::string, double> sums;
    std::vector<std::string> first_seen;
    for (int i = 0; i < 6000; ++i) {
      PauliPropagator::Term t = distinct[rng() % distinct.size()];
      t.SetCoefficient(i % 7 == 0 ? 0.0 : std::ldexp(static_cast<double>(static_cast<int>(rng() % 64) - 32), -5));
      const std::string key = t.PauliStringXZ::ToString();
      if (!(c.weight < static_cast<uint64_t>(c.n) && t.Weight() > c.weight)) {
        if (sums.find(key) == sums.end()) first_seen.push_back(key);
        sums[key] += t.GetCoefficient();
      }
      list.push_back(std::move(t));
    }
    PauliPropagator pp;
    pp.SetNumberOfQubits(c.n);
    pp.SetCoefficientThreshold(c.threshold);
    pp.SetPauliWeightThreshold(c.weight);
    pp.Deduplicate(list);
    std::vector<std::string> expected;
    for (const std::string& key : first_seen)
      if (std::abs(sums[key]) > c.threshold) expected.push_back(key);
    ASSERT_EQ(list.size(), expected.size()) << "n = " << c.n;
    if (c.threshold > 0.0) ASSERT_LT(expected.size(), first_seen.size());  // some sums fell to the cut
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].PauliStringXZ::ToString(), expected[i]);
      // Sums of multiples of 1/32: exact in any order.
      EXPECT_EQ(list[i].GetCoefficient(), sums[expected[i]]);
    }
  }
}
