/*
 * Checks how QuantumChannel validates a list of Kraus operators. It must refuse, each with its
 * exact message, an empty list, non-square operators or ones with a dimension that is not a power
 * of two, mixed sizes, non-finite entries and sets whose sum K^dagger K is not the identity. A
 * valid list sets num_qubits from the operator dimension. kraus_operators can be edited and
 * Validate called again. Pauli supplies the 2x2 building blocks for the flip and depolarising
 * channels.
 */
#include "circuits/quantum_channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>
#include <unsupported/Eigen/KroneckerProduct>
#include <vector>

using Circuits::QuantumChannel;
using Matrix = Eigen::MatrixXcd;
using std::complex;

namespace {

// Any character other than X, Y or Z, including 'I', gives the identity.
Matrix Pauli(char p) {
  Matrix m(2, 2);
  const complex<double> i(0, 1);
  switch (p) {
    case 'X':
      m << 0, 1, 1, 0;
      break;
    case 'Y':
      m << 0, -i, i, 0;
      break;
    case 'Z':
      m << 1, 0, 0, -1;
      break;
    default:
      m = Matrix::Identity(2, 2);
  }
  return m;
}

}  // namespace

TEST(QuantumChannel, RejectsInvalidOperatorsWithTheirMessage) {
  Matrix nan_op = Matrix::Identity(2, 2);
  nan_op(0, 1) = complex<double>(0, std::numeric_limits<double>::quiet_NaN());
  Matrix inf_op = Matrix::Identity(2, 2);
  inf_op(1, 0) = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<Matrix> ops;
    const char* message;
  };
  std::vector<Case> cases = {
      {{}, "A quantum channel must contain at least one Kraus operator"},
      {{Matrix::Identity(1, 1)}, "Kraus operators must be nonempty square qubit matrices"},
      {{Matrix::Identity(2, 4)}, "Kraus operators must be nonempty square qubit matrices"},
      {{Matrix(0, 0)}, "Kraus operators must be nonempty square qubit matrices"},
      {{Matrix::Identity(3, 3)}, "Kraus-operator dimensions must be powers of two"},
      {{Matrix::Identity(6, 6)}, "Kraus-operator dimensions must be powers of two"},
      {{Matrix::Identity(2, 2) * std::sqrt(0.5), Matrix::Identity(4, 4)},
       "All Kraus operators must have the same dimensions"},
      {{nan_op}, "Kraus operators must contain only finite values"},
      {{inf_op}, "Kraus operators must contain only finite values"},
      {{Matrix::Identity(2, 2) * 0.5}, "Kraus operators do not define a trace-preserving channel"},
      {{Pauli('X') * std::sqrt(0.5), Pauli('Z') * 0.7}, "Kraus operators do not define a trace-preserving channel"},
  };
  for (auto& c : cases) {
    try {
      // Moving the list in is why cases is not const.
      QuantumChannel channel(std::move(c.ops));
      ADD_FAILURE() << "accepted: expected " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(QuantumChannel, ValidChannelsReportTheirQubitCount) {
  QuantumChannel identity({Matrix::Identity(2, 2)});
  EXPECT_EQ(identity.num_qubits, 1u);

  // Each operator contributes 0.5 I, so the sum is the identity.
  QuantumChannel flip({Pauli('I') * std::sqrt(0.5), Pauli('X') * std::sqrt(0.5)});
  EXPECT_EQ(flip.num_qubits, 1u);
  EXPECT_EQ(flip.kraus_operators.size(), 2u);

  // Two-qubit depolarising channel: all 16 Pauli products with weight 1/16.
  std::vector<Matrix> ops;
  // Every Pauli product squares to the identity, so 16 * 0.25^2 = 1 and the sum is I4.
  for (char a : {'I', 'X', 'Y', 'Z'})
    for (char b : {'I', 'X', 'Y', 'Z'}) ops.push_back(Eigen::kroneckerProduct(Pauli(a), Pauli(b)).eval() * 0.25);
  QuantumChannel depolarising(std::move(ops));
  EXPECT_EQ(depolarising.num_qubits, 2u);

  // QuantumChannel itself accepts three qubits; the one-or-two-qubit limit belongs to
  // QuantumChannelOperation.
  QuantumChannel three({Matrix::Identity(8, 8)});
  EXPECT_EQ(three.num_qubits, 3u);
}

TEST(QuantumChannel, AmplitudeDampingIsComplete) {
  const double gamma = 0.3;
  Matrix k0(2, 2), k1(2, 2);
  // k0^dagger k0 = diag(1, 1 - gamma) and k1^dagger k1 = diag(0, gamma), which sum to the
  // identity.
  k0 << 1, 0, 0, std::sqrt(1 - gamma);
  k1 << 0, std::sqrt(gamma), 0, 0;
  QuantumChannel damping({k0, k1});
  Matrix sum = Matrix::Zero(2, 2);
  for (const auto& k : damping.kraus_operators) sum += k.adjoint() * k;
  EXPECT_TRUE(sum.isApprox(Matrix::Identity(2, 2), 1e-14));
}

TEST(QuantumChannel, ToleranceScalesWithDimension) {
  // A deviation of 1.5e-10 in the completeness sum passes for d = 2
  // (bound 2e-10) and one of 3e-10 fails.
  Matrix ok = Matrix::Identity(2, 2);
  ok(0, 0) = std::sqrt(1.0 + 1.5e-10);
  EXPECT_NO_THROW(QuantumChannel({ok}));
  Matrix bad = Matrix::Identity(2, 2);
  bad(0, 0) = std::sqrt(1.0 + 3e-10);
  EXPECT_THROW(QuantumChannel({bad}), std::invalid_argument);
}

TEST(QuantumChannel, CopiesAreIndependent) {
  QuantumChannel a({Matrix::Identity(2, 2)});
  // The copy holds its own matrices, so writing to b leaves a unchanged.
  QuantumChannel b = a;
  b.kraus_operators[0](0, 0) = 5.0;
  EXPECT_EQ(a.kraus_operators[0](0, 0), complex<double>(1.0));
  EXPECT_EQ(b.num_qubits, 1u);
}

// Regression: a failed re-validation reset the record's qubit count to 0.
TEST(QuantumChannel, FailedRevalidationKeepsTheQubitCount) {
  QuantumChannel channel({Matrix::Identity(4, 4)});
  ASSERT_EQ(channel.num_qubits, 2u);
  // The (0, 0) entry of the sum becomes 4, so the channel is no longer trace-preserving.
  channel.kraus_operators.front()(0, 0) = 2.0;
  EXPECT_THROW(channel.Validate(), std::invalid_argument);
  EXPECT_EQ(channel.num_qubits, 2u);
}
