// Second pass: resolved statements -> circuit operations.
#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "circuits/circuit.h"
#include "circuits/factory.h"
#include "circuits/measurements.h"
#include "qasm/gate_tables.h"
#include "qasm/qasm_ast.h"
#include "qasm/semantic_actions.h"

namespace qasm {

namespace {

using Circuit = Circuits::Circuit<double>;
using Factory = Circuits::CircuitFactory<double>;

/// Bounds of one translation: the operation count (broadcasting, repetition
/// and instantiation all count, and so does each user-gate instantiation) and the chain of user gates being
/// instantiated, which refuses a gate that reaches itself and nesting past a fixed depth.
struct ExpansionContext {
  // A running total across every statement that shares this context.
  int64_t operations = 0;
  // The names of the user gates being expanded, innermost last.
  std::vector<std::string> active;

  void Reserve(int64_t count) {
    // Written as a subtraction so that operations + count cannot overflow. When it throws, the
    // total is left unchanged.
    if (count > kMaxExpandedOperations - operations) throw std::invalid_argument(ExpansionLimitMessage());
    operations += count;
  }
};

// A shared empty map that is built once and returned by reference.
const GateDefinitionsMap& NoDefinitions() {
  static const GateDefinitionsMap empty;
  return empty;
}

// Declared ahead because AddUserGate and AddStatement call each other.
void AddStatement(Circuit& circuit, const QoperationStatement& s, const GateDefinitionsMap& opaqueGates,
                  const GateDefinitionsMap& gateDefinitions, ExpansionContext& context);

// The qubits are split into consecutive groups of f, one instantiation each. A gate with two
// formals given four qubits runs its body on (q0,q1) and then on (q2,q3).
void AddUserGate(Circuit& circuit, const QoperationStatement& s, bool conditional,
                 const GateDefinitionsMap& opaqueGates, const GateDefinitionsMap& gateDefinitions,
                 ExpansionContext& context) {
  if (s.params.size() != s.paramNames.size()) {
    throw std::invalid_argument("Uop operation: number of parameters do not match the declaration.");
  }
  VariablesMap parameters;
  // Binds each parameter name to its value by position; with a duplicate name, the later value
  // wins.
  for (size_t i = 0; i < s.paramNames.size(); ++i) parameters[s.paramNames[i]] = s.params[i];
  // f is nonzero, because the only caller returns early when qubitNames is empty.
  const size_t f = s.qubitNames.size();
  if (s.qubits.size() % f != 0) {
    throw std::invalid_argument("Defined Uop operation: number of qubits does not match the gate requirements.");
  }
  // Synthetic statements name built-in gates only; a user gate declared with
  // the same name (before or after) never replaces them.
  const GateDefinitionsMap& body_definitions = s.body_uses_builtin_gates ? NoDefinitions() : gateDefinitions;
  // Only named user gates enter the recursion and depth checks.
  const bool tracked = !s.body_uses_builtin_gates && !s.name.empty();
  if (tracked) {
    // For example, with active = [a, b], instantiating a again throws.
    for (const auto& name : context.active) {
      if (name == s.name) {
        throw std::invalid_argument("Gate '" + s.name +
                                    "' is instantiated within its own definition (directly or through other "
                                    "gates), which is not supported.");
      }
    }
    // When kMaxGateNestingDepth names are already active, the next instantiation is refused.
    if (static_cast<int>(context.active.size()) >= kMaxGateNestingDepth) {
      throw std::invalid_argument("Gate definitions are nested more than " + std::to_string(kMaxGateNestingDepth) +
                                  " levels deep, which is not supported.");
    }
    // This is popped after the loop. When an exception is thrown it is not popped, but the context
    // belongs to that one translation.
    context.active.push_back(s.name);
  }
  for (size_t d = 0; d < s.qubits.size(); d += f) {
    // Every instantiation counts against the expansion limit, not only the
    // operations it creates: a tower of gates whose innermost bodies create
    // nothing (an `id`, a barrier, an empty body) would otherwise run for days.
    context.Reserve(1);
    RegisterMap formals;
    for (size_t i = 0; i < f; ++i) {
      // Each formal becomes a size-1 register whose base is the actual qubit of this group.
      IndexedId reg(s.qubitNames[i], 1);
      reg.base = s.qubits[d + i];
      reg.declaredAs = "qreg";
      formals[s.qubitNames[i]] = reg;
    }
    for (const auto& call : s.body) {
      QoperationStatement inner = BuildGateCallStatement(call, formals, body_definitions, parameters);
      // The body inherits the guard, so every gate the body produces carries the same condition
      // bits and values.
      if (conditional) {
        inner.kind = ConditionalGateApplication;
        inner.conditionValues = s.conditionValues;
        inner.bits = s.bits;
      }
      AddStatement(circuit, inner, opaqueGates, gateDefinitions, context);
    }
  }
  if (tracked) context.active.pop_back();
}

void AddGates(Circuit& circuit, const QoperationStatement& s, bool conditional, const GateDefinitionsMap& opaqueGates,
              const GateDefinitionsMap& gateDefinitions, ExpansionContext& context) {
  // With no built-in type this is a user gate; without formal qubits it adds nothing.
  if (s.gateType == kNoGate) {
    if (s.qubitNames.empty()) return;
    AddUserGate(circuit, s, conditional, opaqueGates, gateDefinitions, context);
    return;
  }
  // The first four parameters are used; missing ones are 0.0, and any beyond four are ignored.
  double p[4] = {0.0, 0.0, 0.0, 0.0};
  for (size_t i = 0; i < s.params.size() && i < 4; ++i) p[i] = s.params[i];
  // Broadcasting: a 2-qubit gate given four qubits makes two gates. k == 0 is refused before the
  // modulo.
  const size_t k = static_cast<size_t>(GateQubitCount(s.gateType));
  if (k == 0 || s.qubits.size() % k != 0) {
    throw std::invalid_argument("Uop operation: number of qubits does not match the gate requirements.");
  }
  context.Reserve(static_cast<int64_t>(s.qubits.size() / k));
  std::shared_ptr<Circuits::ICondition> condition;
  // One condition object is shared by all gates of the statement.
  if (conditional) condition = MakeBitCondition(s.bits, s.conditionValues);
  const auto type = static_cast<Circuits::QuantumGateType>(s.gateType);
  for (size_t i = 0; i < s.qubits.size(); i += k) {
    Types::qubit_t q[3] = {0, 0, 0};
    for (size_t j = 0; j < k; ++j) q[j] = static_cast<Types::qubit_t>(s.qubits[i + j]);
    auto gate = Factory::CreateGate(type, q[0], q[1], q[2], p[0], p[1], p[2], p[3]);
    circuit.AddOperation(conditional ? Factory::CreateConditionalGate(gate, condition) : gate);
  }
}

void AddStatement(Circuit& circuit, const QoperationStatement& s, const GateDefinitionsMap& opaqueGates,
                  const GateDefinitionsMap& gateDefinitions, ExpansionContext& context) {
  switch (s.kind) {
    case Measure: {
      if (s.qubits.size() != s.bits.size()) {
        throw std::invalid_argument("Measurement operation: number of qubits and classical bits do not match.");
      }
      // Counts at least one operation, even with no qubits.
      context.Reserve(std::max<int64_t>(1, static_cast<int64_t>(s.qubits.size())));
      typename Circuits::MeasurementOperation<double>::QubitBitPairs pairs;
      pairs.reserve(s.qubits.size());
      for (size_t i = 0; i < s.qubits.size(); ++i) {
        pairs.emplace_back(static_cast<Types::qubit_t>(s.qubits[i]), static_cast<size_t>(s.bits[i]));
      }
      std::shared_ptr<Circuits::IOperation<double>> m = std::make_shared<Circuits::MeasurementOperation<double>>(pairs);
      // Only a statement with condition bits is wrapped in a conditional measurement.
      if (!s.conditionBits.empty()) {
        m = Factory::CreateConditionalMeasurement(m, MakeBitCondition(s.conditionBits, s.conditionValues));
      }
      circuit.AddOperation(m);
      break;
    }
    case Reset: {
      if (!s.conditionBits.empty()) {
        throw std::invalid_argument(
            "Conditional 'reset' (if ( ... ) reset q[i];) is not supported: the circuit representation has no "
            "conditional reset operation.");
      }
      context.Reserve(std::max<int64_t>(1, static_cast<int64_t>(s.qubits.size())));
      std::vector<Types::qubit_t> qubits(s.qubits.begin(), s.qubits.end());
      circuit.AddOperation(Factory::CreateReset(qubits, {}));
      break;
    }
    case Delay: {
      // Uses the first parameter, or 0.0 when there is none; one delay is added per qubit.
      const double duration = s.params.empty() ? 0.0 : s.params[0];
      context.Reserve(static_cast<int64_t>(s.qubits.size()));
      for (int32_t q : s.qubits) circuit.AddOperation(Factory::CreateDelay(static_cast<Types::qubit_t>(q), duration));
      break;
    }
    case GateApplication:
      AddGates(circuit, s, false, opaqueGates, gateDefinitions, context);
      break;
    case ConditionalGateApplication:
      AddGates(circuit, s, true, opaqueGates, gateDefinitions, context);
      break;
    default:
      break;  // comments, declarations, barriers: nothing
  }
}

}  // namespace

std::shared_ptr<Circuits::ICondition> MakeBitCondition(const std::vector<int32_t>& bits,
                                                       const std::vector<bool>& values) {
  // Each index pairs with one expected value, e.g. bits {0,2} with values {true,false}.
  if (bits.size() != values.size()) {
    throw std::invalid_argument("Condition bit indices and expected values must have the same width.");
  }
  std::vector<size_t> widened(bits.begin(), bits.end());
  return Factory::CreateEqualCondition(widened, values);
}

std::shared_ptr<Circuits::Circuit<double>> Program::ToCircuit(const GateDefinitionsMap& opaqueGates,
                                                              const GateDefinitionsMap& gateDefinitions) const {
  auto circuit = std::make_shared<Circuit>();
  // One context for the whole program, so the expansion limit counts across all statements.
  ExpansionContext context;
  for (const auto& s : statements) AddStatement(*circuit, s, opaqueGates, gateDefinitions, context);
  return circuit;
}

void Program::AddStatementToCircuit(Circuits::Circuit<double>& circuit, const QoperationStatement& statement,
                                    const GateDefinitionsMap& opaqueGates, const GateDefinitionsMap& gateDefinitions) {
  // A fresh context per call, so the limit and the gate chain apply to this one statement only.
  ExpansionContext context;
  AddStatement(circuit, statement, opaqueGates, gateDefinitions, context);
}

}  // namespace qasm
