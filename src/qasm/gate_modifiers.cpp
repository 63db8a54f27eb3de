// ctrl @, negctrl @, inv @ and pow(k) @ on built-in gates, rewritten into
// built-in gates before the statement is built.
#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "qasm/gate_tables.h"
#include "qasm/semantic_actions.h"

namespace qasm {

namespace {

// Rewrites a gate call that carries ctrl @, negctrl @, inv @ and pow(k) @ into a call to a
// built-in gate, then builds it. AddModifiedGateExpr first flattens the call into a name, constant
// parameters and operands. It then applies the modifiers innermost first through the
// Expand*Modifier functions, which edit the name, the parameters and a repeat count. The result is
// rebuilt with MakeNamedGateCall and BuildGateCallStatement against empty definitions. Integer
// powers repeat each qubit group in place, and negative controls are wrapped in X gates. Each
// table is a function-local static built on first use; this one maps a gate to the built-in with
// one more control.
const std::unordered_map<std::string, std::string>& ControlledNames() {
  static const std::unordered_map<std::string, std::string> table = {
      {"x", "cx"}, {"y", "cy"},   {"z", "cz"},   {"h", "ch"},   {"sx", "csx"},     {"sxdg", "csxdg"},
      {"p", "cp"}, {"rx", "crx"}, {"ry", "cry"}, {"rz", "crz"}, {"swap", "cswap"}, {"cx", "ccx"}};
  return table;
}

// Phase gates that a control turns into cp, with the listed angle as cp's single parameter.
const std::unordered_map<std::string, double>& PhaseAngles() {
  static const std::unordered_map<std::string, double> table = {
      {"s", 1.5707963267948966}, {"sdg", -1.5707963267948966}, {"t", 0.7853981633974483}, {"tdg", -0.7853981633974483}};
  return table;
}

// Gates that are their own inverse; inv @ leaves them unchanged.
const std::unordered_set<std::string>& SelfInverseNames() {
  static const std::unordered_set<std::string> table = {"x",  "y",  "z",    "h",     "cx", "cy",
                                                        "cz", "ch", "swap", "cswap", "ccx"};
  return table;
}

const std::unordered_map<std::string, std::string>& InverseNames() {
  // Pairs of gates that are inverse to each other; inv @ swaps the name and keeps the parameters.
  static const std::unordered_map<std::string, std::string> table = {{"s", "sdg"},     {"sdg", "s"},    {"t", "tdg"},
                                                                     {"tdg", "t"},     {"sx", "sxdg"},  {"sxdg", "sx"},
                                                                     {"csx", "csxdg"}, {"csxdg", "csx"}};
  return table;
}

// Indexed by the total control count. The caller refuses more than two controls before calling, so
// the index is 0, 1 or 2.
const char* ControlledIdName(int total_controls) {
  static const char* names[] = {"id", "cx", "ccx"};
  return names[total_controls];
}

// kNoGate with no qubits or body, returned when a controlled identity or a zero power leaves
// nothing to apply.
QoperationStatement EmptyApplication() {
  QoperationStatement s;
  s.kind = GateApplication;
  s.gateType = kNoGate;
  return s;
}

// Names produced by the rewrite are always the built-in gates: a user gate
// that happens to share one of these names never takes their place.
const GateDefinitionsMap& NoDefinitions() {
  static const GateDefinitionsMap empty;
  return empty;
}

// The rewritten call's parameters are already constants, so nothing needs a variable lookup.
const VariablesMap& NoVariables() {
  static const VariablesMap empty;
  return empty;
}

}  // namespace

// Flattens the three call forms into a name, evaluated parameters and operands: U has one target,
// and CX has its control then its target.
DecomposedGateCall DecomposeGateCall(const GateCall& call, const VariablesMap& variables) {
  DecomposedGateCall d;
  switch (call.which()) {
    case 0: {
      const auto& u = boost::get<UGateCall>(call);
      d.name = u.name;
      for (const auto& e : u.params) d.params.push_back(EvaluateGateParameter(e, variables));
      d.operands = {u.target};
      break;
    }
    case 1: {
      const auto& cx = boost::get<CXGateCall>(call);
      d.name = cx.name;
      d.operands = {cx.control, cx.target};
      break;
    }
    default: {
      const auto& named = boost::get<NamedGateCall>(call);
      if (named.which() == 0) {
        const auto& simple = boost::get<SimpleGateCall>(named);
        d.name = simple.name;
        d.operands = simple.operands;
      } else {
        const auto& exp = boost::get<ExpGateCall>(named);
        d.name = exp.name;
        for (const auto& e : exp.params) d.params.push_back(EvaluateGateParameter(e, variables));
        d.operands = exp.operands;
      }
      break;
    }
  }
  return d;
}

void ExpandCtrlModifier(std::string& name, std::vector<double>& params) {
  if (name == "gphase") {
    throw std::invalid_argument("Controlled global phase ('ctrl @ gphase') is not supported by the Circuit IR.");
  }
  // u is padded with zeros to three parameters and named cu, so u(a) becomes cu(a, 0, 0).
  if (name == "u") {
    if (params.size() < 3) params.resize(3, 0.0);
    name = "cu";
    return;
  }
  const auto& controlled = ControlledNames();
  // A table hit renames the gate. cx is itself a key, so two controls on x go x to cx to ccx.
  if (const auto it = controlled.find(name); it != controlled.end()) {
    name = it->second;
    return;
  }
  const auto& phases = PhaseAngles();
  // The parameters are replaced by the phase angle, so ctrl @ s becomes cp with the angle listed
  // for s.
  if (const auto it = phases.find(name); it != phases.end()) {
    params = {it->second};
    name = "cp";
    return;
  }
  throw std::invalid_argument("ctrl @ is not supported for the gate: " + name);
}

void ExpandInvModifier(std::string& name, std::vector<double>& params) {
  if (SelfInverseNames().count(name)) return;
  const auto& inverses = InverseNames();
  if (const auto it = inverses.find(name); it != inverses.end()) {
    name = it->second;
    return;
  }
  // For gates whose angles scale, negating every angle gives the inverse.
  if (ScalableAngleGateNames.count(name)) {
    for (auto& p : params) p = -p;
    return;
  }
  // U(θ, φ, λ) inverts to U(-θ, -λ, -φ): swapping then negating turns u(a, b, c) into (-a, -c,
  // -b).
  if (name == "u" || name == "cu") {
    if (params.size() < 3) params.resize(3, 0.0);
    std::swap(params[1], params[2]);
    for (auto& p : params) p = -p;
    return;
  }
  throw std::invalid_argument("inv @ is not supported for the gate: " + name);
}

void ExpandPowModifier(double k, std::string& name, std::vector<double>& params, int& repeat) {
  if (!std::isfinite(k)) {
    throw std::invalid_argument("pow(k) @ requires a finite exponent for the gate: " + name);
  }
  // A negative exponent inverts the gate first and then uses |k|, so pow(-2) @ s means sdg applied
  // twice.
  if (k < 0) {
    ExpandInvModifier(name, params);
    k = -k;
  }
  // A zero power makes the caller return an empty application. Any later power leaves repeat at 0,
  // since 0 times r is 0.
  if (k == 0) {
    repeat = 0;
    return;
  }
  // Gates with scalable angles absorb k into their angles, fractional k included, and keep repeat
  // unchanged.
  if (ScalableAngleGateNames.count(name)) {
    for (auto& p : params) p *= k;
    return;
  }
  const double r = std::round(k);
  if (std::fabs(k - r) > 1e-12) {
    throw std::invalid_argument("pow(k) @ with a fractional exponent is not supported for the gate: " + name);
  }
  // Both the single exponent and the accumulated product are capped. For a non-scalable gate,
  // pow(32) @ pow(32) reaches 1024 and passes, while pow(64) @ pow(32) throws.
  if (r > 1024 || static_cast<double>(repeat) * r > 1024) {
    throw std::invalid_argument("pow(k) @ with an exponent above 1024 is not supported for the gate: " + name);
  }
  repeat = repeat * static_cast<int>(r);
}

NamedGateCall MakeNamedGateCall(const std::string& name, const std::vector<double>& params,
                                const std::vector<Operand>& operands) {
  // A call without parameters takes the simple form, and one with parameters takes the expression
  // form holding constants.
  if (params.empty()) return SimpleGateCall{name, operands};
  ExpGateCall call;
  call.name = name;
  for (double p : params) call.params.emplace_back(Constant(p));
  call.operands = operands;
  return call;
}

// Control slots are numbered left to right across all ctrl and negctrl modifiers. ctrl @ negctrl @
// x gives [1], and negctrl(2) @ ctrl @ ... gives [0, 1].
std::vector<int> NegativeControlPositions(const std::vector<ModifierType>& modifiers) {
  std::vector<int> positions;
  int next = 0;
  for (const auto& m : modifiers) {
    if (m.kind != ModifierKind::Ctrl && m.kind != ModifierKind::Negctrl) continue;
    for (int i = 0; i < m.count; ++i, ++next) {
      if (m.kind == ModifierKind::Negctrl) positions.push_back(next);
    }
  }
  return positions;
}

QoperationStatement ExpandNegctrlModifier(const QoperationStatement& statement, const std::string& name,
                                          const std::vector<double>& params, const std::vector<int>& positions) {
  QoperationStatement n;
  n.kind = GateApplication;
  n.gateType = kNoGate;
  // The qubits come from the built statement, so broadcasting and pow repeats are already in
  // place.
  n.qubits = statement.qubits;
  const int m = GateQubitCount(statement.gateType);
  for (int i = 0; i < m; ++i) n.qubitNames.push_back("__negctrl_q" + std::to_string(i));
  auto formal = [&](int i) { return Operand(n.qubitNames[static_cast<size_t>(i)]); };
  // X gates on the negated slots before and after the gate make it act when those controls are 0,
  // and then restore them.
  for (int p : positions) n.body.emplace_back(NamedGateCall(SimpleGateCall{"x", {formal(p)}}));
  std::vector<Operand> all;
  for (int i = 0; i < m; ++i) all.push_back(formal(i));
  n.body.emplace_back(MakeNamedGateCall(name, params, all));
  for (int p : positions) n.body.emplace_back(NamedGateCall(SimpleGateCall{"x", {formal(p)}}));
  n.body_uses_builtin_gates = true;
  return n;
}

QoperationStatement AddModifiedGateExpr::operator()(const ModifiedGateCall& modified) const {
  // Without modifiers the call takes the plain path, where user definitions are allowed.
  if (modified.modifiers.empty()) {
    return BuildGateCallStatement(modified.call, quantumRegisters, gateDefinitions, variables);
  }
  DecomposedGateCall d = DecomposeGateCall(modified.call, variables);
  // The check uses the name as written, before alias normalization.
  if (gateDefinitions.count(d.name)) {
    throw std::invalid_argument("Gate modifiers cannot be applied to the user-defined gate: " + d.name);
  }
  std::string name = d.name;
  NormalizeGateAlias(name);
  int64_t total_controls = 0;
  // negctrl counts toward the two-control limit just as ctrl does.
  for (const auto& m : modified.modifiers) {
    if (m.kind == ModifierKind::Ctrl || m.kind == ModifierKind::Negctrl) total_controls += m.count;
  }
  if (total_controls > 2) {
    throw std::invalid_argument("ctrl @ with more than two controls is not supported, " +
                                std::to_string(total_controls) + " were requested for the gate: " + name);
  }
  // The operands are still checked as id, cx or ccx, so qubit counts and the control-equals-target
  // rule still apply.
  if (name == "id") {
    // A controlled identity is an identity: the call is validated as the gate
    // it would be, and produces nothing.
    const NamedGateCall check =
        MakeNamedGateCall(ControlledIdName(static_cast<int>(total_controls)), d.params, d.operands);
    BuildGateCallStatement(GateCall(check), quantumRegisters, NoDefinitions(), NoVariables());
    return EmptyApplication();
  }
  std::vector<double> params = d.params;
  int repeat = 1;
  // The modifier nearest the gate is applied first. For ctrl @ inv @ s, inv turns s into sdg, then
  // ctrl turns sdg into cp with the sdg angle.
  for (auto it = modified.modifiers.rbegin(); it != modified.modifiers.rend(); ++it) {
    switch (it->kind) {
      case ModifierKind::Ctrl:
      case ModifierKind::Negctrl:
        // negctrl is expanded exactly like ctrl here; its negation is added at the end.
        for (int i = 0; i < it->count; ++i) ExpandCtrlModifier(name, params);
        break;
      case ModifierKind::Inv:
        ExpandInvModifier(name, params);
        break;
      case ModifierKind::Pow:
        ExpandPowModifier(it->exponent, name, params, repeat);
        break;
    }
  }
  const NamedGateCall rewritten = MakeNamedGateCall(name, params, d.operands);
  // The statement is built even when repeat is 0, so pow(0) still validates its operands.
  QoperationStatement s = BuildGateCallStatement(GateCall(rewritten), quantumRegisters, NoDefinitions(), NoVariables());
  if (repeat == 0) return EmptyApplication();
  if (repeat > 1) {
    // pow(k) @ applies the k-th power to every group of a broadcast call: each
    // group is repeated k times in place, so (g1 g1 ... g2 g2 ...), never
    // (g1 g2 g1 g2 ...), which would differ when the groups overlap.
    const size_t m = static_cast<size_t>(GateQubitCount(s.gateType));
    if (m > 0) {
      // With repeat 2, m = 2 and qubits [0, 1, 2, 3], the result is [0, 1, 0, 1, 2, 3, 2, 3].
      const size_t groups = s.qubits.size() / m;
      // The product is compared in double before reserving, so a large repeat count cannot
      // overflow the size.
      if (static_cast<double>(groups) * repeat > static_cast<double>(kMaxExpandedOperations)) {
        throw std::invalid_argument(ExpansionLimitMessage());
      }
      std::vector<int32_t> repeated;
      repeated.reserve(s.qubits.size() * static_cast<size_t>(repeat));
      for (size_t g = 0; g < groups; ++g) {
        for (int r = 0; r < repeat; ++r) {
          repeated.insert(repeated.end(), s.qubits.begin() + static_cast<std::ptrdiff_t>(g * m),
                          s.qubits.begin() + static_cast<std::ptrdiff_t>((g + 1) * m));
        }
      }
      s.qubits = std::move(repeated);
    }
  }
  // Negative controls are handled last and wrap the final statement, using the rewritten name and
  // parameters.
  const auto positions = NegativeControlPositions(modified.modifiers);
  if (positions.empty()) return s;
  return ExpandNegctrlModifier(s, name, params, positions);
}

}  // namespace qasm
