#pragma once

// One part of the composite simulator: a small simulator that holds some of
// the composite's qubits and translates between their global numbers and
// their local positions in its own register. Parts exist only inside a
// composite; the composite checks every qubit before it reaches a part.

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "simulators/configuration.h"
#include "simulators/simulator.h"
#include "utils/entropy.h"
#include "vrel/alias_sampler.h"

namespace Simulators::Private {

class IndividualSimulator : public ISimulator {
 public:
  /// Global qubit -> local qubit.
  using QubitMap = std::unordered_map<uint64_t, uint64_t>;

  /// A part whose simulator is the factory's simulator of `type` with the
  /// Statevector method.
  explicit IndividualSimulator(SimulatorType type);

  // ------------------------------------------------ index translation
  const QubitMap& GetQubitMap() const { return qubit_map_; }
  void MapQubit(uint64_t global, uint64_t local) { qubit_map_[global] = local; }
  /// The local position of a qubit the part holds.
  uint64_t LocalQubit(uint64_t global) const { return qubit_map_.at(global); }
  /// Bit l of the result is bit g of the global index, for every pair (g, l).
  uint64_t ToLocalIndex(uint64_t global_index) const;
  /// Bit g of the result is bit l of the local outcome (pairs with g < 64).
  uint64_t ToGlobalOutcome(uint64_t local_outcome) const;
  /// Each listed qubit the part holds, replaced by its local qubit.
  QubitList ToLocalQubits(const QubitList& qubits) const;
  /// A vector as long as the largest global qubit plus one; element g is
  /// element l of the local vector.
  std::vector<bool> ToGlobalBits(const std::vector<bool>& local) const;

  // ------------------------------------------------ joining and splitting
  /// Absorbs `other`: the state becomes this part's state tensor `other`'s,
  /// the other part's qubits taking the local positions after this part's,
  /// and their table entries name `my_id`. The product loop runs on
  /// `thread_count_` OpenMP threads when `multithreading` is on and the
  /// joined state has more than 8192 amplitudes.
  /// With `into`, the joined state goes to that part instead (its simulator
  /// is re-initialised, this one is left as it was), which then holds the
  /// qubits of both.
  void Join(uint64_t my_id, IndividualSimulator& other, std::vector<uint64_t>& qubit_to_part, bool multithreading,
            IndividualSimulator* into = nullptr);
  /// Takes qubit q, measured or reset into |outcome>, out of this part and
  /// returns a new part that holds it alone in that state. The new part
  /// gets every setting of this part except "seed" (the composite seeds
  /// both parts afresh).
  std::unique_ptr<IndividualSimulator> SplitOff(uint64_t q, bool outcome, bool multithreading);

  // ------------------------------------------------ sampling of the composite
  /// Builds the alias table over the part's amplitudes (Zendra parts only).
  void PrepareSampler();
  /// One draw of the part's local basis index from its sampler with the
  /// part's own generator; 0 without a sampler.
  uint64_t SampleLocal();
  void DropSampler() { sampler_.reset(); }
  bool HasSampler() const { return sampler_ != nullptr; }

  /// A copy with its own simulator (the simulator's Clone), no sampler, and
  /// a generator seeded from this part's.
  std::unique_ptr<IndividualSimulator> ClonePart();

  // ------------------------------------------------ reuse between shots
  // A composite that runs shot after shot from a saved state keeps its parts
  // instead of rebuilding them: making a part (a simulator, its engine and
  // generators) costs far more than the few gates a small part sees in a
  // shot. A part therefore remembers what its simulator's own saved state
  // holds, as long as the simulator has not been re-created since: loading
  // that back is a copy of 2^k amplitudes into the register it already has.
  enum class Snapshot {
    kNone,       // nothing usable
    kZero,       // basis state 0 of its one or two qubits: a spare
    kSavedPart,  // the state of the composite's saved part of the same id
  };
  Snapshot GetSnapshot() const { return snapshot_; }
  /// The simulator saves its current state, which then counts as `kind`.
  void TakeSnapshot(Snapshot kind);
  /// Back to the saved part's state from the snapshot (kSavedPart only):
  /// the simulator's state, the qubit map and the part's saved amplitudes
  /// become the saved part's; the sampler is dropped.
  /// The part's own generator is seeded from the saved part's, as a clone
  /// of it would be.
  void ResumeSnapshot(IndividualSimulator& saved_part);
  /// Forgets the snapshot (the simulator keeps it, but it no longer counts).
  void DropSnapshot() { snapshot_ = Snapshot::kNone; }
  /// A spare (kZero) becomes the part that holds global qubit q alone, in
  /// the one-qubit state (a0, a1) (normalised): the state is made from |0>
  /// by the unitary whose first column is (a0, a1), exact for a basis state.
  void BecomeOneQubitPart(uint64_t q, std::complex<double> a0, std::complex<double> a1);
  /// A spare (kZero) of two qubits becomes the part that holds global qubit
  /// qa at local 0 in state (a0, a1) and qb at local 1 in state (b0, b1):
  /// their tensor product, made from |00> by one unitary on each qubit.
  void BecomeProductPart(uint64_t qa, std::complex<double> a0, std::complex<double> a1, uint64_t qb,
                         std::complex<double> b0, std::complex<double> b1);
  /// This part's simulator takes `amplitudes` (k = its qubit count) and
  /// `map` becomes its qubit map; the snapshot is gone.
  void BecomePart(const QubitMap& map, uint64_t k, Eigen::VectorXcd&& amplitudes);
  /// The amplitudes of the branch of local qubit c = outcome, in local
  /// order without c (what SplitOff keeps).
  Eigen::VectorXcd BranchAmplitudes(uint64_t c, bool outcome);

  // ------------------------------------------------ the interface
  // Whatever re-creates or resizes the simulator's register drops its
  // snapshot.
  void Initialize() override {
    snapshot_ = Snapshot::kNone;
    simulator_->Initialize();
  }
  void InitializeState(size_t num_qubits, Amplitudes&& amplitudes) override {
    snapshot_ = Snapshot::kNone;
    simulator_->InitializeState(num_qubits, std::move(amplitudes));
  }
  void InitializeState(size_t num_qubits, const ComplexVector& amplitudes) override {
    snapshot_ = Snapshot::kNone;
    simulator_->InitializeState(num_qubits, amplitudes);
  }
  void Reset() override {
    snapshot_ = Snapshot::kNone;
    simulator_->Reset();
  }
  /// Passed on; "seed" also seeds the part's own sampling generator.
  void Configure(const char* key, const char* value) override;
  /// As Configure with "seed" and the seed's decimal text.
  void SetSeed(uint64_t seed) override;
  std::string GetConfiguration(const char* key) const override;
  const ConfigurationMap& GetConfigurationMap() const override;
  size_t AllocateQubits(size_t count) override {
    snapshot_ = Snapshot::kNone;
    return simulator_->AllocateQubits(count);
  }
  size_t GetNumberOfQubits() const override { return simulator_->GetNumberOfQubits(); }
  void Clear() override {
    snapshot_ = Snapshot::kNone;
    simulator_->Clear();
  }

  size_t Measure(const QubitList& qubits) override { return simulator_->Measure(ToLocalQubits(qubits)); }
  std::vector<bool> MeasureMany(const QubitList& qubits) override {
    return simulator_->MeasureMany(ToLocalQubits(qubits));
  }
  void ApplyReset(const QubitList& qubits) override { simulator_->ApplyReset(ToLocalQubits(qubits)); }

  double Probability(uint64_t basis_index) override { return simulator_->Probability(ToLocalIndex(basis_index)); }
  std::complex<double> Amplitude(uint64_t basis_index) override {
    return simulator_->Amplitude(ToLocalIndex(basis_index));
  }
  std::vector<double> AllProbabilities() override { return simulator_->AllProbabilities(); }
  std::vector<double> Probabilities(const std::vector<uint64_t>& basis_indices) override;
  Counts SampleCounts(const QubitList& qubits, size_t shots) override {
    return simulator_->SampleCounts(ToLocalQubits(qubits), shots);
  }
  CountsMany SampleCountsMany(const QubitList& qubits, size_t shots) override {
    return simulator_->SampleCountsMany(ToLocalQubits(qubits), shots);
  }
  double ExpectationValue(const std::string& pauli_string) override {
    return simulator_->ExpectationValue(pauli_string);
  }

  SimulatorType GetType() const override { return simulator_->GetType(); }
  SimulationType GetSimulationType() const override { return SimulationType::Statevector; }
  void Flush() override { simulator_->Flush(); }
  void SaveStateByMove() override { simulator_->SaveStateByMove(); }
  void RestoreStateByMove() override { simulator_->RestoreStateByMove(); }
  /// Keeps the part's amplitudes; RestoreState loads them back and keeps
  /// them, so one save serves any number of restores.
  void SaveState() override;
  void RestoreState() override;
  std::complex<double> AmplitudeRaw(uint64_t basis_index) override { return simulator_->AmplitudeRaw(basis_index); }
  void SetMultithreading(bool enable) override;
  bool GetMultithreading() const override { return simulator_ && simulator_->GetMultithreading(); }
  bool IsZendraBased() const override { return simulator_ && simulator_->GetType() == SimulatorType::Zendra; }
  uint64_t MeasureNoCollapse() override { return ToGlobalOutcome(simulator_->MeasureNoCollapse()); }
  std::vector<bool> MeasureNoCollapseMany() override { return ToGlobalBits(simulator_->MeasureNoCollapseMany()); }

  void ApplyGenericOneQubitGate(qubit_t qubit, const Matrix& matrix) override {
    simulator_->ApplyGenericOneQubitGate(LocalQubit(qubit), matrix);
  }
  void ApplyGenericTwoQubitGate(qubit_t q0, qubit_t q1, const Matrix& matrix) override {
    simulator_->ApplyGenericTwoQubitGate(LocalQubit(q0), LocalQubit(q1), matrix);
  }
  void ApplyP(qubit_t q, double lambda) override { simulator_->ApplyP(LocalQubit(q), lambda); }
  void ApplyX(qubit_t q) override { simulator_->ApplyX(LocalQubit(q)); }
  void ApplyY(qubit_t q) override { simulator_->ApplyY(LocalQubit(q)); }
  void ApplyZ(qubit_t q) override { simulator_->ApplyZ(LocalQubit(q)); }
  void ApplyH(qubit_t q) override { simulator_->ApplyH(LocalQubit(q)); }
  void ApplyS(qubit_t q) override { simulator_->ApplyS(LocalQubit(q)); }
  void ApplySDG(qubit_t q) override { simulator_->ApplySDG(LocalQubit(q)); }
  void ApplyT(qubit_t q) override { simulator_->ApplyT(LocalQubit(q)); }
  void ApplyTDG(qubit_t q) override { simulator_->ApplyTDG(LocalQubit(q)); }
  void ApplySx(qubit_t q) override { simulator_->ApplySx(LocalQubit(q)); }
  void ApplySxDAG(qubit_t q) override { simulator_->ApplySxDAG(LocalQubit(q)); }
  void ApplyK(qubit_t q) override { simulator_->ApplyK(LocalQubit(q)); }
  void ApplyRx(qubit_t q, double theta) override { simulator_->ApplyRx(LocalQubit(q), theta); }
  void ApplyRy(qubit_t q, double theta) override { simulator_->ApplyRy(LocalQubit(q), theta); }
  void ApplyRz(qubit_t q, double theta) override { simulator_->ApplyRz(LocalQubit(q), theta); }
  void ApplyU(qubit_t q, double theta, double phi, double lambda, double gamma) override {
    simulator_->ApplyU(LocalQubit(q), theta, phi, lambda, gamma);
  }
  void ApplyCX(qubit_t c, qubit_t t) override { simulator_->ApplyCX(LocalQubit(c), LocalQubit(t)); }
  void ApplyCY(qubit_t c, qubit_t t) override { simulator_->ApplyCY(LocalQubit(c), LocalQubit(t)); }
  void ApplyCZ(qubit_t c, qubit_t t) override { simulator_->ApplyCZ(LocalQubit(c), LocalQubit(t)); }
  void ApplyCP(qubit_t c, qubit_t t, double lambda) override {
    simulator_->ApplyCP(LocalQubit(c), LocalQubit(t), lambda);
  }
  void ApplyCRx(qubit_t c, qubit_t t, double theta) override {
    simulator_->ApplyCRx(LocalQubit(c), LocalQubit(t), theta);
  }
  void ApplyCRy(qubit_t c, qubit_t t, double theta) override {
    simulator_->ApplyCRy(LocalQubit(c), LocalQubit(t), theta);
  }
  void ApplyCRz(qubit_t c, qubit_t t, double theta) override {
    simulator_->ApplyCRz(LocalQubit(c), LocalQubit(t), theta);
  }
  void ApplyCH(qubit_t c, qubit_t t) override { simulator_->ApplyCH(LocalQubit(c), LocalQubit(t)); }
  void ApplyCSx(qubit_t c, qubit_t t) override { simulator_->ApplyCSx(LocalQubit(c), LocalQubit(t)); }
  void ApplyCSxDAG(qubit_t c, qubit_t t) override { simulator_->ApplyCSxDAG(LocalQubit(c), LocalQubit(t)); }
  void ApplySwap(qubit_t a, qubit_t b) override { simulator_->ApplySwap(LocalQubit(a), LocalQubit(b)); }
  void ApplyCCX(qubit_t c1, qubit_t c2, qubit_t t) override {
    simulator_->ApplyCCX(LocalQubit(c1), LocalQubit(c2), LocalQubit(t));
  }
  void ApplyCSwap(qubit_t c, qubit_t a, qubit_t b) override {
    simulator_->ApplyCSwap(LocalQubit(c), LocalQubit(a), LocalQubit(b));
  }
  void ApplyCU(qubit_t c, qubit_t t, double theta, double phi, double lambda, double gamma) override {
    simulator_->ApplyCU(LocalQubit(c), LocalQubit(t), theta, phi, lambda, gamma);
  }
  void ApplyNop() override { simulator_->ApplyNop(); }

  /// The part as a simulator of its own (ClonePart).
  std::unique_ptr<ISimulator> Clone() override { return ClonePart(); }

 private:
  IndividualSimulator() = default;
  static int HardwareThreads();
  /// Local qubit `local`, in |0>, goes to the normalised state (a0, a1).
  void PrepareQubit(uint64_t local, std::complex<double> a0, std::complex<double> a1);
  void ApplyPendingSeed();

  QubitMap qubit_map_;
  std::unique_ptr<ISimulator> simulator_;
  ComplexVector saved_amplitudes_;
  std::unique_ptr<Vrel::AliasSampler<uint64_t>> sampler_;
  int thread_count_ = HardwareThreads();
  Snapshot snapshot_ = Snapshot::kNone;
  // The seed the generator takes before its next draw: a resumed part is
  // seeded as a clone would be, but only when it draws (most never do).
  std::optional<uint64_t> pending_rng_seed_;
  std::mt19937_64 rng_{Utils::FreshSeed()};
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
};

}  // namespace Simulators::Private
