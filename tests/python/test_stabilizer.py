"""The stabilizer simulation type through execute/estimate, checked against
our state-vector engine, the NumPy reference and the mathematics of GHZ states."""

import math

import numpy as np
import pytest

import tavrin
from tavrin.circuits import QuantumCircuit

import numpy_reference as ref
from conftest import GIB, assert_memory_error, needs_address_space_cap

SEED = 7031
STABILIZER = tavrin.SimulationType.Stabilizer
STATEVECTOR = tavrin.SimulationType.Statevector
HALF_PI = math.pi / 2

ONE_QUBIT_CLIFFORDS = ["x", "y", "z", "h", "s", "sdg", "sx", "sxdg", "k"]
TWO_QUBIT_CLIFFORDS = ["cx", "cy", "cz", "swap"]


def config(method, seed=None):
    if seed is None:
        return tavrin.SimulatorConfig(simulation_type=method)
    return tavrin.SimulatorConfig(simulation_type=method, seed=seed)


def add_random_clifford(circuit, rng, n, depth, first=0):
    """Appends random Clifford gates on qubits first .. first+n-1, the phase
    gate at multiples of pi/2 among them."""
    for _ in range(depth):
        choice = rng.integers(0, 3)
        if choice == 0 or n == 1:
            getattr(circuit, ONE_QUBIT_CLIFFORDS[rng.integers(0, len(ONE_QUBIT_CLIFFORDS))])(
                first + int(rng.integers(0, n)))
        elif choice == 1:
            a, b = (first + int(q) for q in rng.choice(n, 2, replace=False))
            getattr(circuit, TWO_QUBIT_CLIFFORDS[rng.integers(0, len(TWO_QUBIT_CLIFFORDS))])(a, b)
        else:
            circuit.p(first + int(rng.integers(0, n)), float(rng.integers(-5, 6)) * HALF_PI)
    return circuit


def random_clifford(rng, n, depth):
    """A new circuit of random Clifford gates."""
    return add_random_clifford(QuantumCircuit(), rng, n, depth)


def random_pauli(rng, n):
    return "".join(rng.choice(list("IXYZ"), n))


@pytest.mark.parametrize("n", [1, 3, 7, 12])
def test_random_clifford_expectations_match_statevector(n):
    rng = np.random.default_rng(SEED + n)
    print("seed", SEED + n)
    for trial in range(3):
        circuit = random_clifford(rng, n, 12 * n + 10)
        observables = [random_pauli(rng, n) for _ in range(25)] + ["I" * n, "Z" * n, "X" * n]
        ours = circuit.estimate(observables, config(STABILIZER))
        dense = circuit.estimate(observables, config(STATEVECTOR))
        assert ours["method"] == STABILIZER.value
        assert ours["expectation_values"] == pytest.approx(dense["expectation_values"], abs=1e-9), trial
        # A stabilizer state gives exactly +1, -1 or 0 for every Pauli string.
        assert set(ours["expectation_values"]) <= {-1.0, 0.0, 1.0}


def test_random_clifford_counts_follow_the_exact_distribution():
    rng = np.random.default_rng(SEED)
    print("seed", SEED)
    n, shots = 5, 20000
    gates = []
    circuit = QuantumCircuit()
    model = ref.Reference(n)
    for _ in range(40):
        if rng.integers(0, 2):
            name, qubits = ONE_QUBIT_CLIFFORDS[rng.integers(0, len(ONE_QUBIT_CLIFFORDS))], [int(rng.integers(0, n))]
        else:
            name = ["cx", "cy", "cz"][rng.integers(0, 3)]
            qubits = [int(q) for q in rng.choice(n, 2, replace=False)]
        gates.append(name)
        getattr(circuit, name)(*qubits)
        model.apply(name, qubits, [])
    circuit.measure_all()
    counts = circuit.execute(config(STABILIZER, seed=11), shots)["counts"]
    assert sum(counts.values()) == shots
    probs = model.probabilities()
    for index in range(2**n):
        key = "".join("1" if (index >> q) & 1 else "0" for q in range(n))
        p = probs[index]
        sigma = math.sqrt(shots * p * (1 - p))
        assert abs(counts.get(key, 0) - shots * p) <= 5 * sigma + 1, (key, counts.get(key, 0), shots * p)


@pytest.mark.parametrize("n", [8, 12])
def test_random_clifford_counts_agree_with_statevector(n):
    # Two samples of one distribution: every key's counts agree within five
    # standard deviations of their difference (pooled estimate of p).
    rng = np.random.default_rng(SEED + 100 + n)
    print("seed", SEED + 100 + n)
    shots = 20000
    circuit = random_clifford(rng, n, 10 * n)
    circuit.measure_all()
    ours = circuit.execute(config(STABILIZER, seed=3), shots)["counts"]
    dense = circuit.execute(config(STATEVECTOR, seed=4), shots)["counts"]
    assert sum(ours.values()) == shots and sum(dense.values()) == shots
    # A stabilizer state is uniform over its support of 2^r outcomes.
    support = len(dense)
    for key in set(ours) | set(dense):
        a, b = ours.get(key, 0), dense.get(key, 0)
        p = (a + b) / (2 * shots)
        sigma = math.sqrt(2 * shots * p * (1 - p))
        assert abs(a - b) <= 5 * sigma + 2, (key, a, b)
    assert abs(len(ours) - support) <= 5 * math.sqrt(support) + 2


@pytest.mark.parametrize("k", [-7, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5])
def test_phase_gate_at_multiples_of_half_pi(k):
    lam = k * HALF_PI
    c = QuantumCircuit()
    c.h(0)
    c.h(1)
    c.p(1, lam + (1e-11 if k % 2 else 0.0))
    c.cx(1, 0)
    observables = ["IX", "IY", "XX", "YX", "ZZ", "XI"]
    ours = c.estimate(observables, config(STABILIZER))["expectation_values"]
    dense = c.estimate(observables, config(STATEVECTOR))["expectation_values"]
    assert ours == pytest.approx(dense, abs=1e-9)
    assert ours[0] == pytest.approx(round(math.cos(lam)), abs=1e-12)
    assert ours[1] == pytest.approx(round(math.sin(lam)), abs=1e-12)


@pytest.mark.parametrize("lam", [math.pi / 4, HALF_PI + 1e-9, 0.3, -1e-9])
def test_phase_gate_at_other_angles_is_refused(lam):
    c = QuantumCircuit()
    c.p(0, lam)
    with pytest.raises(RuntimeError) as info:
        c.estimate(["Z"], config(STABILIZER))
    assert str(info.value) == "ZendraSimulator::ApplyP: Invalid phase shift angle for a Clifford gate."


@pytest.mark.parametrize("method", [STABILIZER, STATEVECTOR, tavrin.SimulationType.DensityMatrix])
@pytest.mark.parametrize("gate,args", [("p", [0]), ("rx", [0]), ("u", [0, 0.1, 0.2]), ("crz", [0, 1]),
                                       ("cu", [1, 0, 0.1, 0.2, 0.3])])
@pytest.mark.parametrize("bad", [float("nan"), float("inf"), -float("inf")])
def test_non_finite_angles_are_refused_alike_on_every_engine(method, gate, args, bad):
    # Regression: a NaN angle gave plausible uniform counts on the state vector
    # while the density matrix refused the same circuit.
    c = QuantumCircuit()
    c.x(0)
    getattr(c, gate)(*args, bad)
    c.measure_all()
    with pytest.raises(ValueError, match="^Gate operator contains a non-finite value$"):
        c.execute(config(method), 10)
    with pytest.raises(ValueError, match="^Gate operator contains a non-finite value$"):
        c.estimate(["Z"], config(method))


@pytest.mark.parametrize("method", [STABILIZER, STATEVECTOR, tavrin.SimulationType.DensityMatrix])
def test_repeated_qubits_are_refused_alike_on_every_engine(method):
    # Regression: swap(q, q) ran silently on the stabilizer.
    for gate in ("swap", "cx", "cz"):
        c = QuantumCircuit()
        getattr(c, gate)(1, 1)
        with pytest.raises(ValueError, match="the qubits of a gate must be distinct"):
            c.estimate(["Z"], config(method))


NON_CLIFFORD = [
    ("t", [0], "ZendraSimulator::ApplyT: The stabilizer simulator does not support non-clifford gates."),
    ("tdg", [0], "ZendraSimulator::ApplyTDG: The stabilizer simulator does not support non-clifford gates."),
    ("rx", [0, 0.3], "ZendraSimulator::ApplyRx: The stabilizer simulator does not support the Rx gate."),
    ("ry", [0, 0.3], "ZendraSimulator::ApplyRy: The stabilizer simulator does not support the Ry gate."),
    ("rz", [0, 0.3], "ZendraSimulator::ApplyRz: The stabilizer simulator does not support the Rz gate."),
    ("u", [0, 0.1, 0.2, 0.3], "ZendraSimulator::ApplyU: The stabilizer simulator does not support the U gate."),
    ("cp", [0, 1, 0.3], "ZendraSimulator::ApplyCP: The stabilizer simulator does not support the CP gate."),
    ("crx", [0, 1, 0.3], "ZendraSimulator::ApplyCRx: The stabilizer simulator does not support the CRx gate."),
    ("cry", [0, 1, 0.3], "ZendraSimulator::ApplyCRy: The stabilizer simulator does not support the CRy gate."),
    ("crz", [0, 1, 0.3], "ZendraSimulator::ApplyCRz: The stabilizer simulator does not support the CRz gate."),
    ("ch", [0, 1], "ZendraSimulator::ApplyCH: The stabilizer simulator does not support the CH gate."),
    ("csx", [0, 1], "ZendraSimulator::ApplyCSx: The stabilizer simulator does not support the CSx gate."),
    ("csxdg", [0, 1], "ZendraSimulator::ApplyCSxDAG: The stabilizer simulator does not support the CSxDag gate."),
    ("ccx", [0, 1, 2], "ZendraSimulator::ApplyCCX: The stabilizer simulator does not support the CCX gate."),
    ("cswap", [0, 1, 2], "ZendraSimulator::ApplyCSwap: The stabilizer simulator does not support the CSwap gate."),
]


@pytest.mark.parametrize("name,args,message", NON_CLIFFORD, ids=[case[0] for case in NON_CLIFFORD])
def test_non_clifford_gates_raise_the_exact_error(name, args, message):
    for run in ("estimate", "execute"):
        c = QuantumCircuit()
        c.h(0)
        getattr(c, name)(*args)
        c.measure_all()
        with pytest.raises(RuntimeError) as info:
            if run == "estimate":
                c.estimate(["Z"], config(STABILIZER))
            else:
                c.execute(config(STABILIZER), 10)
        assert str(info.value) == message, run


def test_ghz_at_two_thousand_qubits():
    n, shots = 2000, 40
    c = QuantumCircuit()
    c.h(0)
    for q in range(n - 1):
        c.cx(q, q + 1)
    observables = []
    pairs = [(0, 1), (0, n - 1), (17, 1333), (998, 999)]
    for a, b in pairs:
        text = ["I"] * n
        text[a] = text[b] = "Z"
        observables.append("".join(text))
    observables += ["X" * n, "Z" + "I" * (n - 1), "Y" * 2 + "X" * (n - 2), "Z" * n]
    values = c.estimate(observables, config(STABILIZER))["expectation_values"]
    # ZZ correlations are +1, X...X is +1, a lone Z is 0; YYX...X = -1
    # (two Y's give i^2 relative to X); Z on every qubit is +1 for even n.
    assert values == [1.0] * len(pairs) + [1.0, 0.0, -1.0, 1.0]
    c.measure_all()
    counts = c.execute(config(STABILIZER, seed=21), shots)["counts"]
    assert sum(counts.values()) == shots
    assert set(counts) <= {"0" * n, "1" * n}
    # Both outcomes have probability 1/2.
    zeros = counts.get("0" * n, 0)
    assert abs(zeros - shots / 2) <= 5 * math.sqrt(shots / 4)


def test_large_clifford_circuit_and_its_inverse_return_to_zero():
    # Layers of H, S and CX on 3000 qubits, then the inverse circuit: the
    # state is |0...0> again, which every measurement and Z string confirms.
    rng = np.random.default_rng(SEED + 5)
    print("seed", SEED + 5)
    n = 3000
    forward = []
    for _ in range(6):
        for q in range(n):
            g = rng.integers(0, 3)
            if g == 1:
                forward.append(("h", (q,)))
            elif g == 2:
                forward.append(("s", (q,)))
        perm = rng.permutation(n)
        for i in range(0, n - 1, 2):
            forward.append(("cx", (int(perm[i]), int(perm[i + 1]))))
    inverse = {"h": "h", "s": "sdg", "cx": "cx"}
    c = QuantumCircuit()
    for name, qubits in forward:
        getattr(c, name)(*qubits)
    middle = ["Z" * n, "X" + "I" * (n - 1)]
    mid_values = c.estimate(middle, config(STABILIZER))["expectation_values"]
    assert set(mid_values) <= {-1.0, 0.0, 1.0}
    for name, qubits in reversed(forward):
        getattr(c, inverse[name])(*qubits)
    z_strings = ["Z" * n, "I" * (n - 1) + "Z", "Z" * (n // 2) + "I" * (n - n // 2)]
    assert c.estimate(z_strings + ["X" * n], config(STABILIZER))["expectation_values"] == [1.0, 1.0, 1.0, 0.0]
    c.measure_all()
    assert c.execute(config(STABILIZER, seed=2), 5)["counts"] == {"0" * n: 5}



def test_leading_gates_then_measurement_reset_and_delay_estimate_like_statevector():
    # The run applies the leading gates in one pass and the rest operation by
    # operation: a closing measurement of qubit 0 leaves the state before it
    # to read, a reset of a qubit still |0> and a delay change nothing, and
    # every later gate (none on the measured qubit) runs. Both engines must
    # see the same state.
    rng = np.random.default_rng(SEED + 300)
    print("seed", SEED + 300)
    n = 6
    for trial in range(4):
        circuit = QuantumCircuit()
        circuit.delay(1, 0.5)
        add_random_clifford(circuit, rng, n - 1, 40)
        circuit.measure([(0, 0)])
        circuit.reset(n - 1)
        circuit.delay(2, 1.5)
        add_random_clifford(circuit, rng, n - 1, 30, first=1)
        observables = [random_pauli(rng, n) for _ in range(30)] + ["Z" + "I" * (n - 1)]
        ours = circuit.estimate(observables, config(STABILIZER))["expectation_values"]
        dense = circuit.estimate(observables, config(STATEVECTOR))["expectation_values"]
        assert ours == pytest.approx(dense, abs=1e-9), trial


def test_leading_gates_then_mid_circuit_measurement_and_reset_sample_like_statevector():
    # Leading gates once, then per shot a measurement, a reset and more gates.
    rng = np.random.default_rng(SEED + 500)
    print("seed", SEED + 500)
    n, shots = 5, 20000
    circuit = QuantumCircuit()
    add_random_clifford(circuit, rng, n, 40)
    circuit.measure([(2, 0)])
    circuit.reset(3)
    add_random_clifford(circuit, rng, n, 20)
    circuit.measure([(q, q + 1) for q in range(n)])
    ours = circuit.execute(config(STABILIZER, seed=8), shots)["counts"]
    dense = circuit.execute(config(STATEVECTOR, seed=9), shots)["counts"]
    assert sum(ours.values()) == shots and sum(dense.values()) == shots
    for key in set(ours) | set(dense):
        a, b = ours.get(key, 0), dense.get(key, 0)
        p = (a + b) / (2 * shots)
        sigma = math.sqrt(2 * shots * p * (1 - p))
        assert abs(a - b) <= 5 * sigma + 2, (key, a, b)


def test_a_circuit_changed_between_runs_runs_like_a_fresh_one():
    # A circuit keeps what its runs decode; every append must show in the
    # next run, as if the circuit had been built afresh.
    rng = np.random.default_rng(SEED + 700)
    print("seed", SEED + 700)
    n = 7
    history = []
    circuit = QuantumCircuit()

    def append(name, *args):
        history.append((name, args))
        getattr(circuit, name)(*args)

    def fresh():
        replay = QuantumCircuit()
        for name, args in history:
            getattr(replay, name)(*args)
        return replay

    def append_gates(count, qubits):
        for _ in range(count):
            if rng.integers(0, 2) == 0:
                append(ONE_QUBIT_CLIFFORDS[rng.integers(0, len(ONE_QUBIT_CLIFFORDS))], int(rng.integers(0, qubits)))
            else:
                a, b = (int(q) for q in rng.choice(qubits, 2, replace=False))
                append(TWO_QUBIT_CLIFFORDS[rng.integers(0, len(TWO_QUBIT_CLIFFORDS))], a, b)

    def check(step, width):
        observables = [random_pauli(rng, width) for _ in range(20)]
        ours = circuit.estimate(observables, config(STABILIZER))["expectation_values"]
        dense = fresh().estimate(observables, config(STATEVECTOR))["expectation_values"]
        assert ours == pytest.approx(dense, abs=1e-9), step

    append_gates(60, n)
    check("first run", n)
    check("unchanged", n)
    append_gates(20, n)
    check("gates appended", n)
    append("cx", 2, n + 2)
    assert circuit.num_qubits == n + 3
    append_gates(20, n + 3)
    check("register grown", n + 3)
    append("delay", 1, 0.5)
    # A closing measurement of the last qubit: the gates after it act on the
    # others.
    append("measure", [(n + 2, 0)])
    append_gates(15, n + 2)
    check("measurement and gates appended", n + 3)
    # A reset after gates collapses at random: the same seed on the same
    # engine must give the fresh circuit's counts.
    append("reset", 4)
    append("measure_all")
    ours = circuit.execute(config(STABILIZER, seed=21), 500)["counts"]
    assert ours == fresh().execute(config(STABILIZER, seed=21), 500)["counts"]
    append("x", n + 4)
    append("measure_all")
    grown = circuit.execute(config(STABILIZER, seed=21), 200)["counts"]
    assert grown == fresh().execute(config(STABILIZER, seed=21), 200)["counts"]
    assert all(len(key) == n + 5 and key[n + 4] == "1" for key in grown)


# A gate on qubit 2^31 - 2 asks for a tableau of 2^31 - 1 qubits, far beyond
# any machine; 80001 qubits take 3.2 GB, within physical memory here but past
# the child's 2 GiB address space, so the allocation itself fails; 40001
# qubits take 0.8 GB, which fits, but sampling works on copies of it that do
# not.
HUGE_TABLEAUX = [
    (2**31 - 2, "Not enough memory for a stabilizer tableau of ", "2147483647 qubits"),
    (80000, "Not enough memory for a stabilizer tableau of ", "80001 qubits"),
    (40000, "copy of a stabilizer tableau of ", "40001 qubits"),
]


@needs_address_space_cap
@pytest.mark.parametrize("qubit,what,count", HUGE_TABLEAUX)
def test_a_tableau_too_large_to_hold_is_a_memory_error_that_says_so(qubit, what, count):
    body = f"""
    config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.Stabilizer)
    def run():
        c = QuantumCircuit()
        c.h({qubit})
        c.measure([({qubit}, 0)])
        return tavrin.simple_execute(c, config, 10)
    """
    assert_memory_error(body, 2 * GIB, what, count, " bytes)")


# Uniform outcomes of many qubits: nearly every shot is a new outcome, so the
# table of counts grows with the shots until memory runs out. The stabilizer
# tallies packed words, the composite register bit vectors (past 64 qubits).
COUNTS_BEYOND_MEMORY = [
    ("simulation_type=tavrin.SimulationType.Stabilizer", 64, 2**31 - 1, "outcomes of 64 bits"),
    ("simulator_type=tavrin.SimulatorType.CompositeZendra", 70, 50_000_000, "outcomes of 70 bits"),
]


@needs_address_space_cap
@pytest.mark.parametrize("kind,qubits,shots,phrase", COUNTS_BEYOND_MEMORY)
def test_counts_that_fill_memory_are_a_memory_error_in_words(kind, qubits, shots, phrase):
    body = f"""
    config = tavrin.SimulatorConfig({kind})
    def run():
        c = QuantumCircuit()
        for q in range({qubits}):
            c.h(q)
        c.measure_all()
        return c.execute(config, {shots})
    """
    message = assert_memory_error(body, GIB, "Not enough memory for the shot counts: ", phrase, " distinct ")
    assert " bytes" in message, message
