"""The path-integral simulation type through execute/estimate, checked against
our state-vector engine and the NumPy reference."""

import math

import numpy as np
import pytest

import tavrin
from tavrin.circuits import QuantumCircuit

import numpy_reference as ref

SEED = 8123
PATH_INTEGRAL = tavrin.SimulationType.PathIntegral
STATEVECTOR = tavrin.SimulationType.Statevector

ONE = ["x", "y", "z", "h", "s", "sdg", "t", "tdg", "sx", "sxdg", "k"]
ONE_ANGLE = ["p", "rx", "ry", "rz"]
TWO = ["cx", "cy", "cz", "ch", "csx", "csxdg", "swap"]
TWO_ANGLE = ["cp", "crx", "cry", "crz"]


def config(method, **fields):
    c = tavrin.SimulatorConfig(simulation_type=method)
    for name, value in fields.items():
        setattr(c, name, value)
    return c


def random_circuit(rng, n, depth):
    """Every gate kind of the circuit model in turn, with random qubits and angles."""
    circuit = QuantumCircuit()
    kinds = ONE + ONE_ANGLE + ["u"] + TWO + TWO_ANGLE + ["cu", "ccx", "cswap"]
    for step in range(depth):
        name = kinds[step % len(kinds)]
        arity = 3 if name in ("ccx", "cswap") else 2 if name in TWO + TWO_ANGLE + ["cu"] else 1
        if arity > n:
            continue
        qubits = [int(q) for q in rng.choice(n, arity, replace=False)]
        angles = [float(a) for a in rng.uniform(-math.pi, math.pi, 4)]
        if name in ONE_ANGLE or name in TWO_ANGLE:
            getattr(circuit, name)(*qubits, angles[0])
        elif name == "u":
            circuit.u(*qubits, *angles[:3])
        elif name == "cu":
            circuit.cu(*qubits, *angles)
        else:
            getattr(circuit, name)(*qubits)
    return circuit


def random_pauli(rng, n):
    return "".join(rng.choice(list("IXYZ"), n))


@pytest.mark.parametrize("n", [1, 3, 6, 10])
def test_random_circuit_expectations_match_the_state_vector(n):
    rng = np.random.default_rng(SEED + n)
    print("seed", SEED + n)
    circuit = random_circuit(rng, n, 8 * n + 40)
    observables = [random_pauli(rng, n) for _ in range(20)] + ["I" * n, "Z" * n, "X" * n]
    ours = circuit.estimate(observables, config(PATH_INTEGRAL))
    dense = circuit.estimate(observables, config(STATEVECTOR))
    assert ours["method"] == PATH_INTEGRAL.value
    assert ours["expectation_values"] == pytest.approx(dense["expectation_values"], abs=1e-9)


def test_expectations_match_the_numpy_reference():
    rng = np.random.default_rng(SEED)
    print("seed", SEED)
    n = 4
    model = ref.Reference(n)
    circuit = QuantumCircuit()
    for name, qubits, params in [("h", [0], []), ("cx", [0, 1], []), ("ry", [2], [0.7]), ("ccx", [1, 2, 3], []),
                                 ("cu", [3, 0], [0.4, -1.1, 2.3, 0.5]), ("t", [1], []), ("cswap", [0, 2, 3], [])]:
        getattr(circuit, name)(*qubits, *params)
        model.apply(name, qubits, params)
    observables = [random_pauli(rng, n) for _ in range(30)]
    values = circuit.estimate(observables, config(PATH_INTEGRAL))["expectation_values"]
    assert values == pytest.approx([model.expectation(o) for o in observables], abs=1e-12)


@pytest.mark.parametrize("n", [5, 9])
def test_counts_follow_the_state_vector_distribution(n):
    rng = np.random.default_rng(SEED + 50 + n)
    print("seed", SEED + 50 + n)
    shots = 20000
    circuit = random_circuit(rng, n, 6 * n + 30)
    circuit.measure_all()
    ours = circuit.execute(config(PATH_INTEGRAL, seed=5), shots)["counts"]
    dense = circuit.execute(config(STATEVECTOR, seed=6), shots)["counts"]
    assert sum(ours.values()) == shots
    for key in set(ours) | set(dense):
        a, b = ours.get(key, 0), dense.get(key, 0)
        p = (a + b) / (2 * shots)
        sigma = math.sqrt(2 * shots * p * (1 - p))
        assert abs(a - b) <= 5 * sigma + 2, (key, a, b)


def test_mid_circuit_measurement_and_reset_collapse_the_sparse_state():
    # H, measure, then CX copies the outcome: the two bits always agree; a
    # reset then brings qubit 0 back to 0 while qubit 1 keeps the outcome.
    c = QuantumCircuit()
    c.h(0)
    c.measure([(0, 0)])
    c.cx(0, 1)
    c.measure([(1, 1)])
    counts = c.execute(config(PATH_INTEGRAL, seed=9), 400)["counts"]
    assert set(counts) == {"00", "11"}
    c.reset(0)
    c.measure([(0, 0), (1, 2)])
    counts = c.execute(config(PATH_INTEGRAL, seed=10), 400)["counts"]
    assert set(counts) == {"000", "011"}


def test_wide_ghz_counts_and_correlations():
    n, shots = 120, 400
    c = QuantumCircuit()
    c.h(0)
    for q in range(n - 1):
        c.cx(q, q + 1)
    values = c.estimate(["Z" * 2 + "I" * (n - 2), "Z" + "I" * (n - 2) + "Z", "X" * n, "Z"],
                        config(PATH_INTEGRAL))["expectation_values"]
    assert values == pytest.approx([1.0, 1.0, 1.0, 0.0], abs=1e-12)
    c.measure_all()
    counts = c.execute(config(PATH_INTEGRAL, seed=21), shots)["counts"]
    assert set(counts) <= {"0" * n, "1" * n}
    assert abs(counts.get("0" * n, 0) - shots / 2) <= 5 * math.sqrt(shots / 4)


def test_threshold_setting_reaches_the_engine():
    # Ry(theta) then any gate: with a threshold above sin^2(theta/2) the |1>
    # branch is dropped, and <Z> becomes cos^2(theta/2) instead of cos(theta).
    theta = 0.2
    c = QuantumCircuit()
    c.ry(0, theta)
    c.z(0)
    exact = c.estimate(["Z"], config(PATH_INTEGRAL))["expectation_values"][0]
    cut = c.estimate(["Z"], config(PATH_INTEGRAL, path_integral_threshold=0.05))["expectation_values"][0]
    assert exact == pytest.approx(math.cos(theta), abs=1e-12)
    assert cut == pytest.approx(math.cos(theta / 2) ** 2, abs=1e-12)
