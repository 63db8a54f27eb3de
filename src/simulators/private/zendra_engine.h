#pragma once

// One engine slot of the Zendra adapter: everything the adapter asks of the
// engine of one simulation type. The adapter holds exactly one slot, the one
// of its current simulation type (made by ZendraState::CreateEngine); the
// slot owns the engine once Initialize has created it.
//
// Every operation has a default that refuses with the text this type gives
// when it does not take the operation, so a slot overrides only what its
// engine supports. The adapter checks qubit lists, notifies observers and
// pauses notification; a slot only talks to its engine.

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "circuits/gate_sequence.h"
#include "circuits/quantum_channel.h"
#include "simulators/configuration.h"
#include "simulators/simulator.h"
#include "vrel/gates/quantum_gates.h"

namespace Simulators::Private {

class ZendraState;

/// The gate operations of the simulator interface, one kind each.
enum class GateKind : uint8_t {
  GenericOne,
  GenericTwo,
  P,
  X,
  Y,
  Z,
  H,
  S,
  Sdg,
  T,
  Tdg,
  Sx,
  SxDag,
  K,
  Rx,
  Ry,
  Rz,
  U,
  CX,
  CY,
  CZ,
  CP,
  CRx,
  CRy,
  CRz,
  CH,
  CSx,
  CSxDag,
  Swap,
  CCX,
  CSwap,
  CU,
};

/// One gate operation as the adapter hands it to a slot.
struct GateCall {
  GateKind kind;
  /// "ZendraSimulator::ApplyT" and so on: the prefix of every message.
  const char* operation;
  /// The adapter's gate object with its parameters set (for the generic
  /// gates an applied gate holding the caller's matrix).
  const Vrel::Gates::QuantumGateWithOp<>& gate;
  /// The qubits in the interface's order: controls first, target last
  /// (the generic gates: as given).
  std::array<Types::qubit_t, 3> qubits;
  size_t num_qubits;
  /// The angles in the interface's order (theta, phi, lambda, gamma for U
  /// and CU; the one angle of the other parameterised gates first).
  std::array<double, 4> params;

  /// Qubit i in the order of the gate-matrix engines: a named gate's qubits
  /// reversed (target first), a generic gate's as given; 0 past the gate.
  Types::qubit_t EngineQubit(size_t i) const {
    if (i >= num_qubits) return 0;
    const bool generic = kind == GateKind::GenericOne || kind == GateKind::GenericTwo;
    return generic ? qubits[i] : qubits[num_qubits - 1 - i];
  }
};

/// Collects the shots of a sampling run for the adapter.
class ShotTally {
 public:
  virtual ~ShotTally() = default;
  /// `count` shots gave basis index `index` (bit q is qubit q); observers
  /// are not told.
  virtual void AddIndex(uint64_t index, size_t count) = 0;
  /// One shot measured on the listed qubits, outcomes in list order; the
  /// observers are told once with the list, as a measurement of it tells
  /// them.
  virtual void AddMeasuredShot(const std::vector<bool>& outcomes) = 0;
  /// `count` shots gave these outcomes of the listed qubits (list order);
  /// observers are not told.
  virtual void AddOutcome(const std::vector<bool>& outcomes, size_t count) = 0;
  /// `count` shots gave the outcome packed in `words`: bit i (the i-th
  /// listed qubit) is bit i % 64 of words[i / 64], (num_bits + 63) / 64
  /// words (at least one). `num_bits` must be the length of the qubit list:
  /// std::invalid_argument otherwise. Observers are not told.
  virtual void AddWords(const uint64_t* words, size_t num_bits, size_t count) = 0;
  /// One shot measured on the listed qubits, packed as for AddWords; the
  /// observers are told once, as for AddMeasuredShot.
  virtual void AddMeasuredWords(const uint64_t* words, size_t num_bits) = 0;
  /// True for SampleCounts (outcome integers), false for SampleCountsMany.
  virtual bool PacksOutcomes() const = 0;
};

class ZendraEngine {
 public:
  using QubitList = IState::QubitList;
  using Amplitudes = IState::Amplitudes;
  using ComplexVector = IState::ComplexVector;
  using Matrix = IState::Matrix;

  /// The slot of `type` for the adapter `host`, which outlives it.
  ZendraEngine(SimulationType type, ZendraState& host) : type_(type), host_(&host) {}
  virtual ~ZendraEngine() = default;
  ZendraEngine(const ZendraEngine&) = delete;
  ZendraEngine& operator=(const ZendraEngine&) = delete;

  SimulationType Type() const { return type_; }

  // ------------------------------------------------------------ lifecycle
  /// Builds the engine for `num_qubits` (at least 1) and then replaces the
  /// one held, so a constructor that throws leaves the slot as it was.
  /// Default: "ZendraState::Initialize: the <method> engine is not
  /// available in this build".
  virtual void Create(size_t num_qubits);
  virtual bool HasEngine() const { return false; }
  /// Drops the engine (Clear, or a failed re-application of settings).
  virtual void Destroy() {}
  /// The engine back to the all-zero state; nothing without an engine.
  virtual void Reset() {}
  /// The engine's own seeding rule for a "seed" setting; nothing without an
  /// engine.
  virtual void Reseed(uint64_t seed) { (void)seed; }
  /// Hands the flag to the engine (when there is one) and returns the flag
  /// the adapter keeps: the default keeps the flag given.
  virtual bool SetMultithreading(bool enable) { return enable; }
  /// Copies the engine, when there is one, into `copy`: a fresh slot of
  /// the same type made by CreateEngine for the adapter's clone.
  virtual void CopyInto(ZendraEngine& copy) const { (void)copy; }
  /// One saved copy of the engine's state, kept for any number of restores.
  /// Default: the engine-unavailable refusal.
  virtual void SaveState();
  virtual void RestoreState();
  /// Applies one stored setting (the key just configured; the value is in
  /// Settings()). "seed" never comes here. Default: no key is read.
  virtual void ApplySetting(const std::string& key) { (void)key; }
  /// Whether AllocateQubits refuses to grow the register (it then returns 0
  /// and changes nothing): by default once the engine exists.
  virtual bool RegisterFixed() const { return HasEngine(); }
  /// Told the new qubit count after AllocateQubits grew it.
  virtual void QubitsAllocated(size_t num_qubits) { (void)num_qubits; }

  // ------------------------------------------------------ initial states
  /// Whether InitializeState checks the amplitude count against 2^n before
  /// anything changes.
  virtual bool TakesAmplitudes() const { return false; }
  /// The amplitudes become the state (after Initialize). Default:
  /// "ZendraState::InitializeState: Invalid simulation type for initializing
  /// the state."
  virtual void LoadAmplitudes(Amplitudes&& amplitudes);
  virtual void LoadAmplitudes(const ComplexVector& amplitudes);
  /// Basis state `bits` (after Initialize); false when the slot does not
  /// load it itself and the adapter applies X to every set bit instead.
  virtual bool LoadBasisState(uint64_t bits) {
    (void)bits;
    return false;
  }
  /// Mixtures of basis states (after Initialize). Default:
  /// "ZendraState::InitializeToMixtureOfBasisStates: Invalid simulation type
  /// for initializing to a mixture of basis states."
  virtual void LoadMixture(const std::vector<std::pair<uint64_t, double>>& mixture);
  virtual void LoadMixture(const std::vector<std::pair<std::vector<bool>, double>>& mixture);

  // ---------------------------------------------------------------- gates
  /// Applies a gate, refusals first. Default: the engine-unavailable
  /// refusal with the gate's operation.
  virtual void ApplyGate(const GateCall& call);
  /// Refuses the generic gates before their matrix is checked. Default:
  /// "<operation>: Unsupported simulation type.".
  virtual void CheckGenericGate(const char* operation) const;
  /// Applies records[0], records[1], ... as long as this slot can take
  /// them in one pass with exactly the effect of one ApplyGate each, and
  /// returns how many it applied; the adapter sends the next record through
  /// its gate operation (which refuses it or applies it) and then offers the
  /// rest again. Called only while no observer listens. Default: 0.
  virtual size_t ApplyGateRecords(const Circuits::GateRecord* records, size_t count) {
    (void)records;
    (void)count;
    return 0;
  }
  /// Whether the slot takes gate records at all (ApplyGateRecords can
  /// return more than 0). Default: false.
  virtual bool TakesGateRecords() const { return false; }
  /// Whether CCX and CSwap run as the adapter's own one- and two-qubit
  /// gates with one notification afterwards (ApplyDecomposed).
  virtual bool DecomposesThreeQubitGates() const { return false; }

  // ---------------------------------------------------------- measurement
  /// Collapsing measurement of the listed qubits in list order (checked by
  /// the adapter; notification paused). Default: engine unavailable.
  virtual std::vector<bool> Measure(const QubitList& qubits);
  /// Each listed qubit back to 0 (notification paused).
  virtual void ApplyReset(const QubitList& qubits);
  /// One basis index drawn without collapse; `operation` names the caller.
  virtual uint64_t MeasureNoCollapse(const char* operation);
  /// One draw without collapse as one bit per register qubit; the default
  /// unpacks MeasureNoCollapse (bit i of the index for qubit i mod 64).
  virtual std::vector<bool> MeasureNoCollapseMany(size_t num_qubits);
  /// Draws `shots` outcomes of the listed qubits (checked, non-empty, at
  /// least one shot; notification paused) into `tally`.
  virtual void Sample(const QubitList& qubits, size_t shots, ShotTally& tally);

  // -------------------------------------------------------------- queries
  virtual double Probability(uint64_t basis_index);
  virtual std::complex<double> Amplitude(uint64_t basis_index);
  /// Default: Amplitude(0).
  virtual std::complex<double> ProjectOnZero() { return Amplitude(0); }
  virtual std::vector<double> AllProbabilities();
  /// Default: Probability of each index in order.
  virtual std::vector<double> Probabilities(const std::vector<uint64_t>& basis_indices);
  /// <P> of a checked Pauli text of at most the register's length.
  virtual double ExpectationValue(const std::string& pauli);

  // ------------------------------------------- mixed states and channels
  virtual bool SupportsQuantumChannels() const { return false; }
  /// A checked one- or two-qubit channel (q1 is 0 for one qubit).
  virtual void ApplyQuantumChannel(const Circuits::QuantumChannel& channel, Types::qubit_t q0, Types::qubit_t q1);
  virtual std::complex<double> DensityMatrixTrace() const;
  virtual double DensityMatrixPurity() const;
  virtual double DensityMatrixTraceOfSquare() const;
  /// Default: std::invalid_argument "Density-matrix overlap requires two
  /// density matrices or two MPOs".
  virtual std::complex<double> DensityMatrixOverlap(const ZendraEngine& other) const;
  virtual double DensityMatrixHermiticityResidual() const;
  virtual bool IsDensityMatrixHermitian(double tolerance) const;
  virtual Matrix PartialTrace(const QubitList& qubits) const;
  virtual double FidelityWithStatevector(const ComplexVector& state) const;
  virtual void RestoreDensityMatrixTrace();
  virtual void HermitizeDensityMatrix();
  virtual void TrimMPO();
  virtual void RecanonicalizeMPO();

  // ------------------------------------------------------ layout hooks
  /// Called by SetUpcomingGates after the operations are stored: an engine
  /// that places qubits on a chain takes the meeting-bond chooser here
  /// (ChooseMeetingBond) and returns true, and the adapter then replaces its
  /// observers by the gate-counter observer. Default: false, no effect.
  virtual bool FollowUpcomingGates() { return false; }
  virtual void SetInitialQubitMap(const std::vector<uint64_t>& qubit_to_site) { (void)qubit_to_site; }
  /// Whether an engine exists that keeps qubits on a chain of sites, so the
  /// adapter's layout cost model follows it. Default: false.
  virtual bool PlacesQubitsOnChain() const { return false; }
  /// The adapter's optimised-swapping choice for the engine (SetOptimizedSwapping,
  /// and a look-ahead depth of 1 or more, which switches it on). Default:
  /// no effect.
  virtual void SetOptimizedSwapping(bool enable) { (void)enable; }
  /// The key under which the layout reads its bond-dimension limit.
  virtual std::string MaxBondDimensionKey() const { return "matrix_product_state_max_bond_dimension"; }

  /// std::runtime_error "<operation>: the <method> engine is not available
  /// in this build".
  [[noreturn]] static void ThrowUnavailable(const char* operation, SimulationType type);

 protected:
  [[noreturn]] void ThrowUnavailable(const char* operation) const { ThrowUnavailable(operation, type_); }
  /// std::runtime_error "<operation>: the <method> engine is not
  /// initialized".
  [[noreturn]] void ThrowNotInitialized(const char* operation) const;
  /// The engine, or ThrowNotInitialized.
  template <class Engine>
  Engine& Require(const std::unique_ptr<Engine>& engine, const char* operation) const {
    if (!engine) ThrowNotInitialized(operation);
    return *engine;
  }

  /// One X, Y or Z operator (either case) per non-identity character, on
  /// the qubit of its position; other characters give nothing.
  static std::vector<Vrel::Gates::AppliedGate<>> PauliOperators(const std::string& pauli);

  // What the adapter lends its slot.
  ZendraState& Host() const { return *host_; }
  const Configuration& Settings() const;
  size_t NumberOfQubits() const;
  /// The stored "seed" value, or an empty text.
  std::string StoredSeed() const;
  bool Multithreading() const;
  /// One uniform draw of the adapter's own generator in [0, 1).
  double Draw();
  /// The seed of one block-sampling run: 53 bits of one adapter draw, so
  /// seeded adapters repeat their counts.
  uint64_t SamplingSeed();
  /// The team size for sampling `size` weights under the multithreading
  /// flag (1: serial).
  int SamplingThreads(size_t size) const;
  /// Tells the observers (honours the notification flag).
  void Notify(const QubitList& qubits);
  /// The layout state of the adapter, for the matrix-product engines.
  bool OptimizedSwapping() const;
  const IState::Operations& UpcomingOperations() const;
  size_t UpcomingGateIndex() const;
  /// The meeting-bond chooser and the bond-report callback to hand to an
  /// engine.
  int64_t ChooseMeetingBond(const std::vector<int64_t>& bond_dimensions);
  /// The same after the layout cost model has taken the engine's current
  /// layout (qubit -> site), so that moves the chooser did not advise
  /// (sampling, restored states, gates without advice) never leave the model
  /// behind the engine.
  int64_t ChooseMeetingBond(const std::vector<int64_t>& bond_dimensions, const std::vector<int64_t>& qubit_to_site);
  void ReportBondDimensions(const std::vector<int64_t>& bond_dimensions);
  void SetMaxBondDimensionReached(int64_t value);

 private:
  SimulationType type_;
  ZendraState* host_;
};

}  // namespace Simulators::Private
