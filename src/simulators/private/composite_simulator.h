#pragma once

// The in-module simulator of simulator type CompositeZendra: a register kept
// as a tensor product of independent parts. A new register has one part per
// qubit; a gate on qubits of two parts first joins them; measuring or
// resetting a qubit splits it off into a part of its own. While gates stay
// within small groups, the state costs the sum of the parts' sizes instead
// of 2^n amplitudes.
//
// Every operation checks its qubits before anything changes ("Qubit index is
// outside the register", std::out_of_range; a std::runtime_error before
// Initialize). Stored settings, the seed included, reach every part the
// composite makes (by Initialize, Reset and splits); with a seed, every part
// that is made or re-initialised by a join or split draws a seed of its own
// from the SplitMix64 stream of the composite's seed, so seeded runs repeat
// and no two parts (nor one part before and after a join) share a stream.

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "simulators/configuration.h"
#include "simulators/private/individual_simulator.h"
#include "simulators/simulator.h"

namespace Simulators::Private {

class CompositeSimulator : public ISimulator {
 public:
  /// Parts of up to this many qubits keep a snapshot of their saved state
  /// (a second copy of it); larger ones are copied from the saved state.
  static constexpr uint64_t kMaxSnapshotQubits = 12;
  /// Registers up to this many qubits can list every probability.
  static constexpr size_t kMaxEnumeratedQubits = 34;
  /// An upper bound of what one one-qubit part costs (the part, its
  /// simulator with their generators, the table entries): Initialize refuses
  /// a register whose parts would not fit in what the process can still get.
  static constexpr uint64_t kPartBytes = 24 << 10;

  /// A composite whose parts are simulators of `part_type`.
  explicit CompositeSimulator(SimulatorType part_type = SimulatorType::Zendra);

  // ---------------------------------------------------- parts
  /// Makes qubits a and b belong to one part: a's part absorbs b's.
  void JoinParts(Types::qubit_t a, Types::qubit_t b);
  /// Puts q, already in basis state |outcome>, alone into a new part.
  void SplitQubit(Types::qubit_t q, bool outcome);
  /// Read-only views for tests and diagnostics.
  const std::vector<uint64_t>& GetQubitToPart() const { return qubit_to_part_; }
  const std::unordered_map<uint64_t, std::unique_ptr<IndividualSimulator>>& GetParts() const { return parts_; }
  uint64_t GetNextPartId() const { return next_part_id_; }

  // ---------------------------------------------------- lifecycle
  /// One part per qubit in |0>, ids 0 ... n-1, each with the stored settings.
  /// Vrel::AllocationError (a std::bad_alloc) before anything changes when
  /// the parts of n qubits would not fit in memory; a join that the process
  /// cannot hold is refused the same way, naming the bytes it needs.
  void Initialize() override;
  /// Not supported: std::runtime_error.
  void InitializeState(size_t num_qubits, Amplitudes&& amplitudes) override;
  void InitializeState(size_t num_qubits, const ComplexVector& amplitudes) override;
  void Reset() override { Initialize(); }

  /// "method" is ignored. "seed" is stored and reseeds every part. Every
  /// other pair is stored and passed to every part. A value that the store
  /// or a part rejects is not kept.
  void Configure(const char* key, const char* value) override;
  std::string GetConfiguration(const char* key) const override;
  const ConfigurationMap& GetConfigurationMap() const override { return settings_.GetMap(); }
  size_t AllocateQubits(size_t count) override;
  size_t GetNumberOfQubits() const override { return num_qubits_; }
  void Clear() override;

  // ---------------------------------------------------- measurement
  size_t Measure(const QubitList& qubits) override;
  std::vector<bool> MeasureMany(const QubitList& qubits) override;
  void ApplyReset(const QubitList& qubits) override;
  uint64_t MeasureNoCollapse() override;
  std::vector<bool> MeasureNoCollapseMany() override;
  /// One basis state of the register, drawn without a collapse by the rule
  /// of MeasureNoCollapseMany, except that every part's draw is one output
  /// of `engine` (the parts in the order of their lowest qubits) instead of
  /// one of the part's own generator: a shot loop seeds one generator per
  /// shot instead of one per part. Element g is qubit g's bit.
  std::vector<bool> SampleBasisWith(std::mt19937_64& engine);
  Counts SampleCounts(const QubitList& qubits, size_t shots) override;
  CountsMany SampleCountsMany(const QubitList& qubits, size_t shots) override;

  // ---------------------------------------------------- queries
  /// Indices at or above 2^n have amplitude and probability 0.
  double Probability(uint64_t basis_index) override;
  std::complex<double> Amplitude(uint64_t basis_index) override;
  std::complex<double> AmplitudeRaw(uint64_t basis_index) override;
  std::complex<double> ProjectOnZero() override;
  /// std::length_error above kMaxEnumeratedQubits qubits.
  std::vector<double> AllProbabilities() override;
  std::vector<double> Probabilities(const std::vector<uint64_t>& basis_indices) override;
  /// Letters beyond the register act on |0>: I and Z as 1, X and Y give 0;
  /// other letters are refused (std::invalid_argument).
  double ExpectationValue(const std::string& pauli_string) override;

  SimulatorType GetType() const override { return SimulatorType::CompositeZendra; }
  SimulationType GetSimulationType() const override { return SimulationType::Statevector; }
  void Flush() override;
  void SaveStateByMove() override;
  void RestoreStateByMove() override;
  /// Keeps a copy of the composite; RestoreState brings it back and keeps it.
  void SaveState() override;
  void RestoreState() override;
  /// RestoreState, then the register seeded as Configure with "seed" and
  /// `seed` would seed it (in place of the seeds a restore gives its
  /// parts): what the shot then draws depends on `seed` and the saved state
  /// alone, not on how many restores or copies came before. Shot loops that
  /// run shots on several copies give each shot its own seed this way.
  void RestoreSeeded(uint64_t seed);
  void SetMultithreading(bool enable) override;
  bool GetMultithreading() const override { return multithreading_; }
  bool IsZendraBased() const override { return part_type_ == SimulatorType::Zendra; }

  // ---------------------------------------------------- gates
  void ApplyGenericOneQubitGate(qubit_t qubit, const Matrix& matrix) override;
  void ApplyGenericTwoQubitGate(qubit_t q0, qubit_t q1, const Matrix& matrix) override;
  void ApplyP(qubit_t qubit, double lambda) override;
  void ApplyX(qubit_t qubit) override;
  void ApplyY(qubit_t qubit) override;
  void ApplyZ(qubit_t qubit) override;
  void ApplyH(qubit_t qubit) override;
  void ApplyS(qubit_t qubit) override;
  void ApplySDG(qubit_t qubit) override;
  void ApplyT(qubit_t qubit) override;
  void ApplyTDG(qubit_t qubit) override;
  void ApplySx(qubit_t qubit) override;
  void ApplySxDAG(qubit_t qubit) override;
  void ApplyK(qubit_t qubit) override;
  void ApplyRx(qubit_t qubit, double theta) override;
  void ApplyRy(qubit_t qubit, double theta) override;
  void ApplyRz(qubit_t qubit, double theta) override;
  void ApplyU(qubit_t qubit, double theta, double phi, double lambda, double gamma) override;
  void ApplyCX(qubit_t control, qubit_t target) override;
  void ApplyCY(qubit_t control, qubit_t target) override;
  void ApplyCZ(qubit_t control, qubit_t target) override;
  void ApplyCP(qubit_t control, qubit_t target, double lambda) override;
  void ApplyCRx(qubit_t control, qubit_t target, double theta) override;
  void ApplyCRy(qubit_t control, qubit_t target, double theta) override;
  void ApplyCRz(qubit_t control, qubit_t target, double theta) override;
  void ApplyCH(qubit_t control, qubit_t target) override;
  void ApplyCSx(qubit_t control, qubit_t target) override;
  void ApplyCSxDAG(qubit_t control, qubit_t target) override;
  void ApplySwap(qubit_t qubit_a, qubit_t qubit_b) override;
  void ApplyCCX(qubit_t control1, qubit_t control2, qubit_t target) override;
  void ApplyCSwap(qubit_t control, qubit_t qubit_a, qubit_t qubit_b) override;
  void ApplyCU(qubit_t control, qubit_t target, double theta, double phi, double lambda, double gamma) override;
  void ApplyNop() override;

  /// A deep copy of the parts, tables, settings and saved copy; observers
  /// are not copied.
  std::unique_ptr<ISimulator> Clone() override;

 private:
  /// std::runtime_error before Initialize, std::out_of_range for a qubit at
  /// or above the qubit count.
  void CheckQubit(Types::qubit_t qubit) const;
  void CheckQubits(const QubitList& qubits) const;
  IndividualSimulator& PartOf(Types::qubit_t qubit) { return *parts_.at(qubit_to_part_[qubit]); }
  /// A one-qubit gate on the part of `q`, then the observers.
  template <class Call>
  void OneQubitGate(qubit_t q, Call call);
  /// Joins the parts of both qubits, runs the gate on the first one's part,
  /// then tells the observers `notified`.
  template <class Call>
  void TwoQubitGate(qubit_t first, qubit_t second, const QubitList& notified, Call call);
  template <class Call>
  void ThreeQubitGate(qubit_t first, qubit_t second, qubit_t third, Call call);

  /// The next seed of the composite's SplitMix64 stream; only with a seed.
  uint64_t NextPartSeed() { return SplitMixSeed(seed_draws_++); }
  uint64_t SplitMixSeed(uint64_t k) const;
  /// Gives a part the seed it should have after being made or re-initialised.
  void Reseed(IndividualSimulator& part);
  /// A new part of the part type for one qubit with the stored settings.
  std::unique_ptr<IndividualSimulator> MakePart(Types::qubit_t qubit);

  // Reuse between shots. A run of many shots restores the saved state before
  // each one, and every shot's measurements split parts again: rebuilding
  // those parts (each a simulator with its engine and generators) costs a
  // hundred times what a small part's gates do. So the parts that hold the
  // saved state keep a snapshot of it (homes, parked here while a split or
  // join has put another part under their id), and the parts a split needs
  // come from spares of one or two qubits that keep |0...0> as their snapshot
  // (two one-qubit parts join into a spare of two by a gate on each qubit). What a
  // seeded run draws is the same as with rebuilt parts.
  /// A spare of one or two qubits (snapshot |0...0>), with the stored
  /// settings and the composite's multithreading flag; made when there is
  /// none.
  std::unique_ptr<IndividualSimulator> TakeSpare(size_t qubits = 1);
  /// Keeps a part that leaves the composite for reuse when it can serve:
  /// the home of saved part `id`, or a spare; drops it otherwise.
  void Retire(uint64_t id, std::unique_ptr<IndividualSimulator> part);
  /// Seeds `copy` of `saved_part` as the saved part's simulator seeds its
  /// clones: from its seed and the number of copies made since the save.
  void SeedAsCopyOfSaved(IndividualSimulator& saved_part, IndividualSimulator& copy) const;
  /// Whether two parts hold the same settings, the seed aside.
  static bool SameSettings(const IndividualSimulator& a, const IndividualSimulator& b);
  /// Copies everything but the observers (and the saved copy when
  /// `with_saved` is false).
  std::unique_ptr<CompositeSimulator> Copy(bool with_saved);
  /// RestoreState; with `shot_seed`, RestoreSeeded.
  void Restore(std::optional<uint64_t> shot_seed);

  template <class Key, class MakeKey>
  std::unordered_map<Key, size_t> Sample(const QubitList& qubits, size_t shots, MakeKey make_key);

  SimulatorType part_type_;
  std::vector<uint64_t> qubit_to_part_;
  std::unordered_map<uint64_t, std::unique_ptr<IndividualSimulator>> parts_;
  size_t num_qubits_ = 0;
  uint64_t next_part_id_ = 0;
  bool multithreading_ = true;
  std::unique_ptr<CompositeSimulator> saved_;
  Configuration settings_;
  std::optional<uint64_t> seed_;
  uint64_t seed_draws_ = 0;
  /// Parked homes by part id; spares; how many copies of the saved parts the
  /// restores and clones have made since the save (their seeds depend on it).
  std::unordered_map<uint64_t, std::unique_ptr<IndividualSimulator>> homes_;
  std::vector<std::unique_ptr<IndividualSimulator>> spares_[2];
  uint64_t saved_copies_ = 0;
};

}  // namespace Simulators::Private
