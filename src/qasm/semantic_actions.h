// Semantic actions of the OpenQASM grammar and the parse-time checks they run.
//
// Every action validates one statement against what has been declared so far
// and either returns a resolved statement record or updates the translator
// state. Failures are exceptions with fixed sentences (std::invalid_argument
// unless stated); the driver keeps the message and returns no circuit.
#pragma once

#include <boost/optional.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qasm/qasm_ast.h"
#include "qasm/translator_state.h"

namespace Circuits {
class ICondition;
}

namespace qasm {

// ---------------------------------------------------------------- limits ----

/// Largest number of qubits, and separately of classical bits, that the
/// declarations of one program may allocate in total. Resolving a whole
/// register, a barrier over everything or a broadcast call materialises one
/// index per element, so the bound keeps those lists small enough to allocate
/// (64 MiB of indices at most) instead of exhausting memory. A declaration past
/// it is refused with the allocation-exceeds-supported-maximum message.
inline constexpr int32_t kMaxRegisterTotal = int32_t{1} << 24;

/// Largest number of circuit operations one program may expand into (through
/// broadcasting, pow(k) repetition and user-defined gate instantiation); each
/// qubit of a measurement or reset counts as one, and so does each
/// instantiation of a user-defined gate, whether or not its body creates
/// anything.
inline constexpr int64_t kMaxExpandedOperations = int64_t{1} << 22;

/// Largest number of register elements that the operands of one program may
/// name in total, while parsing and while gate bodies are instantiated (a
/// whole-register operand counts its size, `barrier;` every qubit). Each named
/// element is kept as an index until translation, so the bound keeps a program
/// of many statements over a large register (a few hundred `barrier q;` on
/// 2^24 qubits) from exhausting memory: at most 256 MiB of indices.
inline constexpr int64_t kMaxResolvedOperands = int64_t{1} << 26;

/// "The OpenQASM program names more than 67108864 register elements as
/// operands, which is not supported."
std::string OperandLimitMessage();

/// Starts a new operand count for the calling thread; the translator state's
/// Reset calls it before every parse.
void ResetOperandBudget();

/// Counts `count` more named register elements against kMaxResolvedOperands
/// (for the calling thread's parse); throws std::invalid_argument with
/// OperandLimitMessage() beyond it.
void ChargeOperands(int64_t count);

/// Deepest nesting of user-defined gate instantiation (a gate whose body calls
/// a gate whose body calls ...). Instantiation recurses once per level.
inline constexpr int kMaxGateNestingDepth = 256;

/// "The OpenQASM program expands to more than 4194304 circuit operations, which
/// is not supported."
std::string ExpansionLimitMessage();

// --------------------------------------------------------------- helpers ----

/// Enters the name into the declarations map or throws (duplicate / conflict).
void RegisterDeclaration(std::unordered_map<std::string, DeclarationKind>& declarations, const std::string& name,
                         DeclarationKind kind);

/// Checks a register record against its counter; returns its size. Throws
/// std::invalid_argument for a size below 1 and std::overflow_error when the
/// allocation would pass the supported maximum.
int32_t CheckRegisterAllocation(const IndexedId& record, int32_t counter, const std::string& kind_word);

/// Global indices of an operand ("quantum" or "classical"); an index outside
/// the register throws std::out_of_range.
std::vector<int32_t> ResolveRegisterOperand(const Operand& operand, const RegisterMap& registers,
                                            const std::string& kind_word);

/// Throws label + " operands must have the same width." when the sizes differ.
void CheckOperandWidths(const std::vector<int32_t>& first, const std::vector<int32_t>& second,
                        const std::string& label);

/// Evaluates a gate parameter; a non-finite value throws
/// "Gate parameters must be finite, got: " + "%f" text.
double EvaluateGateParameter(const Expression& parameter, const VariablesMap& variables);

/// Resolves one gate call into a GateApplication statement (parameter and
/// qubit counts, u1/u2/cu1/cu2 rewriting, broadcasting). Every group of qubits
/// that one gate application acts on must hold distinct qubits.
QoperationStatement BuildGateCallStatement(const GateCall& call, const RegisterMap& quantumRegisters,
                                           const GateDefinitionsMap& gateDefinitions, const VariablesMap& variables);

/// Condition that every listed bit has its expected value; throws when the
/// two lists differ in length.
std::shared_ptr<Circuits::ICondition> MakeBitCondition(const std::vector<int32_t>& bits,
                                                       const std::vector<bool>& values);

// ---------------------------------------------------------------- inputs ----

/// Throws on an unsupported input type form.
void ValidateInputType(const std::string& name, const std::string& type_name, const boost::optional<int>& width);

/// Validates a bound value against the declared type and returns it converted.
double BindInputValue(const std::string& name, const std::string& type_name, const boost::optional<int>& width,
                      double value);

/// Throws "No input declaration for binding '...'." for a binding without an
/// input declaration.
void CheckInputBindings(const TranslatorState& state);

// ------------------------------------------------------------ conditions ----

/// Expected bit values of "register == value" (least significant first).
std::vector<bool> ConditionValueBits(const std::string& registerName, int value, int32_t width);

/// Copies of the statements, each made conditional on (bits, values).
std::vector<QoperationStatement> ApplyConditionToStatements(const std::vector<QoperationStatement>& statements,
                                                            const std::vector<int32_t>& bits,
                                                            const std::vector<bool>& values);

/// Refuses a measurement into a predicate bit that is not the block's last
/// statement, or that is followed by an else block.
void CheckPredicateBitWrites(const std::vector<QoperationStatement>& statements,
                             const std::vector<int32_t>& predicate_bits, bool else_follows,
                             const std::string& branch_word);

// ------------------------------------------------------------- modifiers ----

/// Working form of a gate call while modifiers are applied.
struct DecomposedGateCall {
  std::string name;
  std::vector<double> params;
  std::vector<Operand> operands;
};

DecomposedGateCall DecomposeGateCall(const GateCall& call, const VariablesMap& variables);
void ExpandCtrlModifier(std::string& name, std::vector<double>& params);
void ExpandInvModifier(std::string& name, std::vector<double>& params);
void ExpandPowModifier(double exponent, std::string& name, std::vector<double>& params, int& repeat);
NamedGateCall MakeNamedGateCall(const std::string& name, const std::vector<double>& params,
                                const std::vector<Operand>& operands);
std::vector<int> NegativeControlPositions(const std::vector<ModifierType>& modifiers);
QoperationStatement ExpandNegctrlModifier(const QoperationStatement& statement, const std::string& name,
                                          const std::vector<double>& params, const std::vector<int>& positions);

// --------------------------------------------------------------- actions ----

struct MakeSupportedVersionExpr {
  bool& isQasm3;
  double operator()(unsigned major, const boost::optional<unsigned>& minor) const;
};

struct ValidateIncludeExpr {
  std::string operator()(const std::string& name) const;
};

struct AddCommentExpr : AbstractSyntaxTree {
  QoperationStatement operator()(const std::string& text) const;
};

struct AddDeclarationExpr : AbstractSyntaxTree {
  QoperationStatement operator()(const IndexedId& record) const;
};

struct AddQregExpr : AbstractSyntaxTree {
  AddQregExpr(int32_t& counter, RegisterMap& registers, std::unordered_map<std::string, DeclarationKind>& decls)
      : qubitCounter(counter), quantumRegisters(registers), declarations(decls) {}
  IndexedId operator()(const IndexedId& declared) const;

  int32_t& qubitCounter;
  RegisterMap& quantumRegisters;
  std::unordered_map<std::string, DeclarationKind>& declarations;
};

struct AddCregExpr : AbstractSyntaxTree {
  AddCregExpr(int32_t& counter, RegisterMap& registers, std::unordered_map<std::string, DeclarationKind>& decls)
      : bitCounter(counter), classicalRegisters(registers), declarations(decls) {}
  IndexedId operator()(const IndexedId& declared) const;

  int32_t& bitCounter;
  RegisterMap& classicalRegisters;
  std::unordered_map<std::string, DeclarationKind>& declarations;
};

struct AddMeasureExpr : AbstractSyntaxTree {
  AddMeasureExpr(const RegisterMap& classical, const RegisterMap& quantum)
      : classicalRegisters(classical), quantumRegisters(quantum) {}
  QoperationStatement operator()(const MeasureOperands& operands) const;

  const RegisterMap& classicalRegisters;
  const RegisterMap& quantumRegisters;
};

struct AddResetExpr : AbstractSyntaxTree {
  explicit AddResetExpr(const RegisterMap& quantum) : quantumRegisters(quantum) {}
  QoperationStatement operator()(const Operand& operand) const;

  const RegisterMap& quantumRegisters;
};

struct AddBarrierExpr : AbstractSyntaxTree {
  explicit AddBarrierExpr(const RegisterMap& quantum) : quantumRegisters(quantum) {}
  QoperationStatement operator()(const std::vector<Operand>& operands) const;

  const RegisterMap& quantumRegisters;
};

/// Duration in seconds and the operands of a delay.
struct DelayValue {
  double duration = 0.0;
  std::vector<Operand> operands;
};

struct MakeDelayExpr {
  const VariablesMap& variables;
  DelayValue operator()(const Expression& duration, const boost::optional<double>& unit_factor,
                        const std::vector<Operand>& operands) const;
};

struct AddDelayExpr : AbstractSyntaxTree {
  explicit AddDelayExpr(const RegisterMap& quantum) : quantumRegisters(quantum) {}
  QoperationStatement operator()(const DelayValue& delay) const;

  const RegisterMap& quantumRegisters;
};

struct AddGateDeclExpr : AbstractSyntaxTree {
  AddGateDeclExpr(GateDefinitionsMap& defs, std::unordered_map<std::string, DeclarationKind>& decls)
      : gateDefinitions(defs), declarations(decls) {}
  QoperationStatement operator()(const GateDefinition& definition) const;

  GateDefinitionsMap& gateDefinitions;
  std::unordered_map<std::string, DeclarationKind>& declarations;
};

struct AddOpaqueDeclExpr : AbstractSyntaxTree {
  AddOpaqueDeclExpr(GateDefinitionsMap& opaque, std::unordered_map<std::string, DeclarationKind>& decls)
      : opaqueGates(opaque), declarations(decls) {}
  QoperationStatement operator()(const GateSignature& signature) const;

  GateDefinitionsMap& opaqueGates;
  std::unordered_map<std::string, DeclarationKind>& declarations;
};

struct MakeCtrlModifierExpression {
  const VariablesMap& variables;
  ModifierType operator()(ModifierKind kind, const boost::optional<Expression>& count) const;
};

struct MakePowModifierExpression {
  const VariablesMap& variables;
  ModifierType operator()(const Expression& exponent) const;
};

struct AddInputDeclExpr : AbstractSyntaxTree {
  AddInputDeclExpr(std::vector<std::string>& names, std::unordered_map<std::string, DeclarationKind>& decls,
                   const VariablesMap& bindings, VariablesMap& vars)
      : inputNames(names), declarations(decls), inputBindings(bindings), variables(vars) {}
  QoperationStatement operator()(const std::string& type_name, const boost::optional<int>& width,
                                 const std::string& name) const;

  std::vector<std::string>& inputNames;
  std::unordered_map<std::string, DeclarationKind>& declarations;
  const VariablesMap& inputBindings;
  VariablesMap& variables;
};

struct AddCondQopExpr : AbstractSyntaxTree {
  explicit AddCondQopExpr(const RegisterMap& classical) : classicalRegisters(classical) {}
  QoperationStatement operator()(const CondOp& condition) const;

  const RegisterMap& classicalRegisters;
};

struct AddCondQopBracedExpr : AbstractSyntaxTree {
  explicit AddCondQopBracedExpr(const RegisterMap& classical) : classicalRegisters(classical) {}
  std::vector<QoperationStatement> operator()(
      const CondHead& head, const std::vector<QoperationStatement>& if_block,
      const boost::optional<std::vector<QoperationStatement>>& else_block) const;

  const RegisterMap& classicalRegisters;
};

struct AddModifiedGateExpr : AbstractSyntaxTree {
  AddModifiedGateExpr(const RegisterMap& quantum, const GateDefinitionsMap& defs, const VariablesMap& vars)
      : quantumRegisters(quantum), gateDefinitions(defs), variables(vars) {}
  QoperationStatement operator()(const ModifiedGateCall& call) const;

  const RegisterMap& quantumRegisters;
  const GateDefinitionsMap& gateDefinitions;
  const VariablesMap& variables;
};

struct RejectQasm3OnlyGateExpr : AbstractSyntaxTree {
  explicit RejectQasm3OnlyGateExpr(const GateDefinitionsMap& defs) : gateDefinitions(defs) {}
  /// False when the program defines a gate of this name; throws otherwise.
  bool operator()(const std::string& name) const;

  const GateDefinitionsMap& gateDefinitions;
};

struct RejectGateBodyModifierExpr : AbstractSyntaxTree {
  [[noreturn]] void operator()(const ModifierType& modifier) const;
};

struct RejectMeasureWithoutTargetExpr : AbstractSyntaxTree {
  [[noreturn]] void operator()(const Operand& operand) const;
};

struct RejectUnsupportedConstructExpr : AbstractSyntaxTree {
  [[noreturn]] void operator()(const std::string& message) const;
};

// ------------------------------------------------------- unparsed input ----

/// The message for a program whose text from `rest` on could not be parsed:
/// "Error: Unparsed input remaining: '<rest>'", unless the statement at the
/// start of `rest` holds an integer that the grammar's 32-bit integers cannot
/// hold (as in if(c==2147483648)); then the message says so, names the
/// integer and quotes that statement.
std::string DescribeUnparsedInput(const std::string& rest);

}  // namespace qasm
