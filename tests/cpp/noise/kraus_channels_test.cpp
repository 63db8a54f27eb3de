/*
 * Checks the noise library's Kraus channel builders against operators and actions worked out
 * independently here: hand-written Pauli matrices, a direct sum of K rho K† and the residual of
 * sum K†K minus the identity. Random full-rank density matrices from fixed seeds let each channel
 * be compared both by its operators and by what it does to a state. Argument checks are matched by
 * exact message, including which argument is reported when several are bad. A scan across the
 * Pauli-sum boundary checks that the noise model's setter and the channel builder accept the same
 * inputs.
 */
#include "noise/kraus_channels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <unsupported/Eigen/KroneckerProduct>
#include <vector>

#include "noise/noise_model.h"
#include "test_support/expect_throw.h"

using Circuits::QuantumChannel;
using Matrix = Eigen::MatrixXcd;
using Complex = std::complex<double>;

namespace {

// Non-finite inputs used in the argument checks throughout.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Textbook Pauli matrices, written out here rather than taken from the library.
Matrix Pauli(int index) {
  const Complex i(0, 1);
  Matrix m(2, 2);
  switch (index) {
    case 1:
      m << 0, 1, 1, 0;
      break;
    case 2:
      m << 0, -i, i, 0;
      break;
    case 3:
      m << 1, 0, 0, -1;
      break;
    default:
      m << 1, 0, 0, 1;
  }
  return m;
}

Matrix M2(Complex a, Complex b, Complex c, Complex d) {
  Matrix m(2, 2);
  m << a, b, c, d;
  return m;
}

// The sum of K rho K† over all operators, with no renormalisation, so an incomplete channel shows
// up as a trace change.
Matrix Apply(const QuantumChannel& channel, const Matrix& rho) {
  Matrix out = Matrix::Zero(rho.rows(), rho.cols());
  for (const Matrix& k : channel.kraus_operators) out += k * rho * k.adjoint();
  return out;
}

// This is the Frobenius norm of sum K†K minus I, which is zero for a trace-preserving channel. The
// size comes from the first operator, so the channel needs at least one.
double CompletenessResidual(const QuantumChannel& channel) {
  const Eigen::Index d = channel.kraus_operators.front().rows();
  Matrix sum = Matrix::Zero(d, d);
  for (const Matrix& k : channel.kraus_operators) sum += k.adjoint() * k;
  return (sum - Matrix::Identity(d, d)).norm();
}

// A full-rank density matrix with nonzero coherences, fixed seed.
Matrix RandomDensityMatrix(Eigen::Index d, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal;
  Matrix a(d, d);
  for (Eigen::Index r = 0; r < d; ++r)
    for (Eigen::Index c = 0; c < d; ++c) a(r, c) = Complex(normal(gen), normal(gen));
  // A times its adjoint is Hermitian and positive semidefinite, and dividing by the trace makes
  // the trace one.
  Matrix rho = a * a.adjoint();
  return rho / rho.trace();
}

// Operators must match in count and in order, each within tol in Frobenius norm, so a builder that
// reorders operators fails here even if it acts the same.
void ExpectOperators(const QuantumChannel& channel, const std::vector<Matrix>& expected, double tol = 1e-14) {
  ASSERT_EQ(channel.kraus_operators.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k)
    EXPECT_LT((channel.kraus_operators[k] - expected[k]).norm(), tol) << "operator " << k;
}

using TestSupport::ExpectThrowWithMessage;

// Both ends 0 and 1 are included, along with 1e-9, so square roots near zero and operators that
// vanish are exercised.
const std::vector<double> kProbabilityGrid = {0.0, 1e-9, 0.01, 0.25, 0.5, 0.9, 1.0};

}  // namespace

TEST(ArgumentChecks, RejectWithTheNameAndTheirSuffix) {
  // Even -1e-300 is refused, so there is no tolerance below zero.
  for (double bad : {kNaN, kInf, -kInf, -1e-300, 1.0000001})
    ExpectThrowWithMessage<std::invalid_argument>([&] { noise::CheckProbability(bad, "Gamma"); },
                                                  "Gamma must be finite and in [0, 1]");
  for (double ok : {0.0, 0.5, 1.0}) EXPECT_NO_THROW(noise::CheckProbability(ok, "Gamma"));

  for (double bad : {kNaN, kInf, -kInf, -1e-300})
    ExpectThrowWithMessage<std::invalid_argument>([&] { noise::CheckNonnegative(bad, "Time"); },
                                                  "Time must be finite and nonnegative");
  // There is no upper bound: 1e300 passes.
  for (double ok : {0.0, 1e-300, 1e300}) EXPECT_NO_THROW(noise::CheckNonnegative(ok, "Time"));

  // -0.0 is refused along with 0.0, because it compares equal to zero.
  for (double bad : {kNaN, 0.0, -0.0, -1.0, -kInf})
    ExpectThrowWithMessage<std::invalid_argument>([&] { noise::CheckPositiveTime(bad, "T1"); },
                                                  "T1 must be positive (infinity is allowed)");
  // Infinity is accepted as a time; the thermal relaxation tests below use it to mean no decay.
  for (double ok : {1e-300, 1.0, kInf}) EXPECT_NO_THROW(noise::CheckPositiveTime(ok, "T1"));
}

TEST(ArgumentChecks, PauliProbabilitiesCheckEachThenTheSum) {
  // Probabilities are checked in the order X, Y, Z and the first bad one is reported: here NaN for
  // X wins over Y = 2 and Z = 3. The sum is checked only after all three pass.
  ExpectThrowWithMessage<std::invalid_argument>([] { noise::CheckPauliProbabilities(kNaN, 2.0, 3.0); },
                                                "Pauli X probability must be finite and in [0, 1]");
  ExpectThrowWithMessage<std::invalid_argument>([] { noise::CheckPauliProbabilities(0.1, -0.1, kNaN); },
                                                "Pauli Y probability must be finite and in [0, 1]");
  ExpectThrowWithMessage<std::invalid_argument>([] { noise::CheckPauliProbabilities(0.1, 0.1, 1.5); },
                                                "Pauli Z probability must be finite and in [0, 1]");
  // A sum of 1 + 1e-11 is refused while 1 + 1e-13 passes, so a small tolerance above one lies
  // between them.
  ExpectThrowWithMessage<std::invalid_argument>([] { noise::CheckPauliProbabilities(0.5, 0.5, 1e-11); },
                                                "Pauli error probabilities must sum to at most one");
  EXPECT_NO_THROW(noise::CheckPauliProbabilities(0.5, 0.5, 1e-13));
}

TEST(MatrixHelpers, PauliMatricesAndKroneckerProduct) {
  // The library matrices must equal the hand-written ones exactly, with a norm of 0.0.
  for (int i = 0; i < 4; ++i) EXPECT_EQ((noise::PauliMatrix(i) - Pauli(i)).norm(), 0.0) << i;
  ExpectThrowWithMessage<std::invalid_argument>([] { noise::PauliMatrix(4); }, "Invalid Pauli index");
  ExpectThrowWithMessage<std::invalid_argument>([] { noise::PauliMatrix(-1); }, "Invalid Pauli index");

  Matrix a = RandomDensityMatrix(2, 1);
  Matrix b(2, 3);
  // B is 2 by 3, so the product must be 4 by 6, which catches swapped row and column factors.
  b << 1, Complex(0, 2), 3, 4, 5, Complex(-1, 6);
  const Matrix expected = Eigen::kroneckerProduct(a, b).eval();
  const Matrix got = noise::KroneckerProduct(a, b);
  ASSERT_EQ(got.rows(), 4);
  ASSERT_EQ(got.cols(), 6);
  EXPECT_LT((got - expected).norm(), 1e-15);
}

TEST(KrausChannels, DampingChannelsAreTheTextbookOperators) {
  for (double g : kProbabilityGrid) {
    SCOPED_TRACE(g);
    const QuantumChannel ad = noise::AmplitudeDampingChannel(g);
    // K0 keeps |0> and scales |1> by sqrt(1 - g); K1 moves |1> to |0> with weight sqrt(g). At g =
    // 0.25, these are 0.866 and 0.5.
    ExpectOperators(ad, {M2(1, 0, 0, std::sqrt(1 - g)), M2(0, std::sqrt(g), 0, 0)});
    EXPECT_LT(CompletenessResidual(ad), 1e-14);
    EXPECT_EQ(ad.num_qubits, 1u);

    const QuantumChannel pd = noise::PhaseDampingChannel(g);
    // Phase damping's second operator sits on the diagonal at (1, 1), so it removes coherence
    // without moving population.
    ExpectOperators(pd, {M2(1, 0, 0, std::sqrt(1 - g)), M2(0, 0, 0, std::sqrt(g))});
    EXPECT_LT(CompletenessResidual(pd), 1e-14);
    // Coherences shrink by sqrt(1 - gamma), populations stay.
    const Matrix rho = RandomDensityMatrix(2, 7);
    const Matrix out = Apply(pd, rho);
    // For example, g = 0.75 scales the off-diagonal entry by sqrt(0.25) = 0.5.
    EXPECT_NEAR(std::abs(out(0, 1) - rho(0, 1) * std::sqrt(1 - g)), 0.0, 1e-14);
    EXPECT_NEAR(std::abs(out(1, 1) - rho(1, 1)), 0.0, 1e-14);

    for (double n : kProbabilityGrid) {
      SCOPED_TRACE(n);
      const QuantumChannel gad = noise::GeneralizedAmplitudeDampingChannel(g, n);
      // The first two operators are amplitude damping scaled by sqrt(1 - n). The last two damp the
      // other way, from |0> to |1>, scaled by sqrt(n).
      ExpectOperators(gad,
                      {M2(std::sqrt(1 - n), 0, 0, std::sqrt((1 - g) * (1 - n))), M2(0, std::sqrt(g * (1 - n)), 0, 0),
                       M2(std::sqrt((1 - g) * n), 0, 0, std::sqrt(n)), M2(0, 0, std::sqrt(g * n), 0)});
      EXPECT_LT(CompletenessResidual(gad), 1e-14);
    }
  }
  // n = 0: amplitude damping plus two zero operators; all four always present.
  const QuantumChannel gad = noise::GeneralizedAmplitudeDampingChannel(0.1, 0.0);
  // Unlike PauliChannel, which drops zero-probability operators (see below), this keeps zero
  // matrices in place, so the operator count does not depend on the values.
  ASSERT_EQ(gad.kraus_operators.size(), 4u);
  EXPECT_EQ(gad.kraus_operators[2].norm(), 0.0);
  EXPECT_EQ(gad.kraus_operators[3].norm(), 0.0);

  const std::string message = "Quantum-channel probabilities must be finite and in [0, 1]";
  // Each of the two damping parameters is checked on its own, with the same shared message.
  for (double bad : {kNaN, kInf, -0.1, 1.1}) {
    ExpectThrowWithMessage<std::invalid_argument>([&] { noise::AmplitudeDampingChannel(bad); }, message);
    ExpectThrowWithMessage<std::invalid_argument>([&] { noise::PhaseDampingChannel(bad); }, message);
    ExpectThrowWithMessage<std::invalid_argument>([&] { noise::GeneralizedAmplitudeDampingChannel(bad, 0.1); },
                                                  message);
    ExpectThrowWithMessage<std::invalid_argument>([&] { noise::GeneralizedAmplitudeDampingChannel(0.1, bad); },
                                                  message);
  }
}

TEST(KrausChannels, PauliChannelActsAsTheWeightedPauliSum) {
  const Matrix rho = RandomDensityMatrix(2, 3);
  const std::vector<double> grid = {0.0, 0.05, 0.2, 1.0 / 3.0};
  for (double px : grid)
    for (double py : grid)
      for (double pz : grid) {
        SCOPED_TRACE(std::to_string(px) + " " + std::to_string(py) + " " + std::to_string(pz));
        const QuantumChannel ch = noise::PauliChannel(px, py, pz);
        const double pi = 1 - px - py - pz;
        const std::vector<double> p = {pi, px, py, pz};
        std::vector<Matrix> expected;
        for (int k = 0; k < 4; ++k)
          if (p[k] != 0.0) expected.push_back(std::sqrt(p[k]) * Pauli(k));
        ExpectOperators(ch, expected);
        EXPECT_LT(CompletenessResidual(ch), 1e-14);
        Matrix ref = Matrix::Zero(2, 2);
        // Pauli matrices are Hermitian, so P rho P needs no adjoint.
        for (int k = 0; k < 4; ++k) ref += p[k] * Pauli(k) * rho * Pauli(k);
        EXPECT_LT((Apply(ch, rho) - ref).norm(), 1e-14);
      }
  EXPECT_EQ(noise::PauliChannel(0, 0, 0).kraus_operators.size(), 1u);
  EXPECT_EQ(noise::PauliChannel(0, 0, 0.1).kraus_operators.size(), 2u);
  // The identity probability is clamped to 0 and gives no operator.
  const QuantumChannel clamped = noise::PauliChannel(0.5, 0.5, 1e-13);
  // For (0.5, 0.5, 1e-13) the identity weight would be -1e-13. Clamped to zero, it leaves three
  // operators, the first being sqrt(0.5) X.
  ASSERT_EQ(clamped.kraus_operators.size(), 3u);
  EXPECT_LT((clamped.kraus_operators[0] - std::sqrt(0.5) * Pauli(1)).norm(), 1e-15);

  const std::string message = "Quantum-channel probabilities must be finite and in [0, 1]";
  ExpectThrowWithMessage<std::invalid_argument>([] { noise::PauliChannel(kNaN, 0, 0); }, message);
  ExpectThrowWithMessage<std::invalid_argument>([] { noise::PauliChannel(0, -0.1, 0); }, message);
  ExpectThrowWithMessage<std::invalid_argument>([] { noise::PauliChannel(0, 0, 1.5); }, message);
  // An excess of 1e-11 is beyond the tolerance, so the sum message is reported rather than the
  // per-probability one.
  ExpectThrowWithMessage<std::invalid_argument>([] { noise::PauliChannel(0.5, 0.5, 1e-11); },
                                                "Pauli error probabilities must sum to at most one");
}

// Regression: the setter accepted sums up to 1 + 1e-12 while the channel
// refused sums more than 1e-12 from one, so (0.5, 0.5, 1e-12) was stored and
// then failed every exact run. Across the boundary, sum by sum, the
// setter and the channel now draw the line in the same place, and what lies
// inside builds a channel that is complete to rounding.
TEST(KrausChannels, PauliSetterAndChannelAcceptTheSameSums) {
  int accepted = 0, refused = 0;
  for (const double base : {0.5, 0.25, 1.0 / 3.0}) {
    // Steps of 1e-17 across 1e-12 +- 3e-15: the sum passes some 27 doubles
    // on either side of 1 + 1e-12.
    for (int step = 0; step < 600; ++step) {
      // pz runs from 1e-12 - 3e-15 up to 1e-12 - 3e-15 + 599e-17, which is about 1e-12 + 2.99e-15.
      const double px = base, py = 1.0 - base, pz = 1e-12 - 3e-15 + step * 1e-17;
      bool setter_accepts = true;
      try {
        noise::NoiseModel model;
        // Each step uses a fresh model, so an accepted earlier setting cannot affect the next one.
        model.set_qubit_noise(0, px, py, pz);
      } catch (const std::invalid_argument&) {
        setter_accepts = false;
      }
      bool channel_builds = true;
      try {
        const QuantumChannel ch = noise::PauliChannel(px, py, pz);
        // With the identity clamped away, sum K†K is (px + py + pz) I. At a sum of 1 + 1e-12 the
        // residual is about 1.4e-12, which is inside this looser bound.
        EXPECT_LT(CompletenessResidual(ch), 1e-11);
      } catch (const std::invalid_argument&) {
        channel_builds = false;
      }
      // ASSERT stops at the first disagreement and prints the triple where the two checks differ.
      ASSERT_EQ(setter_accepts, channel_builds) << px << " " << py << " " << pz;
      ++(setter_accepts ? accepted : refused);
    }
  }
  // The scan crossed the boundary.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
  // Here 0.5 + 0.5 is exactly one, so this sits at the excess of 1e-12 itself and must still be
  // accepted.
  EXPECT_NO_THROW(noise::PauliChannel(0.5, 0.5, 1e-12));
}

TEST(KrausChannels, PauliChannelFromProbabilitiesValidatesAndOrdersByBase4Digits) {
  // An empty list has its own message, separate from a wrong length.
  ExpectThrowWithMessage<std::invalid_argument>([] { noise::PauliChannelFromProbabilities({}); },
                                                "A Pauli channel must contain probabilities");
  // None of these sizes is 4^n for n >= 1: 1 is 4^0, and 2, 8 and 32 are powers of two but not of
  // four.
  for (size_t size : {1u, 2u, 3u, 5u, 8u, 12u, 32u})
    ExpectThrowWithMessage<std::invalid_argument>(
        [&] { noise::PauliChannelFromProbabilities(std::vector<double>(size, 1.0 / size)); },
        "A Pauli channel needs exactly 4^n probabilities for n >= 1");
  ExpectThrowWithMessage<std::invalid_argument>([] { noise::PauliChannelFromProbabilities({kNaN, 0, 0, 1}); },
                                                "Quantum-channel probabilities must be finite and in [0, 1]");
  // Unlike the three-argument PauliChannel, which derives the identity weight, here the listed
  // weights must sum to one from both sides: 0.9 is refused.
  ExpectThrowWithMessage<std::invalid_argument>([] { noise::PauliChannelFromProbabilities({0.5, 0, 0, 0.4}); },
                                                "Pauli channel probabilities must sum to one");
  ExpectThrowWithMessage<std::invalid_argument>([] { noise::PauliChannelFromProbabilities({0.5, 0.5, 0, 1e-11}); },
                                                "Pauli channel probabilities must sum to one");

  // k = 4 * d1 + d0: Pauli d0 on the first target (low index bit), d1 on the second.
  std::vector<double> p(16, 0.0);
  p[1] = 0.25;  // X on the first target
  p[8] = 0.25;  // Y on the second target
  p[14] = 0.5;  // Y on the first target, Z on the second
  const QuantumChannel ch = noise::PauliChannelFromProbabilities(p);
  EXPECT_EQ(ch.num_qubits, 2u);
  // Operators follow their indices 1, 8 and 14 with weights sqrt(0.25) = 0.5 and sqrt(0.5). Each
  // is kron(P_d1, P_d0), so the first target is the right-hand, low-bit factor.
  ExpectOperators(ch, {0.5 * Matrix(Eigen::kroneckerProduct(Pauli(0), Pauli(1))),
                       0.5 * Matrix(Eigen::kroneckerProduct(Pauli(2), Pauli(0))),
                       std::sqrt(0.5) * Matrix(Eigen::kroneckerProduct(Pauli(3), Pauli(2)))});

  // Three qubits: 64 probabilities, the digit order runs the same way.
  std::vector<double> p3(64, 0.0);
  p3[0] = 0.5;
  // Index 1 + 48 = 49 has base-4 digits d0 = 1 (X), d1 = 0 (I) and d2 = 3 (Z).
  p3[1 + 4 * 0 + 16 * 3] = 0.5;  // X on target 0, Z on target 2
  const QuantumChannel ch3 = noise::PauliChannelFromProbabilities(p3);
  EXPECT_EQ(ch3.num_qubits, 3u);
  // The highest target is the leftmost factor: Z ⊗ I ⊗ X.
  const Matrix zix = Eigen::kroneckerProduct(Pauli(3), Eigen::kroneckerProduct(Pauli(0), Pauli(1)).eval()).eval();
  // Operator 1 is checked because index 0, the identity, comes first.
  EXPECT_LT((ch3.kraus_operators[1] - std::sqrt(0.5) * zix).norm(), 1e-15);
}

TEST(KrausChannels, TwoQubitDepolarizingMatchesItsDefinition) {
  const Matrix rho = RandomDensityMatrix(4, 5);
  for (double p : kProbabilityGrid) {
    SCOPED_TRACE(p);
    const QuantumChannel ch = noise::TwoQubitDepolarizingChannel(p);
    // At p = 0 only the identity remains. At p = 1 its weight 1 - p is zero and drops out, leaving
    // 15. Otherwise all 16 are present.
    const size_t expected_count = p == 0.0 ? 1 : (p == 1.0 ? 15 : 16);
    EXPECT_EQ(ch.kraus_operators.size(), expected_count);
    EXPECT_LT(CompletenessResidual(ch), 1e-13);
    // The identity keeps weight 1 - p, and each of the 15 non-identity Pauli pairs gets p / 15.
    Matrix ref = (1 - p) * rho;
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) {
        if (a == 0 && b == 0) continue;
        const Matrix pp = Eigen::kroneckerProduct(Pauli(a), Pauli(b)).eval();
        ref += p / 15 * pp * rho * pp.adjoint();
      }
    EXPECT_LT((Apply(ch, rho) - ref).norm(), 1e-14);
  }
  const QuantumChannel full = noise::TwoQubitDepolarizingChannel(1.0);
  // Each two-qubit Pauli has entries of magnitude one where nonzero, so each scaled operator peaks
  // at sqrt(1/15).
  for (const Matrix& k : full.kraus_operators) EXPECT_NEAR(k.cwiseAbs().maxCoeff(), std::sqrt(1.0 / 15), 1e-15);
  ExpectThrowWithMessage<std::invalid_argument>([] { noise::TwoQubitDepolarizingChannel(1.5); },
                                                "Quantum-channel probabilities must be finite and in [0, 1]");
}

TEST(KrausChannels, CorrelatedPhaseFlipInterpolatesIndependentAndFullyCorrelated) {
  const Matrix rho = RandomDensityMatrix(4, 11);
  // kron(I, Z) acts on the low bit, which is the first target, the same order as the base-4 digits
  // above.
  const Matrix z0 = Eigen::kroneckerProduct(Pauli(0), Pauli(3)).eval();  // Z on the first target
  const Matrix z1 = Eigen::kroneckerProduct(Pauli(3), Pauli(0)).eval();
  for (double a : kProbabilityGrid)
    for (double c : kProbabilityGrid) {
      SCOPED_TRACE(std::to_string(a) + " " + std::to_string(c));
      const QuantumChannel ch = noise::CorrelatedPhaseFlipChannel(a, c);
      EXPECT_LT(CompletenessResidual(ch), 1e-14);
      // Mixture: with probability c one shared flip (II or ZZ), else two independent flips.
      auto flip = [&](const Matrix& z, const Matrix& r) { return (1 - a) * r + a * z * r * z; };
      const Matrix independent = flip(z1, flip(z0, rho));
      // A shared event flips both qubits at once (ZZ) with probability a, or leaves both alone.
      const Matrix shared = (1 - a) * rho + a * (z0 * z1) * rho * (z0 * z1);
      EXPECT_LT((Apply(ch, rho) - ((1 - c) * independent + c * shared)).norm(), 1e-14);
    }
  const QuantumChannel full = noise::CorrelatedPhaseFlipChannel(0.2, 1.0);
  // At c = 1 only the shared event is left: II with weight 0.8 and ZZ with weight 0.2.
  ExpectOperators(full, {std::sqrt(0.8) * Matrix::Identity(4, 4), std::sqrt(0.2) * z0 * z1});
  const std::string message = "Quantum-channel probabilities must be finite and in [0, 1]";
  // NaN for the first argument is reported, even though the second is also out of range.
  ExpectThrowWithMessage<std::invalid_argument>([] { noise::CorrelatedPhaseFlipChannel(kNaN, 2.0); }, message);
  ExpectThrowWithMessage<std::invalid_argument>([] { noise::CorrelatedPhaseFlipChannel(0.1, -1.0); }, message);
}

// The analytic T1/T2 evolution of a qubit density matrix: populations relax
// towards the equilibrium n with exp(-t/T1), coherences decay with exp(-t/T2).
Matrix AnalyticRelaxation(const Matrix& rho, double t, double t1, double t2, double n) {
  // An infinite time gives a factor of one, meaning no decay.
  const double keep = std::isinf(t1) ? 1.0 : std::exp(-t / t1);
  const double coherence = std::isinf(t2) ? 1.0 : std::exp(-t / t2);
  Matrix out(2, 2);
  // The |1> population moves from rho(1,1) toward n. For example, rho(1,1) = 0.6, n = 0.1 and keep
  // = 0.5 give 0.1 + 0.5 * 0.5 = 0.35.
  out(1, 1) = n + (rho(1, 1) - n) * keep;
  out(0, 0) = 1.0 - out(1, 1);
  out(0, 1) = rho(0, 1) * coherence;
  out(1, 0) = rho(1, 0) * coherence;
  return out;
}

TEST(KrausChannels, ThermalRelaxationFollowsTheAnalyticT1T2Decay) {
  const Matrix rho = RandomDensityMatrix(2, 13);
  struct Times {
    double t1, t2;
  };
  const std::vector<Times> times = {
      {1e-5, 1e-5}, {1e-5, 2e-5}, {1e-5, 3e-6}, {1e-4, 5e-5}, {kInf, 1e-5}, {kInf, kInf}, {2e-5, 4e-5 * (1 + 5e-13)}};
  for (const Times& tt : times)
    for (double t : {0.0, 1e-9, 3e-7, 2e-5, 1e-3})
      for (double n : {0.0, 0.05, 0.5, 1.0}) {
        SCOPED_TRACE(std::to_string(tt.t1) + " " + std::to_string(tt.t2) + " " + std::to_string(t) + " " +
                     std::to_string(n));
        const QuantumChannel ch = noise::ThermalRelaxationChannel(t, tt.t1, tt.t2, n);
        EXPECT_LT(CompletenessResidual(ch), 1e-12);
        EXPECT_LT((Apply(ch, rho) - AnalyticRelaxation(rho, t, tt.t1, tt.t2, n)).norm(), 1e-12);
      }

  // No time or no decay: the identity alone.
  ExpectOperators(noise::ThermalRelaxationChannel(0.0, 1e-5, 2e-5, 0.3), {Matrix::Identity(2, 2)});
  // Infinite T1 and T2 mean no decay, so even a nonzero time gives the identity alone.
  ExpectOperators(noise::ThermalRelaxationChannel(1e-6, kInf, kInf, 0.0), {Matrix::Identity(2, 2)});
  // Infinite T1, finite T2: pure dephasing, two diagonal operators.
  const QuantumChannel dephasing = noise::ThermalRelaxationChannel(1e-6, kInf, 1e-5, 0.0);
  ASSERT_EQ(dephasing.kraus_operators.size(), 2u);
  // Both dephasing operators are diagonal, so populations are left untouched.
  for (const Matrix& k : dephasing.kraus_operators) EXPECT_EQ(std::abs(k(0, 1)) + std::abs(k(1, 0)), 0.0);
}

TEST(KrausChannels, ThermalRelaxationRejectsBadParametersInOrder) {
  struct Case {
    double t, t1, t2, n;
    const char* message;
  };
  // The order is: duration first, even when every other argument is also bad; then T1, T2 and the
  // probability; and the T2 <= 2*T1 relation last.
  const std::vector<Case> cases = {
      {kNaN, 0.0, kNaN, 2.0, "Thermal-relaxation duration must be finite and nonnegative"},
      {-1e-9, 1e-5, 1e-5, 0.0, "Thermal-relaxation duration must be finite and nonnegative"},
      {kInf, 1e-5, 1e-5, 0.0, "Thermal-relaxation duration must be finite and nonnegative"},
      {1e-9, 0.0, kNaN, 2.0, "T1 must be positive (infinity is allowed)"},
      {1e-9, kNaN, 1e-5, 0.0, "T1 must be positive (infinity is allowed)"},
      {1e-9, 1e-5, -1.0, 2.0, "T2 must be positive (infinity is allowed)"},
      {1e-9, 1e-5, 1e-5, 1.5, "Quantum-channel probabilities must be finite and in [0, 1]"},
      {1e-9, 1e-5, 1e-5, kNaN, "Quantum-channel probabilities must be finite and in [0, 1]"},
      {1e-9, 1e-4, kInf, 0.0, "Thermal relaxation requires T2 <= 2*T1"},
      {1e-9, 1e-4, 2.5e-4, 0.0, "Thermal relaxation requires T2 <= 2*T1"},
  };
  for (const Case& c : cases)
    ExpectThrowWithMessage<std::invalid_argument>([&] { noise::ThermalRelaxationChannel(c.t, c.t1, c.t2, c.n); },
                                                  c.message);
  EXPECT_NO_THROW(noise::ThermalRelaxationChannel(1e-9, kInf, 1e-4, 0.0));
}

TEST(KrausChannels, NestedListsBecomeMatricesOrFailBeforeTheModelChanges) {
  using Rows = noise::KrausRows;
  noise::NoiseModel model;
  // Rows{} has no rows, and Rows{{}, {}} has rows of length zero; both count as empty.
  ExpectThrowWithMessage<std::invalid_argument>([&] { noise::SetKrausChannelFromLists(model, {0}, {Rows{}}); },
                                                "Kraus operators must be nonempty matrices.");
  ExpectThrowWithMessage<std::invalid_argument>([&] { noise::SetKrausChannelFromLists(model, {0}, {Rows{{}, {}}}); },
                                                "Kraus operators must be nonempty matrices.");
  ExpectThrowWithMessage<std::invalid_argument>(
      [&] { noise::SetKrausChannelFromLists(model, {0}, {Rows{{1, 0}, {0, 1, 0}}}); },
      "Kraus operator rows must all have equal length.");
  // A good first matrix does not let a bad second one through.
  ExpectThrowWithMessage<std::invalid_argument>(
      [&] { noise::SetKrausChannelFromLists(model, {0}, {Rows{{1, 0}, {0, 1}}, Rows{{0, 0}, {0}}}); },
      "Kraus operator rows must all have equal length.");
  // Shapes that are not square reach the channel's own validation.
  ExpectThrowWithMessage<std::invalid_argument>(
      [&] { noise::SetKrausChannelFromLists(model, {0}, {Rows{{1, 0, 0}, {0, 1, 0}}}); },
      "Kraus operators must be nonempty square qubit matrices");
  // None of the failed calls added anything to the model.
  EXPECT_FALSE(model.has_any());

  const Complex i(0, 1);
  // The first matrix is sqrt(0.5) times Y and the second is sqrt(0.5) times I; together they are
  // complete.
  noise::SetKrausChannelFromLists(
      model, {3},
      {Rows{{0, std::sqrt(0.5) * -i}, {std::sqrt(0.5) * i, 0}}, Rows{{std::sqrt(0.5), 0}, {0, std::sqrt(0.5)}}});
  ASSERT_EQ(model.kraus_channels().size(), 1u);
  // The target list is kept as given, here the single qubit 3.
  EXPECT_EQ(model.kraus_channels()[0].targets, std::vector<uint64_t>{3});
  EXPECT_LT((model.kraus_channels()[0].channel.kraus_operators[0] - std::sqrt(0.5) * Pauli(2)).norm(), 1e-15);
}
