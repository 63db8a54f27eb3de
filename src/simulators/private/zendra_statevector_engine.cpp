/*
 * Implements the state-vector slot by forwarding each operation to a Vrel::QubitRegister. Queries
 * and measurements reach the register through Require, which throws when none exists, while Reset,
 * Reseed, SetMultithreading and CopyInto quietly do nothing without one. Amplitudes load either
 * into a freshly built register, which keeps the multithreading flag and any stored seed, or by
 * copying into the existing one.
 */
#include "simulators/private/zendra_statevector_engine.h"

#include "simulators/private/zendra_state.h"
#include "vrel/block_sampler.h"

namespace Simulators::Private {

void ZendraStatevectorEngine::Create(size_t num_qubits) { engine_ = std::make_unique<Engine>(num_qubits, 0u); }

// Puts the register into basis state 0; the size check keeps amplitudes(0) off an empty vector.
void ZendraStatevectorEngine::Reset() {
  if (!engine_) return;
  auto& amplitudes = engine_->GetAmplitudes();
  if (amplitudes.size() > 0) {
    amplitudes.setZero();
    amplitudes(0) = 1.0;
  }
}

void ZendraStatevectorEngine::Reseed(uint64_t seed) {
  if (engine_) engine_->Seed(seed);
}

bool ZendraStatevectorEngine::SetMultithreading(bool enable) {
  if (engine_) engine_->SetMultithreading(enable);
  // Reports the requested flag even when there is no register to receive it.
  return enable;
}

void ZendraStatevectorEngine::CopyInto(ZendraEngine& copy) const {
  // Without a register here, the copy's register is left as it was.
  if (engine_) static_cast<ZendraStatevectorEngine&>(copy).engine_ = engine_->Clone();
}

void ZendraStatevectorEngine::SaveState() { Require(engine_, "ZendraState::SaveState").SaveState(); }

void ZendraStatevectorEngine::RestoreState() { Require(engine_, "ZendraState::RestoreState").RestoreState(); }

void ZendraStatevectorEngine::LoadAmplitudes(Amplitudes&& amplitudes) {
  // The qubit count comes from NumberOfQubits(), not from the amplitude count.
  auto engine = std::make_unique<Engine>(NumberOfQubits(), std::move(amplitudes), 0u);
  engine->SetMultithreading(Multithreading());
  // A stored seed holds for the loaded state as for any other, so that
  // seeded runs stay reproducible.
  const std::string seed = StoredSeed();
  if (!seed.empty()) engine->Seed(ZendraState::SeedFromText(seed));
  engine_ = std::move(engine);
}

void ZendraStatevectorEngine::LoadAmplitudes(const ComplexVector& amplitudes) {
  // The map only views the caller's data; the assignment does the copy.
  const Eigen::Map<const Eigen::VectorXcd> view(amplitudes.data(), static_cast<Eigen::Index>(amplitudes.size()));
  Require(engine_, "ZendraState::InitializeState").GetAmplitudes() = view;
}

bool ZendraStatevectorEngine::LoadBasisState(uint64_t bits) {
  auto& amplitudes = Require(engine_, "ZendraState::InitializeToBasisState").GetAmplitudes();
  // An index past the end, e.g. 8 with 3 qubits (8 amplitudes), leaves the state unchanged, and
  // the method still returns true.
  if (bits < static_cast<uint64_t>(amplitudes.size())) {
    amplitudes.setZero();
    amplitudes(static_cast<Eigen::Index>(bits)) = 1.0;
  }
  return true;
}

void ZendraStatevectorEngine::ApplyGate(const GateCall& call) {
  // Three engine qubits are always passed, whatever the gate's arity.
  if (!engine_) ThrowNotInitialized(call.operation);
  engine_.ApplyGate(call.gate, call.EngineQubit(0), call.EngineQubit(1), call.EngineQubit(2));
}

std::vector<bool> ZendraStatevectorEngine::Measure(const QubitList& qubits) {
  auto& engine = Require(engine_, "ZendraState::Measure");
  std::vector<bool> outcomes(qubits.size());
  // Qubits collapse one after another, so each outcome is drawn from the state left by the ones
  // before.
  for (size_t i = 0; i < qubits.size(); ++i) outcomes[i] = engine.Measure(qubits[i], qubits[i]) != 0;
  return outcomes;
}

void ZendraStatevectorEngine::ApplyReset(const QubitList& qubits) {
  auto& engine = Require(engine_, "ZendraState::ApplyReset");
  // Resets run in list order.
  for (Types::qubit_t q : qubits) engine.MeasureAndReset(q);
}

uint64_t ZendraStatevectorEngine::MeasureNoCollapse(const char* operation) {
  return Require(engine_, operation).MeasureNoCollapse();
}

void ZendraStatevectorEngine::Sample(const QubitList& qubits, size_t shots, ShotTally& tally) {
  (void)qubits;
  auto& engine = Require(engine_, "ZendraState::SampleCounts");
  // A single shot draws a full basis index without collapsing the state; qubits is not consulted
  // here or below.
  if (shots == 1) {
    tally.AddIndex(engine.MeasureNoCollapse(), 1);
    return;
  }
  // Block sums and sorted draws: no table per amplitude, one tally call per
  // distinct index drawn.
  const auto& amplitudes = engine.GetAmplitudes();
  const size_t size = static_cast<size_t>(amplitudes.size());
  // The thread count is chosen from the amplitude count; the callback receives batches of (index,
  // count) pairs.
  Vrel::BlockSampler::SampleAmplitudes(amplitudes.data(), size, shots, SamplingSeed(), SamplingThreads(size),
                                       [&tally](const Vrel::IndexCount* drawn, size_t n) {
                                         for (size_t i = 0; i < n; ++i) tally.AddIndex(drawn[i].index, drawn[i].count);
                                       });
}

double ZendraStatevectorEngine::Probability(uint64_t basis_index) {
  const auto& amplitudes = Require(engine_, "ZendraState::Probability").GetAmplitudes();
  // An out-of-range index gives 0.0 rather than an error; an amplitude of 0.6i gives 0.36.
  if (basis_index >= static_cast<uint64_t>(amplitudes.size())) return 0.0;
  return std::norm(amplitudes(static_cast<Eigen::Index>(basis_index)));
}

std::complex<double> ZendraStatevectorEngine::Amplitude(uint64_t basis_index) {
  const auto& amplitudes = Require(engine_, "ZendraState::Amplitude").GetAmplitudes();
  if (basis_index >= static_cast<uint64_t>(amplitudes.size())) return 0.0;
  return amplitudes(static_cast<Eigen::Index>(basis_index));
}

std::vector<double> ZendraStatevectorEngine::AllProbabilities() {
  const auto& amplitudes = Require(engine_, "ZendraState::AllProbabilities").GetAmplitudes();
  // One probability per amplitude, in basis-index order.
  std::vector<double> result(static_cast<size_t>(amplitudes.size()));
  for (Eigen::Index i = 0; i < amplitudes.size(); ++i) result[static_cast<size_t>(i)] = std::norm(amplitudes(i));
  return result;
}

double ZendraStatevectorEngine::ExpectationValue(const std::string& pauli) {
  auto& engine = Require(engine_, "ZendraState::ExpectationValue");
  const std::vector<Vrel::Gates::AppliedGate<>> operations = PauliOperators(pauli);
  // With no operators to apply, the identity's expectation of 1 is returned without touching the
  // register.
  if (operations.empty()) return 1.0;
  return engine.ExpectationValue(operations).real();
}

}  // namespace Simulators::Private
