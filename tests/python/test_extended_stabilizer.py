"""The extended stabilizer simulation type through execute/estimate, checked
against the NumPy reference and our state-vector engine."""

import math

import numpy as np
import pytest

import tavrin
from tavrin.circuits import QuantumCircuit

import numpy_reference as ref
from conftest import GATES, GIB, assert_memory_error, needs_address_space_cap

SEED = 5171
EXTENDED = tavrin.SimulationType.ExtendedStabilizer
STATEVECTOR = tavrin.SimulationType.Statevector


def config(method, seed=None):
    if seed is None:
        return tavrin.SimulatorConfig(simulation_type=method)
    return tavrin.SimulatorConfig(simulation_type=method, seed=seed)




def random_circuit(rng, n, depth, rotations):
    """Clifford gates with T (and, with `rotations`, arbitrary angles)."""
    circuit = QuantumCircuit()
    model = ref.Reference(n)

    def add(name, qubits, params=()):
        getattr(circuit, name)(*qubits, *params)
        model.apply(name, list(qubits), list(params))

    for _ in range(depth):
        choice = rng.integers(0, 4)
        q = int(rng.integers(0, n))
        if choice == 0:
            add(["h", "s", "x", "sdg"][rng.integers(0, 4)], [q])
        elif choice == 1 and n > 1:
            a, b = (int(v) for v in rng.choice(n, 2, replace=False))
            add(["cx", "cz"][rng.integers(0, 2)], [a, b])
        elif rotations and choice == 2:
            add(["rx", "ry", "rz", "p"][rng.integers(0, 4)], [q], [float(rng.uniform(-math.pi, math.pi))])
        else:
            add(["t", "tdg"][rng.integers(0, 2)], [q])
    return circuit, model


def random_pauli(rng, n):
    return "".join(rng.choice(list("IXYZ"), n))


@pytest.mark.parametrize("n,rotations", [(1, False), (4, False), (8, False), (3, True), (6, True), (9, True)])
def test_random_circuits_match_the_dense_reference(n, rotations):
    rng = np.random.default_rng(SEED + n)
    print("seed", SEED + n)
    circuit, model = random_circuit(rng, n, 8 * n + 10, rotations)
    observables = [random_pauli(rng, n) for _ in range(30)] + ["Z" * n, "X" * n]
    ours = circuit.estimate(observables, config(EXTENDED))
    assert ours["method"] == EXTENDED.value
    expected = [model.expectation(o) for o in observables]
    assert ours["expectation_values"] == pytest.approx(expected, abs=1e-9)
    dense = circuit.estimate(observables, config(STATEVECTOR))["expectation_values"]
    assert ours["expectation_values"] == pytest.approx(dense, abs=1e-9)


def _gate_cases():
    """Every gate of the shared table, on qubits out of order."""
    placements = {1: (2,), 2: (2, 1), 3: (1, 2, 0)}
    angles = (0.4, -1.1, 2.3, 0.9)
    return [(name, placements[arity], angles[:nparams]) for name, arity, nparams in GATES]


@pytest.mark.parametrize("name,qubits,params", _gate_cases(), ids=[c[0] for c in _gate_cases()])
def test_every_gate_matches_the_dense_reference(name, qubits, params):
    # A prepared state without symmetry, the gate, then all 64 Pauli strings.
    n = 3
    circuit = QuantumCircuit()
    model = ref.Reference(n)
    prep = [("h", [0], []), ("h", [1], []), ("rx", [2], [0.9]), ("t", [0], []), ("cx", [0, 2], []),
            ("ry", [1], [0.35]), ("cz", [1, 2], []), ("rz", [0], [1.2])]
    for g, q, p in prep + [(name, list(qubits), list(params))]:
        getattr(circuit, g)(*q, *p)
        model.apply(g, q, p)
    observables = ["".join("IXYZ"[(code >> (2 * q)) & 3] for q in range(n)) for code in range(64)]
    values = circuit.estimate(observables, config(EXTENDED))["expectation_values"]
    assert values == pytest.approx([model.expectation(o) for o in observables], abs=1e-9)


def test_counts_follow_the_exact_distribution():
    rng = np.random.default_rng(SEED)
    print("seed", SEED)
    n, shots = 5, 20000
    circuit, model = random_circuit(rng, n, 50, rotations=True)
    circuit.measure_all()
    counts = circuit.execute(config(EXTENDED, seed=13), shots)["counts"]
    assert sum(counts.values()) == shots
    probs = model.probabilities()
    for index in range(2**n):
        key = "".join("1" if (index >> q) & 1 else "0" for q in range(n))
        p = probs[index]
        sigma = math.sqrt(shots * p * (1 - p))
        assert abs(counts.get(key, 0) - shots * p) <= 5 * sigma + 1, (key, counts.get(key, 0), shots * p)


def test_seeded_runs_repeat_and_differ_between_seeds():
    rng = np.random.default_rng(SEED + 1)
    circuit, _ = random_circuit(rng, 6, 40, rotations=False)
    circuit.measure_all()
    a = circuit.execute(config(EXTENDED, seed=99), 500)["counts"]
    b = circuit.execute(config(EXTENDED, seed=99), 500)["counts"]
    c = circuit.execute(config(EXTENDED, seed=100), 500)["counts"]
    assert a == b
    assert a != c


def test_mid_circuit_measurement_and_reset():
    # H T H gives P(1) = sin^2(pi/8); the outcome is copied, the qubit reset
    # and reused, so bit 1 repeats bit 0 and bit 2 is always 0.
    shots = 4000
    c = QuantumCircuit()
    c.h(0)
    c.t(0)
    c.h(0)
    c.measure([(0, 0)])
    c.cx(0, 1)
    c.reset(0)
    c.measure([(0, 2), (1, 1)])
    counts = c.execute(config(EXTENDED, seed=5), shots)["counts"]
    assert set(counts) <= {"000", "110"}
    p1 = math.sin(math.pi / 8) ** 2
    ones = counts.get("110", 0)
    assert abs(ones - shots * p1) <= 5 * math.sqrt(shots * p1 * (1 - p1))


def test_forty_qubits_with_a_dozen_t_gates():
    # No state vector fits; H T H on twelve qubits has a product reference:
    # <Z_q> = cos(pi/4) on each, independent between qubits.
    n, shots = 40, 300
    c = QuantumCircuit()
    for q in range(12):
        c.h(q)
        c.t(q)
        c.h(q)
    for q in range(12, n - 1):
        c.cx(q, q + 1)
    z = lambda *qs: "".join("Z" if q in qs else "I" for q in range(n))
    values = c.estimate([z(0), z(3, 11), z(39), "X" * n], config(EXTENDED))["expectation_values"]
    assert values == pytest.approx([math.cos(math.pi / 4), 0.5, 1.0, 0.0], abs=1e-12)
    c.measure_all()
    counts = c.execute(config(EXTENDED, seed=3), shots)["counts"]
    assert sum(counts.values()) == shots
    p1 = math.sin(math.pi / 8) ** 2
    ones = sum(v for k, v in counts.items() if k[4] == "1")
    assert abs(ones - shots * p1) <= 5 * math.sqrt(shots * p1 * (1 - p1))
    assert all(k[12:] == "0" * (n - 12) for k in counts)


# A gate on qubit 2^31 - 2 asks for a tableau of 2^31 - 1 qubits, far beyond
# any machine; 80001 qubits take 3.2 GB, within physical memory here but past
# the child's 2 GiB address space, so the allocation itself fails.
HUGE_TABLEAUX = [(2**31 - 2, "2147483647 qubits"), (80000, "80001 qubits")]


@needs_address_space_cap
@pytest.mark.parametrize("qubit,count", HUGE_TABLEAUX)
def test_a_tableau_too_large_to_hold_is_a_memory_error_that_says_so(qubit, count):
    body = f"""
    config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.ExtendedStabilizer)
    def run():
        c = QuantumCircuit()
        c.h({qubit})
        c.t({qubit})
        c.measure([({qubit}, 0)])
        return tavrin.simple_execute(c, config, 10)
    """
    assert_memory_error(body, 2 * GIB, "Not enough memory for an extended stabilizer tableau of ", count, " bytes)")
