/*
 * Builds the composite circuits that state queries run, and checks the arguments of partial trace
 * and fidelity before they reach a simulator. An inner product runs circuit_2 followed by
 * circuit_1's inverse, and a mirror fidelity runs a circuit followed by its own inverse.
 * AdjointOperation inverts one gate, AppendInverse walks a circuit backwards through it, and
 * ThrowNoAdjoint words the error for the first operation it cannot invert. Both builders then pass
 * each source circuit to Circuits::PlanStateRun, which throws when an outcome-dependent operation
 * follows a measurement. RefuseConditions rejects any conditional operation in circuit_2,
 * including one inside nested circuits.
 */
#include "execution/state_drivers.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "circuits/conditional.h"
#include "circuits/factory.h"
#include "circuits/quantum_gates.h"
#include "circuits/state_run.h"

namespace {

using Circuits::OperationType;
using Circuits::QuantumGateType;
using Factory = Circuits::CircuitFactory<double>;

// Operations that change nothing about the state of an inverse: measured
// results are never read by a state query, and a delay is an identity.
bool LeftOutOfInverses(const Circuits::IOperation<double>& op) {
  // Both kinds are skipped by AppendInverse and BuildMirrorCircuit instead of being inverted;
  // every other type must yield an adjoint or the build throws.
  return op.GetType() == OperationType::Measurement || op.GetType() == OperationType::Delay;
}

// "<which> contains an operation without an adjoint (<kind>): ...".
[[noreturn]] void ThrowNoAdjoint(const char* which, const Circuits::IOperation<double>& op) {
  // Fallback wording for any type not named below, including a gate whose kind has no adjoint
  // case; the switch only chooses the wording.
  const char* kind = "an untyped operation";
  switch (op.GetType()) {
    case OperationType::Reset:
      kind = "a reset";
      break;
    case OperationType::ConditionalGate:
    case OperationType::ConditionalMeasurement:
    case OperationType::ConditionalReserved:
      kind = "a conditional operation";
      break;
    case OperationType::QuantumChannel:
      kind = "a quantum channel";
      break;
    case OperationType::Circuit:
      kind = "a nested circuit";
      break;
    default:
      break;
  }
  throw std::invalid_argument(std::string(which) + " contains " + kind +
                              ", which has no adjoint; only unitary gates, measurements and delays can be inverted");
}

// Appends the adjoints of the circuit's gates, last first.
void AppendInverse(Circuits::Circuit<double>& out, const Circuits::Circuit<double>& circuit, const char* which) {
  const auto& ops = circuit.GetOperations();
  // Reverse iteration gives the adjoint order: for gates A then B the output gains B-dagger then
  // A-dagger, since (BA)-dagger = A-dagger B-dagger.
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
    if (LeftOutOfInverses(**it)) continue;
    auto adjoint = AdjointOperation(*it);
    // The first operation without an adjoint throws, so no partly inverted circuit is ever
    // returned to the caller.
    if (!adjoint) ThrowNoAdjoint(which, **it);
    out.AddOperation(adjoint);
  }
}

// The inner product runs circuit_2 without its measurements, as a state
// query: such a run leaves every conditional operation out, and everything
// after it on its qubits, so a circuit with a condition would be answered for
// another circuit. Refused, here or inside a nested circuit; the message
// names the bit when a left-out measurement wrote it, the case that shows.
void RefuseConditions(const Circuits::IOperation<double>& op, const std::unordered_set<size_t>& dropped_bits) {
  // A nested circuit is checked operation by operation, so a condition at any depth is still
  // refused.
  if (op.GetType() == OperationType::Circuit) {
    for (const auto& inner : static_cast<const Circuits::Circuit<double>&>(op).GetOperations())
      RefuseConditions(*inner, dropped_bits);
    return;
  }
  // Unconditional operations pass; every path below this line throws.
  if (!op.IsConditional()) return;
  const auto* conditional = dynamic_cast<const Circuits::IConditionalOperation<double>*>(&op);
  // dropped_bits holds only bits written by top-level measurements seen earlier in circuit_2, so a
  // condition on a bit written later falls through to the generic message.
  if (conditional && conditional->GetCondition()) {
    for (const size_t bit : conditional->GetCondition()->GetBits()) {
      if (dropped_bits.count(bit)) {
        throw std::invalid_argument("circuit_2 has a condition on classical bit " + std::to_string(bit) +
                                    ", which one of its measurements writes; measurements are left out of the "
                                    "inner product, so the condition cannot be evaluated");
      }
    }
  }
  throw std::invalid_argument(
      "circuit_2 contains a conditional operation; the inner product runs the circuits without measurements, "
      "where a condition cannot be evaluated");
}

// Measurements are left out of inverses and overlaps, which is exact only
// for those that nothing follows on their qubits: the state after any other
// depends on the outcome, so such a circuit is refused.
void RefuseOutcomeDependence(const Circuits::Circuit<double>& circuit, const char* subject, const char* query) {
  // Only the throwing side of PlanStateRun is used: its result is discarded, and subject, query
  // and advice supply the wording of its message.
  Circuits::StateRunOptions options;
  options.subject = subject;
  options.query = query;
  options.advice = " Sample the circuit with execute instead.";
  Circuits::PlanStateRun(circuit, 0, options);
}

}  // namespace

OperationPtr AdjointOperation(const OperationPtr& operation) {
  // Returns null rather than throwing for a null pointer, a non-gate or a gate kind not listed
  // below; callers read null as "no adjoint".
  if (!operation || operation->GetType() != OperationType::Gate) return nullptr;
  const auto* gate = dynamic_cast<const Circuits::IQuantumGate<double>*>(operation.get());
  if (!gate) return nullptr;
  const Types::qubit_t q0 = gate->GetQubit(0);
  const Types::qubit_t q1 = gate->GetQubit(1);
  const std::vector<double> p = gate->GetParams();
  // A missing parameter reads as 0.0, so a gate holding fewer parameters than its case reads still
  // produces a gate.
  const auto param = [&p](size_t i) { return i < p.size() ? p[i] : 0.0; };
  switch (gate->GetGateType()) {
    case QuantumGateType::P:
    case QuantumGateType::Rx:
    case QuantumGateType::Ry:
    case QuantumGateType::Rz:
      // Single-angle rotations invert by negating the angle on the same qubit: Rz(0.3) becomes
      // Rz(-0.3).
      return Factory::CreateGate(gate->GetGateType(), q0, 0, 0, -param(0));
    case QuantumGateType::S:
      return Factory::CreateGate(QuantumGateType::Sdg, q0);
    case QuantumGateType::Sdg:
      return Factory::CreateGate(QuantumGateType::S, q0);
    case QuantumGateType::T:
      return Factory::CreateGate(QuantumGateType::Tdg, q0);
    case QuantumGateType::Tdg:
      return Factory::CreateGate(QuantumGateType::T, q0);
    case QuantumGateType::Sx:
      return Factory::CreateGate(QuantumGateType::SxDag, q0);
    case QuantumGateType::SxDag:
      return Factory::CreateGate(QuantumGateType::Sx, q0);
    case QuantumGateType::U:
      // All four parameters change sign and the second and third swap places: parameters (0.1,
      // 0.2, 0.3, 0.4) become (-0.1, -0.3, -0.2, -0.4).
      return Factory::CreateGate(QuantumGateType::U, q0, 0, 0, -param(0), -param(2), -param(1), -param(3));
    case QuantumGateType::CP:
    case QuantumGateType::CRx:
    case QuantumGateType::CRy:
    case QuantumGateType::CRz:
      // Controlled rotations keep both qubits in their stored order and negate the angle.
      return Factory::CreateGate(gate->GetGateType(), q0, q1, 0, -param(0));
    case QuantumGateType::CSx:
      return Factory::CreateGate(QuantumGateType::CSxDag, q0, q1);
    case QuantumGateType::CSxDag:
      return Factory::CreateGate(QuantumGateType::CSx, q0, q1);
    case QuantumGateType::CU:
      return Factory::CreateGate(QuantumGateType::CU, q0, q1, 0, -param(0), -param(2), -param(1), -param(3));
    case QuantumGateType::X:
    case QuantumGateType::Y:
    case QuantumGateType::Z:
    case QuantumGateType::H:
    case QuantumGateType::K:
    case QuantumGateType::Swap:
    case QuantumGateType::CX:
    case QuantumGateType::CY:
    case QuantumGateType::CZ:
    case QuantumGateType::CH:
    case QuantumGateType::CSwap:
    case QuantumGateType::CCX:
      // These gates are their own inverses, so a clone of the operation serves as its adjoint.
      return operation->Clone();
    default:
      return nullptr;
  }
}

CircuitPtr BuildInnerProductCircuit(const Circuits::Circuit<double>& circuit_1,
                                    const Circuits::Circuit<double>& circuit_2) {
  auto out = std::make_shared<Circuits::Circuit<double>>();
  // Classical bits written by circuit_2's measurements seen so far; they are used only to word
  // RefuseConditions' message.
  std::unordered_set<size_t> dropped_bits;
  for (const auto& op : circuit_2.GetOperations()) {
    // The measurement's bits are recorded before it is dropped, so a later condition on one of
    // them gets the message naming that bit.
    if (op->GetType() == OperationType::Measurement) {
      for (const size_t bit : op->AffectedBits()) dropped_bits.insert(bit);
      continue;
    }
    RefuseConditions(*op, dropped_bits);
    out->AddOperation(op);
  }
  // The checks run in a fixed order: conditions in circuit_2 during the copy, then circuit_2's
  // outcome dependence, then circuit_1's adjoints, then circuit_1's outcome dependence. The first
  // failure decides which message the caller sees.
  RefuseOutcomeDependence(circuit_2, "circuit_2", "the inner product");
  AppendInverse(*out, circuit_1, "circuit_1");
  RefuseOutcomeDependence(circuit_1, "circuit_1", "the inner product");
  return out;
}

CircuitPtr BuildMirrorCircuit(const Circuits::Circuit<double>& circuit) {
  auto out = std::make_shared<Circuits::Circuit<double>>();
  for (const auto& op : circuit.GetOperations()) {
    if (LeftOutOfInverses(*op)) continue;
    // Anything that is neither skipped nor a plain gate throws here; a gate whose kind has no
    // adjoint throws later, inside AppendInverse.
    if (op->GetType() != OperationType::Gate) ThrowNoAdjoint("The circuit", *op);
    out->AddOperation(op);
  }
  // For gates A, B the result is A, B, B-dagger, A-dagger, which returns the starting state.
  AppendInverse(*out, circuit, "The circuit");
  RefuseOutcomeDependence(circuit, "the circuit", "the mirror fidelity");
  return out;
}

Simulators::IState::Matrix CheckedPartialTrace(Simulators::ISimulator& simulator,
                                               const std::vector<Types::qubit_t>& qubits) {
  const size_t n = simulator.GetNumberOfQubits();
  std::vector<Types::qubit_t> sorted = qubits;
  // A sorted copy is used only for the checks, and the simulator receives `qubits` in the caller's
  // order. Sorting makes the range check one comparison against the largest index and puts
  // duplicates next to each other.
  std::sort(sorted.begin(), sorted.end());
  // An empty list skips both checks and is passed on to the simulator as it is.
  if (!sorted.empty() && sorted.back() >= n) throw std::out_of_range("Qubit index is outside the register");
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    throw std::invalid_argument("partial_trace: a qubit is listed more than once");
  return simulator.PartialTrace(qubits);
}

double CheckedFidelityWithStatevector(Simulators::ISimulator& simulator,
                                      const std::vector<std::complex<double>>& statevector) {
  const size_t n = simulator.GetNumberOfQubits();
  // n >= 64 is refused first because shifting 1 by 64 bits is undefined. For n = 3 exactly 8
  // entries pass; 7 or 9 throw, with both counts in the message.
  if (n >= 64 || statevector.size() != (uint64_t{1} << n)) {
    throw std::invalid_argument("fidelity_with_statevector: the state vector has " +
                                std::to_string(statevector.size()) + " entries, but the simulator's " +
                                std::to_string(n) + " qubits need 2^" + std::to_string(n));
  }
  return simulator.FidelityWithStatevector(statevector);
}
