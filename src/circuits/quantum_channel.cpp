/*
 * Validates a Kraus channel and derives its qubit count from the operator dimension. The
 * constructor takes the operators over and runs Validate at once.
 */
#include "circuits/quantum_channel.h"

#include <cmath>
#include <stdexcept>

namespace Circuits {

QuantumChannel::QuantumChannel(std::vector<Matrix>&& operators) : kraus_operators(std::move(operators)) { Validate(); }

// The qubit count changes only once every check has passed: a failed
// re-validation leaves the record's count as it was.
void QuantumChannel::Validate() {
  if (kraus_operators.empty())
    throw std::invalid_argument("A quantum channel must contain at least one Kraus operator");

  const Eigen::Index d = kraus_operators.front().rows();
  if (d <= 1 || kraus_operators.front().cols() != d)
    throw std::invalid_argument("Kraus operators must be nonempty square qubit matrices");

  size_t qubits = 0;
  Eigen::Index rest = d;
  // Halves the dimension until it is odd. For example, d = 8 gives 3 qubits with rest 1, while d =
  // 6 stops at rest 3 and is rejected.
  while (rest > 1 && rest % 2 == 0) {
    rest /= 2;
    ++qubits;
  }
  if (rest != 1) throw std::invalid_argument("Kraus-operator dimensions must be powers of two");

  Matrix sum = Matrix::Zero(d, d);
  for (const Matrix& k : kraus_operators) {
    if (k.rows() != d || k.cols() != d)
      throw std::invalid_argument("All Kraus operators must have the same dimensions");
    for (Eigen::Index j = 0; j < k.cols(); ++j)
      for (Eigen::Index i = 0; i < k.rows(); ++i)
        if (!std::isfinite(k(i, j).real()) || !std::isfinite(k(i, j).imag()))
          throw std::invalid_argument("Kraus operators must contain only finite values");
    // Shape and finiteness are checked first, so no bad entry enters the running sum of K^dagger
    // K.
    sum.noalias() += k.adjoint() * k;
  }

  sum -= Matrix::Identity(d, d);
  // The tolerance grows with the dimension: for d = 4 it is 4e-10.
  if (sum.norm() > static_cast<double>(d) * 1e-10)
    throw std::invalid_argument("Kraus operators do not define a trace-preserving channel");
  num_qubits = qubits;
}

}  // namespace Circuits
