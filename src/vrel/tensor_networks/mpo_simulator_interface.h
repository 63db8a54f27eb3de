#pragma once

// The matrix-product-operator engine's interface and its saved-state records.
//
// A mixed state rho of n qubits is a chain of n rank-4 site tensors ("Gamma",
// indices (left bond, ket, bra, right bond), column-major: element (l, k, b, r)
// at l + L*(k + 2*(b + 2*r))) joined by n-1 bond vectors ("Lambda", real
// non-negative weights):
//   rho = sum over bonds of Gamma_0 Lambda_0 Gamma_1 ... Lambda_{n-2} Gamma_{n-1},
// the kets of all sites forming the row of rho and the bras its column (site 0
// the least significant bit). Inside the engine every index is a site; the
// wrapper (mpo_simulator.h) keeps a qubit-to-site map and works in qubits.
// The trace of rho is not held at 1: truncation changes it unless trace
// restoration is on, and every normalised read-out divides by it.

#include <Eigen/Dense>
#include <complex>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unsupported/Eigen/CXX11/Tensor>
#include <utility>
#include <vector>

#include "vrel/gates/quantum_gates.h"

namespace Vrel {
namespace TensorNetworks {

using MpoSiteTensor = Eigen::Tensor<std::complex<double>, 4>;
using MpoBondVector = Eigen::VectorXd;

/// A snapshot of an engine; held by shared pointer.
class MPOSimulatorStateInterface {
 public:
  virtual ~MPOSimulatorStateInterface() = default;
};

/// The chain: bond vectors and site tensors, site order.
class MPOSimulatorBaseState : public MPOSimulatorStateInterface {
 public:
  std::vector<MpoBondVector> lambdas;
  std::vector<MpoSiteTensor> gammas;
};

/// The chain and the wrapper's maps (qubit -> site and site -> qubit).
class MPOSimulatorState : public MPOSimulatorBaseState {
 public:
  std::vector<int64_t> qubits_map;
  std::vector<int64_t> qubits_map_inv;
};

/// The operations every form of the engine offers. The engine (Base/Impl)
/// reads indices as sites, the wrapper as qubits. Bad indices throw
/// std::out_of_range "Qubit index out of bounds" before anything changes.
class MPOSimulatorInterface {
 public:
  using Complex = std::complex<double>;
  using QuantumGate = Gates::QuantumGate<Eigen::MatrixXcd>;
  using AppliedGate = Gates::AppliedGate<Eigen::MatrixXcd>;
  using Outcomes = std::unordered_map<int64_t, bool>;
  using StatePtr = std::shared_ptr<MPOSimulatorStateInterface>;
  using BasisMixture = std::vector<std::pair<std::vector<bool>, double>>;
  using IndexMixture = std::vector<std::pair<uint64_t, double>>;

  virtual ~MPOSimulatorInterface() = default;

  virtual size_t GetNumberOfQubits() const = 0;
  /// Every site |0><0|, every bond [1.0].
  virtual void Clear() = 0;
  virtual void InitializeToAllOnes() = 0;
  /// Clear, then that index |1><1| (an index outside leaves the cleared state).
  virtual void InitializeToSingleOne(int64_t index) = 0;
  /// Entry i is index i, missing entries 0. More entries than the register:
  /// std::invalid_argument "Basis state has more bits than the MPO register".
  virtual void InitializeToBasisState(const std::vector<bool>& bits) = 0;
  /// Bit i of the value is index i; a value >= 2^n throws the same error.
  virtual void InitializeToBasisState(uint64_t bits) = 0;
  /// rho = sum_k w_k |b_k><b_k| / sum_k w_k over entries of positive weight
  /// (equal bit strings merge). Non-finite weights throw "Mixture weights must
  /// be finite"; an entry longer than the register throws "Mixture basis state
  /// has more bits than the MPO register"; no positive weight throws "Mixture
  /// must contain at least one valid positive weight". Nothing changes on
  /// failure.
  virtual void InitializeToMixtureOfBasisStates(const BasisMixture& mixture) = 0;
  /// The same with packed indices (bit i = index i); an index >= 2^n throws
  /// the entry-length error above.
  virtual void InitializeToMixtureOfBasisStates(const IndexMixture& mixture) = 0;

  virtual void SetMaxBondDimension(int64_t limit) = 0;
  virtual void SetSingularValueThreshold(double threshold) = 0;
  virtual void DisableMaxBondDimension() = 0;
  virtual void DisableSingularValueThreshold() = 0;
  virtual bool SetTruncationMode(int32_t mode) = 0;
  virtual int32_t GetTruncationMode() const = 0;
  /// Re-splits every bond longer than the limit (nothing when the limit is off).
  virtual void Trim() = 0;
  /// Left-to-right, then right-to-left re-splits without truncation.
  virtual void Recanonicalize() = 0;

  /// 0 ignore, 1 warn, 2 strict; anything else throws std::invalid_argument
  /// "Unrecognized Kraus completeness check mode".
  virtual bool SetKrausCompletenessCheckMode(int32_t mode) = 0;
  virtual int32_t GetKrausCompletenessCheckMode() const = 0;
  virtual void SetRestoreTraceAfterTruncation(bool on) = 0;
  virtual bool GetRestoreTraceAfterTruncation() const = 0;
  virtual void SetHermitizeAfterTruncation(bool on) = 0;
  virtual bool GetHermitizeAfterTruncation() const = 0;
  /// rho <- rho / Re(Tr rho). A trace that is not finite or whose real part is
  /// <= 2^-52 throws std::runtime_error "Cannot restore trace of an MPO operator
  /// whose trace is not safely positive"; nothing changes.
  virtual void RestoreTrace() = 0;
  /// rho <- (rho + rho^dagger) / 2.
  virtual void Hermitize() = 0;

  /// rho / Tr rho and rho as dense 2^n x 2^n matrices (n <= 13, more throw
  /// std::runtime_error "Too many qubits to build the full density matrix").
  virtual Eigen::MatrixXcd GetNormalizedDensityMatrix() const = 0;
  virtual Eigen::MatrixXcd GetDensityMatrix() const = 0;
  /// Text dump to standard output.
  virtual void Print() const = 0;

  /// rho <- O rho O^dagger for the gate's 2x2 or 4x4 matrix; a 4x4 matrix has
  /// local index bit(q0) + 2 * bit(q1).
  virtual void ApplyGate(const QuantumGate& gate, int64_t q0, int64_t q1 = 0) { ApplyOperator(gate, q0, q1); }
  virtual void ApplyGate(const AppliedGate& gate) { ApplyOperator(gate); }
  virtual void ApplyGates(const std::vector<AppliedGate>& gates) {
    for (const auto& g : gates) ApplyGate(g);
  }
  virtual void ApplyOperator(const QuantumGate& gate, int64_t q0, int64_t q1 = 0) = 0;
  virtual void ApplyOperator(const AppliedGate& gate) = 0;
  virtual void ApplyOperators(const std::vector<AppliedGate>& gates) {
    for (const auto& g : gates) ApplyOperator(g);
  }
  /// O rho O^dagger / Tr(O rho O^dagger). A resulting trace that is not safely
  /// positive (finite, real part > 2^-52) throws std::runtime_error "Cannot
  /// normalize an MPO state with zero or non-finite trace" and restores rho.
  virtual void ApplyOperatorAndNormalize(const QuantumGate& gate, int64_t q0, int64_t q1 = 0) = 0;
  virtual void ApplyOperatorAndNormalize(const AppliedGate& gate) = 0;
  /// rho <- sum_K K rho K^dagger (all 2x2 on q0, or all 4x4 on (q0, q1)).
  virtual void ApplyKrausChannel(const std::vector<Eigen::MatrixXcd>& kraus, int64_t q0, int64_t q1 = 0) = 0;
  virtual void ApplyKrausChannel(const std::vector<AppliedGate>& kraus) = 0;

  /// Measure and collapse (rho ends with trace 1).
  virtual bool MeasureQubit(int64_t index) = 0;
  virtual Outcomes Measure(const std::set<int64_t>& indices) = 0;
  /// Probability of 0 (zero = true) or 1, relative to the trace.
  virtual double GetQubitProbability(int64_t index, bool zero) const = 0;
  /// One sample of the listed indices without collapse.
  virtual Outcomes MeasureQubitsNoCollapse(const std::set<int64_t>& indices) = 0;
  virtual Outcomes MeasureNoCollapse() = 0;
  virtual void MoveQubitsToFront(const std::set<int64_t>& indices) = 0;

  /// <row| rho |column> (not normalised).
  virtual Complex GetMatrixElement(const std::vector<bool>& row, const std::vector<bool>& column) const = 0;
  virtual Complex GetMatrixElement(uint64_t row, uint64_t column) const = 0;
  /// <b| rho |b> / Tr rho (0 when the trace is near zero).
  virtual double GetBasisStateProbability(const std::vector<bool>& bits) const;
  virtual double GetBasisStateProbability(uint64_t bits) const;

  virtual Complex Trace() const = 0;
  virtual Complex TraceOfSquare() const = 0;
  virtual double Purity() const = 0;
  virtual double HermiticityResidual() const = 0;
  virtual bool IsHermitian(double tolerance) const = 0;
  /// The normalised reduced density matrix of the kept indices; bit m of its
  /// index belongs to kept[m]. More than 13 kept indices throw std::length_error.
  virtual Eigen::MatrixXcd PartialTrace(const std::vector<int64_t>& kept) const = 0;
  /// Tr(sigma^dagger rho) / (Tr rho conj(Tr sigma)).
  virtual Complex Overlap(const MPOSimulatorInterface& other) const = 0;
  /// <psi| rho |psi> / Tr rho, clamped to [0, 1].
  virtual double FidelityWithStatevector(const Eigen::VectorXcd& psi) const = 0;
  virtual Complex ExpectationValue(const std::string& pauli) const = 0;
  virtual Complex PauliStringTrace(const std::string& pauli) const = 0;

  virtual StatePtr GetState() const = 0;
  /// A null pointer changes nothing; a bad snapshot throws before any change.
  virtual void SetState(const StatePtr& state) = 0;
  /// The taking form: the snapshot's chain is moved in.
  virtual void SetState(StatePtr&& state) = 0;
};

/// Clamps a probability computed with rounding: (-1e-12, 0) -> 0 and
/// (1, 1 + 1e-12) -> 1; any other value is returned unchanged.
double ClampMpoProbability(double x);

}  // namespace TensorNetworks
}  // namespace Vrel
