#include "vrel/extended_stabilizer_simulator.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "test_support/dense_reference.h"
#include "test_support/interrupt_host.h"

namespace {

using Vrel::CliffordFrame;
using Vrel::ExtendedStabilizerOptions;
using Vrel::ExtendedStabilizerSimulator;
using Vrel::PauliStringXZ;
using cd = std::complex<double>;
using Mat = Eigen::MatrixXcd;
using Vec = Eigen::VectorXcd;

const double kPi = std::numbers::pi;
const cd kI(0, 1);

// ---------------------------------------------------------------- dense reference
// Textbook matrices; local order puts the first listed qubit on bit 0, so a
// controlled gate is given as (target, control).

Mat M2(cd a, cd b, cd c, cd d) {
  Mat m(2, 2);
  m << a, b, c, d;
  return m;
}

Mat Rx(double t) { return M2(std::cos(t / 2), -kI * std::sin(t / 2), -kI * std::sin(t / 2), std::cos(t / 2)); }
Mat Ry(double t) { return M2(std::cos(t / 2), -std::sin(t / 2), std::sin(t / 2), std::cos(t / 2)); }
Mat Rz(double t) { return M2(std::exp(-kI * t / 2.0), 0, 0, std::exp(kI * t / 2.0)); }
Mat U3(double t, double p, double l) {
  return M2(std::cos(t / 2), -std::exp(kI * l) * std::sin(t / 2), std::exp(kI * p) * std::sin(t / 2),
            std::exp(kI * (p + l)) * std::cos(t / 2));
}
Mat Hm() { return M2(1, 1, 1, -1) / std::sqrt(2.0); }

Mat Controlled(const Mat& u) {
  Mat m = Mat::Identity(2 * u.rows(), 2 * u.cols());
  m.bottomRightCorner(u.rows(), u.cols()) = u;
  return m;
}

Mat Permutation(size_t k, const std::function<size_t(size_t)>& f) {
  Mat m = Mat::Zero(size_t{1} << k, size_t{1} << k);
  for (size_t i = 0; i < (size_t{1} << k); ++i) m(f(i), i) = 1;
  return m;
}

struct Dense {
  size_t n;
  Vec psi;
  explicit Dense(size_t qubits) : n(qubits), psi(Vec::Zero(size_t{1} << qubits)) { psi(0) = 1; }
  void Apply(const Mat& g, const std::vector<size_t>& qubits) { psi = TestSupport::ApplyLocal(g, qubits, psi); }
  double Expectation(const std::string& letters) const {
    std::string padded = letters;
    padded.resize(n, 'I');
    return (psi.adjoint() * TestSupport::PauliMatrix(padded) * psi)(0, 0).real();
  }
  double Probability(size_t index) const { return std::norm(psi(index)); }
};

// One gate applied to both the engine and the dense state.
struct Gate {
  std::string name;
  std::function<void(ExtendedStabilizerSimulator&)> engine;
  Mat matrix;
  std::vector<size_t> qubits;  // local order of `matrix`
};

std::string PauliText(size_t n, size_t code) {
  std::string s(n, 'I');
  for (size_t q = 0; q < n; ++q) s[q] = "IXYZ"[(code >> (2 * q)) & 3];
  return s;
}

// rho from all 4^n Pauli expectation values of the engine (phase-free
// comparison with the dense state).
Mat Tomography(ExtendedStabilizerSimulator& e) {
  const size_t n = e.GetNumberOfQubits();
  const size_t dim = size_t{1} << n;
  Mat rho = Mat::Zero(dim, dim);
  for (size_t code = 0; code < (size_t{1} << (2 * n)); ++code) {
    const std::string s = PauliText(n, code);
    rho += e.ExpectationValue(s) * TestSupport::PauliMatrix(s);
  }
  return rho / double(dim);
}

void ExpectSameState(ExtendedStabilizerSimulator& e, const Dense& d, double tol = 1e-10) {
  const Mat ref = d.psi * d.psi.adjoint();
  EXPECT_LT(TestSupport::MaxAbsDiff(Tomography(e), ref), tol);
}

// All 2^n probabilities from the Z-string expectation values by a
// Walsh-Hadamard transform: p(a) = 2^-n sum_s (-1)^{a.s} <Z^s>.
std::vector<double> ProbabilitiesFromZ(ExtendedStabilizerSimulator& e) {
  const size_t n = e.GetNumberOfQubits(), dim = size_t{1} << n;
  std::vector<double> v(dim);
  for (size_t s = 0; s < dim; ++s) {
    std::string t(n, 'I');
    for (size_t q = 0; q < n; ++q)
      if ((s >> q) & 1) t[q] = 'Z';
    v[s] = e.ExpectationValue(t);
  }
  for (size_t h = 1; h < dim; h *= 2)
    for (size_t i = 0; i < dim; i += 2 * h)
      for (size_t j = i; j < i + h; ++j) {
        const double a = v[j], b = v[j + h];
        v[j] = a + b;
        v[j + h] = a - b;
      }
  for (double& x : v) x /= double(dim);
  return v;
}

// A state with many components and no symmetry, prepared on both sides.
void Prepare(ExtendedStabilizerSimulator& e, Dense& d) {
  const size_t n = d.n;
  for (size_t q = 0; q < n; ++q) {
    e.ApplyH(q);
    d.Apply(Hm(), {q});
    e.ApplyPauliRotation(q, 0.3 + 0.4 * q, false);
    d.Apply(Rz(0.3 + 0.4 * q), {q});
    e.ApplyPauliRotation(q, 0.7 - 0.2 * q, true);
    d.Apply(Rx(0.7 - 0.2 * q), {q});
  }
  for (size_t q = 0; q + 1 < n; ++q) {
    e.ApplyCX(q + 1, q);
    d.Apply(Controlled(M2(0, 1, 1, 0)), {q + 1, q});
    e.ApplyPauliRotation(q + 1, 0.9, false);
    d.Apply(Rz(0.9), {q + 1});
  }
}

// ---------------------------------------------------------------- gates against dense

std::vector<Gate> GateTable() {
  const double r = 1 / std::sqrt(2.0);
  const double t = 0.83, p = -0.41, l = 1.37, g = 0.59;
  Mat swap = Permutation(2, [](size_t i) { return ((i & 1) << 1) | (i >> 1); });
  // CSwap in local order (q0, q1, control).
  Mat cswap = Permutation(3, [](size_t i) { return (i & 4) ? (4 | ((i & 1) << 1) | ((i >> 1) & 1)) : i; });
  Mat ccx = Controlled(Controlled(M2(0, 1, 1, 0)));  // local (target, c1, c0)
  PauliStringXZ xyz(3);
  xyz.SetX(0, true);
  xyz.SetX(1, true);
  xyz.SetZ(1, true);
  xyz.SetZ(2, true);
  const Mat pxyz = TestSupport::PauliMatrix("XYZ");
  const Mat rot_xyz = std::cos(t / 2) * Mat::Identity(8, 8) - kI * std::sin(t / 2) * pxyz;
  using E = ExtendedStabilizerSimulator;
  return {
      {"H", [](E& e) { e.ApplyH(1); }, Hm(), {1}},
      {"S", [](E& e) { e.ApplyS(0); }, M2(1, 0, 0, kI), {0}},
      {"X", [](E& e) { e.ApplyX(2); }, M2(0, 1, 1, 0), {2}},
      {"Y", [](E& e) { e.ApplyY(1); }, M2(0, -kI, kI, 0), {1}},
      {"Z", [](E& e) { e.ApplyZ(0); }, M2(1, 0, 0, -1), {0}},
      {"K", [](E& e) { e.ApplyK(2); }, M2(r, -kI * r, kI * r, -r), {2}},
      {"Sx", [](E& e) { e.ApplySx(1); }, M2(0.5 + 0.5 * kI, 0.5 - 0.5 * kI, 0.5 - 0.5 * kI, 0.5 + 0.5 * kI), {1}},
      {"SxDg", [](E& e) { e.ApplySXDG(1); }, M2(0.5 - 0.5 * kI, 0.5 + 0.5 * kI, 0.5 + 0.5 * kI, 0.5 - 0.5 * kI), {1}},
      {"Rz", [=](E& e) { e.ApplyPauliRotation(2, t, false); }, Rz(t), {2}},
      {"Rx", [=](E& e) { e.ApplyPauliRotation(0, t, true); }, Rx(t), {0}},
      {"RzHalfPi", [](E& e) { e.ApplyPauliRotation(0, kPi / 2, false); }, Rz(kPi / 2), {0}},
      {"RxMinusPi", [](E& e) { e.ApplyPauliRotation(1, -kPi, true); }, Rx(-kPi), {1}},
      {"Ry", [=](E& e) { e.ApplyRy(1, t); }, Ry(t), {1}},
      {"RyHalfPi", [](E& e) { e.ApplyRy(2, kPi / 2); }, Ry(kPi / 2), {2}},
      {"U", [=](E& e) { e.ApplyU(0, t, p, l, g); }, U3(t, p, l), {0}},
      {"PauliRotation", [=, xyz = xyz](E& e) { e.ApplyPauliRotation(xyz, t); }, rot_xyz, {0, 1, 2}},
      {"CX", [](E& e) { e.ApplyCX(2, 0); }, Controlled(M2(0, 1, 1, 0)), {2, 0}},
      {"CY", [](E& e) { e.ApplyCY(0, 1); }, Controlled(M2(0, -kI, kI, 0)), {0, 1}},
      {"CZ", [](E& e) { e.ApplyCZ(1, 2); }, Controlled(M2(1, 0, 0, -1)), {2, 1}},
      {"Swap", [](E& e) { e.ApplySwap(0, 2); }, swap, {0, 2}},
      {"CS", [](E& e) { e.ApplyCS(0, 1); }, Controlled(M2(1, 0, 0, kI)), {1, 0}},
      {"CSdg", [](E& e) { e.ApplyCSDG(2, 0); }, Controlled(M2(1, 0, 0, -kI)), {0, 2}},
      {"CCX", [](E& e) { e.ApplyCCX(0, 2, 1); }, ccx, {1, 2, 0}},
      {"CH", [](E& e) { e.ApplyCH(1, 0); }, Controlled(Hm()), {0, 1}},
      {"CP", [=](E& e) { e.ApplyCP(2, 1, t); }, Controlled(M2(1, 0, 0, std::exp(kI * t))), {1, 2}},
      {"CRX", [=](E& e) { e.ApplyCRX(0, 2, t); }, Controlled(Rx(t)), {2, 0}},
      {"CRY", [=](E& e) { e.ApplyCRY(1, 0, t); }, Controlled(Ry(t)), {0, 1}},
      {"CRZ", [=](E& e) { e.ApplyCRZ(2, 0, t); }, Controlled(Rz(t)), {0, 2}},
      {"CSwap", [](E& e) { e.ApplyCSwap(1, 2, 0); }, cswap, {2, 0, 1}},
      {"CU", [=](E& e) { e.ApplyCU(0, 1, t, p, l, g); }, Controlled(std::exp(kI * g) * U3(t, p, l)), {1, 0}},
      {"CUNoPhase", [=](E& e) { e.ApplyCU(2, 0, t, p, l, 0); }, Controlled(U3(t, p, l)), {0, 2}},
  };
}

TEST(ExtendedStabilizerTest, EveryGateMatchesItsDenseMatrix) {
  for (const Gate& gate : GateTable()) {
    SCOPED_TRACE(gate.name);
    ExtendedStabilizerSimulator e(3);
    Dense d(3);
    Prepare(e, d);
    gate.engine(e);
    d.Apply(gate.matrix, gate.qubits);
    ExpectSameState(e, d);
  }
}

TEST(ExtendedStabilizerTest, RejectsBadArgumentsBeforeAnyChange) {
  using E = ExtendedStabilizerSimulator;
  const double nan = std::nan("");
  const double inf = INFINITY;
  struct Bad {
    std::string name;
    std::function<void(E&)> op;
    std::string message;
  };
  const std::vector<Bad> bad = {
      {"H", [](E& e) { e.ApplyH(3); }, "Qubit index is outside the register"},
      {"CX same", [](E& e) { e.ApplyCX(1, 1); }, "A two-qubit gate needs two distinct qubits"},
      {"CY out", [](E& e) { e.ApplyCY(0, 7); }, "Qubit index is outside the register"},
      {"Rz zero angle out", [](E& e) { e.ApplyPauliRotation(3, 0.0, false); }, "Qubit index is outside the register"},
      {"Rz quarter out", [](E& e) { e.ApplyPauliRotation(3, kPi / 2, false); }, "Qubit index is outside the register"},
      {"Rz branch out", [](E& e) { e.ApplyPauliRotation(3, 0.1, false); }, "Qubit index is outside the register"},
      {"Rx nan", [=](E& e) { e.ApplyPauliRotation(0, nan, true); }, "Rotation angle must be finite"},
      {"Ry inf", [=](E& e) { e.ApplyRy(0, inf); }, "Rotation angle must be finite"},
      {"string size", [](E& e) { e.ApplyPauliRotation(PauliStringXZ(2), 0.1); },
       "Pauli and Clifford basis dimensions do not match"},
      // Composite gates refuse before their first step.
      {"CCX target out", [](E& e) { e.ApplyCCX(0, 1, 3); }, "Qubit index is outside the register"},
      {"CCX same", [](E& e) { e.ApplyCCX(0, 1, 0); }, "A two-qubit gate needs two distinct qubits"},
      {"CSwap out", [](E& e) { e.ApplyCSwap(0, 1, 5); }, "Qubit index is outside the register"},
      {"CU nan theta", [=](E& e) { e.ApplyCU(0, 1, nan, 0, 0, 0.5); }, "Rotation angle must be finite"},
      {"CU nan gamma", [=](E& e) { e.ApplyCU(0, 1, 0.1, 0, 0, nan); }, "Rotation angle must be finite"},
      {"CP out", [](E& e) { e.ApplyCP(0, 4, 0.3); }, "Qubit index is outside the register"},
      {"CH same", [](E& e) { e.ApplyCH(2, 2); }, "A two-qubit gate needs two distinct qubits"},
      {"U nan", [=](E& e) { e.ApplyU(0, 0.1, nan, 0, 0); }, "Rotation angle must be finite"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    E e(3);
    Dense d(3);
    Prepare(e, d);
    const size_t components = e.ComponentCount();
    try {
      b.op(e);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& ex) {
      EXPECT_EQ(std::string(ex.what()), b.message);
    }
    EXPECT_EQ(e.ComponentCount(), components);
    ExpectSameState(e, d);
  }
}

// ---------------------------------------------------------------- random circuits

struct RandomCircuit {
  size_t n;
  bool clifford_t;  // T gates only, else arbitrary rotations
  uint64_t seed;
};

// Runs a random circuit on the engine and the dense state, checking that
// components never grow under Cliffords and at most double per rotation.
void RunRandom(ExtendedStabilizerSimulator& e, Dense& d, const RandomCircuit& c, int gates) {
  std::mt19937_64 rng(c.seed);
  std::uniform_real_distribution<double> angle(-kPi, kPi);
  for (int k = 0; k < gates; ++k) {
    const size_t q = rng() % c.n;
    size_t t = rng() % c.n;
    if (t == q) t = (q + 1) % c.n;
    const size_t before = e.ComponentCount();
    bool rotation = false;
    switch (rng() % 7) {
      case 0:
        e.ApplyH(q);
        d.Apply(Hm(), {q});
        break;
      case 1:
        e.ApplyS(q);
        d.Apply(M2(1, 0, 0, kI), {q});
        break;
      case 2:
        e.ApplyCX(t, q);
        d.Apply(Controlled(M2(0, 1, 1, 0)), {t, q});
        break;
      case 3:
        e.ApplyCZ(q, t);
        d.Apply(Controlled(M2(1, 0, 0, -1)), {t, q});
        break;
      default: {
        rotation = true;
        if (c.clifford_t) {
          const double th = (rng() % 2) ? kPi / 4 : -kPi / 4;
          e.ApplyPauliRotation(q, th, false);
          d.Apply(Rz(th), {q});
        } else {
          const double th = angle(rng);
          switch (rng() % 3) {
            case 0:
              e.ApplyPauliRotation(q, th, false);
              d.Apply(Rz(th), {q});
              break;
            case 1:
              e.ApplyPauliRotation(q, th, true);
              d.Apply(Rx(th), {q});
              break;
            default:
              e.ApplyRy(q, th);
              d.Apply(Ry(th), {q});
              break;
          }
        }
        break;
      }
    }
    if (rotation)
      ASSERT_LE(e.ComponentCount(), 2 * before);
    else
      ASSERT_EQ(e.ComponentCount(), before);
  }
}

TEST(ExtendedStabilizerTest, RandomCircuitsMatchStateVector) {
  const std::vector<RandomCircuit> cases = {{2, true, 1},  {4, true, 2},   {6, true, 3},  {8, true, 4},
                                            {10, true, 5}, {3, false, 6},  {5, false, 7}, {7, false, 8},
                                            {9, false, 9}, {10, false, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + " seed " + std::to_string(c.seed));
    ExtendedStabilizerSimulator e(c.n);
    Dense d(c.n);
    RunRandom(e, d, c, c.clifford_t ? 60 : 30);
    const auto probs = ProbabilitiesFromZ(e);
    double worst = 0;
    for (size_t i = 0; i < probs.size(); ++i) worst = std::max(worst, std::abs(probs[i] - d.Probability(i)));
    EXPECT_LT(worst, 1e-9);
    std::mt19937_64 rng(c.seed + 100);
    for (int k = 0; k < 40; ++k) {
      const std::string s = PauliText(c.n, rng());
      EXPECT_NEAR(e.ExpectationValue(s), d.Expectation(s), 1e-9) << s;
    }
  }
}

// The first frame's state in label coordinates, sum_k c_k |x_k>, as a dense
// vector (labels of at most 64 qubits, so one word each).
Vec LabelVector(const ExtendedStabilizerSimulator& e) {
  const CliffordFrame& f = e.Frames().front();
  Vec v = Vec::Zero(size_t{1} << f.GetNumberOfQubits());
  for (size_t k = 0; k < f.ComponentCount(); ++k) v(f.labels_.Row(k)[0]) = f.amplitudes_[k];
  return v;
}

// The dense matrix of an image (x, z, s) = (-1)^s i^{|x AND z|} X^x Z^z: a
// qubit with both bits is a Y.
Mat ImageMatrix(const Vrel::CliffordBasis::ImageView& view) {
  std::string letters(view.num_qubits, 'I');
  for (size_t j = 0; j < view.num_qubits; ++j) {
    const bool x = (view.x[j / 64] >> (j % 64)) & 1, z = (view.z[j / 64] >> (j % 64)) & 1;
    letters[j] = x && z ? 'Y' : x ? 'X' : z ? 'Z' : 'I';
  }
  return (view.Sign() ? -1.0 : 1.0) * TestSupport::PauliMatrix(letters);
}

TEST(ExtendedStabilizerTest, PrunedModeStaysWithinItsBound) {
  // What pruning guarantees. A rotation leaves the frame's Clifford basis as
  // it is, so in label coordinates it takes the normalised v to
  // w = (cos(t/2) - i sin(t/2) P') v, P' the rotated Pauli's image (dense
  // here, built from the tableau's image by its definition). Pruning keeps
  // the renormalised projection of w onto the labels it keeps and drops only
  // components of magnitude at most tol * |w|. That moves the state by a
  // trace distance delta = |dropped part| <= tol * sqrt(dropped count);
  // unitaries keep distances and distances add, so after the whole circuit
  // every Pauli expectation value (an observable of norm 1) is within
  // 2 * sum(delta) of the exact one. The test checks each step's contract
  // against the dense w. At the end the approximate state itself is rebuilt
  // densely (the final label vector under the Clifford gates applied so far,
  // which make up the frame's basis), so the test also checks that its trace
  // distance to the exact state obeys the sum, and that every expectation
  // value lies within twice that distance (Hoelder) of the exact one: a bound
  // of about 0.4 here, against errors of about 0.1.
  const double tol = 0.05;
  const RandomCircuit c{8, false, 77};
  ExtendedStabilizerSimulator exact(c.n);
  ExtendedStabilizerSimulator approx(c.n, ExtendedStabilizerOptions{1, tol, 0});
  Dense d(c.n);
  std::mt19937_64 rng(c.seed);
  std::uniform_real_distribution<double> angle(-0.6, 0.6);
  double delta_sum = 0;
  size_t dropped_total = 0;
  std::vector<std::pair<Mat, std::vector<size_t>>> cliffords;
  for (int k = 0; k < 40; ++k) {
    const size_t q = rng() % c.n, t = (q + 1 + rng() % (c.n - 1)) % c.n;
    if (k % 2 == 0) {
      for (auto* e : {&exact, &approx}) e->ApplyH(q);
      for (auto* e : {&exact, &approx}) e->ApplyCX(t, q);
      cliffords.push_back({Hm(), {q}});
      cliffords.push_back({Controlled(M2(0, 1, 1, 0)), {t, q}});
      d.Apply(Hm(), {q});
      d.Apply(Controlled(M2(0, 1, 1, 0)), {t, q});
      continue;
    }
    const double th = angle(rng);
    const Vec v = LabelVector(approx);
    const Mat p = ImageMatrix(approx.Frames().front().basis_.ImageOfX(q));
    const Vec w = std::cos(th / 2) * v - kI * std::sin(th / 2) * (p * v);
    for (auto* e : {&exact, &approx}) e->ApplyPauliRotation(q, th, true);
    d.Apply(Rx(th), {q});
    const Vec kept = LabelVector(approx);
    Vec projected = Vec::Zero(w.size());
    double dropped = 0;
    size_t dropped_count = 0;
    for (Eigen::Index i = 0; i < w.size(); ++i) {
      if (kept(i) != cd(0, 0)) {
        projected(i) = w(i);
      } else if (std::abs(w(i)) > 1e-15) {
        EXPECT_LE(std::abs(w(i)), tol * w.norm() * (1 + 1e-12)) << "step " << k << " dropped a large component";
        dropped += std::norm(w(i));
        ++dropped_count;
      }
    }
    ASSERT_GT(projected.norm(), 0.0);
    EXPECT_LT((kept - projected / projected.norm()).norm(), 1e-12) << "step " << k;
    const double delta = std::sqrt(dropped) / w.norm();
    EXPECT_LE(delta, tol * std::sqrt(double(dropped_count)) + 1e-15);
    delta_sum += delta;
    dropped_total += dropped_count;
  }
  ASSERT_GT(dropped_total, 0U) << "the circuit should make the approximation drop components";
  Vec approx_psi = LabelVector(approx);
  for (const auto& [g, qubits] : cliffords) approx_psi = TestSupport::ApplyLocal(g, qubits, approx_psi);
  const double overlap = std::abs(d.psi.dot(approx_psi));
  const double distance = std::sqrt(std::max(0.0, 1 - overlap * overlap));
  const double bound = 2 * distance;
  std::printf("dropped %zu components; trace distance %.4f <= %.4f; bound %.4f\n", dropped_total, distance, delta_sum,
              bound);
  EXPECT_LE(distance, delta_sum + 1e-12);
  EXPECT_LT(bound, 0.5) << "the bound should be a real constraint";
  double worst = 0;
  for (int k = 0; k < 40; ++k) {
    const std::string s = PauliText(c.n, rng());
    EXPECT_NEAR(exact.ExpectationValue(s), d.Expectation(s), 1e-9) << s;
    EXPECT_NEAR(approx.ExpectationValue(s), d.Expectation(s), bound + 1e-9) << s;
    worst = std::max(worst, std::abs(approx.ExpectationValue(s) - d.Expectation(s)));
  }
  std::printf("largest error %.4f\n", worst);
  // The approximate state stays normalised.
  EXPECT_NEAR(LabelVector(approx).norm(), 1.0, 1e-12);
  // A component limit caps the count after every step; a limit above the
  // exact count changes nothing.
  ExtendedStabilizerSimulator capped(4, ExtendedStabilizerOptions{1, 0, 3});
  ExtendedStabilizerSimulator roomy(4, ExtendedStabilizerOptions{1, 0, 1000});
  ExtendedStabilizerSimulator ref(4);
  for (size_t q = 0; q < 4; ++q)
    for (auto* e : {&capped, &roomy, &ref}) {
      e->ApplyH(q);
      e->ApplyPauliRotation(q, kPi / 4, false);
      e->ApplyH(q);
    }
  EXPECT_LE(capped.ComponentCount(), 3U);
  EXPECT_EQ(roomy.ComponentCount(), ref.ComponentCount());
  for (const std::string s : {"ZIII", "ZZII", "XYZI", "ZZZZ"})
    EXPECT_NEAR(roomy.ExpectationValue(s), ref.ExpectationValue(s), 1e-12);
}

// ---------------------------------------------------------------- measurement

TEST(ExtendedStabilizerTest, SampledOutcomesFollowTheStateVector) {
  const uint64_t seed = 4242;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  const RandomCircuit c{5, true, 31};
  ExtendedStabilizerSimulator e(c.n);
  Dense d(c.n);
  RunRandom(e, d, c, 50);
  ASSERT_GT(e.ComponentCount(), 1U);
  e.rng_.seed(seed);
  auto sampler = e.Clone();
  sampler->SaveState();
  const int shots = 20000;
  std::map<size_t, int> counts;
  for (int s = 0; s < shots; ++s) {
    sampler->RestoreState();
    size_t outcome = 0;
    for (size_t q = 0; q < c.n; ++q) outcome |= size_t(sampler->Measure(q)) << q;
    ++counts[outcome];
  }
  for (size_t i = 0; i < (size_t{1} << c.n); ++i) {
    const double p = d.Probability(i);
    const double sigma = std::sqrt(shots * p * (1 - p));
    EXPECT_NEAR(counts[i], shots * p, 5 * sigma + 1) << "outcome " << i;
  }
}

TEST(ExtendedStabilizerTest, CollapseMatchesDenseProjection) {
  // Forced outcomes on several-component frames (diagonal and branching
  // images) and on single components, against the projected dense state.
  for (int variant = 0; variant < 3; ++variant) {
    for (size_t q = 0; q < 3; ++q) {
      for (bool m : {false, true}) {
        SCOPED_TRACE("variant " + std::to_string(variant) + " qubit " + std::to_string(q) + " outcome " +
                     std::to_string(m));
        ExtendedStabilizerSimulator e(3);
        Dense d(3);
        if (variant == 0) {
          Prepare(e, d);
        } else if (variant == 1) {  // Clifford only: one component
          for (size_t k = 0; k < 3; ++k) {
            e.ApplyH(k);
            d.Apply(Hm(), {k});
          }
          e.ApplyCX(1, 0);
          d.Apply(Controlled(M2(0, 1, 1, 0)), {1, 0});
          e.ApplyS(1);
          d.Apply(M2(1, 0, 0, kI), {1});
        } else {  // H Rz H on every qubit: diagonal measured images
          for (size_t k = 0; k < 3; ++k) {
            e.ApplyH(k);
            e.ApplyPauliRotation(k, 0.4 + k, false);
            e.ApplyH(k);
            d.Apply(Hm() * Rz(0.4 + k) * Hm(), {k});
          }
        }
        double p = 0;
        Vec proj = d.psi;
        for (Eigen::Index i = 0; i < proj.size(); ++i)
          if (bool((i >> q) & 1) != m)
            proj(i) = 0;
          else
            p += std::norm(proj(i));
        if (p < 1e-12) {
          EXPECT_THROW(e.Measure(q, m), std::runtime_error);
          ExpectSameState(e, d);
          continue;
        }
        EXPECT_EQ(e.Measure(q, m), m);
        d.psi = proj / std::sqrt(p);
        ExpectSameState(e, d);
        // A second measurement of the same qubit is deterministic.
        EXPECT_EQ(e.Measure(q), m);
      }
    }
  }
}

TEST(ExtendedStabilizerTest, ForcedImpossibleOutcomeOfOneComponentIsRefused) {
  // |0>, and after X |1>: the other outcome has probability zero.
  ExtendedStabilizerSimulator e(2);
  try {
    e.Measure(0, true);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& ex) {
    EXPECT_STREQ(ex.what(), "Cannot normalize a zero-probability measurement outcome");
  }
  EXPECT_FALSE(e.Measure(0, false));
  e.ApplyX(1);
  EXPECT_THROW(e.Measure(1, false), std::runtime_error);
  EXPECT_TRUE(e.Measure(1));
  EXPECT_NEAR(e.ExpectationValue("IZ"), -1.0, 0);
}

TEST(ExtendedStabilizerTest, MeasurementEdgeCases) {
  ExtendedStabilizerSimulator e(2);
  e.rng_.seed(5);
  const auto before = e.rng_;
  EXPECT_FALSE(e.Measure(1));
  EXPECT_EQ(e.rng_, before) << "a deterministic outcome draws nothing";
  EXPECT_THROW(e.Measure(2), std::out_of_range);

  // H, Rz(pi/4), H: diagonal image, P(1) = sin^2(pi/8), survivor of magnitude 1.
  int ones = 0;
  const int shots = 4000;
  for (int s = 0; s < shots; ++s) {
    ExtendedStabilizerSimulator f(1);
    f.rng_.seed(1000 + s);
    f.ApplyH(0);
    f.ApplyPauliRotation(0, kPi / 4, false);
    f.ApplyH(0);
    ASSERT_EQ(f.ComponentCount(), 2U);
    const bool m = f.Measure(0);
    ones += m;
    ASSERT_EQ(f.ComponentCount(), 1U);
    EXPECT_NEAR(std::abs(f.Frames()[0].amplitudes_[0]), 1.0, 1e-12);
  }
  const double p1 = std::pow(std::sin(kPi / 8), 2);
  EXPECT_NEAR(ones, shots * p1, 5 * std::sqrt(shots * p1 * (1 - p1)));

  // H, Rz(pi/4): one pair, both outcomes 1/2; afterwards repeated
  // measurements repeat the outcome without drawing.
  ExtendedStabilizerSimulator g(1);
  g.ApplyH(0);
  g.ApplyPauliRotation(0, kPi / 4, false);
  const bool m = g.Measure(0);
  const auto rng = g.rng_;
  EXPECT_EQ(g.Measure(0), m);
  EXPECT_EQ(g.rng_, rng);
  EXPECT_NEAR(g.ExpectationValue("Z"), m ? -1.0 : 1.0, 1e-12);
}

TEST(ExtendedStabilizerTest, ExpectationValueEdgeCases) {
  ExtendedStabilizerSimulator e(1);
  EXPECT_EQ(e.ExpectationValue("Z"), 1.0);
  EXPECT_EQ(e.ExpectationValue("X"), 0.0);
  EXPECT_EQ(e.ExpectationValue(""), 1.0);
  EXPECT_THROW(e.ExpectationValue("A"), std::runtime_error);
  EXPECT_THROW(e.ExpectationValue("ZZ"), std::invalid_argument);
  ExtendedStabilizerSimulator two(2);
  two.ApplyX(1);
  EXPECT_EQ(two.ExpectationValue("iz"), two.ExpectationValue("IZ"));
  EXPECT_EQ(two.ExpectationValue("iz"), -1.0);
  e.ApplyH(0);
  e.ApplyPauliRotation(0, kPi / 4, false);
  e.ApplyH(0);
  EXPECT_NEAR(e.ExpectationValue("Z"), std::cos(kPi / 4), 1e-12);
}

// ---------------------------------------------------------------- rotations

TEST(ExtendedStabilizerTest, RotationEdgeCases) {
  ExtendedStabilizerSimulator e(2);
  e.ApplyPauliRotation(1, kPi / 4, false);  // diagonal image: a phase only
  ASSERT_EQ(e.ComponentCount(), 1U);
  EXPECT_LT(std::abs(e.Frames()[0].amplitudes_[0] - std::exp(-kI * kPi / 8.0)), 1e-15);

  ExtendedStabilizerSimulator f(2);
  f.ApplyH(1);
  f.ApplyPauliRotation(1, kPi / 4, false);
  ASSERT_EQ(f.ComponentCount(), 2U);
  const auto& fr = f.Frames()[0];
  EXPECT_EQ(fr.labels_.Row(0)[0], 0U);
  EXPECT_EQ(fr.labels_.Row(1)[0], 2U);
  EXPECT_LT(std::abs(fr.amplitudes_[0] - std::cos(kPi / 8)), 1e-15);
  EXPECT_LT(std::abs(fr.amplitudes_[1] - (-kI * std::sin(kPi / 8))), 1e-15);

  ExtendedStabilizerSimulator g(1);
  g.ApplyPauliRotation(0, kPi / 2, false);
  ASSERT_EQ(g.ComponentCount(), 1U);
  EXPECT_LT(std::abs(g.Frames()[0].amplitudes_[0] - cd(1, -1) / std::sqrt(2.0)), 1e-15);
  g.ApplyPauliRotation(0, 0.0, true);
  EXPECT_LT(std::abs(g.Frames()[0].amplitudes_[0] - cd(1, -1) / std::sqrt(2.0)), 1e-15);

  // A rotation and its inverse: the partner cancels exactly for this angle.
  ExtendedStabilizerSimulator h(1);
  h.ApplyH(0);
  h.ApplyPauliRotation(0, kPi / 4, false);
  h.ApplyPauliRotation(0, -kPi / 4, false);
  EXPECT_EQ(h.ComponentCount(), 1U);
  EXPECT_NEAR(h.ExpectationValue("X"), 1.0, 1e-12);

  EXPECT_TRUE(ExtendedStabilizerSimulator::IsQuarterTurn(kPi).first);
  EXPECT_EQ(ExtendedStabilizerSimulator::IsQuarterTurn(-kPi / 2).second, -1);
  EXPECT_FALSE(ExtendedStabilizerSimulator::IsQuarterTurn(kPi / 4).first);
  EXPECT_FALSE(ExtendedStabilizerSimulator::IsQuarterTurn(1e300).first);
  EXPECT_FALSE(ExtendedStabilizerSimulator::IsQuarterTurn(std::nan("")).first);
  for (int64_t k = -9; k <= 9; ++k)
    EXPECT_LT(std::abs(ExtendedStabilizerSimulator::QuarterTurnPhase(k) - std::exp(-kI * (k * kPi / 4))), 1e-15) << k;
}

TEST(ExtendedStabilizerTest, FortyQubitsWithTwelveTGates) {
  // No state vector fits; the product structure gives the reference:
  // H T H on a qubit has <Z> = cos(pi/4), and qubits are independent.
  const size_t n = 40;
  ExtendedStabilizerSimulator e(n);
  for (size_t q = 0; q < 12; ++q) {
    e.ApplyH(q);
    e.ApplyPauliRotation(q, kPi / 4, false);
    e.ApplyH(q);
  }
  for (size_t q = 12; q + 1 < n; ++q) e.ApplyCX(q + 1, q);  // a Clifford tail leaves the count
  EXPECT_EQ(e.ComponentCount(), 4096U);
  std::string z0(n, 'I'), z01(n, 'I'), z39(n, 'I');
  z0[0] = 'Z';
  z01[0] = z01[11] = 'Z';
  z39[39] = 'Z';
  EXPECT_NEAR(e.ExpectationValue(z0), std::cos(kPi / 4), 1e-12);
  EXPECT_NEAR(e.ExpectationValue(z01), 0.5, 1e-12);
  EXPECT_NEAR(e.ExpectationValue(z39), 1.0, 1e-12);
  int ones = 0;
  const int shots = 400;
  e.rng_.seed(8);
  auto sampler = e.Clone();
  sampler->SaveState();
  for (int s = 0; s < shots; ++s) {
    sampler->RestoreState();
    ones += sampler->Measure(5);
    EXPECT_FALSE(sampler->Measure(30));
  }
  const double p1 = std::pow(std::sin(kPi / 8), 2);
  EXPECT_NEAR(ones, shots * p1, 5 * std::sqrt(shots * p1 * (1 - p1)));
}

// ---------------------------------------------------------------- state management

TEST(ExtendedStabilizerTest, FramesTooLargeForMemoryAreRefused) {
  // 2^50 components of a 40-qubit frame would need petabytes: refused as an
  // allocation failure that names the frame, instead of exhausting memory.
  try {
    ExtendedStabilizerSimulator::CheckFrameCapacity(uint64_t{1} << 50, 1, 40);
    ADD_FAILURE() << "accepted";
  } catch (const std::bad_alloc& e) {
    EXPECT_NE(std::string(e.what()).find("Not enough memory for an extended stabilizer frame of 40 qubits"),
              std::string::npos)
        << e.what();
  }
  EXPECT_NO_THROW(ExtendedStabilizerSimulator::CheckFrameCapacity(1 << 20, 1, 40));
}

TEST(ExtendedStabilizerTest, SaveRestoreResetAndClones) {
  ExtendedStabilizerSimulator e(2);
  e.RestoreState();  // nothing saved: unchanged
  EXPECT_EQ(e.ExpectationValue("ZZ"), 1.0);
  e.ApplyH(0);
  e.ApplyPauliRotation(0, 0.3, false);
  e.SaveState();
  e.ApplyX(1);
  e.RestoreState();
  EXPECT_NEAR(e.ExpectationValue("IZ"), 1.0, 1e-12);
  e.ApplyX(1);
  e.RestoreState();  // the saved copy stays
  EXPECT_NEAR(e.ExpectationValue("IZ"), 1.0, 1e-12);

  // A clone continues its source's random sequence.
  e.rng_.seed(17);
  auto c = e.Clone();
  EXPECT_EQ(c->rng_, e.rng_);
  EXPECT_EQ(c->ComponentCount(), e.ComponentCount());

  e.Reset(3);
  EXPECT_EQ(e.GetNumberOfQubits(), 3U);
  EXPECT_EQ(e.ComponentCount(), 1U);
  e.RestoreState();  // the saved copy went with the reset
  EXPECT_EQ(e.GetNumberOfQubits(), 3U);
}

TEST(ExtendedStabilizerTest, SamplingClonesDoNotReplayTheSourceStream) {
  // Two samplings of one unchanged state must be independent, and a seeded
  // engine must reproduce them.
  auto run = [](uint64_t seed) {
    ExtendedStabilizerSimulator e(24);
    for (size_t q = 0; q < 24; ++q) e.ApplyH(q);
    e.rng_.seed(seed);
    std::vector<uint64_t> outcomes;
    for (int round = 0; round < 2; ++round) {
      auto c = e.CloneForSampling();
      uint64_t bits = 0;
      for (size_t q = 0; q < 24; ++q) bits |= uint64_t(c->Measure(q)) << q;
      outcomes.push_back(bits);
    }
    return outcomes;
  };
  const auto a = run(123), b = run(123);
  EXPECT_NE(a[0], a[1]);  // equal with probability 2^-24
  EXPECT_EQ(a, b);
}

// ---------------------------------------------------------------- options and normalisation

TEST(ExtendedStabilizerOptionsTest, Validation) {
  struct Case {
    ExtendedStabilizerOptions o;
    const char* message;  // null: accepted
  };
  const std::vector<Case> cases = {
      {{0, 0, 0}, nullptr},
      {{1, 0, 4}, nullptr},
      {{1, 1e-3, 0}, nullptr},
      {{2, 0, 0}, "Unknown approximation mode"},
      {{0, 0.1, 0}, "Exact mode cannot specify pruning parameters"},
      {{0, 0, 3}, "Exact mode cannot specify pruning parameters"},
      {{1, 0, 0}, "Approximate mode needs a tolerance or component limit"},
      {{1, -1e-3, 0}, "Component amplitude tolerance must be finite and nonnegative"},
      {{0, INFINITY, 0}, "Component amplitude tolerance must be finite and nonnegative"},
      {{1, std::nan(""), 2}, "Component amplitude tolerance must be finite and nonnegative"},
  };
  for (const auto& c : cases) {
    if (!c.message) {
      EXPECT_NO_THROW(c.o.Validate());
      EXPECT_NO_THROW(ExtendedStabilizerSimulator(2, c.o));
      continue;
    }
    try {
      ExtendedStabilizerSimulator e(2, c.o);
      ADD_FAILURE() << "accepted " << c.message;
    } catch (const std::invalid_argument& ex) {
      EXPECT_STREQ(ex.what(), c.message);
    }
  }
}

CliffordFrame FrameWith(const std::vector<cd>& amps) {
  CliffordFrame f(4);
  f.amplitudes_ = amps;
  f.labels_.Clear();
  for (uint64_t k = 0; k < amps.size(); ++k) f.labels_.AppendXor(&k, nullptr);
  return f;
}

std::vector<uint64_t> LabelsOf(const CliffordFrame& f) {
  std::vector<uint64_t> v;
  for (size_t k = 0; k < f.labels_.RowCount(); ++k) v.push_back(f.labels_.Row(k)[0]);
  return v;
}

TEST(ExtendedStabilizerTest, NormalizeFrameCases) {
  using E = ExtendedStabilizerSimulator;
  const ExtendedStabilizerOptions exact{0, 0, 0};
  {  // exact: nothing zero, nothing changes (norm included)
    auto f = FrameWith({0.5, cd(0, 0.5)});
    E::NormalizeFrame(f, exact);
    EXPECT_EQ(f.amplitudes_, (std::vector<cd>{0.5, cd(0, 0.5)}));
  }
  {  // exact: zeros go, order kept
    auto f = FrameWith({0.6, 0.0, 0.8, 0.0});
    E::NormalizeFrame(f, exact);
    EXPECT_EQ(f.amplitudes_, (std::vector<cd>{0.6, 0.8}));
    EXPECT_EQ(LabelsOf(f), (std::vector<uint64_t>{0, 2}));
  }
  {  // exact: everything cancelled fails and leaves the frame as it was
    auto f = FrameWith({0.0, 0.0, 0.0});
    try {
      E::NormalizeFrame(f, exact);
      ADD_FAILURE();
    } catch (const std::runtime_error& ex) {
      EXPECT_STREQ(ex.what(), "A frame operation cancelled every component");
    }
    EXPECT_EQ(f.amplitudes_.size(), 3U);
    EXPECT_EQ(LabelsOf(f), (std::vector<uint64_t>{0, 1, 2}));
  }
  {  // tolerance 0.5 of norm sqrt(0.99): both 0.3 go, survivor rescaled
    auto f = FrameWith({0.3, 0.9, 0.3});
    E::NormalizeFrame(f, {1, 0.5, 0});
    ASSERT_EQ(f.amplitudes_.size(), 1U);
    EXPECT_NEAR(f.amplitudes_[0].real(), 1.0, 1e-15);
    EXPECT_EQ(LabelsOf(f), (std::vector<uint64_t>{1}));
  }
  {  // limit 1 with equal weights: the smaller index survives
    auto f = FrameWith({cd(0, 0.6), 0.6, 0.1});
    E::NormalizeFrame(f, {1, 0, 1});
    EXPECT_EQ(LabelsOf(f), (std::vector<uint64_t>{0}));
    EXPECT_NEAR(std::abs(f.amplitudes_[0]), 1.0, 1e-15);
  }
  {  // no weight above tolerance * norm: the leader survives alone
    auto f = FrameWith({0.5, 0.7, 0.5});
    E::NormalizeFrame(f, {1, 1.0, 0});
    EXPECT_EQ(LabelsOf(f), (std::vector<uint64_t>{1}));
  }
  {  // only zeros dropped: no rescaling
    auto f = FrameWith({0.3, 0.0, 0.4});
    E::NormalizeFrame(f, {1, 1e-6, 0});
    EXPECT_EQ(f.amplitudes_, (std::vector<cd>{0.3, 0.4}));
  }
  {  // limit keeps the largest, in index order
    auto f = FrameWith({0.1, 0.5, 0.2, 0.4, 0.3});
    E::NormalizeFrame(f, {1, 0, 3});
    EXPECT_EQ(LabelsOf(f), (std::vector<uint64_t>{1, 3, 4}));
    EXPECT_NEAR(std::norm(f.amplitudes_[0]) + std::norm(f.amplitudes_[1]) + std::norm(f.amplitudes_[2]), 1.0, 1e-15);
  }
  {  // huge and tiny weights do not overflow the norm
    auto f = FrameWith({1e300, 1e300, 1e-300});
    E::NormalizeFrame(f, {1, 1e-3, 0});
    EXPECT_EQ(f.amplitudes_.size(), 2U);
    EXPECT_NEAR(std::abs(f.amplitudes_[0]), 1 / std::sqrt(2.0), 1e-15);
  }
  {  // non-finite amplitude, frame kept
    auto f = FrameWith({0.5, cd(NAN, 0)});
    EXPECT_THROW(E::NormalizeFrame(f, {1, 0.1, 0}), std::runtime_error);
    EXPECT_EQ(f.amplitudes_.size(), 2U);
  }
  {  // all zero in approximate mode
    auto f = FrameWith({0.0, 0.0});
    EXPECT_THROW(E::NormalizeFrame(f, {1, 0.1, 0}), std::runtime_error);
    EXPECT_EQ(f.amplitudes_.size(), 2U);
  }
}

}  // namespace

namespace interrupt_test {

TEST(ExtendedStabilizerInterrupt, AnInterruptedMeasurementLeavesTheFrameAsItWas) {
  // T gates on an entangled register grow the frame to about two million
  // components; measuring a qubit whose image has an X part pairs and
  // projects all of them, long enough for an interrupt to arrive mid-way.
  const size_t n = 24;
  ExtendedStabilizerSimulator e(n);
  for (size_t q = 0; q < n; ++q) e.ApplyH(q);
  for (size_t q = 0; q + 1 < n; ++q) e.ApplyCX(q + 1, q);
  for (size_t q = 0; q < 21; ++q) {
    e.ApplyPauliRotation(q, kPi / 4, false);
    e.ApplyH(q);
  }
  ASSERT_GT(e.ComponentCount(), size_t{1} << 20);
  const size_t q = 22;
  ASSERT_TRUE(e.Frames().front().basis_.ImageOfZ(q).x[0] != 0);
  const CliffordFrame before = e.Frames().front();
  const std::vector<std::string> texts = {"ZIIZ", "XXIY", "IYZZX", "ZZZZZZZZZZZZZZZZZZZZZZZZ"};
  std::vector<double> values;
  for (const auto& t : texts) values.push_back(e.ExpectationValue(t));

  TestSupport::ExpectInterruptedMidRun([&] { e.Measure(q); });
  const CliffordFrame& after = e.Frames().front();
  EXPECT_EQ(after.amplitudes_, before.amplitudes_);
  ASSERT_EQ(after.labels_.RowCount(), before.labels_.RowCount());
  for (size_t k = 0; k < before.labels_.RowCount(); ++k)
    ASSERT_EQ(after.labels_.Row(k)[0], before.labels_.Row(k)[0]) << k;
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(e.ExpectationValue(texts[i]), values[i]) << texts[i];
  // The engine measures afterwards as usual: the outcome's state is an
  // eigenstate of Z_q.
  const bool m = e.Measure(q);
  std::string z(q + 1, 'I');
  z[q] = 'Z';
  EXPECT_NEAR(e.ExpectationValue(z), m ? -1.0 : 1.0, 1e-9);
}

}  // namespace interrupt_test
