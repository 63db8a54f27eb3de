"""The matrix-product-state simulation type through execute/estimate, against
the NumPy reference of numpy_reference.py and our state-vector engine."""

import math
import os
import resource
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import tavrin
from tavrin.circuits import QuantumCircuit

from conftest import GIB, UNDER_ADDRESS_SANITIZER, assert_memory_error, needs_address_space_cap, random_circuit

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


# --- long chains, extreme settings and a split that used to crash -------------

MPO = tavrin.SimulationType.MatrixProductOperator


def _pair_marginals(theta, phi):
    """P(first qubit = 1), P(second = 1) of ry(theta) on the first, cx from it
    to the second, then ry(phi) on the second, from the dense 2-qubit state
    (index bit 0 = first qubit)."""
    psi = np.zeros(4)
    psi[0] = math.cos(theta / 2)
    psi[3] = math.sin(theta / 2)  # cx moved |1,0> to |1,1>
    c, s = math.cos(phi / 2), math.sin(phi / 2)
    out = np.zeros(4)
    for a in range(2):
        b0, b1 = psi[a], psi[a + 2]  # amplitudes of second = 0, 1
        out[a], out[a + 2] = c * b0 - s * b1, s * b0 + c * b1
    probs = out**2
    return probs[1] + probs[3], probs[2] + probs[3]


CHAINS = {
    "plus states": lambda c, q, rng: c.h(q),
    "uneven product": lambda c, q, rng: c.ry(q, 1.1 + 0.9 * (q % 7) / 7),
    "entangled pairs": None,
}


@pytest.mark.parametrize("chain", list(CHAINS))
@pytest.mark.parametrize("no_collapse", [True, False])
def test_sampling_without_collapse_stays_exact_past_a_thousand_sites(chain, no_collapse):
    # The probability of a prefix halves per site in these states; past about
    # 1074 sites (more for uneven weights) it left the range of doubles and
    # every later qubit read 1.
    n, shots = 1400, 400
    rng = np.random.default_rng(SEED + 7)
    circuit = QuantumCircuit()
    expected = np.zeros(n)
    if CHAINS[chain] is not None:
        for q in range(n):
            CHAINS[chain](circuit, q, rng)
        expected[:] = 0.5 if chain == "plus states" else [math.sin((1.1 + 0.9 * (q % 7) / 7) / 2) ** 2 for q in range(n)]
    else:
        for k in range(n // 2):
            theta, phi = 1.2 + 0.7 * (k % 5) / 5, 1.3 + 0.6 * (k % 3) / 3
            circuit.ry(2 * k, theta)
            circuit.cx(2 * k, 2 * k + 1)
            circuit.ry(2 * k + 1, phi)
            expected[2 * k], expected[2 * k + 1] = _pair_marginals(theta, phi)
    circuit.measure_all()
    config = tavrin.SimulatorConfig(simulation_type=MPS, seed=13, mps_measure_no_collapse=no_collapse)
    counts = circuit.execute(config, shots)["counts"]
    ones = np.zeros(n)
    for key, count in counts.items():
        ones += count * (np.frombuffer(key.encode(), dtype=np.uint8) == ord("1"))
    sigma = np.sqrt(shots * expected * (1 - expected)) + 1
    bad = np.flatnonzero(np.abs(ones - shots * expected) > 5 * sigma)
    assert bad.size == 0, (bad[:10], ones[bad[:10]], shots * expected[bad[:10]])


OVERSIZED_LIMITS = [
    (MPS, 2**63),
    (MPS, 2**64 - 1),
    (MPO, 2**63),
]


@pytest.mark.parametrize("simulation_type,limit", OVERSIZED_LIMITS)
def test_bond_limit_beyond_64_bit_range_is_refused_by_value(simulation_type, limit):
    circuit = QuantumCircuit()
    circuit.h(0)
    circuit.cx(0, 1)
    circuit.measure_all()
    config = tavrin.SimulatorConfig(simulation_type=simulation_type, max_bond_dimension=limit)
    with pytest.raises(ValueError, match=str(limit)):
        circuit.execute(config, 10)
    # The largest value that fits is a plain, effectively absent, limit.
    config.max_bond_dimension = 2**63 - 1
    counts = circuit.execute(config, 100)["counts"]
    assert set(counts) <= {"00", "11"} and sum(counts.values()) == 100


# The old split died with SIGSEGV a few seconds into long Toffoli chains at
# bond limit 32: their swap blocks (48 x 64) have rank 32 and rounding noise
# below. The circuit below, 45 qubits of random Toffoli gates over 15 qubits in
# superposition, reaches such blocks within its first seconds; the run is left
# going well past that point, then stopped by Ctrl-C.
SURVIVE_SECONDS = 8.0

SPLIT_CHILD = r"""
import random
import tavrin
from tavrin.circuits import QuantumCircuit
n = 45
rng = random.Random(45)
circuit = QuantumCircuit()
for q in range(15):
    circuit.h(q)
for step in range(3000):
    a, b = rng.sample(range(n), 2)
    circuit.ccx(a, b, rng.choice([q for q in range(n) if q not in (a, b)]))
    if step % 7 == 0:
        circuit.h(rng.randrange(n))
    if step % 5 == 0:
        circuit.cx(rng.randrange(15), rng.randrange(15, n))
circuit.measure_all()
mps = tavrin.SimulationType.MatrixProductState
config = tavrin.SimulatorConfig(simulation_type=mps, max_bond_dimension=32, seed=1)
print("started", flush=True)
try:
    circuit.execute(config, 10)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
bell = QuantumCircuit()
bell.h(0)
bell.cx(0, 1)
print("after", tavrin.simple_estimate(bell, ["ZZ", "XX"], config)["expectation_values"], flush=True)
"""


def test_two_site_split_of_rank_deficient_swap_blocks_does_not_crash():
    # The sanitizer reserves terabytes of address space: no cap there.
    cap = None if UNDER_ADDRESS_SANITIZER else lambda: resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
    child = subprocess.Popen(
        [sys.executable, "-c", SPLIT_CHILD],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        preexec_fn=cap,
    )
    try:
        assert child.stdout.readline().strip() == "started", child.stderr.read()
        deadline = time.monotonic() + SURVIVE_SECONDS
        while time.monotonic() < deadline and child.poll() is None:
            time.sleep(0.1)
        if child.poll() is None:
            child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, (child.returncode, err[-2000:])
    lines = out.split("\n")
    assert lines[0] in ("interrupted", "finished"), out
    assert lines[1] == "after [1.0, 1.0]" or lines[1].startswith("after ["), out
    values = [float(v) for v in lines[1][len("after [") : -1].split(",")]
    assert values == pytest.approx([1.0, 1.0], abs=1e-9)



@needs_address_space_cap
@pytest.mark.parametrize("function", ["get_statevector", "get_probabilities"])
def test_state_vector_beyond_memory_is_a_memory_error_in_words(function):
    # 2^30 amplitudes of 16 bytes cannot be held under a 3 GiB cap.
    body = f"""
    config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.MatrixProductState)
    circuit = QuantumCircuit()
    for q in range(30):
        circuit.h(q)
    def run():
        return tavrin.{function}(circuit, config)
    """
    assert_memory_error(body, 3 * GIB, "state vector", "30 qubits", str(16 << 30) + " bytes")


LOOKAHEAD_DEPTHS = [
    # (simulation type, depth, refused)
    (MPS, 5, False),
    (MPS, 6, True),
    (MPS, 12, True),
    (MPS, 2**31 - 2, True),
    (MPS, 2**31 - 1, False),  # the largest int switches the look-ahead off
    (MPO, 12, True),
    (tavrin.SimulationType.Statevector, 12, False),  # no layout search there
]


@pytest.mark.parametrize("simulation_type,depth,refused", LOOKAHEAD_DEPTHS)
def test_lookahead_depth_beyond_the_search_limit_is_refused_up_front(simulation_type, depth, refused):
    # Each exhaustive level multiplies the search by about the qubit count;
    # depth 8 took two minutes and 12 never finished on 24 qubits.
    n = 6
    rng = np.random.default_rng(SEED + 9)
    print("seed", SEED + 9)
    circuit, model = random_circuit(rng, n, 20)
    config = tavrin.SimulatorConfig(simulation_type=simulation_type, lookahead_depth=depth)
    if refused:
        with pytest.raises(ValueError, match=rf"Look-ahead depth {depth} exceeds the limit of 5"):
            circuit.estimate(["Z" * n], config)
    else:
        values = circuit.estimate(["Z" * n, "X" * n], config)["expectation_values"]
        assert values == pytest.approx([model.expectation("Z" * n), model.expectation("X" * n)], abs=1e-9)


_LAYERED_CHILD = r"""
import json, sys
import numpy as np
import tavrin
from tavrin.circuits import QuantumCircuit

MPS = tavrin.SimulationType.MatrixProductState
SV = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.Statevector)
n = 16
rng = np.random.default_rng(int(sys.argv[1]))


def bricks(between=None):
    circuit = QuantumCircuit()
    for layer in range(10):
        for q in range(layer % 2, n - 1, 2):
            circuit.ry(q, float(rng.uniform(0, np.pi)))
            circuit.rz(q + 1, float(rng.uniform(0, np.pi)))
            circuit.cp(q, q + 1, float(rng.uniform(0, np.pi)))
            circuit.crx(q + 1, q, float(rng.uniform(0, np.pi)))
        if between == "measure" and layer == 5:
            circuit.measure([(3, 0)])  # between two layers
        if between == "reset" and layer == 5:
            circuit.reset(3)  # between two layers: a seeded branch
        if layer == 7:
            circuit.cx(0, n - 1)  # distant qubits: moved through the layout
    return circuit


labels = ["I" * q + "Z" for q in range(n)] + ["X" * n, "ZY" * (n // 2)]
plain, measured, reset = bricks(), bricks("measure"), bricks("reset")
out = {"reference": [float(v) for v in tavrin.simple_estimate(plain, labels, SV)["expectation_values"]]}
for name, circuit, options in [("cut", plain, {"max_bond_dimension": 6, "singular_value_threshold": 1e-6}),
                               ("exact", plain, {}),
                               ("reset", reset, {"max_bond_dimension": 8})]:
    config = tavrin.SimulatorConfig(simulation_type=MPS, seed=5, **options)
    estimate = tavrin.simple_estimate(circuit, labels, config)
    out[name] = {"values": [float(v) for v in estimate["expectation_values"]],
                 "bond": int(estimate.get("max_bond_dim_reached", 0))}
# Gates follow the measurement on its qubit: the estimate is refused.
try:
    tavrin.simple_estimate(measured, labels, tavrin.SimulatorConfig(simulation_type=MPS, seed=5))
    out["measured"] = "answered"
except ValueError as error:
    out["measured"] = str(error)
shots = QuantumCircuit()
for q in range(n):
    shots.h(q)
for q in range(0, n - 1, 2):
    shots.cx(q, q + 1)
for q in range(1, n - 1, 2):
    shots.cp(q, q + 1, 0.7)
shots.measure_all()
config = tavrin.SimulatorConfig(simulation_type=MPS, seed=9, max_bond_dimension=4)
out["counts"] = {str(k): v for k, v in tavrin.simple_execute(shots, config, 200)["counts"].items()}
print(json.dumps(out))
"""


def test_layers_on_several_threads_give_the_one_thread_results_exactly():
    # Two-qubit gates on disjoint neighbouring sites are split together when
    # the engine may use several threads; every value, the largest bond and
    # the seeded counts must be those of one thread, bit for bit.
    seed = SEED + 7
    print("seed", seed)
    runs = {}
    for threads in (1, 4):
        env = dict(os.environ, OMP_NUM_THREADS=str(threads))
        result = subprocess.run([sys.executable, "-c", _LAYERED_CHILD, str(seed)], env=env,
                                capture_output=True, text=True, timeout=300)
        assert result.returncode == 0, result.stderr
        runs[threads] = __import__("json").loads(result.stdout.strip().splitlines()[-1])
    # (The state vector's own sums follow its thread count.)
    reference = runs[4].pop("reference")
    runs[1].pop("reference")
    assert runs[4] == runs[1]
    assert runs[1]["cut"]["bond"] == 6
    assert runs[1]["measured"].startswith("In the circuit, the operation at index ")
    assert "follows the measurement of qubit 3" in runs[1]["measured"]
    assert runs[1]["exact"]["bond"] > 6
    # Without truncation the chain is exact: our state vector is the reference.
    np.testing.assert_allclose(runs[4]["exact"]["values"], reference, atol=1e-9)


# --- the meeting bond on a swap test of two chains ----------------------------


def swap_test_of_two_chains(rng, m):
    """Two chains of m qubits (1..m and m+1..2m), each entangled only along
    itself by an ryy and a cry between neighbours, then compared by a swap
    test: cswap(0, i, i + m) for every i between two h on qubit 0."""
    circuit = QuantumCircuit()
    for q in range(1, 2 * m + 1):
        circuit.ry(q, float(rng.uniform(0, math.pi)))
    for first in (1, m + 1):
        for q in range(first, first + m - 1):
            # ryy(theta) as rx(pi/2) on both, cx, rz(theta), cx, rx(-pi/2) on both
            circuit.rx(q, math.pi / 2)
            circuit.rx(q + 1, math.pi / 2)
            circuit.cx(q, q + 1)
            circuit.rz(q + 1, float(rng.uniform(0, math.pi)))
            circuit.cx(q, q + 1)
            circuit.rx(q, -math.pi / 2)
            circuit.rx(q + 1, -math.pi / 2)
            circuit.cry(q, q + 1, float(rng.uniform(0, math.pi)))
    circuit.h(0)
    for i in range(1, m + 1):
        circuit.cswap(0, i, i + m)
    circuit.h(0)
    return circuit


def test_swap_test_of_two_chains_layouts():
    # The fixed rule brings the ancilla to the middle once and keeps it there,
    # next to each pair as it arrives: bond 24 holds this state exactly. The
    # cheapest-bond rule looks only at the dimensions of the bonds between the
    # two qubits, and the ancilla's own bond at the end of the chain is always
    # the smallest: each cswap walks its first qubit back across the first
    # chain to the ancilla and then its partner after it, so the pairs pile up
    # beside the ancilla with their chain neighbours on the far side of the
    # pile, and the bonds inside the pile double with every cswap. It needs
    # bond 64, and at a limit of 24 it truncates.
    seed = SEED + 8
    print("seed", seed)
    m = 7
    n = 2 * m + 1
    circuit = swap_test_of_two_chains(np.random.default_rng(seed), m)
    labels = ["I" * q + "Z" + "I" * (n - q - 1) for q in range(n)] + ["Z" * n]
    reference = tavrin.simple_estimate(circuit, labels, tavrin.SimulatorConfig())["expectation_values"]

    def run(limit, **layout):
        config = tavrin.SimulatorConfig(simulation_type=MPS, max_bond_dimension=limit, **layout)
        result = tavrin.simple_estimate(circuit, labels, config)
        return np.array(result["expectation_values"]), result["max_bond_dim_reached"]

    # Without a binding limit every layout is exact.
    for layout in LAYOUTS.values():
        values, _ = run(1024, **layout)
        np.testing.assert_allclose(values, reference, atol=1e-9)
    values, plain_bond = run(24, disable_optimized_swapping=True)
    assert plain_bond <= 24
    np.testing.assert_allclose(values, reference, atol=1e-9)
    _, cheapest_bond = run(1024)
    assert cheapest_bond == 64
    values, capped_bond = run(24)
    assert capped_bond == 24
    assert np.abs(values - reference).max() > 1e-3
