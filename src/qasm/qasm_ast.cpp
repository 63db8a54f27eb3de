/*
 * Implements the expression nodes, their two evaluation modes, the depth limit, XOR operand
 * conversion, statement conditions and the node-building actions the grammar calls. Each composite
 * node computes its depth when it is constructed, from NodeDepth of its children through
 * CheckedDepth. A tree that is too deep therefore throws while it is being built, not while it is
 * evaluated. Evaluate looks variables up in a map, while EvaluateUnbound gives them 0.0. Composite
 * nodes pass the chosen mode to shared helpers as a lambda, so both modes run the same operator
 * logic.
 */
#include "qasm/qasm_ast.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace qasm {

std::string ExpressionDepthMessage() {
  return "Expression is nested too deeply: at most " + std::to_string(kMaxExpressionDepth) +
         " levels of operators and functions are supported.";
}

// 512 bytes hold "%f" of any double, since even the largest magnitude prints about 309 integer
// digits plus a sign and six decimals; snprintf truncates in any case.
std::string FormatFixed(double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof(buffer), "%f", value);
  return buffer;
}

// The base returns 0.0, which is what records such as IndexedId or QoperationStatement give unless
// they override it.
double AbstractSyntaxTree::Evaluate(const VariablesMap&) const { return 0.0; }
double AbstractSyntaxTree::EvaluateUnbound() const { return 0.0; }

// The depth is cached only on composite nodes, hence the casts. An Expression handle passes its
// node's depth through unchanged, leaves count 1 and null counts 0. For example, -(a+1) gives 2
// for the sum and 3 for the negation.
int NodeDepth(const NodePtr& node) {
  if (!node) return 0;
  if (auto u = dynamic_cast<const UnaryOperator*>(node.get())) return u->Depth();
  if (auto b = dynamic_cast<const BinaryOperator*>(node.get())) return b->Depth();
  if (auto f = dynamic_cast<const Function*>(node.get())) return f->Depth();
  if (auto e = dynamic_cast<const Expression*>(node.get())) return NodeDepth(e->node);
  return 1;
}

namespace {

// A child depth of 999 gives 1000 and is accepted; a child depth of 1000 gives 1001 and throws.
int CheckedDepth(int child_depth) {
  const int depth = child_depth + 1;
  if (depth > kMaxExpressionDepth) throw std::invalid_argument(ExpressionDepthMessage());
  return depth;
}

}  // namespace

// ---- Expression handle ----
Expression::Expression(const Constant& c) : node(std::make_shared<Constant>(c)) {}
// Each conversion copies the node into a new shared object; these constructors are implicit, so a
// grammar action that returns a Constant or Variable yields an Expression directly.
Expression::Expression(const Variable& v) : node(std::make_shared<Variable>(v)) {}
Expression::Expression(const UnaryOperator& u) : node(std::make_shared<UnaryOperator>(u)) {}
Expression::Expression(const BinaryOperator& b) : node(std::make_shared<BinaryOperator>(b)) {}
Expression::Expression(const Function& f) : node(std::make_shared<Function>(f)) {}

double Expression::Evaluate(const VariablesMap& variables) const {
  if (!node) throw std::invalid_argument("Cannot evaluate an empty expression");
  return node->Evaluate(variables);
}

double Expression::EvaluateUnbound() const {
  if (!node) throw std::invalid_argument("Cannot evaluate an empty expression");
  return node->EvaluateUnbound();
}

// ---- Leaves ----
double Constant::Evaluate(const VariablesMap&) const { return value; }
double Constant::EvaluateUnbound() const { return value; }

// An unknown name throws instead of defaulting, unlike EvaluateUnbound below.
double Variable::Evaluate(const VariablesMap& variables) const {
  const auto it = variables.find(name);
  if (it == variables.end()) throw std::invalid_argument("Variable not found: " + name);
  return it->second;
}
// In unbound mode every variable counts as 0.0, so "2*a+1" evaluates to 1.
double Variable::EvaluateUnbound() const { return 0.0; }

// ---- Composite nodes ----
UnaryOperator::UnaryOperator(char o, NodePtr operand_node)
    : op(o), operand(std::move(operand_node)), depth_(CheckedDepth(NodeDepth(operand))) {}

namespace {

// Both callers test the operator first, so the default case is reached only by a direct call.
double ApplyUnary(char op, double v) {
  switch (op) {
    case '+':
      return v;
    case '-':
      // IEEE negation flips the sign bit only: 0.0 gives -0.0, NaN payloads stay.
      return -v;
    default:
      throw std::invalid_argument("Unknown unary operator");
  }
}

// eval maps a child node to a double, which lets bound and unbound evaluation share this switch.
// For '+', '-', '*', '/' and '^' the two eval calls are unsequenced, so either child may be
// evaluated first.
template <typename Eval>
double ApplyBinary(char op, const NodePtr& left, const NodePtr& right, Eval eval) {
  switch (op) {
    case '+':
      return eval(left) + eval(right);
    case '-':
      return eval(left) - eval(right);
    case '*':
      return eval(left) * eval(right);
    case '/':
      return eval(left) / eval(right);
    // '^' is exponentiation here: 2 ^ 10 gives 1024. Whole-number XOR uses 'X' instead.
    case '^':
      return std::pow(eval(left), eval(right));
    case 'X': {
      // Left operand converted (and possibly refused) before the right one is evaluated.
      const int64_t a = XorOperandToInteger(eval(left));
      const int64_t b = XorOperandToInteger(eval(right));
      // For example, 5 X 3 gives 6, and -1 X 0 gives -1 through two's complement.
      return static_cast<double>(a ^ b);
    }
    default:
      throw std::invalid_argument("Unknown binary operator");
  }
}

// An unknown name throws only when the node is evaluated, not when it is built. ln is the natural
// logarithm; ln(0) yields -inf and sqrt(-1) yields NaN, with no exception.
template <typename Eval>
double ApplyFunction(const std::string& name, const NodePtr& argument, Eval eval) {
  if (name == "sin") return std::sin(eval(argument));
  if (name == "cos") return std::cos(eval(argument));
  if (name == "tan") return std::tan(eval(argument));
  if (name == "exp") return std::exp(eval(argument));
  if (name == "ln") return std::log(eval(argument));
  if (name == "sqrt") return std::sqrt(eval(argument));
  throw std::invalid_argument("Unknown function");
}

// A null child throws the same message as an empty Expression handle.
double EvalNode(const NodePtr& n, const VariablesMap& variables) {
  if (!n) throw std::invalid_argument("Cannot evaluate an empty expression");
  return n->Evaluate(variables);
}

double EvalNodeUnbound(const NodePtr& n) {
  if (!n) throw std::invalid_argument("Cannot evaluate an empty expression");
  return n->EvaluateUnbound();
}

}  // namespace

// The operator is checked before the operand is evaluated, so an unknown operator throws even when
// the operand would fail too.
double UnaryOperator::Evaluate(const VariablesMap& variables) const {
  if (op != '+' && op != '-') throw std::invalid_argument("Unknown unary operator");
  return ApplyUnary(op, EvalNode(operand, variables));
}

double UnaryOperator::EvaluateUnbound() const {
  if (op != '+' && op != '-') throw std::invalid_argument("Unknown unary operator");
  return ApplyUnary(op, EvalNodeUnbound(operand));
}

// The depth is one more than the deeper child: a left depth of 3 and a right depth of 1 give 4.
BinaryOperator::BinaryOperator(char o, NodePtr left_node, NodePtr right_node)
    : op(o),
      left(std::move(left_node)),
      right(std::move(right_node)),
      depth_(CheckedDepth(std::max(NodeDepth(left), NodeDepth(right)))) {}

double BinaryOperator::Evaluate(const VariablesMap& variables) const {
  return ApplyBinary(op, left, right, [&](const NodePtr& n) { return EvalNode(n, variables); });
}

double BinaryOperator::EvaluateUnbound() const {
  return ApplyBinary(op, left, right, [](const NodePtr& n) { return EvalNodeUnbound(n); });
}

// The name is not checked here; ApplyFunction rejects unknown names at evaluation time.
Function::Function(std::string n, NodePtr argument_node)
    : name(std::move(n)), argument(std::move(argument_node)), depth_(CheckedDepth(NodeDepth(argument))) {}

double Function::Evaluate(const VariablesMap& variables) const {
  return ApplyFunction(name, argument, [&](const NodePtr& n) { return EvalNode(n, variables); });
}

double Function::EvaluateUnbound() const {
  return ApplyFunction(name, argument, [](const NodePtr& n) { return EvalNodeUnbound(n); });
}

// The checks run in order: finiteness, closeness within 1e-9 of a whole number, then magnitude at
// most 4.5e15. For example, 2.9999999999 is accepted as 3, 2.5 throws, and 1e16 throws.
int64_t XorOperandToInteger(double x) {
  if (!std::isfinite(x)) {
    throw std::invalid_argument("Bitwise XOR ('^') requires finite integer operands, got: " + FormatFixed(x));
  }
  const double r = std::round(x);  // halves away from zero
  if (std::fabs(x - r) > 1e-9) {
    throw std::invalid_argument("Bitwise XOR ('^') requires integer operands, got: " + FormatFixed(x));
  }
  if (std::fabs(r) > 4.5e15) {
    throw std::invalid_argument("Bitwise XOR ('^') operand is out of the supported integer range: " + FormatFixed(x));
  }
  return static_cast<int64_t>(r);
}

// ---- Statements and program ----
void QoperationStatement::SetCondition(const std::vector<int32_t>& condition_bit_indices,
                                       const std::vector<bool>& expected_values) {
  // The address tests skip the copy when the caller passes this statement's own vectors.
  if (&conditionValues != &expected_values) conditionValues = expected_values;
  // A measure or reset keeps its kind, qubits and bits, so its condition goes to conditionBits.
  // Any other kind, even Comment or Declaration, becomes ConditionalGateApplication and its bits
  // are replaced by the condition bits.
  if (kind == Measure || kind == Reset) {
    if (&conditionBits != &condition_bit_indices) conditionBits = condition_bit_indices;
  } else {
    kind = ConditionalGateApplication;
    if (&bits != &condition_bit_indices) bits = condition_bit_indices;
  }
}

void Program::Clear() {
  statements.clear();
  comments.clear();
  includes.clear();
  // 2.0 matches the field's default.
  version = 2.0;
}

// ---- Node-building actions ----
Expression MakeVariableExpression::operator()(const std::string& name) const { return Expression(Variable(name)); }

// The depth check runs in the Function constructor, so this action throws std::invalid_argument
// for a tree nested too deeply; the argument node is shared, not cloned.
Expression MakeFunctionExpression::operator()(const std::string& name, const Expression& argument) const {
  return Expression(std::make_shared<Function>(name, argument.node));
}

// As with functions, the operand tree is shared and the depth limit is enforced here.
Expression MakeUnaryExpression::operator()(char op, const Expression& operand) const {
  return Expression(std::make_shared<UnaryOperator>(op, operand.node));
}

// Both subtrees are shared by pointer; the new node's depth is checked against kMaxExpressionDepth
// here.
Expression MakeBinaryExpression::operator()(char op, const Expression& left, const Expression& right) const {
  return Expression(std::make_shared<BinaryOperator>(op, left.node, right.node));
}

}  // namespace qasm
