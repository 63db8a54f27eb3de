// Whole programs, OpenQASM 2 and 3, written here: text -> circuit operations
// or the exact error message.
#include "qasm/qasm_to_circ.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "circuits/circuit.h"
#include "circuits/conditional.h"
#include "circuits/measurements.h"
#include "circuits/quantum_gates.h"
#include "circuits/reset.h"
#include "qasm/semantic_actions.h"

namespace {

using Ops = std::vector<std::string>;

// Entry i is the printed name of gate code i, for codes 0 through 29, in the order of the circuit
// model's gate types. Aliases therefore print under their base name, as phase prints as p and CX
// as cx.
const char* kGateNames[] = {"p",    "x",   "y",   "z",   "h",  "s",   "sdg",   "t",  "tdg",   "sx",
                            "sxdg", "k",   "rx",  "ry",  "rz", "u",   "swap",  "cx", "cy",    "cz",
                            "cp",   "crx", "cry", "crz", "ch", "csx", "csxdg", "cu", "cswap", "ccx"};

std::string Num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.12g", v);
  return buf;
}

// Formats a gate as "name(p1,p2,...) q1 q2 ...", with the parenthesised list only when there are
// parameters. The reference dynamic_cast throws std::bad_cast for an operation that is not a
// quantum gate. U gates carry four parameters, which is why every u and cu call prints with a
// trailing fourth value.
std::string DescribeGate(const Circuits::IOperation<double>& op) {
  const auto& gate = dynamic_cast<const Circuits::IQuantumGate<double>&>(op);
  std::string s = kGateNames[static_cast<int>(gate.GetGateType())];
  const auto params = gate.GetParams();
  if (!params.empty()) {
    s += "(";
    for (size_t i = 0; i < params.size(); ++i) s += (i ? "," : "") + Num(params[i]);
    s += ")";
  }
  for (auto q : op.AffectedQubits()) s += " " + std::to_string(q);
  return s;
}

// Formats an EqualCondition as "if(bit=value,...) " with a trailing space so the wrapped operation
// can be appended directly. GetBits and GetExpectedValues are read as parallel lists of equal
// length.
std::string DescribeCondition(const Circuits::ICondition& c) {
  const auto& eq = dynamic_cast<const Circuits::EqualCondition&>(c);
  std::string s = "if(";
  for (size_t i = 0; i < eq.GetBits().size(); ++i) {
    s += (i ? "," : "") + std::to_string(eq.GetBits()[i]) + "=" + (eq.GetExpectedValues()[i] ? "1" : "0");
  }
  return s + ") ";
}

// Pairs the i-th affected qubit with the i-th affected bit as "q>b", so "measure q -> c" on two
// qubits prints "measure 0>0 1>1".
std::string DescribeMeasure(const Circuits::IOperation<double>& op) {
  std::string s = "measure";
  const auto qubits = op.AffectedQubits();
  const auto bits = op.AffectedBits();
  for (size_t i = 0; i < qubits.size(); ++i) s += " " + std::to_string(qubits[i]) + ">" + std::to_string(bits[i]);
  return s;
}

// One string per circuit operation, in circuit order. A conditional operation prints its condition
// followed by its wrapped gate or measurement. Any other kind prints "?", so it fails the
// comparison instead of being skipped.
Ops Describe(const Circuits::Circuit<double>& circuit) {
  Ops out;
  for (const auto& op : circuit.GetOperations()) {
    using T = Circuits::OperationType;
    switch (op->GetType()) {
      case T::Gate:
        out.push_back(DescribeGate(*op));
        break;
      case T::Measurement:
        out.push_back(DescribeMeasure(*op));
        break;
      case T::ConditionalGate: {
        const auto& c = dynamic_cast<const Circuits::IConditionalOperation<double>&>(*op);
        out.push_back(DescribeCondition(*c.GetCondition()) + DescribeGate(*c.GetOperation()));
        break;
      }
      case T::ConditionalMeasurement: {
        const auto& c = dynamic_cast<const Circuits::IConditionalOperation<double>&>(*op);
        out.push_back(DescribeCondition(*c.GetCondition()) + DescribeMeasure(*c.GetOperation()));
        break;
      }
      case T::Reset: {
        std::string s = "reset";
        for (auto q : op->AffectedQubits()) s += " " + std::to_string(q);
        out.push_back(s);
        break;
      }
      case T::Delay:
        // Only the first affected qubit is printed, so a delay on a whole register must appear as
        // one operation per qubit, as delay[100ns] q does in the cases below. Durations print in
        // seconds, while a delay(3) without a unit keeps its number.
        out.push_back("delay(" + Num(op->GetDelay()) + ") " + std::to_string(op->AffectedQubits().at(0)));
        break;
      default:
        out.push_back("?");
    }
  }
  return out;
}

// label names the case in failure output.
struct ProgramCase {
  const char* label;
  std::string text;
  Ops expected;
};

// Q3 puts the translator in OpenQASM 3 mode (qubit and bit declarations, modifiers, '^' as XOR),
// and Q2 in OpenQASM 2 mode ('^' as power).
const std::string Q3 = "OPENQASM 3.0;\ninclude \"stdgates.inc\";\n";
const std::string Q2 = "OPENQASM 2.0;\ninclude \"qelib1.inc\";\n";

// Each text must translate to exactly these operations. In OpenQASM 3, 2^3 is 2 XOR 3 = 1, and 1 +
// 2^3 is (1+2) XOR 3 = 0, while ** is right-associative, so 2**3**2 = 512. u1(0.5) becomes
// u(0,0,0.5) and u2(a,b) becomes u(pi/2,a,b). A register condition spreads over its bits lowest
// first: d holds bits 2..4 after c's 0..1, so d == 5 (binary 101) gives 2=1,3=0,4=1. An else
// branch becomes the same bit tested for 0.
TEST(QasmToCirc, ProgramsTranslateToCircuits) {
  // Angles computed with Python: math.pi/2 = 1.5707963267949, etc.
  const std::vector<ProgramCase> cases = {
      {"bell",
       Q2 + "qreg q[2];\ncreg c[2];\nh q[0];\ncx q[0],q[1];\nmeasure q -> c;\n",
       {"h 0", "cx 0 1", "measure 0>0 1>1"}},
      {"no header", "qreg q[3]; h q;", {"h 0", "h 1", "h 2"}},
      {"cx broadcast", Q2 + "qreg a[2]; qreg b[1]; cx a, b[0];", {"cx 0 2", "cx 1 2"}},
      {"CX register pairs", Q2 + "qreg a[2]; qreg b[2]; CX a, b;", {"cx 0 2", "cx 1 3"}},
      {"U form", Q2 + "qreg q[1]; U(pi/2, 0, pi) q[0];", {"u(1.57079632679,0,3.14159265359,0) 0"}},
      {"u1 u2 u3",
       Q2 + "qreg q[1]; u1(0.5) q[0]; u2(0.25, 0.5) q[0]; u3(1, 2, 3) q[0];",
       {"u(0,0,0.5,0) 0", "u(1.57079632679,0.25,0.5,0) 0", "u(1,2,3,0) 0"}},
      {"cu1 cu3",
       Q2 + "qreg q[2]; cu1(0.5) q[0], q[1]; cu3(1,2,3) q[1], q[0];",
       {"cu(0,0,0.5,0) 0 1", "cu(1,2,3,0) 1 0"}},
      {"qasm2 caret is power",
       Q2 + "qreg q[1]; rx(2^3) q[0]; rx(-2^2) q[0]; rx(2^-1) q[0];",
       {"rx(8) 0", "rx(-4) 0", "rx(0.5) 0"}},
      {"qasm3 caret is xor",
       Q3 + "qubit q; rx(2^3) q; rx(1 + 2^3) q; rx(2**3) q; rx(2**3**2) q; rx(-2**2) q;",
       {"rx(1) 0", "rx(0) 0", "rx(8) 0", "rx(512) 0", "rx(-4) 0"}},
      {"associativity",
       Q2 + "qreg q[1]; rz(1 - 2 - 3) q[0]; rz(8 / 2 / 2) q[0]; rz(2 * 3 + 4 * 5) q[0];",
       {"rz(-4) 0", "rz(2) 0", "rz(26) 0"}},
      // Python: math.sin(math.pi/6)+math.cos(0) = 1.5; math.sqrt(2)*math.log(math.exp(1)) = 1.4142135623730951;
      // math.tan(0.3)/math.exp(0.1) = 0.279899013402
      {"functions",
       Q2 + "qreg q[1]; rx(sin(pi/6)+cos(0)) q[0]; ry(sqrt(2)*ln(exp(1))) q[0]; rz(tan(0.3)/exp(0.1)) q[0];",
       {"rx(1.5) 0", "ry(1.41421356237) 0", "rz(0.279899013402) 0"}},
      {"numbers",
       Q2 + "qreg q[1]; rx(.5) q[0]; rx(5.) q[0]; rx(1e-1) q[0]; rx(2.5E+1) q[0];",
       {"rx(0.5) 0", "rx(5) 0", "rx(0.1) 0", "rx(25) 0"}},
      {"condition register",
       Q2 + "qreg q[1]; creg c[2]; creg d[3]; if (d == 5) x q[0]; if (c == 2) measure q[0] -> c[1];",
       {"if(2=1,3=0,4=1) x 0", "if(0=0,1=1) measure 0>1"}},
      {"braced if else",
       Q3 + "qubit[1] q; bit[2] c; c[1] = measure q[0]; if (c[1]) { x q[0]; h q[0]; } else { z q[0]; }",
       {"measure 0>1", "if(1=1) x 0", "if(1=1) h 0", "if(1=0) z 0"}},
      {"braced bit tests", Q3 + "qubit[2] q; bit[2] c; if (!c[0] && c[1]) { cx q[0], q[1]; }", {"if(0=0,1=1) cx 0 1"}},
      {"braced register",
       Q3 + "qubit[1] q; bit[2] c; if (c == 1) { x q[0]; measure q[0] -> c[0]; }",
       {"if(0=1,1=0) x 0", "if(0=1,1=0) measure 0>0"}},
      {"user gate",
       Q2 + "gate g(t) a, b { rx(t/2) a; cx a, b; }\nqreg q[2];\ng(1.0) q[0], q[1];",
       {"rx(0.5) 0", "cx 0 1"}},
      {"user gate broadcast", Q2 + "gate g a, b { cx a, b; }\nqreg q[2]; qreg r[2];\ng q, r;", {"cx 0 2", "cx 1 3"}},
      {"user gate calls later gate", Q2 + "gate g a { k2 a; }\ngate k2 b { h b; }\nqreg q[1]; g q[0];", {"h 0"}},
      {"user gate named like builtin", Q2 + "gate h a { x a; }\nqreg q[1]; h q[0];", {"x 0"}},
      {"conditional nested user gates",
       Q2 + "gate in a { y a; }\ngate out a, b { in a; cz a, b; }\nqreg q[2]; creg c[1];\n"
            "if (c == 1) out q[0], q[1];",
       {"if(0=1) y 0", "if(0=1) cz 0 1"}},
      {"gate body barrier and formal index",
       Q2 + "gate g a, b { barrier a, b; x a[0]; }\nqreg q[2]; g q[1], q[0];",
       {"x 1"}},
      {"no effect",
       Q3 + "qubit[2] q; id q[0]; gphase(0.3); barrier q; barrier; pow(0) @ h q[0]; ctrl @ id q[0], q[1];",
       {}},
      {"delay units",
       Q3 + "qubit[2] q; delay[100ns] q; delay[2us] q[1]; delay(3) q[0]; delay[1.5ms] q[0];",
       {"delay(1e-07) 0", "delay(1e-07) 1", "delay(2e-06) 1", "delay(3) 0", "delay(0.0015) 0"}},
      {"reset", Q2 + "qreg q[2]; reset q; reset q[1];", {"reset 0 1", "reset 1"}},
      {"qasm3 declarations",
       Q3 + "qubit a; qubit[2] b; bit c; bit[2] d; x b[1]; d = measure b; c[0] = measure a;",
       {"x 2", "measure 1>1 2>2", "measure 0>0"}},
      {"modifiers",
       Q3 + "qubit[3] q;\nctrl @ x q[0], q[1];\nctrl(2) @ x q[0], q[1], q[2];\nctrl @ s q[1], q[2];\n"
            "inv @ s q[0];\ninv @ rx(0.5) q[0];\npow(0.5) @ rz(1) q[2];\npow(-1) @ t q[1];",
       {"cx 0 1", "ccx 0 1 2", "cp(1.57079632679) 1 2", "sdg 0", "rx(-0.5) 0", "rz(0.5) 2", "tdg 1"}},
      {"negctrl",
       Q3 + "qubit[3] q;\nnegctrl @ x q[0], q[1];\nctrl @ negctrl @ x q[0], q[1], q[2];",
       {"x 0", "cx 0 1", "x 0", "x 1", "ccx 0 1 2", "x 1"}},
      // Regression: U and CX accept modifiers.
      {"ctrl U and CX",
       Q3 + "qubit[3] q;\nctrl @ U(0.1, 0.2, 0.3) q[0], q[1];\nctrl @ CX q[0], q[1], q[2];\ninv @ U(1, 2, 3) q[0];",
       {"cu(0.1,0.2,0.3,0) 0 1", "ccx 0 1 2", "u(-1,-3,-2,0) 0"}},
      // Regression: synthetic X gates of negctrl and rewritten names resolve to
      // built-in gates, whatever the program declares before or after.
      {"negctrl ignores user x",
       Q3 + "qubit[2] q;\nnegctrl @ z q[0], q[1];\ngate x a { h a; }\nx q[0];",
       {"x 0", "cz 0 1", "x 0", "h 0"}},
      {"ctrl ignores user cx", Q3 + "gate cx a, b { h a; }\nqubit[2] q;\nctrl @ x q[0], q[1];", {"cx 0 1"}},
      // Regression: pow(k) @ on a broadcast call repeats the gate per group.
      {"pow per group", Q3 + "qubit[2] a; qubit[2] b;\npow(2) @ cx a, b;", {"cx 0 2", "cx 0 2", "cx 1 3", "cx 1 3"}},
      {"pow negctrl",
       Q3 + "qubit[2] q;\npow(2) @ negctrl @ x q[0], q[1];",
       {"x 0", "cx 0 1", "x 0", "x 0", "cx 0 1", "x 0"}},
      // Regression: line comments wherever white space may stand.
      {"line comments",
       "// leading\nOPENQASM 2.0; // after version\n// before include\ninclude \"qelib1.inc\"; // x\n"
       "gate g a { // in body\n x a; // after call\n}\nqreg q[2]; // decl\ng q[0];"
       "cx q[0], // mid statement\n q[1];\n// trailing",
       {"x 0", "cx 0 1"}},
      {"block comments",
       "/* a */ OPENQASM 2.0; /* b */ include\t/* c */ \"qelib1.inc\"; qreg /* d */ q[1]; h /* e */ q[0]; /* end */",
       {"h 0"}},
      {"trailing whitespace and comments", Q2 + "qreg q[1]; x q[0]; \n  /* done */ \n", {"x 0"}},
      {"empty", "", {}},
      {"only whitespace", " \n\t /* c */ \n", {}},
      {"qelib1 spellings",
       Q2 + "qreg q[3];\nid q[0]; x q[0]; y q[0]; z q[0]; h q[0]; s q[0]; sdg q[0]; t q[0]; tdg q[0];\n"
            "sx q[0]; sxdg q[0]; k q[0]; rx(1) q[0]; ry(1) q[0]; rz(1) q[0]; p(1) q[0]; u(1,2,3) q[0];\n"
            "swap q[0], q[1]; cy q[0], q[1]; cz q[0], q[1]; cp(1) q[0], q[1]; crx(1) q[0], q[1];\n"
            "cry(1) q[0], q[1]; crz(1) q[0], q[1]; ch q[0], q[1]; csx q[0], q[1]; csxdg q[0], q[1];\n"
            "cu(1,2,3,4) q[0], q[1]; cswap q[0], q[1], q[2]; ccx q[0], q[1], q[2];",
       {"x 0",        "y 0",          "z 0",      "h 0",     "s 0",       "sdg 0",           "t 0",
        "tdg 0",      "sx 0",         "sxdg 0",   "k 0",     "rx(1) 0",   "ry(1) 0",         "rz(1) 0",
        "p(1) 0",     "u(1,2,3,0) 0", "swap 0 1", "cy 0 1",  "cz 0 1",    "cp(1) 0 1",       "crx(1) 0 1",
        "cry(1) 0 1", "crz(1) 0 1",   "ch 0 1",   "csx 0 1", "csxdg 0 1", "cu(1,2,3,4) 0 1", "cswap 0 1 2",
        "ccx 0 1 2"}},
      {"stdgates spellings",
       Q3 + "qubit[2] q;\nphase(0.25) q[0]; cphase(0.5) q[0], q[1]; sdag q[0]; tdag q[0]; sxdag q[0];\n"
            "csxdag q[0], q[1]; U(1,2,3) q[0]; u3(1,2,3) q[1]; CX q[0], q[1]; cu3(1,2,3) q[1], q[0];",
       {"p(0.25) 0", "cp(0.5) 0 1", "sdg 0", "tdg 0", "sxdg 0", "csxdg 0 1", "u(1,2,3,0) 0", "u(1,2,3,0) 1", "cx 0 1",
        "cu(1,2,3,0) 1 0"}},
  };
  // One translator serves every case, so each parse must start from an empty state.
  // TranslationsAreIndependent checks this directly.
  qasm::QasmToCirc<double> translator;
  for (const auto& c : cases) {
    const std::string label = c.label;
    // The result converts to false when translation failed. ASSERT stops at the first failing
    // program, since Describe would dereference the result.
    const auto circuit = translator.ParseAndTranslate(c.text);
    ASSERT_TRUE(circuit) << label << ": " << translator.GetErrorMessage();
    // Success must also leave Failed() false and no error message.
    EXPECT_FALSE(translator.Failed()) << label;
    EXPECT_TRUE(translator.GetErrorMessage().empty()) << label;
    // Operations are compared in order, so the expected lists also fix the order of expansion, as
    // in the negctrl sandwich x, cx, x.
    EXPECT_EQ(Describe(*circuit), c.expected) << label;
  }
}

struct ErrorCase {
  const char* label;
  std::string text;
  std::string message;
};

// Every text must fail with no circuit, Failed() set and this exact message. Index checks use the
// half-open range [0, size), so both q[2] and q[-1] in a two-qubit register are refused. A
// register condition must fit the register: 2 bits hold 0..3, so c == 4 is refused. Parser
// failures begin "Error: Unparsed input remaining:" and quote the rest of the text from the
// statement that did not parse.
TEST(QasmToCirc, ProgramsFailWithExactMessages) {
  // Common tail of the messages for stdgates-only names under OPENQASM 2.0. The phase and gphase
  // cases each append their own hint.
  const std::string q3only = "' is an OpenQASM 3 stdgates.inc gate and is not available under 'OPENQASM 2.0;'";
  const std::vector<ErrorCase> cases = {
      {"minor missing", "OPENQASM 2;\nqreg q[1];",
       "OpenQASM 2 requires an explicit minor version, as in 'OPENQASM 2.0;'."},
      {"major 4", "OPENQASM 4.0;", "Unsupported OpenQASM major version 4. Only versions 2.x and 3.x are supported."},
      {"bad include", "OPENQASM 2.0;\ninclude \"other.inc\";",
       "Unsupported OpenQASM include 'other.inc'. Only qelib1.inc and stdgates.inc are recognized prelude markers."},
      {"index", Q2 + "qreg q[2]; h q[2];", "Quantum register 'q' index 2 is out of range [0, 2)."},
      {"negative index", Q2 + "qreg q[2]; h q[-1];", "Quantum register 'q' index -1 is out of range [0, 2)."},
      {"undeclared", Q2 + "h q[0];", "Undeclared quantum register 'q'."},
      {"duplicate", Q2 + "qreg q[2]; qreg q[1];", "Duplicate declaration of 'q'."},
      {"conflict", Q2 + "qreg q[2]; creg q[1];", "Declaration of 'q' conflicts with an existing quantum register."},
      {"size 0", Q2 + "qreg q[0];", "Quantum register 'q' must have a positive size."},
      {"measure width", Q2 + "qreg q[2]; creg c[3]; measure q -> c;", "Measurement operands must have the same width."},
      {"missing semicolon", Q2 + "qreg q[1];\nh q[0]\nx q[0];", "Error: Unparsed input remaining: 'h q[0]\nx q[0];'"},
      {"stray text", Q2 + "qreg q[1]; x q[0]; @@@", "Error: Unparsed input remaining: '@@@'"},
      {"unterminated block", Q2 + "qreg q[1]; /* never closed", "Error: Unparsed input remaining: '/* never closed'"},
      {"lowercase header", "openqasm 2.0;", "Error: Unparsed input remaining: 'openqasm 2.0;'"},
      {"cx three operands", Q2 + "qreg a[3]; cx a[0], a[1], a[2];", "Gate cx requires exactly 2 qubits"},
      {"CX same", Q2 + "qreg a[2]; CX a[1], a[1];", "Control and target qubits cannot be the same for CX gate"},
      // Regression: repeated qubits are refused for every multi-qubit gate.
      {"cz same", Q2 + "qreg q[2]; cz q[0],q[0];",
       "Gate cz cannot be applied to qubit 0 more than once in one application"},
      {"swap same register", Q2 + "qreg a[2]; swap a,a;",
       "Gate swap cannot be applied to qubit 0 more than once in one application"},
      {"user gate same qubit", Q2 + "gate g a, b { cx a, b; }\nqreg q[2]; g q[1], q[1];",
       "Gate g cannot be applied to qubit 1 more than once in one application"},
      {"cphase same", Q3 + "qubit q; cphase(0.5) q, q;",
       "Gate cphase cannot be applied to qubit 0 more than once in one application"},
      {"phase in qasm2", Q2 + "qreg q[1]; phase(0.1) q[0];", "'phase" + q3only + "; the qelib1.inc spelling is 'p'"},
      {"gphase in qasm2", Q2 + "qreg q[1]; gphase(0.1);", "'gphase" + q3only + " (it has no qelib1.inc equivalent)"},
      {"rx no params", Q2 + "qreg q[1]; rx q[0];", "Gate rx requires parameters"},
      {"inf param", Q2 + "qreg q[1]; rx(1/0) q[0];", "Gate parameters must be finite, got: inf"},
      {"opaque applied", Q2 + "opaque secret(a) q;\nqreg r[1]; secret(1) r[0];",
       "Unsupported gate with parameters: secret"},
      {"unknown gate", Q2 + "qreg q[1]; foo q[0];", "Unsupported gate without parameters: foo"},
      {"register without size", Q2 + "qreg q;", "Unsupported gate without parameters: qreg"},
      {"measure no target q2", Q2 + "qreg q[1]; measure q;",
       "A measurement without a classical target ('measure q;') is not supported: every measurement must name the "
       "classical bit that receives its result, as in 'measure q -> c;' or 'c = measure q;'"},
      {"measure no target q3", Q3 + "qubit q; measure q;",
       "A measurement without a classical target ('measure q;') is not supported: every measurement must name the "
       "classical bit that receives its result, as in 'measure q -> c;' or 'c = measure q;'"},
      {"body modifier", Q3 + "gate g a { ctrl @ x a; }",
       "Gate modifiers (ctrl, negctrl, inv, pow) are not supported inside a gate declaration body"},
      {"modifier on user gate", Q3 + "gate g a { x a; }\nqubit q; inv @ g q;",
       "Gate modifiers cannot be applied to the user-defined gate: g"},
      {"three controls", Q3 + "qubit[4] q; ctrl(3) @ x q[0], q[1], q[2], q[3];",
       "ctrl @ with more than two controls is not supported, 3 were requested for the gate: x"},
      {"ctrl count", Q3 + "qubit[2] q; ctrl(1.5) @ x q[0], q[1];",
       "The control count of ctrl(n) @ / negctrl(n) @ must be a positive whole number, got: 1.500000"},
      {"pow fractional", Q3 + "qubit q; pow(0.5) @ x q;",
       "pow(k) @ with a fractional exponent is not supported for the gate: x"},
      {"pow above", Q3 + "qubit q; pow(40) @ pow(40) @ x q;",
       "pow(k) @ with an exponent above 1024 is not supported for the gate: x"},
      {"ctrl gphase", Q3 + "qubit q; ctrl @ gphase(0.1) q;",
       "Controlled global phase ('ctrl @ gphase') is not supported by the Circuit IR."},
      {"dt delay", Q3 + "qubit q; delay[10dt] q;",
       "OpenQASM 'dt' unit delays require hardware timing context and are not supported without a target waveform "
       "configuration."},
      {"negative delay", Q3 + "qubit q; delay[-1ns] q;", "Delay duration must be finite and nonnegative"},
      {"conditional reset", Q2 + "qreg q[1]; creg c[1]; if (c == 1) reset q[0];",
       "Conditional 'reset' (if ( ... ) reset q[i];) is not supported: the circuit representation has no conditional "
       "reset operation."},
      {"condition value", Q2 + "qreg q[1]; creg c[2]; if (c == 4) x q[0];",
       "Condition value 4 does not fit classical register 'c' of width 2."},
      {"else on register", Q3 + "qubit q; bit[2] c; if (c == 1) { x q; } else { h q; }",
       "'else' on a register-comparison condition (if (c == 1) { ... } else { ... }) is not supported: it would "
       "require "
       "a not-equal condition, and no such primitive exists. Only single-bit conditions (if (c[i]) { ... } else { ... "
       "}) "
       "support 'else'."},
      // Not a declaration (no formal qubit): read as a call of a gate named "gate".
      {"gate without qubits", Q2 + "gate g() { }", "Unsupported gate without parameters: gate"},
      {"unbound variable", Q3 + "input float theta; qubit q; rx(theta) q;", "Variable not found: theta"},
      {"variable in body", Q3 + "input float theta; gate g a { rx(theta) a; } qubit q; g q;",
       "Variable not found: theta"},
      {"xor fractional", Q3 + "qubit q; rx(2.5 ^ 1) q;", "Bitwise XOR ('^') requires integer operands, got: 2.500000"},
      {"huge register", Q2 + "qreg q[2147483647];", "Quantum register allocation exceeds supported maximum."},
      {"huge total", Q2 + "qreg a[10000000]; qreg b[10000000];",
       "Quantum register allocation exceeds supported maximum."},
      // Regression: cyclic gate definitions are refused instead of recursing forever.
      {"self cycle", Q2 + "gate a q { a q; }\nqreg r[1]; a r[0];",
       "Gate 'a' is instantiated within its own definition (directly or through other gates), which is not supported."},
      {"mutual cycle", Q2 + "gate a q { b q; }\ngate b q { a q; }\nqreg r[1]; a r[0];",
       "Gate 'a' is instantiated within its own definition (directly or through other gates), which is not supported."},
  };
  // The same translator is reused after every failure, so a failed parse must leave nothing that
  // changes the next one.
  qasm::QasmToCirc<double> translator;
  for (const auto& c : cases) {
    const auto circuit = translator.ParseAndTranslate(c.text);
    EXPECT_FALSE(circuit) << c.label;
    EXPECT_TRUE(translator.Failed()) << c.label;
    // The message is compared whole, so any change of wording in the translator shows up here.
    EXPECT_EQ(translator.GetErrorMessage(), c.message) << c.label;
  }
}

// Each OpenQASM 3 construct that the translator does not model has its own message. Under OpenQASM
// 2 the same statement is read as ordinary text and must fail with some other message.
TEST(QasmToCirc, UnsupportedQasm3ConstructsAreRefused) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"for uint i in [0:3] { x q; }", "OpenQASM 3 'for' loops are not supported."},
      {"while (c == 0) { x q; }", "OpenQASM 3 'while' loops are not supported."},
      {"def f(qubit a) { x a; }", "OpenQASM 3 subroutine definitions ('def') are not supported."},
      {"let r = q;", "OpenQASM 3 register aliases ('let') are not supported."},
      {"duration d = 10ns;", "OpenQASM 3 duration declarations ('duration') are not supported."},
      {"box { x q; }", "OpenQASM 3 box blocks ('box') are not supported."},
      {"array[int[32], 2] a;", "OpenQASM 3 array declarations ('array') are not supported."},
      {"output bit b;", "OpenQASM 3 output declarations ('output') are not supported."},
      {"const int n = 2;", "OpenQASM 3 constant declarations ('const') are not supported."},
      {"extern f(int) -> int;", "OpenQASM 3 external subroutines ('extern') are not supported."},
      {"stretch s;", "OpenQASM 3 stretch declarations ('stretch') are not supported."},
      {"pragma something", "OpenQASM 3 pragma statements are not supported."},
      {"defcal x $0 { }", "OpenQASM 3 calibration definitions ('defcal') are not supported."},
  };
  qasm::QasmToCirc<double> translator;
  for (const auto& [statement, message] : cases) {
    // The prefix declares q, so statements that use q fail for their construct and not for an
    // undeclared register.
    EXPECT_FALSE(translator.ParseAndTranslate(Q3 + "qubit q;\n" + statement));
    EXPECT_EQ(translator.GetErrorMessage(), message) << statement;
    // In OpenQASM 2 mode the keyword is no keyword: the text is read, if at
    // all, as a gate call, and fails as such.
    EXPECT_FALSE(translator.ParseAndTranslate(Q2 + "qreg q[1];\n" + statement));
    // Only that the messages differ is checked; the OpenQASM 2 message itself is not pinned down.
    EXPECT_NE(translator.GetErrorMessage(), message) << statement;
  }
  // "define" is no keyword: it is read as a gate call.
  EXPECT_FALSE(translator.ParseAndTranslate(Q3 + "qubit q; define q;"));
  EXPECT_EQ(translator.GetErrorMessage(), "Unsupported gate without parameters: define");
}

// Lexical and ordering rules of the grammar: text -> ops, or text -> message.
TEST(QasmToCirc, GrammarEdgeCases) {
  // A case expects either ops, when message is empty, or this exact failure message.
  struct Case {
    const char* label;
    std::string text;
    Ops ops;              // when message is empty
    std::string message;  // expected failure
  };
  // Prefix of every parse failure. The quoted part that follows is the rest of the text from where
  // parsing stopped to the end.
  const std::string unparsed = "Error: Unparsed input remaining: '";
  // Identifiers must begin lower-case in OpenQASM 2, while OpenQASM 3 allows upper case and
  // underscores. The header needs a space before an unbroken number, and "OPENQASM 3" alone is
  // accepted. Includes may only come before statements. The unit sec and an OpenQASM 2 barrier
  // without operands are not read. x() is the same as x. rx(0.1) without an operand and cx(0.1)
  // fail in the gate checks, not the parser. NaN reads as a literal and is then refused as
  // non-finite. A conditional barrier yields nothing.
  const std::vector<Case> cases = {
      {"upper-case identifier in qasm2", Q2 + "qreg Q[1];", {}, unparsed + "qreg Q[1];'"},
      {"upper-case identifier in qasm3", Q3 + "qubit Phase; x Phase;", {"x 0"}, ""},
      {"underscore identifier in qasm3", Q3 + "qubit _a; x _a;", {"x 0"}, ""},
      {"header followed by block comment", "OPENQASM/* c */2.0;", {}, unparsed + "OPENQASM/* c */2.0;'"},
      {"header with digit", "OPENQASM2.0;", {}, unparsed + "OPENQASM2.0;'"},
      {"header with space in number", "OPENQASM 2 .0;", {}, unparsed + "OPENQASM 2 .0;'"},
      {"major 3 alone", "OPENQASM 3; qubit q; x q;", {"x 0"}, ""},
      {"stdgates under 2.0", "OPENQASM 2.0; include \"stdgates.inc\"; qreg q[1]; x q[0];", {"x 0"}, ""},
      {"empty include name", "OPENQASM 2.0; include \"\";", {}, unparsed + "include \"\";'"},
      {"include after statement", Q2 + "qreg q[1]; include \"qelib1.inc\";", {}, unparsed + "include \"qelib1.inc\";'"},
      {"unit sec", Q3 + "qubit q; delay[1sec] q;", {}, unparsed + "delay[1sec] q;'"},
      {"delay without operands", Q3 + "qubit q; delay(5);", {}, "Unsupported gate with parameters: delay"},
      // The body does not parse (pi, then "vot"), so the text is read as a call of
      // a gate named "gate".
      {"variable named like pi",
       Q3 + "gate g(pivot) a { rx(pivot) a; } qubit q; g(1) q;",
       {},
       "Unsupported gate without parameters: gate"},
      {"ln alone is a variable", Q2 + "qreg q[1]; rx(ln) q[0];", {}, "Variable not found: ln"},
      {"barrier without operands in qasm2", Q2 + "qreg q[1]; barrier;", {}, unparsed + "barrier;'"},
      {"barrier without operands in qasm3", Q3 + "qubit q; barrier ; x q;", {"x 0"}, ""},
      {"qubit in qasm2", Q2 + "qubit[2] q;", {}, unparsed + "qubit[2] q;'"},
      {"indexed bit compared", Q3 + "qubit q; bit[2] c; if (c[0] == 1) x q;", {}, unparsed + "if (c[0] == 1) x q;'"},
      {"ctrl in qasm2", Q2 + "qreg q[2]; ctrl @ x q[0], q[1];", {}, unparsed + "ctrl @ x q[0], q[1];'"},
      {"simple call with empty parens", Q2 + "qreg q[1]; x() q[0];", {"x 0"}, ""},
      {"gate with empty parens and body", Q2 + "gate g() a { } qreg q[1]; g q[0];", {}, ""},
      {"parameterised gate on no operands", Q2 + "qreg q[1]; rx(0.1);", {}, "Gate rx requires exactly 1 qubits"},
      {"cx without space", Q2 + "qreg q[2]; cx(0.1) q[0], q[1];", {}, "This gate does not allow one parameter: cx"},
      {"u with two operands", Q2 + "qreg q[2]; U(1,2,3) q[0], q[1];", {}, unparsed + "U(1,2,3) q[0], q[1];'"},
      {"define is no keyword", Q3 + "qubit q; gate define a { x a; } define q;", {"x 0"}, ""},
      {"nan and infinity literals", Q2 + "qreg q[1]; rx(NaN) q[0];", {}, "Gate parameters must be finite, got: nan"},
      {"reset with parameters is a gate call",
       Q2 + "qreg q[1]; reset(1) q[0];",
       {},
       "Unsupported gate with parameters: reset"},
      {"measure arrow", Q2 + "qreg q[2]; creg c[2]; measure q[1] -> c[0];", {"measure 1>0"}, ""},
      {"negated and plain bit tests with else",
       Q3 + "qubit q; bit[2] c; if (!c[0]) { x q; } else { y q; }",
       {"if(0=0) x 0", "if(0=1) y 0"},
       ""},
      {"barrier or delay under condition", Q2 + "qreg q[1]; creg c[1]; if (c == 1) barrier q;", {}, ""},
      {"crlf line ends",
       "// c\r\nOPENQASM 2.0;\r\ninclude \"qelib1.inc\"; // d\r\nqreg q[1];\r\nx q[0]; // e\r\n",
       {"x 0"},
       ""},
      {"comment at end without line end", Q2 + "qreg q[1]; x q[0]; // last", {"x 0"}, ""},
      {"opaque declaration only", Q2 + "opaque o(a, b) q, r; qreg s[1];", {}, ""},
  };
  // Failure cases check the message only, not Failed().
  qasm::QasmToCirc<double> translator;
  for (const auto& c : cases) {
    const auto circuit = translator.ParseAndTranslate(c.text);
    if (c.message.empty()) {
      ASSERT_TRUE(circuit) << c.label << ": " << translator.GetErrorMessage();
      EXPECT_EQ(Describe(*circuit), c.ops) << c.label;
    } else {
      EXPECT_FALSE(circuit) << c.label;
      EXPECT_EQ(translator.GetErrorMessage(), c.message) << c.label;
    }
  }
}

// theta is a float and passes as 0.25. phi is an angle, so -1 wraps to 2π - 1 = 5.28318530718.
// GetInputs lists the declared names in declaration order.
TEST(QasmToCirc, InputsAreBoundByName) {
  qasm::QasmToCirc<double> translator;
  const std::string text = Q3 + "input float theta;\ninput angle phi;\nqubit q;\nrx(theta) q;\nrz(phi) q;";
  // Bindings match declarations by name, so their order does not matter.
  const auto circuit = translator.ParseAndTranslateWithInputs(text, {{"theta", 0.25}, {"phi", -1.0}});
  ASSERT_TRUE(circuit) << translator.GetErrorMessage();
  EXPECT_EQ(Describe(*circuit), (Ops{"rx(0.25) 0", "rz(5.28318530718) 0"}));
  EXPECT_EQ(translator.GetInputs(), (std::vector<std::string>{"theta", "phi"}));

  // Every binding needs a declaration, even when all the other bindings are valid.
  EXPECT_FALSE(translator.ParseAndTranslateWithInputs(text, {{"theta", 1}, {"phi", 1}, {"other", 2}}));
  EXPECT_EQ(translator.GetErrorMessage(), "No input declaration for binding 'other'.");

  // int[8] holds -128..127, so the value 128 is refused.
  EXPECT_FALSE(translator.ParseAndTranslateWithInputs(Q3 + "input int[8] n;\nqubit q;", {{"n", 128}}));
  EXPECT_EQ(translator.GetErrorMessage(), "Input binding 'n' does not fit its declared int[8] type.");

  // Inputs declared before a failure stay readable.
  EXPECT_FALSE(translator.ParseAndTranslate(Q3 + "input float a;\ninput bool[2] b;\ninput float c;"));
  EXPECT_EQ(translator.GetErrorMessage(), "Boolean input 'b' cannot have a width designator.");
  // Only a, declared before the failing b, remains; c is never reached.
  EXPECT_EQ(translator.GetInputs(), (std::vector<std::string>{"a"}));

  // Control counts and exponents take inputs too.
  const auto c2 = translator.ParseAndTranslateWithInputs(
      Q3 + "input int n;\nqubit[3] q;\nctrl(n) @ x q[0], q[1], q[2];", {{"n", 2}});
  ASSERT_TRUE(c2) << translator.GetErrorMessage();
  EXPECT_EQ(Describe(*c2), (Ops{"ccx 0 1 2"}));
}

// The second parse redefines g and must see none of the first: g now means h, and the input t is
// gone.
TEST(QasmToCirc, TranslationsAreIndependent) {
  qasm::QasmToCirc<double> translator;
  ASSERT_TRUE(translator.ParseAndTranslate(Q3 + "input float t; qubit[2] q; gate g a { x a; } g q[1];"));
  const auto second = translator.ParseAndTranslate(Q2 + "qreg q[1]; gate g a { h a; } g q[0];");
  ASSERT_TRUE(second) << translator.GetErrorMessage();
  EXPECT_EQ(Describe(*second), (Ops{"h 0"}));
  EXPECT_TRUE(translator.GetInputs().empty());
  // Version 2.0 comes from the Q2 header of the second text, not from the 3.0 of the first.
  EXPECT_EQ(translator.GetProgram().version, 2.0);
  // A failed parse leaves nothing for the next one.
  EXPECT_FALSE(translator.ParseAndTranslate(Q2 + "qreg q[1]; qreg q[1];"));
  // Declaring q here would be a duplicate if the failed parse's register had been kept.
  ASSERT_TRUE(translator.ParseAndTranslate(Q2 + "qreg q[2]; x q[1];"));
}

// Comments before the header go to program.comments. A comment after a statement becomes a Comment
// statement whose name holds its text. Includes are listed by file name.
TEST(QasmToCirc, ProgramRecordKeepsCommentsAndVersion) {
  qasm::QasmToCirc<double> translator;
  ASSERT_TRUE(
      translator.ParseAndTranslate("// one\n// two\nOPENQASM 3;\ninclude \"stdgates.inc\";\nqubit q; // three\nx q;"));
  const auto& program = translator.GetProgram();
  EXPECT_EQ(program.version, 3.0);
  // The text after the two slashes is kept as it stands, leading space included.
  EXPECT_EQ(program.comments, (std::vector<std::string>{" one", " two"}));
  EXPECT_EQ(program.includes, (std::vector<std::string>{"stdgates.inc"}));
  int comment_statements = 0;
  for (const auto& s : program.statements) {
    if (s.kind == qasm::Comment) {
      ++comment_statements;
      EXPECT_EQ(s.name, " three");
    }
  }
  EXPECT_EQ(comment_statements, 1);
  // A text without a header reads as version 2.0.
  ASSERT_TRUE(translator.ParseAndTranslate("qreg q[5]; x q[0];"));
  EXPECT_EQ(translator.GetProgram().version, 2.0);
}

// ---- hostile input ----

// Regression: deeply nested text is refused before the parser's recursion can
// exhaust the stack; long flat chains are refused by the tree-depth limit.
TEST(QasmToCirc, DeepNestingGivesCleanError) {
  // n = 100000 puts every text far past the limits. Parentheses, unary signs, ** chains and
  // OpenQASM 3 ^ chains all stop at the parser's nesting limit. The flat + chain builds a tree n +
  // 1 levels deep and stops at the expression-depth limit instead.
  qasm::QasmToCirc<double> translator;
  const int n = 100000;
  const std::string parens = Q2 + "qreg q[1]; rx(" + std::string(n, '(') + "1" + std::string(n, ')') + ") q[0];";
  EXPECT_FALSE(translator.ParseAndTranslate(parens));
  EXPECT_EQ(translator.GetErrorMessage(), qasm::ParseNestingMessage());

  const std::string signs = Q2 + "qreg q[1]; rx(" + std::string(n, '-') + "1) q[0];";
  EXPECT_FALSE(translator.ParseAndTranslate(signs));
  EXPECT_EQ(translator.GetErrorMessage(), qasm::ParseNestingMessage());

  std::string powers = Q3 + "qubit q; rx(1";
  for (int i = 0; i < n; ++i) powers += "**1";
  EXPECT_FALSE(translator.ParseAndTranslate(powers + ") q;"));
  EXPECT_EQ(translator.GetErrorMessage(), qasm::ParseNestingMessage());

  std::string xors = Q3 + "qubit q; rx(1";
  for (int i = 0; i < n; ++i) xors += "^1";
  EXPECT_FALSE(translator.ParseAndTranslate(xors + ") q;"));
  EXPECT_EQ(translator.GetErrorMessage(), qasm::ParseNestingMessage());

  std::string sums = Q2 + "qreg q[1]; rx(1";
  for (int i = 0; i < n; ++i) sums += "+1";
  EXPECT_FALSE(translator.ParseAndTranslate(sums + ") q[0];"));
  EXPECT_EQ(translator.GetErrorMessage(), qasm::ExpressionDepthMessage());

  // Within the limits everything still works.
  const int ok = qasm::kMaxParseNesting - 2;  // one level of parentheses counts once
  // With the nesting limit of 200, this wraps 0.5 in 198 pairs of parentheses, which must still
  // parse and evaluate.
  const std::string nested = Q2 + "qreg q[1]; rx(" + std::string(ok, '(') + "0.5" + std::string(ok, ')') + ") q[0];";
  const auto circuit = translator.ParseAndTranslate(nested);
  ASSERT_TRUE(circuit) << translator.GetErrorMessage();
  EXPECT_EQ(Describe(*circuit), (Ops{"rx(0.5) 0"}));
}

// The nesting limit keeps the parser's recursion small: text nested right up
// to it parses on a thread with a 1 MiB stack.
TEST(QasmToCirc, NestingLimitFitsInASmallStack) {
  // Shared between the test and the worker thread: the thread writes ok and message, and the test
  // reads them only after the join.
  struct Job {
    std::string text;
    bool ok = false;
    std::string message;
  };
  Job job;
  const int depth = qasm::kMaxParseNesting - 2;  // one level of parentheses counts once
  job.text = Q2 + "qreg q[1]; rx(" + std::string(depth, '(') + "-0.25" + std::string(depth, ')') + ") q[0];";
  // The stack size is set through thread attributes because std::thread offers no way to choose
  // it. A stack overflow would crash the whole test binary rather than fail this one test.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer's instrumented frames are several times larger.
  pthread_attr_setstacksize(&attr, 16 << 20);
#else
  pthread_attr_setstacksize(&attr, 1 << 20);
#endif
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create needs.
  // The translator is built inside the thread, so all of its parsing runs on the small stack.
  auto run = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    qasm::QasmToCirc<double> translator;
    j->ok = static_cast<bool>(translator.ParseAndTranslate(j->text));
    j->message = translator.GetErrorMessage();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  // Joining before the checks makes the thread's writes to job visible here and keeps job alive
  // for the thread's whole run.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(job.ok) << job.message;
}

// Regression: gate expansion is bounded by a documented operation count.
TEST(QasmToCirc, ExpansionBeyondLimitIsRefused) {
  // g0 emits 2 x gates and each g_i calls g_(i-1) twice, so g22 would expand to 2^23 = 8,388,608
  // gates.
  std::string text = Q2 + "gate g0 a { x a; x a; }\n";
  for (int i = 1; i <= 22; ++i) {
    const std::string prev = "g" + std::to_string(i - 1);
    text += "gate g" + std::to_string(i) + " a { " + prev + " a; " + prev + " a; }\n";
  }
  text += "qreg q[1]; g22 q[0];";
  qasm::QasmToCirc<double> translator;
  EXPECT_FALSE(translator.ParseAndTranslate(text));
  EXPECT_EQ(translator.GetErrorMessage(), qasm::ExpansionLimitMessage());

  // h broadcast over 16,000,000 qubits would emit one gate per qubit, 16 million operations.
  EXPECT_FALSE(translator.ParseAndTranslate(Q2 + "qreg q[16000000]; h q;"));
  EXPECT_EQ(translator.GetErrorMessage(), qasm::ExpansionLimitMessage());

  // pow(1024) repeats x on each of 10,000 qubits, which would be 10,240,000 operations.
  EXPECT_FALSE(translator.ParseAndTranslate(Q3 + "qubit[10000] q; pow(1024) @ x q;"));
  EXPECT_EQ(translator.GetErrorMessage(), qasm::ExpansionLimitMessage());

  // A long chain of distinct gates is bounded by the nesting depth.
  std::string chain = Q2 + "gate c0 a { x a; }\n";
  // Each c_i calls c_(i-1) once. The expansion stays a single gate, but the call chain is
  // kMaxGateNestingDepth + 6 definitions deep.
  for (int i = 1; i <= qasm::kMaxGateNestingDepth + 5; ++i) {
    chain += "gate c" + std::to_string(i) + " a { c" + std::to_string(i - 1) + " a; }\n";
  }
  chain += "qreg q[1]; c" + std::to_string(qasm::kMaxGateNestingDepth + 5) + " q[0];";
  EXPECT_FALSE(translator.ParseAndTranslate(chain));
  EXPECT_EQ(translator.GetErrorMessage(), "Gate definitions are nested more than " +
                                              std::to_string(qasm::kMaxGateNestingDepth) +
                                              " levels deep, which is not supported.");
}

// Regression: a user definition of cx, CX, u or U took no effect in the
// primitive call forms `cx a, b;` and `u(...) q;`: the built-in ran instead.
TEST(QasmToCirc, UserGateReplacesThePrimitiveForms) {
  // OpenQASM 2 names begin with a lower-case letter, so CX and U can be user
  // gates only in OpenQASM 3.
  const std::string bare = "OPENQASM 2.0;\n";
  // Both headers lack an include line.
  const std::string bare3 = "OPENQASM 3.0;\n";
  // A user definition must also serve the primitive call forms: a user cx replaces cx a, b, its
  // broadcasts and its calls inside other gates. A user U takes its parameters by position, so
  // U(0, 0.75, 0) gives rx(0.75). A user cx leaves CX built-in, and a user u leaves U built-in.
  const std::vector<ProgramCase> cases = {
      {"cx", bare + "gate cx a, b { cz a, b; } qreg q[2]; cx q[0], q[1];", {"cz 0 1"}},
      {"CX", bare3 + "gate CX a, b { cz a, b; } qubit[2] q; CX q[0], q[1];", {"cz 0 1"}},
      {"cx broadcast", bare + "gate cx a, b { cz a, b; } qreg q[2]; qreg r[2]; cx q, r;", {"cz 0 2", "cz 1 3"}},
      {"u",
       bare + "gate u(t, p, l) a { rz(t) a; ry(l) a; } qreg q[1]; u(0.5, 0, 0.25) q[0];",
       {"rz(0.5) 0", "ry(0.25) 0"}},
      {"U", bare3 + "gate U(t, p, l) a { rx(p) a; } qubit q; U(0, 0.75, 0) q;", {"rx(0.75) 0"}},
      {"in a body", bare + "gate cx a, b { cz a, b; } gate g a, b { cx a, b; } qreg q[2]; g q[0], q[1];", {"cz 0 1"}},
      // The other spelling stays the built-in.
      {"CX stays built-in", bare + "gate cx a, b { cz a, b; } qreg q[2]; CX q[0], q[1];", {"cx 0 1"}},
      {"U stays built-in", bare + "gate u(t, p, l) a { rz(t) a; } qreg q[1]; U(1, 2, 3) q[0];", {"u(1,2,3,0) 0"}},
  };
  for (const auto& c : cases) {
    // A fresh translator per case, so no definition carries over between cases.
    qasm::QasmToCirc<double> translator;
    const auto circuit = translator.ParseAndTranslate(c.text);
    ASSERT_TRUE(circuit) << c.label << ": " << translator.GetErrorMessage();
    EXPECT_EQ(Describe(*circuit), c.expected) << c.label;
  }
}

// Regression: a formal name given twice was accepted and the last binding won.
TEST(QasmToCirc, RepeatedFormalNamesAreRefused) {
  // A name may appear only once among a gate's parameters and formal qubits taken together, so
  // g(a) a clashes across the two lists.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gate g(t, t) a { rz(t) a; }", "Gate g declares the argument name 't' more than once."},
      {"gate g x, x { cz x, x; }", "Gate g declares the argument name 'x' more than once."},
      {"gate g(a) a { rz(a) a; }", "Gate g declares the argument name 'a' more than once."},
  };
  for (const auto& [gate, message] : cases) {
    qasm::QasmToCirc<double> translator;
    // The declaration alone must fail; the gate is never called.
    EXPECT_FALSE(translator.ParseAndTranslate(Q2 + gate + " qreg q[2];")) << gate;
    EXPECT_EQ(translator.GetErrorMessage(), message) << gate;
  }
}

// Regression: towers of gates whose innermost bodies create no operation were
// never stopped (40 levels of doubling take days); instantiations count too.
TEST(QasmToCirc, InstantiationsCountAgainstTheExpansionLimit) {
  // id and barrier bodies produce no operation, as the "no effect" case above shows, and the third
  // body is empty.
  for (const std::string innermost : {"id a;", "barrier a;", ""}) {
    std::string text = Q2 + "gate g0 a { " + innermost + " }\n";
    // Each level calls the one below twice, so g40 reaches g0 2^40 times, about 1.1 × 10^12, while
    // emitting nothing.
    for (int i = 1; i <= 40; ++i) {
      const std::string prev = "g" + std::to_string(i - 1);
      text += "gate g" + std::to_string(i) + " a { " + prev + " a; " + prev + " a; }\n";
    }
    qasm::QasmToCirc<double> translator;
    EXPECT_FALSE(translator.ParseAndTranslate(text + "qreg q[1]; g40 q[0];")) << innermost;
    EXPECT_EQ(translator.GetErrorMessage(), qasm::ExpansionLimitMessage()) << innermost;
  }
}

// Regression: the index lists that statements keep were unbounded; a few
// hundred `barrier q;` over 2^24 qubits reached 8 GiB before failing.
TEST(QasmToCirc, NamedOperandsAreBounded) {
  // per = 2^24 = 16,777,216, the size of q, and each barrier q lists all of those qubits.
  const int64_t per = int64_t{1} << 24;
  std::string text = Q2 + "qreg q[16777216];\n";
  // floor(kMaxResolvedOperands / per) + 1 barriers list more than kMaxResolvedOperands operands in
  // total, while one barrier fewer would stay within it.
  for (int64_t i = 0; i <= qasm::kMaxResolvedOperands / per; ++i) text += "barrier q;\n";
  qasm::QasmToCirc<double> translator;
  EXPECT_FALSE(translator.ParseAndTranslate(text));
  EXPECT_EQ(translator.GetErrorMessage(), qasm::OperandLimitMessage());
  // The count starts again with every parse.
  ASSERT_TRUE(translator.ParseAndTranslate(Q2 + "qreg q[2]; barrier q; h q[0];")) << translator.GetErrorMessage();
}

// Regression: parse-state faults that hid the real cause of an error.
TEST(QasmToCirc, ErrorsNameTheirRealCause) {
  qasm::QasmToCirc<double> translator;
  // An unterminated else block is unread text, not an unsupported else.
  EXPECT_FALSE(translator.ParseAndTranslate(Q3 + "bit[2] c; qubit q; if (c == 1) { x q; } else { x q;"));
  EXPECT_EQ(translator.GetErrorMessage(), "Error: Unparsed input remaining: 'else { x q;'");
  // A literal beyond the double range is a non-finite parameter.
  EXPECT_FALSE(translator.ParseAndTranslate(Q2 + "qreg q[1]; rz(1e309) q[0];"));
  const std::string overflow = translator.GetErrorMessage();
  EXPECT_FALSE(translator.ParseAndTranslate(Q2 + "qreg q[1]; rz(inf) q[0];"));
  EXPECT_EQ(overflow, translator.GetErrorMessage());
  // rfind with position 0 can match only at the start, so this checks that the message begins with
  // the prefix.
  EXPECT_EQ(overflow.rfind("Gate parameters must be finite, got: ", 0), 0u) << overflow;
  // Below the range a literal is zero, as the double conversion makes it.
  const auto tiny = translator.ParseAndTranslate(Q2 + "qreg q[1]; rz(1e-400) q[0];");
  ASSERT_TRUE(tiny) << translator.GetErrorMessage();
  EXPECT_EQ(Describe(*tiny), (Ops{"rz(0) 0"}));
  // 100 levels of parentheses are within the nesting limit of 200.
  const std::string parens = Q2 + "qreg q[1]; rx(" + std::string(100, '(') + "1" + std::string(100, ')') + ") q[0];";
  EXPECT_TRUE(translator.ParseAndTranslate(parens)) << translator.GetErrorMessage();
}

TEST(QasmToCirc, RandomBytesNeverCrash) {
  // A fixed seed makes the 400 trials the same on every run, since the standard fixes the output
  // sequence of std::mt19937.
  std::mt19937 rng(20261215);
  // An alphabet of OpenQASM fragments lets many texts get some way into the grammar before they
  // fail.
  const std::string alphabet = "qreg creg[]();,{}->=!&*/+-^@ \n\t\"/*xhcuUCXif0123456789.pi";
  qasm::QasmToCirc<double> translator;
  for (int trial = 0; trial < 400; ++trial) {
    // Odd trials start with the OpenQASM 3 header; the others have no header.
    std::string text = trial % 2 ? Q3 : "";
    const int len = 1 + static_cast<int>(rng() % 300);
    for (int i = 0; i < len; ++i) {
      // Every third trial uses arbitrary bytes, NUL and values above 127 included, instead of the
      // alphabet.
      text += trial % 3 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    }
    const auto circuit = translator.ParseAndTranslate(text);
    // Whatever the input, a missing circuit and Failed() must agree, and every failure must carry
    // a message.
    EXPECT_EQ(!circuit, translator.Failed());
    if (!circuit) {
      EXPECT_FALSE(translator.GetErrorMessage().empty());
    }
  }
}

}  // namespace
