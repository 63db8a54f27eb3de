#pragma once

// The state half of the in-module simulator of simulator type QuestSim: one
// state vector that lives inside the QuEST wrapper library. The adapter keeps
// the wrapper's simulator id and handle (and those of one saved copy) and
// turns every query and measurement into a wrapper call; sampling draws from
// the adapter's own generator over amplitudes read from the wrapper, and
// measurements collapse through the wrapper's Measure with a draw of that
// same generator, so that a seeded adapter repeats everything it draws.
//
// Every wrapper call goes through the library's call operations, so a
// missing or uninitialised library, or an entry point the library lacks,
// raises "QuestLibSim: Unable to <phrase>". Arguments are checked before they
// reach the library: qubits must be below the qubit count ("Qubit index is
// outside the register", std::out_of_range), the qubits of one gate distinct
// and its angles finite (std::invalid_argument), Pauli texts made of I, X, Y,
// Z. A wrapper failure (an empty handle, a failed amplitude read, a failed
// measurement) is a std::runtime_error, never a made-up result. Operations
// that need the state throw std::runtime_error when there is none (before
// Initialize, after Clear or SaveStateByMove).

#include <complex>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "simulators/configuration.h"
#include "simulators/private/quest_lib_sim.h"
#include "simulators/simulator.h"

namespace Simulators::Private {

class QuestState : public ISimulator {
 public:
  using Handle = QuestLibSim::Handle;

  QuestState();
  /// Destroys the current and the saved wrapper simulators, if any.
  ~QuestState() override;
  QuestState(const QuestState&) = delete;
  QuestState& operator=(const QuestState&) = delete;

  /// Takes the process-wide library when it has none yet; with at least one
  /// qubit and an initialised library, replaces the current wrapper
  /// simulator by a new one in |0...0>. Without a library it returns quietly
  /// (the first operation that needs the wrapper raises). Before the wrapper
  /// is asked: std::runtime_error naming the limit for more qubits than the
  /// wrapper holds, Vrel::AllocationError naming the bytes for a state the
  /// process cannot hold.
  void Initialize() override;
  /// Not supported: std::runtime_error.
  void InitializeState(size_t num_qubits, Amplitudes&& amplitudes) override;
  void InitializeState(size_t num_qubits, const ComplexVector& amplitudes) override;
  /// A fresh |0...0> of the same size replaces the current state; the saved
  /// copy stays. Nothing happens without a current state.
  void Reset() override;

  /// Only "seed" has an effect: it seeds the adapter's sampling generator
  /// and is stored. Other keys are ignored.
  void Configure(const char* key, const char* value) override;
  /// "statevector" for "method", the stored seed for "seed", else "".
  std::string GetConfiguration(const char* key) const override;
  const ConfigurationMap& GetConfigurationMap() const override { return settings_.GetMap(); }
  /// Adds qubits only while no wrapper simulator exists (current or saved);
  /// otherwise returns 0 and changes nothing.
  size_t AllocateQubits(size_t count) override;
  size_t GetNumberOfQubits() const override { return num_qubits_; }
  /// Destroys both wrapper simulators; the qubit count becomes 0.
  void Clear() override;

  size_t Measure(const QubitList& qubits) override;
  std::vector<bool> MeasureMany(const QubitList& qubits) override;
  void ApplyReset(const QubitList& qubits) override;

  /// Basis indices at or above 2^n have probability and amplitude 0.
  double Probability(uint64_t basis_index) override;
  std::complex<double> Amplitude(uint64_t basis_index) override;
  std::vector<double> AllProbabilities() override;
  std::vector<double> Probabilities(const std::vector<uint64_t>& basis_indices) override;
  Counts SampleCounts(const QubitList& qubits, size_t shots) override;
  CountsMany SampleCountsMany(const QubitList& qubits, size_t shots) override;
  /// Letters beyond the register act on |0>: I and Z as 1, X and Y give 0.
  double ExpectationValue(const std::string& pauli_string) override;

  SimulatorType GetType() const override { return SimulatorType::QuestSim; }
  SimulationType GetSimulationType() const override { return SimulationType::Statevector; }
  void Flush() override {}
  void SaveStateByMove() override;
  void RestoreStateByMove() override;
  void SaveState() override;
  void RestoreState() override;
  std::complex<double> AmplitudeRaw(uint64_t basis_index) override { return Amplitude(basis_index); }
  void SetMultithreading(bool enable) override {}
  bool GetMultithreading() const override { return true; }
  bool IsZendraBased() const override { return false; }
  uint64_t MeasureNoCollapse() override;
  std::vector<bool> MeasureNoCollapseMany() override;

 protected:
  /// The library for a call, or std::runtime_error "QuestLibSim: Unable to
  /// <phrase>" when the adapter has none.
  const QuestLibSim& Library(const char* phrase) const;
  /// The current handle, or std::runtime_error naming the operation.
  Handle RequireHandle(const char* operation) const;
  /// std::out_of_range unless every qubit is below the qubit count.
  void CheckQubits(const QubitList& qubits) const;
  /// As CheckQubits, and std::invalid_argument for a repeated qubit or a
  /// non-finite angle (the checks of one gate).
  void CheckGate(std::initializer_list<Types::qubit_t> qubits, std::initializer_list<double> angles) const;
  /// Vrel::AllocationError naming `what` and the bytes when the process
  /// cannot get `bytes` more.
  void CheckHeadroom(const char* what, long double bytes) const;
  /// Every amplitude of the current state; std::runtime_error when the
  /// wrapper fails to hand them out.
  std::vector<std::complex<double>> ReadAmplitudes(const char* operation);
  /// A new wrapper simulator copied from `source`: its id and handle, or
  /// std::runtime_error (nothing left behind) when the wrapper fails.
  std::pair<int32_t, Handle> CloneWrapperState(Handle source, const char* operation) const;
  /// Destroys one wrapper simulator when the handle is not empty and clears it.
  void DestroyWrapperState(int32_t& id, Handle& handle);
  /// Measures the listed qubits in order with notification paused; a qubit
  /// listed again repeats its first outcome. Element i: the i-th qubit.
  std::vector<bool> MeasureQubits(const QubitList& qubits, const char* operation);

  /// Draws the shots (one with MeasureNoCollapse, more from an alias table
  /// over the amplitudes); `make_key` turns a basis index into a key.
  template <class Key, class MakeKey>
  std::unordered_map<Key, size_t> SampleShots(const QubitList& qubits, size_t shots, MakeKey make_key);

  /// Gives a copy the library, the qubit count, the settings and a seed
  /// derived from this simulator's when it is seeded (Clone).
  void CopySetupInto(QuestState& copy);

  std::shared_ptr<QuestLibSim> library_;
  int32_t simulator_id_ = 0;
  Handle handle_ = nullptr;
  size_t num_qubits_ = 0;
  int32_t saved_id_ = 0;
  Handle saved_handle_ = nullptr;
  std::mt19937_64 rng_;
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
  uint64_t clone_counter_ = 0;
  Configuration settings_;
};

}  // namespace Simulators::Private
