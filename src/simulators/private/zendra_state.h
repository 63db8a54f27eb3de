#pragma once

// The state half of the in-module simulator of simulator type Zendra: one
// adapter in front of the engines of every simulation type. It keeps the
// qubit count, the settings that must outlive an engine, its own generator
// for shot sampling and the layout bookkeeping of the matrix-product engines,
// and forwards every operation to the engine slot of its current simulation
// type (zendra_engine.h; one file pair per engine, made by CreateEngine).
//
// The adapter checks arguments, keeps the store, pauses and sends
// notifications; the slot talks to its engine and gives the refusals of its
// type. A simulation type whose engine is not part of this build is refused
// by Initialize with a std::runtime_error that names it, and every operation
// that needs the engine refuses, with a std::runtime_error, to run without
// it; no engine is ever dereferenced unless it exists.

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "simulators/configuration.h"
#include "simulators/private/zendra_engine.h"
#include "simulators/simulator.h"
#include "utils/random.h"
#include "vrel/tensor_networks/mps_layout_cost_model.h"

namespace Simulators::Private {

class ZendraState : public ISimulator {
 public:
  /// Advances the adapter's upcoming-gate index by one on every notification.
  class GateCounterObserver : public ISimulatorObserver {
   public:
    /// `index` must outlive the observer (it is the adapter's own field).
    explicit GateCounterObserver(size_t* index) : index_(index) {}
    void Update(const std::vector<Types::qubit_t>& qubits) override { ++*index_; }

   private:
    size_t* index_;
  };

  ZendraState();
  ~ZendraState() override;
  ZendraState(const ZendraState&) = delete;
  ZendraState& operator=(const ZendraState&) = delete;

  // ------------------------------------------------------------- lifecycle
  /// Creates the engine of the current simulation type for the current qubit
  /// count (nothing with 0 qubits), replacing the one held, passes on the
  /// multithreading flag and re-applies every stored setting. Throws
  /// std::runtime_error for a simulation type whose engine is not built.
  void Initialize() override;
  void InitializeState(size_t num_qubits, Amplitudes&& amplitudes) override;
  void InitializeState(size_t num_qubits, const ComplexVector& amplitudes) override;
  /// Configure with "seed" and the seed's decimal text, without reading the
  /// text back.
  void SetSeed(uint64_t seed) override;
  void InitializeToBasisState(size_t num_qubits, const std::vector<bool>& bits) override;
  void InitializeToBasisState(size_t num_qubits, uint64_t bits) override;
  void InitializeToMixtureOfBasisStates(size_t num_qubits,
                                        const std::vector<std::pair<std::vector<bool>, double>>& mixture) override;
  void InitializeToMixtureOfBasisStates(size_t num_qubits,
                                        const std::vector<std::pair<uint64_t, double>>& mixture) override;
  /// The engine of the current type back to basis state 0; the
  /// upcoming-gate index becomes 0.
  void Reset() override;

  // ------------------------------------------------ matrix-product layout
  bool TracksUpcomingGates() const override { return true; }
  void SetInitialQubitMap(const std::vector<uint64_t>& qubit_to_site) override;
  void SetOptimizedSwapping(bool enable) override;
  void SetLookaheadDepth(int depth) override;
  void SetLookaheadGreedyDepth(int depth) override;
  void SetUpcomingGates(const Operations& operations) override;
  size_t GetUpcomingGateIndex() const override { return upcoming_gate_index_; }
  void SetUpcomingGateIndex(size_t index) override { upcoming_gate_index_ = index; }
  void IncrementUpcomingGateIndex() override { ++upcoming_gate_index_; }
  double GetSwapBondGrowthFactor() const override { return swap_bond_growth_factor_; }
  double GetGateBondGrowthFactor() const override { return gate_bond_growth_factor_; }
  /// Stored, and handed to the layout cost model when there is one.
  void SetSwapBondGrowthFactor(double factor) override;
  void SetGateBondGrowthFactor(double factor) override;

  // --------------------------------------------------------- configuration
  /// Stores the setting and applies it to the engines that exist. A value
  /// that the conversion or an engine rejects is not kept: the store returns
  /// to what it held before the call and the exception passes on. Null
  /// texts throw std::invalid_argument.
  void Configure(const char* key, const char* value) override;
  std::string GetConfiguration(const char* key) const override;
  const ConfigurationMap& GetConfigurationMap() const override { return settings_.GetMap(); }

  size_t AllocateQubits(size_t count) override;
  size_t GetNumberOfQubits() const override { return num_qubits_; }
  void Clear() override;

  // ----------------------------------------------------------- measurement
  /// Qubits must be below the qubit count (std::out_of_range otherwise,
  /// before anything changes).
  size_t Measure(const QubitList& qubits) override;
  std::vector<bool> MeasureMany(const QubitList& qubits) override;
  void ApplyReset(const QubitList& qubits) override;
  /// Whether any observer is registered (so that every gate and shot must be
  /// told to it).
  bool HasObservers() const { return !observers_.empty(); }

  // ------------------------------------------- mixed states and channels
  bool SupportsQuantumChannels() const override { return engine_->SupportsQuantumChannels(); }
  void ApplyQuantumChannel(const QubitList& qubits, const Circuits::QuantumChannel& channel) override;
  std::complex<double> DensityMatrixTrace() const override;
  double DensityMatrixPurity() const override;
  double DensityMatrixTraceOfSquare() const override;
  std::complex<double> DensityMatrixOverlap(const IState& other) const override;
  double DensityMatrixHermiticityResidual() const override;
  bool IsDensityMatrixHermitian(double tolerance) const override;
  Matrix PartialTrace(const QubitList& qubits) const override;
  double FidelityWithStatevector(const ComplexVector& state) const override;
  void RestoreDensityMatrixTrace() override;
  void HermitizeDensityMatrix() override;
  void TrimMPO() override;
  void RecanonicalizeMPO() override;

  // --------------------------------------------------------------- queries
  double Probability(uint64_t basis_index) override;
  std::complex<double> Amplitude(uint64_t basis_index) override;
  std::complex<double> ProjectOnZero() override;
  std::vector<double> AllProbabilities() override;
  std::vector<double> Probabilities(const std::vector<uint64_t>& basis_indices) override;
  Counts SampleCounts(const QubitList& qubits, size_t shots) override;
  CountsMany SampleCountsMany(const QubitList& qubits, size_t shots) override;
  /// SampleCountsMany's counts as packed outcomes, with no bit vector built.
  OutcomeCounts SampleCountsPacked(const QubitList& qubits, size_t shots) override;
  double ExpectationValue(const std::string& pauli_string) override;

  SimulatorType GetType() const override { return SimulatorType::Zendra; }
  SimulationType GetSimulationType() const override { return simulation_type_; }
  void Flush() override {}
  void SaveStateByMove() override {}
  void RestoreStateByMove() override {}
  void SaveState() override;
  void RestoreState() override;
  std::complex<double> AmplitudeRaw(uint64_t basis_index) override { return Amplitude(basis_index); }
  void SetMultithreading(bool enable) override;
  bool GetMultithreading() const override { return multithreading_; }
  bool IsZendraBased() const override { return true; }
  uint64_t MeasureNoCollapse() override;
  std::vector<bool> MeasureNoCollapseMany() override;
  size_t GetMaxBondDimensionReached() const override { return static_cast<size_t>(max_bond_dimension_reached_); }

  /// The key under which the layout cost model reads its bond-dimension
  /// limit: the operator key when the type is MatrixProductOperator and that
  /// key is stored, else the state key.
  std::string MaxBondDimensionKey() const;
  /// True for the simulation types whose engines ask the look-ahead.
  bool UsesLookahead() const;
  /// The meeting bond that the look-ahead advises for the next upcoming
  /// two-qubit operation, or -1 for no advice (also while no matrix-product
  /// engine is built).
  int64_t ChooseMeetingBondByLookahead(const std::vector<int64_t>& bond_dimensions);

  /// A "seed" value read as an unsigned 64-bit decimal number;
  /// std::invalid_argument "invalid stoull argument" or std::out_of_range
  /// "stoull argument out of range" when it is none.
  static uint64_t SeedFromText(const std::string& text);

 protected:
  // The slots reach the adapter's state through the helpers of their base.
  friend class ZendraEngine;

  /// The slot of `type` for this adapter, without an engine: the one place
  /// that maps a simulation type to its engine.
  std::unique_ptr<ZendraEngine> CreateEngine(SimulationType type);
  /// The slot of the current type (always present).
  ZendraEngine& Engine() const { return *engine_; }

  /// Raises the largest bond dimension reached to the largest reported one.
  void ReportBondDimensions(const std::vector<int64_t>& bond_dimensions);
  /// A new layout cost model for n qubits with the bond-dimension limit
  /// stored under MaxBondDimensionKey (0 when unset) and the growth factors.
  void CreateLayoutCostModel(size_t num_qubits);
  /// The layout cost model takes the engine's layout (created when missing
  /// or of another size); nothing while the look-ahead is off.
  void SyncLayoutCostModel(const std::vector<int64_t>& qubit_to_site);

  /// std::out_of_range unless every listed qubit is below the qubit count.
  void CheckQubits(const QubitList& qubits) const;
  /// One uniform draw of the adapter's own generator in [0, 1): the top 53
  /// bits of one output, scaled to the distribution's bounds (never 1.0).
  double Draw() {
    if (pending_rng_seed_) {
      rng_.seed(*pending_rng_seed_);
      pending_rng_seed_.reset();
    }
    const double canonical = Utils::Uniform53(rng_);
    return uniform_.a() + (uniform_.b() - uniform_.a()) * canonical;
  }

  /// Drops one key from the store (used when a stored value fails on a new
  /// engine, so that it cannot make every later Initialize fail).
  void EraseSetting(const std::string& key);
  /// The "seed" branch of Configure: `text` (the decimal form of `seed`)
  /// stored, the engine reseeded, the adapter's generator seeded before its
  /// next draw, the clone counter back to 0; on an engine's failure the
  /// store keeps its previous seed.
  void ApplySeed(uint64_t seed, const std::string& text);
  /// Copies the engine, the counters and the layout state into `copy`
  /// (Clone of the simulator class).
  void CopyStateInto(ZendraState& copy) const;
  /// The seed that the k-th clone of a simulator seeded with `seed` gets.
  static uint64_t CloneSeed(uint64_t seed, uint64_t k);

  /// Draws the shots on the engine (notification paused, the observers told
  /// once afterwards) into packed counts; `packs`: for SampleCounts.
  OutcomeCounts SampleShots(const QubitList& qubits, size_t shots, bool packs);

  SimulationType simulation_type_ = SimulationType::Statevector;
  /// The slot of the current simulation type; it holds the engine once
  /// Initialize has created it.
  std::unique_ptr<ZendraEngine> engine_;

  size_t num_qubits_ = 0;
  bool multithreading_ = true;
  int lookahead_depth_ = 0;
  int lookahead_greedy_depth_ = 0;
  bool optimized_swapping_ = true;
  Operations upcoming_operations_;
  size_t upcoming_gate_index_ = 0;
  double swap_bond_growth_factor_ = 1.0;
  double gate_bond_growth_factor_ = 0.65;
  int64_t max_bond_dimension_reached_ = 0;
  /// Follows the layout of a matrix-product engine for the look-ahead;
  /// created on demand, dropped by Clear.
  std::unique_ptr<Vrel::TensorNetworks::MPSLayoutCostModel> layout_cost_model_;
  std::function<int64_t(const std::vector<int64_t>&)> meeting_bond_chooser_;
  std::function<void(const std::vector<int64_t>&)> bond_report_callback_;
  std::shared_ptr<GateCounterObserver> gate_counter_observer_;
  std::mt19937_64 rng_;
  // A seed for rng_ taken before its next draw: most simulators that a shot
  // loop reseeds never draw from it before the next reseed.
  std::optional<uint64_t> pending_rng_seed_;
  uint64_t clone_counter_ = 0;
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
  Configuration settings_;
};

}  // namespace Simulators::Private
