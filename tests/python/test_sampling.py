"""Counts of `execute` against exact distributions: spread and sparse states
over several sampling blocks, measured subsets written to permuted classical
bits, operations after the last measurement of a qubit, wide stabilizer
outcomes, and seeded repeats."""

import math

import numpy as np
import pytest

import tavrin
from tavrin.circuits import QuantumCircuit

from conftest import random_circuit

SEED = 20261216
SV = tavrin.SimulationType.Statevector
DM = tavrin.SimulationType.DensityMatrix


def key_of(index, width):
    return "".join("1" if (index >> b) & 1 else "0" for b in range(width))


def assert_chi_square(counts, expected, shots, label):
    """Pearson chi-square over bins of consecutive outcomes with at least 20
    expected shots each, against mean + 5 standard deviations; no outcome of
    probability 0 is drawn."""
    assert sum(counts.values()) == shots, label
    for key in counts:
        assert expected.get(key, 0.0) > 0.0, (label, key)
    bins_e, bins_o, e, o = [], [], 0.0, 0.0
    for key in sorted(expected):
        e += shots * expected[key]
        o += counts.get(key, 0)
        if e >= 20:
            bins_e.append(e)
            bins_o.append(o)
            e = o = 0.0
    if bins_e:
        bins_e[-1] += e
        bins_o[-1] += o
    else:
        bins_e, bins_o = [e], [o]
    dof = len(bins_e) - 1
    if dof == 0:
        assert bins_o[0] == shots, label
        return
    chi2 = sum((ob - ex) ** 2 / ex for ob, ex in zip(bins_o, bins_e))
    assert chi2 < dof + 5 * math.sqrt(2 * dof), (label, chi2, dof)


def exact_bits(probabilities, n, pairs, width):
    """The distribution of the classical register when qubit q of each (q, b)
    pair is written to bit b (later pairs win)."""
    exact = {}
    for index in range(2 ** n):
        p = float(probabilities[index])
        if p == 0.0:
            continue
        bits = [0] * width
        for q, b in pairs:
            bits[b] = (index >> q) & 1
        key = "".join(map(str, bits))
        exact[key] = exact.get(key, 0.0) + p
    return exact


CASES = [
    # method, n, depth, measured (qubit, bit) pairs or None for all, shots
    (SV, 13, 80, None, 200000),
    (SV, 14, 60, [(13, 0), (2, 1), (7, 2), (0, 3), (9, 4)], 100000),
    (SV, 4, 30, None, 1000000),
    (SV, 13, 60, None, 1),
    (DM, 6, 40, None, 100000),
    (DM, 7, 40, [(6, 2), (0, 0), (3, 5)], 50000),
]


@pytest.mark.parametrize("method,n,depth,pairs,shots", CASES)
def test_counts_follow_the_exact_distribution(method, n, depth, pairs, shots):
    seed = SEED + n + shots % 97
    print("seed", seed)
    rng = np.random.default_rng(seed)
    circuit, model = random_circuit(rng, n, depth)
    if pairs is None:
        circuit.measure_all()
        pairs_used, width = [(q, q) for q in range(n)], n
    else:
        circuit.measure(pairs)
        pairs_used, width = pairs, max(b for _, b in pairs) + 1
    counts = circuit.execute(tavrin.SimulatorConfig(simulation_type=method, seed=seed), shots)["counts"]
    assert all(len(key) == width for key in counts)
    assert_chi_square(counts, exact_bits(model.probabilities(), n, pairs_used, width), shots, (method, n))


@pytest.mark.parametrize("method", [SV, DM])
def test_sparse_and_one_hot_states(method):
    # A basis state (X on some qubits) gives one key; a GHZ-like state over
    # distant qubits only its two keys.
    n = 13 if method == SV else 6
    c = QuantumCircuit()
    for q in (0, 3, n - 1):
        c.x(q)
    c.measure_all()
    assert c.execute(tavrin.SimulatorConfig(simulation_type=method), 3000)["counts"] == {
        key_of((1 << 0) | (1 << 3) | (1 << (n - 1)), n): 3000
    }
    g = QuantumCircuit()
    g.h(1)
    g.cx(1, n - 1)
    g.measure_all()
    counts = g.execute(tavrin.SimulatorConfig(simulation_type=method, seed=3), 40000)["counts"]
    assert_chi_square(counts, {key_of(0, n): 0.5, key_of((1 << 1) | (1 << (n - 1)), n): 0.5}, 40000, method)


@pytest.mark.parametrize("method", [SV, DM])
def test_seeded_runs_repeat_their_counts(method):
    rng = np.random.default_rng(SEED)
    n = 13 if method == SV else 6
    circuit, _ = random_circuit(rng, n, 40)
    circuit.measure_all()
    run = lambda seed: circuit.execute(tavrin.SimulatorConfig(simulation_type=method, seed=seed), 5000)["counts"]
    assert run(11) == run(11)
    assert run(11) != run(12)


@pytest.mark.parametrize("method", [SV, DM])
def test_operations_after_the_last_read_of_a_qubit(method):
    # Gates and resets on a qubit after its last measurement cannot change
    # the counts; a gate between two measurements of the same qubit does.
    c = QuantumCircuit()
    c.h(0)
    c.cx(0, 1)
    c.ry(1, 0.7)
    c.measure([(0, 0)])
    c.h(0)
    c.reset(0)
    c.measure([(1, 1)])
    c.x(1)
    counts = c.execute(tavrin.SimulatorConfig(simulation_type=method, seed=5), 40000)["counts"]
    # Reference: the Bell pair with Ry(0.7) on qubit 1 before both reads.
    amplitude = np.zeros(4, dtype=complex)
    amplitude[0] = amplitude[3] = 1 / math.sqrt(2)
    cos, sin = math.cos(0.35), math.sin(0.35)
    after = np.zeros(4, dtype=complex)
    for index in range(4):
        b1 = (index >> 1) & 1
        rest = index & 1
        after[rest | (0 << 1)] += amplitude[index] * (cos if b1 == 0 else -sin)
        after[rest | (1 << 1)] += amplitude[index] * (sin if b1 == 0 else cos)
    exact = {key_of(i, 2): float(abs(after[i]) ** 2) for i in range(4) if abs(after[i]) > 1e-15}
    assert_chi_square(counts, exact, 40000, method)

    flip = QuantumCircuit()
    flip.h(0)
    flip.measure([(0, 0)])
    flip.x(0)
    flip.measure([(0, 1)])
    counts = flip.execute(tavrin.SimulatorConfig(simulation_type=method, seed=6), 4000)["counts"]
    assert set(counts) <= {"01", "10"}
    assert_chi_square(counts, {"01": 0.5, "10": 0.5}, 4000, method)


def test_wide_stabilizer_outcomes():
    # A GHZ state of 150 qubits: keys of 150 characters, all equal, half and half.
    n, shots = 150, 20000
    c = QuantumCircuit()
    c.h(0)
    for q in range(n - 1):
        c.cx(q, q + 1)
    c.measure_all()
    config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.Stabilizer, seed=21)
    counts = c.execute(config, shots)["counts"]
    assert_chi_square(counts, {"0" * n: 0.5, "1" * n: 0.5}, shots, "stabilizer GHZ")
    # Measuring qubit q into bit n - 1 - q reverses nothing in an all-equal key,
    # so flip one qubit first and read the reversed register.
    r = QuantumCircuit()
    r.h(0)
    for q in range(n - 1):
        r.cx(q, q + 1)
    r.x(5)
    r.measure([(q, n - 1 - q) for q in range(n)])
    counts = r.execute(config, 2000)["counts"]
    low = ["0"] * n
    low[n - 1 - 5] = "1"
    high = ["1"] * n
    high[n - 1 - 5] = "0"
    assert_chi_square(counts, {"".join(low): 0.5, "".join(high): 0.5}, 2000, "reversed")
