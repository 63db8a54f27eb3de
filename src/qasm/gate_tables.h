// Built-in gate names of the OpenQASM preludes (qelib1.inc and stdgates.inc),
// their parameter classes, gate type codes and alternative spellings.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

namespace qasm {

/// Built-in gates applied without parameters.
extern const std::unordered_set<std::string> ParameterlessGateNames;
/// Built-in gates that accept exactly one parameter.
extern const std::unordered_set<std::string> OneParameterGateNames;
/// Built-in gates that accept two to four parameters.
extern const std::unordered_set<std::string> MultiParameterGateNames;
/// Gates whose powers and inverses act on their angle.
extern const std::unordered_set<std::string> ScalableAngleGateNames;

/// True for a name of any of the three built-in sets.
bool IsStandardGateName(const std::string& name);

/// Gate type code of a name (case-sensitive); 30 when it has none.
int32_t GateTypeFromName(const std::string& name);

/// Number of qubits of a gate type code: 1 for 0-15, 2 for 16-27, 3 for 28-29,
/// 0 for anything else.
int GateQubitCount(int32_t gateType);

/// Replaces an alternative spelling by its base name, in place. U and CX (the
/// OpenQASM 2 built-in spellings) normalise to u and cx, so that modifiers
/// accept them.
void NormalizeGateAlias(std::string& name);

}  // namespace qasm
