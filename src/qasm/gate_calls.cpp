// Resolution of one gate call into a GateApplication statement.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include "qasm/gate_tables.h"
#include "qasm/semantic_actions.h"

namespace qasm {

// Resolves one parsed gate call into a GateApplication statement: parameters become finite
// doubles, operands become qubit indices broadcast over registers, and the gate is matched to a
// user definition or a built-in type. BuildGateCallStatement dispatches on the call's variant. It
// builds the U and CX primitives directly unless a user gate of that spelling exists; every other
// call goes through BuildNamed. BuildNamed checks parameter and qubit counts and rewrites u1, cu1,
// u2 and cu2 into three-parameter forms. It then lays out the qubits with LayOutOperands and
// refuses repeated qubits with CheckDistinctGroups. EvaluateGateParameter, which rejects NaN and
// infinities, is also used when decomposing modified calls.
double EvaluateGateParameter(const Expression& parameter, const VariablesMap& variables) {
  const double value = parameter.Evaluate(variables);
  if (!std::isfinite(value)) {
    throw std::invalid_argument("Gate parameters must be finite, got: " + FormatFixed(value));
  }
  return value;
}

namespace {

constexpr double kHalfPi = 1.5707963267948966;

/// Refuses a group of qubits of one gate application that names a qubit twice:
/// no multi-qubit gate of the circuit model is defined on a repeated qubit.
void CheckDistinctGroups(const std::vector<int32_t>& qubits, size_t group_size, const std::string& name) {
  // A one-qubit group cannot name a qubit twice, so nothing is checked.
  if (group_size < 2) return;
  std::vector<int32_t> group(group_size);
  // BuildNamed passes the operand count as group_size, and LayOutOperands emits that many qubits
  // per group, so the groups tile the list. With group size 2 and qubits [0, 1, 2, 2], the second
  // group [2, 2] throws and names qubit 2.
  for (size_t start = 0; start + group_size <= qubits.size(); start += group_size) {
    std::copy(qubits.begin() + static_cast<std::ptrdiff_t>(start),
              qubits.begin() + static_cast<std::ptrdiff_t>(start + group_size), group.begin());
    // Sorting a copy puts equal indices side by side for adjacent_find and leaves the statement's
    // qubit order untouched.
    std::sort(group.begin(), group.end());
    const auto dup = std::adjacent_find(group.begin(), group.end());
    if (dup != group.end()) {
      throw std::invalid_argument("Gate " + name + " cannot be applied to qubit " + std::to_string(*dup) +
                                  " more than once in one application");
    }
  }
}

/// Broadcast layout of the named forms: n groups, one qubit per operand each.
std::vector<int32_t> LayOutOperands(const std::vector<Operand>& operands, const RegisterMap& registers) {
  std::vector<std::vector<int32_t>> resolved;
  resolved.reserve(operands.size());
  // n becomes the shared length of the multi-qubit operands; single-qubit operands are repeated in
  // every group. A 3-qubit register q with r[0] gives n = 3 and qubits [q0, r0, q1, r0, q2, r0].
  size_t n = 1;
  for (const auto& operand : operands) {
    resolved.push_back(ResolveRegisterOperand(operand, registers, "quantum"));
    const size_t len = resolved.back().size();
    if (len != 1) {
      // Two register operands of lengths 2 and 3, for example, cannot be paired and are refused.
      if (n != 1 && n != len) throw std::invalid_argument("Mismatched qubits sizes for gate arguments");
      n = len;
    }
  }
  std::vector<int32_t> qubits;
  if (operands.empty()) return qubits;
  // The group count is limited before reserving, so an oversized broadcast fails without
  // allocating.
  if (static_cast<int64_t>(n) > kMaxExpandedOperations) throw std::invalid_argument(ExpansionLimitMessage());
  qubits.reserve(n * resolved.size());
  for (size_t j = 0; j < n; ++j) {
    for (const auto& list : resolved) qubits.push_back(list.size() == 1 ? list[0] : list[j]);
  }
  return qubits;
}

std::vector<int32_t> LayOutCx(const CXGateCall& call, const RegisterMap& registers) {
  const auto controls = ResolveRegisterOperand(call.control, registers, "quantum");
  const auto targets = ResolveRegisterOperand(call.target, registers, "quantum");
  std::vector<std::pair<int32_t, int32_t>> pairs;
  // The broadcast cases are: one to one, one control over many targets, many controls onto one
  // target, and equal-length registers paired by position.
  if (controls.size() == 1 && targets.size() == 1) {
    pairs.emplace_back(controls[0], targets[0]);
  } else if (controls.size() == 1) {
    for (auto t : targets) pairs.emplace_back(controls[0], t);
  } else if (targets.size() == 1) {
    for (auto c : controls) pairs.emplace_back(c, targets[0]);
  } else {
    if (controls.size() != targets.size()) {
      throw std::invalid_argument("Mismatched qubits sizes for CX gate arguments");
    }
    for (size_t i = 0; i < controls.size(); ++i) pairs.emplace_back(controls[i], targets[i]);
  }
  std::vector<int32_t> qubits;
  qubits.reserve(2 * pairs.size());
  for (const auto& [c, t] : pairs) {
    // Checked per pair after broadcasting, so control q[0] with a whole register q as target
    // throws on the pair (q0, q0).
    if (c == t) throw std::invalid_argument("Control and target qubits cannot be the same for CX gate");
    qubits.push_back(c);
    qubits.push_back(t);
  }
  return qubits;
}

void CopyDefinition(QoperationStatement& s, const QoperationStatement& def, bool with_params) {
  // kNoGate marks an application of a user definition, whose copied body supplies the operations.
  // Parameter names are copied only on the parameterized path; the parameterless path has already
  // required them to be empty.
  s.gateType = kNoGate;
  s.name = def.name;
  if (with_params) s.paramNames = def.paramNames;
  s.qubitNames = def.qubitNames;
  s.body = def.body;
}

QoperationStatement BuildNamed(const std::string& name, const std::vector<Expression>* param_exprs,
                               const std::vector<Operand>& operands, const RegisterMap& registers,
                               const GateDefinitionsMap& gateDefinitions, const VariablesMap& variables) {
  QoperationStatement s;
  s.kind = GateApplication;
  size_t group_size = 0;
  // The definition is looked up before the built-in names in both branches, so a user gate shadows
  // a built-in of the same spelling.
  const auto def = gateDefinitions.find(name);
  if (param_exprs) {
    for (const auto& e : *param_exprs) s.params.push_back(EvaluateGateParameter(e, variables));
    if (def != gateDefinitions.end()) {
      const QoperationStatement& d = def->second;
      if (operands.size() != d.qubitNames.size()) {
        throw std::invalid_argument("Defined gate " + name + " requires exactly " +
                                    std::to_string(d.qubitNames.size()) + " qubits");
      }
      if (s.params.size() != d.paramNames.size()) {
        throw std::invalid_argument("Defined gate " + name + " requires a different number (" +
                                    std::to_string(d.paramNames.size()) + ") of parameters than " +
                                    std::to_string(s.params.size()));
      }
      CopyDefinition(s, d, true);
      group_size = d.qubitNames.size();
    } else if (IsStandardGateName(name)) {
      // A call with zero parameters is rejected. One parameter needs OneParameterGateNames. Two to
      // four need MultiParameterGateNames, and more than four are rejected.
      const size_t np = s.params.size();
      if (np == 0) throw std::invalid_argument("Gate " + name + " requires parameters");
      if (np == 1 && !OneParameterGateNames.count(name)) {
        throw std::invalid_argument("This gate does not allow one parameter: " + name);
      }
      if (np > 1) {
        if (!MultiParameterGateNames.count(name)) {
          throw std::invalid_argument("This gate does not allow multiple parameters: " + name);
        }
        if (np > 4) throw std::invalid_argument("Too many parameters for gate: " + name);
      }
      s.gateType = GateTypeFromName(name);
      const size_t count = static_cast<size_t>(GateQubitCount(s.gateType));
      if (operands.size() != count) {
        throw std::invalid_argument("Gate " + name + " requires exactly " + std::to_string(count) + " qubits");
      }
      // u1(λ) and cu1(λ) are stored in the three-parameter layout {0, 0, λ}.
      if (name == "u1" || name == "cu1") s.params = {0.0, 0.0, s.params[0]};
      group_size = count;
    } else if (name == "u2") {
      // u2 gets gateType 15, the type the U primitive also gets below, with parameters {π/2, φ,
      // λ}. For example, u2(a, b) becomes {π/2, a, b}.
      s.gateType = 15;
      if (s.params.size() != 2) throw std::invalid_argument("Gate u2 requires two parameters");
      s.params = {kHalfPi, s.params[0], s.params[1]};
      if (operands.size() != 1) throw std::invalid_argument("Gate " + name + " requires exactly 1 qubit");
      group_size = 1;
    } else if (name == "cu2") {
      // cu2 is rewritten the same way onto two-qubit gateType 27.
      s.gateType = 27;
      if (s.params.size() != 2) throw std::invalid_argument("Gate cu2 requires two parameters");
      s.params = {kHalfPi, s.params[0], s.params[1]};
      if (operands.size() != 2) throw std::invalid_argument("Gate " + name + " requires exactly 2 qubits");
      group_size = 2;
    } else {
      throw std::invalid_argument("Unsupported gate with parameters: " + name);
    }
  } else {
    if (def != gateDefinitions.end()) {
      const QoperationStatement& d = def->second;
      if (operands.size() != d.qubitNames.size()) {
        throw std::invalid_argument("Defined gate " + name + " requires exactly " +
                                    std::to_string(d.qubitNames.size()) + " qubits");
      }
      // A definition with parameters cannot be called without them.
      if (!d.paramNames.empty()) {
        throw std::invalid_argument("Defined gate " + name + " requires parameters, but none were provided");
      }
      CopyDefinition(s, d, false);
      group_size = d.qubitNames.size();
    } else {
      if (!IsStandardGateName(name)) {
        throw std::invalid_argument("Unsupported gate without parameters: " + name);
      }
      if (!ParameterlessGateNames.count(name)) {
        throw std::invalid_argument("Gate " + name + " requires parameters");
      }
      s.gateType = GateTypeFromName(name);
      // The qubit count comes from type ranges: id and types 0 to 15 take one qubit, types 28 and
      // 29 take three, and the rest take two.
      size_t count = 2;
      if (name == "id" || (s.gateType >= 0 && s.gateType <= 15)) {
        count = 1;
      } else if (s.gateType == 28 || s.gateType == 29) {
        count = 3;
      }
      if (operands.size() != count) {
        throw std::invalid_argument("Gate " + name + " requires exactly " + std::to_string(count) + " qubits");
      }
      group_size = count;
    }
  }
  // The layout runs only after every count check has passed, and group_size is the number of
  // qubits in one application.
  s.qubits = LayOutOperands(operands, registers);
  CheckDistinctGroups(s.qubits, group_size, name);
  return s;
}

}  // namespace

QoperationStatement BuildGateCallStatement(const GateCall& call, const RegisterMap& quantumRegisters,
                                           const GateDefinitionsMap& gateDefinitions, const VariablesMap& variables) {
  // Variant index 0 is the U call, 1 is the CX call, and anything else is a named call.
  switch (call.which()) {
    case 0: {
      const auto& u = boost::get<UGateCall>(call);
      // A user gate of the spelling used replaces the primitive, as it does
      // for every other built-in name.
      if (gateDefinitions.count(u.name)) {
        return BuildNamed(u.name, &u.params, {u.target}, quantumRegisters, gateDefinitions, variables);
      }
      QoperationStatement s;
      s.kind = GateApplication;
      s.gateType = 15;
      // The U primitive's parameter count is not checked here, and its qubits are the target's
      // resolved indices, with no distinctness check.
      for (const auto& e : u.params) s.params.push_back(EvaluateGateParameter(e, variables));
      s.qubits = ResolveRegisterOperand(u.target, quantumRegisters, "quantum");
      return s;
    }
    case 1: {
      const auto& cx = boost::get<CXGateCall>(call);
      // A user gate spelled like CX takes its two operands through the parameterless path of
      // BuildNamed.
      if (gateDefinitions.count(cx.name)) {
        return BuildNamed(cx.name, nullptr, {cx.control, cx.target}, quantumRegisters, gateDefinitions, variables);
      }
      QoperationStatement s;
      s.kind = GateApplication;
      s.gateType = 17;
      s.qubits = LayOutCx(cx, quantumRegisters);
      return s;
    }
    default: {
      const auto& named = boost::get<NamedGateCall>(call);
      // Named index 0 is the form without a parameter list; the other form evaluates its parameter
      // expressions.
      if (named.which() == 0) {
        const auto& simple = boost::get<SimpleGateCall>(named);
        return BuildNamed(simple.name, nullptr, simple.operands, quantumRegisters, gateDefinitions, variables);
      }
      const auto& exp = boost::get<ExpGateCall>(named);
      return BuildNamed(exp.name, &exp.params, exp.operands, quantumRegisters, gateDefinitions, variables);
    }
  }
}

}  // namespace qasm
