/*
 * Checks every gate class against reference matrices built here from their definitions. AllGates
 * pairs each gate name with a factory and its expected local matrix. Most tests loop over that
 * list to check matrix equality, unitarity, qubit count, placement into larger registers through
 * TestSupport::Embed, and the kind predicates. The reference for a controlled gate puts the
 * control on the high local bit, so indices 2 and 3 form the acted-on block. Further tests pin
 * down setters, special angles, basis permutations, argument errors, AppliedGate copy and move,
 * and the branching threshold.
 */
#include "vrel/gates/quantum_gates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_support/dense_reference.h"

namespace {

using namespace Vrel::Gates;
using Mat = Eigen::MatrixXcd;
using C = std::complex<double>;
// The imaginary unit, used by the reference matrices below.
const C I(0, 1);

// Fills the matrix row by row, so a and b form the top row.
Mat M2(C a, C b, C c, C d) {
  Mat m(2, 2);
  m << a, b, c, d;
  return m;
}

// Textbook matrices, written from their definitions with std::exp rather than
// the classes' polar form.
Mat Id(int d) { return Mat::Identity(d, d); }
Mat X() { return M2(0, 1, 1, 0); }
Mat Y() { return M2(0, -I, I, 0); }
Mat Z() { return M2(1, 0, 0, -1); }
Mat H() { return M2(1, 1, 1, -1) / std::sqrt(2.0); }
Mat K() { return M2(1, -I, I, -1) / std::sqrt(2.0); }
// diag(1, e^{il}); the S, T and adjoint references use it with l = ±pi/2 and ±pi/4.
Mat P(double l) { return M2(1, 0, 0, std::exp(I * l)); }
// sqrt(X) = H diag(1, i) H.
Mat Sx() { return H() * M2(1, 0, 0, I) * H(); }
// exp(-i t/2 pauli) written as cos(t/2) I - i sin(t/2) pauli; for t = pi and X this gives -iX.
Mat Rot(const Mat& pauli, double t) { return (Id(2) * std::cos(t / 2) - I * std::sin(t / 2) * pauli).eval(); }
// Global phase e^{ig} times the three-angle form; U(pi, 0, pi, 0) gives rows (0, 1) and (1, 0),
// that is X, as UGateSpecialValues checks.
Mat U(double t, double p, double l, double g) {
  return std::exp(I * g) * M2(std::cos(t / 2), -std::exp(I * l) * std::sin(t / 2), std::exp(I * p) * std::sin(t / 2),
                              std::exp(I * (p + l)) * std::cos(t / 2));
}
// Projectors onto |0> and |1>, used as the projection operators' expected matrices and as the
// control halves of Controlled.
Mat P0() { return M2(1, 0, 0, 0); }
Mat P1() { return M2(0, 0, 0, 1); }
// Control on the high local bit: |0><0| (x) I + |1><1| (x) U.
Mat Controlled(const Mat& u) { return TestSupport::Kron(P0(), Id(2)) + TestSupport::Kron(P1(), u); }
// Exchanges basis states 1 and 2 and leaves 0 and 3 in place.
Mat SwapRef() {
  Mat s = Mat::Zero(4, 4);
  s(0, 0) = s(3, 3) = 1;
  s(1, 2) = s(2, 1) = 1;
  return s;
}
Mat ISwapRef(C phase) {
  // exp(i pi/4 (XX + YY)) for phase i; its inverse for -i.
  Mat s = Mat::Zero(4, 4);
  s(0, 0) = s(3, 3) = 1;
  // States 1 and 2 swap and pick up the phase, so iSwap passes i and its adjoint -i.
  s(1, 2) = s(2, 1) = phase;
  return s;
}
// Applies X to the low bit only when both high bits are 1, so of the eight basis states only 6 and
// 7 swap; the second term is identity on the rest.
Mat ToffoliRef() {
  return TestSupport::Kron(TestSupport::Kron(P1(), P1()), X()) +
         TestSupport::Kron(Id(4) - TestSupport::Kron(P1(), P1()), Id(2));
}
// Swaps the two low bits when the high bit is 1 and is identity otherwise.
Mat FredkinRef() { return TestSupport::Kron(P0(), Id(4)) + TestSupport::Kron(P1(), SwapRef()); }

// Holds a factory rather than a gate, so each test gets a fresh instance that it owns.
struct GateCase {
  std::string name;
  std::function<std::unique_ptr<QuantumGateWithOp<Mat>>()> make;
  Mat expected;
};

std::vector<GateCase> AllGates() {
  // Fixed angles shared by the factories and their references; the lambdas capture copies.
  const double l = 0.73, t = 1.91, p = -0.42, g = 2.2;
  using Ptr = std::unique_ptr<QuantumGateWithOp<Mat>>;
  // Wraps each lambda in std::function so every entry of the braced list has one type.
  auto mk = [](auto f) { return std::function<Ptr()>(f); };
  return {
      {"P", mk([=] { return Ptr(new PhaseShiftGate<Mat>(l)); }), P(l)},
      {"X", mk([] { return Ptr(new PauliXGate<Mat>()); }), X()},
      {"Y", mk([] { return Ptr(new PauliYGate<Mat>()); }), Y()},
      {"Z", mk([] { return Ptr(new PauliZGate<Mat>()); }), Z()},
      {"H", mk([] { return Ptr(new HadamardGate<Mat>()); }), H()},
      {"S", mk([] { return Ptr(new SGate<Mat>()); }), P(M_PI / 2)},
      {"Sdg", mk([] { return Ptr(new SDGGate<Mat>()); }), P(-M_PI / 2)},
      {"T", mk([] { return Ptr(new TGate<Mat>()); }), P(M_PI / 4)},
      {"Tdg", mk([] { return Ptr(new TDGGate<Mat>()); }), P(-M_PI / 4)},
      {"Sx", mk([] { return Ptr(new SquareRootNOTGate<Mat>()); }), Sx()},
      {"SxDag", mk([] { return Ptr(new SquareRootNOTDagGate<Mat>()); }), Sx().adjoint()},
      {"K", mk([] { return Ptr(new HyGate<Mat>()); }), K()},
      {"U", mk([=] { return Ptr(new UGate<Mat>(t, p, l, g)); }), U(t, p, l, g)},
      {"Rx", mk([=] { return Ptr(new RxGate<Mat>(t)); }), Rot(X(), t)},
      {"Ry", mk([=] { return Ptr(new RyGate<Mat>(t)); }), Rot(Y(), t)},
      {"Rz", mk([=] { return Ptr(new RzGate<Mat>(t)); }), Rot(Z(), t)},
      {"ZeroProjection", mk([] { return Ptr(new Vrel::Operators::ZeroProjection<Mat>()); }), P0()},
      {"OneProjection", mk([] { return Ptr(new Vrel::Operators::OneProjection<Mat>()); }), P1()},
      {"Swap", mk([] { return Ptr(new SwapGate<Mat>()); }), SwapRef()},
      {"iSwap", mk([] { return Ptr(new iSwapGate<Mat>()); }), ISwapRef(I)},
      {"iSwapDag", mk([] { return Ptr(new iSwapDagGate<Mat>()); }), ISwapRef(-I)},
      {"CX", mk([] { return Ptr(new CNOTGate<Mat>()); }), Controlled(X())},
      {"CY", mk([] { return Ptr(new ControlledYGate<Mat>()); }), Controlled(Y())},
      {"CZ", mk([] { return Ptr(new ControlledZGate<Mat>()); }), Controlled(Z())},
      {"CP", mk([=] { return Ptr(new ControlledPhaseShiftGate<Mat>(l)); }), Controlled(P(l))},
      {"CH", mk([] { return Ptr(new ControlledHadamardGate<Mat>()); }), Controlled(H())},
      {"CSx", mk([] { return Ptr(new ControlledSquareRootNOTGate<Mat>()); }), Controlled(Sx())},
      {"CSxDag", mk([] { return Ptr(new ControlledSquareRootNOTDagGate<Mat>()); }), Controlled(Sx().adjoint())},
      {"CU", mk([=] { return Ptr(new ControlledUGate<Mat>(t, p, l, g)); }), Controlled(U(t, p, l, g))},
      {"CRx", mk([=] { return Ptr(new ControlledRxGate<Mat>(t)); }), Controlled(Rot(X(), t))},
      {"CRy", mk([=] { return Ptr(new ControlledRyGate<Mat>(t)); }), Controlled(Rot(Y(), t))},
      {"CRz", mk([=] { return Ptr(new ControlledRzGate<Mat>(t)); }), Controlled(Rot(Z(), t))},
      {"CCX", mk([] { return Ptr(new ToffoliGate<Mat>()); }), ToffoliRef()},
      {"CSwap", mk([] { return Ptr(new FredkinGate<Mat>()); }), FredkinRef()},
  };
}

TEST(QuantumGates, MatricesMatchTextbookDefinitions) {
  for (const auto& c : AllGates()) {
    auto gate = c.make();
    const Mat& m = gate->GetRawOperatorMatrix();
    // ASSERT ends the test before the subtraction below, which needs equal sizes.
    ASSERT_EQ(m.rows(), c.expected.rows()) << c.name;
    EXPECT_LT((m - c.expected).norm(), 1e-13) << c.name << "\n" << m;
    // The qubit count comes from the reference: 2 rows give 1 qubit and 8 rows give 3.
    EXPECT_EQ(gate->GetQubitsNumber(), static_cast<size_t>(std::log2(c.expected.rows()))) << c.name;
  }
}

TEST(QuantumGates, SqrtGatesSquareToX) {
  SquareRootNOTGate<Mat> sx;
  SquareRootNOTDagGate<Mat> sxdg;
  // sqrt(X) squared is X, and the adjoint times sqrt(X) is the identity, both to rounding.
  EXPECT_LT((sx.GetRawOperatorMatrix() * sx.GetRawOperatorMatrix() - X()).norm(), 1e-14);
  EXPECT_LT((sxdg.GetRawOperatorMatrix() * sx.GetRawOperatorMatrix() - Id(2)).norm(), 1e-14);
}

TEST(QuantumGates, EveryUnitaryStaysUnitaryForRandomAngles) {
  // The fixed seed keeps the angles reproducible; they span several full turns of both signs.
  std::mt19937_64 rng(20261215);
  std::uniform_real_distribution<double> ang(-4 * M_PI, 4 * M_PI);
  auto unitary = [](const Mat& m) { return (m.adjoint() * m - Mat::Identity(m.rows(), m.cols())).norm() < 1e-13; };
  for (int trial = 0; trial < 50; ++trial) {
    const double t = ang(rng), p = ang(rng), l = ang(rng), g = ang(rng);
    PhaseShiftGate<Mat> ps(l);
    RxGate<Mat> rx(t);
    RyGate<Mat> ry(t);
    RzGate<Mat> rz(t);
    UGate<Mat> u(t, p, l, g);
    ControlledPhaseShiftGate<Mat> cp(l);
    ControlledRxGate<Mat> crx(t);
    ControlledRyGate<Mat> cry(t);
    ControlledRzGate<Mat> crz(t);
    ControlledUGate<Mat> cu(t, p, l, g);
    // Only the parameterised gates depend on the angles, so only they are rebuilt in each trial.
    for (const QuantumGateWithOp<Mat>* gate :
         std::vector<const QuantumGateWithOp<Mat>*>{&ps, &rx, &ry, &rz, &u, &cp, &crx, &cry, &crz, &cu})
      EXPECT_TRUE(unitary(gate->GetRawOperatorMatrix())) << "trial " << trial;
  }
  for (const auto& c : AllGates()) {
    // The projections are skipped because P0 and P1 are not unitary.
    if (c.name.find("Projection") != std::string::npos) continue;
    EXPECT_TRUE(unitary(c.make()->GetRawOperatorMatrix())) << c.name;
  }
}

TEST(QuantumGates, SettersRetuneLikeFreshConstruction) {
  const double t = 0.3, p = 1.1, l = -2.0, g = 0.9;
  // Each gate starts from another angle, so the setter, not the constructor, must produce the
  // expected matrix.
  RxGate<Mat> rx(2.0);
  rx.SetTheta(t);
  EXPECT_LT((rx.GetRawOperatorMatrix() - Rot(X(), t)).norm(), 1e-14);
  RyGate<Mat> ry(2.0);
  ry.SetTheta(t);
  EXPECT_LT((ry.GetRawOperatorMatrix() - Rot(Y(), t)).norm(), 1e-14);
  RzGate<Mat> rz(2.0);
  rz.SetTheta(t);
  EXPECT_LT((rz.GetRawOperatorMatrix() - Rot(Z(), t)).norm(), 1e-14);
  // Default-constructed gates are retuned as well, so the setter alone determines the matrix.
  UGate<Mat> u;
  u.SetParams(t, p, l, g);
  EXPECT_LT((u.GetRawOperatorMatrix() - U(t, p, l, g)).norm(), 1e-14);
  ControlledUGate<Mat> cu(1, 2, 3, 4);
  cu.SetParams(t, p, l, g);
  EXPECT_LT((cu.GetRawOperatorMatrix() - Controlled(U(t, p, l, g))).norm(), 1e-14);
  ControlledRxGate<Mat> crx(1);
  crx.SetTheta(t);
  EXPECT_LT((crx.GetRawOperatorMatrix() - Controlled(Rot(X(), t))).norm(), 1e-14);
  ControlledRyGate<Mat> cry(1);
  cry.SetTheta(t);
  EXPECT_LT((cry.GetRawOperatorMatrix() - Controlled(Rot(Y(), t))).norm(), 1e-14);
  ControlledRzGate<Mat> crz(1);
  crz.SetTheta(t);
  EXPECT_LT((crz.GetRawOperatorMatrix() - Controlled(Rot(Z(), t))).norm(), 1e-14);
  PhaseShiftGate<Mat> ps;
  ps.SetPhaseShift(l);
  EXPECT_LT((ps.GetRawOperatorMatrix() - P(l)).norm(), 1e-14);
  ControlledPhaseShiftGate<Mat> cp;
  cp.SetPhaseShift(l);
  EXPECT_LT((cp.GetRawOperatorMatrix() - Controlled(P(l))).norm(), 1e-14);
}

TEST(QuantumGates, UGateSpecialValues) {
  EXPECT_LT((UGate<Mat>(M_PI, 0, M_PI, 0).GetRawOperatorMatrix() - X()).norm(), 1e-15);
  const double g = 0.77;
  // With theta = 0 only the global phase remains: e^{ig} times the identity.
  EXPECT_LT((UGate<Mat>(0, 0, 0, g).GetRawOperatorMatrix() - std::exp(I * g) * Id(2)).norm(), 1e-15);
  Mat expected = Mat::Identity(4, 4);
  expected(2, 2) = expected(3, 3) = std::exp(I * g);
  // In the controlled form that phase falls only on the control-1 block, indices 2 and 3, so it is
  // no longer global.
  EXPECT_LT((ControlledUGate<Mat>(0, 0, 0, g).GetRawOperatorMatrix() - expected).norm(), 1e-15);
}

// Maps basis index j through a permutation matrix: the row holding the 1.
Eigen::Index Image(const Mat& m, Eigen::Index j) {
  Eigen::Index r;
  // maxCoeff writes the row of the largest magnitude into r; with one nonzero per column that row
  // is the image.
  m.col(j).cwiseAbs().maxCoeff(&r);
  return r;
}

TEST(QuantumGates, OperatorMatrixFollowsLocalOrder) {
  // X on qubit 1 of two flips bit 1 of the index: 0 and 2 swap, 1 and 3 swap.
  const Mat x = PauliXGate<Mat>().GetOperatorMatrix(2, 1);
  EXPECT_EQ(Image(x, 0), 2);
  EXPECT_EQ(Image(x, 2), 0);
  EXPECT_EQ(Image(x, 1), 3);
  EXPECT_EQ(Image(x, 3), 1);

  const CNOTGate<Mat> cx;
  const Mat a = cx.GetOperatorMatrix(2, 0, 1);  // target 0, control 1
  // Target 0, control 1: indices with bit 1 set flip bit 0, so only 2 and 3 swap.
  const std::vector<Eigen::Index> map_a = {0, 1, 3, 2};
  const Mat b = cx.GetOperatorMatrix(2, 1, 0);  // target 1, control 0
  // Target 1, control 0: indices with bit 0 set flip bit 1, so only 1 and 3 swap.
  const std::vector<Eigen::Index> map_b = {0, 3, 2, 1};
  for (Eigen::Index j = 0; j < 4; ++j) {
    EXPECT_EQ(Image(a, j), map_a[j]) << j;
    EXPECT_EQ(Image(b, j), map_b[j]) << j;
  }

  const Mat ccx = ToffoliGate<Mat>().GetOperatorMatrix(3, 0, 1, 2);
  // Target 0 with qubits 1 and 2 as controls: only index 6 (bits 1 and 2 set) and index 7 swap.
  for (Eigen::Index j = 0; j < 8; ++j) EXPECT_EQ(Image(ccx, j), j == 6 ? 7 : (j == 7 ? 6 : j)) << j;
}

TEST(QuantumGates, OperatorMatrixMatchesPermutedKronecker) {
  struct Placement {
    size_t n;
    std::vector<size_t> qubits;
  };
  // Each placement pairs a register size with a qubit list, including reversed and non-adjacent
  // orders; list order is the order of the call's qubit arguments.
  const std::vector<Placement> placements = {
      {1, {0}},    {3, {0}},    {3, {2}},       {4, {1}},       {2, {0, 1}},    {2, {1, 0}},
      {4, {3, 0}}, {4, {1, 3}}, {3, {0, 1, 2}}, {3, {2, 1, 0}}, {4, {3, 0, 2}}, {5, {1, 4, 2}},
  };
  for (const auto& c : AllGates()) {
    auto gate = c.make();
    for (const auto& pl : placements) {
      // A gate is checked only at placements of its own arity.
      if (pl.qubits.size() != gate->GetQubitsNumber()) continue;
      // Qubit arguments beyond the arity are passed as 0.
      const size_t q1 = pl.qubits.size() > 1 ? pl.qubits[1] : 0;
      const size_t q2 = pl.qubits.size() > 2 ? pl.qubits[2] : 0;
      const Mat got = gate->GetOperatorMatrix(pl.n, pl.qubits[0], q1, q2);
      const Mat want = TestSupport::Embed(c.expected, pl.n, pl.qubits);
      EXPECT_LT((got - want).norm(), 1e-13) << c.name << " n=" << pl.n;
    }
  }
}

TEST(QuantumGates, OperatorMatrixRejectsBadQubits) {
  // Qubit 2 does not exist in a two-qubit register.
  EXPECT_THROW(PauliXGate<Mat>().GetOperatorMatrix(2, 2), std::out_of_range);
  // A repeated qubit is reported as an invalid argument, not as out of range.
  EXPECT_THROW(CNOTGate<Mat>().GetOperatorMatrix(3, 1, 1), std::invalid_argument);
  EXPECT_THROW(ToffoliGate<Mat>().GetOperatorMatrix(3, 0, 1, 3), std::out_of_range);
  // A 64-qubit register would need a matrix 2^64 wide; the call throws length_error instead.
  EXPECT_THROW(HadamardGate<Mat>().GetOperatorMatrix(64, 0), std::length_error);
}

TEST(QuantumGates, AppliedGate) {
  std::mt19937_64 rng(7);
  const Mat m16 = TestSupport::RandomUnitary(16, rng);
  // A 16-row matrix makes a four-qubit gate, wider than the three qubit arguments can place.
  AppliedGate<Mat> big(m16, 0, 1, 2);
  EXPECT_EQ(big.GetQubitsNumber(), 4u);
  // At that width the operator matrix comes back unchanged, whatever register size and qubits are
  // passed.
  EXPECT_EQ(big.GetOperatorMatrix(6, 1, 2, 3), m16);
  EXPECT_EQ(big.GetOperatorMatrix(2), m16);

  AppliedGate<Mat> three(ToffoliRef(), 4, 5, 6);
  EXPECT_EQ(three.GetQubitsNumber(), 3u);
  // The call's qubits count, not the stored ones.
  EXPECT_LT((three.GetOperatorMatrix(3, 2, 0, 1) - TestSupport::Embed(ToffoliRef(), 3, {2, 0, 1})).norm(), 1e-14);

  // Stored qubits beyond the arity read back as 0: the one-qubit gate keeps only 3, and the
  // two-qubit gate keeps 3 and 7.
  AppliedGate<Mat> one(H(), 3, 7, 9);
  EXPECT_EQ(one.GetQubit0(), 3u);
  EXPECT_EQ(one.GetQubit1(), 0u);
  EXPECT_EQ(one.GetQubit2(), 0u);
  AppliedGate<Mat> two(SwapRef(), 3, 7, 9);
  EXPECT_EQ(two.GetQubit1(), 7u);
  EXPECT_EQ(two.GetQubit2(), 0u);

  // Copying leaves the source's matrix intact; moving empties it while the qubit indices go to the
  // new object.
  AppliedGate<Mat> copy(two);
  EXPECT_EQ(copy.GetRawOperatorMatrix(), SwapRef());
  EXPECT_EQ(two.GetRawOperatorMatrix(), SwapRef());
  AppliedGate<Mat> moved(std::move(two));
  EXPECT_EQ(moved.GetRawOperatorMatrix(), SwapRef());
  EXPECT_EQ(moved.GetQubit1(), 7u);
  EXPECT_EQ(two.GetRawOperatorMatrix().size(), 0);
}

TEST(QuantumGates, IsBranching) {
  // H and Rx(0.4) send a basis state to more than one state, while Y, CNOT, SWAP, iSwap and
  // Toffoli permute with phases and T is diagonal.
  EXPECT_TRUE(HadamardGate<Mat>().IsBranching());
  EXPECT_TRUE(RxGate<Mat>(0.4).IsBranching());
  // Rx(0) is the identity, so one class answers according to its angle.
  EXPECT_FALSE(RxGate<Mat>(0).IsBranching());
  EXPECT_FALSE(CNOTGate<Mat>().IsBranching());
  EXPECT_FALSE(PauliYGate<Mat>().IsBranching());
  EXPECT_FALSE(TGate<Mat>().IsBranching());
  EXPECT_FALSE(SwapGate<Mat>().IsBranching());
  EXPECT_FALSE(iSwapGate<Mat>().IsBranching());
  EXPECT_FALSE(ToffoliGate<Mat>().IsBranching());
  EXPECT_TRUE(ControlledHadamardGate<Mat>().IsBranching());
  Mat tiny = Id(2);
  tiny(0, 1) = 1e-8;
  // The static overload looks only at the matrix: an off-diagonal entry of 1e-8 counts as zero and
  // 1e-7 as branching, so the threshold lies between them.
  EXPECT_FALSE(QuantumGateWithOp<Mat>::IsBranching(tiny));
  tiny(0, 1) = 1e-7;
  EXPECT_TRUE(QuantumGateWithOp<Mat>::IsBranching(tiny));
}

TEST(QuantumGates, PredicatesTable) {
  // name -> controlled, control positions (0..2), diagonal, antidiagonal, swap, iswap, iswapdag
  struct Row {
    bool controlled;
    bool control[3];
    bool diagonal, antidiagonal, swap, iswap, iswapdag;
  };
  // Controlled two-qubit gates and Fredkin answer true only at position 0, and Toffoli at
  // positions 0 and 1.
  const std::map<std::string, Row> table = {
      {"P", {false, {0, 0, 0}, true, false, false, false, false}},
      {"X", {false, {0, 0, 0}, false, true, false, false, false}},
      {"Y", {false, {0, 0, 0}, false, true, false, false, false}},
      {"Z", {false, {0, 0, 0}, true, false, false, false, false}},
      {"H", {false, {0, 0, 0}, false, false, false, false, false}},
      {"S", {false, {0, 0, 0}, true, false, false, false, false}},
      {"Sdg", {false, {0, 0, 0}, true, false, false, false, false}},
      {"T", {false, {0, 0, 0}, true, false, false, false, false}},
      {"Tdg", {false, {0, 0, 0}, true, false, false, false, false}},
      {"Sx", {false, {0, 0, 0}, false, false, false, false, false}},
      {"SxDag", {false, {0, 0, 0}, false, false, false, false, false}},
      {"K", {false, {0, 0, 0}, false, false, false, false, false}},
      {"U", {false, {0, 0, 0}, false, false, false, false, false}},
      {"Rx", {false, {0, 0, 0}, false, false, false, false, false}},
      {"Ry", {false, {0, 0, 0}, false, false, false, false, false}},
      {"Rz", {false, {0, 0, 0}, true, false, false, false, false}},
      {"ZeroProjection", {false, {0, 0, 0}, true, false, false, false, false}},
      {"OneProjection", {false, {0, 0, 0}, true, false, false, false, false}},
      {"Swap", {false, {0, 0, 0}, false, false, true, false, false}},
      {"iSwap", {false, {0, 0, 0}, false, false, false, true, false}},
      {"iSwapDag", {false, {0, 0, 0}, false, false, false, false, true}},
      {"CX", {true, {1, 0, 0}, false, true, false, false, false}},
      {"CY", {true, {1, 0, 0}, false, true, false, false, false}},
      {"CZ", {true, {1, 0, 0}, true, false, false, false, false}},
      {"CP", {true, {1, 0, 0}, true, false, false, false, false}},
      {"CH", {true, {1, 0, 0}, false, false, false, false, false}},
      {"CSx", {true, {1, 0, 0}, false, false, false, false, false}},
      {"CSxDag", {true, {1, 0, 0}, false, false, false, false, false}},
      {"CU", {true, {1, 0, 0}, false, false, false, false, false}},
      {"CRx", {true, {1, 0, 0}, false, false, false, false, false}},
      {"CRy", {true, {1, 0, 0}, false, false, false, false, false}},
      {"CRz", {true, {1, 0, 0}, true, false, false, false, false}},
      {"CCX", {true, {1, 1, 0}, false, true, false, false, false}},
      {"CSwap", {true, {1, 0, 0}, false, false, true, false, false}},
  };
  for (const auto& c : AllGates()) {
    auto gate = c.make();
    ASSERT_TRUE(table.count(c.name)) << c.name;
    const Row& r = table.at(c.name);
    EXPECT_EQ(gate->IsControlled(), r.controlled) << c.name;
    for (size_t pos = 0; pos < 3; ++pos) EXPECT_EQ(gate->IsControlQubit(pos), r.control[pos]) << c.name << pos;
    // A position past the gate's qubits answers false for every gate.
    EXPECT_FALSE(gate->IsControlQubit(7)) << c.name;
    EXPECT_EQ(gate->IsDiagonal(), r.diagonal) << c.name;
    EXPECT_EQ(gate->IsAntidiagonal(), r.antidiagonal) << c.name;
    EXPECT_EQ(gate->IsSwapGate(), r.swap) << c.name;
    EXPECT_EQ(gate->IsISwapGate(), r.iswap) << c.name;
    EXPECT_EQ(gate->IsISwapDagGate(), r.iswapdag) << c.name;
  }
  // Angles never change the answer.
  EXPECT_FALSE(RxGate<Mat>(0).IsDiagonal());
  EXPECT_FALSE(UGate<Mat>(0, 0, 0, 0).IsDiagonal());
  EXPECT_FALSE(ControlledRyGate<Mat>(0).IsDiagonal());
}

}  // namespace
