/*
 * Wraps an extended-stabilizer engine held in engine_, which Create builds and every operation
 * first fetches through Require. Gates map one to one onto engine calls or short sequences of
 * them. Sampling and non-collapsing reads work on a clone from CloneForSampling, so the engine's
 * own state is left as it was. Probabilities are rebuilt from the expectation values of every
 * Z-string, 2^n of them, which caps these queries below 64 qubits.
 */
#include "simulators/private/zendra_extended_stabilizer_engine.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "utils/interrupt.h"

namespace Simulators::Private {

namespace {

// pi/4, the Z-rotation angle that T and Tdg use.
constexpr double kQuarterPi = 0.7853981633974483;
constexpr const char* kTooMany = "ZendraState: Too many qubits for enumerating basis states.";

// sum_s (-1)^{popcount(a AND s)} E(s) / 2^n, clamped to [0, 1].
double ProbabilityFromZ(const std::vector<double>& z, uint64_t a) {
  // z holds one expectation value per Z-mask, so its size is 2^n and every mask s is a valid
  // index.
  double sum = 0.0;
  Utils::InterruptCheck interrupt;
  for (uint64_t s = 0; s < z.size(); ++s) {
    interrupt();
    // Example with n = 1 in |0>: z = {1, 1}; a = 0 sums to 2 and gives 1, a = 1 sums to 0 and
    // gives 0.
    sum += (std::popcount(a & s) & 1) ? -z[s] : z[s];
  }
  // The clamp keeps the result inside [0, 1] even if the sum strays slightly outside it.
  return std::clamp(sum / static_cast<double>(z.size()), 0.0, 1.0);
}

}  // namespace

void ZendraExtendedStabilizerEngine::Create(size_t num_qubits) {
  auto engine = std::make_unique<Engine>(num_qubits);  // exact mode
  engine_ = std::move(engine);
}

void ZendraExtendedStabilizerEngine::Reset() {
  if (engine_) engine_->Reset(NumberOfQubits());
}

void ZendraExtendedStabilizerEngine::Reseed(uint64_t seed) {
  // Only the low 32 bits reach the generator, so seeds that differ only above bit 31 give the same
  // stream.
  if (engine_) engine_->rng_.seed(seed & 0xffffffffULL);
}

void ZendraExtendedStabilizerEngine::CopyInto(ZendraEngine& copy) const {
  // The cast requires copy to be of this class; without an engine the copy is left untouched.
  if (engine_) static_cast<ZendraExtendedStabilizerEngine&>(copy).engine_ = engine_->Clone();
}

void ZendraExtendedStabilizerEngine::SaveState() { Require(engine_, "ZendraState::SaveState").SaveState(); }

void ZendraExtendedStabilizerEngine::RestoreState() { Require(engine_, "ZendraState::RestoreState").RestoreState(); }

// ---------------------------------------------------------------- gates

void ZendraExtendedStabilizerEngine::ApplyGate(const GateCall& call) {
  // Generic kinds are checked before Require, so their refusal comes whether or not an engine
  // exists.
  if (call.kind == GateKind::GenericOne || call.kind == GateKind::GenericTwo) CheckGenericGate(call.operation);
  auto& e = Require(engine_, call.operation);
  const auto& q = call.qubits;
  const auto& p = call.params;
  switch (call.kind) {
    case GateKind::P:
      // P is handled as a Z rotation by its angle, the same gate up to a global phase.
      return e.ApplyPauliRotation(q[0], p[0], false);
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
      // Z followed by S is S^3, which is S-dagger.
      e.ApplyZ(q[0]);
      return e.ApplyS(q[0]);
    case GateKind::T:
      return e.ApplyPauliRotation(q[0], kQuarterPi, false);
    case GateKind::Tdg:
      return e.ApplyPauliRotation(q[0], -kQuarterPi, false);
    case GateKind::Sx:
      return e.ApplySx(q[0]);
    case GateKind::SxDag:
      return e.ApplySXDG(q[0]);
    case GateKind::K:
      return e.ApplyK(q[0]);
    case GateKind::Rx:
      // The flag picks the X axis; Rz and P pass false for the Z axis.
      return e.ApplyPauliRotation(q[0], p[0], true);
    case GateKind::Ry:
      return e.ApplyRy(q[0], p[0]);
    case GateKind::Rz:
      return e.ApplyPauliRotation(q[0], p[0], false);
    case GateKind::U:
      // U takes four parameters here, all passed on in order.
      return e.ApplyU(q[0], p[0], p[1], p[2], p[3]);
    // The engine takes CX and CY target first, every other gate in the
    // interface's order (controls first).
    case GateKind::CX:
      return e.ApplyCX(q[1], q[0]);
    case GateKind::CY:
      return e.ApplyCY(q[1], q[0]);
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
      // Both qubits are checked before the first Hadamard.
      e.ValidateQubits(q[0], q[1]);
      // H S H equals the square root of X, so conjugating the target turns a controlled S into a
      // controlled Sx.
      e.ApplyH(q[1]);
      e.ApplyCS(q[0], q[1]);
      return e.ApplyH(q[1]);
    case GateKind::CSxDag:
      e.ValidateQubits(q[0], q[1]);
      e.ApplyH(q[1]);
      e.ApplyCSDG(q[0], q[1]);
      return e.ApplyH(q[1]);
    case GateKind::Swap:
      return e.ApplySwap(q[0], q[1]);
    case GateKind::CCX:
      return e.ApplyCCX(q[0], q[1], q[2]);
    case GateKind::CSwap:
      return e.ApplyCSwap(q[0], q[1], q[2]);
    case GateKind::CU:
      return e.ApplyCU(q[0], q[1], p[0], p[1], p[2], p[3]);
    default:
      CheckGenericGate(call.operation);
  }
}

// ---------------------------------------------------------- measurement

std::vector<bool> ZendraExtendedStabilizerEngine::Measure(const QubitList& qubits) {
  auto& e = Require(engine_, "ZendraState::Measure");
  std::vector<bool> outcomes(qubits.size());
  Utils::InterruptCheck interrupt;
  for (size_t i = 0; i < qubits.size(); ++i) {
    interrupt();
    // Qubits are measured one after another, each collapsing the state before the next is read.
    outcomes[i] = e.Measure(qubits[i]);
  }
  return outcomes;
}

void ZendraExtendedStabilizerEngine::ApplyReset(const QubitList& qubits) {
  auto& e = Require(engine_, "ZendraState::ApplyReset");
  Utils::InterruptCheck interrupt;
  for (Types::qubit_t q : qubits) {
    interrupt();
    // Measuring then flipping a 1 leaves the qubit in 0 whatever its outcome was.
    if (e.Measure(q)) e.ApplyX(q);
  }
}

uint64_t ZendraExtendedStabilizerEngine::MeasureNoCollapse(const char* operation) {
  // The copy is seeded from a draw of the engine: an unchanged state
  // measured twice gives independent outcomes.
  auto copy = Require(engine_, operation).CloneForSampling();
  const size_t n = copy->GetNumberOfQubits();
  uint64_t index = 0;
  Utils::InterruptCheck interrupt;
  for (size_t q = 0; q < n; ++q) {
    interrupt();
    // Qubits at 64 and above are still measured, but their bits fall outside the returned index.
    if (copy->Measure(q) && q < 64) index |= uint64_t{1} << q;
  }
  return index;
}

std::vector<bool> ZendraExtendedStabilizerEngine::MeasureNoCollapseMany(size_t num_qubits) {
  auto copy = Require(engine_, "ZendraState::MeasureNoCollapseMany").CloneForSampling();
  std::vector<bool> bits(copy->GetNumberOfQubits());
  Utils::InterruptCheck interrupt;
  for (size_t q = 0; q < bits.size(); ++q) {
    interrupt();
    bits[q] = copy->Measure(q);
  }
  (void)num_qubits;
  return bits;
}

void ZendraExtendedStabilizerEngine::Sample(const QubitList& qubits, size_t shots, ShotTally& tally) {
  auto copy = Require(engine_, "ZendraState::SampleCounts").CloneForSampling();
  // Saved once and restored before each shot, so every shot starts from the same state.
  copy->SaveState();
  // With every listed qubit below 64 a shot is one basis index (bit q for
  // qubit q), tallied per distinct index; the observers then hear of the
  // sampling once, afterwards. Wider lists are tallied shot by shot.
  const bool indexed = std::all_of(qubits.begin(), qubits.end(), [](Types::qubit_t q) { return q < 64; });
  std::unordered_map<uint64_t, size_t> indices;
  std::vector<bool> outcomes(qubits.size());
  Utils::InterruptCheck interrupt;
  for (size_t shot = 0; shot < shots; ++shot) {
    interrupt();
    copy->RestoreState();
    uint64_t index = 0;
    for (size_t i = 0; i < qubits.size(); ++i) {
      // A measurement costs a pass over the components: a shot of a long
      // list on a large frame may stop half-way.
      interrupt();
      outcomes[i] = copy->Measure(qubits[i]);
      // Example: qubits {2, 0} with outcomes 1 and 0 give index 4.
      if (indexed && outcomes[i]) index |= uint64_t{1} << qubits[i];
    }
    if (indexed)
      ++indices[index];
    else
      tally.AddMeasuredShot(outcomes);
  }
  // Observers hear of the indexed shots only here, once per distinct index, after the loop ends.
  for (const auto& [index, count] : indices) tally.AddIndex(index, count);
}

// -------------------------------------------------------------- queries

std::vector<double> ZendraExtendedStabilizerEngine::ZExpectations(Engine& e) const {
  const size_t n = e.GetNumberOfQubits();
  // The table holds 2^n entries, so n must stay below 64 for the shift to be defined.
  if (n >= 64) throw std::runtime_error(kTooMany);
  std::vector<double> z(size_t{1} << n);
  std::string text(n, 'I');
  Utils::InterruptCheck interrupt;
  for (uint64_t s = 0; s < z.size(); ++s) {
    interrupt();
    // Bit j of s puts Z at character j; with s = 5 and n = 3 the string is "ZIZ".
    for (size_t j = 0; j < n; ++j) text[j] = ((s >> j) & 1) ? 'Z' : 'I';
    z[s] = e.ExpectationValue(text);
  }
  return z;
}

double ZendraExtendedStabilizerEngine::Probability(uint64_t basis_index) {
  auto& e = Require(engine_, "ZendraState::Probability");
  const size_t n = e.GetNumberOfQubits();
  if (n >= 64) throw std::runtime_error(kTooMany);
  // An index with a bit at position n or above names no basis state: with n = 3, index 8 gives 0.
  if (basis_index >> n) return 0.0;
  return ProbabilityFromZ(ZExpectations(e), basis_index);
}

std::complex<double> ZendraExtendedStabilizerEngine::Amplitude(uint64_t basis_index) {
  (void)basis_index;
  // Every call throws, whatever the index.
  throw std::runtime_error("ZendraState::Amplitude: Amplitudes are not exposed by the extended stabilizer simulator.");
}

std::vector<double> ZendraExtendedStabilizerEngine::AllProbabilities() {
  auto& e = Require(engine_, "ZendraState::AllProbabilities");
  // The same bound as the other queries: n > 63 is n >= 64.
  if (e.GetNumberOfQubits() > 63) throw std::runtime_error(kTooMany);
  // The same sums for every index at once: a Walsh-Hadamard transform of
  // the Z-string expectation values.
  std::vector<double> v = ZExpectations(e);
  const size_t dim = v.size();
  Utils::InterruptCheck interrupt;
  // Butterfly passes of width 1, 2, 4 and so on leave v[a] equal to the signed sum over s for
  // every index a; with z = {1, 1}, one pass gives {2, 0}.
  for (size_t h = 1; h < dim; h *= 2)
    for (size_t i = 0; i < dim; i += 2 * h) {
      interrupt();
      for (size_t j = i; j < i + h; ++j) {
        const double a = v[j], b = v[j + h];
        v[j] = a + b;
        v[j + h] = a - b;
      }
    }
  // Dividing by 2^n completes the sum, and {2, 0} becomes {1, 0}.
  for (double& x : v) x = std::clamp(x / static_cast<double>(dim), 0.0, 1.0);
  return v;
}

std::vector<double> ZendraExtendedStabilizerEngine::Probabilities(const std::vector<uint64_t>& basis_indices) {
  auto& e = Require(engine_, "ZendraState::Probabilities");
  const size_t n = e.GetNumberOfQubits();
  if (n >= 64) throw std::runtime_error(kTooMany);
  std::vector<double> result;
  result.reserve(basis_indices.size());
  // An empty list returns before the 2^n expectation values are computed.
  if (basis_indices.empty()) return result;
  // The table is built once and shared by every requested index.
  const std::vector<double> z = ZExpectations(e);
  for (uint64_t index : basis_indices) result.push_back((index >> n) ? 0.0 : ProbabilityFromZ(z, index));
  return result;
}

double ZendraExtendedStabilizerEngine::ExpectationValue(const std::string& pauli) {
  return Require(engine_, "ZendraState::ExpectationValue").ExpectationValue(pauli);
}

}  // namespace Simulators::Private
