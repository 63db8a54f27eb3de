/*
 * Checks how declared inputs are typed, bound and validated. BindInputValue is driven by a table
 * of type, optional width and value, where each row names either the converted result or the exact
 * std::invalid_argument text. AddInputDeclExpr then runs against a TranslatorState whose
 * inputBindings are filled first. Each declaration records its name in inputNames and, when a
 * binding exists, stores the converted value in variables. CheckInputBindings runs after the
 * declarations and refuses any binding without a matching declaration, and input names share one
 * namespace with quantum registers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qasm/semantic_actions.h"

namespace {

using boost::none;
using boost::optional;

// One table row. width is empty for unsized types such as plain float, and expected is read only
// when message is empty.
struct BindCase {
  const char* type;
  optional<int> width;
  double value;
  double expected;      // when message is empty
  const char* message;  // expected exception text, or "" for success
};

// Angles reduce into [0, 2π): -1 becomes 2π - 1 = 5.283185307179586 and 7 becomes 7 - 2π =
// 0.7168146928204138. float[32] rounds through single precision, and 1e39 lies above its largest
// value. Range follows the width: int[8] holds -128..127 and uint[8] holds 0..255. The sign of a
// uint is checked before its range, so uint[8] -1 reports the sign. Unsized int takes 1e300
// unchanged, while int[64] refuses 2^63.
TEST(QasmInputs, BindingValidationTable) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<BindCase> cases = {
      // Reference values from Python: math.fmod(x, 2*pi) (+ 2*pi when negative)
      // and struct.unpack('f', struct.pack('f', 0.1)).
      {"angle", none, -1.0, 5.283185307179586, ""},
      {"angle", none, 7.0, 0.7168146928204138, ""},
      {"angle", none, -7.0, 5.5663706143591725, ""},
      {"float", 32, 0.1, 0.10000000149011612, ""},
      {"float", 64, 0.1, 0.1, ""},
      {"float", none, -2.5, -2.5, ""},
      {"float", 32, 1e39, 0, "Input binding 'v' does not fit float[32]."},
      {"int", 8, -128, -128, ""},
      {"int", 8, 127, 127, ""},
      {"int", 8, 128, 0, "Input binding 'v' does not fit its declared int[8] type."},
      {"int", 8, -129, 0, "Input binding 'v' does not fit its declared int[8] type."},
      {"uint", 8, 255, 255, ""},
      {"uint", 8, 256, 0, "Input binding 'v' does not fit its declared uint[8] type."},
      {"uint", 8, -1, 0, "Unsigned input binding 'v' must be non-negative."},
      {"uint", none, -1, 0, "Unsigned input binding 'v' must be non-negative."},
      {"int", none, 1e300, 1e300, ""},
      {"int", 64, 9223372036854775808.0, 0, "Input binding 'v' does not fit its declared int[64] type."},
      {"int", none, 2.5, 0, "Input binding 'v' must be an integer value."},
      {"bool", none, 2, 0, "Input binding 'v' must be a boolean value (0 or 1)."},
      {"bool", none, 1.0, 1.0, ""},
      {"bool", none, 0.0, 0.0, ""},
      {"float", none, inf, 0, "Input binding 'v' must be finite."},
      {"int", none, nan, 0, "Input binding 'v' must be finite."},
      // Type checks come first, also when a value is bound.
      {"bool", 1, 1, 0, "Boolean input 'v' cannot have a width designator."},
      {"float", 16, 1, 0,
       "Input 'v' uses an unsupported float width; only float, float[32], and float[64] are supported."},
      {"angle", 8, 1, 0, "Precisely quantized sized angle inputs are not supported."},
      {"int", 65, 1, 0, "Input 'v' uses an integer width above 64, which the numeric binding API cannot represent."},
      {"uint", 0, 1, 0, "Input 'v' must have a positive type width."},
      {"float", -3, 1, 0, "Input 'v' must have a positive type width."},
  };
  for (const auto& c : cases) {
    // Labels read like "int[8] 128.000000", since std::to_string prints a double with six
    // decimals.
    const std::string label =
        std::string(c.type) + "[" + (c.width ? std::to_string(*c.width) : "") + "] " + std::to_string(c.value);
    if (std::string(c.message).empty()) {
      // Exact equality rather than EXPECT_DOUBLE_EQ, so the binding must match the reference to
      // the last bit.
      EXPECT_EQ(qasm::BindInputValue("v", c.type, c.width, c.value), c.expected) << label;
    } else {
      // Only std::invalid_argument is caught. Any other exception escapes the loop, and gtest
      // reports the test as failed.
      try {
        qasm::BindInputValue("v", c.type, c.width, c.value);
        ADD_FAILURE() << "no exception: " << label;
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), c.message) << label;
      }
    }
  }
}

TEST(QasmInputs, DeclarationRecordsNamesAndBindsValues) {
  qasm::TranslatorState st;
  // The bindings must be in place before the declarations run, because the declaration itself
  // stores the bound value.
  st.inputBindings = {{"a", 7.0}};
  qasm::AddInputDeclExpr action(st.inputNames, st.declarations, st.inputBindings, st.variables);
  const auto sa = action("angle", none, "a");
  const auto sb = action("float", 64, "b");
  EXPECT_EQ(sa.kind, qasm::Declaration);
  EXPECT_EQ(sa.id.name, "a");
  EXPECT_EQ(sa.id.declaredAs, "input");
  EXPECT_EQ(st.inputNames, (std::vector<std::string>{"a", "b"}));
  // The bound 7 is wrapped into [0, 2π) because a is declared as an angle, matching the table
  // above.
  EXPECT_DOUBLE_EQ(st.variables.at("a"), 0.7168146928204138);
  EXPECT_EQ(st.variables.count("b"), 0u);  // declared but not bound
  EXPECT_NO_THROW(qasm::CheckInputBindings(st));

  // A binding added after the declarations is caught only by CheckInputBindings, which matches
  // bindings against the declared names.
  st.inputBindings["c"] = 1.0;
  try {
    qasm::CheckInputBindings(st);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "No input declaration for binding 'c'.");
  }
  try {
    action("int", none, "a");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Duplicate declaration of 'a'.");
  }
  // Unsupported type forms fail at the declaration even without a binding.
  EXPECT_THROW(action("bool", 4, "flag"), std::invalid_argument);
  // The failed bool[4] declaration leaves inputNames at a and b.
  EXPECT_EQ(st.inputNames.size(), 2u);
}

TEST(QasmInputs, InputConflictsWithRegisterName) {
  qasm::TranslatorState st;
  qasm::AddQregExpr qreg(st.qubitCounter, st.quantumRegisters, st.declarations);
  // The register q takes its name in the shared declarations, so the input q below clashes with
  // it.
  qreg(qasm::IndexedId("q", 2));
  qasm::AddInputDeclExpr action(st.inputNames, st.declarations, st.inputBindings, st.variables);
  try {
    action("float", none, "q");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Declaration of 'q' conflicts with an existing quantum register.");
  }
}

}  // namespace
