// Entry of the OpenQASM front end: text in, circuit out.
//
// One object owns one grammar, the translator state its semantic actions fill,
// the parsed program record and the text of the last failure. Each translation
// starts from a cleared state. The entry operations never throw: on failure
// they return an empty pointer, set Failed() and keep the message.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qasm/qasm_ast.h"
#include "qasm/translator_state.h"

namespace qasm {

class QasmGrammar;  // the Boost Spirit grammar, private to qasm_to_circ.cpp

/// Deepest nesting of parentheses, signs and operators that the expression
/// grammar reads; deeper text is refused (see ParseNestingMessage) so that the
/// recursive-descent parser never exhausts the stack.
inline constexpr int kMaxParseNesting = 200;

/// "Expression nesting exceeds the supported depth of 200."
std::string ParseNestingMessage();

template <typename Time = double>
class QasmToCirc {
 public:
  /// Builds the grammar and an empty state.
  QasmToCirc();
  ~QasmToCirc();
  QasmToCirc(const QasmToCirc&) = delete;
  QasmToCirc& operator=(const QasmToCirc&) = delete;

  /// Parses and translates the text; an empty pointer on failure.
  std::shared_ptr<Circuits::Circuit<Time>> ParseAndTranslate(const std::string& qasm);

  /// As ParseAndTranslate, with values for the program's `input` names.
  std::shared_ptr<Circuits::Circuit<Time>> ParseAndTranslateWithInputs(
      const std::string& qasm, const std::unordered_map<std::string, double>& inputs);

  /// True when the last translation failed.
  bool Failed() const { return failed; }
  /// Message of the last failure; empty after a success.
  const std::string& GetErrorMessage() const { return errorMessage; }
  /// Input names declared by the last translation, in declaration order.
  const std::vector<std::string>& GetInputs() const { return state.inputNames; }

  /// The program record of the last translation (read-only).
  const Program& GetProgram() const { return program; }

 private:
  void Reset();
  std::shared_ptr<Circuits::Circuit<Time>> Parse(const std::string& qasm);

  std::unique_ptr<QasmGrammar> grammar;
  TranslatorState state;
  Program program;
  std::string errorMessage;
  bool failed = false;
};

extern template class QasmToCirc<double>;

}  // namespace qasm
