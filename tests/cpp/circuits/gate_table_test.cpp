// The gate table and the matrices of the circuit gates, checked against
// matrices written from the textbook definitions and identities between them.
#include "circuits/gate_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <thread>

#include "circuits/factory.h"
#include "circuits/quantum_gates.h"
#include "vrel/gates/quantum_gates.h"

namespace {

using Circuits::QuantumGateType;
using Matrix = Eigen::MatrixXcd;
using C = std::complex<double>;
constexpr double kPi = std::numbers::pi;
// Imaginary unit used by Y, Rot, Phase and the phase factors in the identity checks.
const C I1{0, 1};

// Eigen's comma initializer fills row by row, so M2(a, b, c, d) has a, b on the top row and c, d
// on the bottom row.
Matrix M2(C a, C b, C c, C d) {
  Matrix m(2, 2);
  m << a, b, c, d;
  return m;
}
Matrix Id(int n) { return Matrix::Identity(n, n); }
// kron(A, B): A acts on the more significant local bits.
Matrix Kron(const Matrix& a, const Matrix& b) {
  // Each entry a(i, j) scales a copy of b into its own block. For example, Kron(P1, X) leaves the
  // upper-left 2x2 block zero and puts X in the lower-right block, so X acts only when the high
  // local bit is 1.
  Matrix r(a.rows() * b.rows(), a.cols() * b.cols());
  for (int i = 0; i < a.rows(); ++i)
    for (int j = 0; j < a.cols(); ++j) r.block(i * b.rows(), j * b.cols(), b.rows(), b.cols()) = a(i, j) * b;
  return r;
}
const Matrix X = M2(0, 1, 1, 0);
const Matrix Y = M2(0, -I1, I1, 0);
const Matrix Z = M2(1, 0, 0, -1);
const Matrix P0 = M2(1, 0, 0, 0);
const Matrix P1 = M2(0, 0, 0, 1);
// (X + Z) / sqrt(2) is [[1, 1], [1, -1]] / sqrt(2).
const Matrix H = (X + Z) / std::sqrt(2.0);
// cos(t/2) I - i sin(t/2) P is the rotation exp(-i t P / 2). At t = pi, Rot(X, pi) is -iX rather
// than X, which is why U below needs its phase factor.
Matrix Rot(const Matrix& pauli, double t) { return std::cos(t / 2) * Id(2) - I1 * std::sin(t / 2) * pauli; }
// Phase(l) is diag(1, e^{il}). The cases use Phase(pi/2) for S and Phase(pi/4) for T.
Matrix Phase(double l) { return M2(1, 0, 0, std::exp(I1 * l)); }
// U = e^{i gamma} e^{i (phi + lambda) / 2} Rz(phi) Ry(theta) Rz(lambda).
Matrix UFromEuler(double t, double p, double l, double g) {
  return std::exp(I1 * (g + (p + l) / 2)) * Rot(Z, p) * Rot(Y, t) * Rot(Z, l);
}
// Control on local bit 1, target on local bit 0.
Matrix Controlled(const Matrix& u) { return Kron(P0, Id(2)) + Kron(P1, u); }
// Exchanges basis indices 1 and 2, the states |01> and |10>, and leaves 0 and 3 in place.
Matrix SwapM() {
  Matrix m = Matrix::Zero(4, 4);
  m(0, 0) = m(1, 2) = m(2, 1) = m(3, 3) = 1;
  return m;
}
// e^{i pi/4} Rx(pi/2) works out to [[1+i, 1-i], [1-i, 1+i]] / 2. Its square is X, which
// IdentitiesBetweenGates checks.
Matrix Sx() { return std::exp(I1 * (kPi / 4)) * Rot(X, kPi / 2); }

// One expected matrix per gate code. params are given in the order the factory takes its angles.
struct MatrixCase {
  QuantumGateType type;
  std::vector<double> params;
  Matrix expected;
};

// Holds one case per gate: 16 one-qubit, 12 two-qubit and 2 three-qubit, matching the arity ranges
// tested below. EveryGateMatchesItsTextbookMatrix asserts that the count equals kNumGateTypes.
std::vector<MatrixCase> MatrixCases() {
  // The five values are distinct and none is a multiple of pi/2, so exchanging two U parameters or
  // flipping a sign changes the expected matrix.
  const double a = 0.37, t = 1.1, p = -0.4, l = 2.3, g = 0.8;
  return {
      {QuantumGateType::P, {a}, Phase(a)},
      {QuantumGateType::X, {}, X},
      {QuantumGateType::Y, {}, Y},
      {QuantumGateType::Z, {}, Z},
      {QuantumGateType::H, {}, H},
      {QuantumGateType::S, {}, Phase(kPi / 2)},
      {QuantumGateType::Sdg, {}, Phase(-kPi / 2)},
      {QuantumGateType::T, {}, Phase(kPi / 4)},
      {QuantumGateType::Tdg, {}, Phase(-kPi / 4)},
      {QuantumGateType::Sx, {}, Sx()},
      {QuantumGateType::SxDag, {}, Sx().adjoint()},
      {QuantumGateType::K, {}, (Y + Z) / std::sqrt(2.0)},
      {QuantumGateType::Rx, {a}, Rot(X, a)},
      {QuantumGateType::Ry, {a}, Rot(Y, a)},
      {QuantumGateType::Rz, {a}, Rot(Z, a)},
      {QuantumGateType::U, {t, p, l, g}, UFromEuler(t, p, l, g)},
      {QuantumGateType::Swap, {}, SwapM()},
      {QuantumGateType::CX, {}, Controlled(X)},
      {QuantumGateType::CY, {}, Controlled(Y)},
      {QuantumGateType::CZ, {}, Controlled(Z)},
      {QuantumGateType::CP, {a}, Controlled(Phase(a))},
      {QuantumGateType::CRx, {a}, Controlled(Rot(X, a))},
      {QuantumGateType::CRy, {a}, Controlled(Rot(Y, a))},
      {QuantumGateType::CRz, {a}, Controlled(Rot(Z, a))},
      {QuantumGateType::CH, {}, Controlled(H)},
      {QuantumGateType::CSx, {}, Controlled(Sx())},
      {QuantumGateType::CSxDag, {}, Controlled(Sx().adjoint())},
      {QuantumGateType::CU, {t, p, l, g}, Controlled(UFromEuler(t, p, l, g))},
      // Fredkin: control on local bit 2, exchanging bits 0 and 1.
      {QuantumGateType::CSwap, {}, Kron(P0, Id(4)) + Kron(P1, SwapM())},
      // Toffoli: controls on local bits 1 and 2, target bit 0.
      {QuantumGateType::CCX, {}, Id(8) - Kron(Kron(P1, P1), Id(2)) + Kron(Kron(P1, P1), X)},
  };
}

// CreateGate always takes three qubit positions and four angles. Every gate gets positions 0, 1
// and 2, and missing angles are padded with zeros. The cast yields null if the operation is not an
// IQuantumGate<double>; the caller asserts against that.
std::shared_ptr<Circuits::IQuantumGate<double>> MakeGate(QuantumGateType type, const std::vector<double>& params) {
  // Works on a copy so the caller's list is not resized. resize keeps the given values and appends
  // zeros up to four.
  std::vector<double> p = params;
  p.resize(4, 0.0);
  auto op = Circuits::CircuitFactory<>::CreateGate(type, 0, 1, 2, p[0], p[1], p[2], p[3]);
  return std::dynamic_pointer_cast<Circuits::IQuantumGate<double>>(op);
}

TEST(GateTable, RowsAreIndexedByTheirCodeAndArityFollowsTheCodeRanges) {
  for (size_t code = 0; code < Circuits::kNumGateTypes; ++code) {
    const auto& info = Circuits::kGateTable[code];
    EXPECT_EQ(static_cast<size_t>(info.type), code);
    // Codes 0-15 are one-qubit, 16-27 two-qubit and 28 up three-qubit. In the case order above,
    // code 16 is Swap and code 28 is CSwap.
    const size_t expected_arity = code <= 15 ? 1 : code <= 27 ? 2 : 3;
    EXPECT_EQ(info.num_qubits, expected_arity) << info.name;
    // Comparing addresses requires GetGateInfo to return a reference to this very table row, not a
    // copy.
    EXPECT_EQ(&Circuits::GetGateInfo(info.type), &info);
  }
  EXPECT_STREQ(Circuits::GetGateInfo(QuantumGateType::SxDag).name, "SxDag");
  EXPECT_EQ(Circuits::GetGateInfo(QuantumGateType::CU).num_params, 4u);
}

TEST(GateTable, UnknownCodesAndWrongParameterCountsAreRefused) {
  // Codes 30 and 31 lie just past the table, and -1 and 1000 lie further out. Each must throw
  // invalid_argument with the exact message; ADD_FAILURE runs only if no exception is thrown.
  for (int code : {30, -1, 31, 1000}) {
    try {
      Circuits::GetGateInfo(static_cast<QuantumGateType>(code));
      ADD_FAILURE() << code;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Unknown gate type code");
    }
  }
  try {
    // Rx needs one angle, so an empty list is refused.
    Circuits::GetGateMatrix(QuantumGateType::Rx, {});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Wrong number of gate parameters");
  }
  // X takes no parameters, so IsCliffordGate refuses a list of one.
  EXPECT_THROW(Circuits::IsCliffordGate(QuantumGateType::X, {1.0}), std::invalid_argument);
}

TEST(GateMatrices, EveryGateMatchesItsTextbookMatrix) {
  const auto cases = MatrixCases();
  // Guards against a gate code being added without a matching case here.
  ASSERT_EQ(cases.size(), Circuits::kNumGateTypes);
  for (const auto& c : cases) {
    auto gate = MakeGate(c.type, c.params);
    ASSERT_TRUE(gate) << static_cast<int>(c.type);
    const Matrix m = gate->GetMatrix();
    ASSERT_EQ(m.rows(), c.expected.rows()) << Circuits::GetGateInfo(c.type).name;
    // Eigen's norm() is the Frobenius norm, so this bounds every entry at once. The gate's matrix
    // is printed on failure.
    EXPECT_LT((m - c.expected).norm(), 1e-12) << Circuits::GetGateInfo(c.type).name << "\n" << m;
    // The table builder and the gate agree, and every matrix is unitary.
    EXPECT_LT((Circuits::GetGateMatrix(c.type, c.params) - m).norm(), 1e-15);
    // Unitarity: M^dagger M must be the identity of the gate's own size (2, 4 or 8).
    EXPECT_LT((m.adjoint() * m - Id(static_cast<int>(m.rows()))).norm(), 1e-12);
  }
}

TEST(GateMatrices, EveryGateEqualsItsGateMatrixClass) {
  namespace G = Vrel::Gates;
  // These values differ from those in MatrixCases, so the two tests exercise different angles.
  const double a = 0.61, t = 0.9, p = 1.7, l = -0.3, g = 0.45;
  const std::vector<std::pair<QuantumGateType, Matrix>> cases = {
      {QuantumGateType::P, G::PhaseShiftGate<>(a).GetRawOperatorMatrix()},
      {QuantumGateType::X, G::PauliXGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::Y, G::PauliYGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::Z, G::PauliZGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::H, G::HadamardGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::S, G::SGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::Sdg, G::SDGGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::T, G::TGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::Tdg, G::TDGGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::Sx, G::SquareRootNOTGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::SxDag, G::SquareRootNOTDagGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::K, G::HyGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::Rx, G::RxGate<>(a).GetRawOperatorMatrix()},
      {QuantumGateType::Ry, G::RyGate<>(a).GetRawOperatorMatrix()},
      {QuantumGateType::Rz, G::RzGate<>(a).GetRawOperatorMatrix()},
      {QuantumGateType::U, G::UGate<>(t, p, l, g).GetRawOperatorMatrix()},
      {QuantumGateType::Swap, G::SwapGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::CX, G::CNOTGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::CY, G::ControlledYGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::CZ, G::ControlledZGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::CP, G::ControlledPhaseShiftGate<>(a).GetRawOperatorMatrix()},
      {QuantumGateType::CRx, G::ControlledRxGate<>(a).GetRawOperatorMatrix()},
      {QuantumGateType::CRy, G::ControlledRyGate<>(a).GetRawOperatorMatrix()},
      {QuantumGateType::CRz, G::ControlledRzGate<>(a).GetRawOperatorMatrix()},
      {QuantumGateType::CH, G::ControlledHadamardGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::CSx, G::ControlledSquareRootNOTGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::CSxDag, G::ControlledSquareRootNOTDagGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::CU, G::ControlledUGate<>(t, p, l, g).GetRawOperatorMatrix()},
      {QuantumGateType::CSwap, G::FredkinGate<>().GetRawOperatorMatrix()},
      {QuantumGateType::CCX, G::ToffoliGate<>().GetRawOperatorMatrix()},
  };
  ASSERT_EQ(cases.size(), Circuits::kNumGateTypes);
  for (const auto& [type, expected] : cases) {
    // The parameter list is chosen from the table's count: one angle, the four U or CU values, or
    // none.
    const size_t n = Circuits::GetGateInfo(type).num_params;
    const std::vector<double> params = n == 1   ? std::vector<double>{a}
                                       : n == 4 ? std::vector<double>{t, p, l, g}
                                                : std::vector<double>{};
    // This uses exact equality with no tolerance, so the gate's matrix must match the class's raw
    // matrix bit for bit.
    EXPECT_EQ(MakeGate(type, params)->GetMatrix(), expected) << Circuits::GetGateInfo(type).name;
  }
}

TEST(GateMatrices, ControlOfATwoQubitGateSitsOnTheHighLocalBit) {
  // CX(control = position 0, target = position 1): the matrix sees the target
  // as local bit 0 and the control as local bit 1, so |c=1, t=0> = index 2 -> 3.
  const Matrix m = Circuits::CXGate<>(0, 1).GetMatrix();
  Eigen::VectorXcd in = Eigen::VectorXcd::Zero(4);
  in(2) = 1;
  const Eigen::VectorXcd out = m * in;
  EXPECT_NEAR(std::abs(out(3)), 1.0, 1e-15);
  // |c=0, t=1> is index 1; with the control at 0 it must come back unchanged.
  in.setZero();
  in(1) = 1;
  EXPECT_NEAR(std::abs((m * in)(1)), 1.0, 1e-15);
}

TEST(GateMatrices, IdentitiesBetweenGates) {
  // The default parameter list is empty, for the fixed gates.
  auto m = [](QuantumGateType t, std::vector<double> p = {}) { return Circuits::GetGateMatrix(t, p); };
  EXPECT_LT((m(QuantumGateType::Sx) * m(QuantumGateType::Sx) - X).norm(), 1e-12);
  EXPECT_LT((m(QuantumGateType::T) * m(QuantumGateType::T) - m(QuantumGateType::S)).norm(), 1e-12);
  // Ry(pi) Rz(pi) equals -iX, and the factor e^{i pi/2} = i turns it into X.
  EXPECT_LT((m(QuantumGateType::U, {kPi, 0, kPi, 0}) - X).norm(), 1e-12);
  // With every angle zero, only the global phase e^{i gamma} remains.
  EXPECT_LT((m(QuantumGateType::U, {0, 0, 0, 0.5}) - std::exp(I1 * 0.5) * Id(2)).norm(), 1e-12);
  // In CU the same gamma is applied only where the control is 1 (indices 2 and 3). There it
  // becomes a relative phase instead of dropping out.
  Matrix cu = Id(4);
  cu(2, 2) = cu(3, 3) = std::exp(I1 * 0.5);
  EXPECT_LT((m(QuantumGateType::CU, {0, 0, 0, 0.5}) - cu).norm(), 1e-12);
  EXPECT_LT((m(QuantumGateType::P, {kPi / 2}) - m(QuantumGateType::S)).norm(), 1e-12);
}

// The first result is written to afterwards, so GetMatrix must hand out separate storage each
// time.
TEST(GateMatrices, FixedGatesReturnIndependentCopies) {
  Circuits::XGate<> gate(0);
  Matrix first = gate.GetMatrix();
  const Matrix second = gate.GetMatrix();
  EXPECT_EQ(first, second);
  // If first shared storage with the gate, this write would show up in the next GetMatrix.
  first(0, 0) = 42;
  EXPECT_EQ(gate.GetMatrix(), second);
  EXPECT_NE(first.data(), second.data());
}

// Eight threads fetch the CCX matrix at the same moment. Each writes only its own slot, so the
// only shared access is inside GetGateMatrix.
TEST(GateMatrices, FirstUseFromManyThreadsIsSafe) {
  std::vector<std::thread> threads;
  std::vector<Matrix> results(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&results, i] { results[i] = Circuits::GetGateMatrix(QuantumGateType::CCX, {}); });
  // All threads are joined before results is read.
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
}

}  // namespace
