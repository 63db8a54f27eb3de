// Expression trees and their evaluation, built by hand (no grammar involved).
// Expected values were computed with Python's own float arithmetic and math
// module from the same formulas.
#include "qasm/qasm_ast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using qasm::Expression;
using qasm::VariablesMap;

// Tree factories. Bin takes a one-character operator, with '^' evaluated as power and 'X' as
// bitwise XOR, as the cases below show: 2 ^ (3 ^ 2) = 512 and 5 X 3 = 6.
Expression C(double v) { return qasm::MakeConstantExpression{}(v); }
Expression V(const std::string& n) { return qasm::MakeVariableExpression{}(n); }
Expression Bin(char op, const Expression& a, const Expression& b) { return qasm::MakeBinaryExpression{}(op, a, b); }
Expression Un(char op, const Expression& a) { return qasm::MakeUnaryExpression{}(op, a); }
Expression Fn(const std::string& f, const Expression& a) { return qasm::MakeFunctionExpression{}(f, a); }

const double kPi = 3.141592653589793;

// build is a lambda so that every case makes its tree when it is evaluated; formula serves only as
// the label.
struct EvalCase {
  const char* formula;
  std::function<Expression()> build;
  double expected;
};

// Evaluation follows the hand-built tree, not the formula text, so the trees alone fix precedence
// and associativity, as in 2 ^ (3 ^ 2) = 2^9 = 512. XOR works on two's-complement integers, so -1
// XOR 1 = ...1111 ^ ...0001 = -2. An operand very close to an integer, such as 3 + 1e-10, counts
// as 3, while 3 + 1e-6 is refused in ErrorMessages.
TEST(QasmExpression, EvaluatesAgainstPythonReference) {
  const VariablesMap vars = {{"x", 0.7}, {"y", -1.3}, {"a", 1.0}, {"b", 2.0}, {"c", 3.0}};
  const std::vector<EvalCase> cases = {
      {"(a - b) - c", [] { return Bin('-', Bin('-', V("a"), V("b")), V("c")); }, -4.0},
      {"2 ** (3 ** 2)", [] { return Bin('^', C(2), Bin('^', C(3), C(2))); }, 512.0},
      {"sin(pi/3)*cos(x)+tan(0.3)",
       [] { return Bin('+', Bin('*', Fn("sin", Bin('/', C(kPi), C(3))), Fn("cos", V("x"))), Fn("tan", C(0.3))); },
       0.9717090136840456},
      {"exp(ln(2.5))", [] { return Fn("exp", Fn("ln", C(2.5))); }, 2.5},
      {"sqrt(2)", [] { return Fn("sqrt", C(2)); }, 1.4142135623730951},
      {"2 ** 0.5", [] { return Bin('^', C(2), C(0.5)); }, 1.4142135623730951},
      {"-(2 ** 2)", [] { return Un('-', Bin('^', C(2), C(2))); }, -4.0},
      {"2 ** -1", [] { return Bin('^', C(2), Un('-', C(1))); }, 0.5},
      {"x*y/3-2", [] { return Bin('-', Bin('/', Bin('*', V("x"), V("y")), C(3)), C(2)); }, -2.3033333333333332},
      {"x-y*2+1", [] { return Bin('+', Bin('-', V("x"), Bin('*', V("y"), C(2))), C(1)); }, 4.3},
      {"(x+y)*(x-y)", [] { return Bin('*', Bin('+', V("x"), V("y")), Bin('-', V("x"), V("y"))); }, -1.2000000000000002},
      {"exp(x)/sqrt(3)-ln(5)", [] { return Bin('-', Bin('/', Fn("exp", V("x")), Fn("sqrt", C(3))), Fn("ln", C(5))); },
       -0.44679724469468285},
      {"pi/4*3", [] { return Bin('*', Bin('/', C(kPi), C(4)), C(3)); }, 2.356194490192345},
      {"cos(sin(x))", [] { return Fn("cos", Fn("sin", V("x"))); }, 0.7995698475762932},
      {"x ** y", [] { return Bin('^', V("x"), V("y")); }, 1.5899100258580596},
      {"1/3/7", [] { return Bin('/', Bin('/', C(1), C(3)), C(7)); }, 0.047619047619047616},
      {"2/(3/7)", [] { return Bin('/', C(2), Bin('/', C(3), C(7))); }, 4.666666666666667},
      {"(1+2) XOR 3", [] { return Bin('X', Bin('+', C(1), C(2)), C(3)); }, 0.0},
      {"5 XOR 3", [] { return Bin('X', C(5), C(3)); }, 6.0},
      {"-1 XOR 0", [] { return Bin('X', Un('-', C(1)), C(0)); }, -1.0},
      {"-1 XOR 1", [] { return Bin('X', Un('-', C(1)), C(1)); }, -2.0},
      {"(3 + 1e-10) XOR 0", [] { return Bin('X', C(3 + 1e-10), C(0)); }, 3.0},
      {"4.5e15 XOR 0", [] { return Bin('X', C(4.5e15), C(0)); }, 4.5e15},
      {"- - 1", [] { return Un('-', Un('-', C(1))); }, 1.0},
      {"+x", [] { return Un('+', V("x")); }, 0.7},
  };
  for (const auto& c : cases) {
    // EXPECT_DOUBLE_EQ allows four units in the last place between this evaluation and the
    // reference value.
    EXPECT_DOUBLE_EQ(c.build().Evaluate(vars), c.expected) << c.formula;
  }
}

// No special value raises an error. Division by zero gives inf or NaN, and (-8)^(1/3) gives NaN
// because a negative base has no real fractional power. ln(0) gives -inf, exp(1000) overflows to
// inf, and a variable bound to NaN passes it on.
TEST(QasmExpression, IeeeSpecialValuesPassThrough) {
  const VariablesMap vars = {{"n", std::numeric_limits<double>::quiet_NaN()}};
  const double neg_zero = Un('-', C(0)).Evaluate(vars);
  // -0.0 compares equal to 0.0, so signbit is what shows that the negation kept the sign.
  EXPECT_EQ(neg_zero, 0.0);
  EXPECT_TRUE(std::signbit(neg_zero));
  EXPECT_EQ(Bin('/', C(1), C(0)).Evaluate(vars), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(Bin('/', C(0), C(0)).Evaluate(vars)));
  EXPECT_TRUE(std::isnan(Bin('^', Un('-', C(8)), Bin('/', C(1), C(3))).Evaluate(vars)));
  EXPECT_EQ(Fn("ln", C(0)).Evaluate(vars), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(Fn("sqrt", Un('-', C(1))).Evaluate(vars)));
  EXPECT_TRUE(std::isnan(V("n").Evaluate(vars)));
  EXPECT_EQ(Fn("exp", C(1000)).Evaluate(vars), std::numeric_limits<double>::infinity());
}

// Each tree must throw std::invalid_argument with exactly this text, and numbers in messages
// appear with six decimals, as 2.500000. Trees made directly with std::make_shared carry an
// operator or function name that evaluation does not accept. Function names are case-sensitive, so
// Sin is unknown. 1e16 is out of the XOR integer range, while 4.5e15 passed above.
TEST(QasmExpression, ErrorMessages) {
  const VariablesMap vars;
  const double inf = std::numeric_limits<double>::infinity();
  struct ErrCase {
    std::function<Expression()> build;
    const char* message;
  };
  const std::vector<ErrCase> cases = {
      {[] { return V("theta"); }, "Variable not found: theta"},
      {[] { return Expression(std::make_shared<qasm::UnaryOperator>('!', C(1).node)); }, "Unknown unary operator"},
      {[] { return Expression(std::make_shared<qasm::BinaryOperator>('%', C(1).node, C(2).node)); },
       "Unknown binary operator"},
      {[] { return Expression(std::make_shared<qasm::Function>("Sin", C(1).node)); }, "Unknown function"},
      {[] { return Bin('X', C(2.5), C(1)); }, "Bitwise XOR ('^') requires integer operands, got: 2.500000"},
      {[] { return Bin('X', C(3 + 1e-6), C(1)); }, "Bitwise XOR ('^') requires integer operands, got: 3.000001"},
      {[] { return Bin('X', C(1e16), C(0)); },
       "Bitwise XOR ('^') operand is out of the supported integer range: 10000000000000000.000000"},
      {[inf] { return Bin('X', C(inf), C(0)); }, "Bitwise XOR ('^') requires finite integer operands, got: inf"},
      // The left operand is converted before the right one is evaluated.
      {[] { return Bin('X', C(0.5), V("unbound")); }, "Bitwise XOR ('^') requires integer operands, got: 0.500000"},
      {[] { return Bin('X', C(1), V("unbound")); }, "Variable not found: unbound"},
      // An unknown function never evaluates its argument.
      {[] { return Expression(std::make_shared<qasm::Function>("cosh", V("unbound").node)); }, "Unknown function"},
  };
  // ADD_FAILURE records a missing exception but lets the loop go on to the remaining cases.
  for (const auto& c : cases) {
    try {
      c.build().Evaluate(vars);
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// EvaluateUnbound reads every variable as zero, so x + 1 gives 1. An IndexedId yields its index,
// 7, when unbound, but 0 from Evaluate with an empty map. Operand checks still apply, so a
// fractional XOR operand throws either way.
TEST(QasmExpression, EvaluateUnboundTreatsVariablesAsZero) {
  EXPECT_EQ(Bin('+', V("x"), C(1)).EvaluateUnbound(), 1.0);
  qasm::IndexedId id("q", 7);
  EXPECT_EQ(id.EvaluateUnbound(), 7.0);
  EXPECT_EQ(id.Evaluate({}), 0.0);
  EXPECT_THROW(Bin('X', C(0.5), C(1)).EvaluateUnbound(), std::invalid_argument);
}

// Bin keeps the operands' node pointers, so the node of ab is the left child of abc, and copying
// an Expression copies only the pointer. A default Expression has no node, and evaluating it
// throws.
TEST(QasmExpression, TreeShapeIsSharedNotCloned) {
  const Expression ab = Bin('-', V("a"), V("b"));
  const Expression abc = Bin('-', ab, V("c"));
  auto* top = dynamic_cast<qasm::BinaryOperator*>(abc.node.get());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->op, '-');
  EXPECT_EQ(top->left.get(), ab.node.get());  // the node itself, not a handle
  const Expression copy = abc;
  EXPECT_EQ(copy.node.get(), abc.node.get());
  EXPECT_THROW(Expression().Evaluate({}), std::invalid_argument);
}

// Regression: deep trees used to be evaluated and destroyed by unbounded
// recursion; building one past the documented depth is refused up front.
TEST(QasmExpression, DeepTreeRefusedWithClearMessage) {
  // C(1) has depth 1 and each Bin adds one level. After kMaxExpressionDepth - 1 additions the tree
  // sits exactly at the limit and sums kMaxExpressionDepth ones.
  Expression e = C(1);
  for (int i = 1; i < qasm::kMaxExpressionDepth; ++i) e = Bin('+', e, C(1));
  EXPECT_DOUBLE_EQ(e.Evaluate({}), qasm::kMaxExpressionDepth);
  try {
    // One more level is refused when the node is built, without any evaluation.
    e = Bin('+', e, C(1));
    FAIL() << "expected the depth limit";
  } catch (const std::invalid_argument& ex) {
    EXPECT_EQ(std::string(ex.what()), qasm::ExpressionDepthMessage());
  }
  Expression u = C(2);
  // Unary and function nodes count towards the same depth as binary ones.
  for (int i = 1; i < qasm::kMaxExpressionDepth; ++i) u = Un('-', u);
  EXPECT_THROW(Un('-', u), std::invalid_argument);
  EXPECT_THROW(Fn("sin", u), std::invalid_argument);
}

// A default statement is a Comment with code 30. SetCondition treats kinds differently. A Measure
// keeps its kind and its target bits and gets the condition in conditionBits. A GateApplication
// becomes ConditionalGateApplication, with the condition bits stored in bits. Program::Clear sets
// the version back to 2.0 and empties all three lists.
TEST(QasmStatement, DefaultsAndSetCondition) {
  qasm::QoperationStatement s;
  EXPECT_EQ(s.kind, qasm::Comment);
  EXPECT_EQ(s.gateType, 30);

  qasm::QoperationStatement m;
  m.kind = qasm::Measure;
  m.qubits = {0};
  m.bits = {1};
  m.SetCondition({4, 5}, {true, false});
  EXPECT_EQ(m.kind, qasm::Measure);
  EXPECT_EQ(m.conditionBits, (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(m.bits, (std::vector<int32_t>{1}));

  qasm::QoperationStatement g;
  g.kind = qasm::GateApplication;
  g.SetCondition({2}, {true});
  EXPECT_EQ(g.kind, qasm::ConditionalGateApplication);
  EXPECT_EQ(g.bits, (std::vector<int32_t>{2}));
  EXPECT_EQ(g.conditionValues, (std::vector<bool>{true}));
  g.SetCondition(g.bits, g.conditionValues);  // self-assignment keeps the lists
  EXPECT_EQ(g.bits, (std::vector<int32_t>{2}));

  qasm::Program p;
  p.version = 3.0;
  p.statements.push_back(s);
  p.comments.push_back("c");
  p.Clear();
  EXPECT_EQ(p.version, 2.0);
  EXPECT_TRUE(p.statements.empty() && p.comments.empty() && p.includes.empty());
}

}  // namespace
