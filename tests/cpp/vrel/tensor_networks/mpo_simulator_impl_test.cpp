/*
 * Checks the site-level MPO density-matrix engine against the dense DensityMatrixSimulator, which
 * serves as the reference. Scramble drives both engines with identical random two-site unitaries
 * and amplitude damping, so the comparison starts from a generic entangled mixed state. Most tests
 * then read the dense matrix of both engines and bound their largest entry difference. The
 * remaining tests cover argument validation that must throw before rho changes, bond limits with
 * optional trace restoration and hermitization, singular-value thresholds, recanonicalization,
 * Kraus completeness modes, and refusal to normalise or collapse onto zero or negative traces. The
 * last test checks that sampling a truncated operator follows its clamped conditionals.
 */
#include "vrel/tensor_networks/mpo_simulator_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "noise/kraus_channels.h"
#include "test_support/dense_reference.h"
#include "test_support/expect_throw.h"
#include "test_support/gate_catalog.h"
#include "test_support/shot_statistics.h"
#include "vrel/density_matrix_simulator.h"

namespace {

using Vrel::DensityMatrixSimulator;
using Vrel::TensorNetworks::MPOSimulatorImpl;
using M = Eigen::MatrixXcd;
using Complex = std::complex<double>;

using TestSupport::ExpectThrowWithMessage;

// Generic entangled mixed start on both engines: random two-site unitaries and
// amplitude damping on every neighbouring pair.
void Scramble(MPOSimulatorImpl& mpo, DensityMatrixSimulator& dm, std::mt19937_64& rng, int rounds = 2) {
  const size_t n = mpo.GetNumberOfQubits();
  // The damping Kraus list is built once and applied to the left site q of each pair, straight
  // after that pair's unitary.
  const auto damping = noise::AmplitudeDampingChannel(0.2).kraus_operators;
  for (int r = 0; r < rounds; ++r)
    for (size_t q = 0; q + 1 < n; ++q) {
      // The same unitary object goes to both engines. The generator is drawn from a fixed number
      // of times per pair, so calling Scramble again with a generator of the same seed replays the
      // identical circuit.
      Vrel::Gates::TwoQubitsGate<M> u(TestSupport::RandomUnitary(4, rng));
      mpo.ApplyGate(u, q, q + 1);
      dm.ApplyGate(u, q, q + 1);
      mpo.ApplyKrausChannel(damping, q);
      dm.ApplyChannel(damping, q);
    }
}

TEST(MPOSimulatorImpl, EveryGateKindOnNeighbouringSitesInBothOrdersMatchesTheDensityMatrix) {
  const uint64_t seed = 31;
  SCOPED_TRACE(seed);
  std::mt19937_64 rng(seed);
  const size_t n = 5;
  MPOSimulatorImpl mpo(n, 1);
  DensityMatrixSimulator dm(n, 1);
  Scramble(mpo, dm, rng, 1);
  for (const auto& entry : TestSupport::GateCatalog()) {
    SCOPED_TRACE(entry.name);
    const auto& g = *entry.gate;
    const size_t k = g.GetQubitsNumber();
    // Three-qubit gates are skipped because this engine only takes 2x2 or 4x4 operators.
    if (k == 3) continue;
    // For two-qubit gates the bound stops s at n - 2, so s + 1 stays a valid site; one-qubit gates
    // visit all n sites.
    for (size_t s = 0; s + (k == 2 ? 1 : 0) < n; ++s) {
      mpo.ApplyGate(g, s, k == 2 ? s + 1 : 0);
      dm.ApplyGate(g, s, k == 2 ? s + 1 : 0);
      if (k == 2) {
        // Applying the gate again with the qubits swapped checks that the engine handles a pair
        // whose first qubit is the right-hand site.
        mpo.ApplyGate(g, s + 1, s);
        dm.ApplyGate(g, s + 1, s);
      }
    }
    // Comparing after each catalog entry lets SCOPED_TRACE name the gate that first diverges.
    ASSERT_LT(TestSupport::MaxAbsDiff(mpo.GetDensityMatrix(), dm.GetDensityMatrix()), 1e-10);
  }
}

TEST(MPOSimulatorImpl, SiteChecksAndMatrixChecksLeaveRhoAlone) {
  MPOSimulatorImpl mpo(3, 1);
  const M before = mpo.GetDensityMatrix();
  Vrel::Gates::CNOTGate<M> cx;
  // Sites 0 and 2 are not neighbours, so the call is refused.
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.ApplyOperator(cx, 0, 2); },
                                                "Two qubit operators need to act on adjacent qubits");
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.ApplyOperator(cx, 1, 1); },
                                                "Two qubit operators require distinct qubits");
  // Index 3 is one past the last site of a three-site register.
  ExpectThrowWithMessage<std::out_of_range>([&] { mpo.ApplyOperator(cx, 2, 3); }, "Qubit index out of bounds");
  Vrel::Gates::AppliedGate<M> three(M::Identity(3, 3), 0);
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.ApplyOperator(three); },
                                                "MPO operators must have dimensions 2x2 or 4x4");
  Vrel::Gates::AppliedGate<M> empty(M(0, 0), 0);
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.ApplyOperator(empty); },
                                                "Operator matrix must be a non-empty square matrix");
  // A 2x2 matrix declared as a two-qubit gate.
  struct Lying : Vrel::Gates::QuantumGateWithOp<M> {
    // The gate's matrix is 2x2, but the override below reports two qubits, so only the
    // dimension-against-arity check can catch it.
    Lying() : QuantumGateWithOp<M>(M::Identity(2, 2)) {}
    size_t GetQubitsNumber() const override { return 2; }
    M GetOperatorMatrix(size_t, size_t, size_t, size_t) const override { return matrix_; }
  } lying;
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.ApplyOperator(lying, 0, 1); },
                                                "Operator matrix dimensions do not match its declared arity");
  // Exact equality, not a tolerance: every refused call above must leave the tensors untouched.
  EXPECT_EQ(mpo.GetDensityMatrix(), before);
}

TEST(MPOSimulatorImpl, BondLimitWithTraceRestorationAndHermitization) {
  std::mt19937_64 rng(77);
  const size_t n = 6;
  // Reference: the untruncated state.
  MPOSimulatorImpl exact(n, 1);
  DensityMatrixSimulator dm(n, 1);
  Scramble(exact, dm, rng, 3);
  const auto bonds = exact.GetBondDimensions();
  // The untruncated run needs some bond above 4, so that the later limit of 2 really cuts.
  EXPECT_GT(*std::max_element(bonds.begin(), bonds.end()), 4);

  for (const bool restore : {false, true})
    for (const bool herm : {false, true}) {
      SCOPED_TRACE(testing::Message() << "restore " << restore << " hermitize " << herm);
      // Reseeding with 77 replays the exact circuit used for the reference.
      std::mt19937_64 r2(77);
      MPOSimulatorImpl cut(n, 1);
      DensityMatrixSimulator dm2(n, 1);
      cut.SetMaxBondDimension(2);
      cut.SetRestoreTraceAfterTruncation(restore);
      cut.SetHermitizeAfterTruncation(herm);
      Scramble(cut, dm2, r2, 3);
      for (const int64_t d : cut.GetBondDimensions()) EXPECT_LE(d, 2);
      // Restoration divides by the real part of the trace; only the Hermitian
      // part also has a real trace.
      if (restore) EXPECT_NEAR(cut.Trace().real(), 1.0, 1e-12);
      // Without restoration, the cut is expected to move the trace measurably away from 1.
      if (!restore) EXPECT_GT(std::abs(cut.Trace().real() - 1.0), 1e-6);
      if (herm) EXPECT_LT(cut.HermiticityResidual(), 1e-10);
      if (herm) EXPECT_NEAR(cut.Trace().imag(), 0.0, 1e-12);
      // Without hermitization, truncation alone leaves a visible anti-Hermitian part.
      if (!herm) EXPECT_GT(cut.HermiticityResidual(), 1e-6);
      // Truncation keeps the state near the exact one (gauge-free measure:
      // the normalised Hilbert-Schmidt overlap against the exact purity).
      const double closeness = cut.Overlap(exact).real() / exact.Purity();
      // The cut run must keep more than half of the exact state's normalised overlap.
      EXPECT_GT(closeness, 0.5);
    }

  // Trim does nothing with the limit off, and cuts with it on.
  MPOSimulatorImpl t(n, 1);
  DensityMatrixSimulator dt(n, 1);
  std::mt19937_64 r3(77);
  Scramble(t, dt, r3, 3);
  const auto wide = t.GetBondDimensions();
  t.Trim();
  // No limit has been set on this engine yet, so Trim must leave every bond as it was.
  EXPECT_EQ(t.GetBondDimensions(), wide);
  t.SetMaxBondDimension(3);
  t.SetRestoreTraceAfterTruncation(true);
  // Restoration is switched on before the trim, so the cut made by Trim also brings the trace back
  // to 1.
  t.Trim();
  for (const int64_t d : t.GetBondDimensions()) EXPECT_LE(d, 3);
  EXPECT_NEAR(t.Trace().real(), 1.0, 1e-12);
}

TEST(MPOSimulatorImpl, SingularValueThresholdInBothModesDropsOnlyTheTail) {
  std::mt19937_64 rng(4);
  const size_t n = 5;
  MPOSimulatorImpl exact(n, 1);
  DensityMatrixSimulator dm(n, 1);
  Scramble(exact, dm, rng, 2);
  for (const int mode : {0, 1}) {
    std::mt19937_64 r2(4);
    MPOSimulatorImpl cut(n, 1);
    DensityMatrixSimulator d2(n, 1);
    cut.SetTruncationMode(mode);
    // A threshold of 1e-14 drops only negligible singular values, so in both modes the result
    // stays within 1e-8 of the dense reference.
    cut.SetSingularValueThreshold(1e-14);
    Scramble(cut, d2, r2, 2);
    EXPECT_LT(TestSupport::MaxAbsDiff(cut.GetDensityMatrix(), dm.GetDensityMatrix()), 1e-8) << mode;
  }
}

TEST(MPOSimulatorImpl, RecanonicalizeAndHermitizeKeepAHermitianRho) {
  std::mt19937_64 rng(12);
  const size_t n = 5;
  MPOSimulatorImpl mpo(n, 1);
  DensityMatrixSimulator dm(n, 1);
  Scramble(mpo, dm, rng, 2);
  // The bond sizes are recorded before either call, to bound the sizes the calls leave afterwards.
  const auto bonds = mpo.GetBondDimensions();
  mpo.Recanonicalize();
  EXPECT_LT(TestSupport::MaxAbsDiff(mpo.GetDensityMatrix(), dm.GetDensityMatrix()), 1e-10);
  mpo.Hermitize();
  EXPECT_LT(TestSupport::MaxAbsDiff(mpo.GetDensityMatrix(), dm.GetDensityMatrix()), 1e-10);
  // Doubled in the direct sum, brought back to the numerical rank.
  for (size_t i = 0; i < bonds.size(); ++i) EXPECT_LE(mpo.GetBondDimensions()[i], bonds[i]);

  // A non-Hermitian operator (rho -> A rho A^dagger stays Hermitian, so build
  // rho + i X via a site edit): Hermitize gives its Hermitian part.
  MPOSimulatorImpl one(1, 1);
  // A raw edit of one tensor entry makes the single-site operator non-Hermitian, which no gate or
  // channel application can do.
  one.MutableGammas()[0](0, 0, 1, 0) = Complex(0.0, 0.5);
  M rho = one.GetDensityMatrix();
  one.Hermitize();
  // The expected result is the Hermitian part (rho + rho^dagger) / 2 of the edited operator.
  EXPECT_LT(TestSupport::MaxAbsDiff(one.GetDensityMatrix(), M((rho + rho.adjoint()) / 2.0)), 1e-12);
}

TEST(MPOSimulatorImpl, KrausCompletenessModes) {
  MPOSimulatorImpl mpo(2, 1);
  const double p = 0.3;
  std::vector<M> flip = {std::sqrt(1 - p) * M::Identity(2, 2),
                         std::sqrt(p) * Vrel::Gates::PauliXGate<M>().GetRawOperatorMatrix()};
  // Mode 2 refuses incomplete channels, mode 1 warns on stderr and applies them anyway, and mode 0
  // applies them silently, as the calls below exercise.
  mpo.SetKrausCompletenessCheckMode(2);
  mpo.ApplyKrausChannel(flip, 0);
  // The bit flip with p = 0.3 moves weight 0.3 of |0> onto |1>.
  EXPECT_NEAR(mpo.GetQubitProbability(0, false), p, 1e-12);

  std::vector<M> over = {std::sqrt(1.1) * M::Identity(2, 2)};
  const M before = mpo.GetDensityMatrix();
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.ApplyKrausChannel(over, 1); },
                                                "Kraus operators do not satisfy the completeness relation");
  EXPECT_EQ(mpo.GetDensityMatrix(), before);
  mpo.SetKrausCompletenessCheckMode(1);
  testing::internal::CaptureStderr();
  mpo.ApplyKrausChannel(over, 1);
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_NE(warning.find("Kraus operators do not satisfy the completeness relation (residual 0.14"), std::string::npos);
  // The warning mode still applies the channel, so the trace grows from 1 to 1.1.
  EXPECT_NEAR(mpo.Trace().real(), 1.1, 1e-12);
  mpo.SetKrausCompletenessCheckMode(0);
  mpo.ApplyKrausChannel(over, 1);
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.SetKrausCompletenessCheckMode(3); },
                                                "Unrecognized Kraus completeness check mode");
  // The rejected mode 3 leaves the previous mode 0 in place.
  EXPECT_EQ(mpo.GetKrausCompletenessCheckMode(), 0);
  std::vector<M> mixed = {M::Identity(2, 2), M::Identity(4, 4)};
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.ApplyKrausChannel(mixed, 0, 1); },
                                                "All Kraus operators need to have the same arity");
}

TEST(MPOSimulatorImpl, NormalisedApplicationRefusesTracesThatAreNotSafelyPositive) {
  MPOSimulatorImpl mpo(2, 1);
  Vrel::Operators::OneProjection<M> one;
  const M before = mpo.GetDensityMatrix();
  // Projecting |00> onto |1> on qubit 0 gives a zero trace, which cannot be divided by.
  ExpectThrowWithMessage<std::runtime_error>([&] { mpo.ApplyOperatorAndNormalize(one, 0); },
                                             "Cannot normalize an MPO state with zero or non-finite trace");
  EXPECT_EQ(mpo.GetDensityMatrix(), before);

  // A rho with negative trace (as truncation can leave it): the old test on
  // |t| would have divided by it and flipped rho's sign.
  MPOSimulatorImpl neg(1, 1);
  // Scaling the only site by -0.5 gives trace -0.5; the Hadamard keeps it there, so normalisation
  // must be refused rather than flip the operator's sign.
  neg.ScaleSite(0, -0.5);
  Vrel::Gates::HadamardGate<M> h;
  const M neg_before = neg.GetDensityMatrix();
  ExpectThrowWithMessage<std::runtime_error>([&] { neg.ApplyOperatorAndNormalize(h, 0); },
                                             "Cannot normalize an MPO state with zero or non-finite trace");
  EXPECT_EQ(neg.GetDensityMatrix(), neg_before);

  // A proper projection normalises.
  mpo.ApplyGate(h, 0);
  // After the Hadamard the projection keeps weight 0.5, which normalisation brings back to trace
  // 1, with qubit 0 certainly in |1>.
  mpo.ApplyOperatorAndNormalize(one, 0);
  EXPECT_NEAR(mpo.GetQubitProbability(0, false), 1.0, 1e-12);
  EXPECT_NEAR(std::abs(mpo.Trace() - 1.0), 0.0, 1e-12);
}

TEST(MPOSimulatorImpl, MeasurementCollapsesAndRefusesUnsafeOutcomes) {
  MPOSimulatorImpl mpo(3, 1);
  mpo.InitializeToSingleOne(0);
  EXPECT_TRUE(mpo.MeasureQubit(0));
  EXPECT_NEAR(mpo.Trace().real(), 1.0, 1e-12);
  // Index 3 is out of range for three qubits, so the whole call throws.
  ExpectThrowWithMessage<std::out_of_range>([&] { mpo.Measure({0, 3}); }, "Qubit index out of bounds");

  // After a cut that left the trace at 0.9, a measurement leaves trace 1.
  mpo.ScaleSite(0, 0.9);
  mpo.MeasureQubit(1);
  EXPECT_NEAR(std::abs(mpo.Trace() - 1.0), 0.0, 1e-12);

  // The zero operator: outcome 1 is picked and cannot be collapsed onto.
  MPOSimulatorImpl zero(2, 1);
  Vrel::Operators::OneProjection<M> p1;
  zero.ApplyOperator(p1, 0);
  const M before = zero.GetDensityMatrix();
  ExpectThrowWithMessage<std::runtime_error>([&] { zero.MeasureQubit(0); },
                                             "Cannot collapse an MPO state onto a zero-probability outcome");
  // The refused collapse leaves rho unchanged.
  EXPECT_EQ(zero.GetDensityMatrix(), before);

  // A negative projected trace is refused too instead of flipping rho.
  MPOSimulatorImpl neg(1, 1);
  // Trace -1 makes every projected weight non-positive, so both outcomes are refused.
  neg.ScaleSite(0, -1.0);
  ExpectThrowWithMessage<std::runtime_error>([&] { neg.MeasureQubit(0); },
                                             "Cannot collapse an MPO state onto a zero-probability outcome");
}

TEST(MPOSimulatorImpl, SamplingATruncatedOperatorFollowsItsClampedConditionals) {
  // A pure random state cut to bond 4 leaves an operator with negative
  // diagonal weight. The sampler must draw each site from the clamped
  // conditional of that operator; the reference builds the same conditionals
  // from the dense diagonal, prefix sums over the matching basis states.
  const uint64_t seed = 808;
  SCOPED_TRACE(seed);
  std::mt19937_64 rng(seed);
  const size_t n = 6;
  MPOSimulatorImpl mpo(n, 1);
  mpo.SetMaxBondDimension(4);
  for (int r = 0; r < 4; ++r)
    for (size_t q = r % 2; q + 1 < n; q += 2) {
      Vrel::Gates::TwoQubitsGate<M> u(TestSupport::RandomUnitary(4, rng));
      mpo.ApplyGate(u, q, q + 1);
    }
  const Eigen::VectorXd diagonal = mpo.GetDensityMatrix().diagonal().real();
  ASSERT_LT(diagonal.minCoeff(), -1e-3) << "the fixture must hold negative diagonal weight";
  // With 6 qubits the dense diagonal has 64 entries.
  const uint64_t dim = uint64_t{1} << n;
  // Sums the diagonal over basis indices whose low `bits` bits equal prefix. With bits = 0 the
  // mask is 0, so the result is the full trace.
  const auto weight = [&](uint64_t prefix, size_t bits) {
    double w = 0.0;
    for (uint64_t i = 0; i < dim; ++i)
      if ((i & ((uint64_t{1} << bits) - 1)) == prefix) w += diagonal[i];
    return w;
  };
  std::map<uint64_t, double> exact;
  int clamped = 0;
  for (uint64_t x = 0; x < dim; ++x) {
    double p = 1.0;
    // The loop stops once p reaches 0, which never evaluates conditionals on a branch the sampler
    // cannot reach.
    for (size_t s = 0; s < n && p > 0.0; ++s) {
      const uint64_t prefix = x & ((uint64_t{1} << s) - 1);
      // prefix has bit s clear, so the numerator is the weight with site s read as 0. For example,
      // s = 0 gives the even-index diagonal sum divided by the trace.
      const double raw = weight(prefix, s + 1) / weight(prefix, s);
      const double p0 = std::clamp(raw, 0.0, 1.0);
      // Clamped conditionals are counted only on the branch where bit s is 0, which is enough to
      // show the fixture needs clamping.
      if (p0 != raw && ((x >> s) & 1u) == 0) ++clamped;
      p *= ((x >> s) & 1u) ? 1.0 - p0 : p0;
    }
    exact[x] = p;
  }
  ASSERT_GT(clamped, 0) << "the fixture must need clamped conditionals";
  // Reseeding makes the 20000 shots reproducible for the fixed seed.
  mpo.Reseed(seed);
  const size_t shots = 20000;
  std::map<uint64_t, size_t> counts;
  for (size_t shot = 0; shot < shots; ++shot) {
    uint64_t x = 0;
    for (const auto& [site, bit] : mpo.MeasureNoCollapse())
      if (bit) x |= uint64_t{1} << site;
    ++counts[x];
  }
  TestSupport::ExpectCountsFollow(counts, exact, shots);
}

}  // namespace
