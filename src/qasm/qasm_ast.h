// Syntax tree and statement records of the OpenQASM front end.
//
// The grammar's semantic actions build these values while the text is parsed:
// expression trees for numeric expressions, identifier records for register
// operands, structured gate calls, one statement record per statement and the
// program record. Expression nodes are immutable once built and shared through
// shared pointers, so copying a statement never clones its trees.
#pragma once

#include <boost/variant.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Circuits {
template <typename T>
class Circuit;
}

namespace qasm {

/// Name -> value table used by every expression evaluation.
using VariablesMap = std::unordered_map<std::string, double>;

/// Expression trees deeper than this (counted in operator and function nodes on
/// the longest path) are refused when they are built, so that evaluating and
/// destroying a tree, which both recurse over its depth, stays within a small,
/// fixed stack budget whatever the input.
inline constexpr int kMaxExpressionDepth = 1000;

/// Message of the depth limit above.
std::string ExpressionDepthMessage();

/// Formats a number as printf's "%f" does (six decimals; "inf"/"nan" spellings).
std::string FormatFixed(double value);

/// Common polymorphic base of expression nodes, identifier and statement records
/// and the semantic-action functors. Both evaluations return 0.0 here.
class AbstractSyntaxTree {
 public:
  virtual ~AbstractSyntaxTree() = default;
  /// Evaluates with the given variables; throws std::invalid_argument on error.
  virtual double Evaluate(const VariablesMap& variables) const;
  /// Evaluates without variables (a variable counts as 0.0).
  virtual double EvaluateUnbound() const;
};

using NodePtr = std::shared_ptr<AbstractSyntaxTree>;

/// Depth of a node: 1 for leaves, 1 + the deepest child for composite nodes.
int NodeDepth(const NodePtr& node);

class Constant;
class Variable;
class UnaryOperator;
class BinaryOperator;
class Function;

/// Value handle of an expression tree: one shared node (empty by default).
class Expression : public AbstractSyntaxTree {
 public:
  Expression() = default;
  explicit Expression(NodePtr n) : node(std::move(n)) {}
  Expression(const Constant& c);        // NOLINT: implicit by design
  Expression(const Variable& v);        // NOLINT
  Expression(const UnaryOperator& u);   // NOLINT
  Expression(const BinaryOperator& b);  // NOLINT
  Expression(const Function& f);        // NOLINT

  /// Throws std::invalid_argument "Cannot evaluate an empty expression" when empty.
  double Evaluate(const VariablesMap& variables) const override;
  double EvaluateUnbound() const override;

  NodePtr node;
};

/// A real literal, or pi.
class Constant : public AbstractSyntaxTree {
 public:
  Constant() = default;
  explicit Constant(double v) : value(v) {}
  double Evaluate(const VariablesMap& variables) const override;
  double EvaluateUnbound() const override;

  double value = 0.0;
};

/// An identifier used in an expression; resolved in the variables map.
class Variable : public AbstractSyntaxTree {
 public:
  Variable() = default;
  explicit Variable(std::string n) : name(std::move(n)) {}
  double Evaluate(const VariablesMap& variables) const override;
  double EvaluateUnbound() const override;

  std::string name;
};

/// Prefix '+' or '-'. Construction throws std::invalid_argument when the
/// resulting tree would exceed kMaxExpressionDepth.
class UnaryOperator : public AbstractSyntaxTree {
 public:
  UnaryOperator(char o, NodePtr operand_node);
  double Evaluate(const VariablesMap& variables) const override;
  double EvaluateUnbound() const override;
  int Depth() const { return depth_; }

  char op;
  NodePtr operand;

 private:
  int depth_;
};

/// '+', '-', '*', '/', '^' (power) or 'X' (whole-number XOR).
class BinaryOperator : public AbstractSyntaxTree {
 public:
  BinaryOperator(char o, NodePtr left_node, NodePtr right_node);
  double Evaluate(const VariablesMap& variables) const override;
  double EvaluateUnbound() const override;
  int Depth() const { return depth_; }

  char op;
  NodePtr left;
  NodePtr right;

 private:
  int depth_;
};

/// sin, cos, tan, exp, ln or sqrt of one argument.
class Function : public AbstractSyntaxTree {
 public:
  Function(std::string n, NodePtr argument_node);
  double Evaluate(const VariablesMap& variables) const override;
  double EvaluateUnbound() const override;
  int Depth() const { return depth_; }

  std::string name;
  NodePtr argument;

 private:
  int depth_;
};

/// Converts one XOR operand to a whole number; throws std::invalid_argument
/// when it is not finite, not within 1e-9 of a whole number, or beyond 4.5e15.
int64_t XorOperandToInteger(double x);

/// Register operand, register declaration or input record.
class IndexedId : public AbstractSyntaxTree {
 public:
  IndexedId() = default;
  IndexedId(std::string n, int i) : name(std::move(n)), index(i) {}
  double EvaluateUnbound() const override { return static_cast<double>(index); }

  std::string name;
  int index = 0;
  int base = 0;
  std::string declaredAs;
};

/// Alternative 0: a whole register by name; alternative 1: one element.
using Operand = boost::variant<std::string, IndexedId>;

/// The primitive forms `U(...) q;` / `u(...) q;` and `CX a, b;` / `cx a, b;`.
/// `name` keeps the spelling used, so that a user gate of that name can take
/// the call over.
struct UGateCall {
  std::vector<Expression> params;
  Operand target;
  std::string name = "U";
};

struct CXGateCall {
  Operand control;
  Operand target;
  std::string name = "CX";
};

struct SimpleGateCall {
  std::string name;
  std::vector<Operand> operands;
};

struct ExpGateCall {
  std::string name;
  std::vector<Expression> params;
  std::vector<Operand> operands;
};

using NamedGateCall = boost::variant<SimpleGateCall, ExpGateCall>;
using GateCall = boost::variant<UGateCall, CXGateCall, NamedGateCall>;

enum class ModifierKind : int { Ctrl = 0, Negctrl = 1, Inv = 2, Pow = 3 };

struct ModifierType {
  ModifierKind kind = ModifierKind::Inv;
  double exponent = 0.0;
  int count = 1;
};

struct ModifiedGateCall {
  std::vector<ModifierType> modifiers;
  GateCall call;
};

struct GateSignature {
  std::string name;
  std::vector<std::string> paramNames;
  std::vector<std::string> qubitNames;
};

/// Alternative 0: a gate call; alternative 1: the names of a body barrier.
using GateBodyOp = boost::variant<GateCall, std::vector<std::string>>;

struct GateDefinition {
  GateSignature signature;
  std::vector<GateBodyOp> body;
};

struct CondBitTest {
  IndexedId bit;
  bool value = true;
};

struct CondHead {
  bool isBitTests = false;
  std::string registerName;
  int value = 0;
  std::vector<CondBitTest> bitTests;
};

struct MeasureOperands {
  Operand qubit;
  Operand bit;
};

enum StatementKind : int {
  Comment = 0,
  Declaration = 1,
  Barrier = 2,
  Measure = 3,
  Reset = 4,
  OpaqueDeclaration = 5,
  GateDeclaration = 6,
  GateApplication = 7,
  ConditionalGateApplication = 8,
  Delay = 9,
};

/// Gate type code meaning "no standard gate".
inline constexpr int kNoGate = 30;

/// One resolved statement.
class QoperationStatement : public AbstractSyntaxTree {
 public:
  /// Sets the expected values; a measure or reset keeps its kind and gets
  /// conditionBits, any other statement becomes ConditionalGateApplication with
  /// the condition bits in `bits`.
  void SetCondition(const std::vector<int32_t>& condition_bit_indices, const std::vector<bool>& expected_values);

  int kind = Comment;
  int gateType = kNoGate;
  std::string name;
  IndexedId id;
  std::vector<int32_t> qubits;
  std::vector<int32_t> bits;
  std::vector<double> params;
  std::vector<std::string> paramNames;
  std::vector<std::string> qubitNames;
  std::vector<bool> conditionValues;
  std::vector<int32_t> conditionBits;
  std::vector<GateCall> body;
  /// Set on statements the front end synthesises (the negative-control
  /// construction): their body names built-in gates only, so a user gate that
  /// shares a name, declared before or after, never takes their place.
  bool body_uses_builtin_gates = false;
};

struct CondOp {
  std::string registerName;
  int value = 0;
  QoperationStatement statement;
};

using GateDefinitionsMap = std::unordered_map<std::string, QoperationStatement>;
using RegisterMap = std::unordered_map<std::string, IndexedId>;

/// The parsed program.
class Program {
 public:
  /// Empties statements, comments and includes and sets the version to 2.0.
  void Clear();

  /// Translates the statements into a new circuit (see qasm_translation.cpp).
  std::shared_ptr<Circuits::Circuit<double>> ToCircuit(const GateDefinitionsMap& opaqueGates,
                                                       const GateDefinitionsMap& gateDefinitions) const;

  /// Appends the operations of one statement to the circuit.
  static void AddStatementToCircuit(Circuits::Circuit<double>& circuit, const QoperationStatement& statement,
                                    const GateDefinitionsMap& opaqueGates, const GateDefinitionsMap& gateDefinitions);

  double version = 2.0;
  std::vector<QoperationStatement> statements;
  std::vector<std::string> comments;
  std::vector<std::string> includes;
};

// Node-building actions.
struct MakeConstantExpression {
  Constant operator()(double v) const { return Constant(v); }
};
struct MakeVariableExpression {
  Expression operator()(const std::string& name) const;
};
struct MakeFunctionExpression {
  Expression operator()(const std::string& name, const Expression& argument) const;
};
struct MakeUnaryExpression {
  Expression operator()(char op, const Expression& operand) const;
};
struct MakeBinaryExpression {
  Expression operator()(char op, const Expression& left, const Expression& right) const;
};
struct MakeIndexedIdExpression {
  IndexedId operator()(const std::string& name, int index) const { return IndexedId(name, index); }
};
struct MakeCondBitTestExpression {
  CondBitTest operator()(const IndexedId& bit, bool value) const { return CondBitTest{bit, value}; }
};
struct MakeRegCondHeadExpression {
  CondHead operator()(const std::string& name, int value) const { return CondHead{false, name, value, {}}; }
};
struct MakeBitCondHeadExpression {
  CondHead operator()(const std::vector<CondBitTest>& tests) const { return CondHead{true, std::string(), 0, tests}; }
};

}  // namespace qasm
