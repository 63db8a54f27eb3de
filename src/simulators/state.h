#pragma once

#include <Eigen/Dense>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "circuits/quantum_channel.h"
#include "simulators/simulator_types.h"
#include "types.h"

namespace Circuits {
template <typename Time>
class IOperation;
}  // namespace Circuits

namespace Simulators {

/// Told after every operation that touched qubits. Held by shared pointer.
class ISimulatorObserver : public std::enable_shared_from_this<ISimulatorObserver> {
 public:
  virtual ~ISimulatorObserver() = default;
  /// `qubits`: the qubits the operation just performed touched.
  virtual void Update(const std::vector<Types::qubit_t>& qubits) = 0;
};

/// The state half of the one simulator interface: lifecycle, configuration,
/// measurement, probabilities, amplitudes, sampling, expectation values,
/// saving and restoring, and the mixed-state diagnostics.
///
/// The order of the virtual operations is part of the contract shared with
/// simulators created outside this module; do not reorder them. Basis-state
/// indices put qubit i on bit i; a packed outcome of several listed qubits
/// puts the i-th listed qubit on bit i.
///
/// Defaults that refuse throw std::runtime_error with a fixed message and
/// leave the state unchanged.
class IState {
 public:
  using Amplitudes = Eigen::VectorXcd;
  using Matrix = Eigen::MatrixXcd;
  using ComplexVector = std::vector<std::complex<double>>;
  using QubitList = std::vector<Types::qubit_t>;
  using Operations = std::vector<std::shared_ptr<Circuits::IOperation<double>>>;
  using Counts = std::unordered_map<uint64_t, size_t>;
  using CountsMany = std::unordered_map<std::vector<bool>, size_t>;
  using ConfigurationMap = std::unordered_map<std::string, std::string>;

  virtual ~IState() = default;

  /// Seeds the random source through Configure("seed", decimal text), so the
  /// seed shows in the configuration map and travels with Clone.
  virtual void SetSeed(uint64_t seed);

  /// Creates the state (basis state 0) for the qubit count and simulation type.
  virtual void Initialize() = 0;
  /// With a count of 0 nothing happens; else Clear, set the count,
  /// Initialize, and take the vector as the state.
  virtual void InitializeState(size_t num_qubits, Amplitudes&& amplitudes) = 0;
  virtual void InitializeState(size_t num_qubits, const ComplexVector& amplitudes) = 0;
  virtual void InitializeToBasisState(size_t num_qubits, const std::vector<bool>& bits);
  virtual void InitializeToBasisState(size_t num_qubits, uint64_t bits);
  virtual void InitializeToMixtureOfBasisStates(size_t num_qubits,
                                                const std::vector<std::pair<std::vector<bool>, double>>& mixture);
  virtual void InitializeToMixtureOfBasisStates(size_t num_qubits,
                                                const std::vector<std::pair<uint64_t, double>>& mixture);
  /// Back to basis state 0; qubit count and simulation type stay.
  virtual void Reset() = 0;

  /// True when the simulator keeps an upcoming-gate cursor.
  virtual bool TracksUpcomingGates() const { return false; }
  virtual void SetInitialQubitMap(const std::vector<uint64_t>& qubit_to_site) {}
  virtual void SetOptimizedSwapping(bool enable) {}
  virtual void SetLookaheadDepth(int depth) {}
  virtual void SetLookaheadGreedyDepth(int depth) {}
  virtual void SetUpcomingGates(const Operations& operations) {}
  virtual size_t GetUpcomingGateIndex() const { return 0; }
  virtual void SetUpcomingGateIndex(size_t index) {}
  virtual void IncrementUpcomingGateIndex() {}
  virtual double GetSwapBondGrowthFactor() const { return 0.0; }
  virtual double GetGateBondGrowthFactor() const { return 0.0; }
  virtual void SetSwapBondGrowthFactor(double factor) {}
  virtual void SetGateBondGrowthFactor(double factor) {}

  /// Applies a setting and stores it; unused keys are stored as well.
  virtual void Configure(const char* key, const char* value) = 0;
  /// The setting's text; "method" gives the current method name; "" if missing.
  virtual std::string GetConfiguration(const char* key) const = 0;
  /// Before the state exists: appends qubits and returns the first new
  /// index. Afterwards: returns 0 and changes nothing.
  virtual size_t AllocateQubits(size_t count) = 0;
  virtual size_t GetNumberOfQubits() const = 0;
  /// Drops the state and every engine; qubit count and cursor become 0.
  virtual void Clear() = 0;

  /// Measures and collapses; returns the packed outcome, then notifies.
  virtual size_t Measure(const QubitList& qubits) = 0;
  virtual std::vector<bool> MeasureMany(const QubitList& qubits) = 0;
  virtual void ApplyReset(const QubitList& qubits) = 0;

  virtual bool SupportsQuantumChannels() const { return false; }
  virtual void ApplyQuantumChannel(const QubitList& qubits, const Circuits::QuantumChannel& channel);
  virtual std::complex<double> DensityMatrixTrace() const;
  virtual double DensityMatrixPurity() const;
  virtual double DensityMatrixTraceOfSquare() const;
  virtual std::complex<double> DensityMatrixOverlap(const IState& other) const;
  virtual double DensityMatrixHermiticityResidual() const;
  virtual bool IsDensityMatrixHermitian(double tolerance) const;
  virtual Matrix PartialTrace(const QubitList& qubits) const;
  virtual double FidelityWithStatevector(const ComplexVector& state) const;
  virtual void RestoreDensityMatrixTrace();
  virtual void HermitizeDensityMatrix();
  virtual void TrimMPO();
  virtual void RecanonicalizeMPO();

  virtual double Probability(uint64_t basis_index) = 0;
  virtual std::complex<double> Amplitude(uint64_t basis_index) = 0;
  /// The amplitude of the all-zero basis state.
  virtual std::complex<double> ProjectOnZero() = 0;
  /// All 2^n probabilities, indexed by basis index.
  virtual std::vector<double> AllProbabilities() = 0;
  /// The probability of each listed basis state, in list order.
  virtual std::vector<double> Probabilities(const std::vector<uint64_t>& basis_indices) = 0;
  /// Draws shots outcomes of the listed qubits without changing the state;
  /// observers are told the listed qubits once at the end.
  virtual Counts SampleCounts(const QubitList& qubits, size_t shots) = 0;
  virtual CountsMany SampleCountsMany(const QubitList& qubits, size_t shots) = 0;
  /// Character i of the text (I, X, Y, Z in either case) acts on qubit i;
  /// the empty text is the identity.
  virtual double ExpectationValue(const std::string& pauli_string) = 0;

  virtual SimulatorType GetType() const = 0;
  virtual SimulationType GetSimulationType() const = 0;
  virtual void Flush() = 0;
  /// Bracket around a run of non-collapsing queries (used around sampling).
  virtual void SaveStateByMove() = 0;
  virtual void RestoreStateByMove() = 0;
  /// Keeps one copy of the current state; RestoreState makes it current
  /// again and keeps it.
  virtual void SaveState() = 0;
  virtual void RestoreState() = 0;
  /// As Amplitude, with the index in the simulator's own qubit order.
  virtual std::complex<double> AmplitudeRaw(uint64_t basis_index) = 0;
  virtual void SetMultithreading(bool enable) = 0;
  virtual bool GetMultithreading() const = 0;
  virtual bool IsZendraBased() const = 0;
  /// One sample of all qubits (bit i = qubit i); the state is unchanged.
  virtual uint64_t MeasureNoCollapse() = 0;
  virtual std::vector<bool> MeasureNoCollapseMany() = 0;
  virtual size_t GetMaxBondDimensionReached() const { return 0; }
  virtual const ConfigurationMap& GetConfigurationMap() const = 0;

  // Observers. They are told the qubits of every operation while the notify
  // flag is on; operations carried out as sequences of other operations turn
  // it off for the sequence and notify once for the requested operation.
  void RegisterObserver(const std::shared_ptr<ISimulatorObserver>& observer) { observers_.insert(observer); }
  void ClearObservers() { observers_.clear(); }
  bool HasObservers() const { return !observers_.empty(); }
  void NotifyObservers(const QubitList& qubits) {
    if (!notify_observers_) return;
    for (const auto& observer : observers_) observer->Update(qubits);
  }
  bool GetNotifyObservers() const { return notify_observers_; }
  void SetNotifyObservers(bool notify) { notify_observers_ = notify; }

 protected:
  /// Turns notification off for its lifetime and back on when it ends, also
  /// when the guarded sequence throws.
  class NotificationPause {
   public:
    explicit NotificationPause(IState& state) : state_(state) { state_.notify_observers_ = false; }
    ~NotificationPause() { state_.notify_observers_ = true; }
    NotificationPause(const NotificationPause&) = delete;
    NotificationPause& operator=(const NotificationPause&) = delete;

   private:
    IState& state_;
  };

  std::unordered_set<std::shared_ptr<ISimulatorObserver>> observers_;
  bool notify_observers_ = true;
};

}  // namespace Simulators
