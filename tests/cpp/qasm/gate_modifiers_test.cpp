// Gate modifiers on hand-built calls.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "qasm/semantic_actions.h"
#include "test_support/expect_throw.h"

namespace {

using qasm::Expression;
using qasm::IndexedId;
using qasm::ModifierKind;
using qasm::ModifierType;
using qasm::Operand;
using qasm::QoperationStatement;

// Operand helpers. A bare register name (Reg) makes the call broadcast over every qubit of that
// register, while El names one element by its index. With the fixture's registers, El("q", 2) is
// qubit 2 and Reg("r") stands for qubits 3 and 4.
Operand Reg(const std::string& n) { return Operand(n); }
Operand El(const std::string& n, int i) { return Operand(IndexedId(n, i)); }
// Gate parameters are constant expressions that the rewrite evaluates, so C(0.8) under pow(0.5)
// comes back as the plain number 0.4.
Expression C(double v) { return qasm::MakeConstantExpression{}(v); }
// A call without a parameter list becomes a SimpleGateCall and a call with one becomes an
// ExpGateCall. Both are wrapped in NamedGateCall so they fit the GateCall variant that the
// modified-call action takes.
qasm::GateCall Simple(const std::string& name, std::vector<Operand> ops) {
  return qasm::NamedGateCall(qasm::SimpleGateCall{name, std::move(ops)});
}
qasm::GateCall WithParams(const std::string& name, std::vector<Expression> params, std::vector<Operand> ops) {
  return qasm::NamedGateCall(qasm::ExpGateCall{name, std::move(params), std::move(ops)});
}
// Modifier values are braced as kind, then the pow exponent, then the control count. A modifier
// that does not use a field gets 0.0 or 1 there, so Pow(0.5) is {Pow, 0.5, 1} and Ctrl(2) is
// {Ctrl, 0.0, 2}.
ModifierType Ctrl(int n = 1) { return {ModifierKind::Ctrl, 0.0, n}; }
ModifierType Neg(int n = 1) { return {ModifierKind::Negctrl, 0.0, n}; }
ModifierType Inv() { return {ModifierKind::Inv, 0.0, 1}; }
ModifierType Pow(double k) { return {ModifierKind::Pow, k, 1}; }

using TestSupport::MessageOf;

const double kPi = 3.141592653589793;

// Each test runs on its own fixture object and so on a fresh TranslatorState. A gate declared
// inside one test cannot reach another.
class QasmModifiers : public ::testing::Test {
 protected:
  void SetUp() override {
    // AddQregExpr hands out consecutive indices from st.qubitCounter. The order of these two
    // declarations therefore fixes q to qubits 0..2 and r to 3..4, which every expected qubit list
    // in this file relies on.
    qasm::AddQregExpr qreg(st.qubitCounter, st.quantumRegisters, st.declarations);
    qreg(IndexedId("q", 3));  // 0..2
    qreg(IndexedId("r", 2));  // 3..4
  }
  // Builds the modifier action anew on every call from the fixture's current registers, gate
  // definitions and variables. A user gate declared earlier in a test is therefore seen by it.
  QoperationStatement Mod(std::vector<ModifierType> mods, const qasm::GateCall& call) {
    return qasm::AddModifiedGateExpr(st.quantumRegisters, st.gateDefinitions,
                                     st.variables)(qasm::ModifiedGateCall{std::move(mods), call});
  }
  qasm::TranslatorState st;
};

// Each case must collapse to one gate application whose code follows the gate table: 17 cx, 29
// ccx, 20 cp, 27 cu, 6 sdg. Worked angles: ctrl @ s becomes cp(pi/2) and ctrl @ tdg becomes
// cp(-pi/4). inv @ u(1,2,3) negates all three and swaps the last two, giving u(-1,-3,-2). pow(-2)
// @ crx(0.3) scales the angle to -0.6. pow(2) @ x r repeats each broadcast group in place, giving
// 3,3,4,4 rather than 3,4,3,4.
TEST_F(QasmModifiers, RewritesBuiltinGates) {
  struct Case {
    const char* label;
    std::vector<ModifierType> mods;
    qasm::GateCall call;
    // An inverted gate comes back under its own code, as inv @ s gives sdg (6) and inv @ sxdag
    // gives sx (9). A negative pow such as pow(-1) @ s takes the same path.
    int gateType;
    // Flat list of every qubit index of the statement, with broadcast groups following one
    // another.
    std::vector<int32_t> qubits;
    std::vector<double> params;
  };
  // The "ctrl @ u pads" case gives u only two parameters and expects 1, 2, 0: the missing third
  // angle of the resulting cu is filled with zero.
  const std::vector<Case> cases = {
      {"ctrl @ x", {Ctrl()}, Simple("x", {El("q", 0), El("q", 1)}), 17, {0, 1}, {}},
      {"ctrl(2) @ x", {Ctrl(2)}, Simple("x", {El("q", 0), El("q", 1), El("q", 2)}), 29, {0, 1, 2}, {}},
      {"ctrl @ swap", {Ctrl()}, Simple("swap", {El("q", 0), El("q", 1), El("q", 2)}), 28, {0, 1, 2}, {}},
      {"ctrl @ s", {Ctrl()}, Simple("s", {El("q", 0), El("q", 1)}), 20, {0, 1}, {kPi / 2}},
      {"ctrl @ tdg", {Ctrl()}, Simple("tdg", {El("q", 0), El("q", 1)}), 20, {0, 1}, {-kPi / 4}},
      {"ctrl @ u", {Ctrl()}, WithParams("u", {C(1), C(2), C(3)}, {El("q", 0), El("q", 1)}), 27, {0, 1}, {1, 2, 3}},
      {"ctrl @ u pads", {Ctrl()}, WithParams("u", {C(1), C(2)}, {El("q", 0), El("q", 1)}), 27, {0, 1}, {1, 2, 0}},
      {"ctrl @ phase", {Ctrl()}, WithParams("phase", {C(0.3)}, {El("q", 0), El("q", 1)}), 20, {0, 1}, {0.3}},
      // Regression: the OpenQASM 2 spellings U and CX accept modifiers.
      {"ctrl @ U named",
       {Ctrl()},
       WithParams("U", {C(1), C(2), C(3)}, {El("q", 0), El("q", 1)}),
       27,
       {0, 1},
       {1, 2, 3}},
      {"ctrl @ CX named", {Ctrl()}, Simple("CX", {El("q", 0), El("q", 1), El("q", 2)}), 29, {0, 1, 2}, {}},
      {"inv @ s", {Inv()}, Simple("s", {El("q", 0)}), 6, {0}, {}},
      {"inv @ sxdag", {Inv()}, Simple("sxdag", {El("q", 0)}), 9, {0}, {}},
      {"inv @ rx", {Inv()}, WithParams("rx", {C(0.4)}, {El("q", 0)}), 12, {0}, {-0.4}},
      {"inv @ u", {Inv()}, WithParams("u", {C(1), C(2), C(3)}, {El("q", 0)}), 15, {0}, {-1, -3, -2}},
      {"inv @ h", {Inv()}, Simple("h", {El("q", 0)}), 4, {0}, {}},
      {"pow(0.5) @ rz", {Pow(0.5)}, WithParams("rz", {C(0.8)}, {El("q", 0)}), 14, {0}, {0.4}},
      {"pow(-1) @ s", {Pow(-1)}, Simple("s", {El("q", 0)}), 6, {0}, {}},
      {"pow(-2) @ crx", {Pow(-2)}, WithParams("crx", {C(0.3)}, {El("q", 0), El("q", 1)}), 21, {0, 1}, {-0.6}},
      // Regression: pow(k) on a broadcast call repeats the gate per group.
      {"pow(2) @ x r", {Pow(2)}, Simple("x", {Reg("r")}), 1, {3, 3, 4, 4}, {}},
      {"pow(3) @ cx q, r[0]",
       {Pow(3)},
       Simple("cx", {Reg("r"), El("q", 0)}),
       17,
       {3, 0, 3, 0, 3, 0, 4, 0, 4, 0, 4, 0},
       {}},
      {"inv @ ctrl @ s", {Inv(), Ctrl()}, Simple("s", {El("q", 0), El("q", 1)}), 20, {0, 1}, {-kPi / 2}},
  };
  for (const auto& c : cases) {
    const auto s = Mod(c.mods, c.call);
    EXPECT_EQ(s.kind, qasm::GateApplication) << c.label;
    EXPECT_EQ(s.gateType, c.gateType) << c.label;
    // An empty expected list skips the qubit comparison.
    if (!c.qubits.empty()) {
      EXPECT_EQ(s.qubits, c.qubits) << c.label;
    }
    // ASSERT rather than EXPECT, so a size mismatch ends the test before the loop below indexes
    // past the end of s.params.
    ASSERT_EQ(s.params.size(), c.params.size()) << c.label;
    // EXPECT_DOUBLE_EQ tolerates four units in the last place, enough for angles such as -kPi/4
    // that the rewrite derives by arithmetic.
    for (size_t i = 0; i < c.params.size(); ++i) EXPECT_DOUBLE_EQ(s.params[i], c.params[i]) << c.label;
  }
}

// pow(0), and ctrl or inv applied to id, produce no gate at all. The statement is still a
// GateApplication, but with code 30 (the code of names that have no gate) and no qubits or names,
// so nothing reaches the circuit.
TEST_F(QasmModifiers, NoOperationForms) {
  for (const auto& [mods, call] : std::vector<std::pair<std::vector<ModifierType>, qasm::GateCall>>{
           {{Pow(0)}, Simple("h", {El("q", 0)})},
           {{Ctrl()}, Simple("id", {El("q", 0), El("q", 1)})},
           {{Ctrl(2)}, Simple("id", {El("q", 0), El("q", 1), El("q", 2)})},
           {{Inv()}, Simple("id", {El("q", 0)})}}) {
    const auto s = Mod(mods, call);
    EXPECT_EQ(s.kind, qasm::GateApplication);
    EXPECT_EQ(s.gateType, 30);
    EXPECT_TRUE(s.qubits.empty());
    // No qubit names also means no body to expand, unlike the negctrl form tested below.
    EXPECT_TRUE(s.qubitNames.empty());
  }
}

// negctrl @ x q[0], q[1] turns into a body of three built-in calls: x on the negative control, cx,
// then x again. The calls run over synthetic formal names that the statement maps position by
// position to qubits 0 and 1. The code is 30 because the statement is not a single gate.
TEST_F(QasmModifiers, NegativeControlsBecomeXSandwich) {
  const auto n = Mod({Neg()}, Simple("x", {El("q", 0), El("q", 1)}));
  EXPECT_EQ(n.gateType, 30);
  EXPECT_EQ(n.qubits, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(n.qubitNames, (std::vector<std::string>{"__negctrl_q0", "__negctrl_q1"}));
  // This flag makes the names in the body resolve to built-in gates, so a user gate named x cannot
  // replace the X gates of the sandwich.
  EXPECT_TRUE(n.body_uses_builtin_gates);
  ASSERT_EQ(n.body.size(), 3u);
  // Alternative 0 of NamedGateCall is SimpleGateCall and the other is ExpGateCall. boost::get
  // throws boost::bad_get if a body entry is not a NamedGateCall at all.
  auto name_of = [](const qasm::GateCall& g) {
    const auto& named = boost::get<qasm::NamedGateCall>(g);
    return named.which() == 0 ? boost::get<qasm::SimpleGateCall>(named).name
                              : boost::get<qasm::ExpGateCall>(named).name;
  };
  EXPECT_EQ(name_of(n.body[0]), "x");
  EXPECT_EQ(name_of(n.body[1]), "cx");
  EXPECT_EQ(name_of(n.body[2]), "x");

  // ctrl @ negctrl @ x: controls 0 (positive) and 1 (negative).
  const auto m = Mod({Ctrl(), Neg()}, Simple("x", {El("q", 0), El("q", 1), El("q", 2)}));
  EXPECT_EQ(m.qubitNames.size(), 3u);
  ASSERT_EQ(m.body.size(), 3u);
  const auto& first_x = boost::get<qasm::SimpleGateCall>(boost::get<qasm::NamedGateCall>(m.body[0]));
  // An operand built from a bare name holds a std::string, which is how the body refers to the
  // synthetic formal names.
  EXPECT_EQ(boost::get<std::string>(first_x.operands[0]), "__negctrl_q1");
  EXPECT_EQ(name_of(m.body[1]), "ccx");
  // Each control modifier claims as many leading positions as its count, and only negctrl
  // positions are listed. In {Ctrl(), Inv(), Neg()}, ctrl claims position 0, inv claims none, and
  // negctrl claims position 1.
  EXPECT_EQ(qasm::NegativeControlPositions({Neg(2)}), (std::vector<int>{0, 1}));
  EXPECT_EQ(qasm::NegativeControlPositions({Ctrl(), Inv(), Neg()}), (std::vector<int>{1}));
}

// A user gate named cx is declared first. ctrl @ x must still give code 17 with no qubit names, so
// the rewritten name is never looked up among gateDefinitions.
TEST_F(QasmModifiers, RewriteNeverResolvesToUserGates) {
  // A user gate named like the rewrite's result must not capture it.
  qasm::AddGateDeclExpr(st.gateDefinitions, st.declarations)(qasm::GateDefinition{{"cx", {}, {"a", "b"}}, {}});
  const auto s = Mod({Ctrl()}, Simple("x", {El("q", 0), El("q", 1)}));
  EXPECT_EQ(s.gateType, 17);
  EXPECT_TRUE(s.qubitNames.empty());
}

// Each case must throw, and the text MessageOf reports is compared exactly. ctrl(2) @ h fails
// naming ch, the gate reached after one control was applied. Two pow modifiers multiply, 40 × 40 =
// 1600 > 1024. pow(-1) on k reports the inv message, because a negative exponent goes through
// inversion. Operand counts and repeated qubits are checked on the rewritten gate, so ctrl @ x
// with one qubit reports cx.
TEST_F(QasmModifiers, ErrorMessages) {
  // Declares mine so that the first case finds a user-defined gate in gateDefinitions.
  qasm::AddGateDeclExpr(st.gateDefinitions, st.declarations)(qasm::GateDefinition{{"mine", {}, {"a"}}, {}});
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    std::vector<ModifierType> mods;
    qasm::GateCall call;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"user",
       {Inv()},
       Simple("mine", {El("q", 0)}),
       "Gate modifiers cannot be applied to the user-defined gate: mine"},
      {"three controls",
       {Ctrl(3)},
       Simple("x", {El("q", 0)}),
       "ctrl @ with more than two controls is not supported, 3 were requested for the gate: x"},
      {"gphase",
       {Ctrl()},
       WithParams("gphase", {C(1)}, {El("q", 0)}),
       "Controlled global phase ('ctrl @ gphase') is not supported by the Circuit IR."},
      {"ctrl k", {Ctrl()}, Simple("k", {El("q", 0), El("q", 1)}), "ctrl @ is not supported for the gate: k"},
      {"ctrl ctrl h",
       {Ctrl(2)},
       Simple("h", {El("q", 0), El("q", 1), El("q", 2)}),
       "ctrl @ is not supported for the gate: ch"},
      {"inv k", {Inv()}, Simple("k", {El("q", 0)}), "inv @ is not supported for the gate: k"},
      {"pow inf", {Pow(inf)}, Simple("x", {El("q", 0)}), "pow(k) @ requires a finite exponent for the gate: x"},
      {"pow 0.5 x",
       {Pow(0.5)},
       Simple("x", {El("q", 0)}),
       "pow(k) @ with a fractional exponent is not supported for the gate: x"},
      {"pow 1025",
       {Pow(1025)},
       Simple("x", {El("q", 0)}),
       "pow(k) @ with an exponent above 1024 is not supported for the gate: x"},
      {"pow 40 pow 40",
       {Pow(40), Pow(40)},
       Simple("x", {El("q", 0)}),
       "pow(k) @ with an exponent above 1024 is not supported for the gate: x"},
      {"pow -1 k", {Pow(-1)}, Simple("k", {El("q", 0)}), "inv @ is not supported for the gate: k"},
      {"ctrl x one qubit", {Ctrl()}, Simple("x", {El("q", 0)}), "Gate cx requires exactly 2 qubits"},
      {"ctrl id three",
       {Ctrl()},
       Simple("id", {El("q", 0), El("q", 1), El("q", 2)}),
       "Gate cx requires exactly 2 qubits"},
      {"ctrl x same",
       {Ctrl()},
       Simple("x", {El("q", 1), El("q", 1)}),
       "Gate cx cannot be applied to qubit 1 more than once in one application"},
      {"ctrl u inf", {Ctrl()}, qasm::UGateCall{{C(inf)}, El("q", 0)}, "Gate parameters must be finite, got: inf"},
  };
  // The lambda captures c by reference, so each call runs that case's own modifiers and call.
  for (const auto& c : cases) EXPECT_EQ(MessageOf([&] { Mod(c.mods, c.call); }), c.message) << c.label;
}

// An empty modifier list builds the plain call. h over register q broadcasts to qubits 0, 1 and 2
// with code 4, the h code.
TEST_F(QasmModifiers, WithoutModifiersBuildsDirectly) {
  const auto s = Mod({}, Simple("h", {Reg("q")}));
  EXPECT_EQ(s.gateType, 4);
  EXPECT_EQ(s.qubits, (std::vector<int32_t>{0, 1, 2}));
}

}  // namespace
