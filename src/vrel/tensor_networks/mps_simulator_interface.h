#pragma once

// The matrix-product-state engine's interface and its saved-state records.
//
// A pure state of n qubits is a chain of n rank-3 site tensors ("Gamma",
// indices (left bond, physical, right bond), first index fastest) joined by
// n-1 bond vectors ("Lambda", the normalised singular values of the last split
// of that bond, largest first):
//   |psi> = sum_p Gamma_0[p_0] diag(Lambda_0) Gamma_1[p_1] ... Gamma_{n-1}[p_{n-1}] |p_0 ... p_{n-1}>.
// Inside the engine every index is a site; the wrapper (mps_simulator.h) keeps a
// qubit-to-site layout and works in qubit indices.

#include <Eigen/Dense>
#include <complex>
#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <unsupported/Eigen/CXX11/Tensor>
#include <vector>

#include "vrel/gates/quantum_gates.h"

namespace Vrel {
namespace TensorNetworks {

using SiteTensor = Eigen::Tensor<std::complex<double>, 3>;
using BondVector = Eigen::VectorXd;

/// A snapshot of an engine; held by shared pointer.
class MPSSimulatorStateInterface {
 public:
  virtual ~MPSSimulatorStateInterface() = default;
};

/// The chain: bond vectors and site tensors, site order.
class MPSSimulatorBaseState : public MPSSimulatorStateInterface {
 public:
  std::vector<BondVector> lambdas;
  std::vector<SiteTensor> gammas;
};

/// The chain and the wrapper's layout (qubit -> site and site -> qubit).
class MPSSimulatorState : public MPSSimulatorBaseState {
 public:
  std::vector<int64_t> qubits_map;
  std::vector<int64_t> qubits_map_inv;
};

/// The 35 operations every form of the engine offers. The engine (Base/Impl)
/// reads indices as sites, the wrapper as qubits.
class MPSSimulatorInterface {
 public:
  using Complex = std::complex<double>;
  using QuantumGate = Gates::QuantumGate<Eigen::MatrixXcd>;
  using AppliedGate = Gates::AppliedGate<Eigen::MatrixXcd>;
  using Outcomes = std::unordered_map<int64_t, bool>;
  using StatePtr = std::shared_ptr<MPSSimulatorStateInterface>;

  virtual ~MPSSimulatorInterface() = default;

  virtual size_t GetNumberOfQubits() const = 0;
  /// Every site |0>, every bond [1.0].
  virtual void Clear() = 0;
  virtual void InitializeToAllOnes() = 0;
  /// Clear, then that site |1> (an index outside the register leaves |0...0>).
  virtual void InitializeToSingleOne(int64_t site) = 0;
  /// Entry i is the value of index i; missing entries are 0. More entries than
  /// the register holds: std::invalid_argument "Basis state has more bits than
  /// the MPS register", nothing changed.
  virtual void InitializeToBasisState(const std::vector<bool>& bits) = 0;
  /// Bit i of the value is index i. A value >= 2^n throws the same error as the
  /// vector form; nothing changed.
  virtual void InitializeToBasisState(uint64_t bits) = 0;

  virtual void SetMaxBondDimension(int64_t limit) = 0;
  virtual void SetSingularValueThreshold(double threshold) = 0;
  virtual void DisableMaxBondDimension() = 0;
  virtual void DisableSingularValueThreshold() = 0;
  virtual bool SetTruncationMode(int32_t mode) = 0;
  virtual int32_t GetTruncationMode() const = 0;
  /// Cuts every bond above the limit (nothing when the limit is off).
  virtual void Trim() = 0;
  /// Left-to-right, then right-to-left re-splits without truncation.
  virtual void Recanonicalize() = 0;

  /// All 2^n amplitudes (n <= 31; more throw std::runtime_error "Too many
  /// qubits to compute the state vector").
  virtual Eigen::VectorXcd GetStateVector() const = 0;
  /// Text dump to standard output.
  virtual void Print() const = 0;

  /// One- or two-qubit gate; a controlled gate takes (target, control).
  virtual void ApplyGate(const QuantumGate& gate, int64_t q0, int64_t q1 = 0) = 0;
  /// The matrix on the gate's first and second qubit (the third is ignored).
  virtual void ApplyGate(const AppliedGate& gate) { ApplyGate(gate, gate.GetQubit0(), gate.GetQubit1()); }
  virtual void ApplyGates(const std::vector<AppliedGate>& gates) {
    for (const auto& g : gates) ApplyGate(g);
  }

  /// Measure and collapse.
  virtual bool MeasureQubit(int64_t index) = 0;
  virtual Outcomes Measure(const std::set<int64_t>& indices) = 0;
  /// One sample of indices 0 .. max(set) without collapse (the result holds
  /// every one of them).
  virtual Outcomes MeasureQubitsNoCollapse(const std::set<int64_t>& indices) = 0;
  virtual Outcomes MeasureNoCollapse() = 0;

  virtual double GetQubitProbability(int64_t index, bool zero) const = 0;
  virtual Complex GetAmplitude(const std::vector<bool>& bits) const = 0;
  /// 0 for an index >= 2^n (never aliased onto a smaller index).
  virtual Complex GetAmplitude(uint64_t index) const = 0;
  virtual double GetBasisStateProbability(const std::vector<bool>& bits) const = 0;
  virtual double GetBasisStateProbability(uint64_t index) const = 0;

  virtual StatePtr GetState() const = 0;
  /// Copies the chain in; a null pointer changes nothing.
  virtual void SetState(const StatePtr& state) = 0;
  /// Exchanges the chains; a null pointer changes nothing.
  virtual void SetState(StatePtr& state, bool take_over) = 0;

  virtual void MoveQubitsToFront(const std::set<int64_t>& qubits) {}

  /// <psi| O_m ... O_1 |psi> of one-qubit operators.
  virtual Complex ExpectationValue(const std::vector<AppliedGate>& operators) = 0;
  virtual Complex GetZeroStateAmplitude() const = 0;
};

}  // namespace TensorNetworks
}  // namespace Vrel
