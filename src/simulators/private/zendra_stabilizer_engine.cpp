#include "simulators/private/zendra_stabilizer_engine.h"

#include <cmath>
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

// The engine ops of one record, appended to `ops`, when the record is a
// Clifford gate that the one-gate path would apply without complaint: every
// qubit inside the register, two qubits distinct, parameters finite, a phase
// at a multiple of pi/2. False (nothing appended) for anything else, which
// then takes the one-gate path and its refusals.
bool DecodeRecord(const Circuits::GateRecord& r, size_t n, std::vector<Op>& ops) {
  using T = Circuits::QuantumGateType;
  for (size_t k = 0; k < r.num_qubits; ++k)
    if (r.qubits[k] >= n) return false;
  for (double p : r.params)
    if (!std::isfinite(p)) return false;
  if (r.num_qubits == 2 && r.qubits[0] == r.qubits[1]) return false;
  const Types::qubit_t q = r.qubits[0];
  // Controlled gates come control first; the tableau takes the target first.
  const Types::qubit_t t = r.qubits[1];
  switch (r.type) {
    case T::X:
      ops.push_back({Code::X, q, 0});
      return true;
    case T::Y:
      ops.push_back({Code::Y, q, 0});
      return true;
    case T::Z:
      ops.push_back({Code::Z, q, 0});
      return true;
    case T::H:
      ops.push_back({Code::H, q, 0});
      return true;
    case T::S:
      ops.push_back({Code::S, q, 0});
      return true;
    case T::Sdg:
      ops.push_back({Code::Sdg, q, 0});
      return true;
    case T::Sx:
      ops.push_back({Code::Sx, q, 0});
      return true;
    case T::SxDag:
      ops.push_back({Code::SxDag, q, 0});
      return true;
    case T::K:
      ops.push_back({Code::K, q, 0});
      return true;
    case T::CX:
      ops.push_back({Code::CX, t, q});
      return true;
    case T::CY:
      ops.push_back({Code::CY, t, q});
      return true;
    case T::CZ:
      ops.push_back({Code::CZ, t, q});
      return true;
    case T::Swap:
      ops.push_back({Code::Swap, t, q});
      return true;
    case T::P: {
      int turns = 0;
      if (!PhaseQuarterTurns(r.params[0], turns)) return false;
      static constexpr Code kTurn[4] = {Code::X, Code::S, Code::Z, Code::Sdg};
      // A quarter-turn count of 0 is the identity: its qubit is checked above.
      if (turns != 0) ops.push_back({kTurn[turns], q, 0});
      return true;
    }
    default:
      return false;
  }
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
  const size_t n = engine_->GetNumberOfQubits();
  ops_.clear();
  size_t i = 0;
  while (i < count && DecodeRecord(records[i], n, ops_)) ++i;
  engine_->ApplyOps(ops_.data(), ops_.size());
  return i;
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
