/*
 * Holds the built-in gate name sets, maps each gate spelling to an integer type code, and rewrites
 * alternative spellings to one base name. IsStandardGateName tests membership in the three
 * parameter classes. GateTypeFromName looks up the code table, and GateQubitCount turns a code
 * into a qubit count by range. Synonyms share one code, so "tdag" and "tdg" both give 8.
 */
#include "qasm/gate_tables.h"

#include <unordered_map>

namespace qasm {

const std::unordered_set<std::string> ParameterlessGateNames = {
    "x", "y",    "z",  "h",  "s",  "sdg", "sdag", "t",   "tdg",   "tdag",   "sx",    "sxdg", "sxdag",
    "k", "swap", "cx", "CX", "cy", "cz",  "ch",   "csx", "csxdg", "csxdag", "cswap", "ccx",  "id"};

const std::unordered_set<std::string> OneParameterGateNames = {"p",   "rx", "ry",  "rz",    "cp",     "crx",   "cry",
                                                               "crz", "u1", "cu1", "phase", "cphase", "gphase"};

const std::unordered_set<std::string> MultiParameterGateNames = {"u", "U", "u3", "cu", "cu3"};

// Every member here is also in OneParameterGateNames.
const std::unordered_set<std::string> ScalableAngleGateNames = {"rx", "ry", "rz", "p", "cp", "crx", "cry", "crz"};

namespace {

// Several spellings share a code. u1 and cu1 take the codes of u and cu (15 and 27) although they
// sit in the one-parameter set. "id" and "gphase" have no entry, so they get 30.
const std::unordered_map<std::string, int32_t> kGateTypes = {
    {"p", 0},      {"phase", 0},   {"x", 1},     {"y", 2},    {"z", 3},    {"h", 4},      {"s", 5},
    {"sdg", 6},    {"sdag", 6},    {"t", 7},     {"tdg", 8},  {"tdag", 8}, {"sx", 9},     {"sxdg", 10},
    {"sxdag", 10}, {"k", 11},      {"rx", 12},   {"ry", 13},  {"rz", 14},  {"U", 15},     {"u", 15},
    {"u3", 15},    {"u1", 15},     {"swap", 16}, {"cx", 17},  {"CX", 17},  {"cy", 18},    {"cz", 19},
    {"cp", 20},    {"cphase", 20}, {"crx", 21},  {"cry", 22}, {"crz", 23}, {"ch", 24},    {"csx", 25},
    {"csxdg", 26}, {"csxdag", 26}, {"cu", 27},   {"cu3", 27}, {"cu1", 27}, {"cswap", 28}, {"ccx", 29}};

}  // namespace

bool IsStandardGateName(const std::string& name) {
  return ParameterlessGateNames.count(name) || OneParameterGateNames.count(name) || MultiParameterGateNames.count(name);
}

int32_t GateTypeFromName(const std::string& name) {
  const auto it = kGateTypes.find(name);
  // 30 is the same value as kNoGate in qasm_ast.h; lookups match case exactly, so "Cx" also gives
  // 30.
  return it == kGateTypes.end() ? 30 : it->second;
}

// The ranges follow the code table: cx (17) gives 2, ccx (29) gives 3, and the unknown code 30
// gives 0.
int GateQubitCount(int32_t gateType) {
  if (gateType >= 0 && gateType <= 15) return 1;
  if (gateType >= 16 && gateType <= 27) return 2;
  if (gateType == 28 || gateType == 29) return 3;
  return 0;
}

// Only exact spellings are rewritten; u1 and cu1 have no entry and keep their names, and a name
// not in the map is left as it is.
void NormalizeGateAlias(std::string& name) {
  static const std::unordered_map<std::string, std::string> aliases = {
      {"phase", "p"},    {"cphase", "cp"}, {"u3", "u"},         {"cu3", "cu"}, {"sdag", "sdg"},
      {"sxdag", "sxdg"}, {"tdag", "tdg"},  {"csxdag", "csxdg"}, {"U", "u"},    {"CX", "cx"}};
  const auto it = aliases.find(name);
  if (it != aliases.end()) name = it->second;
}

}  // namespace qasm
