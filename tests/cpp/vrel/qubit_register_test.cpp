/*
 * Tests the public behaviour of the qubit register against dense references built from each gate's
 * matrix. Input checks come first: gate, measurement, length and size errors must throw before the
 * amplitudes change. Gate circuits are run with threading on and off, then compared with a
 * reference that applies the same gates in the same order. Measurement tests reuse one saved state
 * through SaveState and RestoreState, and compare outcomes with binomial or chi-square bounds.
 * They also compare with ScanReference, a basis-order scan driven by the same seeded generator,
 * and with Projected, the expected collapsed state.
 */
#include "vrel/qubit_register.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "test_support/dense_reference.h"
#include "test_support/expect_throw.h"
#include "test_support/gate_catalog.h"
#include "test_support/shot_statistics.h"

namespace {

using Reg = Vrel::QubitRegister<>;
using Mat = Eigen::MatrixXcd;
using Vec = Eigen::VectorXcd;
using C = std::complex<double>;
using Vrel::Gates::AppliedGate;

// Builds an n-qubit register holding a copy of psi, so the caller's vector stays usable as the
// expected state. It then seeds the register, so two registers loaded with the same seed give the
// same draw streams.
std::unique_ptr<Reg> Load(size_t n, const Vec& psi, uint64_t seed) {
  Vec copy = psi;
  auto r = std::make_unique<Reg>(n, std::move(copy));
  r->Seed(seed);
  return r;
}

using TestSupport::PearsonChiSquare;

// The expected messages fix the order of the checks. A zero-qubit register reports "Qubit number
// is zero" even for cx on (5, 5). For a three-qubit gate, (0, 7, 0) reports out_of_range rather
// than "must be different", so the range is checked before distinctness.
TEST(QubitRegister, GateCheckMessages) {
  Vrel::Gates::HadamardGate<Mat> h;
  Vrel::Gates::CNOTGate<Mat> cx;
  Vrel::Gates::ToffoliGate<Mat> ccx;
  Reg empty(0);
  Reg r(3);
  TestSupport::ExpectThrowWithMessage<std::invalid_argument>([&] { empty.ApplyGate(h, 0); }, "Qubit number is zero");
  TestSupport::ExpectThrowWithMessage<std::invalid_argument>([&] { empty.ApplyGate(cx, 5, 5); },
                                                             "Qubit number is zero");
  TestSupport::ExpectThrowWithMessage<std::out_of_range>([&] { r.ApplyGate(h, 3); },
                                                         "Qubit index is outside the register");
  TestSupport::ExpectThrowWithMessage<std::invalid_argument>([&] { r.ApplyGate(cx, 1, 1); },
                                                             "Qubit and controlling qubit are the same");
  TestSupport::ExpectThrowWithMessage<std::out_of_range>([&] { r.ApplyGate(cx, 1, 3); },
                                                         "Qubit index is outside the register");
  TestSupport::ExpectThrowWithMessage<std::invalid_argument>([&] { r.ApplyGate(ccx, 0, 1, 0); },
                                                             "Qubits must be different");
  TestSupport::ExpectThrowWithMessage<std::out_of_range>([&] { r.ApplyGate(ccx, 0, 7, 0); },
                                                         "Qubit index is outside the register");
  TestSupport::ExpectThrowWithMessage<std::out_of_range>([&] { r.ApplyGate(ccx, 0, 1, 3); },
                                                         "Qubit index is outside the register");
  // Nothing changed.
  EXPECT_EQ(r.GetAmplitudes()(0), C(1.0));
  // A squared norm of exactly 1 with amplitude 1 at index 0 means the register is still |000>
  // after every refused call.
  EXPECT_EQ(r.GetAmplitudes().squaredNorm(), 1.0);
  // A 16x16 matrix acts on four qubits, but only three indices are given, so ApplyGate must refuse
  // it with invalid_argument.
  AppliedGate<Mat> four(Mat::Identity(16, 16), 0, 1, 2);
  EXPECT_THROW(r.ApplyGate(four, 0, 1, 2), std::invalid_argument);
}

// X on qubit 2 gives index 0b100. CNOT(0, 2) flips bit 0 because bit 2 is set, giving 0b101 = 5.
// CNOT(2, 1) then sees bit 1 clear in 5 and leaves the state alone.
TEST(QubitRegister, ControlIsTheSecondArgument) {
  Reg r(3);
  Vrel::Gates::PauliXGate<Mat> x;
  Vrel::Gates::CNOTGate<Mat> cx;
  r.ApplyGate(x, 2);      // control qubit 2 set
  r.ApplyGate(cx, 0, 2);  // (target 0, control 2)
  EXPECT_EQ(r.GetAmplitudes()(0b101), C(1.0));
  r.ApplyGate(cx, 2, 1);  // control 1 is clear: nothing happens
  EXPECT_EQ(r.GetAmplitudes()(0b101), C(1.0));
}

// A random circuit over every gate kind, on the register with multithreading
// on and off, against the definition-based reference; 14 qubits lie above the
// parallel threshold, 5 below it.
TEST(QubitRegister, CircuitMatchesReferenceWithAndWithoutThreads) {
  for (size_t n : {5u, 14u}) {
    // Each register size gets its own seed (47 or 56).
    std::mt19937_64 rng(42 + n);
    const Vec psi = TestSupport::RandomState(n, rng);
    Vec want = psi;
    // Both registers start from the same state and seed and differ only in threading. Every gate
    // is applied to both, so any difference between the serial and parallel paths adds up over the
    // whole circuit.
    auto on = Load(n, psi, 1), off = Load(n, psi, 1);
    off->SetMultithreading(false);
    for (const auto& entry : TestSupport::GateCatalog()) {
      for (const auto& q : TestSupport::Placements(entry.gate->GetQubitsNumber(), n)) {
        // Gates with fewer than three qubits get 0 for the unused indices. The test relies on
        // ApplyGate reading only as many indices as the gate has qubits.
        const uint64_t q1 = q.size() > 1 ? q[1] : 0, q2 = q.size() > 2 ? q[2] : 0;
        on->ApplyGate(*entry.gate, q[0], q1, q2);
        off->ApplyGate(*entry.gate, q[0], q1, q2);
        // The reference applies the same gates in the same order, so the final states must agree
        // within 1e-12 after the whole catalogue has run.
        want = TestSupport::ApplyLocal(entry.gate->GetRawOperatorMatrix(), q, want);
      }
    }
    EXPECT_LT(TestSupport::MaxAbsDiff(on->GetAmplitudes(), want), 1e-12) << n;
    EXPECT_LT(TestSupport::MaxAbsDiff(off->GetAmplitudes(), want), 1e-12) << n;
    // Every gate is unitary, so the norm must stay 1 up to rounding.
    EXPECT_NEAR(on->GetAmplitudes().norm(), 1.0, 1e-12);
  }
}

TEST(QubitRegister, MeasureStatisticsAndCollapse) {
  // Qubit 1 of a random 4-qubit state, measured from the same state many times.
  const size_t n = 4, shots = 20000;
  std::mt19937_64 rng(3);
  const Vec psi = TestSupport::RandomState(n, rng);
  double p1 = 0;
  // p1 is the probability that qubit 1 reads 1. It is the sum of |psi_i|^2 over indices with bit 1
  // set: 2, 3, 6, 7, 10, 11, 14 and 15.
  for (int i = 0; i < 16; ++i)
    if (i & 2) p1 += std::norm(psi(i));
  for (bool threads : {false, true}) {
    auto r = Load(n, psi, 99);
    r->SetMultithreading(threads);
    // The state is saved once. Each shot restores it, so every measurement starts from psi rather
    // than from the previous collapse.
    r->SaveState();
    size_t ones = 0;
    for (size_t s = 0; s < shots; ++s) {
      r->RestoreState();
      // Measure(1, 1) measures the range from qubit 1 to qubit 1, so the outcome is a single bit.
      const uint64_t outcome = r->Measure(1, 1);
      ASSERT_LE(outcome, 1u);
      ones += outcome;
      // Collapse is checked on the first 20 shots only. The expected state zeroes every amplitude
      // whose bit 1 differs from the outcome, then renormalises.
      if (s < 20) {
        Vec want = psi;
        for (int i = 0; i < 16; ++i)
          if (((i >> 1) & 1) != static_cast<int>(outcome)) want(i) = 0;
        want /= want.norm();
        EXPECT_LT(TestSupport::MaxAbsDiff(r->GetAmplitudes(), want), 1e-14);
      }
    }
    // This is the binomial standard deviation. For p1 = 0.5 it is about 70.7, so the accepted band
    // is about ±354 around 10000.
    const double sd = std::sqrt(shots * p1 * (1 - p1));
    EXPECT_NEAR(static_cast<double>(ones), shots * p1, 5 * sd) << "seed 99";
  }
}

TEST(QubitRegister, MeasureRangeGivesThePatternDistribution) {
  const size_t n = 4, shots = 20000;
  std::mt19937_64 rng(8);
  const Vec psi = TestSupport::RandomState(n, rng);
  std::vector<double> p(4, 0.0);
  // Measure(1, 2) returns bits 1 and 2 shifted down, giving a value from 0 to 3. Index 6 = 0b0110
  // belongs to pattern 3.
  for (int i = 0; i < 16; ++i) p[(i >> 1) & 3] += std::norm(psi(i));
  auto r = Load(n, psi, 2024);
  r->SaveState();
  std::vector<size_t> counts(4, 0);
  for (size_t s = 0; s < shots; ++s) {
    r->RestoreState();
    const uint64_t outcome = r->Measure(1, 2);
    ASSERT_LT(outcome, 4u);
    ++counts[outcome];
    for (int i = 0; i < 16; ++i)
      if (static_cast<uint64_t>((i >> 1) & 3) != outcome) ASSERT_EQ(r->GetAmplitudes()(i), C(0.0));
  }
  // The Pearson statistic of the four pattern counts must stay below the bound TestSupport gives
  // for these probabilities.
  const auto chi = PearsonChiSquare(p, counts, shots);
  EXPECT_LT(chi.value, chi.bound) << "seed 2024";
}

TEST(QubitRegister, CertainOutcomesAndCollapseArithmetic) {
  Reg r(2);
  Vrel::Gates::PauliXGate<Mat> x;
  Vrel::Gates::HadamardGate<Mat> h;
  r.ApplyGate(x, 1);
  // After X on qubit 1 the state is |10>, so all 50 measurements must give 1. Measuring a certain
  // outcome keeps it certain.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(r.Measure(1, 1), 1u);
  Reg plus(1);
  plus.ApplyGate(h, 0);
  const C kept = plus.GetAmplitudes()(0);  // both amplitudes equal 1/sqrt(2)
  const uint64_t outcome = plus.Measure(0, 0);
  // The kept amplitude divided by the square root of its own squared modulus.
  EXPECT_EQ(plus.GetAmplitudes()(outcome), kept * (1.0 / std::sqrt(std::norm(kept))));
  // The other amplitude must be exactly zero, not merely small.
  EXPECT_EQ(plus.GetAmplitudes()(1 - outcome), C(0.0));
}

TEST(QubitRegister, MeasuringAQubitOutsideTheRegisterThrowsOutOfRange) {
  Reg r(3);
  Vrel::Gates::HadamardGate<Mat> h;
  r.ApplyGate(h, 0);
  const Vec before = r.GetAmplitudes();
  try {
    r.Measure(3, 3);
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Qubit index is outside the register");
  }
  // Index 63 is outside the range. A range whose first qubit (2) lies above its last (1) is an
  // invalid_argument instead.
  EXPECT_THROW(r.Measure(0, 63), std::out_of_range);
  EXPECT_THROW(r.Measure(2, 1), std::invalid_argument);
  // None of the refused calls may change the amplitudes.
  EXPECT_EQ(r.GetAmplitudes(), before);
}

TEST(QubitRegister, CollapseOntoZeroProbabilityRaisesInsteadOfNaN) {
  Vec zero = Vec::Zero(4);
  Reg r(2, std::move(zero));
  // With total probability zero there is no outcome to renormalise to, so the call must throw
  // rather than divide by zero. The amplitudes must stay zero, not become NaN.
  EXPECT_THROW(r.Measure(0, 0), std::runtime_error);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.GetAmplitudes()(i), C(0.0));
  Vec nan = Vec::Zero(4);
  nan(1) = C(std::nan(""), 0);
  Reg s(2, std::move(nan));
  // A NaN amplitude must also be refused with runtime_error.
  EXPECT_THROW(s.Measure(0, 0), std::runtime_error);
  // A state whose norm rounds below 1 falls back to a weighted index, never to a
  // zero-probability one: |psi|^2 = 1e-3, the weight sits on index 3.
  Vec small = Vec::Zero(4);
  small(3) = std::sqrt(1e-3);
  Reg t(2, std::move(small));
  t.Seed(1);
  // Index 3 has bit 0 set, so the outcome is 1.
  EXPECT_EQ(t.Measure(0, 0), 1u);
  // Collapse rescales sqrt(1e-3) by the reciprocal of its own modulus, giving exactly 1.
  EXPECT_EQ(t.GetAmplitudes()(3), C(1.0));
  EXPECT_EQ(t.MeasureNoCollapse(), 3u);
}

TEST(QubitRegister, LoadedVectorOfWrongLengthIsRefused) {
  Vec three = Vec::Zero(3);
  // A length of 3 is not 2^2, so the constructor refuses it.
  EXPECT_THROW(Reg(2, std::move(three)), std::invalid_argument);
  Reg r(2);
  Vec eight = Vec::Zero(8);
  try {
    r.SwapAmplitudes(eight);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Statevector dimension does not match the register");
  }
  EXPECT_THROW(r.SetAmplitudes(eight), std::invalid_argument);
  // The refused swap and set leave the register at its 4 amplitudes.
  EXPECT_EQ(r.GetAmplitudes().size(), 4);
  Vec four = Vec::Constant(4, 0.5);
  r.SwapAmplitudes(four);
  EXPECT_EQ(r.GetAmplitudes()(3), C(0.5));
  // SwapAmplitudes exchanges contents. The register takes the 0.5 entries, and `four` receives the
  // register's previous |00>, so four(0) is 1.
  EXPECT_EQ(four(0), C(1.0));
}

TEST(QubitRegister, MeasureNoCollapseDistribution) {
  const size_t n = 3, shots = 40000;
  std::mt19937_64 rng(17);
  Vec psi = TestSupport::RandomState(n, rng);
  // psi(5) is zeroed and psi renormalised. Outcome 5 then has expected probability 0, and the
  // chi-square must still pass with that cell.
  psi(5) = 0;  // one outcome that must never appear
  psi /= psi.norm();
  auto r = Load(n, psi, 31337);
  std::vector<double> p(8);
  for (int i = 0; i < 8; ++i) p[i] = std::norm(psi(i));
  std::vector<size_t> counts(8, 0);
  for (size_t s = 0; s < shots; ++s) ++counts[r->MeasureNoCollapse()];
  const auto chi = PearsonChiSquare(p, counts, shots);
  EXPECT_LT(chi.value, chi.bound) << "seed 31337";
  // MeasureNoCollapse must leave the state bit-identical.
  EXPECT_EQ(r->GetAmplitudes(), psi);
}

TEST(QubitRegister, SeedMakesStreamsRepeatable) {
  std::mt19937_64 rng(4);
  const Vec psi = TestSupport::RandomState(5, rng);
  auto a = Load(5, psi, 123), b = Load(5, psi, 123);
  // Equal seeds must give equal outcome streams, draw for draw.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a->MeasureNoCollapse(), b->MeasureNoCollapse());
}

TEST(QubitRegister, ExpectationValuesMatchDenseReference) {
  const size_t n = 5;
  std::mt19937_64 rng(12);
  const Vec psi = TestSupport::RandomState(n, rng);
  auto r = Load(n, psi, 1);
  Vrel::Gates::PauliXGate<Mat> x;
  Vrel::Gates::PauliYGate<Mat> y;
  Vrel::Gates::PauliZGate<Mat> z;
  const std::map<char, const Mat*> letters = {
      {'X', &x.GetRawOperatorMatrix()}, {'Y', &y.GetRawOperatorMatrix()}, {'Z', &z.GetRawOperatorMatrix()}};
  std::uniform_int_distribution<int> pick(0, 3);
  for (int trial = 0; trial < 30; ++trial) {
    std::string s;
    std::vector<AppliedGate<Mat>> ops;
    for (size_t q = 0; q < n; ++q) {
      // Each qubit gets one of I, X, Y or Z. Identities are left out of ops, so the operator list
      // can be shorter than n, or empty.
      const char ch = "IXYZ"[pick(rng)];
      s += ch;
      if (ch != 'I') ops.emplace_back(*letters.at(ch), q);
    }
    // Eigen's dot conjugates its first argument, so this is <psi|P|psi>.
    const C want = psi.dot(TestSupport::PauliMatrix(s) * psi);
    EXPECT_LT(std::abs(r->ExpectationValue(ops) - want), 1e-13) << s;
  }
  // A general product (non-Pauli gates, repeated qubits) G2 G1 in list order.
  Vrel::Gates::HadamardGate<Mat> h;
  Vrel::Gates::CNOTGate<Mat> cx;
  // ops are applied in list order: H, CX, X, then Z. The product matrix is therefore written right
  // to left, as Z X CX H.
  std::vector<AppliedGate<Mat>> ops = {
      AppliedGate<Mat>(h.GetRawOperatorMatrix(), 2), AppliedGate<Mat>(cx.GetRawOperatorMatrix(), 0, 2),
      AppliedGate<Mat>(x.GetRawOperatorMatrix(), 2), AppliedGate<Mat>(z.GetRawOperatorMatrix(), 2)};
  const Mat product =
      TestSupport::Embed(z.GetRawOperatorMatrix(), n, {2}) * TestSupport::Embed(x.GetRawOperatorMatrix(), n, {2}) *
      TestSupport::Embed(cx.GetRawOperatorMatrix(), n, {0, 2}) * TestSupport::Embed(h.GetRawOperatorMatrix(), n, {2});
  EXPECT_LT(std::abs(r->ExpectationValue(ops) - psi.dot(product * psi)), 1e-13);
  EXPECT_EQ(r->GetAmplitudes(), psi);  // bit-identical
  // An empty product is the identity. The test expects exactly 1 for the normalised psi.
  EXPECT_EQ(r->ExpectationValue({}), C(1.0));
  // A bad operation is refused before anything is applied.
  ops.emplace_back(x.GetRawOperatorMatrix(), 9);
  EXPECT_THROW(r->ExpectationValue(ops), std::out_of_range);
  EXPECT_EQ(r->GetAmplitudes(), psi);

  Reg one(1);
  one.ApplyGate(x, 0);
  // |1> is the -1 eigenvector of Z.
  EXPECT_EQ(one.ExpectationValue({AppliedGate<Mat>(z.GetRawOperatorMatrix(), 0)}), C(-1.0));
}

TEST(QubitRegister, ExpectationValueAboveThreadThreshold) {
  const size_t n = 14;
  std::mt19937_64 rng(21);
  const Vec psi = TestSupport::RandomState(n, rng);
  auto r = Load(n, psi, 1);
  Vrel::Gates::PauliXGate<Mat> x;
  Vrel::Gates::PauliYGate<Mat> y;
  Vrel::Gates::HadamardGate<Mat> h;
  // X on qubit 13 and Y on qubit 0 act on the highest and lowest bits of the 14-qubit register.
  // They act on different qubits, so their order does not change xy.
  const std::vector<AppliedGate<Mat>> pauli = {AppliedGate<Mat>(x.GetRawOperatorMatrix(), 13),
                                               AppliedGate<Mat>(y.GetRawOperatorMatrix(), 0)};
  const std::vector<AppliedGate<Mat>> general = {AppliedGate<Mat>(h.GetRawOperatorMatrix(), 7)};
  const Vec xy = TestSupport::ApplyLocal(x.GetRawOperatorMatrix(), {13},
                                         TestSupport::ApplyLocal(y.GetRawOperatorMatrix(), {0}, psi));
  const Vec hpsi = TestSupport::ApplyLocal(h.GetRawOperatorMatrix(), {7}, psi);
  for (bool threads : {true, false}) {
    r->SetMultithreading(threads);
    EXPECT_LT(std::abs(r->ExpectationValue(pauli) - psi.dot(xy)), 1e-12);
    EXPECT_LT(std::abs(r->ExpectationValue(general) - psi.dot(hpsi)), 1e-12);
  }
}

TEST(QubitRegister, SaveRestoreAndClone) {
  Reg r(3);
  Vrel::Gates::HadamardGate<Mat> h;
  // RestoreState with nothing saved must leave |000> as it is.
  r.RestoreState();  // nothing saved: no change
  EXPECT_EQ(r.GetAmplitudes()(0), C(1.0));
  r.ApplyGate(h, 0);
  r.SaveState();
  const Vec saved = r.GetAmplitudes();
  r.ApplyGate(h, 1);
  r.RestoreState();
  EXPECT_EQ(r.GetAmplitudes(), saved);
  r.ApplyGate(h, 2);
  // A second restore after H on qubit 2 gives the same saved state again, so restoring does not
  // use up the saved copy.
  r.RestoreState();
  EXPECT_EQ(r.GetAmplitudes(), saved);

  r.SetMultithreading(false);
  auto c = r.Clone();
  EXPECT_EQ(c->GetNrQubits(), 3u);
  EXPECT_EQ(c->GetAmplitudes(), r.GetAmplitudes());
  EXPECT_EQ(c->GetSavedState(), r.GetSavedState());
  // r has threading turned off, yet the clone must report it on. Clone copies the qubit count,
  // amplitudes and saved state, but not this flag.
  EXPECT_TRUE(c->GetMultithreading());
  c->ApplyGate(h, 2);  // independent storage
  EXPECT_EQ(r.GetAmplitudes(), saved);
  // A 63-qubit register would need 2^63 amplitudes and must throw length_error.
  EXPECT_THROW(Reg(63), std::length_error);
}

}  // namespace

namespace {

// The measurement's draw written from its definition: x = 1 - u with u the top
// 53 bits of the register's generator output, and the outcome of the first
// index, in basis order, whose running sum of |amplitude|^2 reaches x.
struct ScanReference {
  std::mt19937_64 generator;
  explicit ScanReference(uint64_t seed) {
    // The seed is split into its low and high 32-bit halves through a seed_seq. The scan matches
    // the register's outcomes only if this matches how the register seeds its own generator.
    std::seed_seq seq{static_cast<uint32_t>(seed & 0xffffffffu), static_cast<uint32_t>(seed >> 32)};
    generator.seed(seq);
  }
  uint64_t Draw(const Vec& psi, uint64_t mask) {
    // The top 53 bits give u in [0, 1) in steps of 2^-53, so x lies in (0, 1] and is never 0. An
    // index is chosen only once the running sum is positive. For a state with weight only on index
    // 3, indices 0 to 2 keep the sum at 0 and are skipped.
    const double x = 1.0 - static_cast<double>(generator() >> 11) * 0x1.0p-53;
    double running = 0;
    for (Eigen::Index i = 0; i < psi.size(); ++i) {
      running += std::norm(psi(i));
      if (running >= x) return static_cast<uint64_t>(i) & mask;
    }
    // If rounding leaves the total below x, the scan falls back to the last index.
    return static_cast<uint64_t>(psi.size() - 1) & mask;
  }
};

// psi projected on bit q = outcome and renormalised; with `reset` the kept
// half moved onto bit q = 0.
Vec Projected(const Vec& psi, size_t q, uint64_t outcome, bool reset) {
  // With reset, the kept amplitude moves to the index with bit q cleared. For q = 1 and outcome 1,
  // index 6 (0b110) moves to 4 (0b100).
  Vec out = Vec::Zero(psi.size());
  for (Eigen::Index i = 0; i < psi.size(); ++i)
    if (((static_cast<uint64_t>(i) >> q) & 1) == outcome)
      out(reset ? static_cast<Eigen::Index>(static_cast<uint64_t>(i) & ~(uint64_t{1} << q)) : i) = psi(i);
  return out / out.norm();
}

}  // namespace

// Measure and MeasureAndReset read the state once for the outcome and sweep it
// once for the collapse. Below and above the parallel threshold, on random
// (entangled) states, the outcome of every draw is the one of the basis-order
// scan on the same stream, and the state afterwards is the projection (moved to
// |0> on the measured qubit for a reset).
TEST(QubitRegister, OnePassMeasureAndResetFollowTheScanAndProject) {
  struct Case {
    size_t n;
    size_t qubit;
    bool threads;
  };
  // The cases cover the lowest, highest and middle qubit, below and above the parallel threshold,
  // with and without threads.
  const Case cases[] = {{3, 0, false}, {5, 4, true}, {11, 2, true}, {14, 0, true}, {14, 13, true}, {14, 6, false}};
  for (const Case& c : cases) {
    for (bool reset : {false, true}) {
      // Each case and mode gets its own stream. For example, n=14, qubit 13 with reset gives 4100
      // + 434 + 13 + 7 = 4554.
      const uint64_t seed = 4100 + c.n * 31 + c.qubit + (reset ? 7 : 0);
      std::mt19937_64 rng(seed);
      const Vec psi = TestSupport::RandomState(c.n, rng);
      auto r = Load(c.n, psi, seed);
      r->SetMultithreading(c.threads);
      r->SaveState();
      // The reference starts from the same seed. The outcomes stay equal only if each measurement
      // uses one generator output, as Draw does.
      ScanReference reference(seed);
      // 14-qubit states hold 16384 amplitudes, so they get 12 draws instead of 60.
      const size_t draws = c.n > 12 ? 12 : 60;
      for (size_t d = 0; d < draws; ++d) {
        r->RestoreState();
        const uint64_t outcome = reset ? r->MeasureAndReset(c.qubit) : r->Measure(c.qubit, c.qubit);
        // The reference masks the full index down to the measured bit, then shifts it to 0 or 1.
        const uint64_t want = reference.Draw(psi, uint64_t{1} << c.qubit) >> c.qubit;
        ASSERT_EQ(outcome, want) << "seed " << seed << " n " << c.n << " draw " << d;
        EXPECT_LT(TestSupport::MaxAbsDiff(r->GetAmplitudes(), Projected(psi, c.qubit, outcome, reset)), 1e-13)
            << "seed " << seed << " n " << c.n;
      }
    }
  }
}

// Ranges of measured qubits, narrow (one weight per pattern and block) and wide
// (the pattern's weight summed in a second pass), follow the same scan.
TEST(QubitRegister, RangeMeasureFollowsTheScan) {
  // The three ranges are 2, 6 and 5 qubits wide.
  const std::pair<size_t, size_t> ranges[] = {{1, 2}, {0, 5}, {3, 7}};
  const size_t n = 8;
  for (const auto& [first, last] : ranges) {
    const uint64_t seed = 5200 + first * 10 + last;
    std::mt19937_64 rng(seed);
    const Vec psi = TestSupport::RandomState(n, rng);
    auto r = Load(n, psi, seed);
    r->SaveState();
    ScanReference reference(seed);
    // For first=3 and last=7, the mask is 0b11111 << 3 = 248.
    const uint64_t mask = ((uint64_t{1} << (last - first + 1)) - 1) << first;
    for (int d = 0; d < 40; ++d) {
      r->RestoreState();
      const uint64_t outcome = r->Measure(first, last);
      // Draw returns the masked pattern still in place, so it is compared with the outcome only
      // after shifting by first.
      const uint64_t pattern = reference.Draw(psi, mask);
      ASSERT_EQ(outcome, pattern >> first) << "seed " << seed;
      Vec want = psi;
      for (Eigen::Index i = 0; i < want.size(); ++i)
        if ((static_cast<uint64_t>(i) & mask) != pattern) want(i) = 0;
      want /= want.norm();
      EXPECT_LT(TestSupport::MaxAbsDiff(r->GetAmplitudes(), want), 1e-13) << "seed " << seed;
    }
  }
}

// A reset of one half of Bell pairs: the outcome is a fair coin and the
// partner qubit keeps the matching value, so after the reset the state is the
// basis state with the partner set to that outcome. (Serial kernels: the
// parallel ones are checked above, and thousands of small teams in a row
// would only time the machine's load.)
TEST(QubitRegister, ResetOfAnEntangledQubitLeavesThePartnerCollapsed) {
  const size_t shots = 2000;
  for (size_t n : {2u, 14u}) {
    Vrel::Gates::HadamardGate<Mat> h;
    Vrel::Gates::CNOTGate<Mat> cx;
    Reg r(n);
    r.SetMultithreading(false);
    r.Seed(77 + n);
    r.ApplyGate(h, 0);
    // The state is the Bell pair (|0...0> + |10...01>)/sqrt(2) on qubits 0 and n-1.
    r.ApplyGate(cx, n - 1, 0);  // target n-1, control 0
    r.SaveState();
    size_t ones = 0;
    for (size_t s = 0; s < shots; ++s) {
      r.RestoreState();
      const uint64_t outcome = r.MeasureAndReset(0);
      ones += outcome;
      // The reset clears bit 0. For outcome 1 only bit n-1 is left, which is index 8192 for n=14.
      const uint64_t expected = outcome ? uint64_t{1} << (n - 1) : 0;
      ASSERT_NEAR(std::abs(r.GetAmplitudes()(static_cast<Eigen::Index>(expected))), 1.0, 1e-14) << n;
    }
    // A fair coin over 2000 shots has standard deviation about 22.4, so the band is about ±112
    // around 1000.
    EXPECT_NEAR(static_cast<double>(ones), shots * 0.5, 5 * std::sqrt(shots * 0.25)) << "seed " << 77 + n;
  }
}

TEST(QubitRegister, MeasureAndResetChecksBeforeChanging) {
  Reg r(3);
  Vrel::Gates::HadamardGate<Mat> h;
  r.ApplyGate(h, 1);
  const Vec before = r.GetAmplitudes();
  // An out-of-range qubit must throw before the state is touched.
  EXPECT_THROW(r.MeasureAndReset(3), std::out_of_range);
  EXPECT_EQ(r.GetAmplitudes(), before);
  Vec zero = Vec::Zero(4);
  Reg z(2, std::move(zero));
  // A zero state has no outcome to draw, so the reset must throw and leave every amplitude at
  // zero.
  EXPECT_THROW(z.MeasureAndReset(1), std::runtime_error);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(z.GetAmplitudes()(i), C(0.0));
}
