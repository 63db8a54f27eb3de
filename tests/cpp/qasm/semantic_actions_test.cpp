// Parse-time checks on hand-built records: declarations, registers, indices,
// measurements, barriers, delays, gate declarations, control counts,
// rejections, gate calls and conditions.
#include "qasm/semantic_actions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "test_support/expect_throw.h"

namespace {

using boost::none;
using qasm::Expression;
using qasm::IndexedId;
using qasm::Operand;
using qasm::QoperationStatement;

// Reg names a whole register; El names one element, with the index carried in the IndexedId.
Operand Reg(const std::string& n) { return Operand(n); }
Operand El(const std::string& n, int i) { return Operand(IndexedId(n, i)); }
Expression C(double v) { return qasm::MakeConstantExpression{}(v); }
// Builds a variable reference, which is looked up in st.variables only when the expression is
// evaluated; an unbound name fails there with "Variable not found".
Expression V(const std::string& n) { return qasm::MakeVariableExpression{}(n); }

// Wraps a call that has no parameter list; WithParams below wraps one that has parameter
// expressions.
qasm::GateCall Simple(const std::string& name, std::vector<Operand> ops) {
  return qasm::NamedGateCall(qasm::SimpleGateCall{name, std::move(ops)});
}
qasm::GateCall WithParams(const std::string& name, std::vector<Expression> params, std::vector<Operand> ops) {
  return qasm::NamedGateCall(qasm::ExpGateCall{name, std::move(params), std::move(ops)});
}

using TestSupport::MessageOf;

// Each test starts from a fresh TranslatorState. Qubits and classical bits are counted separately,
// so q and r share the qubit numbers 0 to 4 and c and d share the bit numbers 0 to 4.
class QasmChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    Qreg("q", 2);  // qubits 0, 1
    Qreg("r", 3);  // qubits 2, 3, 4
    Creg("c", 3);  // bits 0, 1, 2
    Creg("d", 2);  // bits 3, 4
  }
  // The functor is bound to the shared counter and maps, and the IndexedId's index is the register
  // size.
  IndexedId Qreg(const std::string& n, int size) {
    return qasm::AddQregExpr(st.qubitCounter, st.quantumRegisters, st.declarations)(IndexedId(n, size));
  }
  IndexedId Creg(const std::string& n, int size) {
    return qasm::AddCregExpr(st.bitCounter, st.classicalRegisters, st.declarations)(IndexedId(n, size));
  }
  QoperationStatement Gate(const qasm::GateCall& call) {
    return qasm::BuildGateCallStatement(call, st.quantumRegisters, st.gateDefinitions, st.variables);
  }
  QoperationStatement Modified(std::vector<qasm::ModifierType> mods, const qasm::GateCall& call) {
    return qasm::AddModifiedGateExpr(st.quantumRegisters, st.gateDefinitions,
                                     st.variables)(qasm::ModifiedGateCall{std::move(mods), call});
  }
  // The body defaults to empty. Gates share the declarations table with registers, so their names
  // collide with register names.
  void DefineGate(const std::string& name, std::vector<std::string> params, std::vector<std::string> qubits,
                  std::vector<qasm::GateBodyOp> body = {}) {
    qasm::AddGateDeclExpr(st.gateDefinitions, st.declarations)(
        qasm::GateDefinition{{name, std::move(params), std::move(qubits)}, std::move(body)});
  }
  qasm::TranslatorState st;
};

// The functor writes the detected major version into isQasm3 through a reference. Version 3 may
// omit the minor number, but version 2 may not.
TEST_F(QasmChecks, VersionAndInclude) {
  bool isQasm3 = true;
  qasm::MakeSupportedVersionExpr version{isQasm3};
  EXPECT_EQ(version(2, 0u), 2.0);
  EXPECT_FALSE(isQasm3);
  EXPECT_EQ(version(3, none), 3.0);
  EXPECT_TRUE(isQasm3);
  EXPECT_EQ(version(3, 1u), 3.1);
  EXPECT_EQ(version(2, 10u), 2.1);  // the decimal text "2.10"
  EXPECT_EQ(MessageOf([&] { version(2, none); }),
            "OpenQASM 2 requires an explicit minor version, as in 'OPENQASM 2.0;'.");
  EXPECT_EQ(MessageOf([&] { version(4, 0u); }),
            "Unsupported OpenQASM major version 4. Only versions 2.x and 3.x are supported.");
  // Only these two include names are accepted, and each is returned unchanged.
  qasm::ValidateIncludeExpr include;
  EXPECT_EQ(include("qelib1.inc"), "qelib1.inc");
  EXPECT_EQ(include("stdgates.inc"), "stdgates.inc");
  EXPECT_EQ(MessageOf([&] { include("mylib.inc"); }),
            "Unsupported OpenQASM include 'mylib.inc'. Only qelib1.inc and stdgates.inc are recognized "
            "prelude markers.");
}

// base is a register's first global index and index holds its size: r has base 2 and size 3, so it
// covers qubits 2 to 4. Both counters end at 5 (2+3 and 3+2).
TEST_F(QasmChecks, RegistersAreNumberedPerKind) {
  EXPECT_EQ(st.quantumRegisters.at("q").base, 0);
  EXPECT_EQ(st.quantumRegisters.at("r").base, 2);
  EXPECT_EQ(st.quantumRegisters.at("r").index, 3);
  EXPECT_EQ(st.quantumRegisters.at("r").declaredAs, "qreg");
  EXPECT_EQ(st.classicalRegisters.at("c").base, 0);
  EXPECT_EQ(st.classicalRegisters.at("d").base, 3);
  EXPECT_EQ(st.classicalRegisters.at("d").declaredAs, "creg");
  EXPECT_EQ(st.qubitCounter, 5);
  EXPECT_EQ(st.bitCounter, 5);
}

TEST_F(QasmChecks, DeclarationErrors) {
  struct Case {
    std::function<void()> f;
    const char* message;
  };
  // Each case must throw. The conflict messages name the kind of the existing entry. With five
  // bits already used, adding kMaxRegisterTotal more bits pushes the total past the limit.
  const std::vector<Case> cases = {
      {[&] { Qreg("q", 4); }, "Duplicate declaration of 'q'."},
      {[&] { Creg("q", 1); }, "Declaration of 'q' conflicts with an existing quantum register."},
      {[&] { Qreg("c", 1); }, "Declaration of 'c' conflicts with an existing classical register."},
      {[&] { Qreg("e", 0); }, "Quantum register 'e' must have a positive size."},
      {[&] { Qreg("q", 0); }, "Quantum register 'q' must have a positive size."},  // size before name
      {[&] { Creg("e", -3); }, "Classical register 'e' must have a positive size."},
      {[&] { Qreg("big", 2147483647); }, "Quantum register allocation exceeds supported maximum."},
      {[&] { Creg("big", qasm::kMaxRegisterTotal); }, "Classical register allocation exceeds supported maximum."},
      {[&] { DefineGate("g", {}, {}); }, "Gate declaration must have at least one qubit argument: g"},
      {[&] { DefineGate("q", {}, {"a"}); }, "Declaration of 'q' conflicts with an existing quantum register."},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf(c.f), c.message);
  // Besides its message, an oversized total is an overflow_error and a bad size is an
  // invalid_argument.
  EXPECT_THROW(Qreg("huge", 2147483647), std::overflow_error);
  EXPECT_THROW(Qreg("neg", -1), std::invalid_argument);
  // The first declaration of g2 succeeds, so the second one is a duplicate.
  DefineGate("g2", {}, {"a"});
  EXPECT_EQ(MessageOf([&] { DefineGate("g2", {}, {"a"}); }), "Duplicate declaration of 'g2'.");
  // An opaque declaration goes into opaqueGates and declarations but not into gateDefinitions, yet
  // it still blocks a gate of the same name.
  qasm::AddOpaqueDeclExpr(st.opaqueGates, st.declarations)({"op", {}, {"a"}});
  EXPECT_EQ(MessageOf([&] { DefineGate("op", {}, {"a"}); }),
            "Declaration of 'op' conflicts with an existing opaque gate.");
  EXPECT_EQ(st.opaqueGates.count("op"), 1u);
  EXPECT_EQ(st.gateDefinitions.count("op"), 0u);
}

// Regression: a declaration whose total size would exhaust memory is refused
// with the allocation message; nothing near it is ever allocated.
TEST_F(QasmChecks, HugeRegisterRefusedBeforeAllocation) {
  // An empty message means nothing was thrown. With five qubits already allocated,
  // kMaxRegisterTotal - 5 brings the total exactly to the limit and is accepted, so one more qubit
  // is refused.
  EXPECT_EQ(MessageOf([&] { Qreg("a", qasm::kMaxRegisterTotal - 5); }), "");
  EXPECT_EQ(MessageOf([&] { Qreg("b", 1); }), "Quantum register allocation exceeds supported maximum.");
  // The refused declaration leaves neither a register nor a reserved name behind.
  EXPECT_EQ(st.quantumRegisters.count("b"), 0u);
  EXPECT_EQ(st.declarations.count("b"), 0u);
}

TEST_F(QasmChecks, OperandResolution) {
  // A whole register expands to base through base+size-1, and an element maps to base+index, so
  // r[1] becomes qubit 3.
  EXPECT_EQ(qasm::ResolveRegisterOperand(Reg("r"), st.quantumRegisters, "quantum"), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(qasm::ResolveRegisterOperand(El("r", 1), st.quantumRegisters, "quantum"), (std::vector<int32_t>{3}));
  struct Case {
    Operand op;
    const char* kind;
    const char* message;
  };
  const std::vector<Case> cases = {
      {El("q", 2), "quantum", "Quantum register 'q' index 2 is out of range [0, 2)."},
      {El("q", -1), "quantum", "Quantum register 'q' index -1 is out of range [0, 2)."},
      {El("d", 5), "classical", "Classical register 'd' index 5 is out of range [0, 2)."},
      {Reg("z"), "quantum", "Undeclared quantum register 'z'."},
      {El("z", 0), "classical", "Undeclared classical register 'z'."},
  };
  // The kind string picks both the register map and the wording of the message; valid indices are
  // [0, size).
  for (const auto& c : cases) {
    const auto& regs = std::string(c.kind) == "quantum" ? st.quantumRegisters : st.classicalRegisters;
    EXPECT_EQ(MessageOf([&] { qasm::ResolveRegisterOperand(c.op, regs, c.kind); }), c.message);
  }
  // Range failures are std::out_of_range, while undeclared names carry their own message.
  EXPECT_THROW(qasm::ResolveRegisterOperand(El("q", 2), st.quantumRegisters, "quantum"), std::out_of_range);
}

TEST_F(QasmChecks, MeasureResetBarrierDelay) {
  // The classical map comes first in the constructor. measure r -> c pairs the elements one by
  // one: qubits 2, 3 and 4 go to bits 0, 1 and 2.
  qasm::AddMeasureExpr measure(st.classicalRegisters, st.quantumRegisters);
  const auto m = measure({Reg("r"), Reg("c")});
  EXPECT_EQ(m.kind, qasm::Measure);
  EXPECT_EQ(m.qubits, (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(m.bits, (std::vector<int32_t>{0, 1, 2}));
  // q has width 2 and c has width 3, so they cannot be paired.
  EXPECT_EQ(MessageOf([&] { measure({Reg("q"), Reg("c")}); }), "Measurement operands must have the same width.");
  EXPECT_EQ(MessageOf([&] { measure({El("q", 0), El("c", 3)}); }),
            "Classical register 'c' index 3 is out of range [0, 3).");

  const auto reset = qasm::AddResetExpr(st.quantumRegisters)(Reg("q"));
  EXPECT_EQ(reset.kind, qasm::Reset);
  EXPECT_EQ(reset.qubits, (std::vector<int32_t>{0, 1}));

  qasm::AddBarrierExpr barrier(st.quantumRegisters);
  // An empty operand list covers every declared qubit.
  EXPECT_EQ(barrier({}).qubits, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  // Unlike delay, barrier drops repeated qubits and sorts them: r[2]=4, q[1]=1, r[2]=4 gives {1,
  // 4}.
  EXPECT_EQ(barrier({El("r", 2), El("q", 1), El("r", 2)}).qubits, (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(barrier({}).kind, qasm::Barrier);
  EXPECT_EQ(MessageOf([&] { barrier({Reg("nope")}); }), "Undeclared quantum register 'nope'.");

  // make_delay multiplies the duration by the unit scale, so 100 at 1e-9 is stored as 1e-7. No
  // unit keeps the bare value of 2.5, and a scale of -1.0 brings the dt refusal.
  qasm::MakeDelayExpr make_delay{st.variables};
  qasm::AddDelayExpr add_delay(st.quantumRegisters);
  const auto d = add_delay(make_delay(C(100), 1e-9, {Reg("q"), El("q", 0)}));
  EXPECT_EQ(d.kind, qasm::Delay);
  ASSERT_EQ(d.params.size(), 1u);
  EXPECT_DOUBLE_EQ(d.params[0], 1e-7);
  EXPECT_EQ(d.qubits, (std::vector<int32_t>{0, 1, 0}));  // duplicates kept
  EXPECT_EQ(add_delay(make_delay(C(2.5), none, {El("q", 1)})).params[0], 2.5);
  EXPECT_EQ(MessageOf([&] { make_delay(C(3), -1.0, {Reg("q")}); }),
            "OpenQASM 'dt' unit delays require hardware timing context and are not supported without a target "
            "waveform configuration.");
  EXPECT_EQ(MessageOf([&] { make_delay(V("t"), 1.0, {Reg("q")}); }), "Variable not found: t");
}

// The body holds a plain name list and a CX call, but only the gate call is kept.
TEST_F(QasmChecks, GateDeclarationKeepsOnlyGateCalls) {
  DefineGate("g", {"theta"}, {"a", "b"},
             {qasm::GateBodyOp(std::vector<std::string>{"a", "b"}),
              qasm::GateBodyOp(qasm::GateCall(qasm::CXGateCall{Reg("a"), Reg("b")}))});
  const auto& def = st.gateDefinitions.at("g");
  EXPECT_EQ(def.kind, qasm::GateDeclaration);
  EXPECT_EQ(def.paramNames, (std::vector<std::string>{"theta"}));
  EXPECT_EQ(def.qubitNames, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(def.body.size(), 1u);
  // which() gives the index of the variant alternative held, so 1 means the surviving entry is the
  // gate-call alternative.
  EXPECT_EQ(def.body[0].which(), 1);
}

TEST_F(QasmChecks, ControlCount) {
  // A value a hair above 2 is still read as the whole number 2. With no expression the count is 1,
  // and exponent stays 0.0 for control modifiers.
  st.variables["n"] = 2.0000000001;
  qasm::MakeCtrlModifierExpression ctrl{st.variables};
  EXPECT_EQ(ctrl(qasm::ModifierKind::Ctrl, none).count, 1);
  const auto m = ctrl(qasm::ModifierKind::Negctrl, Expression(V("n")));
  EXPECT_EQ(m.count, 2);
  EXPECT_EQ(m.kind, qasm::ModifierKind::Negctrl);
  EXPECT_EQ(m.exponent, 0.0);
  const std::string whole = "The control count of ctrl(n) @ / negctrl(n) @ must be a positive whole number, got: ";
  const std::string finite = "The control count of ctrl(n) @ / negctrl(n) @ must be finite, got: ";
  const double inf = std::numeric_limits<double>::infinity();
  // The value is printed with six decimals. The accepted range runs from 1 to 64: 0 and 65 are
  // refused and 64 passes.
  EXPECT_EQ(MessageOf([&] { ctrl(qasm::ModifierKind::Ctrl, C(1.5)); }), whole + "1.500000");
  EXPECT_EQ(MessageOf([&] { ctrl(qasm::ModifierKind::Ctrl, C(0)); }), whole + "0.000000");
  EXPECT_EQ(MessageOf([&] { ctrl(qasm::ModifierKind::Ctrl, C(65)); }), whole + "65.000000");
  EXPECT_EQ(MessageOf([&] { ctrl(qasm::ModifierKind::Ctrl, C(inf)); }), finite + "inf");
  EXPECT_EQ(ctrl(qasm::ModifierKind::Ctrl, C(64)).count, 64);
  // pow stores its evaluated argument as the exponent.
  qasm::MakePowModifierExpression pow{st.variables};
  EXPECT_EQ(pow(C(2.5)).exponent, 2.5);
  EXPECT_EQ(pow(C(2.5)).kind, qasm::ModifierKind::Pow);
}

TEST_F(QasmChecks, Rejections) {
  // Only the 3.x-only names are refused, each with its qelib1.inc hint where one exists. Once a
  // user gate named phase is declared, reject returns false instead of throwing.
  qasm::RejectQasm3OnlyGateExpr reject(st.gateDefinitions);
  const std::string base = "' is an OpenQASM 3 stdgates.inc gate and is not available under 'OPENQASM 2.0;'";
  EXPECT_EQ(MessageOf([&] { reject("phase"); }), "'phase" + base + "; the qelib1.inc spelling is 'p'");
  EXPECT_EQ(MessageOf([&] { reject("cphase"); }), "'cphase" + base + "; the qelib1.inc spelling is 'cp'");
  EXPECT_EQ(MessageOf([&] { reject("gphase"); }), "'gphase" + base + " (it has no qelib1.inc equivalent)");
  DefineGate("phase", {"l"}, {"a"});
  EXPECT_FALSE(reject("phase"));
  // Any modifier in a gate body is refused, whatever its contents.
  EXPECT_EQ(MessageOf([] { qasm::RejectGateBodyModifierExpr{}(qasm::ModifierType{}); }),
            "Gate modifiers (ctrl, negctrl, inv, pow) are not supported inside a gate declaration body");
  EXPECT_EQ(MessageOf([] { qasm::RejectMeasureWithoutTargetExpr{}(Operand(std::string("q"))); }),
            "A measurement without a classical target ('measure q;') is not supported: every measurement must name "
            "the classical bit that receives its result, as in 'measure q -> c;' or 'c = measure q;'");
  EXPECT_EQ(MessageOf([] { qasm::RejectUnsupportedConstructExpr{}("OpenQASM 3 'for' loops are not supported."); }),
            "OpenQASM 3 'for' loops are not supported.");
}

// ---- gate-call statements ----

TEST_F(QasmChecks, GateCallsResolveAndBroadcast) {
  // Each case gives the expected gate type, the flattened qubit list with all broadcast
  // applications in order, and the resolved parameters.
  struct Case {
    const char* label;
    qasm::GateCall call;
    int gateType;
    std::vector<int32_t> qubits;
    std::vector<double> params;
  };
  // u2(a,b) becomes the three U parameters {pi/2, a, b} and u1(l) becomes {0, 0, l}; the
  // controlled cu1 and cu2 follow the same rules. A register paired with single qubits repeats the
  // singles for each element, so cx r, q[0] gives (2,0), (3,0), (4,0).
  const double half_pi = 1.5707963267948966;
  const std::vector<Case> cases = {
      {"h r", Simple("h", {Reg("r")}), 4, {2, 3, 4}, {}},
      {"cx r, q[0]", Simple("cx", {Reg("r"), El("q", 0)}), 17, {2, 0, 3, 0, 4, 0}, {}},
      {"CX form r, q[1]", qasm::CXGateCall{Reg("r"), El("q", 1)}, 17, {2, 1, 3, 1, 4, 1}, {}},
      {"CX form q[0], r", qasm::CXGateCall{El("q", 0), Reg("r")}, 17, {0, 2, 0, 3, 0, 4}, {}},
      {"U form", qasm::UGateCall{{C(1), C(2)}, Reg("q")}, 15, {0, 1}, {1, 2}},
      {"u1(l)", WithParams("u1", {C(0.5)}, {El("q", 0)}), 15, {0}, {0, 0, 0.5}},
      {"u2(a,b)", WithParams("u2", {C(0.5), C(0.25)}, {El("q", 0)}), 15, {0}, {half_pi, 0.5, 0.25}},
      {"cu1(l)", WithParams("cu1", {C(0.5)}, {El("q", 0), El("q", 1)}), 27, {0, 1}, {0, 0, 0.5}},
      {"cu2(a,b)", WithParams("cu2", {C(0.5), C(0.25)}, {El("q", 0), El("q", 1)}), 27, {0, 1}, {half_pi, 0.5, 0.25}},
      {"u3", WithParams("u3", {C(1), C(2), C(3)}, {El("r", 0)}), 15, {2}, {1, 2, 3}},
      {"cu 4 params", WithParams("cu", {C(1), C(2), C(3), C(4)}, {El("r", 0), El("q", 1)}), 27, {2, 1}, {1, 2, 3, 4}},
      {"phase", WithParams("phase", {C(0.3)}, {El("q", 0)}), 0, {0}, {0.3}},
      {"id", Simple("id", {El("q", 0)}), 30, {0}, {}},
      {"empty parens", Simple("x", {El("q", 1)}), 1, {1}, {}},
      {"ccx", Simple("ccx", {El("q", 0), El("q", 1), Reg("r")}), 29, {0, 1, 2, 0, 1, 3, 0, 1, 4}, {}},
      {"gphase", WithParams("gphase", {C(0.3)}, {}), 30, {}, {0.3}},
      {"swap q, r[0:1]?", Simple("swap", {El("q", 0), El("r", 0)}), 16, {0, 2}, {}},
  };
  for (const auto& c : cases) {
    const auto s = Gate(c.call);
    EXPECT_EQ(s.kind, qasm::GateApplication) << c.label;
    EXPECT_EQ(s.gateType, c.gateType) << c.label;
    EXPECT_EQ(s.qubits, c.qubits) << c.label;
    EXPECT_EQ(s.params, c.params) << c.label;
  }
}

TEST_F(QasmChecks, GateCallErrors) {
  // Qubits 0 to 4 are already taken, so s gets 5 and 6.
  Qreg("s", 2);  // qubits 5, 6
  DefineGate("g", {"a", "b"}, {"x", "y"});
  DefineGate("h0", {}, {"x"});
  qasm::AddOpaqueDeclExpr(st.opaqueGates, st.declarations)({"secret", {}, {"a"}});
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    qasm::GateCall call;
    const char* message;
  };
  // Checks run in a fixed order: operand counts and parameters come before the repeated-qubit
  // test, so cx r[1], r[1], q[0] reports the count. An opaque gate resolves like an unknown one.
  // 1/0 evaluates to inf and fails the finiteness check. cx r, r[1] broadcasts to (2,3), (3,3),
  // (4,3), so qubit 3 appears twice.
  const std::vector<Case> cases = {
      {"cx sizes", Simple("cx", {Reg("q"), Reg("r")}), "Mismatched qubits sizes for gate arguments"},
      {"CX sizes", qasm::CXGateCall{Reg("q"), Reg("r")}, "Mismatched qubits sizes for CX gate arguments"},
      {"CX same", qasm::CXGateCall{El("q", 0), El("q", 0)}, "Control and target qubits cannot be the same for CX gate"},
      {"CX same in pairs", qasm::CXGateCall{Reg("q"), Reg("q")},
       "Control and target qubits cannot be the same for CX gate"},
      {"rx no params", Simple("rx", {El("q", 0)}), "Gate rx requires parameters"},
      {"rx two", WithParams("rx", {C(1), C(2)}, {El("q", 0)}), "This gate does not allow multiple parameters: rx"},
      {"x one", WithParams("x", {C(1)}, {El("q", 0)}), "This gate does not allow one parameter: x"},
      {"u five", WithParams("u", {C(1), C(2), C(3), C(4), C(5)}, {El("q", 0)}), "Too many parameters for gate: u"},
      {"cx one qubit", Simple("cx", {El("q", 0)}), "Gate cx requires exactly 2 qubits"},
      {"rz two qubits", WithParams("rz", {C(1)}, {El("q", 0), El("q", 1)}), "Gate rz requires exactly 1 qubits"},
      {"id two", Simple("id", {El("q", 0), El("q", 1)}), "Gate id requires exactly 1 qubits"},
      {"gphase operand", WithParams("gphase", {C(1)}, {El("q", 0)}), "Gate gphase requires exactly 0 qubits"},
      {"ccx two", Simple("ccx", {El("q", 0), El("q", 1)}), "Gate ccx requires exactly 3 qubits"},
      {"u2 params", WithParams("u2", {C(1)}, {El("q", 0)}), "Gate u2 requires two parameters"},
      {"u2 qubits", WithParams("u2", {C(1), C(2)}, {El("q", 0), El("q", 1)}), "Gate u2 requires exactly 1 qubit"},
      {"cu2 params", WithParams("cu2", {C(1), C(2), C(3)}, {El("q", 0), El("q", 1)}),
       "Gate cu2 requires two parameters"},
      {"cu2 qubits", WithParams("cu2", {C(1), C(2)}, {El("q", 0)}), "Gate cu2 requires exactly 2 qubits"},
      {"unknown params", WithParams("foo", {C(1)}, {El("q", 0)}), "Unsupported gate with parameters: foo"},
      {"unknown", Simple("foo", {El("q", 0)}), "Unsupported gate without parameters: foo"},
      {"opaque", Simple("secret", {El("q", 0)}), "Unsupported gate without parameters: secret"},
      {"u2 no params", Simple("u2", {El("q", 0)}), "Unsupported gate without parameters: u2"},
      {"defined qubits", WithParams("g", {C(1), C(2)}, {El("q", 0)}), "Defined gate g requires exactly 2 qubits"},
      {"defined params", WithParams("g", {C(1)}, {El("q", 0), El("q", 1)}),
       "Defined gate g requires a different number (2) of parameters than 1"},
      {"defined none", Simple("g", {El("q", 0), El("q", 1)}),
       "Defined gate g requires parameters, but none were provided"},
      {"defined h0 qubits", Simple("h0", {El("q", 0), El("q", 1)}), "Defined gate h0 requires exactly 1 qubits"},
      {"inf param", WithParams("rx", {qasm::MakeBinaryExpression{}('/', C(1), C(0))}, {El("q", 0)}),
       "Gate parameters must be finite, got: inf"},
      {"U form inf", qasm::UGateCall{{C(inf)}, El("q", 0)}, "Gate parameters must be finite, got: inf"},
      {"unbound", WithParams("rx", {V("theta")}, {El("q", 0)}), "Variable not found: theta"},
      {"bad index", Simple("h", {El("r", 3)}), "Quantum register 'r' index 3 is out of range [0, 3)."},
      // Regression: a repeated qubit within one application is refused for
      // every multi-qubit gate, not only the CX form.
      {"cz q0,q0", Simple("cz", {El("q", 0), El("q", 0)}),
       "Gate cz cannot be applied to qubit 0 more than once in one application"},
      {"swap a,a", Simple("swap", {Reg("s"), Reg("s")}),
       "Gate swap cannot be applied to qubit 5 more than once in one application"},
      {"cx named same", Simple("cx", {El("r", 1), El("r", 1), El("q", 0)}), "Gate cx requires exactly 2 qubits"},
      {"ccx repeat", Simple("ccx", {El("q", 0), El("r", 0), El("q", 0)}),
       "Gate ccx cannot be applied to qubit 0 more than once in one application"},
      {"cp repeat", WithParams("cp", {C(1)}, {El("r", 2), El("r", 2)}),
       "Gate cp cannot be applied to qubit 4 more than once in one application"},
      {"broadcast overlap", Simple("cx", {Reg("r"), El("r", 1)}),
       "Gate cx cannot be applied to qubit 3 more than once in one application"},
      {"user gate repeat", WithParams("g", {C(1), C(2)}, {El("q", 1), El("q", 1)}),
       "Gate g cannot be applied to qubit 1 more than once in one application"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf([&] { Gate(c.call); }), c.message) << c.label;
}

// A user definition shadows the built-in of the same name: h becomes type 30 with its name and
// qubit names kept, and broadcasting still applies.
TEST_F(QasmChecks, UserDefinedGateTakesPrecedence) {
  DefineGate("h", {}, {"a"});
  DefineGate("rot", {"theta"}, {"a", "b"});
  const auto s = Gate(Simple("h", {Reg("q")}));
  EXPECT_EQ(s.gateType, 30);
  EXPECT_EQ(s.name, "h");
  EXPECT_EQ(s.qubitNames, (std::vector<std::string>{"a"}));
  EXPECT_EQ(s.qubits, (std::vector<int32_t>{0, 1}));
  const auto r = Gate(WithParams("rot", {C(0.5)}, {El("q", 0), Reg("r")}));
  EXPECT_EQ(r.paramNames, (std::vector<std::string>{"theta"}));
  EXPECT_EQ(r.params, (std::vector<double>{0.5}));
  // q[0] paired with r repeats qubit 0 for each of r's qubits 2, 3 and 4.
  EXPECT_EQ(r.qubits, (std::vector<int32_t>{0, 2, 0, 3, 0, 4}));
}

// ---- conditions ----

TEST_F(QasmChecks, ConditionValueBits) {
  // Bits come least significant first, so 5 in width 3 gives {1, 0, 1}. A value of 4 needs three
  // bits, a negative value is refused, and a wide register returns exactly as many bits as its
  // width.
  EXPECT_EQ(qasm::ConditionValueBits("c", 5, 3), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(qasm::ConditionValueBits("d", 3, 2), (std::vector<bool>{true, true}));
  EXPECT_EQ(MessageOf([] { qasm::ConditionValueBits("d", 4, 2); }),
            "Condition value 4 does not fit classical register 'd' of width 2.");
  EXPECT_EQ(MessageOf([] { qasm::ConditionValueBits("d", -1, 2); }),
            "Condition value for classical register 'd' must be non-negative.");
  EXPECT_EQ(qasm::ConditionValueBits("w", 2147483647, 40).size(), 40u);
}

TEST_F(QasmChecks, SingleStatementCondition) {
  // On a gate, the condition's register bits go into bits and the kind becomes
  // ConditionalGateApplication. On a measurement, the kind stays Measure and the condition goes
  // into conditionBits, because bits already holds the target.
  qasm::AddCondQopExpr cond(st.classicalRegisters);
  QoperationStatement x = Gate(Simple("x", {El("q", 0)}));
  const auto cx = cond(qasm::CondOp{"c", 5, x});
  EXPECT_EQ(cx.kind, qasm::ConditionalGateApplication);
  EXPECT_EQ(cx.bits, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(cx.conditionValues, (std::vector<bool>{true, false, true}));
  // The conditioned statement keeps its gate type, here x's.
  EXPECT_EQ(cx.gateType, 1);

  const auto m = qasm::AddMeasureExpr(st.classicalRegisters, st.quantumRegisters)({El("q", 0), El("d", 0)});
  const auto cm = cond(qasm::CondOp{"d", 1, m});
  EXPECT_EQ(cm.kind, qasm::Measure);
  EXPECT_EQ(cm.conditionBits, (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(cm.bits, (std::vector<int32_t>{3}));
  EXPECT_EQ(MessageOf([&] { cond(qasm::CondOp{"d", 4, x}); }),
            "Condition value 4 does not fit classical register 'd' of width 2.");
  EXPECT_EQ(MessageOf([&] { cond(qasm::CondOp{"zz", 0, x}); }), "Undeclared classical register 'zz'.");
}

TEST_F(QasmChecks, BracedConditions) {
  // braced returns a flat list: each if-statement is guarded by the head, and each else-statement
  // by the negated single bit.
  qasm::AddCondQopBracedExpr braced(st.classicalRegisters);
  const auto x = Gate(Simple("x", {El("q", 0)}));
  const auto h = Gate(Simple("h", {El("q", 1)}));
  qasm::AddMeasureExpr measure(st.classicalRegisters, st.quantumRegisters);
  const auto measure_into_c0 = measure({El("q", 0), El("c", 0)});
  const auto bit_head = qasm::MakeBitCondHeadExpression{}({qasm::CondBitTest{IndexedId("c", 0), true}});
  const auto two_bit_head = qasm::MakeBitCondHeadExpression{}(
      {qasm::CondBitTest{IndexedId("c", 0), false}, qasm::CondBitTest{IndexedId("d", 1), true}});
  const auto reg_head = qasm::MakeRegCondHeadExpression{}("d", 2);
  using Block = std::vector<QoperationStatement>;

  // This yields x and h under c[0]==1, followed by h under c[0]==0.
  const auto with_else = braced(bit_head, Block{x, h}, Block{h});
  ASSERT_EQ(with_else.size(), 3u);
  EXPECT_EQ(with_else[0].bits, (std::vector<int32_t>{0}));
  EXPECT_EQ(with_else[0].conditionValues, (std::vector<bool>{true}));
  EXPECT_EQ(with_else[1].conditionValues, (std::vector<bool>{true}));
  EXPECT_EQ(with_else[2].conditionValues, (std::vector<bool>{false}));
  EXPECT_EQ(with_else[2].gateType, 4);

  const auto two = braced(two_bit_head, Block{x}, none);
  // c[0] is bit 0 and d[1] is bit 4, and each keeps its own expected value.
  EXPECT_EQ(two[0].bits, (std::vector<int32_t>{0, 4}));
  EXPECT_EQ(two[0].conditionValues, (std::vector<bool>{false, true}));

  const auto reg = braced(reg_head, Block{x, h}, none);
  EXPECT_EQ(reg[1].bits, (std::vector<int32_t>{3, 4}));
  // d == 2 in binary is 10, so d[0] (bit 3) must be false and d[1] (bit 4) true.
  EXPECT_EQ(reg[1].conditionValues, (std::vector<bool>{false, true}));

  // A measurement into a predicate bit is allowed as the block's last statement.
  EXPECT_EQ(braced(bit_head, Block{x, measure_into_c0}, none).size(), 2u);

  const std::string predicate =
      " branch changes a predicate bit before the braced condition is evaluated again. The Circuit IR cannot "
      "preserve the source-level single evaluation of that predicate.";
  // A measurement into the predicate bit is refused when a statement follows it, or when there is
  // an else branch, because the guard would read the changed bit.
  EXPECT_EQ(MessageOf([&] { braced(bit_head, Block{measure_into_c0, x}, none); }),
            "A measurement in the if" + predicate);
  EXPECT_EQ(MessageOf([&] { braced(bit_head, Block{measure_into_c0}, Block{x}); }),
            "A measurement in the if" + predicate);
  EXPECT_EQ(MessageOf([&] { braced(bit_head, Block{x}, Block{measure_into_c0, h}); }),
            "A measurement in the else" + predicate);
  EXPECT_EQ(MessageOf([&] { braced(two_bit_head, Block{x}, Block{h}); }),
            "'else' on a multi-bit condition (if (... && ...) { ... } else { ... }) is not supported: negating a "
            "conjunction would require a disjunctive condition, and no such primitive exists.");
  EXPECT_EQ(MessageOf([&] { braced(reg_head, Block{x}, Block{h}); }),
            "'else' on a register-comparison condition (if (d == 2) { ... } else { ... }) is not supported: it "
            "would require a not-equal condition, and no such primitive exists. Only single-bit conditions (if "
            "(d[i]) { ... } else { ... }) support 'else'.");
  // The register value is checked against the width when the braced statement is built.
  EXPECT_EQ(MessageOf([&] { braced(qasm::MakeRegCondHeadExpression{}("d", 7), Block{x}, none); }),
            "Condition value 7 does not fit classical register 'd' of width 2.");
  EXPECT_EQ(MessageOf([&] {
              braced(qasm::MakeBitCondHeadExpression{}({qasm::CondBitTest{IndexedId("c", 9), true}}), Block{x}, none);
            }),
            "Classical register 'c' index 9 is out of range [0, 3).");
}

// When the stuck statement holds an integer literal outside the 32-bit range, the generic message
// is replaced by one that names the literal. Literals with a decimal point or exponent, and digits
// inside an identifier, are not treated as integers.
TEST(UnparsedInput, NamesAnIntegerBeyondThirtyTwoBits) {
  const std::string unparsed = "Error: Unparsed input remaining: '";
  const std::string range = " is outside the supported range of integers (-2147483648 to 2147483647): '";
  struct Case {
    std::string rest, expected;
  };
  const std::vector<Case> cases = {
      {"if(c==2147483648) x q[0];\nh q;", "Error: The integer 2147483648" + range + "if(c==2147483648) x q[0];'"},
      {"qreg q[4294967296];", "Error: The integer 4294967296" + range + "qreg q[4294967296];'"},
      {"if(c==-2147483649) x q;", "Error: The integer -2147483649" + range + "if(c==-2147483649) x q;'"},
      // Within range, or not an integer at all: the old report stands.
      {"if(c==2147483647) x q; @", unparsed + "if(c==2147483647) x q; @'"},
      {"if(c==-2147483648) x q; @", unparsed + "if(c==-2147483648) x q; @'"},
      {"rx(1.99999999999) q @", unparsed + "rx(1.99999999999) q @'"},
      {"rx(99999999999e-3) q @", unparsed + "rx(99999999999e-3) q @'"},
      {"x q99999999999 @", unparsed + "x q99999999999 @'"},
      // Only the statement that stopped the parse is read.
      {"x q[0]\nh q[1]; if(c==99999999999) x q;", unparsed + "x q[0]\nh q[1]; if(c==99999999999) x q;'"},
      {"", unparsed + "'"},
  };
  // An empty rest still yields the generic message with empty quotes.
  for (const auto& c : cases) EXPECT_EQ(qasm::DescribeUnparsedInput(c.rest), c.expected) << c.rest;
}

}  // namespace
