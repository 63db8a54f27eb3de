#pragma once

// Dense references for the engine tests, written from the mathematics: Kronecker
// products and basis permutations, independent of the engines' kernels and of
// GetOperatorMatrix.

#include <Eigen/Dense>
#include <complex>
#include <cstddef>
#include <random>
#include <vector>

namespace TestRef {

using Complex = std::complex<double>;

/// Kronecker product a (x) b; a acts on the high bits of the result's index.
inline Eigen::MatrixXcd Kron(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
  Eigen::MatrixXcd r(a.rows() * b.rows(), a.cols() * b.cols());
  for (Eigen::Index i = 0; i < a.rows(); ++i)
    for (Eigen::Index j = 0; j < a.cols(); ++j)
      r.block(i * b.rows(), j * b.cols(), b.rows(), b.cols()) = a(i, j) * b;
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

}  // namespace TestRef
