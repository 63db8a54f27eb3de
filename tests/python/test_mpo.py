"""The matrix-product-operator method end to end, against the NumPy reference."""

import math

import numpy as np
import pytest

import tavrin
from tavrin.circuits import QuantumCircuit

import numpy_reference as ref
from conftest import random_circuit, random_pauli

SEED = 20261216
MPO = tavrin.SimulationType.MatrixProductOperator


def test_expectation_values_on_distant_qubits_match_the_reference():
    rng = np.random.default_rng(SEED)
    print("seed", SEED)
    config = tavrin.SimulatorConfig(simulation_type=MPO)
    for trial in range(3):
        n = 5
        circuit, model = random_circuit(rng, n, 40)
        observables = [random_pauli(rng, n) for _ in range(10)] + ["Z", "xz", "IIIII"]
        result = circuit.estimate(observables, config)
        expected = [model.expectation(o) for o in observables]
        assert result["expectation_values"] == pytest.approx(expected, abs=1e-9), trial
        assert result["method"] == MPO.value
        assert result["simulator"] == 0


def test_counts_follow_the_exact_distribution():
    rng = np.random.default_rng(SEED + 1)
    print("seed", SEED + 1)
    n, shots = 4, 20000
    circuit, model = random_circuit(rng, n, 30)
    circuit.measure_all()
    counts = circuit.execute(tavrin.SimulatorConfig(simulation_type=MPO, seed=7), shots)["counts"]
    assert sum(counts.values()) == shots
    probs = model.probabilities()
    for index in range(2 ** n):
        key = "".join("1" if (index >> q) & 1 else "0" for q in range(n))
        p = probs[index]
        assert abs(counts.get(key, 0) - shots * p) <= 5 * math.sqrt(shots * p * (1 - p)) + 1, key


def test_seeded_runs_repeat_and_mid_circuit_reset():
    c = QuantumCircuit()
    c.h(0)
    c.cx(0, 2)
    c.measure([(0, 0)])
    c.reset(0)
    c.measure([(0, 1), (2, 2)])
    config = tavrin.SimulatorConfig(simulation_type=MPO, seed=11)
    first = c.execute(config, 2000)["counts"]
    assert first == c.execute(config, 2000)["counts"]
    # Bit 1 (qubit 0 after the reset) is always 0; bit 2 copies bit 0.
    assert all(key[1] == "0" and key[0] == key[2] for key in first)
    ones = sum(v for key, v in first.items() if key[0] == "1")
    assert abs(ones - 1000) <= 5 * math.sqrt(500)


def test_bond_limit_reaches_the_operator_engine():
    # A GHZ chain needs bond dimension 2 in the operator picture as well
    # (rho = |GHZ><GHZ| has operator Schmidt rank 4 across every cut).
    n = 6
    c = QuantumCircuit()
    c.h(0)
    for q in range(n - 1):
        c.cx(q, q + 1)
    exact = c.estimate(["Z" * n, "X" * n], tavrin.SimulatorConfig(simulation_type=MPO))
    assert exact["expectation_values"] == pytest.approx([1.0, 1.0], abs=1e-10)
    assert exact["max_bond_dim_reached"] == 4
    config = tavrin.SimulatorConfig(simulation_type=MPO, max_bond_dimension=1)
    config.mpo_restore_trace_after_truncation = True
    cut = c.estimate(["Z" * n, "X" * n], config)
    assert cut["max_bond_dim_reached"] == 1
    assert all(math.isfinite(v) and abs(v) <= 1 + 1e-9 for v in cut["expectation_values"])


@pytest.mark.parametrize("check", ["ignore", "warn", "strict"])
def test_operator_settings_are_accepted(check):
    c = QuantumCircuit()
    c.h(0)
    c.cx(0, 3)
    config = tavrin.SimulatorConfig(simulation_type=MPO)
    config.mpo_kraus_completeness_check = check
    config.mpo_hermitize_after_truncation = True
    config.mpo_use_gesvdj = True
    assert c.estimate(["ZIIZ"], config)["expectation_values"] == pytest.approx([1.0], abs=1e-10)


def test_simulator_view_of_an_operator_simulator():
    reg = tavrin.Tavrin()
    handle = reg.create_simulator(tavrin.SimulatorType.Zendra, MPO)
    sim = reg.get_simulator(handle)
    sim.set_seed(3)
    # No qubits are allocated through the view, so there is no engine yet:
    # each diagnostic names what it needs.
    with pytest.raises(RuntimeError, match="Mixed-state diagnostics require"):
        sim.density_matrix_trace()
    with pytest.raises(RuntimeError, match="Zendra MPO is not initialized"):
        sim.trim_mpo()
    with pytest.raises(RuntimeError, match="Trace restoration is only available for Zendra MPO"):
        sim.restore_density_matrix_trace()
    other = reg.get_simulator(reg.create_simulator(tavrin.SimulatorType.Zendra, tavrin.SimulationType.DensityMatrix))
    with pytest.raises(ValueError, match="Density-matrix overlap requires two density matrices or two MPOs"):
        sim.density_matrix_overlap(other)
