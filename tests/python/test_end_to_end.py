"""Circuits built gate by gate, run through execute/estimate, against the
NumPy reference of numpy_reference.py."""

import math

import numpy as np
import pytest

import tavrin
from tavrin.circuits import QuantumCircuit

import numpy_reference as ref
from conftest import random_circuit, random_pauli

SEED = 20261215
METHODS = [tavrin.SimulationType.Statevector, tavrin.SimulationType.DensityMatrix]


@pytest.mark.parametrize("method", METHODS)
def test_expectation_values_match_reference(method):
    rng = np.random.default_rng(SEED)
    print("seed", SEED)
    config = tavrin.SimulatorConfig(simulation_type=method)
    for trial in range(4):
        n = 4
        circuit, model = random_circuit(rng, n, 40)
        observables = [random_pauli(rng, n) for _ in range(12)] + ["Z", "xz", "IIII"]
        result = circuit.estimate(observables, config)
        expected = [model.expectation(o) for o in observables]
        assert result["expectation_values"] == pytest.approx(expected, abs=1e-9), trial
        assert result["method"] == method.value
        assert result["simulator"] == 0


@pytest.mark.parametrize("method", METHODS)
def test_counts_follow_the_exact_distribution(method):
    rng = np.random.default_rng(SEED + 1)
    print("seed", SEED + 1)
    n, shots = 4, 20000
    circuit, model = random_circuit(rng, n, 30)
    circuit.measure_all()
    result = circuit.execute(tavrin.SimulatorConfig(simulation_type=method, seed=99), shots)
    counts = result["counts"]
    assert sum(counts.values()) == shots
    probs = model.probabilities()
    for index in range(2 ** n):
        key = "".join("1" if (index >> q) & 1 else "0" for q in range(n))
        p = probs[index]
        sigma = math.sqrt(shots * p * (1 - p))
        assert abs(counts.get(key, 0) - shots * p) <= 5 * sigma + 1, (key, counts.get(key, 0), shots * p)
    assert set(counts) <= {format(i, "04b")[::-1] for i in range(16)}


@pytest.mark.parametrize("method,n", [(tavrin.SimulationType.Statevector, 14),
                                      (tavrin.SimulationType.Statevector, 16),
                                      (tavrin.SimulationType.DensityMatrix, 7),
                                      (tavrin.SimulationType.DensityMatrix, 8)])
def test_parallel_kernels_match_reference(method, n):
    # Registers above the kernels' parallel threshold (8192 amplitudes, or
    # entries of rho), so that the threaded paths are compared too.
    seed = SEED + 100 + n
    print("seed", seed)
    rng = np.random.default_rng(seed)
    circuit, model = random_circuit(rng, n, 60)
    observables = [random_pauli(rng, n) for _ in range(6)] + ["Z" * n, "X" + "I" * (n - 2) + "Y"]
    result = circuit.estimate(observables, tavrin.SimulatorConfig(simulation_type=method))
    expected = [model.expectation(o) for o in observables]
    assert result["expectation_values"] == pytest.approx(expected, abs=1e-9)
    circuit.measure_all()
    shots = 4000
    counts = circuit.execute(tavrin.SimulatorConfig(simulation_type=method, seed=seed), shots)["counts"]
    probs = model.probabilities()
    for q in (0, n - 1):
        p1 = sum(probs[i] for i in range(2 ** n) if (i >> q) & 1)
        ones = sum(v for key, v in counts.items() if key[q] == "1")
        assert abs(ones - shots * p1) <= 5 * math.sqrt(shots * p1 * (1 - p1)) + 1, (q, ones, shots * p1)


def test_bell_and_ghz():
    bell = QuantumCircuit()
    bell.h(0)
    bell.cx(0, 1)
    values = bell.estimate("ZZ;XX;ZI")["expectation_values"]
    assert values == pytest.approx([1.0, 1.0, 0.0], abs=1e-12)
    ghz = QuantumCircuit()
    ghz.h(0)
    ghz.cx(0, 1)
    ghz.cx(1, 2)
    ghz.measure_all()
    counts = ghz.execute(shots=4000)["counts"]
    assert set(counts) == {"000", "111"}


def test_counts_key_bit_order():
    # Bit 0 is the leftmost character: X on qubit 0 of three gives "100";
    # qubits 0 and 2 give "101".
    c = QuantumCircuit()
    c.x(0)
    c.measure([(0, 0), (1, 1), (2, 2)])
    assert c.execute(shots=5)["counts"] == {"100": 5}
    c = QuantumCircuit()
    c.x(0)
    c.x(2)
    c.measure_all()
    assert c.execute(shots=5)["counts"] == {"101": 5}


def test_measure_into_named_bits():
    c = QuantumCircuit()
    c.x(1)
    c.measure([(1, 3)])
    assert tavrin.simple_execute(c, shots=7)["counts"] == {"0001": 7}


def test_result_dict_keys_in_order():
    c = QuantumCircuit()
    c.h(0)
    c.measure_all()
    execute = c.execute()
    assert list(execute) == ["counts", "time_taken", "simulator", "method"]
    assert sum(execute["counts"].values()) == 1024
    assert isinstance(execute["time_taken"], float) and execute["time_taken"] >= 0
    estimate = c.estimate(["Z"])
    assert list(estimate) == ["expectation_values", "time_taken", "simulator", "method"]
    assert isinstance(estimate["expectation_values"], list)
    dm = tavrin.SimulatorConfig(simulation_type=tavrin.DensityMatrix)
    assert tavrin.simple_estimate(c, "X", dm)["method"] == 7


def test_empty_circuit_runs_on_one_qubit():
    c = QuantumCircuit()
    assert c.execute()["counts"] == {}
    assert c.estimate(["Z"])["expectation_values"] == [1.0]
    c.measure_all()
    assert c.execute(shots=3)["counts"] == {"0": 3}


def test_observable_longer_than_circuit():
    c = QuantumCircuit()
    c.x(0)
    c.x(3)
    # Runs on 5 qubits: Z0 = -1, Z3 = -1, Z4 = +1.
    assert c.estimate(["ZIIIZ", "IIIIZ", "ZIIZ"])["expectation_values"] == pytest.approx([-1.0, 1.0, 1.0])


def test_mid_circuit_measurement_and_reset():
    # H, measure into bit 0, reset, measure again into bit 1: bit 1 is always 0.
    c = QuantumCircuit()
    c.h(0)
    c.measure([(0, 0)])
    c.reset(0)
    c.measure([(0, 1)])
    counts = c.execute(shots=2000)["counts"]
    assert set(counts) == {"00", "10"}
    for key in counts:
        assert abs(counts[key] - 1000) <= 5 * math.sqrt(500) + 1


def test_seeded_runs_repeat():
    c = QuantumCircuit()
    for q in range(3):
        c.h(q)
    c.measure_all()
    config = tavrin.SimulatorConfig(seed=5)
    first = c.execute(config)["counts"]
    assert c.execute(config)["counts"] == first
    # A generator seeded with a constant would pass the check above as well.
    assert any(c.execute(tavrin.SimulatorConfig(seed=s))["counts"] != first for s in (6, 7))


def test_run_copies_operation_list_before_releasing_lock():
    # The run works on its own operation list: appending to the circuit from
    # another thread while the lock is released neither races nor changes the
    # running circuit's result.
    import threading

    c = QuantumCircuit()
    for _ in range(200):
        for q in range(12):
            c.h(q)
    c.measure_all()
    stop = threading.Event()

    def grow():
        for _ in range(2000):
            if stop.is_set():
                break
            c.x(0)

    worker = threading.Thread(target=grow)
    worker.start()
    try:
        for _ in range(5):
            assert sum(c.execute(shots=100)["counts"].values()) == 100
    finally:
        stop.set()
        worker.join()


def test_concurrent_runs_on_separate_handles():
    import threading

    bell = QuantumCircuit()
    bell.h(0)
    bell.cx(0, 1)
    errors = []

    def work():
        try:
            for _ in range(50):
                values = bell.estimate(["ZZ", "XX", "ZI"])["expectation_values"]
                assert values == pytest.approx([1.0, 1.0, 0.0], abs=1e-12)
        except Exception as error:  # reported below, on the main thread
            errors.append(error)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors


def test_interpreter_lock_is_released_during_a_run():
    import threading

    # Small enough to stay on one thread, long enough to be seen.
    c = QuantumCircuit()
    for _ in range(150):
        for q in range(12):
            c.rx(q, 0.1)
        for q in range(11):
            c.cx(q, q + 1)
    started = threading.Event()

    def run():
        started.set()
        c.estimate("Z")

    worker = threading.Thread(target=run)
    worker.start()
    started.wait()
    spins = 0
    while worker.is_alive():
        spins += 1
    worker.join()
    # Had the run kept the lock, this thread could only have spun in the
    # few switch intervals before and after it.
    assert spins > 1000


@pytest.mark.parametrize("method", METHODS)
def test_seeded_runs_repeat_and_unseeded_runs_differ(method):
    # Unseeded generators take their seeds from one process-wide entropy draw
    # and a counter: consecutive runs must still be independent of each other.
    rng = np.random.default_rng(SEED + 2)
    print("seed", SEED + 2)
    circuit, _ = random_circuit(rng, 6, 40)
    circuit.measure_all()
    seeded = [circuit.execute(tavrin.SimulatorConfig(simulation_type=method, seed=7), 2000)["counts"]
              for _ in range(2)]
    assert seeded[0] == seeded[1]
    unseeded = [circuit.execute(tavrin.SimulatorConfig(simulation_type=method), 2000)["counts"] for _ in range(3)]
    assert unseeded[0] != unseeded[1] and unseeded[1] != unseeded[2] and unseeded[0] != unseeded[2]
