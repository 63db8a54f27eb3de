"""The matrix-product-state simulation type through execute/estimate, against
the NumPy reference of numpy_reference.py and our state-vector engine."""

import math

import numpy as np
import pytest

import tavrin
from tavrin.circuits import QuantumCircuit

from conftest import random_circuit

SEED = 18181
MPS = tavrin.SimulationType.MatrixProductState
def random_pauli(rng, n):
    return "".join(rng.choice(list("IXYZ"), n))


LAYOUTS = {
    "cheapest bond": {},
    "fixed rule": {"disable_optimized_swapping": True},
    "look-ahead": {"lookahead_depth": 3},
    "look-ahead, fixed fallback": {"lookahead_depth": 2, "disable_optimized_swapping": True},
}


@pytest.mark.parametrize("layout", list(LAYOUTS))
@pytest.mark.parametrize("n", [3, 8, 12])
def test_expectation_values_are_exact_without_truncation(n, layout):
    rng = np.random.default_rng(SEED + n)
    print("seed", SEED + n)
    config = tavrin.SimulatorConfig(simulation_type=MPS, **LAYOUTS[layout])
    circuit, model = random_circuit(rng, n, 8 * n)
    observables = [random_pauli(rng, n) for _ in range(10)] + ["Z" * n, "X" * n]
    result = circuit.estimate(observables, config)
    expected = [model.expectation(o) for o in observables]
    assert result["expectation_values"] == pytest.approx(expected, abs=1e-9)
    assert result["method"] == MPS.value
    assert result["max_bond_dim_reached"] >= 2


@pytest.mark.parametrize("no_collapse", [True, False])
def test_counts_follow_the_exact_distribution(no_collapse):
    rng = np.random.default_rng(SEED + 1)
    print("seed", SEED + 1)
    n = 5
    circuit, model = random_circuit(rng, n, 30)
    circuit.measure_all()
    shots = 20000
    config = tavrin.SimulatorConfig(simulation_type=MPS, seed=5, mps_measure_no_collapse=no_collapse)
    counts = circuit.execute(config, shots)["counts"]
    assert sum(counts.values()) == shots
    probs = model.probabilities()
    for index, p in enumerate(probs):
        key = "".join(str((index >> q) & 1) for q in range(n))
        sigma = math.sqrt(shots * p * (1 - p)) + 1
        assert abs(counts.get(key, 0) - shots * p) <= 5 * sigma, key
    # The same seed repeats the run.
    assert circuit.execute(config, shots)["counts"] == counts


def test_bond_limit_and_threshold_bound_the_bonds():
    n = 12
    circuit = QuantumCircuit()
    rng = np.random.default_rng(SEED + 2)
    for layer in range(10):
        for q in range(layer % 2, n - 1, 2):
            circuit.ry(q, float(rng.uniform(0, math.pi)))
            circuit.cx(q, q + 1)
            circuit.rz(q + 1, float(rng.uniform(0, math.pi)))
    exact = circuit.estimate(["Z" * n], tavrin.SimulatorConfig(simulation_type=MPS))
    assert exact["max_bond_dim_reached"] > 8
    for limit in (1, 2, 8):
        capped = circuit.estimate(["Z" * n], tavrin.SimulatorConfig(simulation_type=MPS, max_bond_dimension=limit))
        assert capped["max_bond_dim_reached"] == limit
    # relative_max with threshold 1 keeps only the largest value of each split.
    relative = circuit.estimate(
        ["Z" * n],
        tavrin.SimulatorConfig(simulation_type=MPS, truncation_mode="relative_max", singular_value_threshold=1.0),
    )
    assert relative["max_bond_dim_reached"] == 1
    # A small discarded weight keeps the value close and the bonds smaller.
    weight = circuit.estimate(
        ["Z" * n, "Z" + "I" * (n - 1)],
        tavrin.SimulatorConfig(simulation_type=MPS, truncation_mode="discarded_weight", singular_value_threshold=1e-6),
    )
    reference = circuit.estimate(["Z" * n, "Z" + "I" * (n - 1)], tavrin.SimulatorConfig())
    assert weight["expectation_values"] == pytest.approx(reference["expectation_values"], abs=1e-2)
    assert weight["max_bond_dim_reached"] <= exact["max_bond_dim_reached"]


def test_wide_ghz_samples_two_outcomes():
    n = 100
    circuit = QuantumCircuit()
    circuit.h(0)
    for q in range(1, n):
        circuit.cx(q - 1, q)
    circuit.measure_all()
    shots = 4000
    for no_collapse in (True, False):
        config = tavrin.SimulatorConfig(simulation_type=MPS, seed=11, mps_measure_no_collapse=no_collapse)
        result = circuit.execute(config, shots)
        assert set(result["counts"]) <= {"0" * n, "1" * n}
        assert abs(result["counts"].get("0" * n, 0) - shots / 2) <= 5 * math.sqrt(shots / 4)
        assert result["max_bond_dim_reached"] == 2
