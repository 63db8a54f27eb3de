// What the grammar's semantic actions read and fill during one parse, and what
// the translation reads afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "qasm/qasm_ast.h"

namespace qasm {

/// Kinds of declared names; registers, inputs and gates share one name space.
enum class DeclarationKind : int {
  QuantumRegister = 0,
  ClassicalRegister = 1,
  Input = 2,
  Gate = 3,
  OpaqueGate = 4,
};

/// "quantum register", "classical register", "input", "gate", "opaque gate",
/// or "declaration" for any other value.
std::string DeclarationKindName(DeclarationKind kind);

/// Translator state. The semantic actions keep references to these members, so
/// an object is never copied or moved while a grammar refers to it.
struct TranslatorState {
  TranslatorState() = default;
  TranslatorState(const TranslatorState&) = delete;
  TranslatorState& operator=(const TranslatorState&) = delete;

  /// Both counters 0, isQasm3 false, every table emptied.
  void Reset();

  int32_t bitCounter = 0;
  int32_t qubitCounter = 0;
  bool isQasm3 = false;
  RegisterMap classicalRegisters;
  RegisterMap quantumRegisters;
  std::unordered_map<std::string, DeclarationKind> declarations;
  GateDefinitionsMap opaqueGates;
  GateDefinitionsMap gateDefinitions;
  std::vector<std::string> inputNames;
  VariablesMap inputBindings;
  VariablesMap variables;
};

}  // namespace qasm
