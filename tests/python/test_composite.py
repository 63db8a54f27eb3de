"""The composite simulator type through execute and estimate, against the
NumPy reference and our state vector."""

import math

import numpy as np
import pytest

import tavrin
from tavrin.circuits import QuantumCircuit

import numpy_reference as ref
from conftest import GIB, assert_memory_error, needs_address_space_cap, random_circuit, random_pauli

SEED = 20261217
COMPOSITE = tavrin.SimulatorConfig(simulator_type=tavrin.SimulatorType.CompositeZendra)


def test_estimates_match_the_reference():
    rng = np.random.default_rng(SEED)
    print("seed", SEED)
    for trial in range(3):
        n = 5
        circuit, model = random_circuit(rng, n, 40)
        observables = [random_pauli(rng, n) for _ in range(10)] + ["Z", "xz", "IIIII", "IIIIIX", "ZIIIIZ"]
        result = circuit.estimate(observables, COMPOSITE)
        expected = [model.expectation(o[:n]) if set(o[n:].upper()) <= {"I", "Z"} else 0.0 for o in observables]
        assert result["expectation_values"] == pytest.approx(expected, abs=1e-9), trial
        assert result["simulator"] == 1 and result["method"] == 0


def test_counts_follow_the_exact_distribution():
    rng = np.random.default_rng(SEED + 1)
    print("seed", SEED + 1)
    n, shots = 5, 20000
    circuit, model = random_circuit(rng, n, 12)
    circuit.measure_all()
    counts = circuit.execute(COMPOSITE, shots)["counts"]
    ref.assert_counts_follow(counts, model.probabilities(), n, shots)


def test_any_simulation_type_gives_the_composite():
    c = QuantumCircuit()
    c.h(0)
    config = tavrin.SimulatorConfig(simulator_type=tavrin.SimulatorType.CompositeZendra,
                                    simulation_type=tavrin.SimulationType.MatrixProductState)
    result = c.estimate(["X"], config)
    assert result["expectation_values"] == pytest.approx([1.0])
    assert result["simulator"] == 1 and result["method"] == 0


def test_independent_blocks_far_beyond_a_state_vector():
    # 10 blocks of 4 qubits: 40 qubits, each block a GHZ state.
    c = QuantumCircuit()
    for block in range(10):
        base = 4 * block
        c.h(base)
        for q in range(base, base + 3):
            c.cx(q, q + 1)
    c.measure_all()
    counts = c.execute(COMPOSITE, 2000)["counts"]
    assert sum(counts.values()) == 2000
    for key in counts:
        assert len(key) == 40
        assert all(key[4 * b:4 * b + 4] in ("0000", "1111") for b in range(10))
    zz = ["I" * 4 * b + "ZZ" + "I" * (38 - 4 * b) for b in range(10)]
    assert c.estimate(zz, COMPOSITE)["expectation_values"] == pytest.approx([1.0] * 10)


def test_seeded_runs_with_mid_circuit_measurements_repeat():
    # Regression: the seed did not reach the parts the composite made.
    c = QuantumCircuit()
    for q in range(3):
        c.h(q)
        c.cx(q, q + 1)
    c.measure([(0, 0), (1, 1)])
    c.reset(0)
    c.h(0)
    c.cx(0, 3)
    c.measure([(0, 2), (2, 3), (3, 4)])
    seeded = tavrin.SimulatorConfig(simulator_type=tavrin.SimulatorType.CompositeZendra, seed=21)
    first = c.execute(seeded, 500)["counts"]
    assert first == c.execute(seeded, 500)["counts"]
    assert len(first) > 4
    assert sum(first.values()) == 500


# Runs that the composite cannot hold, under an address-space cap: each must be
# refused with a MemoryError that says what did not fit and how many bytes,
# before the memory is filled, and leave the process usable.
MEMORY_CASES = {
    # A qubit index far beyond any register: one part per qubit up to it.
    "huge_qubit_index": ("""
        def run():
            c = QuantumCircuit()
            c.x(10 ** 8)
            c.measure([(10 ** 8, 0)])
            return c.execute(config, 10)
    """, ["composite register of 100000001 qubits", "bytes are left to this process"]),
    # GHZ states: the joined part doubles with every CX until it cannot.
    "ghz_30": ("""
        def run():
            c = QuantumCircuit()
            c.h(0)
            for q in range(29):
                c.cx(q, q + 1)
            return c.estimate(["Z" * 30], config)
    """, ["join parts of the composite into a state vector of", "bytes are left to this process"]),
    "ghz_40_measured": ("""
        def run():
            c = QuantumCircuit()
            c.h(0)
            for q in range(39):
                c.cx(q, q + 1)
            c.measure_all()
            return c.execute(config, 100)
    """, ["join parts of the composite into a state vector of", "bytes are left to this process"]),
}
COMPOSITE_CONFIG = "config = tavrin.SimulatorConfig(simulator_type=tavrin.SimulatorType.CompositeZendra)\n"


@needs_address_space_cap
@pytest.mark.parametrize("case", sorted(MEMORY_CASES))
def test_composite_beyond_memory_is_refused_naming_the_bytes(case):
    # Regression: these filled the memory and ended in a bare std::bad_alloc
    # (or the OpenMP runtime aborted the process).
    body, phrases = MEMORY_CASES[case]
    message = assert_memory_error(COMPOSITE_CONFIG + __import__("textwrap").dedent(body), 3 * GIB // 2, *phrases)
    print(case, message)
