// Translation-time checks on hand-built statement records.
#include <gtest/gtest.h>

#include <functional>

#include "circuits/circuit.h"
#include "circuits/quantum_gates.h"
#include "qasm/qasm_ast.h"

namespace {

using qasm::QoperationStatement;

// Sets only kind, gate type and qubits, so every other field keeps its default and each case below
// adds just the fields its guard reads.
QoperationStatement Make(int kind, int gateType, std::vector<int32_t> qubits) {
  QoperationStatement s;
  s.kind = kind;
  s.gateType = gateType;
  s.qubits = std::move(qubits);
  return s;
}

// These records never pass the parse-time checks, so AddStatementToCircuit's own guards must
// refuse each one with std::invalid_argument and the exact message.
TEST(QasmTranslation, GuardsOnHandBuiltStatements) {
  struct Case {
    const char* label;
    QoperationStatement statement;
    const char* message;
  };
  std::vector<Case> cases;
  {
    // Two qubits against one classical bit.
    auto s = Make(qasm::Measure, 30, {0, 1});
    s.bits = {0};
    cases.push_back({"measure widths", s, "Measurement operation: number of qubits and classical bits do not match."});
  }
  {
    // A reset that carries a condition.
    auto s = Make(qasm::Reset, 30, {0});
    s.conditionBits = {0};
    s.conditionValues = {true};
    cases.push_back({"conditional reset", s,
                     "Conditional 'reset' (if ( ... ) reset q[i];) is not supported: the circuit representation has no "
                     "conditional reset operation."});
  }
  {
    // One declared parameter name but no parameter values.
    auto s = Make(qasm::GateApplication, 30, {0});
    s.qubitNames = {"a"};
    s.paramNames = {"t"};
    cases.push_back({"user params", s, "Uop operation: number of parameters do not match the declaration."});
  }
  {
    // Three qubits against two declared qubit names.
    auto s = Make(qasm::GateApplication, 30, {0, 1, 2});
    s.qubitNames = {"a", "b"};
    cases.push_back(
        {"user qubits", s, "Defined Uop operation: number of qubits does not match the gate requirements."});
  }
  // Type 17 is what the gate-call cases give cx, and three qubits do not fit that gate's operand
  // count.
  cases.push_back({"builtin qubits", Make(qasm::GateApplication, 17, {0, 1, 2}),
                   "Uop operation: number of qubits does not match the gate requirements."});
  {
    // Two condition bits against one expected value.
    auto s = Make(qasm::ConditionalGateApplication, 1, {0});
    s.bits = {0, 1};
    s.conditionValues = {true};
    cases.push_back({"condition widths", s, "Condition bit indices and expected values must have the same width."});
  }
  // A fresh circuit for each case. ADD_FAILURE lets the loop go on, and any exception type other
  // than invalid_argument escapes and fails the whole test.
  for (const auto& c : cases) {
    Circuits::Circuit<double> circuit;
    try {
      qasm::Program::AddStatementToCircuit(circuit, c.statement, {}, {});
      ADD_FAILURE() << "no exception: " << c.label;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message) << c.label;
    }
  }
}

// ToCircuit drops the comment, barrier, declaration and id statements, so only the type-15
// application becomes an operation.
TEST(QasmTranslation, NoOperationStatementsAndPadding) {
  qasm::Program program;
  program.statements.push_back(Make(qasm::Comment, 30, {}));
  program.statements.push_back(Make(qasm::Barrier, 30, {0, 1}));
  program.statements.push_back(Make(qasm::Declaration, 30, {}));
  program.statements.push_back(Make(qasm::GateApplication, 30, {0}));  // id: no effect
  auto u = Make(qasm::GateApplication, 15, {3});
  u.params = {0.5, 0.25};  // the missing parameters are 0.0
  program.statements.push_back(u);
  const auto circuit = program.ToCircuit({}, {});
  ASSERT_EQ(circuit->GetOperations().size(), 1u);
  // The reference dynamic_cast throws std::bad_cast if the operation is not a gate, which fails
  // the test.
  const auto& gate = dynamic_cast<const Circuits::IQuantumGate<double>&>(*circuit->GetOperations()[0]);
  // Two parameters are given and the gate holds four, padded with zeros.
  EXPECT_EQ(gate.GetParams(), (std::vector<double>{0.5, 0.25, 0.0, 0.0}));
  EXPECT_EQ(circuit->GetOperations()[0]->AffectedQubits(), (std::vector<Types::qubit_t>{3}));
}

}  // namespace
