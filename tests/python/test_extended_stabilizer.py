"""The extended stabilizer simulation type through execute/estimate, checked
against the NumPy reference and our state-vector engine."""

import functools
import itertools
import math

import numpy as np
import pytest

import tavrin
from tavrin.circuits import QuantumCircuit

import numpy_reference as ref
from conftest import GATES, GIB, assert_memory_error, needs_address_space_cap

SEED = 5171
EXTENDED = tavrin.SimulationType.ExtendedStabilizer
STATEVECTOR = tavrin.SimulationType.Statevector


def config(method, seed=None):
    if seed is None:
        return tavrin.SimulatorConfig(simulation_type=method)
    return tavrin.SimulatorConfig(simulation_type=method, seed=seed)




def random_circuit(rng, n, depth, rotations):
    """Clifford gates with T (and, with `rotations`, arbitrary angles)."""
    circuit = QuantumCircuit()
    model = ref.Reference(n)

    def add(name, qubits, params=()):
        getattr(circuit, name)(*qubits, *params)
        model.apply(name, list(qubits), list(params))

    for _ in range(depth):
        choice = rng.integers(0, 4)
        q = int(rng.integers(0, n))
        if choice == 0:
            add(["h", "s", "x", "sdg"][rng.integers(0, 4)], [q])
        elif choice == 1 and n > 1:
            a, b = (int(v) for v in rng.choice(n, 2, replace=False))
            add(["cx", "cz"][rng.integers(0, 2)], [a, b])
        elif rotations and choice == 2:
            add(["rx", "ry", "rz", "p"][rng.integers(0, 4)], [q], [float(rng.uniform(-math.pi, math.pi))])
        else:
            add(["t", "tdg"][rng.integers(0, 2)], [q])
    return circuit, model


def random_pauli(rng, n):
    return "".join(rng.choice(list("IXYZ"), n))


@pytest.mark.parametrize("n,rotations", [(1, False), (4, False), (8, False), (3, True), (6, True), (9, True)])
def test_random_circuits_match_the_dense_reference(n, rotations):
    rng = np.random.default_rng(SEED + n)
    print("seed", SEED + n)
    circuit, model = random_circuit(rng, n, 8 * n + 10, rotations)
    observables = [random_pauli(rng, n) for _ in range(30)] + ["Z" * n, "X" * n]
    ours = circuit.estimate(observables, config(EXTENDED))
    assert ours["method"] == EXTENDED.value
    expected = [model.expectation(o) for o in observables]
    assert ours["expectation_values"] == pytest.approx(expected, abs=1e-9)
    dense = circuit.estimate(observables, config(STATEVECTOR))["expectation_values"]
    assert ours["expectation_values"] == pytest.approx(dense, abs=1e-9)


def _gate_cases():
    """Every gate of the shared table, on qubits out of order."""
    placements = {1: (2,), 2: (2, 1), 3: (1, 2, 0)}
    angles = (0.4, -1.1, 2.3, 0.9)
    return [(name, placements[arity], angles[:nparams]) for name, arity, nparams in GATES]


@pytest.mark.parametrize("name,qubits,params", _gate_cases(), ids=[c[0] for c in _gate_cases()])
def test_every_gate_matches_the_dense_reference(name, qubits, params):
    # A prepared state without symmetry, the gate, then all 64 Pauli strings.
    n = 3
    circuit = QuantumCircuit()
    model = ref.Reference(n)
    prep = [("h", [0], []), ("h", [1], []), ("rx", [2], [0.9]), ("t", [0], []), ("cx", [0, 2], []),
            ("ry", [1], [0.35]), ("cz", [1, 2], []), ("rz", [0], [1.2])]
    for g, q, p in prep + [(name, list(qubits), list(params))]:
        getattr(circuit, g)(*q, *p)
        model.apply(g, q, p)
    observables = ["".join("IXYZ"[(code >> (2 * q)) & 3] for q in range(n)) for code in range(64)]
    values = circuit.estimate(observables, config(EXTENDED))["expectation_values"]
    assert values == pytest.approx([model.expectation(o) for o in observables], abs=1e-9)


def test_counts_follow_the_exact_distribution():
    rng = np.random.default_rng(SEED)
    print("seed", SEED)
    n, shots = 5, 20000
    circuit, model = random_circuit(rng, n, 50, rotations=True)
    circuit.measure_all()
    counts = circuit.execute(config(EXTENDED, seed=13), shots)["counts"]
    assert sum(counts.values()) == shots
    probs = model.probabilities()
    for index in range(2**n):
        key = "".join("1" if (index >> q) & 1 else "0" for q in range(n))
        p = probs[index]
        sigma = math.sqrt(shots * p * (1 - p))
        assert abs(counts.get(key, 0) - shots * p) <= 5 * sigma + 1, (key, counts.get(key, 0), shots * p)


def test_seeded_runs_repeat_and_differ_between_seeds():
    rng = np.random.default_rng(SEED + 1)
    circuit, _ = random_circuit(rng, 6, 40, rotations=False)
    circuit.measure_all()
    a = circuit.execute(config(EXTENDED, seed=99), 500)["counts"]
    b = circuit.execute(config(EXTENDED, seed=99), 500)["counts"]
    c = circuit.execute(config(EXTENDED, seed=100), 500)["counts"]
    assert a == b
    assert a != c


def test_mid_circuit_measurement_and_reset():
    # H T H gives P(1) = sin^2(pi/8); the outcome is copied, the qubit reset
    # and reused, so bit 1 repeats bit 0 and bit 2 is always 0.
    shots = 4000
    c = QuantumCircuit()
    c.h(0)
    c.t(0)
    c.h(0)
    c.measure([(0, 0)])
    c.cx(0, 1)
    c.reset(0)
    c.measure([(0, 2), (1, 1)])
    counts = c.execute(config(EXTENDED, seed=5), shots)["counts"]
    assert set(counts) <= {"000", "110"}
    p1 = math.sin(math.pi / 8) ** 2
    ones = counts.get("110", 0)
    assert abs(ones - shots * p1) <= 5 * math.sqrt(shots * p1 * (1 - p1))


@functools.lru_cache(maxsize=None)
def _local_conjugate(gate, params, local):
    """U^dagger P U for a gate on k qubits and a k-letter Pauli text P, as
    (Pauli text, coefficient) pairs: the dense matrix split by traces."""
    k = len(local)
    u = ref.full_operator(k, gate, list(range(k)), list(params))
    turned = u.conj().T @ ref.pauli_operator(local, k) @ u
    terms = []
    for letters in itertools.product("IXYZ", repeat=k):
        text = "".join(letters)
        c = np.trace(ref.pauli_operator(text, k).conj().T @ turned) / 2**k
        if abs(c) > 1e-12:
            terms.append((text, c))
    return terms


def _conjugate_through(gate, qubits, params, observable):
    """U^dagger O U for one gate U, O a dict from Pauli text to coefficient."""
    out = {}
    for text, coefficient in observable.items():
        for q_text, c in _local_conjugate(gate, tuple(params), "".join(text[q] for q in qubits)):
            letters = list(text)
            for q, letter in zip(qubits, q_text):
                letters[q] = letter
            key = "".join(letters)
            out[key] = out.get(key, 0) + coefficient * c
    return out


def test_forty_qubits_with_a_dozen_t_gates():
    # No state vector fits. The reference factorises: eight blocks of five
    # qubits, each a Clifford+T circuit whose T gates act on a state already
    # entangled inside the block (NumPy holds each block), then Clifford
    # entanglers joining the blocks and more T gates on the joined state. An
    # observable is carried back through the joining part gate by gate (as
    # dense local conjugations, a short sum of Pauli strings) and each string
    # is a product of block expectation values.
    n, width, shots = 40, 5, 400
    rng = np.random.default_rng(SEED + 40)
    print("seed", SEED + 40)
    c = QuantumCircuit()
    blocks = []
    for b in range(n // width):
        model = ref.Reference(width)

        def add(name, qubits, params=()):
            getattr(c, name)(*(width * b + q for q in qubits), *params)
            model.apply(name, list(qubits), list(params))

        for q in range(width):
            add("h", [q])
        for q in range(width - 1):
            add("cx", [q, q + 1])
        # Two T gates in six of the blocks (a dozen), each followed by
        # entangling Cliffords, so that the next one meets a mixed frame.
        for _ in range(2 if b < 6 else 0):
            add(["t", "tdg"][rng.integers(0, 2)], [int(rng.integers(0, width))])
            a, t = (int(v) for v in rng.choice(width, 2, replace=False))
            add("cx", [a, t])
            add(["h", "s", "sx"][rng.integers(0, 3)], [int(rng.integers(0, width))])
        blocks.append(model)
    joining = []
    for b in range(n // width - 1):
        joining.append(("cx", [width * b + width - 1, width * (b + 1)], []))
        joining.append(("h", [width * b + 2], []))
    for q in (4, 5, 19, 30):
        joining.append(("t", [q], []))
        joining.append(("cx", [q, (q + 11) % n], []))
    for name, qubits, params in joining:
        getattr(c, name)(*qubits, *params)

    def reference(text):
        observable = {text: 1.0}
        for name, qubits, params in reversed(joining):
            observable = _conjugate_through(name, qubits, params, observable)
        total = 0
        for key, coefficient in observable.items():
            value = coefficient
            for b, model in enumerate(blocks):
                part = key[width * b : width * (b + 1)]
                if part != "I" * width:
                    value *= model.expectation(part)
            total += value
        assert abs(total.imag) < 1e-9
        return total.real

    # Observables on a few qubits around the joins, where the values are
    # large, and random full-width ones.
    candidates = []
    for _ in range(300):
        letters = ["I"] * n
        for q in rng.choice(n, int(rng.integers(1, 5)), replace=False):
            letters[q] = "IXYZ"[rng.integers(1, 4)]
        candidates.append("".join(letters))
    expected = {o: reference(o) for o in candidates}
    observables = [o for o in candidates if abs(expected[o]) > 0.1][:40]
    assert len(observables) >= 20 and sum(0.15 < abs(expected[o]) < 0.95 for o in observables) >= 10
    observables += [random_pauli(rng, n) for _ in range(5)]
    values = c.estimate(observables, config(EXTENDED))["expectation_values"]
    want = [expected[o] if o in expected else reference(o) for o in observables]
    assert values == pytest.approx(want, abs=1e-9)

    # Shots: the marginal of each joined qubit and the parity of a pair.
    c.measure_all()
    counts = c.execute(config(EXTENDED, seed=3), shots)["counts"]
    assert sum(counts.values()) == shots
    z = lambda *qs: "".join("Z" if q in qs else "I" for q in range(n))
    for qs in [(4,), (15,), (19,), (30,), (5, 16)]:
        p_odd = (1 - reference(z(*qs))) / 2
        odd = sum(v for key, v in counts.items() if sum(key[q] == "1" for q in qs) % 2)
        assert abs(odd - shots * p_odd) <= 5 * math.sqrt(shots * p_odd * (1 - p_odd)) + 1, (qs, odd, p_odd)


# A gate on qubit 2^31 - 2 asks for a tableau of 2^31 - 1 qubits, far beyond
# any machine; 80001 qubits take 3.2 GB, within physical memory here but past
# the child's 2 GiB address space, so the allocation itself fails; 40001
# qubits take 0.8 GB, which fits, but sampling works on copies of it that do
# not.
HUGE_TABLEAUX = [
    (2**31 - 2, "Not enough memory for an extended stabilizer tableau of ", "2147483647 qubits"),
    (80000, "Not enough memory for an extended stabilizer tableau of ", "80001 qubits"),
    (40000, "copy of an extended stabilizer state of ", "40001 qubits"),
]


@needs_address_space_cap
@pytest.mark.parametrize("qubit,what,count", HUGE_TABLEAUX)
def test_a_tableau_too_large_to_hold_is_a_memory_error_that_says_so(qubit, what, count):
    body = f"""
    config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.ExtendedStabilizer)
    def run():
        c = QuantumCircuit()
        c.h({qubit})
        c.t({qubit})
        c.measure([({qubit}, 0)])
        return tavrin.simple_execute(c, config, 10)
    """
    assert_memory_error(body, 2 * GIB, what, count, " bytes)")
