"""State vectors, probabilities, inner products, mirror fidelities and
incremental evolution, against the NumPy reference of numpy_reference.py;
the Tavrin registry and its Simulator view."""

import math
import os
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import tavrin
from tavrin.circuits import QuantumCircuit

import numpy_reference as ref
from conftest import random_circuit

SEED = 20261217
SV = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.Statevector)


def test_statevector_and_probabilities_match_reference():
    rng = np.random.default_rng(SEED)
    print("seed", SEED)
    for n in (3, 5):
        circuit, model = random_circuit(rng, n, 40)
        for vector in (tavrin.get_statevector(circuit), circuit.get_statevector(SV)):
            assert all(isinstance(a, complex) for a in vector)
            np.testing.assert_allclose(vector, model.psi, atol=1e-10)
        np.testing.assert_allclose(tavrin.get_probabilities(circuit, config=SV), np.abs(model.psi) ** 2, atol=1e-10)


def test_methods_without_amplitudes_give_empty_lists():
    c = QuantumCircuit()
    c.h(0)
    for method in (tavrin.SimulationType.DensityMatrix, tavrin.SimulationType.Stabilizer):
        config = tavrin.SimulatorConfig(simulation_type=method)
        assert tavrin.get_statevector(c, config) == []
        assert tavrin.get_probabilities(c, config) == []


def test_inner_product_convention():
    rng = np.random.default_rng(SEED + 1)
    print("seed", SEED + 1)
    one, model_one = random_circuit(rng, 3, 20)
    two, model_two = random_circuit(rng, 3, 20)
    expected = np.vdot(model_one.psi, model_two.psi)  # <psi_1|psi_2>
    assert tavrin.inner_product(one, two) == pytest.approx(expected, abs=1e-10)
    assert one.inner_product(two) == pytest.approx(expected, abs=1e-10)
    assert two.inner_product(one) == pytest.approx(np.conj(expected), abs=1e-10)
    assert abs(one.inner_product(one)) == pytest.approx(1.0, abs=1e-12)
    # Circuits of different widths: the missing qubits are |0>.
    wide = QuantumCircuit()
    wide.h(4)
    assert abs(tavrin.inner_product(QuantumCircuit(), wide)) == pytest.approx(math.sqrt(0.5))


def test_inner_product_refusals():
    # None is no circuit at the binding: it matches no form.
    with pytest.raises(TypeError):
        tavrin.inner_product(None, QuantumCircuit())
    with pytest.raises(TypeError):
        tavrin.inner_product(QuantumCircuit(), None)
    # Regression: a reset in circuit_1 was silently dropped.
    reset = QuantumCircuit()
    reset.h(0)
    reset.reset(0)
    with pytest.raises(ValueError, match="^circuit_1 contains a reset, which has no adjoint"):
        tavrin.inner_product(reset, QuantumCircuit())
    measured = QuantumCircuit()
    measured.h(0)
    measured.measure_all()
    plain = QuantumCircuit()
    plain.h(0)
    assert tavrin.inner_product(measured, plain) == pytest.approx(1.0)


def qasm_circuit(body):
    return tavrin.QasmToCirc().parse_and_translate(
        'OPENQASM 2.0; include "qelib1.inc"; qreg q[2]; creg c[2]; ' + body, {})


def test_inner_product_refuses_conditions_on_dropped_measurements():
    # Regression: circuit_2 ends in |11> (the condition reads the measured 1),
    # but with its measurement left out the condition read 0, and the product
    # with XX came back 0j.
    xx = qasm_circuit("x q[0]; x q[1];")
    for body in ["x q[0]; measure q[0] -> c[0]; if(c==1) x q[1];",
                 "x q[0]; measure q[0] -> c[1]; if(c==2) x q[1];",
                 "x q[0]; measure q[1] -> c[1]; if(c==0) x q[1];"]:
        with pytest.raises(ValueError, match="^circuit_2 has a condition on classical bit [01], which one of its "
                                             "measurements writes"):
            tavrin.inner_product(xx, qasm_circuit(body))
    # A condition that no measurement feeds is left out of a run without
    # measurements just the same (with everything after it on its qubit):
    # refused too, where it used to answer 0j for <11|11>.
    with pytest.raises(ValueError, match="^circuit_2 contains a conditional operation"):
        tavrin.inner_product(xx, qasm_circuit("x q[0]; if(c==0) x q[1]; measure q[0] -> c[0];"))
    # Measurements alone are still left out.
    assert tavrin.inner_product(xx, qasm_circuit("x q[0]; measure q[0] -> c[0]; x q[1];")) == pytest.approx(1.0)


def test_mirror_fidelity_exact_and_sampled():
    rng = np.random.default_rng(SEED + 2)
    circuit, _ = random_circuit(rng, 4, 30)
    assert circuit.mirror_fidelity(full_amplitude=True) == pytest.approx(1.0, abs=1e-10)
    assert tavrin.mirror_fidelity(circuit, shots=200) == 1.0
    # A self-inverse Clifford circuit on the stabilizer: no amplitudes there, so
    # the exact request warns once and falls back to sampling.
    ghz = QuantumCircuit()
    ghz.h(0)
    ghz.cx(0, 1)
    stab = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.Stabilizer)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert ghz.mirror_fidelity(stab, 100, True) == 1.0
    assert [str(w.message) for w in caught] == [
        "full_amplitude mode not supported by this simulator/simulation type. Falling back to shot-based sampling."]
    assert caught[0].category is RuntimeWarning


def test_mirror_fidelity_refusals():
    c = QuantumCircuit()
    c.h(0)
    # Regression: shots below 1 gave NaN.
    for shots in (0, -5):
        with pytest.raises(ValueError, match=r"^mirror_fidelity: shots must be at least 1\.$"):
            c.mirror_fidelity(shots=shots)
    with pytest.raises(TypeError):
        tavrin.mirror_fidelity(None)
    c.reset(0)
    with pytest.raises(ValueError, match="contains a reset"):
        c.mirror_fidelity()


def test_mirror_fidelity_warning_as_error_propagates():
    # Regression: a warning turned into an error by the filters surfaced as
    # SystemError. Run in a child with -W error.
    script = textwrap.dedent("""
        import tavrin
        from tavrin.circuits import QuantumCircuit
        c = QuantumCircuit()
        c.h(0)
        cfg = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.Stabilizer)
        try:
            c.mirror_fidelity(cfg, 10, True)
        except RuntimeWarning as w:
            print("raised", type(w).__name__)
    """)
    done = subprocess.run([sys.executable, "-W", "error", "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == "raised RuntimeWarning"


def ising_step(n, dt, j=1.0, h=0.7):
    step = QuantumCircuit()
    gates = []
    for q in range(n - 1):
        gates += [("cx", [q, q + 1], []), ("rz", [q + 1], [2 * j * dt]), ("cx", [q, q + 1], [])]
    gates += [("rx", [q], [2 * h * dt]) for q in range(n)]
    for name, qubits, params in gates:
        getattr(step, name)(*qubits, *params)
    return step, gates


@pytest.mark.parametrize("method", [tavrin.SimulationType.Statevector, tavrin.SimulationType.DensityMatrix])
def test_incremental_evolution_matches_exact_trotter_evolution(method):
    n, dt = 6, 0.1
    init = QuantumCircuit()
    init.x(2)
    step, gates = ising_step(n, dt)
    observables = ["IIZ", "Z" * n, "XIIIIX"]
    result = tavrin.incremental_evolve(init, step, [7, 1, 3, 3, -2], observables,
                                       tavrin.SimulatorConfig(simulation_type=method))
    assert list(result) == ["expectation_values", "steps", "time_taken", "time_per_step", "simulator", "method",
                            "dynamic_bond_dims"]
    assert result["steps"] == [1, 3, 3, 7]
    assert result["method"] == method.value and result["simulator"] == 0
    assert len(result["time_per_step"]) == 4 and result["dynamic_bond_dims"] == [0, 0, 0, 0]
    model = ref.Reference(n)
    model.apply("x", [2], [])
    done = 0
    for k, t in enumerate(result["steps"]):
        for _ in range(t - done):
            for name, qubits, params in gates:
                model.apply(name, qubits, params)
        done = t
        expected = [model.expectation(o) for o in observables]
        assert result["expectation_values"][k] == pytest.approx(expected, abs=1e-9), t


def test_incremental_evolution_edges():
    c = QuantumCircuit()
    c.h(0)
    r = tavrin.incremental_evolve(c, QuantumCircuit(), [0], "X;ZZZZ")
    assert r["expectation_values"] == [pytest.approx([1.0, 0.0])]
    with pytest.raises(TypeError):
        tavrin.incremental_evolve(None, c, [1], "Z")
    with pytest.raises(ValueError, match=r"^measure_at_steps must not be empty\.$"):
        tavrin.incremental_evolve(c, c, [], "Z")
    with pytest.raises(TypeError):
        tavrin.incremental_evolve(c, c, [1.5], "Z")
    assert tavrin.incremental_evolve.__doc__.splitlines()[-1] == (
        "    dict with 'expectation_values' (list of lists), 'steps', 'time_taken'.")


def test_registry_handles():
    reg = tavrin.Tavrin()
    assert reg.get_simulator(7) is None
    with pytest.raises(TypeError):
        reg.get_simulator(handle=7)
    a = reg.create_simulator(tavrin.SimulatorType.Zendra, tavrin.SimulationType.Statevector)
    b = reg.create_simulator(sim_exec_type=tavrin.SimulationType.DensityMatrix)
    assert (a, b) == (1, 2)
    reg.destroy_simulator(b)
    reg.destroy_simulator(b)
    assert reg.get_simulator(b) is None
    assert reg.create_simulator(tavrin.SimulatorType.Zendra, tavrin.SimulationType.Stabilizer) == 3
    assert tavrin.Tavrin().create_simulator(tavrin.SimulatorType.Zendra, tavrin.SimulationType.Statevector) == 1
    with pytest.raises(ValueError, match="^Simulator Type not supported$"):
        reg.create_simulator(tavrin.SimulatorType.Gpu, tavrin.SimulationType.Statevector)
    assert reg.create_simulator(tavrin.SimulatorType.Zendra, 0) == 4  # an int stands for its enum member


def test_simulator_view_outlives_its_handle_and_registry():
    # A view that dangled would call into freed memory, which may well go
    # unnoticed in this process. The child runs with glibc filling freed
    # blocks with a byte pattern, so that a call through a freed simulator
    # (its dispatch table overwritten) crashes instead of passing by luck.
    child = subprocess.run([sys.executable, "-c", textwrap.dedent("""
        import gc
        import tavrin
        reg = tavrin.Tavrin()
        h = reg.create_simulator(tavrin.SimulatorType.Zendra, tavrin.SimulationType.Statevector)
        sim = reg.get_simulator(h)
        assert isinstance(sim, tavrin.Simulator)
        reg.destroy_simulator(h)
        del reg
        gc.collect()
        sim.set_seed(5)  # still a live simulator, never a dangling one
        try:
            sim.is_density_matrix_hermitian()
        except RuntimeError as error:
            print(error)
    """)], capture_output=True, text=True, timeout=120, env={**os.environ, "MALLOC_PERTURB_": "165"})
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "Mixed-state diagnostics require density_matrix or matrix_product_operator"
    with pytest.raises(TypeError):
        tavrin.Simulator()


def test_simulator_view_signatures():
    assert tavrin.Simulator.partial_trace.__doc__.startswith(
        "partial_trace(self, qubits: list[int]) -> numpy.ndarray[dtype=complex128, shape=(*, *), order='F']")
    assert tavrin.Simulator.fidelity_with_statevector.__doc__.startswith(
        "fidelity_with_statevector(self, statevector: numpy.ndarray[dtype=complex128, shape=(*), order='C']) "
        "-> float")
    assert tavrin.Tavrin.create_simulator.__doc__.startswith(
        "create_simulator(self, sim_type: tavrin.SimulatorType = SimulatorType.Zendra, "
        "sim_exec_type: tavrin.SimulationType = SimulationType.MatrixProductState) -> int")
    for name in ("density_matrix_overlap", "trim_mpo", "set_seed"):
        assert getattr(tavrin.Simulator, name).__doc__.count("\n") == 0  # a signature, no docstring
    assert tavrin.get_probabilities.__doc__.endswith("Get the full probability distribution after executing a circuit.")
    assert QuantumCircuit.inner_product.__doc__.endswith(
        "Compute the inner product <psi_self|psi_other> = <0|U_self^dag U_other|0> between this circuit's state and "
        "another circuit's state, using ProjectOnZero.")


def test_state_probability_matches_reference():
    rng = np.random.default_rng(SEED + 3)
    print("seed", SEED + 3)
    for n in (3, 6):
        circuit, model = random_circuit(rng, n, 25)
        for index in rng.choice(2 ** n, 5, replace=False):
            target = "".join("1" if (int(index) >> q) & 1 else "0" for q in range(n))
            result = tavrin.state_probability(circuit, target)
            assert list(result) == ["amplitude", "probability", "target_state", "time_taken"]
            assert result["amplitude"] == pytest.approx(model.psi[index], abs=1e-10)
            assert result["probability"] == pytest.approx(abs(model.psi[index]) ** 2, abs=1e-10)
            assert result["target_state"] == target
            assert circuit.prob(target)["probability"] == pytest.approx(result["probability"], abs=1e-12)
    # The text form parses first, then runs the same engine.
    bell = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nh q[0];\ncx q[0], q[1];\n'
    assert tavrin.state_probability(bell, "11")["probability"] == pytest.approx(0.5)
    assert tavrin.state_probability(bell, "10")["probability"] == pytest.approx(0.0)


def test_state_probability_edges():
    x = QuantumCircuit()
    x.x(0)
    assert x.prob("100")["probability"] == 1.0
    assert x.prob("001")["probability"] == 0.0
    # Regression: an empty circuit was refused; it leaves |0...0>.
    assert tavrin.state_probability(QuantumCircuit(), "000")["probability"] == 1.0
    assert tavrin.state_probability(QuantumCircuit(), "010")["probability"] == 0.0
    measured = QuantumCircuit()
    measured.x(1)
    measured.measure_all()  # final measurements do not change the amplitude
    assert measured.prob("01")["probability"] == 1.0
    for bad in ("012", "0 1"):
        with pytest.raises(ValueError, match=r"^target_state must contain only '0' and '1' characters\.$"):
            x.prob(bad)
    with pytest.raises(ValueError, match=r"^target_state must be a non-empty bitstring\.$"):
        tavrin.state_probability("not even OpenQASM", "")  # the target is checked before parsing
    with pytest.raises(ValueError, match=r"^Failed to parse QASM string\.$"):
        tavrin.state_probability("not even OpenQASM", "0")
    # Regression: a qubit beyond the target, or an operation the engine cannot
    # convert, was answered for another circuit.
    wide = QuantumCircuit()
    wide.x(3)
    with pytest.raises(ValueError, match=r"^The circuit acts on qubit 3, beyond the target_state of length 2\.$"):
        wide.prob("01")
    reset = QuantumCircuit()
    reset.h(0)
    reset.reset(0)
    with pytest.raises(RuntimeError, match="^The path integral simulator does not support resets"):
        reset.prob("0")
    doc = tavrin.state_probability.__doc__
    assert "Compute the probability of a specific output state using the Pauli path integral simulator.\n" in doc
    assert ("Compute the probability of a specific output state from a QASM circuit using the Pauli path integral "
            "simulator.") in doc


# --- state queries after measurements ----------------------------------------

# Circuits with a measurement that something follows, as (name, operations,
# observables, refusal on a pure-state engine). A refusal is (index,
# operation, qubit, index of the measurement it follows); None where the
# circuit as written has one state on every engine.
AFTER_MEASUREMENT = [
    ("x_measure_x", [("x", 0), ("measure", 0), ("x", 0)], ["Z", "X"], (2, "X on qubit 0", 0, 1)),
    ("h_measure_h", [("h", 0), ("measure", 0), ("h", 0)], ["Z", "X"], (2, "H on qubit 0", 0, 1)),
    ("measure_then_cx", [("h", 0), ("measure", 0), ("cx", 0, 1)], ["ZZ", "XX", "ZI", "IZ"],
     (2, "CX on qubits 0, 1", 0, 1)),
    ("measure_then_reset", [("x", 0), ("measure", 0), ("reset", 0)], ["Z"], (2, "reset on qubit 0", 0, 1)),
    ("measured_twice", [("h", 0), ("measure", 0), ("measure", 0), ("x", 0)], ["Z", "X"],
     (3, "X on qubit 0", 0, 2)),
    # Nothing but a delay or gates on other qubits after the measurement: the
    # state before it, as always.
    ("closing_measurement", [("h", 0), ("cx", 0, 1), ("measure", 0), ("measure", 1)], ["ZZ", "XX", "ZI"], None),
    ("other_qubit_after", [("h", 0), ("measure", 0), ("h", 1), ("delay", 0)], ["XI", "IX", "ZI"], None),
    # A reset after gates runs, with what follows it.
    ("h_reset_x", [("h", 0), ("reset", 0), ("x", 0)], ["Z", "X"], None),
]


def build_operations(operations):
    circuit = QuantumCircuit()
    for name, *qubits in operations:
        if name == "measure":
            circuit.measure([(qubits[0], qubits[0])])
        elif name == "delay":
            circuit.delay(qubits[0], 0.5)
        else:
            getattr(circuit, name)(*qubits)
    return circuit


def outcome_averaged_state(operations, n):
    """The density matrix of the circuit as written with its measured bits
    unread: a measurement that a later gate or reset follows on its qubit is
    its channel; a closing one leaves the state before it, which is what a
    state query reads."""
    model = ref.DensityReference(n)
    for i, (name, *qubits) in enumerate(operations):
        if name == "measure":
            if any(later[0] not in ("measure", "delay") and qubits[0] in later[1:] for later in operations[i + 1:]):
                model.measure(qubits[0])
        elif name == "reset":
            model.reset(qubits[0])
        elif name != "delay":
            model.apply(name, qubits)
    return model


def refusal_pattern(refusal, subject="the circuit"):
    index, operation, qubit, measured_at = refusal
    return (rf"^In {subject}, the operation at index {index} \({operation}\) follows the measurement of qubit "
            rf"{qubit} at index {measured_at}, so the state depends on the measured outcome")


@pytest.mark.parametrize("name,operations,observables,refusal", AFTER_MEASUREMENT, ids=[r[0] for r in AFTER_MEASUREMENT])
def test_state_queries_after_a_measurement_answer_for_the_circuit_as_written(engine, name, operations, observables,
                                                                            refusal):
    # Regression: estimates, state vectors and probabilities left out every
    # operation after a measurement on its qubit (x; measure; x gave Z = -1
    # for a final |0>), and state vectors also every reset after gates.
    circuit = build_operations(operations)
    n = max(len(o) for o in observables)
    config = tavrin.SimulatorConfig(simulation_type=engine.type)
    if refusal and not engine.mixed_state:
        pattern = refusal_pattern(refusal)
        for query in (lambda: circuit.estimate(observables, config),
                      lambda: tavrin.simple_estimate(circuit, observables, config),
                      lambda: circuit.get_statevector(config),
                      lambda: tavrin.get_probabilities(circuit, config)):
            with pytest.raises(ValueError, match=pattern):
                query()
        return
    expected = outcome_averaged_state(operations, n)
    values = circuit.estimate(observables, config)["expectation_values"]
    assert values == pytest.approx([expected.expectation(o) for o in observables], abs=1e-9)
    assert tavrin.simple_estimate(circuit, observables, config)["expectation_values"] == pytest.approx(values)
    # The engines that keep amplitudes hand out 2^n of them (here with no
    # qubit beyond the circuit, so the reference's extra qubits are |0>).
    if tavrin.get_statevector(build_operations([("h", 0)]), config):
        probabilities = expected.probabilities()[:2 ** circuit.num_qubits]
        np.testing.assert_allclose(tavrin.get_probabilities(circuit, config), probabilities, atol=1e-9)
        np.testing.assert_allclose(np.abs(circuit.get_statevector(config)) ** 2, probabilities, atol=1e-9)


def test_other_simulator_types_refuse_an_operation_after_a_measurement():
    # The composite simulator and the QuEST adapter (when another test has
    # loaded it: loading is process-wide) apply no channels.
    circuit = build_operations([("x", 0), ("measure", 0), ("x", 0)])
    kinds = [(tavrin.SimulatorType.CompositeZendra, tavrin.SimulationType.Statevector),
             (tavrin.SimulatorType.CompositeZendra, tavrin.SimulationType.DensityMatrix)]
    if tavrin.is_quest_available():
        kinds.append((tavrin.SimulatorType.QuestSim, tavrin.SimulationType.Statevector))
    for simulator_type, simulation_type in kinds:
        config = tavrin.SimulatorConfig(simulator_type=simulator_type, simulation_type=simulation_type)
        with pytest.raises(ValueError, match=refusal_pattern((2, "X on qubit 0", 0, 1))):
            circuit.estimate(["Z"], config)
        with pytest.raises(ValueError, match=refusal_pattern((2, "X on qubit 0", 0, 1))):
            circuit.get_statevector(config)


def test_a_condition_on_a_measured_bit_is_refused_on_every_engine(engine):
    # Regression: the conditional X was left out, and the estimate answered
    # for x; measure (Z = -1) where the circuit ends in |0>.
    text = 'OPENQASM 2.0; include "qelib1.inc"; qreg q[1]; creg c[1]; x q[0]; measure q[0] -> c[0]; ' \
           'if(c==1) x q[0];'
    config = tavrin.SimulatorConfig(simulation_type=engine.type)
    pattern = (r"^In the circuit, the operation at index 2 \(conditional X on qubit 0\) depends on classical bits, "
               r"which a run without measurements does not hold; a state query would leave it out")
    with pytest.raises(ValueError, match=pattern):
        tavrin.simple_estimate(text, ["Z"], config)
    with pytest.raises(ValueError, match=pattern):
        tavrin.get_statevector(qasm_circuit("x q[0]; measure q[0] -> c[0]; if(c==1) x q[0];"), config)
    # Sampling runs it as written.
    counts = tavrin.simple_execute(text + " measure q[0] -> c[0];", config, 20)["counts"] if engine.samples else None
    assert counts in (None, {"0": 20})


def test_inner_product_refuses_an_operation_after_a_measurement():
    # Regression: <x 0 | h 0; measure 0; x 0> gave 0.7071, the overlap for a
    # circuit without the measurement; the true overlap is 0 or 1.
    x = build_operations([("x", 0)])
    measured = build_operations([("h", 0), ("measure", 0), ("x", 0)])
    for config in (SV, tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.DensityMatrix)):
        with pytest.raises(ValueError, match=refusal_pattern((2, "X on qubit 0", 0, 1), "circuit_2")):
            tavrin.inner_product(x, measured, config)
        with pytest.raises(ValueError, match=refusal_pattern((2, "X on qubit 0", 0, 1), "circuit_2")):
            x.inner_product(measured, config)
    # The bra's state depends on its outcomes just the same.
    with pytest.raises(ValueError, match=refusal_pattern((2, "X on qubit 0", 0, 1), "circuit_1")):
        tavrin.inner_product(measured, x)
    # A measurement with only other qubits' gates after it is left out.
    other = build_operations([("h", 0), ("measure", 0), ("h", 1)])
    plus_plus = build_operations([("h", 0), ("h", 1)])
    assert tavrin.inner_product(plus_plus, other) == pytest.approx(1.0)
    assert tavrin.inner_product(other, plus_plus) == pytest.approx(1.0)


def test_mirror_fidelity_refuses_a_gate_after_a_measurement():
    # Regression: the mirror left the measurement out, so h; measure; h gave
    # the fidelity 1 of h; h, a circuit without the measurement that the
    # gate after it depends on.
    measured = build_operations([("h", 0), ("measure", 0), ("h", 0)])
    for full_amplitude in (False, True):
        with pytest.raises(ValueError, match=refusal_pattern((2, "H on qubit 0", 0, 1))):
            measured.mirror_fidelity(full_amplitude=full_amplitude)
    closing = build_operations([("h", 0), ("t", 0), ("measure", 0)])
    assert closing.mirror_fidelity(full_amplitude=True) == pytest.approx(1.0)


def test_noisy_estimate_refuses_or_runs_as_written_like_estimate():
    circuit = build_operations([("x", 0), ("measure", 0), ("x", 0)])
    model = tavrin.NoiseModel()
    with pytest.raises(ValueError, match=refusal_pattern((2, "X on qubit 0", 0, 1))):
        tavrin.noisy_estimate(circuit, ["Z"], model, SV)
    dm = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.DensityMatrix)
    assert tavrin.noisy_estimate(circuit, ["Z"], model, dm)["ideal_expectation_values"] == pytest.approx([1.0])
