// Classical conditions: `if (c == n) stmt;` and the OpenQASM 3 braced forms.
#include <algorithm>
#include <stdexcept>

#include "qasm/semantic_actions.h"

namespace qasm {

// Turns parsed classical conditions into conditions carried by each statement. A register
// comparison becomes the register's bit indices paired with the value's binary digits, least
// significant first, from ConditionValueBits: value 5 on a 3-bit register gives [true, false,
// true]. A braced block becomes a conditioned copy of each inner statement, and an else block on a
// single bit test gets the negated bit. CheckPredicateBitWrites runs before any copies are made.
// It refuses blocks where a measurement would change a predicate bit that a later statement still
// tests, because each copy tests its condition on its own.
std::vector<bool> ConditionValueBits(const std::string& registerName, int value, int32_t width) {
  if (value < 0) {
    throw std::invalid_argument("Condition value for classical register '" + registerName + "' must be non-negative.");
  }
  // Widths above 31 skip the range check because a non-negative int always fits. With width 3, a
  // value of 8 is at least 2^3 and throws, while 5 passes.
  if (width <= 31 && static_cast<int64_t>(value) >= (int64_t{1} << width)) {
    throw std::invalid_argument("Condition value " + std::to_string(value) + " does not fit classical register '" +
                                registerName + "' of width " + std::to_string(width) + ".");
  }
  std::vector<bool> values(static_cast<size_t>(std::max(width, 0)), false);
  // Positions 31 and above stay false, since a non-negative int has no bits there. A negative
  // width gives an empty vector, and the loop does not run.
  for (int32_t i = 0; i < width && i < 31; ++i) values[static_cast<size_t>(i)] = ((value >> i) & 1) != 0;
  return values;
}

std::vector<QoperationStatement> ApplyConditionToStatements(const std::vector<QoperationStatement>& statements,
                                                            const std::vector<int32_t>& bits,
                                                            const std::vector<bool>& values) {
  std::vector<QoperationStatement> result;
  result.reserve(statements.size());
  for (const auto& statement : statements) {
    // Only the copy is conditioned; the input statements are left unchanged.
    result.push_back(statement);
    result.back().SetCondition(bits, values);
  }
  return result;
}

void CheckPredicateBitWrites(const std::vector<QoperationStatement>& statements,
                             const std::vector<int32_t>& predicate_bits, bool else_follows,
                             const std::string& branch_word) {
  // Each conditioned statement re-tests the predicate, so a measurement that writes a predicate
  // bit changes what every later statement sees. It is allowed only as the last statement of its
  // block, and only when no else statements are tested after it.
  for (size_t i = 0; i < statements.size(); ++i) {
    const auto& s = statements[i];
    if (s.kind != Measure) continue;
    const bool writes_predicate = std::any_of(s.bits.begin(), s.bits.end(), [&](int32_t b) {
      return std::find(predicate_bits.begin(), predicate_bits.end(), b) != predicate_bits.end();
    });
    if (writes_predicate && (i + 1 != statements.size() || else_follows)) {
      throw std::invalid_argument("A measurement in the " + branch_word +
                                  " branch changes a predicate bit before the braced condition is "
                                  "evaluated again. The Circuit IR cannot preserve the source-level "
                                  "single evaluation of that predicate.");
    }
  }
}

QoperationStatement AddCondQopExpr::operator()(const CondOp& condition) const {
  // The register name resolves to its bit indices, and their count is the width the value must
  // fit.
  const auto bits = ResolveRegisterOperand(Operand(condition.registerName), classicalRegisters, "classical");
  const auto values = ConditionValueBits(condition.registerName, condition.value, static_cast<int32_t>(bits.size()));
  QoperationStatement s = condition.statement;
  s.SetCondition(bits, values);
  return s;
}

std::vector<QoperationStatement> AddCondQopBracedExpr::operator()(
    const CondHead& head, const std::vector<QoperationStatement>& if_block,
    const boost::optional<std::vector<QoperationStatement>>& else_block) const {
  if (!head.isBitTests) {
    const std::string& c = head.registerName;
    const std::string v = std::to_string(head.value);
    if (else_block) {
      throw std::invalid_argument(
          "'else' on a register-comparison condition (if (" + c + " == " + v +
          ") { ... } else { ... }) is not supported: it would require a not-equal condition, and no such "
          "primitive exists. Only single-bit conditions (if (" +
          c + "[i]) { ... } else { ... }) support 'else'.");
    }
    const auto bits = ResolveRegisterOperand(Operand(c), classicalRegisters, "classical");
    const auto values = ConditionValueBits(c, head.value, static_cast<int32_t>(bits.size()));
    // No else can follow here, so only the last-position rule applies to the if block.
    CheckPredicateBitWrites(if_block, bits, false, "if");
    return ApplyConditionToStatements(if_block, bits, values);
  }
  if (head.bitTests.empty()) throw std::invalid_argument("A braced condition needs at least one bit test.");
  std::vector<int32_t> bits;
  std::vector<bool> values;
  for (const auto& test : head.bitTests) {
    const auto resolved = ResolveRegisterOperand(Operand(test.bit), classicalRegisters, "classical");
    // Only the first resolved index of each test is kept, paired with that test's expected value.
    bits.push_back(resolved.front());
    values.push_back(test.value);
  }
  // When an else block exists, the if block is checked with else_follows set, because the else
  // statements are tested after the if statements.
  CheckPredicateBitWrites(if_block, bits, else_block.has_value(), "if");
  if (else_block) CheckPredicateBitWrites(*else_block, bits, false, "else");
  auto result = ApplyConditionToStatements(if_block, bits, values);
  if (else_block) {
    // The if block has already been conditioned and checked at this point; this throw discards
    // that work for multi-bit heads.
    if (head.bitTests.size() > 1) {
      throw std::invalid_argument(
          "'else' on a multi-bit condition (if (... && ...) { ... } else { ... }) is not supported: "
          "negating a conjunction would require a disjunctive condition, and no such primitive exists.");
    }
    // For if (c[0]) { A } else { B }, each statement of B is conditioned on c[0] == false and
    // appended after A's statements, so the if branch always comes first.
    const std::vector<bool> negated = {!values.front()};
    auto else_statements = ApplyConditionToStatements(*else_block, bits, negated);
    result.insert(result.end(), else_statements.begin(), else_statements.end());
  }
  return result;
}

}  // namespace qasm
