/*
 * Tests the density-matrix simulator against dense references. MixedEngine loads a random mixed
 * state into an engine and returns the matching dense rho. Each test then applies the same gate,
 * channel, reset or measurement to both and compares entries within tight tolerances. Validation
 * tests check the exact exception type and text, then confirm the stored matrix is unchanged, so a
 * rejected call must not touch the state. Sampling tests fix the engine seed and accept counts
 * within five standard deviations or under a chi-square bound. Clone is checked for copying the
 * saved state, the thread setting and the random stream.
 */
#include "vrel/density_matrix_simulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "test_support/dense_reference.h"
#include "test_support/expect_throw.h"
#include "test_support/gate_catalog.h"
#include "test_support/shot_statistics.h"

namespace {

using DM = Vrel::DensityMatrixSimulator;
using Mat = Eigen::MatrixXcd;
using Vec = Eigen::VectorXcd;
using C = std::complex<double>;
using Vrel::Gates::AppliedGate;

using TestSupport::MessageOf;

// A mixed state loaded through the public operations: a pure random state,
// then a depolarising-like channel on one qubit to make it mixed.
std::unique_ptr<DM> MixedEngine(size_t n, std::mt19937_64& rng, Mat& rho_out) {
  auto dm = std::make_unique<DM>(n);
  const Vec psi = TestSupport::RandomState(n, rng);
  dm->SetStatevector(psi);
  const double p = 0.3;
  Mat i2 = Mat::Identity(2, 2), x(2, 2), z(2, 2);
  x << 0, 1, 1, 0;
  z << 1, 0, 0, -1;
  const std::vector<Mat> kraus = {std::sqrt(1 - p) * i2, std::sqrt(p / 2) * x, std::sqrt(p / 2) * z};
  dm->ApplyChannel(kraus, n - 1);
  // The dense copy repeats the channel as sum E rho E^dagger, with each Kraus operator embedded on
  // qubit n-1, so rho_out and the engine start out equal.
  rho_out = psi * psi.adjoint();
  Mat acc = Mat::Zero(rho_out.rows(), rho_out.cols());
  for (const Mat& k : kraus) {
    const Mat e = TestSupport::Embed(k, n, {n - 1});
    acc += e * rho_out * e.adjoint();
  }
  rho_out = acc;
  // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  EXPECT_LT(TestSupport::MaxAbsDiff(dm->GetDensityMatrix(), rho_out), 1e-14);
  return dm;
}

TEST(DensityMatrixSimulator, ConstructionLimits) {
  // 0, 30, 62, 63 and 64 qubits each fail with their own exception type and message.
  EXPECT_EQ(MessageOf<std::invalid_argument>([] { DM d(0); }), "Qubit number must be positive");
  EXPECT_EQ(MessageOf<std::length_error>([] { DM d(30); }), "Density-matrix storage size overflows size_t");
  EXPECT_EQ(MessageOf<std::length_error>([] { DM d(62); }), "Density-matrix storage size overflows size_t");
  EXPECT_EQ(MessageOf<std::length_error>([] { DM d(63); }), "Register dimension exceeds Eigen's index range");
  EXPECT_EQ(MessageOf<std::invalid_argument>([] { DM d(64); }), "Qubit number is too large for basis-state indexing");
  // A new register is |0...0><0...0|: a single 1 at (0,0) and zeros elsewhere, so the sum of
  // absolute values is exactly 1.
  DM d(2);
  EXPECT_EQ(d.GetDensityMatrix()(0, 0), C(1.0));
  EXPECT_EQ(d.GetDensityMatrix().cwiseAbs().sum(), 1.0);
  EXPECT_EQ(d.Trace(), C(1.0));
}

// U rho U^dagger for every gate kind and placement, with the passes' threads
// on and off; 7 qubits put the flattened matrix (2^14 entries) above the
// parallel threshold, 4 qubits below it.
TEST(DensityMatrixSimulator, GatesMatchDenseConjugation) {
  for (size_t n : {4u, 7u}) {
    std::mt19937_64 rng(100 + n);
    Mat rho;
    auto on = MixedEngine(n, rng, rho);
    // The clone starts identical; one engine runs with threads on and the other off, and both must
    // match the same dense rho after every gate.
    auto off = on->Clone();
    off->SetMultithreading(false);
    on->SetMultithreading(true);
    for (const auto& entry : TestSupport::GateCatalog()) {
      for (const auto& q : TestSupport::Placements(entry.gate->GetQubitsNumber(), n)) {
        // Qubit arguments the gate does not use are passed as 0.
        const uint64_t q1 = q.size() > 1 ? q[1] : 0, q2 = q.size() > 2 ? q[2] : 0;
        on->ApplyGate(*entry.gate, q[0], q1, q2);
        off->ApplyGate(*entry.gate, q[0], q1, q2);
        // Embed makes q[0] the least significant local qubit, the same order in which the engine
        // receives the qubits.
        const Mat u = TestSupport::Embed(entry.gate->GetRawOperatorMatrix(), n, q);
        rho = u * rho * u.adjoint();
        // ASSERT stops at the first mismatch, because every later gate builds on rho.
        ASSERT_LT(TestSupport::MaxAbsDiff(on->GetDensityMatrix(), rho), 1e-12) << entry.name << " n=" << n;
        ASSERT_LT(TestSupport::MaxAbsDiff(off->GetDensityMatrix(), rho), 1e-12) << entry.name << " n=" << n;
      }
    }
    EXPECT_TRUE(on->IsHermitian(1e-12));
    EXPECT_NEAR(on->Trace().real(), 1.0, 1e-12);
  }
}

TEST(DensityMatrixSimulator, HadamardAndISwapExamples) {
  DM one(1);
  Vrel::Gates::HadamardGate<Mat> h;
  // H|0> = |+>, so every entry of |+><+| is 1/2.
  one.ApplyGate(h, 0);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(std::abs(one.GetDensityMatrix()(i, j) - 0.5), 0.0, 1e-15);

  std::mt19937_64 rng(6);
  Mat rho;
  auto a = MixedEngine(2, rng, rho);
  auto b = a->Clone();
  Vrel::Gates::iSwapGate<Mat> isw;
  a->ApplyGate(isw, 0, 1);
  // Wrapping the same matrix in AppliedGate sends it through the general kernel, which must agree
  // with the dedicated iSwap path.
  b->ApplyGate(AppliedGate<Mat>(isw.GetRawOperatorMatrix()), 0, 1);  // general kernel
  EXPECT_LT(TestSupport::MaxAbsDiff(a->GetDensityMatrix(), b->GetDensityMatrix()), 1e-15);
  EXPECT_TRUE(a->IsHermitian(1e-14));
}

TEST(DensityMatrixSimulator, GateValidation) {
  DM d(3);
  const Mat before = d.GetDensityMatrix();
  // A 4x4 matrix inside a one-qubit gate is refused as an arity mismatch.
  Vrel::Gates::SingleQubitGate<Mat> liar(Mat::Identity(4, 4));  // 4x4 but reports one qubit
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { d.ApplyGate(liar, 0); }),
            "Gate arity does not match its operator matrix");
  Mat bad = Mat::Identity(2, 2);
  bad(0, 1) = C(std::nan(""), 0);
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { d.ApplyGate(Vrel::Gates::SingleQubitGate<Mat>(bad), 0); }),
            "Gate operator contains a non-finite value");
  Vrel::Gates::CNOTGate<Mat> cx;
  // Qubit 3 is past the end of a 3-qubit register.
  EXPECT_EQ(MessageOf<std::out_of_range>([&] { d.ApplyGate(cx, 0, 3); }), "Qubit index is outside the register");
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { d.ApplyGate(cx, 1, 1); }), "Gate qubits must be distinct");
  Vrel::Gates::ToffoliGate<Mat> ccx;
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { d.ApplyGate(ccx, 0, 1, 1); }), "Gate qubits must be distinct");
  // A 1x1 operator acts on zero qubits, which is not supported.
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { d.ApplyGate(AppliedGate<Mat>(Mat::Identity(1, 1)), 0); }),
            "Operator acts on an unsupported number of qubits");
  EXPECT_EQ(d.GetDensityMatrix(), before);
}

TEST(DensityMatrixSimulator, ChannelsMatchKrausSum) {
  std::mt19937_64 rng(55);
  for (size_t n : {3u, 7u}) {
    Mat rho;
    auto dm = MixedEngine(n, rng, rho);
    for (bool threads : {true, false}) {
      dm->SetMultithreading(threads);
      // A random channel from a Stinespring isometry: K_m = block m of a
      // random unitary's first E columns.
      for (size_t k : {1u, 2u}) {
        const size_t e = size_t{1} << k, count = 3;
        // The first e columns of a unitary form an isometry V with V^dagger V = I. Cutting V into
        // count blocks of e rows gives Kraus operators whose K^dagger K sum to I, so the channel
        // preserves the trace.
        const Mat v = TestSupport::RandomUnitary(e * count, rng).leftCols(e);
        std::vector<Mat> kraus;
        for (size_t m = 0; m < count; ++m) kraus.push_back(v.block(m * e, 0, e, e));
        // Two-qubit channels act on qubits n-1 and 0, with n-1 as the low local qubit; one-qubit
        // channels get 0 as the second argument.
        const std::vector<size_t> q = k == 1 ? std::vector<size_t>{n - 1} : std::vector<size_t>{n - 1, 0};
        dm->ApplyChannel(kraus, q[0], k == 2 ? q[1] : 0);
        // The same engine and rho carry on through every k and thread setting, so each channel
        // acts on the result of the one before.
        Mat acc = Mat::Zero(rho.rows(), rho.cols());
        for (const Mat& op : kraus) {
          const Mat full = TestSupport::Embed(op, n, q);
          acc += full * rho * full.adjoint();
        }
        rho = acc;
        ASSERT_LT(TestSupport::MaxAbsDiff(dm->GetDensityMatrix(), rho), 1e-13) << "k=" << k << " n=" << n;
      }
    }
  }
}

TEST(DensityMatrixSimulator, ChannelExamplesAndValidation) {
  DM d(1);
  Vrel::Gates::HadamardGate<Mat> h;
  d.ApplyGate(h, 0);
  const Mat i2 = Mat::Identity(2, 2);
  Mat z(2, 2);
  z << 1, 0, 0, -1;
  // Dephasing with weights 1/2: an off-diagonal 1/2 becomes 1/2 * 1/2 + 1/2 * (-1/2) = 0 while the
  // diagonal stays, leaving I/2.
  d.ApplyChannel({std::sqrt(0.5) * i2, std::sqrt(0.5) * z}, 0);
  Mat want = Mat::Zero(2, 2);
  want(0, 0) = want(1, 1) = 0.5;
  EXPECT_LT(TestSupport::MaxAbsDiff(d.GetDensityMatrix(), want), 1e-15);

  const Mat before = d.GetDensityMatrix();
  auto msg = [&](const std::vector<Mat>& k, uint64_t q0 = 0, uint64_t q1 = 0) {
    return MessageOf<std::invalid_argument>([&] { d.ApplyChannel(k, q0, q1); });
  };
  EXPECT_EQ(msg({}), "A channel must contain at least one Kraus operator");
  EXPECT_EQ(msg({std::sqrt(1 + 1e-7) * i2}), "Kraus operators do not define a trace-preserving channel");
  EXPECT_EQ(msg({std::sqrt(0.5) * i2, std::sqrt(0.5) * Mat::Identity(4, 4)}),
            "All Kraus operators must have the same dimensions");
  // The shapes agree, but 3 is not a power of two.
  EXPECT_EQ(msg({std::sqrt(0.5) * i2, Mat::Identity(3, 3)}), "Operator dimension must be a power of two");
  Mat inf = i2;
  inf(1, 0) = C(INFINITY, 0);
  EXPECT_EQ(msg({inf}), "Kraus operators must contain only finite values");
  // On one qubit, index 1 is reported as out_of_range, not invalid_argument.
  EXPECT_EQ(MessageOf<std::out_of_range>([&] { d.ApplyChannel({i2}, 1, 0); }), "Qubit index is outside the register");
  // An 8x8 operator would act on three qubits, which ApplyChannel refuses.
  EXPECT_EQ(msg({Mat::Identity(8, 8)}), "Operator acts on an unsupported number of qubits");
  EXPECT_EQ(msg({Mat(2, 3)}), "Operator must be a non-empty square matrix");
  DM two(2);
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { two.ApplyChannel({Mat::Identity(4, 4)}, 1, 1); }),
            "Gate qubits must be distinct");
  EXPECT_EQ(d.GetDensityMatrix(), before);
}

TEST(DensityMatrixSimulator, Reset) {
  DM d(2);
  Vrel::Gates::PauliXGate<Mat> x;
  Vrel::Gates::HadamardGate<Mat> h;
  d.ApplyGate(x, 1);
  d.ApplyGate(h, 0);
  // X on qubit 1 and H on qubit 0 put population on both qubits; resetting each returns the
  // register to |00><00|.
  d.ApplyReset(1);
  d.ApplyReset(0);
  Mat want = Mat::Zero(4, 4);
  want(0, 0) = 1;
  EXPECT_LT(TestSupport::MaxAbsDiff(d.GetDensityMatrix(), want), 1e-15);
  EXPECT_EQ(MessageOf<std::out_of_range>([&] { d.ApplyReset(2); }), "Qubit index is outside the register");
}

TEST(DensityMatrixSimulator, Loading) {
  DM d(1);
  Vec psi(2);
  // psi = (3, 4i) has norm 5, so rho = psi psi^dagger / 25, with off-diagonals 3 * (-4i) = -12i
  // and its conjugate 12i.
  psi << 3, C(0, 4);
  d.SetStatevector(psi);
  Mat want(2, 2);
  want << 9, C(0, -12), C(0, 12), 16;
  EXPECT_LT(TestSupport::MaxAbsDiff(d.GetDensityMatrix(), want / 25.0), 1e-15);
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { d.SetStatevector(Vec::Zero(2)); }),
            "Statevector must have a finite non-zero norm");
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { d.SetStatevector(Vec::Zero(4)); }),
            "Statevector dimension does not match the register");
  Vec nan = psi;
  nan(1) = C(0, std::nan(""));
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { d.SetStatevector(nan); }),
            "Statevector contains a non-finite value");
  // Index 2 does not exist in a one-qubit register.
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { d.SetBasisState(2); }), "Basis state is outside the register");
  EXPECT_LT(TestSupport::MaxAbsDiff(d.GetDensityMatrix(), want / 25.0), 1e-15);  // unchanged

  DM two(2);
  // Index 7 lies outside the 2-qubit register and weight -2 is not positive, so both are dropped;
  // the remaining weights 1 and 3 normalise to 0.25 and 0.75.
  two.SetMixtureOfBasisStates({{0, 1}, {1, 3}, {7, 5}, {1, -2}});
  Mat mix = Mat::Zero(4, 4);
  mix(0, 0) = 0.25;
  mix(1, 1) = 0.75;
  EXPECT_LT(TestSupport::MaxAbsDiff(two.GetDensityMatrix(), mix), 1e-15);
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { two.SetMixtureOfBasisStates({{0, std::nan("")}}); }),
            "Mixture weights must be finite");
  // Weight only on index 9 leaves no valid entry, so the mixture is refused.
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { two.SetMixtureOfBasisStates({{9, 1}}); }),
            "Mixture must contain at least one valid positive weight");
  two.SetBasisState(3);
  EXPECT_EQ(two.GetDensityMatrix()(3, 3), C(1.0));
  EXPECT_EQ(two.GetDensityMatrix().cwiseAbs().sum(), 1.0);
}

TEST(DensityMatrixSimulator, MeasurementStatisticsAndCollapse) {
  const size_t n = 3, shots = 20000;
  std::mt19937_64 rng(9);
  Mat rho;
  auto dm = MixedEngine(n, rng, rho);
  dm->Seed(777);
  double p1 = 0;
  // p1 sums the populations of basis states with bit 1 set, the probability of reading 1 on qubit
  // 1.
  for (int i = 0; i < 8; ++i)
    if (i & 2) p1 += rho(i, i).real();
  // One save, then a restore before each shot, makes every shot measure the same rho rather than
  // the state left by the last collapse.
  dm->SaveState();
  size_t ones = 0;
  for (size_t s = 0; s < shots; ++s) {
    dm->RestoreState();
    const bool outcome = dm->MeasureQubit(1);
    ones += outcome;
    if (s < 10) {
      // For the first shots, the state after collapse must equal P rho P / Tr(P rho), with P
      // projecting qubit 1 onto the outcome.
      Mat p = Mat::Zero(8, 8);
      for (int i = 0; i < 8; ++i)
        if (((i >> 1) & 1) == outcome) p(i, i) = 1;
      Mat want = p * rho * p;
      want /= want.trace().real();
      EXPECT_LT(TestSupport::MaxAbsDiff(dm->GetDensityMatrix(), want), 1e-14);
    }
  }
  // With seed 777 the count is fixed; it must lie within five binomial standard deviations of
  // shots * p1.
  EXPECT_NEAR(static_cast<double>(ones), shots * p1, 5 * std::sqrt(shots * p1 * (1 - p1))) << "seed 777";

  DM one(1);
  Vrel::Gates::PauliXGate<Mat> x;
  one.ApplyGate(x, 0);
  // A pure |1> must give 1 on every measurement.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(one.MeasureQubit(0));
  DM half(1);
  half.SetMixtureOfBasisStates({{0, 1}, {1, 1}});
  // An equal mixture collapses onto the drawn outcome b, which then holds all the population.
  const bool b = half.MeasureQubit(0);
  EXPECT_EQ(half.GetDensityMatrix()(b, b), C(1.0));
  EXPECT_EQ(half.GetDensityMatrix()(!b, !b), C(0.0));
  EXPECT_EQ(MessageOf<std::out_of_range>([&] { half.MeasureQubit(1); }), "Qubit index is outside the register");
}

TEST(DensityMatrixSimulator, PopulationValidation) {
  DM d(1);
  // Shape the diagonal through the column pass with a non-unitary matrix.
  auto shaped = [](C first) {
    auto e = std::make_unique<DM>(1);
    Mat m = Mat::Identity(2, 2);
    m(0, 0) = first;
    e->ApplyGateToColumns(AppliedGate<Mat>(m), m, 1, 0);
    return e;
  };
  // Together these cases bound the tolerances: an imaginary part of 2e-10 and a real part of
  // -2e-12 are rejected, while -5e-13 reads back as population 0.
  EXPECT_EQ(MessageOf<std::domain_error>([&] { shaped(C(1e-11, 2e-10))->MeasureQubit(0); }),
            "Density-matrix populations must be finite and real");
  EXPECT_EQ(MessageOf<std::domain_error>([&] { shaped(C(-2e-12, 0))->MeasureNoCollapse(); }),
            "Density-matrix populations must be non-negative");
  EXPECT_EQ(shaped(C(-5e-13, 0))->Population(0), 0.0);
  auto zero = std::make_unique<DM>(1);
  zero->Collapse(0, true, 0.0);  // projects |0><0| onto outcome 1: nothing left
  EXPECT_EQ(zero->GetDensityMatrix().cwiseAbs().sum(), 0.0);
  // With zero trace, both measuring and sampling refuse to run, and fidelity is reported as 0.
  EXPECT_EQ(MessageOf<std::domain_error>([&] { zero->MeasureQubit(0); }),
            "Cannot measure a state with no probability mass");
  EXPECT_EQ(MessageOf<std::domain_error>([&] { zero->MeasureNoCollapse(); }),
            "Cannot sample a state with no probability mass");
  EXPECT_EQ(zero->FidelityWithStatevector(Vec::Unit(2, 0)), 0.0);
}

TEST(DensityMatrixSimulator, SamplingDistribution) {
  DM d(2);
  // Only indices 1 and 3 carry weight, so 0 and 2 must never be drawn and index 1 appears with
  // probability 0.3.
  d.SetMixtureOfBasisStates({{1, 0.3}, {3, 0.7}});
  d.Seed(4242);
  const size_t shots = 20000;
  std::vector<size_t> counts(4, 0);
  for (size_t s = 0; s < shots; ++s) ++counts[d.MeasureNoCollapse()];
  EXPECT_EQ(counts[0] + counts[2], 0u);
  const double sd = std::sqrt(shots * 0.3 * 0.7);
  EXPECT_NEAR(static_cast<double>(counts[1]), 0.3 * shots, 5 * sd) << "seed 4242";

  // A random mixed state: chi-square against its diagonal.
  std::mt19937_64 rng(10);
  Mat rho;
  auto dm = MixedEngine(3, rng, rho);
  dm->Seed(99);
  std::vector<size_t> c8(8, 0);
  for (size_t s = 0; s < shots; ++s) ++c8[dm->MeasureNoCollapse()];
  std::vector<double> diagonal(8);
  for (int i = 0; i < 8; ++i) diagonal[i] = rho(i, i).real();
  // Pearson's chi-square compares the 8 counts with the diagonal of the dense rho, against the
  // bound the helper supplies.
  const auto chi = TestSupport::PearsonChiSquare(diagonal, c8, shots);
  EXPECT_LT(chi.value, chi.bound) << "seed 99";
}

TEST(DensityMatrixSimulator, PauliExpectationMatchesTrace) {
  std::mt19937_64 rng(31);
  const size_t n = 4;
  Mat rho;
  auto dm = MixedEngine(n, rng, rho);
  std::uniform_int_distribution<int> pick(0, 3);
  for (int trial = 0; trial < 40; ++trial) {
    std::string s;
    for (size_t q = 0; q < n; ++q) s += "IXYZ"[pick(rng)];
    // Odd trials lower-case the first letter, which ExpectationValue must treat like its
    // upper-case form.
    if (trial % 2) s[0] = static_cast<char>(std::tolower(s[0]));
    const C want = (TestSupport::PauliMatrix(s) * rho).trace();
    EXPECT_LT(std::abs(dm->ExpectationValue(s) - want), 1e-14) << s;
  }
  DM one(1);
  Vec plus_i(2);
  // (1, i) is loaded without normalising; as in the loading test the engine normalises it, giving
  // the +1 eigenstate of Y.
  plus_i << 1, C(0, 1);
  one.SetStatevector(plus_i);
  EXPECT_NEAR(one.ExpectationValue("Y").real(), 1.0, 1e-15);
  EXPECT_NEAR(one.ExpectationValue("y").real(), 1.0, 1e-15);
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { one.ExpectationValue("A"); }),
            "Invalid operator in the Pauli string");
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { one.ExpectationValue("XZ"); }),
            "Pauli string length must match the number of qubits");
}

TEST(DensityMatrixSimulator, Diagnostics) {
  // Pure, maximally mixed, Bell.
  DM pure(3);
  Vrel::Gates::HadamardGate<Mat> h;
  Vrel::Gates::CNOTGate<Mat> cx;
  pure.ApplyGate(h, 0);
  EXPECT_NEAR(pure.Purity(), 1.0, 1e-14);
  EXPECT_NEAR(pure.TraceOfSquare().real(), 1.0, 1e-14);
  DM mixed(3);
  // Equal weights on all 8 basis states give I/8, with purity 1/8 and fidelity 1/8 with any basis
  // state.
  mixed.SetMixtureOfBasisStates({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}});
  EXPECT_NEAR(mixed.Purity(), 1.0 / 8, 1e-15);
  EXPECT_NEAR(mixed.Trace().real(), 1.0, 1e-15);
  EXPECT_NEAR(mixed.FidelityWithStatevector(Vec::Unit(8, 5)), 1.0 / 8, 1e-15);
  EXPECT_NEAR(pure.Overlap(mixed).real(), 1.0 / 8, 1e-15);  // Tr(I/8 |+><+|)

  DM bell(2);
  bell.ApplyGate(h, 0);
  bell.ApplyGate(cx, 1, 0);  // target 1, control 0
  for (const std::vector<uint64_t>& keep : {std::vector<uint64_t>{0}, std::vector<uint64_t>{1}}) {
    const Mat r = bell.PartialTrace(keep);
    // The reduced state of a Bell pair on either qubit is I/2.
    EXPECT_LT(TestSupport::MaxAbsDiff(r, Mat::Identity(2, 2) * 0.5), 1e-15);
  }
  // Keeping no qubits leaves a 1x1 matrix holding the trace, 1.
  EXPECT_LT(std::abs(bell.PartialTrace({})(0, 0) - C(1.0)), 1e-15);
  Vec phi = Vec::Zero(4);
  phi(0) = phi(3) = 1 / std::sqrt(2.0);
  EXPECT_NEAR(bell.FidelityWithStatevector(phi), 1.0, 1e-14);
  EXPECT_NEAR(bell.Overlap(bell).real(), 1.0, 1e-14);
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { bell.Overlap(pure); }), "Register dimensions do not match");
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { bell.FidelityWithStatevector(Vec::Zero(2)); }),
            "Statevector dimension does not match the register");
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { bell.PartialTrace({0, 0}); }),
            "Duplicate qubit index in keepQubits");
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { bell.PartialTrace({2}); }), "Qubit index out of bounds");
  // This three-entry list fails the size check, even though it also repeats qubit 0.
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { bell.PartialTrace({0, 1, 0}); }),
            "Keep qubits set size exceeds total qubits");

  // Basis state of index 1 (qubit 0 = 1): keeping qubit 1 gives |0><0|.
  DM basis(2);
  basis.SetBasisState(1);
  Mat p0 = Mat::Zero(2, 2);
  p0(0, 0) = 1;
  EXPECT_EQ(basis.PartialTrace({1}), p0);

  // Random states against the dense reduced matrix; the keep order counts.
  std::mt19937_64 rng(64);
  Mat rho;
  auto dm = MixedEngine(4, rng, rho);
  // The reference sums rho(i, j) over index pairs that agree on every traced-out qubit. Bit l of
  // the reduced index comes from qubit keep[l], so the keep order sets the layout of the result.
  auto reference = [&](const std::vector<uint64_t>& keep) {
    const size_t m = keep.size();
    Mat r = Mat::Zero(1 << m, 1 << m);
    for (int i = 0; i < 16; ++i)
      for (int j = 0; j < 16; ++j) {
        bool same = true;
        for (int q = 0; q < 4; ++q) {
          bool kept = false;
          for (uint64_t k : keep) kept |= (k == static_cast<uint64_t>(q));
          if (!kept && ((i >> q) & 1) != ((j >> q) & 1)) same = false;
        }
        if (!same) continue;
        int b = 0, c = 0;
        for (size_t l = 0; l < m; ++l) {
          b |= ((i >> keep[l]) & 1) << l;
          c |= ((j >> keep[l]) & 1) << l;
        }
        r(b, c) += rho(i, j);
      }
    return r;
  };
  for (const std::vector<uint64_t>& keep : {std::vector<uint64_t>{2}, std::vector<uint64_t>{0, 3},
                                            std::vector<uint64_t>{3, 0}, std::vector<uint64_t>{1, 2, 0}})
    EXPECT_LT(TestSupport::MaxAbsDiff(dm->PartialTrace(keep), reference(keep)), 1e-15);
  // Reversing the keep order must permute the reduced matrix, not leave it equal.
  EXPECT_GT(TestSupport::MaxAbsDiff(dm->PartialTrace({0, 3}), dm->PartialTrace({3, 0})), 1e-6);

  // Hermiticity.
  DM skew(1);
  Mat m(2, 2);
  m << 1, 0, C(0, 0.1), 1;
  // m is not unitary, so this column pass breaks Hermiticity; the expected residual sqrt(0.02)
  // equals sqrt(0.1^2 + 0.1^2).
  skew.ApplyGateToColumns(AppliedGate<Mat>(m), m, 1, 0);
  EXPECT_NEAR(skew.HermiticityResidual(), std::sqrt(0.02), 1e-15);
  EXPECT_FALSE(skew.IsHermitian(1e-12));
  EXPECT_TRUE(skew.IsHermitian(0.2));
  // A zero tolerance gives false even for the pure state.
  EXPECT_FALSE(pure.IsHermitian(0.0));
  // Fidelity with a random pure state against the dense formula.
  const Vec psi = TestSupport::RandomState(4, rng);
  // Fidelity with a pure state is <psi|rho|psi>.
  EXPECT_NEAR(dm->FidelityWithStatevector(psi), psi.dot(rho * psi).real(), 1e-14);
}

TEST(DensityMatrixSimulator, SaveRestoreClone) {
  DM d(2);
  Vrel::Gates::HadamardGate<Mat> h;
  // Restoring before any save leaves the initial |00><00| in place.
  d.RestoreState();
  EXPECT_EQ(d.GetDensityMatrix()(0, 0), C(1.0));
  d.ApplyGate(h, 0);
  d.SaveState();
  const Mat saved = d.GetDensityMatrix();
  d.ApplyGate(h, 1);
  d.RestoreState();
  EXPECT_EQ(d.GetDensityMatrix(), saved);
  d.ApplyGate(h, 1);
  // A second restore gives the same saved state, so restoring does not use it up.
  d.RestoreState();
  EXPECT_EQ(d.GetDensityMatrix(), saved);

  d.ApplyGate(h, 1);
  d.Seed(5);
  // Threading is switched off through the column calculator, the clone's row calculator then
  // reports it off, and the clone carries the saved state.
  d.GetColumnCalculator().SetMultithreading(false);
  auto c = d.Clone();
  EXPECT_FALSE(c->GetRowCalculator().GetMultithreading());
  EXPECT_EQ(c->GetSavedState(), saved);
  // The clone continues the same random stream.
  for (int i = 0; i < 30; ++i) {
    d.SetMixtureOfBasisStates({{0, 1}, {1, 1}, {2, 1}, {3, 1}});
    c->SetMixtureOfBasisStates({{0, 1}, {1, 1}, {2, 1}, {3, 1}});
    // Both engines reload the same mixture each round, so equal outcomes show they draw identical
    // random numbers.
    EXPECT_EQ(d.MeasureQubit(i % 2), c->MeasureQubit(i % 2));
    EXPECT_EQ(d.MeasureNoCollapse(), c->MeasureNoCollapse());
  }
}

}  // namespace
