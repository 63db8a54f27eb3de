#include "qasm/gate_tables.h"

#include <gtest/gtest.h>

namespace {

// Gate type codes of the circuit model: P 0, X 1, Y 2, Z 3, H 4, S 5, Sdg 6,
// T 7, Tdg 8, Sx 9, SxDag 10, K 11, Rx 12, Ry 13, Rz 14, U 15, Swap 16, CX 17,
// CY 18, CZ 19, CP 20, CRx 21, CRy 22, CRz 23, CH 24, CSx 25, CSxDag 26, CU 27,
// CSwap 28, CCX 29.
TEST(QasmGateTables, EveryNameAndAliasResolvesToItsCode) {
  const std::vector<std::pair<std::string, int>> table = {
      {"p", 0},
      {"phase", 0},
      {"x", 1},
      {"y", 2},
      {"z", 3},
      {"h", 4},
      {"s", 5},
      {"sdg", 6},
      {"sdag", 6},
      {"t", 7},
      {"tdg", 8},
      {"tdag", 8},
      {"sx", 9},
      {"sxdg", 10},
      {"sxdag", 10},
      {"k", 11},
      {"rx", 12},
      {"ry", 13},
      {"rz", 14},
      {"U", 15},
      {"u", 15},
      {"u3", 15},
      {"u1", 15},
      {"swap", 16},
      {"cx", 17},
      {"CX", 17},
      {"cy", 18},
      {"cz", 19},
      {"cp", 20},
      {"cphase", 20},
      {"crx", 21},
      {"cry", 22},
      {"crz", 23},
      {"ch", 24},
      {"csx", 25},
      {"csxdg", 26},
      {"csxdag", 26},
      {"cu", 27},
      {"cu3", 27},
      {"cu1", 27},
      {"cswap", 28},
      {"ccx", 29},
      // No code: names without a gate, and spellings that differ in case.
      {"id", 30},
      {"gphase", 30},
      {"u2", 30},
      {"cu2", 30},
      {"Rx", 30},
      {"H", 30},
      {"Cx", 30},
      {"", 30},
      {"ccz", 30}};
  for (const auto& [name, code] : table) EXPECT_EQ(qasm::GateTypeFromName(name), code) << name;
}

TEST(QasmGateTables, SetsHaveTheirMembers) {
  EXPECT_EQ(qasm::ParameterlessGateNames.size(), 26u);
  EXPECT_EQ(qasm::OneParameterGateNames.size(), 13u);
  EXPECT_EQ(qasm::MultiParameterGateNames.size(), 5u);
  EXPECT_EQ(qasm::ScalableAngleGateNames.size(), 8u);
  for (const char* n : {"gphase", "id", "CX", "U", "cu3", "phase", "cphase", "csxdag", "k"}) {
    EXPECT_TRUE(qasm::IsStandardGateName(n)) << n;
  }
  for (const char* n : {"u2", "cu2", "Rx", "ccz", "delay"}) EXPECT_FALSE(qasm::IsStandardGateName(n)) << n;
  EXPECT_TRUE(qasm::OneParameterGateNames.count("u1"));
  EXPECT_FALSE(qasm::OneParameterGateNames.count("u"));
  EXPECT_TRUE(qasm::MultiParameterGateNames.count("U"));
  EXPECT_FALSE(qasm::ScalableAngleGateNames.count("u1"));
}

TEST(QasmGateTables, AliasesNormaliseToBaseNames) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"phase", "p"},
      {"cphase", "cp"},
      {"u3", "u"},
      {"cu3", "cu"},
      {"sdag", "sdg"},
      {"sxdag", "sxdg"},
      {"tdag", "tdg"},
      {"csxdag", "csxdg"},
      // The OpenQASM 2 built-in spellings, so that modifiers accept them.
      {"U", "u"},
      {"CX", "cx"},
      // Left as they are.
      {"u1", "u1"},
      {"x", "x"},
      {"Phase", "Phase"}};
  for (auto [alias, base] : table) {
    std::string name = alias;
    qasm::NormalizeGateAlias(name);
    EXPECT_EQ(name, base) << alias;
  }
}

TEST(QasmGateTables, QubitCountsByCode) {
  for (int c = 0; c <= 15; ++c) EXPECT_EQ(qasm::GateQubitCount(c), 1);
  for (int c = 16; c <= 27; ++c) EXPECT_EQ(qasm::GateQubitCount(c), 2);
  EXPECT_EQ(qasm::GateQubitCount(28), 3);
  EXPECT_EQ(qasm::GateQubitCount(29), 3);
  EXPECT_EQ(qasm::GateQubitCount(30), 0);
  EXPECT_EQ(qasm::GateQubitCount(-1), 0);
}

}  // namespace
