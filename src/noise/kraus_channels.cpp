/*
 * Validates noise parameters and builds Kraus channels as lists of matrices. The public Check
 * helpers throw std::invalid_argument naming the offending parameter, while the channel builders
 * check probabilities against one shared message. Every Pauli-type channel is routed through
 * PauliChannelFromProbabilities, which turns a table of 4^n probabilities into scaled tensor
 * products of Pauli matrices. Damping and thermal-relaxation channels are written out as explicit
 * 2 x 2 operators. SetKrausChannelFromLists converts nested row lists into matrices and hands them
 * to a noise model.
 */
#include "noise/kraus_channels.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "noise/noise_model.h"

namespace noise {

namespace {

using Complex = std::complex<double>;

const char* const kChannelProbability = "Quantum-channel probabilities must be finite and in [0, 1]";

// NaN fails isfinite and so fails every probability check; both ends, 0 and 1, are accepted.
bool IsProbability(double x) { return std::isfinite(x) && x >= 0.0 && x <= 1.0; }

void CheckChannelProbability(double x) {
  if (!IsProbability(x)) throw std::invalid_argument(kChannelProbability);
}

// How far Pauli probabilities may sum past one. The setters' check and the
// channels' own use this one bound in the one form (sum > 1 + tolerance), so
// every triple a setter accepts also builds as a channel: when such a triple
// sums past one the identity's share is clamped to 0, and the channel's sum,
// taken over the same terms in the same order, is exactly the sum the setter
// checked.
constexpr double kPauliSumTolerance = 1e-12;

// A non-finite sum counts as past one. For example, 0.5 + 0.5 + 1e-13 passes, while 0.5 + 0.5 +
// 1e-11 is rejected.
bool SumsPastOne(double sum) { return !std::isfinite(sum) || sum > 1.0 + kPauliSumTolerance; }

Matrix Make2x2(Complex a, Complex b, Complex c, Complex d) {
  Matrix m(2, 2);
  // The comma initializer fills the matrix row by row: a, b form the first row and c, d the
  // second.
  m << a, b, c, d;
  return m;
}

}  // namespace

void CheckProbability(double x, const std::string& name) {
  if (!IsProbability(x)) throw std::invalid_argument(name + " must be finite and in [0, 1]");
}

void CheckNonnegative(double x, const std::string& name) {
  if (!std::isfinite(x) || x < 0.0) throw std::invalid_argument(name + " must be finite and nonnegative");
}

void CheckPositiveTime(double x, const std::string& name) {
  // Unlike CheckNonnegative, infinity passes here, while zero, negative values and NaN throw.
  if (std::isnan(x) || x <= 0.0) throw std::invalid_argument(name + " must be positive (infinity is allowed)");
}

void CheckPauliProbabilities(double px, double py, double pz) {
  CheckProbability(px, "Pauli X probability");
  CheckProbability(py, "Pauli Y probability");
  CheckProbability(pz, "Pauli Z probability");
  // Each value is checked on its own first, so the message names the bad one; only then is the sum
  // checked with the shared tolerance.
  if (SumsPastOne(px + py + pz)) throw std::invalid_argument("Pauli error probabilities must sum to at most one");
}

void CheckT2WithinTwiceT1(double t1, double t2) {
  const bool t1_finite = std::isfinite(t1);
  const bool t2_finite = std::isfinite(t2);
  // A finite T1 with an infinite T2 always fails, and an infinite T1 accepts any T2. The relative
  // 1e-12 slack only absorbs rounding: T1 = 50 with T2 = 100 passes, while T2 = 100.001 fails.
  if ((!t2_finite && t1_finite) || (t1_finite && t2_finite && t2 > 2.0 * t1 * (1.0 + 1e-12)))
    throw std::invalid_argument("Thermal relaxation requires T2 <= 2*T1");
}

Matrix PauliMatrix(int index) {
  const Complex i(0.0, 1.0);
  // Index order I, X, Y, Z matches the base-4 digits read by PauliChannelFromProbabilities, so
  // digit 3 means Z.
  switch (index) {
    case 0:
      return Make2x2(1, 0, 0, 1);
    case 1:
      return Make2x2(0, 1, 1, 0);
    case 2:
      return Make2x2(0, -i, i, 0);
    case 3:
      return Make2x2(1, 0, 0, -1);
    default:
      throw std::invalid_argument("Invalid Pauli index");
  }
}

Matrix KroneckerProduct(const Matrix& a, const Matrix& b) {
  Matrix result(a.rows() * b.rows(), a.cols() * b.cols());
  // Block (r, c) of the result is a(r, c) times b, so b's indices vary fastest; two 2 x 2 inputs
  // give a 4 x 4 result.
  for (Eigen::Index r = 0; r < a.rows(); ++r)
    for (Eigen::Index c = 0; c < a.cols(); ++c)
      result.block(r * b.rows(), c * b.cols(), b.rows(), b.cols()) = a(r, c) * b;
  return result;
}

Circuits::QuantumChannel AmplitudeDampingChannel(double gamma) {
  CheckChannelProbability(gamma);
  std::vector<Matrix> ops;
  // With gamma = 0.25 the first operator is diag(1, sqrt(0.75)) and the second moves |1> to |0>
  // with amplitude 0.5. Their K-dagger K terms, diag(1, 0.75) and diag(0, 0.25), sum to the
  // identity.
  ops.push_back(Make2x2(1, 0, 0, std::sqrt(1.0 - gamma)));
  ops.push_back(Make2x2(0, std::sqrt(gamma), 0, 0));
  return Circuits::QuantumChannel(std::move(ops));
}

Circuits::QuantumChannel PhaseDampingChannel(double gamma) {
  CheckChannelProbability(gamma);
  std::vector<Matrix> ops;
  ops.push_back(Make2x2(1, 0, 0, std::sqrt(1.0 - gamma)));
  // Both operators are diagonal, so populations are untouched and only the off-diagonal terms
  // shrink, by a factor of sqrt(1 - gamma).
  ops.push_back(Make2x2(0, 0, 0, std::sqrt(gamma)));
  return Circuits::QuantumChannel(std::move(ops));
}

Circuits::QuantumChannel GeneralizedAmplitudeDampingChannel(double gamma, double excited_population) {
  CheckChannelProbability(gamma);
  CheckChannelProbability(excited_population);
  const double n = excited_population;
  std::vector<Matrix> ops;
  // The first two operators are decay toward 0 weighted by 1 - n, and the last two are excitation
  // toward 1 weighted by n. With n = 0 the last two become zero matrices and are still kept.
  ops.push_back(Make2x2(std::sqrt(1.0 - n), 0, 0, std::sqrt((1.0 - gamma) * (1.0 - n))));
  ops.push_back(Make2x2(0, std::sqrt(gamma * (1.0 - n)), 0, 0));
  ops.push_back(Make2x2(std::sqrt((1.0 - gamma) * n), 0, 0, std::sqrt(n)));
  ops.push_back(Make2x2(0, 0, std::sqrt(gamma * n), 0));
  return Circuits::QuantumChannel(std::move(ops));
}

Circuits::QuantumChannel PauliChannelFromProbabilities(const std::vector<double>& probabilities) {
  if (probabilities.empty()) throw std::invalid_argument("A Pauli channel must contain probabilities");
  size_t num_qubits = 0;
  size_t rest = probabilities.size();
  // Counts n by dividing out fours: 16 gives n = 2 with rest 1. Length 8 stops at rest 2 and
  // length 1 gives n = 0; both of those throw.
  while (rest > 1 && rest % 4 == 0) {
    rest /= 4;
    ++num_qubits;
  }
  if (rest != 1 || num_qubits == 0)
    throw std::invalid_argument("A Pauli channel needs exactly 4^n probabilities for n >= 1");
  double sum = 0.0;
  for (double p : probabilities) {
    CheckChannelProbability(p);
    sum += p;
  }
  // Unlike the Pauli-triple check, the total must lie within 1e-12 of one on both sides.
  if (SumsPastOne(sum) || sum < 1.0 - kPauliSumTolerance)
    throw std::invalid_argument("Pauli channel probabilities must sum to one");

  std::vector<Matrix> ops;
  for (size_t k = 0; k < probabilities.size(); ++k) {
    // Zero-probability terms produce no operator, so the channel can hold fewer than 4^n
    // operators.
    if (probabilities[k] == 0.0) continue;
    // Most significant digit first, so the last factor (the least significant
    // digit) varies fastest and acts on the first target.
    Matrix op = Matrix::Ones(1, 1);
    // place starts at 4^(n-1). For n = 2 and k = 6 the digits are (6 / 4) % 4 = 1 (X), then 6 % 4
    // = 2 (Y), giving X tensor Y.
    size_t place = probabilities.size() / 4;
    for (size_t digit = 0; digit < num_qubits; ++digit, place /= 4)
      op = KroneckerProduct(op, PauliMatrix(static_cast<int>((k / place) % 4)));
    // Scaling by sqrt(p) makes each term's K-dagger K equal p times the identity, since every
    // Pauli product squares to the identity.
    ops.push_back(std::sqrt(probabilities[k]) * op);
  }
  return Circuits::QuantumChannel(std::move(ops));
}

Circuits::QuantumChannel PauliChannel(double px, double py, double pz) {
  CheckChannelProbability(px);
  CheckChannelProbability(py);
  CheckChannelProbability(pz);
  if (SumsPastOne(px + py + pz)) throw std::invalid_argument("Pauli error probabilities must sum to at most one");
  // The identity takes the remainder, clamped at 0 when the sum passed the tolerance check but
  // slightly exceeds one. For example, 0.1, 0.2 and 0.3 give about {0.4, 0.1, 0.2, 0.3}.
  return PauliChannelFromProbabilities({std::max(0.0, 1.0 - px - py - pz), px, py, pz});
}

Circuits::QuantumChannel TwoQubitDepolarizingChannel(double p) {
  CheckChannelProbability(p);
  // p is spread evenly over the 15 non-identity two-qubit Paulis: p = 0.15 gives 0.01 to each and
  // 0.85 to the identity.
  std::vector<double> probabilities(16, p / 15.0);
  probabilities[0] = 1.0 - p;
  return PauliChannelFromProbabilities(probabilities);
}

Circuits::QuantumChannel CorrelatedPhaseFlipChannel(double probability, double correlation) {
  CheckChannelProbability(probability);
  CheckChannelProbability(correlation);
  const double a = probability;
  const double c = correlation;
  // Index k = 4 * d1 + d0: Z (3) on the first target is k = 3, on the second k = 12.
  std::vector<double> probabilities(16, 0.0);
  // Mixes independent flips, weighted 1 - c, with fully correlated flips, weighted c. With a = 0.1
  // and c = 0.5 the identity gets 0.855, each single flip 0.045 and Z on both 0.055, which sum to
  // one.
  probabilities[0] = (1.0 - a) * (1.0 - a) * (1.0 - c) + (1.0 - a) * c;
  probabilities[3] = (1.0 - c) * a * (1.0 - a);
  probabilities[12] = (1.0 - c) * a * (1.0 - a);
  probabilities[15] = (1.0 - c) * a * a + a * c;
  return PauliChannelFromProbabilities(probabilities);
}

Circuits::QuantumChannel ThermalRelaxationChannel(double duration, double t1, double t2, double excited_population) {
  if (!std::isfinite(duration) || duration < 0.0)
    throw std::invalid_argument("Thermal-relaxation duration must be finite and nonnegative");
  CheckPositiveTime(t1, "T1");
  CheckPositiveTime(t2, "T2");
  CheckChannelProbability(excited_population);
  CheckT2WithinTwiceT1(t1, t2);
  const bool t1_finite = std::isfinite(t1);
  const bool t2_finite = std::isfinite(t2);

  const double n = excited_population;
  // An infinite time means no decay: e = 1 when T2 is infinite and r = 0 when T1 is infinite.
  // expm1 keeps r accurate when duration / T1 is small.
  const double e = t2_finite ? std::exp(-duration / t2) : 1.0;
  const double r = t1_finite ? -std::expm1(-duration / t1) : 0.0;
  const double g = (1.0 - n) * r;  // decay 1 -> 0
  const double f = n * r;          // excitation 0 -> 1
  const double h = 1.0 - g;
  const double l = 1.0 - f;
  // Complete positivity needs e^2 <= h * l, the coherence bounded by the surviving populations,
  // with 1e-12 slack for rounding.
  if (e * e > h * l + 1e-12)
    throw std::invalid_argument("The supplied T1 and T2 do not define a completely-positive map");

  // The populations and coherence that survive form the positive 2 x 2 matrix
  // [[l, e], [e, h]]; its eigen-decomposition gives the two diagonal
  // operators, the jumps give the other two.
  const double m = std::hypot(l - h, 2.0 * e);
  // A half-angle rotation diagonalises [[l, e], [e, h]]; lp and lm below are its two eigenvalues,
  // with lm clamped at 0 against rounding.
  const double angle = std::atan2(2.0 * e, l - h);
  const double c = std::cos(angle / 2.0);
  const double s = std::sin(angle / 2.0);
  const double lp = (h + l + m) / 2.0;
  const double lm = std::max(0.0, (h + l - m) / 2.0);

  std::vector<Matrix> ops;
  // Operators with weight at most 1e-15 are left out. A zero duration therefore leaves a single
  // operator, the identity, because lp = 2 and c = s = 1/sqrt(2).
  if (lp > 1e-15) ops.push_back(std::sqrt(lp) * Make2x2(c, 0, 0, s));
  if (lm > 1e-15) ops.push_back(std::sqrt(lm) * Make2x2(-s, 0, 0, c));
  if (f > 1e-15) ops.push_back(Make2x2(0, 0, std::sqrt(f), 0));
  if (g > 1e-15) ops.push_back(Make2x2(0, std::sqrt(g), 0, 0));
  return Circuits::QuantumChannel(std::move(ops));
}

void SetKrausChannelFromLists(NoiseModel& model, const std::vector<uint64_t>& targets,
                              const std::vector<KrausRows>& kraus_operators) {
  std::vector<Matrix> matrices;
  matrices.reserve(kraus_operators.size());
  for (const KrausRows& rows : kraus_operators) {
    // An empty matrix, or one whose first row is empty, is refused before the columns are counted,
    // because the column count is taken from that first row.
    if (rows.empty() || rows.front().empty()) throw std::invalid_argument("Kraus operators must be nonempty matrices.");
    const size_t cols = rows.front().size();
    for (const auto& row : rows)
      if (row.size() != cols) throw std::invalid_argument("Kraus operator rows must all have equal length.");
    Matrix m(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(cols));
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < cols; ++c) m(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = rows[r][c];
    matrices.push_back(std::move(m));
  }
  // Targets are not compared with the matrix sizes here; the assembled matrices are moved into the
  // model's setter.
  model.set_kraus_channel(targets, std::move(matrices));
}

}  // namespace noise
