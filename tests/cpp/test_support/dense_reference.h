#pragma once

// The dense reference of the tests, written from the mathematics and
// independent of the engines' kernels and of the gate-matrix classes: full
// state vectors and density matrices, Kronecker products, gates as k-qubit
// matrices embedded by index arithmetic, and every gate kind of the simulator
// interface as its textbook matrix. Gate calls are keyed by the circuit gate
// type, and the random circuits walk the circuit gate table, so a kind the
// table gains (or an engine route it loses) shows up in every test built on
// them.

#include <Eigen/Dense>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "circuits/gate_table.h"
#include "simulators/simulator.h"

namespace TestSupport {

using Complex = std::complex<double>;
using Vector = Eigen::VectorXcd;
using Matrix = Eigen::MatrixXcd;
using Circuits::QuantumGateType;

inline constexpr double kPi = 3.14159265358979323846;
inline const Complex kI(0.0, 1.0);

// ---------------------------------------------------------------- states

/// |0...0> on n qubits.
inline Vector ZeroState(size_t n) {
  Vector psi = Vector::Zero(Eigen::Index{1} << n);
  psi(0) = 1.0;
  return psi;
}

/// A normalised state of independent complex Gaussian amplitudes.
inline Vector RandomState(size_t n, std::mt19937_64& rng) {
  std::normal_distribution<double> nd;
  Vector v(size_t{1} << n);
  for (Eigen::Index i = 0; i < v.size(); ++i) v(i) = Complex(nd(rng), nd(rng));
  return v / v.norm();
}

/// A random density matrix of rank r: A A^dagger / Tr.
inline Matrix RandomDensityMatrix(size_t n, size_t rank, std::mt19937_64& rng) {
  std::normal_distribution<double> nd;
  const size_t d = size_t{1} << n;
  Matrix a(d, rank);
  for (size_t i = 0; i < d; ++i)
    for (size_t j = 0; j < rank; ++j) a(i, j) = Complex(nd(rng), nd(rng));
  Matrix rho = a * a.adjoint();
  return rho / rho.trace();
}

/// A Haar-like random unitary of dimension d (QR of a complex Gaussian matrix).
inline Matrix RandomUnitary(size_t d, std::mt19937_64& rng) {
  std::normal_distribution<double> nd;
  Matrix a(d, d);
  for (size_t i = 0; i < d; ++i)
    for (size_t j = 0; j < d; ++j) a(i, j) = Complex(nd(rng), nd(rng));
  Eigen::HouseholderQR<Matrix> qr(a);
  return qr.householderQ();
}

/// Largest |difference| between two vectors or matrices.
template <class A, class B>
double MaxAbsDiff(const A& a, const B& b) {
  return (a - b).cwiseAbs().maxCoeff();
}

// ---------------------------------------------------------------- operators

/// Kronecker product a (x) b; a acts on the high bits of the result's index.
inline Matrix Kron(const Matrix& a, const Matrix& b) {
  Matrix r(a.rows() * b.rows(), a.cols() * b.cols());
  for (Eigen::Index i = 0; i < a.rows(); ++i)
    for (Eigen::Index j = 0; j < a.cols(); ++j) r.block(i * b.rows(), j * b.cols(), b.rows(), b.cols()) = a(i, j) * b;
  return r;
}

/// The operator that applies the k-qubit matrix `m` to `qubits` of an n-qubit
/// register, qubits[0] being the least significant local bit: entry (i, j) is
/// m(local(i), local(j)) when i and j agree outside the listed qubits.
inline Matrix Embed(const Matrix& m, size_t n, const std::vector<size_t>& qubits) {
  const Eigen::Index dim = Eigen::Index{1} << n;
  Matrix full = Matrix::Zero(dim, dim);
  uint64_t mask = 0;
  for (size_t q : qubits) mask |= uint64_t{1} << q;
  auto local = [&](uint64_t x) {
    uint64_t l = 0;
    for (size_t b = 0; b < qubits.size(); ++b) l |= ((x >> qubits[b]) & 1u) << b;
    return l;
  };
  for (Eigen::Index i = 0; i < dim; ++i)
    for (Eigen::Index j = 0; j < dim; ++j)
      if ((static_cast<uint64_t>(i) & ~mask) == (static_cast<uint64_t>(j) & ~mask))
        full(i, j) = m(static_cast<Eigen::Index>(local(i)), static_cast<Eigen::Index>(local(j)));
  return full;
}

/// The gate applied straight from its definition, for registers too large
/// for a dense matrix: out_i = sum_c G(local(i), c) psi[i with its gate bits
/// replaced by c].
inline Vector ApplyLocal(const Matrix& g, const std::vector<size_t>& qubits, const Vector& psi) {
  const size_t k = qubits.size();
  size_t gate_mask = 0;
  for (size_t q : qubits) gate_mask |= size_t{1} << q;
  Vector out(psi.size());
  for (Eigen::Index i = 0; i < psi.size(); ++i) {
    size_t row = 0;
    for (size_t m = 0; m < k; ++m) row |= ((static_cast<size_t>(i) >> qubits[m]) & 1) << m;
    Complex acc = 0;
    for (size_t c = 0; c < (size_t{1} << k); ++c) {
      size_t j = static_cast<size_t>(i) & ~gate_mask;
      for (size_t m = 0; m < k; ++m) j |= ((c >> m) & 1) << qubits[m];
      acc += g(row, c) * psi(j);
    }
    out(i) = acc;
  }
  return out;
}

// ---------------------------------------------------------------- gate matrices

inline Matrix Mat2(Complex a, Complex b, Complex c, Complex d) {
  Matrix m(2, 2);
  m << a, b, c, d;
  return m;
}

inline Matrix X() { return Mat2(0, 1, 1, 0); }
inline Matrix Y() { return Mat2(0, -kI, kI, 0); }
inline Matrix Z() { return Mat2(1, 0, 0, -1); }
inline Matrix H() { return Mat2(1, 1, 1, -1) / std::sqrt(2.0); }
inline Matrix K() { return Mat2(1, -kI, kI, -1) / std::sqrt(2.0); }
inline Matrix Phase(double lambda) { return Mat2(1, 0, 0, std::polar(1.0, lambda)); }
inline Matrix Sx() { return Mat2(Complex(1, 1), Complex(1, -1), Complex(1, -1), Complex(1, 1)) / 2.0; }
inline Matrix Rx(double t) {
  return Mat2(std::cos(t / 2), -kI * std::sin(t / 2), -kI * std::sin(t / 2), std::cos(t / 2));
}
inline Matrix Ry(double t) { return Mat2(std::cos(t / 2), -std::sin(t / 2), std::sin(t / 2), std::cos(t / 2)); }
inline Matrix Rz(double t) { return Mat2(std::polar(1.0, -t / 2), 0, 0, std::polar(1.0, t / 2)); }
inline Matrix U(double theta, double phi, double lambda, double gamma) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  return std::polar(1.0, gamma) *
         Mat2(c, -std::polar(1.0, lambda) * s, std::polar(1.0, phi) * s, std::polar(1.0, phi + lambda) * c);
}
/// Control on the high local bit: identity when it is 0, `target` when 1.
inline Matrix Controlled(const Matrix& target) {
  Matrix m = Matrix::Identity(4, 4);
  m.block(2, 2, 2, 2) = target;
  return m;
}
inline Matrix SwapMatrix() {
  Matrix m = Matrix::Zero(4, 4);
  m(0, 0) = m(1, 2) = m(2, 1) = m(3, 3) = 1.0;
  return m;
}

/// Tensor product of Pauli letters, letter k acting on qubit k (any other
/// letter is the identity).
inline Matrix PauliMatrix(const std::string& letters) {
  Matrix result = Matrix::Identity(1, 1);
  for (char ch : letters) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const Matrix p = c == 'X' ? X() : c == 'Y' ? Y() : c == 'Z' ? Z() : Matrix(Matrix::Identity(2, 2));
    result = Kron(p, result);  // later letters act on higher qubits
  }
  return result;
}

/// <psi| P |psi> for a Pauli string (character i on qubit i).
inline double PauliExpectation(const Vector& psi, const std::string& pauli, size_t n) {
  Vector phi = psi;
  for (size_t q = 0; q < pauli.size() && q < n; ++q) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(pauli[q])));
    if (c == 'X') phi = Embed(X(), n, {q}) * phi;
    if (c == 'Y') phi = Embed(Y(), n, {q}) * phi;
    if (c == 'Z') phi = Embed(Z(), n, {q}) * phi;
  }
  return psi.dot(phi).real();
}

/// Every Pauli text of n letters (I, X, Y, Z), qubit 0 first.
inline std::vector<std::string> AllPauliStrings(size_t n) {
  std::vector<std::string> out{""};
  for (size_t q = 0; q < n; ++q) {
    std::vector<std::string> next;
    for (const auto& s : out)
      for (char c : std::string("IXYZ")) next.push_back(s + c);
    out = next;
  }
  return out;
}

// ---------------------------------------------------------------- gate calls

/// One gate of the simulator interface with its arguments, replayable on a
/// simulator and on the reference. `NoGate` stands for the generic one- or
/// two-qubit gate of the interface, whose unitary is `generic` (2x2 or 4x4).
/// Named kinds read their angles from `params` in the interface's order.
struct GateCall {
  QuantumGateType type = QuantumGateType::NoGate;
  std::vector<size_t> qubits;
  std::vector<double> params;
  Matrix generic;

  bool IsGeneric() const { return type == QuantumGateType::NoGate; }
};

/// The number of qubits a call acts on: the table's count for a named kind,
/// the unitary's size for a generic one.
inline size_t Arity(const GateCall& g) {
  if (g.IsGeneric()) return g.generic.rows() == 2 ? 1 : 2;
  return Circuits::GetGateInfo(g.type).num_qubits;
}

/// What the textbook says a kind takes: its qubit and angle counts (the
/// generic gate: the unitary's qubits, no angles). Written apart from the gate
/// table, so that the two can be checked against each other.
struct KindShape {
  size_t qubits;
  size_t params;
};
inline KindShape ReferenceShape(const GateCall& g) {
  using T = QuantumGateType;
  switch (g.type) {
    case T::X:
    case T::Y:
    case T::Z:
    case T::H:
    case T::S:
    case T::Sdg:
    case T::T:
    case T::Tdg:
    case T::Sx:
    case T::SxDag:
    case T::K:
      return {1, 0};
    case T::P:
    case T::Rx:
    case T::Ry:
    case T::Rz:
      return {1, 1};
    case T::U:
      return {1, 4};
    case T::Swap:
    case T::CX:
    case T::CY:
    case T::CZ:
    case T::CH:
    case T::CSx:
    case T::CSxDag:
      return {2, 0};
    case T::CP:
    case T::CRx:
    case T::CRy:
    case T::CRz:
      return {2, 1};
    case T::CU:
      return {2, 4};
    case T::CSwap:
    case T::CCX:
      return {3, 0};
    case T::NoGate:
      return {g.generic.rows() == 2 ? size_t{1} : size_t{2}, 0};
  }
  throw std::logic_error("gate call of an unknown kind");
}

/// Throws std::logic_error unless the call holds as many qubits and angles as
/// its kind takes, so that a table row with a wrong count fails the test that
/// replays it instead of reading past the end of a list.
inline void CheckCall(const GateCall& g) {
  const KindShape shape = ReferenceShape(g);
  if (g.qubits.size() < shape.qubits) throw std::logic_error("gate call has too few qubits");
  if (g.params.size() < shape.params) throw std::logic_error("gate call has too few parameters");
}

/// The textbook matrix of a call and the qubits it acts on in local order
/// (first = least significant); checked as `CheckCall`.
inline std::pair<Matrix, std::vector<size_t>> LocalForm(const GateCall& g) {
  CheckCall(g);
  const auto& q = g.qubits;
  auto param = [&](size_t i) { return g.params[i]; };
  using T = QuantumGateType;
  switch (g.type) {
    case T::P:
      return {Phase(param(0)), {q[0]}};
    case T::X:
      return {X(), {q[0]}};
    case T::Y:
      return {Y(), {q[0]}};
    case T::Z:
      return {Z(), {q[0]}};
    case T::H:
      return {H(), {q[0]}};
    case T::S:
      return {Phase(kPi / 2), {q[0]}};
    case T::Sdg:
      return {Phase(-kPi / 2), {q[0]}};
    case T::T:
      return {Phase(kPi / 4), {q[0]}};
    case T::Tdg:
      return {Phase(-kPi / 4), {q[0]}};
    case T::Sx:
      return {Sx(), {q[0]}};
    case T::SxDag:
      return {Sx().adjoint(), {q[0]}};
    case T::K:
      return {K(), {q[0]}};
    case T::Rx:
      return {Rx(param(0)), {q[0]}};
    case T::Ry:
      return {Ry(param(0)), {q[0]}};
    case T::Rz:
      return {Rz(param(0)), {q[0]}};
    case T::U:
      return {U(param(0), param(1), param(2), param(3)), {q[0]}};
    case T::Swap:
      return {SwapMatrix(), {q[0], q[1]}};
    case T::CX:
      return {Controlled(X()), {q[1], q[0]}};
    case T::CY:
      return {Controlled(Y()), {q[1], q[0]}};
    case T::CZ:
      return {Controlled(Z()), {q[1], q[0]}};
    case T::CP:
      return {Controlled(Phase(param(0))), {q[1], q[0]}};
    case T::CRx:
      return {Controlled(Rx(param(0))), {q[1], q[0]}};
    case T::CRy:
      return {Controlled(Ry(param(0))), {q[1], q[0]}};
    case T::CRz:
      return {Controlled(Rz(param(0))), {q[1], q[0]}};
    case T::CH:
      return {Controlled(H()), {q[1], q[0]}};
    case T::CSx:
      return {Controlled(Sx()), {q[1], q[0]}};
    case T::CSxDag:
      return {Controlled(Sx().adjoint()), {q[1], q[0]}};
    case T::CU:
      return {Controlled(U(param(0), param(1), param(2), param(3))), {q[1], q[0]}};
    case T::CSwap: {  // control q[0], swapped pair q[1], q[2]
      Matrix m = Matrix::Identity(8, 8);
      m(5, 5) = m(6, 6) = 0.0;
      m(5, 6) = m(6, 5) = 1.0;
      return {m, {q[1], q[2], q[0]}};
    }
    case T::CCX: {  // controls q[0], q[1], target q[2]
      Matrix m = Matrix::Identity(8, 8);
      m(6, 6) = m(7, 7) = 0.0;
      m(6, 7) = m(7, 6) = 1.0;
      return {m, {q[2], q[0], q[1]}};
    }
    case T::NoGate:
      if (g.generic.rows() == 2) return {g.generic, {q[0]}};
      return {g.generic, {q[0], q[1]}};
  }
  throw std::logic_error("gate call of an unknown kind");
}

/// psi <- (the call's operator) psi on an n-qubit register.
inline void Apply(Vector& psi, const GateCall& g, size_t n) {
  const auto [m, qubits] = LocalForm(g);
  psi = Embed(m, n, qubits) * psi;
}

/// The call made on a simulator through its own operation of the kind;
/// checked as `CheckCall`.
inline void Replay(Simulators::ISimulator& sim, const GateCall& g) {
  CheckCall(g);
  const auto& q = g.qubits;
  const auto& p = g.params;
  using T = QuantumGateType;
  switch (g.type) {
    case T::P:
      return sim.ApplyP(q[0], p[0]);
    case T::X:
      return sim.ApplyX(q[0]);
    case T::Y:
      return sim.ApplyY(q[0]);
    case T::Z:
      return sim.ApplyZ(q[0]);
    case T::H:
      return sim.ApplyH(q[0]);
    case T::S:
      return sim.ApplyS(q[0]);
    case T::Sdg:
      return sim.ApplySDG(q[0]);
    case T::T:
      return sim.ApplyT(q[0]);
    case T::Tdg:
      return sim.ApplyTDG(q[0]);
    case T::Sx:
      return sim.ApplySx(q[0]);
    case T::SxDag:
      return sim.ApplySxDAG(q[0]);
    case T::K:
      return sim.ApplyK(q[0]);
    case T::Rx:
      return sim.ApplyRx(q[0], p[0]);
    case T::Ry:
      return sim.ApplyRy(q[0], p[0]);
    case T::Rz:
      return sim.ApplyRz(q[0], p[0]);
    case T::U:
      return sim.ApplyU(q[0], p[0], p[1], p[2], p[3]);
    case T::Swap:
      return sim.ApplySwap(q[0], q[1]);
    case T::CX:
      return sim.ApplyCX(q[0], q[1]);
    case T::CY:
      return sim.ApplyCY(q[0], q[1]);
    case T::CZ:
      return sim.ApplyCZ(q[0], q[1]);
    case T::CP:
      return sim.ApplyCP(q[0], q[1], p[0]);
    case T::CRx:
      return sim.ApplyCRx(q[0], q[1], p[0]);
    case T::CRy:
      return sim.ApplyCRy(q[0], q[1], p[0]);
    case T::CRz:
      return sim.ApplyCRz(q[0], q[1], p[0]);
    case T::CH:
      return sim.ApplyCH(q[0], q[1]);
    case T::CSx:
      return sim.ApplyCSx(q[0], q[1]);
    case T::CSxDag:
      return sim.ApplyCSxDAG(q[0], q[1]);
    case T::CU:
      return sim.ApplyCU(q[0], q[1], p[0], p[1], p[2], p[3]);
    case T::CSwap:
      return sim.ApplyCSwap(q[0], q[1], q[2]);
    case T::CCX:
      return sim.ApplyCCX(q[0], q[1], q[2]);
    case T::NoGate:
      if (g.generic.rows() == 2) return sim.ApplyGenericOneQubitGate(q[0], g.generic);
      return sim.ApplyGenericTwoQubitGate(q[0], q[1], g.generic);
  }
  throw std::logic_error("gate call of an unknown kind");
}

/// `count` random calls on n >= 3 qubits, cycling through every row of the
/// circuit gate table and then the generic one- and two-qubit gates, in
/// shuffled order. Each call holds four angles in [-pi, pi).
inline std::vector<GateCall> RandomCircuit(size_t n, size_t count, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> angle(-kPi, kPi);
  constexpr size_t kKinds = Circuits::kNumGateTypes + 2;
  std::vector<GateCall> calls;
  for (size_t c = 0; c < count; ++c) {
    GateCall g;
    const size_t slot = c % kKinds;
    size_t arity = 0;
    if (slot < Circuits::kNumGateTypes) {
      g.type = Circuits::kGateTable[slot].type;
      arity = Circuits::kGateTable[slot].num_qubits;
    } else {
      arity = slot - Circuits::kNumGateTypes + 1;
    }
    std::vector<size_t> pool(n);
    for (size_t i = 0; i < n; ++i) pool[i] = i;
    std::shuffle(pool.begin(), pool.end(), rng);
    g.qubits.assign(pool.begin(), pool.begin() + static_cast<long>(std::min(arity, n)));
    for (int i = 0; i < 4; ++i) g.params.push_back(angle(rng));
    if (g.IsGeneric()) g.generic = RandomUnitary(size_t{1} << arity, rng);
    calls.push_back(std::move(g));
  }
  std::shuffle(calls.begin(), calls.end(), rng);
  return calls;
}

/// RandomCircuit without the generic matrices: the named kinds that a circuit
/// can hold.
inline std::vector<GateCall> RandomNamedCircuit(size_t n, size_t count, std::mt19937_64& rng) {
  std::vector<GateCall> calls;
  for (auto& g : RandomCircuit(n, count, rng))
    if (!g.IsGeneric()) calls.push_back(std::move(g));
  return calls;
}

}  // namespace TestSupport
