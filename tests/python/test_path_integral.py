"""The path-integral simulation type through execute, estimate and the state
drivers, checked against our state-vector engine and the NumPy reference."""

import math

import numpy as np
import pytest

import tavrin
from tavrin.circuits import QuantumCircuit

from conftest import random_circuit

SEED = 8123
PATH_INTEGRAL = tavrin.SimulationType.PathIntegral
STATEVECTOR = tavrin.SimulationType.Statevector

def config(method, **fields):
    c = tavrin.SimulatorConfig(simulation_type=method)
    for name, value in fields.items():
        setattr(c, name, value)
    return c


def random_pauli(rng, n):
    return "".join(rng.choice(list("IXYZ"), n))


@pytest.mark.parametrize("n", [3, 6, 10])
def test_random_circuits_match_the_numpy_reference_and_the_state_vector(n):
    rng = np.random.default_rng(SEED + n)
    print("seed", SEED + n)
    circuit, model = random_circuit(rng, n, 8 * n + 20)
    observables = [random_pauli(rng, n) for _ in range(20)] + ["I" * n, "Z" * n, "X" * n]
    ours = circuit.estimate(observables, config(PATH_INTEGRAL))
    dense = circuit.estimate(observables, config(STATEVECTOR))
    assert ours["method"] == PATH_INTEGRAL.value
    assert ours["expectation_values"] == pytest.approx(dense["expectation_values"], abs=1e-9)
    assert ours["expectation_values"] == pytest.approx([model.expectation(o) for o in observables], abs=1e-9)
    amplitudes = tavrin.get_statevector(circuit, config(PATH_INTEGRAL))
    np.testing.assert_allclose(amplitudes, model.psi, atol=1e-10)
    np.testing.assert_allclose(tavrin.get_probabilities(circuit, config(PATH_INTEGRAL)), model.probabilities(),
                               atol=1e-10)
    other, other_model = random_circuit(rng, n, 10)
    assert tavrin.inner_product(circuit, other, config(PATH_INTEGRAL)) == pytest.approx(
        tavrin.inner_product(circuit, other, config(STATEVECTOR)), abs=1e-10)


@pytest.mark.parametrize("n", [5, 9])
def test_counts_follow_the_state_vector_distribution(n):
    rng = np.random.default_rng(SEED + 50 + n)
    print("seed", SEED + 50 + n)
    shots = 20000
    circuit, _ = random_circuit(rng, n, 6 * n + 30)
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
