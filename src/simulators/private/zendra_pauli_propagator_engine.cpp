/*
 * Maps the adapter's gate, measurement and query calls onto a Pauli-propagation engine with 32-bit
 * qubit indices and 32-bit periods. EngineQubits checks and converts every qubit list, and it also
 * raises the missing-engine error. Gates the engine has no primitive for (P, T, U, controlled
 * square root of X) are rewritten as sequences of its primitives. A failed sequence is cut back to
 * the operator count it started from. That same count drives SaveState and RestoreState:
 * saved_operator_count_ records how many operators existed, and restoring truncates back to it.
 * Create and Destroy clear that record, but Reset keeps it.
 */
#include "simulators/private/zendra_pauli_propagator_engine.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace Simulators::Private {

namespace {

constexpr double kQuarterPi = 0.7853981633974483;
// The engine stores qubit counts as int32_t, so registers stop at that type's maximum.
constexpr size_t kMaxQubits = static_cast<size_t>(std::numeric_limits<int32_t>::max());

void CheckRegisterSize(size_t num_qubits) {
  if (num_qubits > kMaxQubits) throw std::length_error("The Pauli propagator supports at most 2147483647 qubits");
}

// A period outside the engine's 32-bit field: beyond its top it could never
// come round (off), below its bottom it is off as every period <= 0 is.
int32_t Period(int64_t value) {
  // For example, 3,000,000,000 becomes kPeriodOff and -3,000,000,000 becomes 0. In-range values
  // pass through unchanged.
  if (value > std::numeric_limits<int32_t>::max()) return Vrel::PauliPropagator::kPeriodOff;
  if (value < std::numeric_limits<int32_t>::min()) return 0;
  return static_cast<int32_t>(value);
}

}  // namespace

void ZendraPauliPropagatorEngine::Create(size_t num_qubits) {
  CheckRegisterSize(num_qubits);
  auto engine = std::make_unique<Engine>();
  engine->SetNumberOfQubits(static_cast<int32_t>(num_qubits));
  engine_ = std::move(engine);
  // A record from an earlier engine would truncate the new one to a foreign count.
  saved_operator_count_.reset();
}

void ZendraPauliPropagatorEngine::Destroy() {
  engine_.reset();
  saved_operator_count_.reset();
}

// Only the operator list is cleared. The qubit count and any saved count stay.
void ZendraPauliPropagatorEngine::Reset() {
  if (engine_) engine_->ClearOperators();
}

void ZendraPauliPropagatorEngine::Reseed(uint64_t seed) {
  if (engine_) engine_->Seed(seed);
}

bool ZendraPauliPropagatorEngine::SetMultithreading(bool enable) {
  // Starting a pool costs a thread per core: keep the one held when the flag
  // does not change.
  if (engine_ && engine_->HasThreadPool() != enable) engine_->SetMultithreading(enable);
  // The adapter keeps the requested flag even without an engine.
  return enable;
}

void ZendraPauliPropagatorEngine::CopyInto(ZendraEngine& copy) const {
  auto& target = static_cast<ZendraPauliPropagatorEngine&>(copy);
  if (engine_) target.engine_ = engine_->Clone();
  // The saved count is copied even when there is no engine, so the copy restores to the same mark.
  target.saved_operator_count_ = saved_operator_count_;
}

void ZendraPauliPropagatorEngine::SaveState() {
  // For example, saving with 5 operators and then applying 4 more leaves 9. RestoreState then
  // truncates back to 5. Without a save, RestoreState changes nothing.
  saved_operator_count_ = Require(engine_, "ZendraState::SaveState").GetNumberOfOperators();
}

void ZendraPauliPropagatorEngine::RestoreState() {
  auto& engine = Require(engine_, "ZendraState::RestoreState");
  if (saved_operator_count_) engine.TruncateOperators(*saved_operator_count_);
}

void ZendraPauliPropagatorEngine::ApplySetting(const std::string& key) {
  if (!engine_) return;
  const Configuration& settings = Settings();
  // Periods go through Period, so out-of-range settings switch the feature off instead of
  // wrapping.
  if (key == "pauli_propagator_coefficient_threshold")
    engine_->SetCoefficientThreshold(settings.GetDouble(key));
  else if (key == "pauli_propagator_pauli_weight_threshold")
    engine_->SetPauliWeightThreshold(settings.GetUInt(key));
  else if (key == "pauli_propagator_steps_between_trims")
    engine_->SetStepsBetweenTrims(Period(settings.GetInt(key)));
  else if (key == "pauli_propagator_num_gates_between_deduplications")
    engine_->SetGatesBetweenDeduplications(Period(settings.GetInt(key)));
}

// Called as the register grows. The same size limit as Create applies.
void ZendraPauliPropagatorEngine::QubitsAllocated(size_t num_qubits) {
  CheckRegisterSize(num_qubits);
  if (engine_) engine_->SetNumberOfQubits(static_cast<int32_t>(num_qubits));
}

// Requires an engine (this is where callers without a Require of their own get the missing-engine
// error). It then rejects any qubit at or beyond the engine's count, before any operator is
// recorded.
std::vector<int32_t> ZendraPauliPropagatorEngine::EngineQubits(const QubitList& qubits, const char* operation) const {
  const auto& engine = Require(engine_, operation);
  std::vector<int32_t> out;
  out.reserve(qubits.size());
  for (Types::qubit_t q : qubits) {
    if (q >= static_cast<Types::qubit_t>(engine.GetNumberOfQubits()))
      throw std::out_of_range("Qubit index is outside the register");
    out.push_back(static_cast<int32_t>(q));
  }
  return out;
}

// ---------------------------------------------------------------- gates

void ZendraPauliPropagatorEngine::ApplyGate(const GateCall& call) {
  // Generic matrices are checked before the qubits, so that refusal comes first.
  if (call.kind == GateKind::GenericOne || call.kind == GateKind::GenericTwo) CheckGenericGate(call.operation);
  const std::vector<int32_t> q =
      EngineQubits(QubitList(call.qubits.begin(), call.qubits.begin() + call.num_qubits), call.operation);
  Engine& e = *engine_;
  const auto& p = call.params;
  switch (call.kind) {
    case GateKind::P:
      // P and RZ differ only by a global phase, which this engine does not track.
      return e.ApplyRZ(q[0], p[0]);
    case GateKind::X:
      return e.ApplyX(q[0]);
    case GateKind::Y:
      return e.ApplyY(q[0]);
    case GateKind::Z:
      return e.ApplyZ(q[0]);
    case GateKind::H:
      return e.ApplyH(q[0]);
    case GateKind::S:
      return e.ApplyS(q[0]);
    case GateKind::Sdg:
      return e.ApplySDG(q[0]);
    case GateKind::T:
      // T and its adjoint are RZ by plus or minus kQuarterPi.
      return e.ApplyRZ(q[0], kQuarterPi);
    case GateKind::Tdg:
      return e.ApplyRZ(q[0], -kQuarterPi);
    case GateKind::Sx:
      return e.ApplySX(q[0]);
    case GateKind::SxDag:
      return e.ApplySXDG(q[0]);
    case GateKind::K:
      return e.ApplyK(q[0]);
    case GateKind::Rx:
      return e.ApplyRX(q[0], p[0]);
    case GateKind::Ry:
      return e.ApplyRY(q[0], p[0]);
    case GateKind::Rz:
      return e.ApplyRZ(q[0], p[0]);
    case GateKind::U: {
      // RZ(lambda), RY(theta), RZ(phi): U up to its global phase gamma. The
      // qubit is checked, so the three records cannot fail halfway (short
      // of memory) more than any one record can.
      const size_t mark = e.GetNumberOfOperators();
      try {
        e.ApplyRZ(q[0], p[2]);
        e.ApplyRY(q[0], p[0]);
        e.ApplyRZ(q[0], p[1]);
      } catch (...) {
        // Removes whatever part of the three rotations was recorded, so the gate is all or
        // nothing.
        e.TruncateOperators(mark);
        throw;
      }
      return;
    }
    case GateKind::CX:
      return e.ApplyCX(q[0], q[1]);
    case GateKind::CY:
      return e.ApplyCY(q[0], q[1]);
    case GateKind::CZ:
      return e.ApplyCZ(q[0], q[1]);
    case GateKind::CP:
      return e.ApplyCP(q[0], q[1], p[0]);
    case GateKind::CRx:
      return e.ApplyCRX(q[0], q[1], p[0]);
    case GateKind::CRy:
      return e.ApplyCRY(q[0], q[1], p[0]);
    case GateKind::CRz:
      return e.ApplyCRZ(q[0], q[1], p[0]);
    case GateKind::CH:
      return e.ApplyCH(q[0], q[1]);
    case GateKind::CSx:
    case GateKind::CSxDag: {
      // H(t), controlled S or S^dagger, H(t): the controlled square root of
      // X. The pair is checked first so that no H is left behind.
      if (q[0] == q[1]) throw std::invalid_argument("The two qubits of a two-qubit gate must differ");
      // Same all-or-nothing rollback as U.
      const size_t mark = e.GetNumberOfOperators();
      try {
        e.ApplyH(q[1]);
        if (call.kind == GateKind::CSx)
          e.ApplyCS(q[0], q[1]);
        else
          e.ApplyCSDG(q[0], q[1]);
        e.ApplyH(q[1]);
      } catch (...) {
        e.TruncateOperators(mark);
        throw;
      }
      return;
    }
    case GateKind::Swap:
      return e.ApplySWAP(q[0], q[1]);
    case GateKind::CCX:
      return e.ApplyCCX(q[0], q[1], q[2]);
    case GateKind::CSwap:
      return e.ApplyCSwap(q[0], q[1], q[2]);
    case GateKind::CU:
      return e.ApplyCU(q[0], q[1], p[0], p[1], p[2], p[3]);
    default:
      // Any kind without a case here is refused with the operation's name.
      ThrowUnavailable(call.operation);
  }
}

// ---------------------------------------------------------- measurement

std::vector<bool> ZendraPauliPropagatorEngine::Measure(const QubitList& qubits) {
  // EngineQubits has already thrown if there is no engine, so engine_ is non-null here.
  return engine_->Measure(EngineQubits(qubits, "ZendraState::Measure"));
}

void ZendraPauliPropagatorEngine::ApplyReset(const QubitList& qubits) {
  const std::vector<int32_t> list = EngineQubits(qubits, "ZendraState::ApplyReset");
  // All listed qubits are measured in one call. Each qubit that reads 1 then gets an X, so it ends
  // in 0.
  const std::vector<bool> outcomes = engine_->Measure(list);
  for (size_t i = 0; i < list.size(); ++i)
    if (outcomes[i]) engine_->ApplyX(list[i]);
}

// Every register qubit in index order, sampled without collapse.
std::vector<bool> ZendraPauliPropagatorEngine::SampleAll(const char* operation) {
  auto& engine = Require(engine_, operation);
  std::vector<int32_t> all(static_cast<size_t>(engine.GetNumberOfQubits()));
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int32_t>(i);
  return engine.Sample(all);
}

uint64_t ZendraPauliPropagatorEngine::MeasureNoCollapse(const char* operation) {
  const std::vector<bool> bits = SampleAll(operation);
  uint64_t index = 0;
  // Bits past 63 are dropped. For example, {1, 0, 1} packs to 5.
  for (size_t i = 0; i < bits.size() && i < 64; ++i)
    if (bits[i]) index |= uint64_t{1} << i;
  return index;
}

// The length comes from the engine's count, not from the argument.
std::vector<bool> ZendraPauliPropagatorEngine::MeasureNoCollapseMany(size_t) {
  return SampleAll("ZendraState::MeasureNoCollapseMany");
}

void ZendraPauliPropagatorEngine::Sample(const QubitList& qubits, size_t shots, ShotTally& tally) {
  const std::vector<int32_t> list = EngineQubits(qubits, "ZendraState::SampleCounts");
  // One run for all shots: each conditional probability is evaluated once
  // per pattern of earlier outcomes, not once per shot.
  engine_->SampleShots(list, shots, [&tally](const std::vector<bool>& outcomes) { tally.AddOutcome(outcomes, 1); });
}

// -------------------------------------------------------------- queries

double ZendraPauliPropagatorEngine::Probability(uint64_t basis_index) {
  return Require(engine_, "ZendraState::Probability").Probability(basis_index);
}

std::complex<double> ZendraPauliPropagatorEngine::Amplitude(uint64_t basis_index) {
  (void)basis_index;
  // Always throws, because this engine offers only probabilities.
  throw std::runtime_error(
      "ZendraState::Amplitude: Invalid simulation type for obtaining the amplitude of the specified outcome.");
}

std::vector<double> ZendraPauliPropagatorEngine::AllProbabilities() {
  auto& engine = Require(engine_, "ZendraState::AllProbabilities");
  const int32_t n = engine.GetNumberOfQubits();
  if (n > 63) throw std::runtime_error("ZendraState: Too many qubits for enumerating basis states.");
  const uint64_t dimension = uint64_t{1} << n;
  std::vector<double> probabilities(dimension);
  // One engine Probability call per basis index: 2^n calls, for example 8 for 3 qubits.
  for (uint64_t b = 0; b < dimension; ++b) probabilities[b] = engine.Probability(b);
  return probabilities;
}

double ZendraPauliPropagatorEngine::ExpectationValue(const std::string& pauli) {
  return Require(engine_, "ZendraState::ExpectationValue").ExpectationValue(pauli);
}

}  // namespace Simulators::Private
