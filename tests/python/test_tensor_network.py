"""The tensor-network simulation type through execute/estimate, checked against
our state-vector engine and the dense NumPy reference."""

import math
import re

import numpy as np
import pytest

import tavrin
from tavrin.circuits import QuantumCircuit

import numpy_reference as ref
from conftest import GIB, assert_memory_error, needs_address_space_cap

SEED = 1717
TENSOR_NETWORK = tavrin.SimulationType.TensorNetwork
STATEVECTOR = tavrin.SimulationType.Statevector

ONE = ["x", "y", "z", "h", "s", "sdg", "t", "tdg", "sx", "sxdg", "k"]
ONE_ANGLE = ["p", "rx", "ry", "rz"]
TWO = ["cx", "cy", "cz", "ch", "csx", "csxdg", "swap"]
TWO_ANGLE = ["cp", "crx", "cry", "crz"]


def config(method, seed=None):
    if seed is None:
        return tavrin.SimulatorConfig(simulation_type=method)
    return tavrin.SimulatorConfig(simulation_type=method, seed=seed)


def random_circuit(rng, n, depth):
    """Every gate kind of the circuit model, on random qubits."""
    circuit = QuantumCircuit()
    kinds = ONE + ONE_ANGLE + ["u"]
    if n >= 2:
        kinds += TWO + TWO_ANGLE + ["cu"]
    if n >= 3:
        kinds += ["ccx", "cswap"]
    for _ in range(depth):
        kind = kinds[rng.integers(0, len(kinds))]
        qubits = [int(q) for q in rng.choice(n, 3 if kind in ("ccx", "cswap") else 2 if kind in TWO + TWO_ANGLE + ["cu"] else 1,
                                             replace=False)]
        angles = [float(a) for a in rng.uniform(-math.pi, math.pi, 4)]
        if kind in ONE:
            getattr(circuit, kind)(qubits[0])
        elif kind in ONE_ANGLE:
            getattr(circuit, kind)(qubits[0], angles[0])
        elif kind == "u":
            circuit.u(qubits[0], *angles[:3])
        elif kind in TWO:
            getattr(circuit, kind)(*qubits)
        elif kind in TWO_ANGLE:
            getattr(circuit, kind)(*qubits, angles[0])
        elif kind == "cu":
            circuit.cu(*qubits, *angles)
        else:
            getattr(circuit, kind)(*qubits)
    return circuit


def random_pauli(rng, n, weight):
    letters = ["I"] * n
    for q in rng.choice(n, min(weight, n), replace=False):
        letters[q] = "XYZ"[rng.integers(0, 3)]
    return "".join(letters)


@pytest.mark.parametrize("n", [1, 2, 4, 7, 10])
def test_random_circuit_expectations_match_statevector(n):
    rng = np.random.default_rng(SEED + n)
    print("seed", SEED + n)
    circuit = random_circuit(rng, n, 6 * n + 8)
    observables = [random_pauli(rng, n, 1 + k % 3) for k in range(12)] + ["I" * n, "Z" * n]
    ours = circuit.estimate(observables, config(TENSOR_NETWORK))
    dense = circuit.estimate(observables, config(STATEVECTOR))
    assert ours["method"] == TENSOR_NETWORK.value
    assert ours["expectation_values"] == pytest.approx(dense["expectation_values"], abs=1e-9)


def test_counts_follow_the_state_vector_probabilities():
    n, shots = 4, 4000
    rng = np.random.default_rng(SEED)
    print("seed", SEED)
    circuit = random_circuit(rng, n, 20)
    circuit.measure_all()
    counts = circuit.execute(config(TENSOR_NETWORK, seed=5), shots)["counts"]
    dense_counts = circuit.execute(config(STATEVECTOR, seed=5), 200_000)["counts"]
    assert sum(counts.values()) == shots
    for key in set(counts) | set(dense_counts):
        p = dense_counts.get(key, 0) / 200_000
        sigma = math.sqrt(shots * p * (1 - p)) + 1
        assert abs(counts.get(key, 0) - shots * p) <= 5 * sigma, key


def test_bell_and_ghz_against_numpy():
    circuit = QuantumCircuit()
    circuit.h(0)
    circuit.cx(0, 1)
    circuit.cx(1, 2)
    circuit.ry(2, 0.7)
    psi = np.zeros(8, dtype=complex)
    psi[0] = 1
    for gate, qubits, params in [("h", (0,), ()), ("cx", (0, 1), ()), ("cx", (1, 2), ()), ("ry", (2,), (0.7,))]:
        psi = ref.full_operator(3, gate, qubits, params) @ psi
    observables = ["ZZI", "IZZ", "XXX", "IIX", "YYX", "ZIZ"]
    expected = []
    for obs in observables:
        op = np.eye(1)
        for letter in reversed(obs):
            op = np.kron(op, ref.PAULI[letter])
        expected.append(float(np.real(np.vdot(psi, op @ psi))))
    ours = circuit.estimate(observables, config(TENSOR_NETWORK))["expectation_values"]
    assert ours == pytest.approx(expected, abs=1e-12)


def test_mid_circuit_measurement_and_reset_sample_like_the_state_vector():
    # A mid-circuit measurement makes every shot run on a restored copy.
    circuit = QuantumCircuit()
    circuit.h(0)
    circuit.cx(0, 1)
    circuit.measure([(0, 0)])
    circuit.reset(0)
    circuit.ry(0, 1.1)
    circuit.cx(1, 2)
    circuit.measure([(0, 1), (1, 2), (2, 3)])
    shots = 4000
    ours = circuit.execute(config(TENSOR_NETWORK, seed=11), shots)["counts"]
    dense = circuit.execute(config(STATEVECTOR, seed=11), 100_000)["counts"]
    for key in set(ours) | set(dense):
        p = dense.get(key, 0) / 100_000
        assert abs(ours.get(key, 0) - shots * p) <= 5 * (math.sqrt(shots * p * (1 - p)) + 1), key
    # Bit 0 (qubit 0 before the reset), bit 2 (qubit 1) and bit 3 (qubit 2) always agree.
    assert all(k[0] == k[2] == k[3] for k in ours)


def test_seeded_runs_repeat():
    rng = np.random.default_rng(SEED + 99)
    circuit = random_circuit(rng, 3, 15)
    circuit.measure_all()
    a = circuit.execute(config(TENSOR_NETWORK, seed=123), 300)["counts"]
    b = circuit.execute(config(TENSOR_NETWORK, seed=123), 300)["counts"]
    assert a == b


def test_state_vector_queries_answer_without_a_state_vector():
    # The engine forms no state vector: the full lists come back empty and a
    # query that needs amplitudes is refused (as the README says).
    circuit = QuantumCircuit()
    circuit.h(0)
    circuit.cx(0, 1)
    tn = config(TENSOR_NETWORK)
    assert tavrin.get_statevector(circuit, tn) == []
    assert tavrin.get_probabilities(circuit, tn) == []
    assert circuit.get_statevector(tn) == []
    with pytest.raises(RuntimeError, match="^ZendraState::Amplitude: Not supported for the tensor network simulator.$"):
        tavrin.inner_product(circuit, circuit, tn)
    # The same circuit answers expectation values.
    assert circuit.estimate(["ZZ", "XX"], tn)["expectation_values"] == pytest.approx([1.0, 1.0], abs=1e-12)


# A 40-qubit circuit of 20 random layers (a random one-qubit gate on every
# qubit, then CX on random disjoint pairs): its contraction needs tensors far
# beyond any memory. Defined in the child that runs under the cap.
WIDE_DEEP = """
config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.TensorNetwork)
rng = np.random.default_rng({seed})
circuit = QuantumCircuit()
for layer in range(20):
    for q in range(40):
        circuit.u(q, *[float(a) for a in rng.uniform(-math.pi, math.pi, 3)])
    pairs = rng.permutation(40)
    for k in range(0, 40, 2):
        circuit.cx(int(pairs[k]), int(pairs[k + 1]))
"""

BEYOND_MEMORY_RUNS = {
    "execute": "circuit.measure_all()\ndef run():\n    return circuit.execute(config, shots=10)\n",
    "estimate": "def run():\n    return tavrin.simple_estimate(circuit, ['Z' * 40, 'XY' * 20], config)\n",
}


@needs_address_space_cap
@pytest.mark.parametrize("call", sorted(BEYOND_MEMORY_RUNS))
def test_contraction_beyond_memory_is_a_memory_error_naming_its_largest_tensor(call):
    # Regression: the failed allocation escaped the parallel product and the
    # process died with "terminate called recursively"; a failure elsewhere
    # was a bare "std::bad_alloc".
    cap = 3 * GIB
    print("seed", SEED)
    body = "import math\n" + WIDE_DEEP.format(seed=SEED) + BEYOND_MEMORY_RUNS[call]
    message = assert_memory_error(body, cap, "tensor network", "rank", "entries", "bytes")
    print(message)
    # The first tensor named is the largest the contraction needs: 2^rank
    # entries of 16 bytes, for this circuit far more than the cap.
    found = re.search(r"rank (\d+) \(([^ ]+) entries, ([^ ]+) bytes\)", message)
    rank, entries, size = int(found.group(1)), float(found.group(2)), float(found.group(3))
    assert entries == pytest.approx(2.0 ** rank, rel=1e-3)
    assert size == pytest.approx(16 * 2.0 ** rank, rel=1e-3)
    assert size > cap
    assert f"the process can have {cap} bytes" in message


@pytest.mark.parametrize("measured", [[0, 1, 2, 3, 4], [4, 2, 0], [3]], ids=["all", "reversed subset", "one"])
def test_counts_of_many_shots_follow_the_exact_probabilities(measured):
    # Many shots draw the same prefixes again and again: the counts still
    # follow the exact probabilities of our state-vector engine.
    n, shots = 5, 20_000
    seed = SEED + 5
    print("seed", seed)
    circuit = random_circuit(np.random.default_rng(seed), n, 50)
    exact = np.array(tavrin.get_probabilities(random_circuit(np.random.default_rng(seed), n, 50), config(STATEVECTOR)))
    circuit.measure([(q, bit) for bit, q in enumerate(measured)])
    counts = circuit.execute(config(TENSOR_NETWORK, seed=3), shots)["counts"]
    assert sum(counts.values()) == shots
    marginal = {}
    for index, p in enumerate(exact):
        key = "".join(str((index >> q) & 1) for q in measured)
        marginal[key] = marginal.get(key, 0.0) + p
    assert set(counts) <= {k for k, p in marginal.items() if p > 0}
    for key, p in marginal.items():
        sigma = math.sqrt(shots * p * (1 - p))
        assert abs(counts.get(key, 0) - shots * p) <= 5 * sigma + 1, key
