/*
 * Checks each Pauli operator class against dense textbook matrices. A Pauli term is built from a
 * letter string, `Apply` rewrites it in place and may append a second term, and the resulting list
 * is summed into a dense matrix. That sum must equal U^dagger P U for unitaries, or 2f pi P pi for
 * the projector, for every Pauli string on the register. Further tests pin down exact coefficients
 * in edge cases, check that appending is correct when the list reallocates, and check that `Clone`
 * keeps the type code, qubits and parameters.
 */
#include "vrel/pauli_operators.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_support/dense_reference.h"

namespace {

using Vrel::Operator;
using Term = Vrel::PauliStringXZWithCoefficient;
using TermList = std::vector<Term>;
using cd = std::complex<double>;
using Mat = Eigen::MatrixXcd;

// The imaginary unit, used to write Y, S, SX, K and the rotation matrices.
const cd kI(0, 1);

// Textbook matrices; two-qubit gates in local order (first stored qubit on
// bit 0): the controlled ones are stored [target, control], so the control
// sits on bit 1.
Mat M2(cd a, cd b, cd c, cd d) {
  // Eigen's comma initializer fills row by row, so M2(a, b, c, d) is [[a, b], [c, d]].
  Mat m(2, 2);
  m << a, b, c, d;
  return m;
}
// Basis states 2 and 3 have bit 1 (the control) set, so u acts on the target only in that
// lower-right block.
Mat Controlled(const Mat& u) {
  Mat m = Mat::Identity(4, 4);
  m.block(2, 2, 2, 2) = u;
  return m;
}

Mat Dense(const std::string& letters) { return TestSupport::PauliMatrix(letters); }

// Letter q sets qubit q. X sets the x bit, Z sets the z bit, Y sets both, and any other character
// leaves the qubit as identity.
Term FromLetters(const std::string& letters, double coefficient = 1.0) {
  Term t(letters.size());
  for (size_t q = 0; q < letters.size(); ++q) {
    const char c = letters[q];
    t.SetX(q, c == 'X' || c == 'Y');
    t.SetZ(q, c == 'Z' || c == 'Y');
  }
  t.SetCoefficient(coefficient);
  return t;
}

std::string Letters(const Term& t) {
  std::string s;
  // The index is x + 2z, so x alone gives X, z alone gives Z and both give Y; this inverts
  // FromLetters.
  for (size_t q = 0; q < t.GetNumberOfQubits(); ++q) s += "IXZY"[(t.GetX(q) ? 1 : 0) + (t.GetZ(q) ? 2 : 0)];
  return s;
}

Mat DenseOf(const TermList& list, size_t n) {
  // A register of n qubits gives a 2^n by 2^n matrix, for example 4 by 4 for n = 2.
  Mat sum = Mat::Zero(size_t{1} << n, size_t{1} << n);
  // Each term contributes its coefficient times the plain matrix of its letters; a Y letter
  // carries no extra phase.
  for (const Term& t : list) sum += t.GetCoefficient() * Dense(Letters(t));
  return sum;
}

// Applies the operator to a one-term list (the term an element of the list
// it appends to, as the propagator does) and checks sum = U^dagger P U.
void CheckConjugation(const Operator& op, const Mat& u, size_t n, const std::string& name) {
  // All 4^n strings are tried, and the coefficient 0.75 checks that `Apply` scales results by the
  // input coefficient rather than replacing it.
  for (const std::string& p : TestSupport::AllPauliStrings(n)) {
    TermList list;
    list.push_back(FromLetters(p, 0.75));
    // The term is passed as an element of the very list that `Apply` may append to.
    op.Apply(list[0], list);
    // A split yields at most one extra term; a non-splitting operator must never append.
    EXPECT_LE(list.size(), op.IsSplitting() ? 2u : 1u);
    const Mat expected = 0.75 * u.adjoint() * Dense(p) * u;
    EXPECT_LT(TestSupport::MaxAbsDiff(DenseOf(list, n), expected), 1e-12) << name << " on " << p;
  }
}

TEST(PauliOperators, CliffordsConjugateEveryPauliLikeTheirMatrices) {
  const double r = 1 / std::sqrt(2.0);
  const Mat x = M2(0, 1, 1, 0), y = M2(0, -kI, kI, 0), z = M2(1, 0, 0, -1);
  const Mat h = M2(r, r, r, -r), s = M2(1, 0, 0, kI), sdg = M2(1, 0, 0, -kI);
  const Mat sx = M2(0.5 * (1.0 + kI), 0.5 * (1.0 - kI), 0.5 * (1.0 - kI), 0.5 * (1.0 + kI));
  const Mat k = M2(r, -r * kI, r * kI, -r);
  struct Case {
    std::string name;
    std::shared_ptr<Operator> op;
    Mat u;
  };
  // Embedded on qubit 1 of two, with qubit 0 as a spectator.
  const std::vector<Case> one = {
      {"X", std::make_shared<Vrel::OperatorX>(1), x},
      {"Y", std::make_shared<Vrel::OperatorY>(1), y},
      {"Z", std::make_shared<Vrel::OperatorZ>(1), z},
      {"H", std::make_shared<Vrel::OperatorH>(1), h},
      {"K", std::make_shared<Vrel::OperatorK>(1), k},
      {"S", std::make_shared<Vrel::OperatorS>(1), s},
      {"SDG", std::make_shared<Vrel::OperatorSDG>(1), sdg},
      {"SX", std::make_shared<Vrel::OperatorSX>(1), sx},
      {"SXDG", std::make_shared<Vrel::OperatorSXDG>(1), Mat(sx.adjoint())},
  };
  // Embedding on qubit 1 of two leaves qubit 0 as identity, which checks that the operator only
  // touches its own qubit.
  for (const auto& c : one) CheckConjugation(*c.op, TestSupport::Embed(c.u, 2, {1}), 2, c.name);

  Mat swap = Mat::Zero(4, 4);
  // The swap matrix exchanges basis states 1 and 2 (|01> and |10>) and fixes 0 and 3.
  swap(0, 0) = swap(1, 2) = swap(2, 1) = swap(3, 3) = 1;
  // Stored [target, control] = [2, 0] on three qubits.
  const std::vector<Case> two = {
      {"CX", std::make_shared<Vrel::OperatorCX>(2, 0), Controlled(x)},
      {"CY", std::make_shared<Vrel::OperatorCY>(2, 0), Controlled(y)},
      {"CZ", std::make_shared<Vrel::OperatorCZ>(2, 0), Controlled(z)},
      {"SWAP", std::make_shared<Vrel::OperatorSWAP>(2, 0), swap},
  };
  // Local bit 0 is qubit 2 (target) and bit 1 is qubit 0 (control), matching the stored order,
  // with qubit 1 untouched.
  for (const auto& c : two) CheckConjugation(*c.op, TestSupport::Embed(c.u, 3, {2, 0}), 3, c.name);
}

TEST(PauliOperators, RotationsSplitLikeTheirMatrices) {
  // The angles cover positive and negative values and one near pi, so both signs of sin(theta/2)
  // appear.
  for (double theta : {0.3, -1.7, 3.0}) {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    const Mat rx = M2(c, -kI * s, -kI * s, c);
    const Mat ry = M2(c, -s, s, c);
    const Mat rz = M2(std::exp(-kI * (theta / 2)), 0, 0, std::exp(kI * (theta / 2)));
    CheckConjugation(Vrel::OperatorRX(0, theta), TestSupport::Embed(rx, 2, {0}), 2, "RX");
    CheckConjugation(Vrel::OperatorRY(1, theta), TestSupport::Embed(ry, 2, {1}), 2, "RY");
    CheckConjugation(Vrel::OperatorRZ(0, theta), TestSupport::Embed(rz, 2, {0}), 2, "RZ");
  }
}

TEST(PauliOperators, ProjectorIsScaledPiPPi) {
  // For outcome b, pi is |b><b| on qubit 1, and the expected image is 2f pi P pi. For b = 1 and P
  // = I, that is f I - f Z.
  for (int b : {0, 1}) {
    const double f = 0.8;
    const Mat pi = TestSupport::Embed(M2(b == 0 ? 1 : 0, 0, 0, b == 1 ? 1 : 0), 2, {1});
    const Vrel::Projector op(1, b, f);
    for (const std::string& p : TestSupport::AllPauliStrings(2)) {
      TermList list;
      list.push_back(FromLetters(p));
      op.Apply(list[0], list);
      EXPECT_LT(TestSupport::MaxAbsDiff(DenseOf(list, 2), Mat(2 * f * pi * Dense(p) * pi)), 1e-12) << b << " " << p;
    }
  }
}

// With S = diag(1, i), S^dagger X S equals -Y, so the coefficient flips to -1; SDG gives +Y.
TEST(PauliOperators, EdgeCasesOfTheRules) {
  TermList list;
  list.push_back(FromLetters("X"));
  Vrel::OperatorS(0).Apply(list[0], list);
  EXPECT_EQ(Letters(list[0]), "Y");
  EXPECT_EQ(list[0].GetCoefficient(), -1.0);
  list[0] = FromLetters("X");
  Vrel::OperatorSDG(0).Apply(list[0], list);
  EXPECT_EQ(list[0].GetCoefficient(), 1.0);

  // CX [target 1, control 0].
  list[0] = FromLetters("IZ");
  // Conjugation by CX takes Z on the target to Z on both qubits.
  Vrel::OperatorCX(1, 0).Apply(list[0], list);
  EXPECT_EQ(Letters(list[0]), "ZZ");
  list[0] = FromLetters("XI");
  // X on the control spreads to X on both qubits.
  Vrel::OperatorCX(1, 0).Apply(list[0], list);
  EXPECT_EQ(Letters(list[0]), "XX");

  // RZ(pi/2) on X: cos(pi/2) stays (not rounded to 0), -Y is appended.
  list.assign(1, FromLetters("X"));
  // The kept coefficient must be exactly std::cos(M_PI / 2), a tiny nonzero value, so a cutoff
  // inside `Apply` would fail here.
  Vrel::OperatorRZ(0, M_PI / 2).Apply(list[0], list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].GetCoefficient(), std::cos(M_PI / 2));
  EXPECT_NE(list[0].GetCoefficient(), 0.0);
  EXPECT_EQ(Letters(list[1]), "Y");
  EXPECT_EQ(list[1].GetCoefficient(), -1.0);

  // Commuting letters and zero coefficients are left alone.
  for (const char* p : {"I", "X"}) {
    list.assign(1, FromLetters(p));
    Vrel::OperatorRX(0, 0.4).Apply(list[0], list);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].GetCoefficient(), 1.0);
  }
  // A zero coefficient is not split even though Z anticommutes with X.
  list.assign(1, FromLetters("Z", 0.0));
  Vrel::OperatorRX(0, 0.4).Apply(list[0], list);
  EXPECT_EQ(list.size(), 1u);

  // Projector on outcome 1: I -> f I - f Z; X -> 0 and nothing appended.
  list.assign(1, FromLetters("I"));
  // With f = 0.25, 2f |1><1| = f I - f Z, giving the two coefficients 0.25 and -0.25.
  Vrel::Projector(0, 1, 0.25).Apply(list[0], list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].GetCoefficient(), 0.25);
  EXPECT_EQ(Letters(list[1]), "Z");
  EXPECT_EQ(list[1].GetCoefficient(), -0.25);
  list.assign(1, FromLetters("X"));
  // pi X pi = 0 for any projector, so the coefficient becomes 0 and nothing is appended.
  Vrel::Projector(0, 1, 0.25).Apply(list[0], list);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].GetCoefficient(), 0.0);
}

TEST(PauliOperators, SplitIntoAFullListReadsNoMovedTerm) {
  // The term is an element of the list and the list has no spare room: the
  // append reallocates. The results must still be the rule's, and the
  // sanitizer build catches any read of the old storage.
  for (int kind = 0; kind < 4; ++kind) {
    TermList list;
    list.push_back(FromLetters("ZX", 2.0));
    // Whether `shrink_to_fit` frees the spare room depends on the library, so the next assertion
    // makes sure the append really reallocates.
    list.shrink_to_fit();
    ASSERT_EQ(list.capacity(), 1u);
    switch (kind) {
      case 0:
        // In every case the affected letter anticommutes with the generator, so each case splits:
        // RX and RY meet Z on qubit 0, and RZ meets X on qubit 1.
        Vrel::OperatorRX(0, 0.5).Apply(list[0], list);
        break;
      case 1:
        Vrel::OperatorRY(0, 0.5).Apply(list[0], list);
        break;
      case 2:
        Vrel::OperatorRZ(1, 0.5).Apply(list[0], list);
        break;
      default:
        Vrel::Projector(0, 1, 0.5).Apply(list[0], list);
        break;
    }
    ASSERT_EQ(list.size(), 2u) << kind;
    Mat u;
    // Every case uses theta = 0.5, so the half angle is 0.25.
    const double c = std::cos(0.25), s = std::sin(0.25);
    if (kind == 0) u = TestSupport::Embed(M2(c, -kI * s, -kI * s, c), 2, {0});
    if (kind == 1) u = TestSupport::Embed(M2(c, -s, s, c), 2, {0});
    if (kind == 2) u = TestSupport::Embed(M2(std::exp(-kI * 0.25), 0, 0, std::exp(kI * 0.25)), 2, {1});
    Mat expected;
    if (kind == 3) {
      const Mat pi = TestSupport::Embed(M2(0, 0, 0, 1), 2, {0});
      expected = 2.0 * pi * Dense("ZX") * pi;  // 2f = 1, times the coefficient 2
    } else {
      expected = 2.0 * u.adjoint() * Dense("ZX") * u;
    }
    EXPECT_LT(TestSupport::MaxAbsDiff(DenseOf(list, 2), expected), 1e-12) << kind;
  }
}

TEST(PauliOperators, CloneKeepsClassCodeQubitsAndParameters) {
  std::vector<std::unique_ptr<Operator>> ops;
  ops.push_back(std::make_unique<Vrel::OperatorX>(3));
  ops.push_back(std::make_unique<Vrel::OperatorY>(3));
  ops.push_back(std::make_unique<Vrel::OperatorZ>(3));
  ops.push_back(std::make_unique<Vrel::OperatorH>(3));
  ops.push_back(std::make_unique<Vrel::OperatorK>(3));
  ops.push_back(std::make_unique<Vrel::OperatorS>(3));
  ops.push_back(std::make_unique<Vrel::OperatorSDG>(3));
  ops.push_back(std::make_unique<Vrel::OperatorSX>(3));
  ops.push_back(std::make_unique<Vrel::OperatorSXDG>(3));
  ops.push_back(std::make_unique<Vrel::OperatorCX>(5, 2));
  ops.push_back(std::make_unique<Vrel::OperatorCY>(5, 2));
  ops.push_back(std::make_unique<Vrel::OperatorCZ>(5, 2));
  ops.push_back(std::make_unique<Vrel::OperatorSWAP>(5, 2));
  ops.push_back(std::make_unique<Vrel::Projector>(3, 1, 0.625));
  ops.push_back(std::make_unique<Vrel::OperatorRX>(3, 0.1));
  ops.push_back(std::make_unique<Vrel::OperatorRY>(3, 0.2));
  ops.push_back(std::make_unique<Vrel::OperatorRZ>(3, 0.3));
  // The codes follow the order of `ops` one for one, so adding an operator means adding its code
  // at the same index.
  const std::vector<int> codes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18};
  for (size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(ops[i]->GetType(), codes[i]);
    const auto copy = ops[i]->Clone();
    ASSERT_TRUE(copy) << i;
    EXPECT_EQ(typeid(*copy), typeid(*ops[i]));
    EXPECT_EQ(copy->GetType(), ops[i]->GetType());
    EXPECT_EQ(copy->GetQubits(), ops[i]->GetQubits());
    // Only rotations and projectors carry parameters beyond their qubits, so only those are
    // compared further.
    if (auto* r = dynamic_cast<const Vrel::OperatorRotation*>(ops[i].get())) {
      EXPECT_EQ(dynamic_cast<const Vrel::OperatorRotation&>(*copy).GetAngle(), r->GetAngle());
    }
    if (auto* p = dynamic_cast<const Vrel::Projector*>(ops[i].get())) {
      EXPECT_EQ(dynamic_cast<const Vrel::Projector&>(*copy).GetOutcome(), p->GetOutcome());
      EXPECT_EQ(dynamic_cast<const Vrel::Projector&>(*copy).GetFactor(), p->GetFactor());
    }
  }
  // Two-qubit operators report their qubits in the order given to the constructor, here target 5
  // then control 2.
  EXPECT_EQ((std::vector<int32_t>{5, 2}), ops[9]->GetQubits());
  // A plain Operator and a bare OperatorRotation both yield an empty clone.
  EXPECT_FALSE(Operator().Clone());
  EXPECT_FALSE(Vrel::OperatorRotation(16, 0, 0.5).Clone());
  EXPECT_EQ(Vrel::OperatorRotation(10, 1, 0.5).GetQubits(), (std::vector<int32_t>{1, 0}));
}

}  // namespace
