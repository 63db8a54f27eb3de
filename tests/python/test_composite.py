"""The composite simulator type through execute and estimate, against the
NumPy reference and our state vector."""

import math

import numpy as np
import pytest

import tavrin
from tavrin.circuits import QuantumCircuit

import numpy_reference as ref
from test_qasm import DYNAMIC_PROGRAMS, dynamic_distribution
from conftest import GIB, assert_counts_follow, assert_memory_error, needs_address_space_cap, random_circuit, random_pauli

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


def _mid_circuit_block(rng):
    """One block of 3 qubits: RY RZ on each, CX, a mid-circuit measurement of
    qubit 1 into bit 0, RY on each, a measurement of all three into bits 1-3."""
    ops = [(kind, [q], [float(rng.uniform(-math.pi, math.pi))]) for q in range(3) for kind in ("ry", "rz")]
    ops.append(("cx", [0, 1], []))
    ops.append(("measure", [1], [0]))
    ops += [("ry", [q], [float(rng.uniform(-math.pi, math.pi))]) for q in range(3)]
    ops += [("measure", [q], [q + 1]) for q in range(3)]
    return ops


def _block_distribution(ops):
    """The exact distribution of the block's 4 bits (bit 0 leftmost), branching on the mid-circuit outcome."""
    before = ref.Reference(3)
    split = next(i for i, op in enumerate(ops) if op[0] == "measure")
    for kind, qubits, params in ops[:split]:
        before.apply(kind, qubits, params)
    distribution = {}
    for m in (0, 1):
        branch = ref.Reference(3)
        branch.psi = np.where([(i >> 1) & 1 == m for i in range(8)], before.psi, 0)
        p_m = float(np.sum(np.abs(branch.psi) ** 2))
        if p_m < 1e-15:
            continue
        branch.psi = branch.psi / math.sqrt(p_m)
        for kind, qubits, params in ops[split + 1:]:
            if kind != "measure":
                branch.apply(kind, qubits, params)
        for index, p in enumerate(branch.probabilities()):
            key = str(m) + "".join(str((index >> q) & 1) for q in range(3))
            distribution[key] = distribution.get(key, 0.0) + p_m * p
    return distribution


@pytest.mark.parametrize("order", ["layered", "blockwise"])
def test_mid_circuit_shots_of_independent_blocks_follow_each_blocks_distribution(order):
    # Every shot after the first restores the saved parts and splits them
    # again at the mid-circuit measurements; each block's bits must follow the
    # exact distribution of the block on its own, whether the shared prefix
    # holds every block's first gates (layered) or only the first block's.
    rng = np.random.default_rng(SEED + 5)
    print("seed", SEED + 5)
    blocks, shots = 6, 3000
    plan = [_mid_circuit_block(rng) for _ in range(blocks)]
    c = QuantumCircuit()

    def add(b, op):
        kind, qubits, params = op
        qubits = [3 * b + q for q in qubits]
        if kind == "measure":
            c.measure([(qubits[0], 4 * b + params[0])])
        else:
            getattr(c, kind)(*qubits, *params)

    if order == "layered":
        for step in range(len(plan[0])):
            for b in range(blocks):
                add(b, plan[b][step])
    else:
        for b in range(blocks):
            for op in plan[b]:
                add(b, op)
    for seed in (None, 41):
        config = tavrin.SimulatorConfig(simulator_type=tavrin.SimulatorType.CompositeZendra, seed=seed)
        counts = c.execute(config, shots)["counts"]
        assert sum(counts.values()) == shots
        for b in range(blocks):
            observed = {}
            for key, count in counts.items():
                observed[key[4 * b:4 * b + 4]] = observed.get(key[4 * b:4 * b + 4], 0) + count
            exact = _block_distribution(plan[b])
            assert set(observed) <= {k for k, p in exact.items() if p > 1e-12}, (b, seed)
            for key, p in exact.items():
                assert abs(observed.get(key, 0) - shots * p) <= 5 * math.sqrt(shots * p * (1 - p)) + 1, (b, key, seed)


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


@pytest.mark.parametrize("seed", [20261218, None])
@pytest.mark.parametrize("label,text,n,nbits,steps", DYNAMIC_PROGRAMS, ids=[p[0] for p in DYNAMIC_PROGRAMS])
def test_dynamic_programs_follow_the_branching_reference(seed, label, text, n, nbits, steps):
    # Conditions, resets and mid-circuit measurements: the composite runs the
    # shots on per-thread copies, each shot seeded on its own.
    shots = 4000
    print("seed", seed)
    config = tavrin.SimulatorConfig(simulator_type=tavrin.SimulatorType.CompositeZendra, seed=seed)
    counts = tavrin.simple_execute(text, config, shots)["counts"]
    if seed is not None:
        assert tavrin.simple_execute(text, config, shots)["counts"] == counts
    dist = dynamic_distribution(n, nbits, steps)
    assert_counts_follow(counts, dist, shots, label)
