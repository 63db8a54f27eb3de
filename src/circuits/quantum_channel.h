#pragma once

#include <Eigen/Dense>
#include <cstddef>
#include <vector>

namespace Circuits {

/// A validated quantum channel: Kraus operators K_1 ... K_m of a common
/// power-of-two dimension d = 2^num_qubits, all entries finite, and
/// sum K^dagger K equal to the identity within d * 1e-10 (Frobenius norm).
///
/// Every way of making a record validates it; construction throws
/// std::invalid_argument and returns nothing when the operators fail.
struct QuantumChannel {
  using Matrix = Eigen::MatrixXcd;

  /// Takes the operators over and validates them.
  explicit QuantumChannel(std::vector<Matrix>&& operators);

  /// Runs the checks in their fixed order and sets `num_qubits` on success.
  void Validate();

  std::vector<Matrix> kraus_operators;
  size_t num_qubits = 0;
};

}  // namespace Circuits
