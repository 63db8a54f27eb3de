#include "simulators/private/zendra_stabilizer_engine.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "simulators/private/zendra_state.h"
#include "utils/bit_words.h"
#include "utils/interrupt.h"

namespace Simulators::Private {

namespace {

constexpr double kHalfPi = 1.5707963267948966;

// The name a refused gate goes by in its message, or nullptr for the gates
// the tableau takes (and for T and Tdg, refused as non-Clifford).
const char* RefusedGateName(GateKind kind) {
  switch (kind) {
    case GateKind::Rx:
      return "Rx";
    case GateKind::Ry:
      return "Ry";
    case GateKind::Rz:
      return "Rz";
    case GateKind::U:
      return "U";
    case GateKind::CP:
      return "CP";
    case GateKind::CRx:
      return "CRx";
    case GateKind::CRy:
      return "CRy";
    case GateKind::CRz:
      return "CRz";
    case GateKind::CH:
      return "CH";
    case GateKind::CSx:
      return "CSx";
    case GateKind::CSxDag:
      return "CSxDag";
    case GateKind::CCX:
      return "CCX";
    case GateKind::CSwap:
      return "CSwap";
    case GateKind::CU:
      return "CU";
    default:
      return nullptr;
  }
}

// A phase that is a whole multiple k of pi/2 (within 1e-10) is Clifford:
// k mod 4 = 0, 1, 2, 3 is the identity, S, Z or Sdg. Returns false for every
// other angle, NaN and infinities included.
bool PhaseQuarterTurns(double lambda, int& turns) {
  const double quarters = std::nearbyint(lambda / kHalfPi);
  if (!std::isfinite(lambda) || !(std::abs(lambda - quarters * kHalfPi) <= 1e-10)) return false;
  // fmod keeps the sign of its first argument; shift into 0..3.
  double turn = std::fmod(quarters, 4.0);
  if (turn < 0) turn += 4.0;
  turns = static_cast<int>(turn);
  return true;
}

using Op = Vrel::StabilizerSimulator::Op;
using Code = Op::Code;

// How a gate kind reaches the tableau in a decoded pass: not at all (the
// one-gate path refuses or handles it), as one op on its qubit, as one op on
// (target, control) or (second, first), or, for the phase, by its angle.
enum class Route : uint8_t { OneGatePath, OneQubit, TwoQubits, Phase };
struct Decoding {
  Route route = Route::OneGatePath;
  Code code = Code::X;
};

constexpr std::array<Decoding, Circuits::kNumGateTypes> MakeDecodings() {
  using T = Circuits::QuantumGateType;
  std::array<Decoding, Circuits::kNumGateTypes> table{};
  auto set = [&table](T type, Route route, Code code) { table[static_cast<size_t>(type)] = {route, code}; };
  set(T::X, Route::OneQubit, Code::X);
  set(T::Y, Route::OneQubit, Code::Y);
  set(T::Z, Route::OneQubit, Code::Z);
  set(T::H, Route::OneQubit, Code::H);
  set(T::S, Route::OneQubit, Code::S);
  set(T::Sdg, Route::OneQubit, Code::Sdg);
  set(T::Sx, Route::OneQubit, Code::Sx);
  set(T::SxDag, Route::OneQubit, Code::SxDag);
  set(T::K, Route::OneQubit, Code::K);
  set(T::CX, Route::TwoQubits, Code::CX);
  set(T::CY, Route::TwoQubits, Code::CY);
  set(T::CZ, Route::TwoQubits, Code::CZ);
  set(T::Swap, Route::TwoQubits, Code::Swap);
  set(T::P, Route::Phase, Code::X);
  return table;
}
constexpr std::array<Decoding, Circuits::kNumGateTypes> kDecodings = MakeDecodings();

// Decodes records from the front into `ops` (at least `count` entries) while
// they are Clifford gates that the one-gate path would apply without
// complaint: every qubit inside the register, two qubits distinct, a phase
// finite and at a multiple of pi/2. Returns the number of records read and
// sets `num_ops`; the first record not read takes the one-gate path and its
// refusals. The kinds of a random circuit follow no pattern, so one- and
// two-qubit gates are decoded alike, without a branch on the kind.
size_t DecodeRecords(const Circuits::GateRecord* records, size_t count, size_t n, Op* ops, size_t& num_ops) {
  size_t m = 0;
  size_t i = 0;
  for (; i < count; ++i) {
    const Circuits::GateRecord& r = records[i];
    const auto type = static_cast<uint32_t>(r.type);
    if (type >= Circuits::kNumGateTypes) break;
    const Decoding d = kDecodings[type];
    const Types::qubit_t q0 = r.qubits[0];
    const Types::qubit_t q1 = r.qubits[1];
    if (d.route == Route::OneQubit || d.route == Route::TwoQubits) {
      const bool two = d.route == Route::TwoQubits;
      const bool valid = (q0 < n) & ((!two) | ((q1 < n) & (q0 != q1)));
      if (!valid) break;
      // Controlled gates come control first; the tableau takes the target
      // first (and Swap its second qubit first).
      ops[m++] = {d.code, two ? q1 : q0, two ? q0 : 0};
    } else if (d.route == Route::Phase) {
      int turns = 0;
      if (q0 >= n || !PhaseQuarterTurns(r.params[0], turns)) break;
      static constexpr Code kTurn[4] = {Code::X, Code::S, Code::Z, Code::Sdg};
      // A quarter-turn count of 0 is the identity: its qubit is checked above.
      if (turns != 0) ops[m++] = {kTurn[turns], q0, 0};
    } else {
      break;
    }
  }
  num_ops = m;
  return i;
}

}  // namespace

void ZendraStabilizerEngine::Create(size_t num_qubits) { engine_ = std::make_unique<Engine>(num_qubits); }

void ZendraStabilizerEngine::Reset() {
  if (engine_) engine_->Reset();
}

void ZendraStabilizerEngine::Reseed(uint64_t seed) {
  if (engine_) engine_->Seed(seed);
}

bool ZendraStabilizerEngine::SetMultithreading(bool enable) {
  if (engine_) engine_->SetMultithreading(enable);
  return enable;
}

void ZendraStabilizerEngine::CopyInto(ZendraEngine& copy) const {
  if (engine_) static_cast<ZendraStabilizerEngine&>(copy).engine_ = engine_->Clone();
}

void ZendraStabilizerEngine::SaveState() { Require(engine_, "ZendraState::SaveState").SaveState(); }

void ZendraStabilizerEngine::RestoreState() { Require(engine_, "ZendraState::RestoreState").RestoreState(); }

// ---------------------------------------------------------------- gates

void ZendraStabilizerEngine::ApplyPhase(const char* operation, Types::qubit_t qubit, double lambda) {
  // Every angle that is not a multiple of pi/2 is refused before anything
  // changes.
  int turns = 0;
  if (!PhaseQuarterTurns(lambda, turns))
    throw std::runtime_error(std::string(operation) + ": Invalid phase shift angle for a Clifford gate.");
  auto& engine = Require(engine_, operation);
  switch (turns) {
    case 0:
      // The identity still checks its qubit like every other gate.
      if (qubit >= engine.GetNumberOfQubits()) throw std::out_of_range("Qubit index is outside the register");
      break;
    case 1:
      engine.ApplyS(qubit);
      break;
    case 2:
      engine.ApplyZ(qubit);
      break;
    default:
      engine.ApplySdg(qubit);
      break;
  }
}

void ZendraStabilizerEngine::ApplyGate(const GateCall& call) {
  if (call.kind == GateKind::T || call.kind == GateKind::Tdg)
    throw std::runtime_error(std::string(call.operation) +
                             ": The stabilizer simulator does not support non-clifford gates.");
  if (const char* name = RefusedGateName(call.kind))
    throw std::runtime_error(std::string(call.operation) + ": The stabilizer simulator does not support the " + name +
                             " gate.");
  if (call.kind == GateKind::P) {
    ApplyPhase(call.operation, call.qubits[0], call.params[0]);
    return;
  }
  auto& engine = Require(engine_, call.operation);
  const Types::qubit_t q = call.qubits[0];
  // The tableau takes two-qubit gates target first.
  const Types::qubit_t t = call.qubits[1];
  switch (call.kind) {
    case GateKind::X:
      return engine.ApplyX(q);
    case GateKind::Y:
      return engine.ApplyY(q);
    case GateKind::Z:
      return engine.ApplyZ(q);
    case GateKind::H:
      return engine.ApplyH(q);
    case GateKind::S:
      return engine.ApplyS(q);
    case GateKind::Sdg:
      return engine.ApplySdg(q);
    case GateKind::Sx:
      return engine.ApplySx(q);
    case GateKind::SxDag:
      return engine.ApplySxDag(q);
    case GateKind::K:
      return engine.ApplyK(q);
    case GateKind::CX:
      return engine.ApplyCX(t, q);
    case GateKind::CY:
      return engine.ApplyCY(t, q);
    case GateKind::CZ:
      return engine.ApplyCZ(t, q);
    case GateKind::Swap:
      return engine.ApplySwap(t, q);
    default:
      ThrowUnavailable(call.operation);
  }
}

size_t ZendraStabilizerEngine::ApplyGateRecords(const Circuits::GateRecord* records, size_t count) {
  if (!engine_) return 0;
  if (ops_.size() < count) ops_.resize(count);
  size_t num_ops = 0;
  const size_t read = DecodeRecords(records, count, engine_->GetNumberOfQubits(), ops_.data(), num_ops);
  engine_->ApplyOps(ops_.data(), num_ops);
  return read;
}

// ---------------------------------------------------------- measurement

std::vector<bool> ZendraStabilizerEngine::Measure(const QubitList& qubits) {
  auto& engine = Require(engine_, "ZendraState::Measure");
  std::vector<bool> outcomes(qubits.size());
  // One row product per random outcome: a long list may stop between two.
  Utils::InterruptCheck interrupt;
  for (size_t i = 0; i < qubits.size(); ++i) {
    interrupt();
    outcomes[i] = engine.MeasureQubit(qubits[i]);
  }
  return outcomes;
}

void ZendraStabilizerEngine::ApplyReset(const QubitList& qubits) {
  auto& engine = Require(engine_, "ZendraState::ApplyReset");
  Utils::InterruptCheck interrupt;
  for (Types::qubit_t q : qubits) {
    interrupt();
    if (engine.MeasureQubit(q)) engine.ApplyX(q);
  }
}

uint64_t ZendraStabilizerEngine::MeasureNoCollapse(const char* operation) {
  throw std::runtime_error(std::string(operation) +
                           ": Invalid simulation type for measuring all the qubits without collapsing the state.");
}

void ZendraStabilizerEngine::Sample(const QubitList& qubits, size_t shots, ShotTally& tally) {
  auto& engine = Require(engine_, "ZendraState::SampleCounts");
  if (Host().HasObservers()) {
    engine.SampleMeasurements(qubits, shots,
                              [&tally](const std::vector<bool>& outcomes) { tally.AddMeasuredShot(outcomes); });
    return;
  }
  // Nobody listens shot by shot: the engine tallies packed outcomes itself
  // (the same draws, so the same shots) and each distinct outcome is handed
  // over once. A tally that took packed words would take them right here.
  std::vector<bool> outcomes(qubits.size());
  engine.SampleMeasurementCounts(qubits, shots, [&](const Engine::word_t* words, size_t count) {
    for (size_t i = 0; i < outcomes.size(); ++i) outcomes[i] = Utils::BitWords::Get(words, i);
    tally.AddOutcome(outcomes, count);
  });
}

// -------------------------------------------------------------- queries

double ZendraStabilizerEngine::Probability(uint64_t basis_index) {
  return Require(engine_, "ZendraState::Probability").Probability(basis_index);
}

std::complex<double> ZendraStabilizerEngine::Amplitude(uint64_t basis_index) {
  (void)basis_index;
  throw std::runtime_error(
      "ZendraState::Amplitude: Invalid simulation type for obtaining the amplitude of the specified outcome.");
}

std::vector<double> ZendraStabilizerEngine::AllProbabilities() {
  return Require(engine_, "ZendraState::AllProbabilities").AllProbabilities();
}

std::vector<double> ZendraStabilizerEngine::Probabilities(const std::vector<uint64_t>& basis_indices) {
  (void)basis_indices;
  throw std::runtime_error("ZendraState::Probabilities: Invalid simulation type for obtaining probabilities.");
}

double ZendraStabilizerEngine::ExpectationValue(const std::string& pauli) {
  return Require(engine_, "ZendraState::ExpectationValue").ExpectationValue(pauli);
}

}  // namespace Simulators::Private
