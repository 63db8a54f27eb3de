"""OpenQASM text through the Python surface: QasmToCirc and the text forms of
simple_execute / simple_estimate, checked against circuits built gate by gate
and against the NumPy reference of numpy_reference.py."""

import itertools
import math
import random
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import tavrin
from tavrin.circuits import QuantumCircuit

import numpy_reference as ref
from conftest import assert_counts_follow, build_circuit, random_gates

SEED = 20261216
Q2 = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'
Q3 = 'OPENQASM 3.0;\ninclude "stdgates.inc";\n'
PARSE_FAILED = "Failed to parse QASM string."
PREFIX = "Failed to parse QASM string: "
N = 3
ALL_PAULIS = ["".join(p) for p in itertools.product("IXYZ", repeat=N)]


def header(version):
    return Q2 + f"qreg q[{N}];\n" if version == 2 else Q3 + f"qubit[{N}] q;\n"


def call(name, qubits, params):
    args = "(" + ", ".join(repr(float(a)) for a in params) + ")" if params else ""
    return f"{name}{args} " + ", ".join(f"q[{i}]" for i in qubits) + ";\n"


# A generic three-qubit state to act on, so that every gate is seen on more
# than a basis state (tomography below fixes the state up to a global phase).
PREP = [("ry", [0], [0.7]), ("rz", [0], [0.3]), ("ry", [1], [1.9]), ("cx", [0, 2], []), ("rx", [2], [0.4]),
        ("h", [1], []), ("cry", [1, 2], [0.8]), ("rz", [1], [-1.1])]


def reference(ops):
    model = ref.Reference(N)
    for name, qubits, params in ops:
        model.apply(name, qubits, params)
    return np.array([model.expectation(p) for p in ALL_PAULIS])


def estimate_text(text):
    return np.array(tavrin.simple_estimate(text, ALL_PAULIS)["expectation_values"])


# --- the text form is the circuit form -----------------------------------

def random_pair(rng, n, depth):
    """The same random circuit as a QuantumCircuit and as OpenQASM 2 text."""
    gates = random_gates(rng, n, depth)
    circuit = build_circuit(gates)
    text = Q2 + f"qreg q[{n}];\ncreg c[{n}];\n" + "".join(call(name, q, p) for name, q, p in gates)
    bits = [int(b) for b in rng.permutation(n)]
    circuit.measure([(q, b) for q, b in enumerate(bits)])
    text += "".join(f"measure q[{q}] -> c[{b}];\n" for q, b in enumerate(bits))
    return circuit, text


@pytest.mark.parametrize("method", [tavrin.SimulationType.Statevector,
                                    tavrin.SimulationType.DensityMatrix])
def test_text_form_matches_circuit_form(method):
    rng = np.random.default_rng(SEED)
    print("seed", SEED)
    for trial in range(3):
        circuit, text = random_pair(rng, 4, 30)
        config = tavrin.SimulatorConfig(simulation_type=method, seed=1234 + trial)
        from_circuit = tavrin.simple_execute(circuit, config, 2000)
        from_text = tavrin.simple_execute(text, config, 2000)
        assert from_text["counts"] == from_circuit["counts"]
        assert list(from_text) == list(from_circuit)
        assert (from_text["simulator"], from_text["method"]) == (from_circuit["simulator"], from_circuit["method"])
        observables = ["".join(rng.choice(list("IXYZ"), 4)) for _ in range(10)]
        unmeasured = text[: text.index("measure")]
        e_text = tavrin.simple_estimate(unmeasured, observables, config)["expectation_values"]
        e_circ = tavrin.simple_estimate(circuit, observables, config)["expectation_values"]
        np.testing.assert_allclose(e_text, e_circ, atol=1e-9)
        # The ';'-separated observables string is accepted by the text form too.
        e_joined = tavrin.simple_estimate(unmeasured, ";".join(observables), config=config)["expectation_values"]
        np.testing.assert_allclose(e_joined, e_circ, atol=1e-9)


def test_parse_and_translate_result_runs_like_a_built_circuit():
    rng = np.random.default_rng(SEED + 1)
    circuit, text = random_pair(rng, 3, 20)
    translator = tavrin.QasmToCirc()
    translated = translator.parse_and_translate(text)
    del translator  # the circuit does not depend on the translator
    assert isinstance(translated, QuantumCircuit)
    assert translated.num_qubits == 3
    config = tavrin.SimulatorConfig(seed=77)
    assert translated.execute(config, 500)["counts"] == circuit.execute(config, 500)["counts"]
    # A translated circuit can be extended from Python like any other.
    translated.x(5)
    assert translated.num_qubits == 6


def dynamic_distribution(n, nbits, program):
    """Exact distribution of the classical register after a dynamic circuit,
    by following every measurement branch of the NumPy reference. Steps:
    ("g", name, qubits, params), ("m", qubit, bit), ("r", qubit), and
    ("if", [(bit, value), ...], then_steps, else_steps)."""
    def run(steps, branches):
        for step in steps:
            out = []
            for weight, psi, bits in branches:
                if step[0] == "g":
                    out.append((weight, ref.apply_local(psi, n, step[1], step[2], step[3]), bits))
                elif step[0] in ("m", "r"):
                    q = step[1]
                    mask = np.array([(i >> q) & 1 for i in range(2 ** n)], dtype=bool)
                    for outcome in (0, 1):
                        part = np.where(mask == bool(outcome), psi, 0)
                        p = float(np.vdot(part, part).real)
                        if p < 1e-15:
                            continue
                        part = part / math.sqrt(p)
                        new_bits = list(bits)
                        if step[0] == "m":
                            new_bits[step[2]] = outcome
                        elif outcome:
                            part = ref.apply_local(part, n, "x", [q], [])
                        out.append((weight * p, part, tuple(new_bits)))
                else:
                    taken = all(bits[b] == v for b, v in step[1])
                    out.extend(run(step[2] if taken else step[3], [(weight, psi, bits)]))
            branches = out
        return branches

    psi = np.zeros(2 ** n, dtype=complex)
    psi[0] = 1
    dist = {}
    for weight, _, bits in run(program, [(1.0, psi, (0,) * nbits)]):
        key = "".join(str(b) for b in bits)
        dist[key] = dist.get(key, 0.0) + weight
    return dist


DYNAMIC_PROGRAMS = [
    ("register condition and reset",
     Q2 + "qreg q[2]; creg c[2];\nh q[0]; measure q[0] -> c[0];\nif (c == 1) x q[1];\n"
          "reset q[0]; ry(0.7) q[0];\nmeasure q[0] -> c[0]; measure q[1] -> c[1];\n",
     2, 2,
     [("g", "h", [0], []), ("m", 0, 0), ("if", [(0, 1), (1, 0)], [("g", "x", [1], [])], []),
      ("r", 0), ("g", "ry", [0], [0.7]), ("m", 0, 0), ("m", 1, 1)]),
    ("else and conditional measurement",
     Q3 + "qubit[3] q; bit[3] c;\nh q[0]; cx q[0], q[1];\nc[0] = measure q[0];\n"
          "if (c[0]) { rx(1.1) q[2]; } else { h q[2]; }\n"
          "if (!c[0]) { c[1] = measure q[2]; }\n"
          "ry(0.4) q[1]; c[2] = measure q[1];\n",
     3, 3,
     [("g", "h", [0], []), ("g", "cx", [0, 1], []), ("m", 0, 0),
      ("if", [(0, 1)], [("g", "rx", [2], [1.1])], [("g", "h", [2], [])]),
      ("if", [(0, 0)], [("m", 2, 1)], []),
      ("g", "ry", [1], [0.4]), ("m", 1, 2)]),
    ("multi-bit condition after resets",
     Q3 + "qubit[2] q; bit[2] c;\nh q[0]; h q[1];\nc[0] = measure q[0]; c[1] = measure q[1];\n"
          "reset q[0]; reset q[1];\nif (c[0] && !c[1]) { x q[0]; ry(0.9) q[1]; }\n"
          "c[0] = measure q[0]; c[1] = measure q[1];\n",
     2, 2,
     [("g", "h", [0], []), ("g", "h", [1], []), ("m", 0, 0), ("m", 1, 1), ("r", 0), ("r", 1),
      ("if", [(0, 1), (1, 0)], [("g", "x", [0], []), ("g", "ry", [1], [0.9])], []),
      ("m", 0, 0), ("m", 1, 1)]),
]


@pytest.mark.parametrize("method", [tavrin.SimulationType.Statevector, tavrin.SimulationType.DensityMatrix])
@pytest.mark.parametrize("label,text,n,nbits,steps", DYNAMIC_PROGRAMS, ids=[p[0] for p in DYNAMIC_PROGRAMS])
def test_dynamic_programs_follow_the_branching_reference(method, label, text, n, nbits, steps):
    shots = 4000
    print("seed", SEED)
    counts = tavrin.simple_execute(text, tavrin.SimulatorConfig(simulation_type=method, seed=SEED), shots)["counts"]
    dist = dynamic_distribution(n, nbits, steps)
    assert_counts_follow(counts, dist, shots, label)


def test_program_without_operations_runs_on_one_qubit():
    text = Q2 + "qreg q[5];\ncreg c[5];\n"
    empty = QuantumCircuit()
    assert tavrin.simple_execute(text, shots=64)["counts"] == tavrin.simple_execute(empty, shots=64)["counts"]
    assert tavrin.simple_estimate(text, ["Z"])["expectation_values"] == pytest.approx([1.0])


def test_five_qubit_register_using_only_the_first():
    circuit = tavrin.QasmToCirc().parse_and_translate(Q2 + "qreg q[5];\nx q[0];\n")
    assert circuit.num_qubits == 1


# --- hand-written gate definitions equal the built-ins ----------------------

# Fresh names, defined from U and CX alone as the preludes define them; a row
# is (built-in name, hand-made name, qubits, parameters).
DEFINITIONS = """\
gate my_u3(theta, phi, lambda) a { U(theta, phi, lambda) a; }
gate my_u2(phi, lambda) a { U(pi / 2, phi, lambda) a; }
gate my_u1(lambda) a { U(0, 0, lambda) a; }
gate my_cx c, t { CX c, t; }
gate my_x a { my_u3(pi, 0, pi) a; }
gate my_y a { my_u3(pi, pi / 2, pi / 2) a; }
gate my_z a { my_u1(pi) a; }
gate my_h a { my_u2(0, pi) a; }
gate my_s a { my_u1(pi / 2) a; }
gate my_sdg a { my_u1(-pi / 2) a; }
gate my_t a { my_u1(pi / 4) a; }
gate my_tdg a { my_u1(-pi / 4) a; }
gate my_sx a { my_sdg a; my_h a; my_sdg a; }
gate my_sxdg a { my_s a; my_h a; my_s a; }
gate my_rx(theta) a { my_u3(theta, -pi / 2, pi / 2) a; }
gate my_ry(theta) a { my_u3(theta, 0, 0) a; }
gate my_rz(phi) a { my_u1(phi) a; }
gate my_cz a, b { my_h b; my_cx a, b; my_h b; }
gate my_cy a, b { my_sdg b; my_cx a, b; my_s b; }
gate my_ch a, b { my_h b; my_sdg b; my_cx a, b; my_h b; my_t b; my_cx a, b; my_t b; my_h b; my_s b; my_x b; my_s a; }
gate my_swap a, b { my_cx a, b; my_cx b, a; my_cx a, b; }
gate my_cp(lambda) a, b { my_u1(lambda / 2) a; my_cx a, b; my_u1(-lambda / 2) b; my_cx a, b; my_u1(lambda / 2) b; }
gate my_crz(lambda) a, b { my_u1(lambda / 2) b; my_cx a, b; my_u1(-lambda / 2) b; my_cx a, b; }
gate my_cry(lambda) a, b { my_u3(lambda / 2, 0, 0) b; my_cx a, b; my_u3(-lambda / 2, 0, 0) b; my_cx a, b; }
gate my_crx(lambda) a, b { my_u1(pi / 2) b; my_cx a, b; my_u3(-lambda / 2, 0, 0) b; my_cx a, b; my_u3(lambda / 2, -pi / 2, 0) b; }
gate my_cu3(theta, phi, lambda) c, t { my_u1((lambda + phi) / 2) c; my_u1((lambda - phi) / 2) t; my_cx c, t; my_u3(-theta / 2, 0, -(phi + lambda) / 2) t; my_cx c, t; my_u3(theta / 2, phi, 0) t; }
gate my_ccx a, b, c { my_h c; my_cx b, c; my_tdg c; my_cx a, c; my_t c; my_cx b, c; my_tdg c; my_cx a, c; my_t b; my_t c; my_h c; my_cx a, b; my_t a; my_tdg b; my_cx a, b; }
gate my_cswap a, b, c { my_cx c, b; my_ccx a, b, c; my_cx c, b; }
"""

HAND_MADE = [
    ("x", "my_x", [1], []), ("y", "my_y", [0], []), ("z", "my_z", [2], []), ("h", "my_h", [1], []),
    ("s", "my_s", [0], []), ("sdg", "my_sdg", [2], []), ("t", "my_t", [1], []), ("tdg", "my_tdg", [0], []),
    ("sx", "my_sx", [2], []), ("sxdg", "my_sxdg", [1], []), ("rx", "my_rx", [0], [0.83]),
    ("ry", "my_ry", [1], [-1.27]), ("rz", "my_rz", [2], [2.2]), ("p", "my_u1", [0], [0.61]),
    ("u", "my_u3", [1], [0.5, 1.3, -0.7]), ("cx", "my_cx", [2, 0], []), ("cz", "my_cz", [0, 1], []),
    ("cy", "my_cy", [1, 2], []), ("ch", "my_ch", [2, 1], []), ("swap", "my_swap", [0, 2], []),
    ("cp", "my_cp", [1, 0], [1.1]), ("crz", "my_crz", [0, 2], [-0.9]), ("cry", "my_cry", [2, 1], [1.4]),
    ("crx", "my_crx", [1, 2], [0.35]), ("cu", "my_cu3", [0, 1], [0.9, -0.4, 1.6]),
    ("ccx", "my_ccx", [0, 1, 2], []), ("ccx", "my_ccx", [2, 0, 1], []), ("cswap", "my_cswap", [1, 2, 0], []),
]


@pytest.mark.parametrize("version", [2, 3])
@pytest.mark.parametrize("builtin, hand, qubits, params", HAND_MADE)
def test_hand_defined_gate_equals_builtin(version, builtin, hand, qubits, params):
    prep = "".join(call(name, q, p) for name, q, p in PREP)
    ref_params = params + [0.0] if builtin == "u" else params
    # the reference's cu takes a fourth (global-phase) angle
    ref_params = params + [0.0] if builtin == "cu" else ref_params
    expected = reference(PREP + [(builtin, qubits, ref_params)])
    builtin_call = call("cu3" if builtin == "cu" else builtin, qubits, params)
    with_builtin = estimate_text(header(version) + prep + builtin_call)
    with_definition = estimate_text(header(version) + DEFINITIONS + prep + call(hand, qubits, params))
    np.testing.assert_allclose(with_builtin, expected, atol=1e-9)
    np.testing.assert_allclose(with_definition, expected, atol=1e-9)


def test_stdgates_spellings_equal_qelib1_spellings():
    prep = "".join(call(name, q, p) for name, q, p in PREP)
    pairs = [("phase(0.4) q[1];", "p(0.4) q[1];"), ("cphase(0.4) q[0], q[2];", "cp(0.4) q[0], q[2];"),
             ("sdag q[2];", "sdg q[2];"), ("tdag q[0];", "tdg q[0];"), ("sxdag q[1];", "sxdg q[1];")]
    for oq3, oq2 in pairs:
        np.testing.assert_allclose(estimate_text(header(3) + prep + oq3), estimate_text(header(2) + prep + oq2),
                                   atol=1e-9)


# --- gate modifiers ---------------------------------------------------------

MODIFIERS = [
    ("inv @ s q[1];", [("sdg", [1], [])]),
    ("inv @ t q[0];", [("tdg", [0], [])]),
    ("inv @ sx q[2];", [("sxdg", [2], [])]),
    ("inv @ rx(0.7) q[0];", [("rx", [0], [-0.7])]),
    ("ctrl @ x q[0], q[2];", [("cx", [0, 2], [])]),
    ("ctrl @ h q[2], q[1];", [("ch", [2, 1], [])]),
    ("ctrl @ rz(0.9) q[1], q[0];", [("crz", [1, 0], [0.9])]),
    ("ctrl(2) @ x q[2], q[0], q[1];", [("ccx", [2, 0, 1], [])]),
    ("ctrl @ ctrl @ x q[0], q[1], q[2];", [("ccx", [0, 1, 2], [])]),
    ("ctrl @ swap q[1], q[0], q[2];", [("cswap", [1, 0, 2], [])]),
    ("negctrl @ x q[0], q[1];", [("x", [0], []), ("cx", [0, 1], []), ("x", [0], [])]),
    ("pow(2) @ s q[2];", [("z", [2], [])]),
    ("pow(2) @ sx q[1];", [("x", [1], [])]),
    ("pow(3) @ t q[0];", [("t", [0], []), ("t", [0], []), ("t", [0], [])]),
    ("pow(0.5) @ rz(1.2) q[1];", [("rz", [1], [0.6])]),
    ("pow(-1) @ s q[0];", [("sdg", [0], [])]),
    ("inv @ pow(2) @ t q[2];", [("sdg", [2], [])]),
]


@pytest.mark.parametrize("statement, equivalent", MODIFIERS)
def test_modifier_forms_match_reference(statement, equivalent):
    prep = "".join(call(name, q, p) for name, q, p in PREP)
    expected = reference(PREP + equivalent)
    np.testing.assert_allclose(estimate_text(header(3) + prep + statement), expected, atol=1e-9)


# --- input bindings ---------------------------------------------------------

INPUTS = Q3 + "input float theta;\ninput angle phi;\ninput int[8] reps;\nqubit[1] q;\nrx(theta) q[0];\nrz(phi) q[0];\n"


def test_parse_and_translate_with_bindings_matches_reference():
    translator = tavrin.QasmToCirc()
    circuit = translator.parse_and_translate(INPUTS, {"theta": 0.8, "phi": -1.0, "reps": 3})
    assert translator.get_inputs() == ["theta", "phi", "reps"]
    assert not translator.failed() and translator.get_error_message() == ""
    psi = ref.rz(2 * math.pi - 1.0) @ ref.rx(0.8) @ np.array([1, 0], dtype=complex)
    expected = [float(np.real(np.vdot(psi, ref.PAULI[p] @ psi))) for p in "XYZ"]
    np.testing.assert_allclose(circuit.estimate(["X", "Y", "Z"])["expectation_values"], expected, atol=1e-12)
    # Keyword names work.
    again = translator.parse_and_translate(qasm_str=INPUTS, params={"theta": 0.8, "phi": -1.0})
    np.testing.assert_allclose(again.estimate(["X", "Y", "Z"])["expectation_values"], expected, atol=1e-12)


@pytest.mark.parametrize("params, message", [
    ({}, "Variable not found: theta"),
    ({"theta": 0.1, "phi": 0.2, "extra": 1.0}, "No input declaration for binding 'extra'."),
    ({"theta": 0.1, "phi": 0.2, "reps": 128}, "Input binding 'reps' does not fit its declared int[8] type."),
    ({"theta": 0.1, "phi": 0.2, "reps": 2.5}, "Input binding 'reps' must be an integer value."),
    ({"theta": math.inf, "phi": 0.2}, "Input binding 'theta' must be finite."),
])
def test_binding_failures(params, message):
    translator = tavrin.QasmToCirc()
    with pytest.raises(ValueError) as err:
        translator.parse_and_translate(INPUTS, params)
    assert str(err.value) == PREFIX + message
    assert translator.failed() and translator.get_error_message() == message


def test_text_forms_use_no_bindings():
    # The run forms translate without bindings: a gate using an input fails.
    with pytest.raises(ValueError) as err:
        tavrin.simple_execute(INPUTS)
    assert str(err.value) == PARSE_FAILED
    with pytest.raises(ValueError) as err:
        tavrin.simple_estimate(INPUTS, ["Z"])
    assert str(err.value) == PARSE_FAILED
    # Declared but unused inputs are fine.
    assert tavrin.simple_estimate(Q3 + "input float theta;\nqubit q;\nx q;", "Z")["expectation_values"] == [-1.0]


def test_bad_params_type_is_type_error():
    translator = tavrin.QasmToCirc()
    for params in ({"theta": "x"}, {1: 0.5}, [("theta", 0.5)], None):
        with pytest.raises(TypeError):
            translator.parse_and_translate(INPUTS, params)
    assert not translator.failed()  # nothing ran


# --- failures and their messages --------------------------------------------

ERRORS = [
    (Q2 + "qreg q[2];\nx q[0];\n} stray", "Error: Unparsed input remaining: '} stray'"),
    (Q2 + "qreg q[2];\nx q[0]\nh q[1];", "Error: Unparsed input remaining: 'x q[0]\nh q[1];'"),
    ("OPENQASM 4.0;", "Unsupported OpenQASM major version 4. Only versions 2.x and 3.x are supported."),
    ("OPENQASM 2;", "OpenQASM 2 requires an explicit minor version, as in 'OPENQASM 2.0;'."),
    ('OPENQASM 2.0;\ninclude "other.inc";',
     "Unsupported OpenQASM include 'other.inc'. Only qelib1.inc and stdgates.inc are recognized prelude markers."),
    (Q2 + "qreg q[2147483647];", "Quantum register allocation exceeds supported maximum."),
    # Regression: a condition value past 32 bits was reported as unparsed
    # input, as if the program's syntax were wrong.
    (Q2 + "qreg q[1];\ncreg c[40];\nif(c==2147483648) x q[0];\nh q[0];",
     "Error: The integer 2147483648 is outside the supported range of integers (-2147483648 to 2147483647): "
     "'if(c==2147483648) x q[0];'"),
    (Q2 + "qreg q[1];\ncreg c[80];\nif(c==000123456789012345678901) x q[0];",
     "Error: The integer 123456789012345678901 is outside the supported range of integers "
     "(-2147483648 to 2147483647): 'if(c==000123456789012345678901) x q[0];'"),
    (Q2 + "gate a q { b q; }\ngate b q { a q; }\nqreg r[1]; a r[0];",
     "Gate 'a' is instantiated within its own definition (directly or through other gates), which is not supported."),
    (Q3 + "input float theta; qubit q; rx(theta) q;", "Variable not found: theta"),
]


@pytest.mark.parametrize("text, message", ERRORS)
def test_error_messages(text, message):
    translator = tavrin.QasmToCirc()
    assert not translator.failed() and translator.get_error_message() == ""
    with pytest.raises(ValueError) as err:
        translator.parse_and_translate(text)
    assert str(err.value) == PREFIX + message
    assert translator.failed()
    assert translator.get_error_message() == message
    # The run forms raise their own message, without the parser's.
    for run in (lambda: tavrin.simple_execute(text), lambda: tavrin.simple_estimate(text, ["Z"])):
        with pytest.raises(ValueError) as err:
            run()
        assert str(err.value) == PARSE_FAILED
    # A good text afterwards clears the failure.
    translator.parse_and_translate(Q2 + "qreg q[1];\nh q[0];")
    assert not translator.failed() and translator.get_error_message() == ""


def test_state_cleared_between_translations():
    translator = tavrin.QasmToCirc()
    translator.parse_and_translate(Q3 + "input float a; input float b; qubit[4] q; gate g x { h x; }")
    assert translator.get_inputs() == ["a", "b"]
    # Redeclaring what the first text declared is fine; its inputs are gone.
    circuit = translator.parse_and_translate(Q3 + "qubit[1] q; gate g x { x x; } g q[0];")
    assert translator.get_inputs() == []
    assert circuit.estimate("Z")["expectation_values"] == [-1.0]
    # After a failure, the inputs declared before it stay readable.
    with pytest.raises(ValueError):
        translator.parse_and_translate(Q3 + "input float c; input int[0] d;")
    assert translator.get_inputs() == ["c"]


def test_bad_estimate_observables_after_good_text():
    with pytest.raises(TypeError):
        tavrin.simple_estimate(Q2 + "qreg q[1];", 5)
    # The text is looked at first.
    with pytest.raises(ValueError):
        tavrin.simple_estimate("nonsense", 5)


def test_wrong_argument_types():
    for first in (7, None, b'OPENQASM 2.0;', tavrin.SimulatorConfig()):
        with pytest.raises(TypeError):
            tavrin.simple_execute(first)
        with pytest.raises(TypeError):
            tavrin.simple_estimate(first, ["Z"])
    with pytest.raises(TypeError):
        tavrin.QasmToCirc().parse_and_translate(b"OPENQASM 2.0;")
    with pytest.raises(TypeError):
        tavrin.simple_execute(Q2, shots=1.5)


def test_signatures_and_docstrings():
    doc = tavrin.QasmToCirc.parse_and_translate.__doc__
    assert "params: dict[str, float] = {}" in doc
    assert doc.endswith(
        "Parse an OpenQASM string and translate it into a circuit.\n\nArgs:\n"
        "    qasm_str: The QASM program text.\n"
        "    params: Optional dict binding QASM3 `input` declarations (str -> float) at parse time.")
    assert tavrin.QasmToCirc.get_inputs.__doc__.endswith(
        "The names declared by QASM3 `input` statements, in declaration order.")
    forms = tavrin.simple_execute.__doc__.splitlines()
    assert forms[0].startswith("simple_execute(circuit: tavrin.circuits.QuantumCircuit")
    assert forms[1].startswith("simple_execute(qasm_circuit: str, config: tavrin.SimulatorConfig")
    assert forms[1].endswith("shots: int = 1024) -> dict")
    forms = tavrin.simple_estimate.__doc__.splitlines()
    assert forms[1].startswith("simple_estimate(qasm_circuit: str, observables: object, config:")


# --- hostile input ----------------------------------------------------------

NESTING = "Expression nesting exceeds the supported depth of 200."
UNPARSED = "Error: Unparsed input remaining: '"


def hostile_cases():
    """(label, text, the message parse_and_translate reports, or None when the
    program is valid; a message ending in '...' is a prefix)."""
    deep = 100000
    chain = "".join(f"gate c{i} a {{ c{i - 1} a; }}\n" for i in range(1, 600))
    return [
        ("parentheses", Q2 + "qreg q[1]; rx(" + "(" * deep + "1" + ")" * deep + ") q[0];", NESTING),
        ("signs", Q2 + "qreg q[1]; rx(" + "-" * deep + "1) q[0];", NESTING),
        ("powers", Q3 + "qubit q; rx(1" + "**1" * deep + ") q;", NESTING),
        ("nested if", Q3 + "qubit q; if (" * 2000 + "x q;", UNPARSED + "if (qubit q; if (..."),
        ("register size overflow", Q2 + "qreg q[99999999999999999999999];",
         "Unsupported gate without parameters: qreg"),
        ("registers past the maximum", Q2 + "qreg a[10000000]; qreg b[10000000];",
         "Quantum register allocation exceeds supported maximum."),
        ("pow expansion", Q3 + "qubit[10000] q; pow(1024) @ x q;",
         "The OpenQASM program expands to more than 4194304 circuit operations, which is not supported."),
        ("huge pow exponent", Q3 + "qubit q; pow(1e300) @ rz(1) q;", None),
        ("self instantiation", Q2 + "gate a q { a q; }\nqreg r[1]; a r[0];",
         "Gate 'a' is instantiated within its own definition (directly or through other gates), which is not "
         "supported."),
        ("nesting chain", Q2 + "gate c0 a { x a; }\n" + chain + "qreg q[1]; c599 q[0];",
         "Gate definitions are nested more than 256 levels deep, which is not supported."),
        ("open braces", Q2 + "qreg q[1]; " + "{" * 50000, UNPARSED + "{{{{..."),
        ("NUL byte", "OPENQASM 2.0;\x00qreg q[1];", UNPARSED + "\x00qreg q[1];'"),
        ("version overflow", "OPENQASM 99999999999999999999.0;", UNPARSED + "OPENQASM 99999999999999999999.0;'"),
        ("literal overflow", Q2 + "qreg q[1]; rx(1e999999) q[0];", "Gate parameters must be finite, got: inf"),
        ("condition overflow", Q2 + "qreg q[1]; creg c[1]; if (c == 99999999999999999999999) x q[0];",
         "Error: The integer 99999999999999999999999 is outside the supported range of integers "
         "(-2147483648 to 2147483647): 'if (c == 99999999999999999999999) x q[0];'"),
        ("empty-bodied tower", Q2 + "gate g0 a { }\n" + "".join(
            f"gate g{i} a {{ g{i - 1} a; g{i - 1} a; }}\n" for i in range(1, 41)) + "qreg q[1]; g40 q[0];",
         "The OpenQASM program expands to more than 4194304 circuit operations, which is not supported."),
        ("barriers over a large register", Q2 + "qreg q[16777216];\n" + "barrier q;\n" * 200,
         "The OpenQASM program names more than 67108864 register elements as operands, which is not supported."),
    ]


def check_message(actual, expected):
    if expected.endswith("..."):
        assert actual.startswith(expected[:-3]), actual[:200]
    else:
        assert actual == expected


@pytest.mark.parametrize("label,text,message", hostile_cases(), ids=[c[0] for c in hostile_cases()])
def test_hostile_text_gives_its_own_error(label, text, message):
    translator = tavrin.QasmToCirc()
    if message is None:
        assert isinstance(translator.parse_and_translate(text), QuantumCircuit)
        assert not translator.failed()
        tavrin.simple_execute(text, shots=8)
        return
    with pytest.raises(ValueError) as err:
        translator.parse_and_translate(text)
    assert translator.failed()
    check_message(str(err.value), PREFIX + message)
    with pytest.raises(ValueError, match=r"^Failed to parse QASM string\.$"):
        tavrin.simple_estimate(text, ["Z"])
    with pytest.raises(ValueError, match=r"^Failed to parse QASM string\.$"):
        tavrin.simple_execute(text, shots=8)


def check_clean(text):
    """Every entry point either succeeds or raises a plain Python error."""
    translator = tavrin.QasmToCirc()
    try:
        translator.parse_and_translate(text)
    except ValueError as err:
        assert str(err).startswith(PREFIX)
        assert translator.failed()
    for run in (lambda: tavrin.simple_estimate(text, ["Z"]), lambda: tavrin.simple_execute(text, shots=8)):
        try:
            run()
        except (ValueError, MemoryError, RuntimeError, OverflowError, IndexError):
            pass


def test_random_text_gives_clean_errors():
    rng = random.Random(SEED)
    print("seed", SEED)
    tokens = ["OPENQASM", "2.0", "3.0", ";", "qreg", "creg", "qubit", "bit", "[", "]", "(", ")", "{", "}", "q",
              "c", "0", "1", "x", "cx", "gate", "measure", "->", "if", "==", ",", "@", "ctrl", "inv", "pow", "pi",
              "input", "float", "+", "*", "/", "-", "^", "//", "/*", "*/", "\n", '"', "include", "qelib1.inc"]
    for _ in range(300):
        check_clean(" ".join(rng.choice(tokens) for _ in range(rng.randint(1, 40))))
    for _ in range(200):
        # Random bytes decoded as Latin-1: any code point 0..255, NULs included.
        check_clean(bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 200))).decode("latin-1"))
    for _ in range(50):
        check_clean(Q2 + "qreg q[2];\n" + "".join(chr(rng.randint(1, 0x10FFFF) & ~0x800 | 0x100)
                                                 for _ in range(30)))


def test_non_utf8_text_is_refused():
    translator = tavrin.QasmToCirc()
    for text in ("OPENQASM 2.0;\udcff", "\ud800qreg q[1];"):  # lone surrogates cannot be UTF-8
        for run in (lambda: translator.parse_and_translate(text), lambda: tavrin.simple_execute(text),
                    lambda: tavrin.simple_estimate(text, "Z")):
            with pytest.raises((TypeError, UnicodeError)):
                run()
    for raw in (b"\xff\xfe", bytearray(b"OPENQASM 2.0;")):
        with pytest.raises(TypeError):
            translator.parse_and_translate(raw)
    # Non-ASCII but valid text is quoted back intact in the message.
    with pytest.raises(ValueError) as err:
        translator.parse_and_translate(Q2 + "qreg q[1]; π q[0];")
    assert str(err.value) == PREFIX + "Error: Unparsed input remaining: 'π q[0];'"


def test_worst_inputs_leave_the_interpreter_alive():
    # Run the deepest and largest texts in a child interpreter: a crash there
    # would show as a signal exit code instead of taking the test run down.
    script = textwrap.dedent("""
        import tavrin
        Q2 = 'OPENQASM 2.0;\\ninclude "qelib1.inc";\\n'
        Q3 = 'OPENQASM 3.0;\\ninclude "stdgates.inc";\\n'
        deep = 2000000
        texts = [
            Q2 + "qreg q[1]; rx(" + "(" * deep + "1" + ")" * deep + ") q[0];",
            Q2 + "qreg q[1]; rx(" + "-" * deep + "1) q[0];",
            Q3 + "qubit q; rx(1" + "^1" * deep + ") q;",
            Q3 + "qubit q; " + "inv @ " * 200000 + "x q;",
            Q2 + "".join("gate g%d a { g%d a; g%d a; }\\n" % (i, i - 1, i - 1) for i in range(1, 60)).replace(
                "gate g1 a { g0 a; g0 a; }", "gate g0 a { x a; }\\ngate g1 a { g0 a; g0 a; }") + "qreg q[1]; g59 q[0];",
            Q2 + "qreg q[16777216]; h q;",
            Q2 + "qreg q[16777216]; x q[16777215];",
        ]
        outcomes = []
        for text in texts:
            for run in (lambda: tavrin.QasmToCirc().parse_and_translate(text),
                        lambda: tavrin.simple_execute(text, shots=4)):
                try:
                    run()
                    outcomes.append("ok")
                except (ValueError, MemoryError, RuntimeError, OverflowError, IndexError) as err:
                    outcomes.append(type(err).__name__)
        print("survived", len(outcomes))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert "survived 14" in done.stdout
