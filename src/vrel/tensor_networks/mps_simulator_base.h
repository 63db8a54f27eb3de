#pragma once

// Data and read-only operations of the matrix-product-state engine, in site
// order: construction, basis-state initialisation, truncation settings, local
// probabilities, amplitudes, saved states, printing and the expansion into a
// dense state vector. Gate application, splits and measurement are the Impl's
// (mps_simulator_impl.h).

#include <Eigen/Dense>
#include <cstdint>
#include <random>
#include <vector>

#include "vrel/tensor_networks/bond_truncation.h"
#include "vrel/tensor_networks/mps_simulator_interface.h"

namespace Vrel {
namespace TensorNetworks {

class MPSSimulatorBase : public MPSSimulatorInterface {
 public:
  /// n sites in |0...0>, default truncation settings (no bond limit, no
  /// threshold, limit 10, threshold 0, mode discarded_weight). The generator
  /// is seeded from (steady clock in ns + seed), so runs are not repeatable
  /// until the owner calls Seed. n = 0 throws std::invalid_argument
  /// "MPSSimulator requires at least one qubit".
  MPSSimulatorBase(size_t num_qubits, uint32_t seed);

  size_t GetNumberOfQubits() const override { return gammas_.size(); }
  void Clear() override;
  void InitializeToAllOnes() override;
  void InitializeToSingleOne(int64_t site) override;
  void InitializeToBasisState(const std::vector<bool>& bits) override;
  void InitializeToBasisState(uint64_t bits) override;

  void SetMaxBondDimension(int64_t limit) override { settings_.SetMaxBondDimension(limit); }
  void SetSingularValueThreshold(double threshold) override { settings_.SetSingularValueThreshold(threshold); }
  void DisableMaxBondDimension() override { settings_.DisableMaxBondDimension(); }
  void DisableSingularValueThreshold() override { settings_.DisableSingularValueThreshold(); }
  bool SetTruncationMode(int32_t mode) override { return settings_.SetTruncationMode(mode); }
  int32_t GetTruncationMode() const override { return settings_.GetTruncationMode(); }

  /// Amplitude i has bit j = physical index of site j. The contraction runs
  /// site by site as one matrix of (2^m amplitudes of the first m sites) x
  /// (right bond), so every rank is handled by the same loop.
  /// 32 or more sites throw std::runtime_error "Too many qubits to compute
  /// the state vector"; a vector that cannot be held throws
  /// Vrel::AllocationError (a std::bad_alloc) naming its size in bytes.
  Eigen::VectorXcd GetStateVector() const override;
  void Print() const override;
  void PrintSite(int64_t site) const;

  /// Probability of outcome 0 (zero) or 1 of one site from its tensor and
  /// its two neighbouring bonds. A site outside the register throws
  /// std::invalid_argument "Qubit index out of bounds".
  double GetQubitProbability(int64_t site, bool zero) const override;
  Complex GetAmplitude(const std::vector<bool>& bits) const override;
  Complex GetAmplitude(uint64_t index) const override;
  double GetBasisStateProbability(const std::vector<bool>& bits) const override;
  double GetBasisStateProbability(uint64_t index) const override;

  /// A copy of the chain as an MPSSimulatorBaseState.
  StatePtr GetState() const override;
  /// Snapshots of another kind, or whose chain is not consistent, throw
  /// std::invalid_argument "Invalid MPS state snapshot" before anything
  /// changes.
  void SetState(const StatePtr& state) override;
  void SetState(StatePtr& state, bool take_over) override;

  /// Length of every bond vector, bond 0 first.
  std::vector<int64_t> GetBondDimensions() const;
  /// Largest bond dimension (1 for one site).
  int64_t GetMaxBondDimensionReached() const;

  /// Reseeds from a seed sequence of the two 32-bit halves of s (low half
  /// first), without the clock.
  void Seed(uint64_t s);
  std::mt19937_64& GetGenerator() { return generator_; }

  const TruncationSettings& GetTruncationSettings() const { return settings_; }
  void SetTruncationSettings(const TruncationSettings& settings) { settings_ = settings; }
  const std::vector<BondVector>& GetLambdas() const { return lambdas_; }
  const std::vector<SiteTensor>& GetGammas() const { return gammas_; }
  /// Replaces the chain (the caller guarantees consistency).
  void SetChain(std::vector<BondVector> lambdas, std::vector<SiteTensor> gammas);

  /// The outcome rule of every draw: 1 when p0 <= 0, 0 when p0 >= 1, else 0
  /// exactly when p0 > 1 - u.
  static bool DecideOutcome(double p0, double u);
  /// The bits of a basis index over n entries; false (and no bits) for an
  /// index at or above 2^n, which has no amplitude.
  static bool IndexBits(uint64_t index, size_t n, std::vector<bool>& bits);
  /// |amplitude|^2 with a rounding excess above 1 (below 1e-12) snapped to 1.
  static double SnapBasisProbability(double p) { return p > 1 && p < 1 + 1e-12 ? 1.0 : p; }
  /// Reports probabilities outside [-1e-9, 1.00001] on standard error and
  /// clamps to [0, 1] (NaN passes).
  static double CheckMpsMeasurementProbability(double p);

 protected:
  /// The body of GetStateVector (n below 32).
  Eigen::VectorXcd ContractStateVector() const;
  /// Throws "Invalid MPS state snapshot" unless the snapshot is an
  /// MPSSimulatorBaseState with a consistent chain.
  static const MPSSimulatorBaseState& CheckedSnapshot(const StatePtr& state);
  void SetSiteToBasis(SiteTensor& site, bool one) const;
  double Draw() { return uniform_(generator_); }

  TruncationSettings settings_;
  std::vector<BondVector> lambdas_;
  std::vector<SiteTensor> gammas_;
  std::mt19937_64 generator_;
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
  Operators::ZeroProjection<Eigen::MatrixXcd> zero_projection_;
  Operators::OneProjection<Eigen::MatrixXcd> one_projection_;
};

}  // namespace TensorNetworks
}  // namespace Vrel
