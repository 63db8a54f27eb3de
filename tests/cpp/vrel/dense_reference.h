#pragma once

// Dense references for the engine tests, written from the mathematics: Kronecker
// products and basis permutations, independent of the engines' kernels and of
// GetOperatorMatrix.

#include <Eigen/Dense>
#include <complex>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace TestRef {

using Complex = std::complex<double>;

/// Kronecker product a (x) b; a acts on the high bits of the result's index.
inline Eigen::MatrixXcd Kron(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
  Eigen::MatrixXcd r(a.rows() * b.rows(), a.cols() * b.cols());
  for (Eigen::Index i = 0; i < a.rows(); ++i)
    for (Eigen::Index j = 0; j < a.cols(); ++j) r.block(i * b.rows(), j * b.cols(), b.rows(), b.cols()) = a(i, j) * b;
  return r;
}

/// Permutation matrix P with P|x> = |y>, bit m of y = bit order[m] of x, where
/// order lists every qubit of an n-qubit register once.
inline Eigen::MatrixXcd QubitPermutation(size_t n, const std::vector<size_t>& order) {
  const size_t dim = size_t{1} << n;
  Eigen::MatrixXcd p = Eigen::MatrixXcd::Zero(dim, dim);
  for (size_t x = 0; x < dim; ++x) {
    size_t y = 0;
    for (size_t m = 0; m < n; ++m) y |= ((x >> order[m]) & 1) << m;
    p(y, x) = 1;
  }
  return p;
}

/// A k-qubit matrix in local order (qubits[0] least significant) acting on the
/// listed qubits of an n-qubit register: move the listed qubits to the bottom,
/// apply I (x) G, move them back.
inline Eigen::MatrixXcd Embed(const Eigen::MatrixXcd& g, size_t n, const std::vector<size_t>& qubits) {
  std::vector<size_t> order(qubits);
  for (size_t q = 0; q < n; ++q) {
    bool used = false;
    for (size_t u : qubits) used |= (u == q);
    if (!used) order.push_back(q);
  }
  const Eigen::MatrixXcd p = QubitPermutation(n, order);
  const size_t rest = size_t{1} << (n - qubits.size());
  return p.transpose() * Kron(Eigen::MatrixXcd::Identity(rest, rest), g) * p;
}

/// The gate applied straight from its definition, for registers too large
/// for a dense matrix: out_i = sum_c G(local(i), c) psi[i with its gate bits
/// replaced by c].
inline Eigen::VectorXcd ApplyLocal(const Eigen::MatrixXcd& g, const std::vector<size_t>& qubits,
                                   const Eigen::VectorXcd& psi) {
  const size_t k = qubits.size();
  size_t gateMask = 0;
  for (size_t q : qubits) gateMask |= size_t{1} << q;
  Eigen::VectorXcd out(psi.size());
  for (Eigen::Index i = 0; i < psi.size(); ++i) {
    size_t row = 0;
    for (size_t m = 0; m < k; ++m) row |= ((static_cast<size_t>(i) >> qubits[m]) & 1) << m;
    Complex acc = 0;
    for (size_t c = 0; c < (size_t{1} << k); ++c) {
      size_t j = static_cast<size_t>(i) & ~gateMask;
      for (size_t m = 0; m < k; ++m) j |= ((c >> m) & 1) << qubits[m];
      acc += g(row, c) * psi(j);
    }
    out(i) = acc;
  }
  return out;
}

/// Tensor product of Pauli letters, letter k acting on qubit k.
inline Eigen::MatrixXcd PauliMatrix(const std::string& letters) {
  Eigen::MatrixXcd result = Eigen::MatrixXcd::Identity(1, 1);
  for (char ch : letters) {
    Eigen::MatrixXcd p(2, 2);
    switch (ch) {
      case 'X':
      case 'x':
        p << 0, 1, 1, 0;
        break;
      case 'Y':
      case 'y':
        p << 0, Complex(0, -1), Complex(0, 1), 0;
        break;
      case 'Z':
      case 'z':
        p << 1, 0, 0, -1;
        break;
      default:
        p << 1, 0, 0, 1;
        break;
    }
    result = Kron(p, result);  // later letters act on higher qubits
  }
  return result;
}

/// A random density matrix of rank r: A A^dagger / Tr.
inline Eigen::MatrixXcd RandomDensityMatrix(size_t n, size_t rank, std::mt19937_64& rng) {
  std::normal_distribution<double> nd;
  const size_t d = size_t{1} << n;
  Eigen::MatrixXcd a(d, rank);
  for (size_t i = 0; i < d; ++i)
    for (size_t j = 0; j < rank; ++j) a(i, j) = Complex(nd(rng), nd(rng));
  Eigen::MatrixXcd rho = a * a.adjoint();
  return rho / rho.trace();
}

/// Largest |difference| between two vectors or matrices.
template <class A, class B>
double MaxAbsDiff(const A& a, const B& b) {
  return (a - b).cwiseAbs().maxCoeff();
}

inline Eigen::VectorXcd RandomState(size_t n, std::mt19937_64& rng) {
  std::normal_distribution<double> nd;
  Eigen::VectorXcd v(size_t{1} << n);
  for (Eigen::Index i = 0; i < v.size(); ++i) v(i) = Complex(nd(rng), nd(rng));
  return v / v.norm();
}

/// A Haar-like random unitary of dimension d (QR of a Gaussian matrix).
inline Eigen::MatrixXcd RandomUnitary(size_t d, std::mt19937_64& rng) {
  std::normal_distribution<double> nd;
  Eigen::MatrixXcd a(d, d);
  for (size_t i = 0; i < d; ++i)
    for (size_t j = 0; j < d; ++j) a(i, j) = Complex(nd(rng), nd(rng));
  Eigen::HouseholderQR<Eigen::MatrixXcd> qr(a);
  return qr.householderQ();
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

}  // namespace TestRef
