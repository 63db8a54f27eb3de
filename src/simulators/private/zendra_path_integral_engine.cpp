/*
 * Runs circuits on the path-integral engine, which keeps its state as a map from basis states to
 * amplitudes. Create, Reset and QubitsAllocated-style resizing keep the engine's qubit count in
 * step with the adapter's NumberOfQubits. Gates go to the engine as raw matrices on up to three
 * engine qubits. Resets reuse a shared X gate. Measurement, sampling and probability queries read
 * the stored map directly: packed 64-bit indices below 64 qubits, BitString keys above.
 */
#include "simulators/private/zendra_path_integral_engine.h"

#include <stdexcept>
#include <unordered_map>

#include "vrel/alias_sampler.h"

namespace Simulators::Private {

namespace {

using AppliedGate = Vrel::PathIntegralSimulator::Gate;

// Built once on first use and shared. Each caller copies it and sets its own target qubit.
const AppliedGate& PauliX() {
  static const AppliedGate x(Vrel::Gates::PauliXGate<>().GetRawOperatorMatrix());
  return x;
}

}  // namespace

// The engine starts empty and learns its size only through SetNumberOfQubits.
void ZendraPathIntegralEngine::Create(size_t num_qubits) {
  auto engine = std::make_unique<Engine>();
  engine->SetNumberOfQubits(num_qubits);
  engine_ = std::move(engine);
}

// The qubit count is set again after the engine's reset, so it matches the adapter's current
// register, including qubits added since Create.
void ZendraPathIntegralEngine::Reset() {
  if (!engine_) return;
  engine_->Reset();
  engine_->SetNumberOfQubits(NumberOfQubits());
}

void ZendraPathIntegralEngine::Reseed(uint64_t seed) {
  if (engine_) engine_->Seed(seed);
}

// The copy must be a ZendraPathIntegralEngine. Without an engine here, the copy keeps whatever
// engine it had.
void ZendraPathIntegralEngine::CopyInto(ZendraEngine& copy) const {
  if (engine_) static_cast<ZendraPathIntegralEngine&>(copy).engine_ = engine_->Clone();
}

void ZendraPathIntegralEngine::SaveState() { Require(engine_, "ZendraState::SaveState").SaveState(); }

void ZendraPathIntegralEngine::RestoreState() { Require(engine_, "ZendraState::RestoreState").RestoreState(); }

void ZendraPathIntegralEngine::ApplySetting(const std::string& key) {
  if (engine_ && key == "path_integral_threshold") engine_->SetThreshold(Settings().GetDouble(key));
}

// A single gate record carries the raw matrix and the three engine-qubit slots of the call,
// whatever the gate's arity.
void ZendraPathIntegralEngine::ApplyGate(const GateCall& call) {
  auto& engine = Require(engine_, call.operation);
  engine.ApplyGate(
      AppliedGate(call.gate.GetRawOperatorMatrix(), call.EngineQubit(0), call.EngineQubit(1), call.EngineQubit(2)));
}

// Qubits are measured one by one in list order. Each measurement collapses the state, so later
// outcomes are conditioned on earlier ones.
std::vector<bool> ZendraPathIntegralEngine::Measure(const QubitList& qubits) {
  auto& engine = Require(engine_, "ZendraState::Measure");
  std::vector<bool> outcomes(qubits.size());
  for (size_t i = 0; i < qubits.size(); ++i) outcomes[i] = engine.MeasureQubit(qubits[i]);
  return outcomes;
}

// A qubit that measures 1 gets an X, so every listed qubit ends in 0.
void ZendraPathIntegralEngine::ApplyReset(const QubitList& qubits) {
  auto& engine = Require(engine_, "ZendraState::ApplyReset");
  for (Types::qubit_t q : qubits) {
    if (!engine.MeasureQubit(q)) continue;
    AppliedGate x = PauliX();
    x.SetQubit0(q);
    engine.ApplyGate(x);
  }
}

uint64_t ZendraPathIntegralEngine::MeasureNoCollapse(const char* operation) {
  auto& engine = Require(engine_, operation);
  if (NumberOfQubits() > 63)
    throw std::runtime_error(
        "ZendraState::MeasureNoCollapse: The path integral simulator does not support measuring more than 63 qubits "
        "into 64 bits integers.");
  // Only the first word is returned. The register size check above guarantees that word holds
  // every qubit.
  return engine.MeasureNoCollapse().words[0];
}

std::vector<bool> ZendraPathIntegralEngine::MeasureNoCollapseMany(size_t num_qubits) {
  auto& engine = Require(engine_, "ZendraState::MeasureNoCollapseMany");
  std::vector<bool> bits = Vrel::BitString::ToBoolVector(engine.MeasureNoCollapse());
  // Resizing also drops any bits beyond num_qubits.
  bits.resize(num_qubits, false);  // qubits allocated since the engine was made are 0
  return bits;
}

// The 63-qubit limit applies only when the tally packs outcomes into integers. Unpacked tallies
// take the BitString path below.
void ZendraPathIntegralEngine::Sample(const QubitList& qubits, size_t shots, ShotTally& tally) {
  auto& engine = Require(engine_, "ZendraState::SampleCounts");
  const size_t n = NumberOfQubits();
  if (tally.PacksOutcomes() && n > 63)
    throw std::runtime_error(
        "ZendraState::SampleCounts: The path integral simulator does not support sampling for more than 63 qubits "
        "into 64 bits integers.");
  const auto& state = engine.GetState();
  double weight = 0.0;
  for (const auto& [key, amplitude] : state) weight += std::norm(amplitude);
  // Everything pruned: the engine's own refusal, not an empty table.
  if (!(weight > 0.0)) engine.MeasureNoCollapse();

  // With shots == 1 the engine draws once. Otherwise an alias table is built over the amplitude
  // map and each shot costs one lookup. For example, 1000 shots over three stored states give at
  // most three AddIndex calls.
  if (n < 64) {
    if (shots == 1) {
      tally.AddIndex(engine.MeasureNoCollapse().words[0], 1);
      return;
    }
    const Vrel::AliasSampler<uint64_t> sampler(state);
    std::unordered_map<uint64_t, size_t> raw;
    for (size_t shot = 0; shot < shots; ++shot) ++raw[sampler.Sample(1.0 - Draw())];
    for (const auto& [index, count] : raw) tally.AddIndex(index, count);
    return;
  }

  // Wide registers: outcomes keyed by the whole basis state.
  std::unordered_map<Vrel::BitString, size_t> raw;
  if (shots == 1) {
    ++raw[engine.MeasureNoCollapse()];
  } else {
    const Vrel::AliasSampler<Vrel::BitString> sampler(state);
    for (size_t shot = 0; shot < shots; ++shot) ++raw[sampler.Sample(1.0 - Draw())];
  }
  std::vector<bool> outcomes(qubits.size());
  for (const auto& [bits, count] : raw) {
    // A listed qubit at or beyond the key's bit count reads as 0.
    for (size_t i = 0; i < qubits.size(); ++i) outcomes[i] = qubits[i] < bits.count && bits.Get(qubits[i]);
    tally.AddOutcome(outcomes, count);
  }
}

double ZendraPathIntegralEngine::Probability(uint64_t basis_index) {
  return std::norm(Require(engine_, "ZendraState::Probability").Amplitude(basis_index));
}

std::complex<double> ZendraPathIntegralEngine::Amplitude(uint64_t basis_index) {
  return Require(engine_, "ZendraState::Amplitude").Amplitude(basis_index);
}

// For example, n = 2 gives four zeros. Only the stored entries are then written, and an entry
// whose first word lies outside the table is skipped.
std::vector<double> ZendraPathIntegralEngine::AllProbabilities() {
  const auto& engine = Require(engine_, "ZendraState::AllProbabilities");
  const size_t n = NumberOfQubits();
  if (n > 63) throw std::runtime_error("ZendraState: Too many qubits for enumerating basis states.");
  // Zeros, then the stored entries: one pass over the map instead of one
  // look-up per basis state.
  std::vector<double> result(size_t{1} << n, 0.0);
  for (const auto& [key, amplitude] : engine.GetState())
    if (key.words[0] < result.size()) result[key.words[0]] = std::norm(amplitude);
  return result;
}

double ZendraPathIntegralEngine::ExpectationValue(const std::string& pauli) {
  return Require(engine_, "ZendraState::ExpectationValue").ExpectationValue(pauli);
}

}  // namespace Simulators::Private
