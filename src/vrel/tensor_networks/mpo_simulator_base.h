#pragma once

// The data of the matrix-product-operator engine and every operation that only
// reads the chain or replaces it whole: initialisation, settings, the chain
// contraction behind all read-outs, diagnostics, sampling without collapse and
// saved states. The operations that change bonds live in MPOSimulatorImpl.

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>

#include "vrel/tensor_networks/bond_truncation.h"
#include "vrel/tensor_networks/mpo_simulator_interface.h"

namespace Vrel {
namespace TensorNetworks {

/// 2^-52: below it a trace counts as zero, and a normalising trace must have a
/// real part above it.
inline constexpr double kMpoTraceEpsilon = 2.220446049250313e-16;
/// Largest register the dense read-outs (density matrix, Hermiticity residual,
/// dense overlap) build, and the most qubits a partial trace keeps.
inline constexpr size_t kMpoDenseQubitLimit = 13;
/// Largest work array (amplitudes times bond dimension) of the fidelity with a
/// state vector.
inline constexpr uint64_t kMpoFidelityWorkLimit = uint64_t{1} << 25;

/// Finite, with a real part above 2^-52: the only traces the engine divides by.
inline bool IsSafelyPositiveTrace(std::complex<double> t) {
  return std::isfinite(t.real()) && std::isfinite(t.imag()) && t.real() > kMpoTraceEpsilon;
}

/// A qubit slot of an applied gate as a signed index (-1 when it does not fit).
inline int64_t ToSignedIndex(size_t q) { return q > static_cast<size_t>(INT64_MAX) ? -1 : static_cast<int64_t>(q); }

/// Whether a basis index fits an n-bit register.
inline bool FitsRegister(uint64_t index, size_t n) { return n >= 64 || index < (uint64_t{1} << n); }

class MPOSimulatorBase : public MPOSimulatorInterface {
 public:
  /// Coefficients C(ket, bra) of one site: the site enters a contraction as
  /// sum_{k,b} C(k, b) Gamma(., k, b, .).
  using SiteMap = std::function<Eigen::Matrix2cd(int64_t site)>;

  /// n sites |0><0|; n = 0 throws std::invalid_argument "MPOSimulator requires
  /// at least one qubit". The generator is seeded from (clock + seed).
  MPOSimulatorBase(size_t num_qubits, uint32_t seed);

  size_t GetNumberOfQubits() const override { return gammas_.size(); }
  void Clear() override;
  void InitializeToAllOnes() override;
  void InitializeToSingleOne(int64_t site) override;
  void InitializeToBasisState(const std::vector<bool>& bits) override;
  void InitializeToBasisState(uint64_t bits) override;
  void InitializeToMixtureOfBasisStates(const BasisMixture& mixture) override;
  void InitializeToMixtureOfBasisStates(const IndexMixture& mixture) override;

  void SetMaxBondDimension(int64_t limit) override { truncation_.SetMaxBondDimension(limit); }
  void SetSingularValueThreshold(double t) override { truncation_.SetSingularValueThreshold(t); }
  void DisableMaxBondDimension() override { truncation_.DisableMaxBondDimension(); }
  void DisableSingularValueThreshold() override { truncation_.DisableSingularValueThreshold(); }
  bool SetTruncationMode(int32_t mode) override { return truncation_.SetTruncationMode(mode); }
  int32_t GetTruncationMode() const override { return truncation_.GetTruncationMode(); }
  const TruncationSettings& GetTruncationSettings() const { return truncation_; }
  void SetTruncationSettings(const TruncationSettings& settings) { truncation_ = settings; }

  bool SetKrausCompletenessCheckMode(int32_t mode) override;
  int32_t GetKrausCompletenessCheckMode() const override { return kraus_mode_; }
  void SetRestoreTraceAfterTruncation(bool on) override { restore_trace_ = on; }
  bool GetRestoreTraceAfterTruncation() const override { return restore_trace_; }
  void SetHermitizeAfterTruncation(bool on) override { hermitize_ = on; }
  bool GetHermitizeAfterTruncation() const override { return hermitize_; }
  void RestoreTrace() override;

  Eigen::MatrixXcd GetNormalizedDensityMatrix() const override;
  Eigen::MatrixXcd GetDensityMatrix() const override { return BuildDensityMatrix(); }
  void Print() const override;

  double GetQubitProbability(int64_t site, bool zero) const override;
  Outcomes MeasureQubitsNoCollapse(const std::set<int64_t>& sites) override;
  Outcomes MeasureNoCollapse() override;
  /// Only checks the indices (the wrapper moves qubits).
  void MoveQubitsToFront(const std::set<int64_t>& sites) override;

  Complex GetMatrixElement(const std::vector<bool>& row, const std::vector<bool>& column) const override;
  Complex GetMatrixElement(uint64_t row, uint64_t column) const override;

  Complex Trace() const override;
  Complex TraceOfSquare() const override;
  double Purity() const override;
  double HermiticityResidual() const override;
  bool IsHermitian(double tolerance) const override;
  Eigen::MatrixXcd PartialTrace(const std::vector<int64_t>& kept) const override;
  /// Tensor path against another engine; the dense path (13-qubit limit)
  /// against any other implementation of the interface.
  Complex Overlap(const MPOSimulatorInterface& other) const override;
  /// psi has 2^n entries in site order ("Statevector dimension does not match
  /// the register" otherwise). 2^n times the largest bond dimension above
  /// kMpoFidelityWorkLimit throws std::length_error.
  double FidelityWithStatevector(const Eigen::VectorXcd& psi) const override;
  Complex ExpectationValue(const std::string& pauli) const override;
  Complex PauliStringTrace(const std::string& pauli) const override;

  StatePtr GetState() const override;
  void SetState(const StatePtr& state) override;
  void SetState(StatePtr&& state) override;

  // Helpers of the engine and its wrapper.
  static void SetSiteToBasisProjector(MpoSiteTensor& site, bool bit);
  void ScaleSite(int64_t site, Complex factor);
  std::vector<int64_t> GetBondDimensions() const;
  /// One left-to-right pass with the site map at every site (0 for no site).
  Complex ContractWithSiteFunctor(const SiteMap& map) const;
  /// RestoreTrace without the error: nothing happens on an unsafe trace.
  void RestoreTraceIfPositive();
  /// The snapshot as a validated base state (see SetState).
  const MPOSimulatorBaseState& LoadState(const StatePtr& state) const;
  /// Reseeds the generator from (low 32 bits, high 32 bits) of v, no clock.
  void Reseed(uint64_t v);
  /// x clamped to [0, 1] (NaN reads as 0). Nothing is written to any stream:
  /// values outside the range come from a truncated operator that is not
  /// positive, and the clamp is the answer for them.
  static double CheckMpoMeasurementProbability(double x);
  /// One sample of sites 0 .. last (clamped to the register), one draw per
  /// site, each bit drawn from its probability conditioned on the bits drawn
  /// before it. A near-zero trace throws std::runtime_error "Cannot sample an
  /// MPO state whose trace is zero" before any draw.
  Outcomes SampleSitesNoCollapse(int64_t last);

  const std::vector<MpoBondVector>& Lambdas() const { return lambdas_; }
  const std::vector<MpoSiteTensor>& Gammas() const { return gammas_; }
  std::vector<MpoBondVector>& MutableLambdas() { return lambdas_; }
  std::vector<MpoSiteTensor>& MutableGammas() { return gammas_; }

 protected:
  /// rho as a dense matrix in site order (0 x 0 for no site; more than 13
  /// sites throw).
  Eigen::MatrixXcd BuildDensityMatrix() const;
  void CheckSite(int64_t site) const;
  double Uniform() { return uniform_(generator_); }

  TruncationSettings truncation_;
  int32_t kraus_mode_ = 0;
  bool restore_trace_ = false;
  bool hermitize_ = false;
  std::vector<MpoBondVector> lambdas_;
  std::vector<MpoSiteTensor> gammas_;
  std::mt19937_64 generator_;
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
  Operators::ZeroProjection<Eigen::MatrixXcd> zero_projection_;
  Operators::OneProjection<Eigen::MatrixXcd> one_projection_;
};

}  // namespace TensorNetworks
}  // namespace Vrel
