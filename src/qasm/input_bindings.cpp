// OpenQASM 3 `input` declarations and the caller's numeric bindings for them.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "qasm/semantic_actions.h"

namespace qasm {

// Both the declaration action and BindInputValue call this, so a binding is checked against the
// same rules as its declaration. A width, when given, must be positive; bool and angle take none,
// float takes only 32 or 64, and any other type name takes at most 64.
void ValidateInputType(const std::string& name, const std::string& type_name, const boost::optional<int>& width) {
  if (width && *width <= 0) {
    throw std::invalid_argument("Input '" + name + "' must have a positive type width.");
  }
  if (type_name == "bool") {
    if (width) throw std::invalid_argument("Boolean input '" + name + "' cannot have a width designator.");
    return;
  }
  if (type_name == "float") {
    if (width && *width != 32 && *width != 64) {
      throw std::invalid_argument("Input '" + name +
                                  "' uses an unsupported float width; only float, float[32], and "
                                  "float[64] are supported.");
    }
    return;
  }
  if (type_name == "angle") {
    if (width) throw std::invalid_argument("Precisely quantized sized angle inputs are not supported.");
    return;
  }
  // Only type names other than bool, float and angle reach this point, for example int and uint;
  // for those, no width means no limit.
  if (width && *width > 64) {
    throw std::invalid_argument("Input '" + name +
                                "' uses an integer width above 64, which the numeric binding API "
                                "cannot represent.");
  }
}

// Validates the type, then converts x to the value stored for the input. For example, float[32]
// with 1e39 throws because the single-precision cast overflows to infinity, and angle with -1
// returns about 5.283.
double BindInputValue(const std::string& name, const std::string& type_name, const boost::optional<int>& width,
                      double x) {
  ValidateInputType(name, type_name, width);
  // NaN and infinity are refused before any type-specific test, so the comparisons below always
  // see finite numbers.
  if (!std::isfinite(x)) throw std::invalid_argument("Input binding '" + name + "' must be finite.");
  if (type_name == "bool") {
    if (x != 0.0 && x != 1.0) {
      throw std::invalid_argument("Input binding '" + name + "' must be a boolean value (0 or 1).");
    }
    return x;
  }
  if (type_name == "float") {
    if (width && *width == 32) {
      // The result is rounded to single precision, so 0.1 comes back as about 0.10000000149.
      const float single = static_cast<float>(x);
      if (!std::isfinite(single)) {
        throw std::invalid_argument("Input binding '" + name + "' does not fit float[32].");
      }
      return static_cast<double>(single);
    }
    return x;
  }
  if (type_name == "angle") {
    const double two_pi = 6.283185307179586;
    // fmod keeps the sign of x, so a negative remainder is moved up by one turn: -1 gives 2π - 1
    // and 7 gives about 0.717; the result lies in [0, 2π).
    double r = std::fmod(x, two_pi);
    if (r < 0) r += two_pi;
    return r;
  }
  // Only whole numbers pass: 2.5 throws here, and -0.0 passes.
  if (x != std::trunc(x)) {
    throw std::invalid_argument("Input binding '" + name + "' must be an integer value.");
  }
  const bool is_unsigned = (type_name == "uint");
  if (is_unsigned && x < 0) {
    throw std::invalid_argument("Unsigned input binding '" + name + "' must be non-negative.");
  }
  if (width) {
    const int w = *width;
    // 2^(w-1) or 2^w is exact in double for every accepted width (w <= 64).
    const double e = std::ldexp(1.0, is_unsigned ? w : w - 1);
    const bool fits = is_unsigned ? (x >= 0 && x < e) : (x >= -e && x < e);
    if (!fits) {
      throw std::invalid_argument("Input binding '" + name + "' does not fit its declared " + type_name + "[" +
                                  std::to_string(w) + "] type.");
    }
  }
  return x;
}

// Every binding name must appear in inputNames, so this is meaningful only after all input
// declarations have been parsed. A binding without a declaration throws; a declaration without a
// binding is accepted.
void CheckInputBindings(const TranslatorState& state) {
  for (const auto& [name, value] : state.inputBindings) {
    if (std::find(state.inputNames.begin(), state.inputNames.end(), name) == state.inputNames.end()) {
      throw std::invalid_argument("No input declaration for binding '" + name + "'.");
    }
  }
}

// Validation runs before the name is registered, so a refused declaration leaves nothing behind.
// The name is appended to inputNames for CheckInputBindings. When a binding exists, its converted
// value goes into variables, and an invalid value throws here. The returned statement is a
// Declaration whose id records "input".
QoperationStatement AddInputDeclExpr::operator()(const std::string& type_name, const boost::optional<int>& width,
                                                 const std::string& name) const {
  ValidateInputType(name, type_name, width);
  RegisterDeclaration(declarations, name, DeclarationKind::Input);
  inputNames.push_back(name);
  const auto it = inputBindings.find(name);
  if (it != inputBindings.end()) variables[name] = BindInputValue(name, type_name, width, it->second);
  QoperationStatement s;
  s.kind = Declaration;
  s.id.name = name;
  s.id.declaredAs = "input";
  return s;
}

}  // namespace qasm
