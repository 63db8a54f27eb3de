/*
 * Gives the simulator tests an exact dense answer to compare against. A GateCall names one
 * interface gate with its qubits and angles. LocalForm turns it into a small matrix plus qubit
 * order, Embed lifts that to a full 2^n by 2^n operator, and Apply multiplies it into a state
 * vector. Replay issues the same call on an ISimulator, so one call list drives both sides. Each
 * embedded operator holds 4^n entries, so only small registers are practical.
 */
#pragma once

// A dense reference for the simulator tests, written from the mathematics
// and independent of the engines: full state vectors and density matrices,
// gates as k-qubit matrices embedded by index arithmetic, and the gate
// kinds of the simulator interface as textbook matrices.

#include <Eigen/Dense>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "simulators/simulator.h"

namespace TestReference {

using Complex = std::complex<double>;
using Vector = Eigen::VectorXcd;
using Matrix = Eigen::MatrixXcd;

inline constexpr double kPi = 3.14159265358979323846;
inline const Complex kI(0.0, 1.0);

/// |0...0> on n qubits.
inline Vector ZeroState(size_t n) {
  // Shifting an Eigen::Index keeps the dimension 2^n in a 64-bit type rather than int.
  Vector psi = Vector::Zero(Eigen::Index{1} << n);
  psi(0) = 1.0;
  return psi;
}

/// The operator that applies the k-qubit matrix `m` to `qubits` (qubits[0]
/// is the least significant local bit) in an n-qubit register.
inline Matrix Embed(const Matrix& m, const std::vector<size_t>& qubits, size_t n) {
  const Eigen::Index dim = Eigen::Index{1} << n;
  Matrix full = Matrix::Zero(dim, dim);
  uint64_t mask = 0;
  for (size_t q : qubits) mask |= uint64_t{1} << q;
  // Gathers bit qubits[b] of x into bit b; with qubits {3,1} and x = 0b1010, bit 3 becomes local
  // bit 0 and bit 1 becomes local bit 1, giving 3.
  auto local = [&](uint64_t x) {
    uint64_t l = 0;
    for (size_t b = 0; b < qubits.size(); ++b) l |= ((x >> qubits[b]) & 1u) << b;
    return l;
  };
  // An entry is nonzero only when row and column agree on every bit outside the gate; it then
  // takes the entry of m at their local indices, which places m as a tensor factor with identity
  // on the other qubits.
  for (Eigen::Index i = 0; i < dim; ++i)
    for (Eigen::Index j = 0; j < dim; ++j)
      if ((static_cast<uint64_t>(i) & ~mask) == (static_cast<uint64_t>(j) & ~mask))
        full(i, j) = m(static_cast<Eigen::Index>(local(i)), static_cast<Eigen::Index>(local(j)));
  return full;
}

inline Matrix Mat2(Complex a, Complex b, Complex c, Complex d) {
  Matrix m(2, 2);
  // The comma initializer fills row by row, so a and b form the first row.
  m << a, b, c, d;
  return m;
}

inline Matrix X() { return Mat2(0, 1, 1, 0); }
inline Matrix Y() { return Mat2(0, -kI, kI, 0); }
inline Matrix Z() { return Mat2(1, 0, 0, -1); }
inline Matrix H() { return Mat2(1, 1, 1, -1) / std::sqrt(2.0); }
// Equals (Y + Z)/sqrt(2), a Hermitian matrix that squares to the identity.
inline Matrix K() { return Mat2(1, -kI, kI, -1) / std::sqrt(2.0); }
inline Matrix Phase(double lambda) { return Mat2(1, 0, 0, std::polar(1.0, lambda)); }
// Squares to X: the diagonal of the square is ((1+i)^2 + (1-i)^2)/4 = 0 and the off-diagonal is
// 2(1+i)(1-i)/4 = 1.
inline Matrix Sx() { return Mat2(Complex(1, 1), Complex(1, -1), Complex(1, -1), Complex(1, 1)) / 2.0; }
inline Matrix Rx(double t) {
  return Mat2(std::cos(t / 2), -kI * std::sin(t / 2), -kI * std::sin(t / 2), std::cos(t / 2));
}
inline Matrix Ry(double t) { return Mat2(std::cos(t / 2), -std::sin(t / 2), std::sin(t / 2), std::cos(t / 2)); }
// Same as Phase(t) up to the global phase e^{-it/2}.
inline Matrix Rz(double t) { return Mat2(std::polar(1.0, -t / 2), 0, 0, std::polar(1.0, t / 2)); }
inline Matrix U(double theta, double phi, double lambda, double gamma) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  // With all four angles zero this is the identity; gamma only multiplies the whole matrix by a
  // phase.
  return std::polar(1.0, gamma) *
         Mat2(c, -std::polar(1.0, lambda) * s, std::polar(1.0, phi) * s, std::polar(1.0, phi + lambda) * c);
}
/// Control on the high local bit: identity when it is 0, `target` when 1.
inline Matrix Controlled(const Matrix& target) {
  Matrix m = Matrix::Identity(4, 4);
  // Local indices 2 and 3 are the ones with the high bit set, so the target acts only there.
  // LocalForm lists the control qubit last so that it lands on this bit.
  m.block(2, 2, 2, 2) = target;
  return m;
}
inline Matrix SwapMatrix() {
  Matrix m = Matrix::Zero(4, 4);
  // Exchanges local states 01 and 10 and fixes 00 and 11.
  m(0, 0) = m(1, 2) = m(2, 1) = m(3, 3) = 1.0;
  return m;
}

/// One gate of the interface with its arguments, replayable on a simulator
/// and on the reference.
struct GateCall {
  // Only LocalForm and Replay read it. params is read only for angle kinds, and generic only for
  // the two generic kinds.
  int kind = 0;  // 0..29 as the gate codes, 30 generic one-qubit, 31 generic two-qubit
  std::vector<size_t> qubits;
  std::vector<double> params;
  Matrix generic;
};

/// The matrix of a call and the qubits in local order (first = least significant).
inline std::pair<Matrix, std::vector<size_t>> LocalForm(const GateCall& g) {
  const auto& q = g.qubits;
  const auto& p = g.params;
  switch (g.kind) {
    case 0:
      return {Phase(p[0]), {q[0]}};
    case 1:
      return {X(), {q[0]}};
    case 2:
      return {Y(), {q[0]}};
    case 3:
      return {Z(), {q[0]}};
    case 4:
      return {H(), {q[0]}};
    case 5:
      return {Phase(kPi / 2), {q[0]}};
    case 6:
      return {Phase(-kPi / 2), {q[0]}};
    case 7:
      return {Phase(kPi / 4), {q[0]}};
    case 8:
      return {Phase(-kPi / 4), {q[0]}};
    case 9:
      return {Sx(), {q[0]}};
    case 10:
      return {Sx().adjoint(), {q[0]}};
    case 11:
      return {K(), {q[0]}};
    case 12:
      return {Rx(p[0]), {q[0]}};
    case 13:
      return {Ry(p[0]), {q[0]}};
    case 14:
      return {Rz(p[0]), {q[0]}};
    case 15:
      return {U(p[0], p[1], p[2], p[3]), {q[0]}};
    case 16:
      return {SwapMatrix(), {q[0], q[1]}};
    case 17:
      // Replay passes q[0] to the simulator as the control, so q[0] goes last here to become the
      // high local bit.
      return {Controlled(X()), {q[1], q[0]}};
    case 18:
      return {Controlled(Y()), {q[1], q[0]}};
    case 19:
      return {Controlled(Z()), {q[1], q[0]}};
    case 20:
      return {Controlled(Phase(p[0])), {q[1], q[0]}};
    case 21:
      return {Controlled(Rx(p[0])), {q[1], q[0]}};
    case 22:
      return {Controlled(Ry(p[0])), {q[1], q[0]}};
    case 23:
      return {Controlled(Rz(p[0])), {q[1], q[0]}};
    case 24:
      return {Controlled(H()), {q[1], q[0]}};
    case 25:
      return {Controlled(Sx()), {q[1], q[0]}};
    case 26:
      return {Controlled(Sx().adjoint()), {q[1], q[0]}};
    case 27:
      return {Controlled(U(p[0], p[1], p[2], p[3])), {q[1], q[0]}};
    case 28: {  // controlled swap: control q[0], swapped pair q[1], q[2]
      Matrix m = Matrix::Identity(8, 8);
      // Local order is (q[1], q[2], q[0]), so indices 5 = 101 and 6 = 110 are the two states with
      // the control set and the pair differing; exchanging them swaps the pair.
      m(5, 5) = m(6, 6) = 0.0;
      m(5, 6) = m(6, 5) = 1.0;
      return {m, {q[1], q[2], q[0]}};
    }
    case 29: {  // Toffoli: controls q[0], q[1], target q[2]
      Matrix m = Matrix::Identity(8, 8);
      // Local order is (q[2], q[0], q[1]), so 6 and 7 are the states with both controls set;
      // exchanging them flips the target bit.
      m(6, 6) = m(7, 7) = 0.0;
      m(6, 7) = m(7, 6) = 1.0;
      return {m, {q[2], q[0], q[1]}};
    }
    case 30:
      return {g.generic, {q[0]}};
    // Any kind above 30, not just 31, is read as a generic two-qubit gate, in step with Replay's
    // default branch.
    default:
      return {g.generic, {q[0], q[1]}};
  }
}

inline void Apply(Vector& psi, const GateCall& g, size_t n) {
  const auto [m, qubits] = LocalForm(g);
  // The full operator is formed afresh for each call, costing O(4^n) memory and time per gate.
  psi = Embed(m, qubits, n) * psi;
}

// Each case passes qubits and params in the order LocalForm reads them, so Apply and Replay
// describe the same operation.
inline void Replay(Simulators::ISimulator& sim, const GateCall& g) {
  const auto& q = g.qubits;
  const auto& p = g.params;
  switch (g.kind) {
    case 0:
      sim.ApplyP(q[0], p[0]);
      break;
    case 1:
      sim.ApplyX(q[0]);
      break;
    case 2:
      sim.ApplyY(q[0]);
      break;
    case 3:
      sim.ApplyZ(q[0]);
      break;
    case 4:
      sim.ApplyH(q[0]);
      break;
    case 5:
      sim.ApplyS(q[0]);
      break;
    case 6:
      sim.ApplySDG(q[0]);
      break;
    case 7:
      sim.ApplyT(q[0]);
      break;
    case 8:
      sim.ApplyTDG(q[0]);
      break;
    case 9:
      sim.ApplySx(q[0]);
      break;
    case 10:
      sim.ApplySxDAG(q[0]);
      break;
    case 11:
      sim.ApplyK(q[0]);
      break;
    case 12:
      sim.ApplyRx(q[0], p[0]);
      break;
    case 13:
      sim.ApplyRy(q[0], p[0]);
      break;
    case 14:
      sim.ApplyRz(q[0], p[0]);
      break;
    case 15:
      sim.ApplyU(q[0], p[0], p[1], p[2], p[3]);
      break;
    case 16:
      sim.ApplySwap(q[0], q[1]);
      break;
    case 17:
      sim.ApplyCX(q[0], q[1]);
      break;
    case 18:
      sim.ApplyCY(q[0], q[1]);
      break;
    case 19:
      sim.ApplyCZ(q[0], q[1]);
      break;
    case 20:
      sim.ApplyCP(q[0], q[1], p[0]);
      break;
    case 21:
      sim.ApplyCRx(q[0], q[1], p[0]);
      break;
    case 22:
      sim.ApplyCRy(q[0], q[1], p[0]);
      break;
    case 23:
      sim.ApplyCRz(q[0], q[1], p[0]);
      break;
    case 24:
      sim.ApplyCH(q[0], q[1]);
      break;
    case 25:
      sim.ApplyCSx(q[0], q[1]);
      break;
    case 26:
      sim.ApplyCSxDAG(q[0], q[1]);
      break;
    case 27:
      sim.ApplyCU(q[0], q[1], p[0], p[1], p[2], p[3]);
      break;
    case 28:
      sim.ApplyCSwap(q[0], q[1], q[2]);
      break;
    case 29:
      sim.ApplyCCX(q[0], q[1], q[2]);
      break;
    case 30:
      sim.ApplyGenericOneQubitGate(q[0], g.generic);
      break;
    default:
      sim.ApplyGenericTwoQubitGate(q[0], q[1], g.generic);
      break;
  }
}

/// A Haar-ish random unitary (QR of a complex Gaussian matrix).
inline Matrix RandomUnitary(Eigen::Index dim, std::mt19937_64& rng) {
  // Default-constructed, this is the standard normal with mean 0 and deviation 1, used for both
  // the real and the imaginary parts.
  std::normal_distribution<double> normal;
  Matrix a(dim, dim);
  for (Eigen::Index i = 0; i < dim; ++i)
    for (Eigen::Index j = 0; j < dim; ++j) a(i, j) = Complex(normal(rng), normal(rng));
  // The Q factor of a full-rank complex matrix is unitary. The phases on R's diagonal are not
  // normalised, which is why the distribution is only close to Haar.
  Eigen::HouseholderQR<Matrix> qr(a);
  // householderQ yields a Householder sequence, which becomes a dense dim by dim matrix on return.
  return qr.householderQ();
}

inline size_t Arity(int kind) {
  // Kinds 0 to 15 and 30 take one qubit, 16 to 27 and 31 take two, and every other kind takes
  // three.
  if (kind <= 15 || kind == 30) return 1;
  if (kind <= 27 || kind == 31) return 2;
  return 3;
}

/// `count` random calls on n >= 3 qubits covering every kind in turn.
inline std::vector<GateCall> RandomCircuit(size_t n, size_t count, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> angle(-kPi, kPi);
  std::vector<GateCall> calls;
  for (size_t c = 0; c < count; ++c) {
    GateCall g;
    // Kinds cycle with c, so a count of 64 holds each of the 32 kinds exactly twice.
    g.kind = static_cast<int>(c % 32);
    std::vector<size_t> pool(n);
    for (size_t i = 0; i < n; ++i) pool[i] = i;
    // Taking the head of a shuffled list of all qubits gives distinct qubits. This is why
    // three-qubit kinds need n >= 3.
    std::shuffle(pool.begin(), pool.end(), rng);
    g.qubits.assign(pool.begin(), pool.begin() + static_cast<long>(Arity(g.kind)));
    // Four angles are always drawn, so every kind finds p[0] to p[3] present whether or not it
    // uses them.
    for (int i = 0; i < 4; ++i) g.params.push_back(angle(rng));
    if (g.kind == 30) g.generic = RandomUnitary(2, rng);
    if (g.kind == 31) g.generic = RandomUnitary(4, rng);
    calls.push_back(std::move(g));
  }
  // Shuffling removes the cyclic kind order, so neighbouring calls have unrelated kinds.
  std::shuffle(calls.begin(), calls.end(), rng);
  return calls;
}

/// RandomCircuit without the generic matrices: the thirty named kinds that a
/// circuit can hold.
inline std::vector<GateCall> RandomNamedCircuit(size_t n, size_t count, std::mt19937_64& rng) {
  std::vector<GateCall> calls;
  // Filtering after generation makes the result shorter than count; count 32 yields 30 calls.
  for (auto& g : RandomCircuit(n, count, rng))
    if (g.kind < 30) calls.push_back(std::move(g));
  return calls;
}

/// <psi| P |psi> for a Pauli string (character i on qubit i).
inline double PauliExpectation(const Vector& psi, const std::string& pauli, size_t n) {
  Vector phi = psi;
  // Characters past n are ignored, and any letter other than X, Y or Z, such as I, leaves its
  // qubit untouched.
  for (size_t q = 0; q < pauli.size() && q < n; ++q) {
    // The cast to unsigned char keeps std::toupper defined for negative char values.
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(pauli[q])));
    if (c == 'X') phi = Embed(X(), {q}, n) * phi;
    if (c == 'Y') phi = Embed(Y(), {q}, n) * phi;
    if (c == 'Z') phi = Embed(Z(), {q}, n) * phi;
  }
  // Eigen's dot conjugates its first argument, giving <psi|P|psi>. A product of Paulis on distinct
  // qubits is Hermitian, so only the real part carries the value.
  return psi.dot(phi).real();
}

}  // namespace TestReference
