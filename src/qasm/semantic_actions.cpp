/*
 * Semantic actions of the OpenQASM grammar. Each action checks one parsed statement against the
 * translator state: the register maps, the shared declarations map, gate definitions and
 * variables. It then returns a statement record whose operands are global indices, or it throws.
 * Register declarations take contiguous index ranges from the qubit and bit counters. Resolving
 * operands charges a per-thread element budget, which TranslatorState::Reset must clear before
 * each parse. DescribeUnparsedInput builds the message used when text is left over after parsing.
 */
#include "qasm/semantic_actions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <stdexcept>
#include <unordered_set>

namespace qasm {

// The limit is inserted with std::to_string at run time, so the sentence always matches
// kMaxExpandedOperations.
std::string ExpansionLimitMessage() {
  return "The OpenQASM program expands to more than " + std::to_string(kMaxExpandedOperations) +
         " circuit operations, which is not supported.";
}

// Every enumerator has a case; the final return only covers a value outside them.
std::string DeclarationKindName(DeclarationKind kind) {
  switch (kind) {
    case DeclarationKind::QuantumRegister:
      return "quantum register";
    case DeclarationKind::ClassicalRegister:
      return "classical register";
    case DeclarationKind::Input:
      return "input";
    case DeclarationKind::Gate:
      return "gate";
    case DeclarationKind::OpaqueGate:
      return "opaque gate";
  }
  return "declaration";
}

namespace {

// One parse runs on one thread from start to end (grammar actions, then the
// translation of the parsed statements), so the count of named elements lives
// with the thread; parses on other threads keep their own.
thread_local int64_t resolved_operands = 0;

}  // namespace

std::string OperandLimitMessage() {
  return "The OpenQASM program names more than " + std::to_string(kMaxResolvedOperands) +
         " register elements as operands, which is not supported.";
}

void ResetOperandBudget() { resolved_operands = 0; }

// The test is written as count > limit - used so the sum is never formed past the limit. With used
// = limit - 1 and count 2, the test is 2 > 1 and it throws. On a throw the counter is left
// unchanged.
void ChargeOperands(int64_t count) {
  if (count > kMaxResolvedOperands - resolved_operands) throw std::invalid_argument(OperandLimitMessage());
  resolved_operands += count;
}

// The counters and maps persist between parses, so without this call the declarations and operand
// budget of one program would leak into the next parse on the same thread.
void TranslatorState::Reset() {
  ResetOperandBudget();
  bitCounter = 0;
  qubitCounter = 0;
  isQasm3 = false;
  classicalRegisters.clear();
  quantumRegisters.clear();
  declarations.clear();
  opaqueGates.clear();
  gateDefinitions.clear();
  inputNames.clear();
  inputBindings.clear();
  variables.clear();
}

// ---------------------------------------------------------------- helpers ----

void RegisterDeclaration(std::unordered_map<std::string, DeclarationKind>& declarations, const std::string& name,
                         DeclarationKind kind) {
  // emplace never overwrites. A second declaration of the same kind is a duplicate; one of a
  // different kind is a conflict that names the kind already recorded.
  const auto [it, inserted] = declarations.emplace(name, kind);
  if (inserted) return;
  if (it->second == kind) throw std::invalid_argument("Duplicate declaration of '" + name + "'.");
  throw std::invalid_argument("Declaration of '" + name + "' conflicts with an existing " +
                              DeclarationKindName(it->second) + ".");
}

// Here record.index is the declared size. The sum is taken in 64 bits so it cannot wrap. For
// example, counter = 2^24 - 3 and size 4 give 2^24 + 1, which is above the limit, so it throws
// std::overflow_error.
int32_t CheckRegisterAllocation(const IndexedId& record, int32_t counter, const std::string& kind_word) {
  if (record.index <= 0) {
    throw std::invalid_argument(kind_word + " register '" + record.name + "' must have a positive size.");
  }
  // The total is bounded well below the 32-bit index range so that every list
  // of indices a statement can produce stays allocatable (see kMaxRegisterTotal).
  if (counter < 0 || int64_t{counter} + int64_t{record.index} > int64_t{kMaxRegisterTotal}) {
    throw std::overflow_error(kind_word + " register allocation exceeds supported maximum.");
  }
  return record.index;
}

std::vector<int32_t> ResolveRegisterOperand(const Operand& operand, const RegisterMap& registers,
                                            const std::string& kind_word) {
  // Alternative 0 is a bare name meaning the whole register, and alternative 1 is a single
  // element. In the register map, index holds the size and base holds the first global index.
  const std::string& name =
      operand.which() == 0 ? boost::get<std::string>(operand) : boost::get<IndexedId>(operand).name;
  const auto it = registers.find(name);
  if (it == registers.end()) {
    throw std::invalid_argument("Undeclared " + kind_word + " register '" + name + "'.");
  }
  const IndexedId& reg = it->second;
  if (operand.which() == 1) {
    const int i = boost::get<IndexedId>(operand).index;
    if (i < 0 || i >= reg.index) {
      std::string word = kind_word;
      // Capitalises the first letter so the kind word can start the sentence: "quantum" becomes
      // "Quantum".
      if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      throw std::out_of_range(word + " register '" + name + "' index " + std::to_string(i) + " is out of range [0, " +
                              std::to_string(reg.index) + ").");
    }
    ChargeOperands(1);
    // The global index is the register base plus the element index. With base 5, q[2] resolves to
    // 7.
    return {reg.base + i};
  }
  // A whole register charges its full size. std::max keeps a negative size from producing a
  // negative charge or a huge vector.
  ChargeOperands(std::max(reg.index, 0));
  // The result lists the whole register in order: base 3 with size 2 gives {3, 4}.
  std::vector<int32_t> result(static_cast<size_t>(std::max(reg.index, 0)));
  for (int32_t i = 0; i < reg.index; ++i) result[static_cast<size_t>(i)] = reg.base + i;
  return result;
}

void CheckOperandWidths(const std::vector<int32_t>& first, const std::vector<int32_t>& second,
                        const std::string& label) {
  // Only the lengths are compared, so q[0] against a one-bit register passes, and the elements
  // pair up by position.
  if (first.size() != second.size()) {
    throw std::invalid_argument(label + " operands must have the same width.");
  }
}

// --------------------------------------------------------------- actions ----

double MakeSupportedVersionExpr::operator()(unsigned major, const boost::optional<unsigned>& minor) const {
  // A 3.x header may omit the minor version; 2.x may not.
  if (major == 2 && !minor) {
    throw std::invalid_argument("OpenQASM 2 requires an explicit minor version, as in 'OPENQASM 2.0;'.");
  }
  if (major != 2 && major != 3) {
    throw std::invalid_argument("Unsupported OpenQASM major version " + std::to_string(major) +
                                ". Only versions 2.x and 3.x are supported.");
  }
  // The flag is set before the return, so any accepted header leaves it matching the major
  // version.
  isQasm3 = (major == 3);
  if (!minor) return static_cast<double>(major);
  // The version is rebuilt as text and parsed: 2 and 0 give "2.0" and 2.0. A minor of 10 gives
  // "2.10", which parses to 2.1.
  return std::stod(std::to_string(major) + "." + std::to_string(*minor));
}

std::string ValidateIncludeExpr::operator()(const std::string& name) const {
  // Only these two names are accepted, and the name is returned unchanged.
  if (name != "qelib1.inc" && name != "stdgates.inc") {
    throw std::invalid_argument("Unsupported OpenQASM include '" + name +
                                "'. Only qelib1.inc and stdgates.inc are recognized prelude markers.");
  }
  return name;
}

QoperationStatement AddCommentExpr::operator()(const std::string& text) const {
  QoperationStatement s;
  s.kind = Comment;
  s.name = text;
  return s;
}

QoperationStatement AddDeclarationExpr::operator()(const IndexedId& record) const {
  QoperationStatement s;
  s.kind = Declaration;
  s.id = record;
  return s;
}

namespace {

// The size and counter are checked before the name is registered, so a refused size leaves the
// declarations map untouched. The registers map is written only after RegisterDeclaration
// succeeds, so a duplicate never replaces an existing record. For example, qreg a[3]; qreg b[2];
// gives a.base 0, b.base 3 and a counter of 5.
IndexedId DeclareRegister(const IndexedId& declared, int32_t& counter, RegisterMap& registers,
                          std::unordered_map<std::string, DeclarationKind>& declarations, const std::string& kind_word,
                          DeclarationKind kind, const char* text) {
  IndexedId record = declared;
  const int32_t size = CheckRegisterAllocation(record, counter, kind_word);
  RegisterDeclaration(declarations, record.name, kind);
  record.base = counter;
  record.declaredAs = text;
  counter += size;
  registers[record.name] = record;
  return record;
}

}  // namespace

// Quantum and classical registers share one declarations map, so a qreg and a creg with the same
// name conflict.
IndexedId AddQregExpr::operator()(const IndexedId& declared) const {
  return DeclareRegister(declared, qubitCounter, quantumRegisters, declarations, "Quantum",
                         DeclarationKind::QuantumRegister, "qreg");
}

IndexedId AddCregExpr::operator()(const IndexedId& declared) const {
  return DeclareRegister(declared, bitCounter, classicalRegisters, declarations, "Classical",
                         DeclarationKind::ClassicalRegister, "creg");
}

// Both sides are resolved and charged first; only then are their widths compared.
QoperationStatement AddMeasureExpr::operator()(const MeasureOperands& operands) const {
  QoperationStatement s;
  s.kind = Measure;
  s.qubits = ResolveRegisterOperand(operands.qubit, quantumRegisters, "quantum");
  s.bits = ResolveRegisterOperand(operands.bit, classicalRegisters, "classical");
  CheckOperandWidths(s.qubits, s.bits, "Measurement");
  return s;
}

QoperationStatement AddResetExpr::operator()(const Operand& operand) const {
  QoperationStatement s;
  s.kind = Reset;
  s.qubits = ResolveRegisterOperand(operand, quantumRegisters, "quantum");
  return s;
}

// An empty operand list means every qubit of every quantum register. Elements are charged before
// duplicates are removed.
QoperationStatement AddBarrierExpr::operator()(const std::vector<Operand>& operands) const {
  QoperationStatement s;
  s.kind = Barrier;
  if (operands.empty()) {
    for (const auto& [name, reg] : quantumRegisters) {
      ChargeOperands(std::max(reg.index, 0));
      for (int32_t i = 0; i < reg.index; ++i) s.qubits.push_back(reg.base + i);
    }
  } else {
    for (const auto& operand : operands) {
      const auto resolved = ResolveRegisterOperand(operand, quantumRegisters, "quantum");
      s.qubits.insert(s.qubits.end(), resolved.begin(), resolved.end());
    }
  }
  // Sorting removes the dependence on unordered_map iteration order. unique then drops repeats, so
  // barrier q, q[1]; lists each qubit once.
  std::sort(s.qubits.begin(), s.qubits.end());
  s.qubits.erase(std::unique(s.qubits.begin(), s.qubits.end()), s.qubits.end());
  return s;
}

DelayValue MakeDelayExpr::operator()(const Expression& duration, const boost::optional<double>& unit_factor,
                                     const std::vector<Operand>& operands) const {
  // Without a unit the factor is 1, so the evaluated value is used as it stands. Any negative
  // factor is refused with the dt message.
  const double value = duration.Evaluate(variables);
  const double factor = unit_factor ? *unit_factor : 1.0;
  if (factor < 0) {
    throw std::invalid_argument(
        "OpenQASM 'dt' unit delays require hardware timing context and are not supported without a "
        "target waveform configuration.");
  }
  return DelayValue{value * factor, operands};
}

QoperationStatement AddDelayExpr::operator()(const DelayValue& delay) const {
  QoperationStatement s;
  s.kind = Delay;
  s.params = {delay.duration};
  // Unlike a barrier, delay operands keep their order and any repeats, and an empty list gives a
  // delay on no qubits.
  for (const auto& operand : delay.operands) {
    const auto resolved = ResolveRegisterOperand(operand, quantumRegisters, "quantum");
    s.qubits.insert(s.qubits.end(), resolved.begin(), resolved.end());
  }
  return s;
}

QoperationStatement AddGateDeclExpr::operator()(const GateDefinition& definition) const {
  const GateSignature& sig = definition.signature;
  // The name is registered before the argument checks, so a name is claimed even when the
  // declaration is then refused.
  RegisterDeclaration(declarations, sig.name, DeclarationKind::Gate);
  if (sig.qubitNames.empty()) {
    throw std::invalid_argument("Gate declaration must have at least one qubit argument: " + sig.name);
  }
  // Parameters and qubit arguments share the body's name space: a name given
  // twice would leave one binding silently shadowed by the other.
  std::unordered_set<std::string> formals;
  // Parameters are inserted first and qubit names second into one set, so gate g(a) a clashes
  // across the two lists.
  for (const auto* names : {&sig.paramNames, &sig.qubitNames}) {
    for (const auto& name : *names) {
      if (!formals.insert(name).second) {
        throw std::invalid_argument("Gate " + sig.name + " declares the argument name '" + name + "' more than once.");
      }
    }
  }
  QoperationStatement s;
  s.kind = GateDeclaration;
  s.name = sig.name;
  s.paramNames = sig.paramNames;
  s.qubitNames = sig.qubitNames;
  for (const auto& op : definition.body) {
    // Only alternative 0 of each body entry, the gate call, is kept; other alternatives are left
    // out of the stored body.
    if (op.which() == 0) s.body.push_back(boost::get<GateCall>(op));
  }
  gateDefinitions[sig.name] = s;
  return s;
}

// Unlike a gate declaration, an opaque declaration does not check for at least one qubit argument
// or for repeated argument names.
QoperationStatement AddOpaqueDeclExpr::operator()(const GateSignature& signature) const {
  RegisterDeclaration(declarations, signature.name, DeclarationKind::OpaqueGate);
  QoperationStatement s;
  s.kind = OpaqueDeclaration;
  s.name = signature.name;
  s.paramNames = signature.paramNames;
  s.qubitNames = signature.qubitNames;
  opaqueGates[signature.name] = s;
  return s;
}

// A missing count means one control. The exponent field is set to 0 because it is not used for
// ctrl modifiers.
ModifierType MakeCtrlModifierExpression::operator()(ModifierKind kind, const boost::optional<Expression>& count) const {
  ModifierType m;
  m.kind = kind;
  m.exponent = 0.0;
  m.count = 1;
  if (count) {
    const double value = count->Evaluate(variables);
    if (!std::isfinite(value)) {
      throw std::invalid_argument("The control count of ctrl(n) @ / negctrl(n) @ must be finite, got: " +
                                  FormatFixed(value));
    }
    // A value within 1e-9 of a whole number is accepted and rounded: 2.0000000001 becomes 2.
    // Values such as 2.5, 0 and 65 are refused.
    const double r = std::round(value);
    if (std::fabs(value - r) > 1e-9 || r < 1 || r > 64) {
      throw std::invalid_argument(
          "The control count of ctrl(n) @ / negctrl(n) @ must be a positive whole number, got: " + FormatFixed(value));
    }
    m.count = static_cast<int>(r);
  }
  return m;
}

ModifierType MakePowModifierExpression::operator()(const Expression& exponent) const {
  ModifierType m;
  m.kind = ModifierKind::Pow;
  // The exponent is taken as evaluated, with no finiteness or range check here.
  m.exponent = exponent.Evaluate(variables);
  m.count = 1;
  return m;
}

// A program that defines a gate with this name may use it, so the action returns false instead of
// throwing.
bool RejectQasm3OnlyGateExpr::operator()(const std::string& name) const {
  if (gateDefinitions.count(name)) return false;
  std::string message = "'" + name + "' is an OpenQASM 3 stdgates.inc gate and is not available under 'OPENQASM 2.0;'";
  if (name == "phase") {
    message += "; the qelib1.inc spelling is 'p'";
  } else if (name == "cphase") {
    message += "; the qelib1.inc spelling is 'cp'";
  } else {
    message += " (it has no qelib1.inc equivalent)";
  }
  throw std::invalid_argument(message);
}

void RejectGateBodyModifierExpr::operator()(const ModifierType&) const {
  throw std::invalid_argument(
      "Gate modifiers (ctrl, negctrl, inv, pow) are not supported inside a gate declaration body");
}

void RejectMeasureWithoutTargetExpr::operator()(const Operand&) const {
  throw std::invalid_argument(
      "A measurement without a classical target ('measure q;') is not supported: every measurement "
      "must name the classical bit that receives its result, as in 'measure q -> c;' or 'c = measure "
      "q;'");
}

void RejectUnsupportedConstructExpr::operator()(const std::string& message) const {
  throw std::invalid_argument(message);
}

// Scans the first statement of rest for integer literals that a 32-bit int cannot hold.
std::string DescribeUnparsedInput(const std::string& rest) {
  // The statement that stopped the parse ends at its first ';' (or the text).
  const size_t end = rest.find(';');
  const std::string statement = rest.substr(0, end == std::string::npos ? rest.size() : end + 1);
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto is_word = [&](char c) {
    return is_digit(c) || c == '_' || c == '.' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  for (size_t i = 0; i < statement.size();) {
    // A digit is skipped unless it starts a number; digits that follow a word character, as in q1
    // or the 5 of 1.5, are skipped.
    if (!is_digit(statement[i]) || (i > 0 && is_word(statement[i - 1]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < statement.size() && is_digit(statement[j])) ++j;
    // Part of a real literal or of a name (1.5, 2e3, 3ns): not an integer.
    const bool integer = j == statement.size() || !is_word(statement[j]);
    const std::string digits = statement.substr(i, j - i);
    // Leading zeros are stripped but at least one digit is kept: "000" becomes "0", because npos
    // is clamped to size - 1.
    const std::string significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
    // A preceding '-' raises the bound by one: -2147483648 is accepted, and 2147483648 is not.
    const bool negative = i > 0 && statement[i - 1] == '-';
    const std::string largest = negative ? "2147483648" : "2147483647";
    // Between strings of ten digits, lexicographic order equals numeric order. So
    // if(c==2147483648) compares "2147483648" > "2147483647" and reports it.
    if (integer && (significant.size() > 10 || (significant.size() == 10 && significant > largest))) {
      return "Error: The integer " + std::string(negative ? "-" : "") + significant +
             " is outside the supported range of integers (-2147483648 to 2147483647): '" + statement + "'";
    }
    i = j;
  }
  // The fallback quotes all of rest, not only the first statement.
  return "Error: Unparsed input remaining: '" + rest + "'";
}

}  // namespace qasm
