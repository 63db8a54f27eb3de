#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "circuits/circuit.h"
#include "core/network.h"
#include "simulators/configuration.h"
#include "simulators/simulator_types.h"

namespace Simulators::Private {
class ZendraSimulator;
}

/// The simple simulator behind a core-library handle.
///
/// It is told its qubit count at creation, one candidate pair of simulator
/// type and simulation type, and its settings. `CreateSimulator` builds the
/// in-module simulator of the candidate through the simulator factory, hands
/// it every stored setting in the order received, the swap and look-ahead
/// options, allocates the qubits and initialises it. The circuit operations
/// run on that simulator, each from the all-zero state.
///
/// Not thread-safe: one run driver uses one handle at a time.
class SimpleSimulator : public INetwork {
 public:
  explicit SimpleSimulator(size_t num_qubits);

  /// Replaces the candidates by this one pair (already validated).
  void SetCandidate(Simulators::SimulatorType simulator_type, Simulators::SimulationType simulation_type);
  size_t GetNumberOfQubits() const { return num_qubits_; }

  std::vector<double> Estimate(const CircuitPtr& circuit, const void* reserved,
                               const std::vector<std::string>& observables) override;
  std::vector<std::complex<double>> GetStatevector(const CircuitPtr& circuit, const void* reserved) override;
  std::complex<double> ProjectOnZero(const CircuitPtr& circuit, const void* reserved) override;
  Counts Execute(const CircuitPtr& circuit, const void* reserved, int64_t shots) override;
  Simulators::OutcomeCounts ExecutePacked(const CircuitPtr& circuit, const void* reserved, int64_t shots) override;

  void CreateSimulator(int simulator_type, int simulation_type, int reserved) override;
  std::shared_ptr<Simulators::ISimulator> GetSimulator() const override { return simulator_; }
  int QueryGpuDevice() const override { return -1; }
  void Configure(const std::string& key, const std::string& value) override;
  std::shared_ptr<INetworkController> GetController() const override { return controller_; }
  int GetSimulatorType() const override;
  int GetGpuDevice() const override { return -1; }
  int GetSimulationType() const override;
  void SetOptimizedSwapping(bool on) override { optimized_swapping_ = on; }
  void SetSecondaryOptimizedSwapping(bool on) override { secondary_optimized_swapping_ = on; }
  void SetLookaheadDepth(int depth) override { lookahead_depth_ = depth; }
  uint64_t GetMaxBondDimensionReached() const override;

  /// The settings in the order they will be replayed (one entry per key, at
  /// the position of its first setting, holding its last value).
  const std::vector<std::pair<std::string, std::string>>& GetSettings() const { return settings_; }
  bool GetOptimizedSwapping() const { return optimized_swapping_; }
  bool GetSecondaryOptimizedSwapping() const { return secondary_optimized_swapping_; }
  std::optional<int> GetLookaheadDepth() const { return lookahead_depth_; }

  /// Longest state vector `GetStatevector` hands out: 2^kMaxStatevectorQubits
  /// amplitudes. Larger registers throw std::length_error instead of
  /// allocating without bound.
  static constexpr size_t kMaxStatevectorQubits = 34;

  /// Largest state (amplitudes, or density-matrix entries) whose dynamic
  /// shots run on per-thread copies; larger states run shot after shot with
  /// parallel kernels.
  static constexpr uint64_t kMaxCopiedShotEntries = uint64_t{1} << 20;
  /// Largest composite register whose dynamic shots run on per-thread
  /// copies (each copy holds a part per qubit, some kilobytes each).
  static constexpr size_t kMaxCopiedCompositeQubits = 4096;
  /// Largest composite part that a gate moved ahead of a dynamic circuit's
  /// shots may leave (what the composite's spares hold).
  static constexpr uint64_t kMaxHoistedPartQubits = 2;

 private:
  /// The simulator in use, reset to the all-zero state when an earlier run
  /// left it changed; throws std::runtime_error when none was built, and
  /// std::out_of_range when an operation names a qubit outside the register.
  /// `decoded` receives the circuit's decode, which the run then reads.
  Simulators::ISimulator& PrepareRun(const Circuit& circuit,
                                     std::shared_ptr<const Circuits::DecodedOperations>& decoded);
  /// Whether the shots of a dynamic circuit (operations[first..] run per
  /// shot) run on copies of the simulator: when no observer follows the
  /// operations, on the state vector and the density matrix of the Zendra
  /// simulator type when the state holds at most kMaxCopiedShotEntries
  /// entries, and on the composite when no part a shot can build holds more.
  bool RunsShotsOnCopies(const std::vector<std::shared_ptr<Circuits::IOperation<double>>>& operations,
                         size_t first) const;
  /// The composite's part of RunsShotsOnCopies: at most
  /// kMaxCopiedCompositeQubits qubits, and no part of today's parts joined
  /// by the later gates above kMaxCopiedShotEntries amplitudes.
  bool CompositeShotsFitCopies(const std::vector<std::shared_ptr<Circuits::IOperation<double>>>& operations,
                               size_t first) const;
  /// Runs operations[first..] once per shot, on one copy of the simulator per
  /// thread (serial kernels inside); each block of shots draws from a
  /// generator seeded from the run's seed (or fresh entropy) and the block's
  /// index, so a seeded run gives the same counts on any number of threads.
  /// The closing measurements are drawn as one basis sample per shot. Adds
  /// the outcomes to `counts`; the simulator itself is not changed. The first
  /// exception of any shot stops the run and is rethrown.
  void RunShotsOnCopies(const std::vector<std::shared_ptr<Circuits::IOperation<double>>>& operations, size_t first,
                        size_t num_bits, int64_t shots, Counts& counts);
  /// The circuit a state query (estimate, state vector, projection) runs in
  /// place of `circuit`, or null to run `circuit` itself; throws
  /// std::invalid_argument when the query cannot answer for the circuit as
  /// written (see `Circuits::PlanStateRun`): on the engines that apply
  /// channels exactly a measurement that later operations follow runs as its
  /// channel, elsewhere such a circuit is refused.
  std::shared_ptr<Circuit> PlanQuery(const Circuit& circuit) const;
  /// Applies every operation whose effect does not depend on a measurement,
  /// resets after gates included (one branch on a pure state, the exact map
  /// on a mixed one, as in a sampled noise trajectory): prefix execution.
  void RunWithoutMeasurements(Circuit& circuit, const Circuits::DecodedOperations& decoded);
  /// The shots of Execute: either the joint sample of the final measurements
  /// in `sampled` (and no counts returned), or the counts of a run per shot.
  Counts RunShots(const CircuitPtr& circuit, int64_t shots, Simulators::OutcomeCounts& sampled);
  /// On a simulator that takes gate sequences, applies the decoded leading
  /// gates in chunks, one call each; returns the index of the first operation
  /// not applied (0 on any other simulator).
  size_t RunLeadingGates(const Circuits::DecodedOperations& decoded);

  size_t num_qubits_;
  std::optional<std::pair<Simulators::SimulatorType, Simulators::SimulationType>> candidate_;
  Simulators::Configuration validator_;
  std::vector<std::pair<std::string, std::string>> settings_;
  bool optimized_swapping_ = true;
  bool secondary_optimized_swapping_ = true;
  std::optional<int> lookahead_depth_;
  std::shared_ptr<INetworkController> controller_;
  std::shared_ptr<Simulators::ISimulator> simulator_;
  // The simulator in use when it is the in-module adapter, which takes
  // decoded gate sequences; null otherwise.
  Simulators::Private::ZendraSimulator* zendra_ = nullptr;
  // Decoded leading gates handed over per call: between two calls the run
  // checks for an interrupt.
  static constexpr size_t kGateChunk = 256;
  bool simulator_used_ = false;
  uint64_t max_bond_dimension_reached_ = 0;
};
