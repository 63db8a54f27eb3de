"""The Pauli-propagator simulation type through execute/estimate, checked
against the NumPy reference, our state-vector engine and closed forms."""

import math
import time

import numpy as np
import pytest

import tavrin
from tavrin.circuits import QuantumCircuit

import numpy_reference as ref
from conftest import GATES, GIB, assert_memory_error, needs_address_space_cap, random_circuit, random_pauli

SEED = 9151
PAULI_PROPAGATOR = tavrin.SimulationType.PauliPropagator
STATEVECTOR = tavrin.SimulationType.Statevector


def pp_config(seed=None, **cuts):
    config = tavrin.SimulatorConfig(simulation_type=PAULI_PROPAGATOR, seed=seed)
    # Exact merging of equal strings keeps the lists small; no value changes.
    config.pp_steps_between_deduplications = cuts.pop("dedup", 1)
    for key, value in cuts.items():
        setattr(config, key, value)
    return config


@pytest.mark.parametrize("n", [3, 5])
def test_every_gate_kind_matches_the_dense_reference(n):
    rng = np.random.default_rng(SEED + n)
    print("seed", SEED + n)
    circuit, dense = random_circuit(rng, n, 10)
    observables = [random_pauli(rng, n) for _ in range(20)] + ["Z" * n, "x" * n]
    ours = circuit.estimate(observables, pp_config())
    assert ours["method"] == PAULI_PROPAGATOR.value
    expected = [dense.expectation(o) for o in observables]
    assert ours["expectation_values"] == pytest.approx(expected, abs=1e-10)
    sv = circuit.estimate(observables, tavrin.SimulatorConfig(simulation_type=STATEVECTOR))
    assert ours["expectation_values"] == pytest.approx(sv["expectation_values"], abs=1e-10)


def test_counts_follow_the_exact_distribution():
    rng = np.random.default_rng(SEED)
    print("seed", SEED)
    n, shots = 3, 3000
    # The one-qubit kinds and two controlled ones keep the sampling quick.
    kinds = [g for g in GATES if g[1] == 1] + [g for g in GATES if g[1] == 2][:2]
    circuit, dense = random_circuit(rng, n, 0, kinds)
    circuit.measure_all()
    counts = circuit.execute(pp_config(seed=12), shots)["counts"]
    assert sum(counts.values()) == shots
    probabilities = dense.probabilities()
    for index, p in enumerate(probabilities):
        key = "".join("1" if (index >> q) & 1 else "0" for q in range(n))
        sigma = math.sqrt(shots * p * (1 - p)) + 1
        assert abs(counts.get(key, 0) - shots * p) <= 5 * sigma, (key, p)


def test_mid_circuit_measurement_and_reset():
    c = QuantumCircuit()
    c.h(0)
    c.cx(0, 1)
    c.measure([(0, 0)])
    c.reset(0)
    c.measure([(0, 1), (1, 2)])
    counts = c.execute(pp_config(seed=4), 400)["counts"]
    # Bit 0 and bit 2 agree (Bell pair), bit 1 is the reset qubit: always 0.
    assert set(counts) <= {"000", "101"}
    assert 100 < counts.get("101", 0) < 300


def test_a_hundred_qubit_ladder_against_the_closed_form():
    # RY(t_q) on every qubit, then a CNOT ladder: Z_k becomes Z_0 ... Z_k, so
    # <Z_k> = prod_{i<=k} cos t_i and <Z_k Z_k+1> = cos t_k+1.
    n = 100
    rng = np.random.default_rng(SEED + 100)
    thetas = rng.uniform(0.1, 0.6, n)
    c = QuantumCircuit()
    for q in range(n):
        c.ry(q, float(thetas[q]))
    for q in range(n - 1):
        c.cx(q, q + 1)
    observables = ["Z", "I" * 10 + "Z", "I" * 40 + "ZZ", "I" * 98 + "ZZ"]
    expected = [math.cos(thetas[0]), float(np.prod(np.cos(thetas[:11]))), math.cos(thetas[41]), math.cos(thetas[99])]
    ours = c.estimate(observables, pp_config(dedup=None))["expectation_values"]
    assert ours == pytest.approx(expected, abs=1e-12)


LETTERS = "IXYZ"


def conjugation_table(matrix, k):
    """For a k-qubit gate U: every k-letter Pauli P (letter of qubit i at
    position i) mapped to the nonzero real coefficients of U^dagger P U in the
    Pauli basis, from the matrices (local qubit i is bit i of an index)."""

    def operator(letters):
        out = np.eye(1)
        for letter in letters:  # qubit 0 ends up on the lowest bit
            out = np.kron(ref.PAULI[letter], out)
        return out

    words = ["".join(w) for w in np.array(np.meshgrid(*[list(LETTERS)] * k, indexing="ij")).reshape(k, -1).T]
    table = {}
    for word in words:
        image = matrix.conj().T @ operator(word) @ matrix
        terms = []
        for other in words:
            a = np.trace(operator(other) @ image) / 2 ** k
            assert abs(a.imag) < 1e-12
            if abs(a.real) > 1e-15:
                terms.append((other, a.real))
        table[word] = terms
    return table


def propagate_with_cuts(gates, observable, threshold, max_weight):
    """Heisenberg propagation of `observable` back through `gates` ((name,
    qubits, matrix)) as a dict of Pauli strings, merged after every gate and
    cut as the engine's merging step cuts: strings with |coefficient| <=
    threshold or weight > max_weight go. Returns (value on |0...0>, the sum of
    the |coefficients| cut)."""
    terms, dropped = {observable: 1.0}, 0.0
    tables = {}
    for _, qubits, matrix in reversed(gates):
        key = (len(qubits), matrix.tobytes())
        if key not in tables:
            tables[key] = conjugation_table(matrix, len(qubits))
        table = tables[key]
        grown = {}
        for string, coefficient in terms.items():
            local = "".join(string[q] for q in qubits)
            for image, a in table[local]:
                letters = list(string)
                for q, letter in zip(qubits, image):
                    letters[q] = letter
                new = "".join(letters)
                grown[new] = grown.get(new, 0.0) + a * coefficient
        terms = {}
        for string, coefficient in grown.items():
            weight = sum(letter != "I" for letter in string)
            if abs(coefficient) > threshold and weight <= max_weight:
                terms[string] = coefficient
            else:
                dropped += abs(coefficient)
    value = sum(c for string, c in terms.items() if set(string) <= {"I", "Z"})
    return value, dropped


def test_cuts_from_the_config_are_bounded_by_what_they_drop():
    # A cut after gate a drops terms P with coefficients c; each would have
    # added c <P>_a, |<P>_a| <= 1, so the error is at most the sum of the
    # |c| dropped. That sum comes from a propagation of our own here, which
    # must also land on the engine's value.
    rng = np.random.default_rng(SEED + 7)
    print("seed", SEED + 7)
    n = 8
    c, dense, gates = QuantumCircuit(), ref.Reference(n), []
    cz = np.diag([1, 1, 1, -1]).astype(complex)
    for layer in range(4):
        for q in range(n):
            t = float(rng.uniform(-0.8, 0.8))
            c.rx(q, t)
            dense.apply("rx", [q], [t])
            gates.append(("rx", [q], ref.rx(t)))
        for q in range(n - 1):
            c.cz(q, q + 1)
            dense.apply("cz", [q, q + 1], [])
            gates.append(("cz", [q, q + 1], cz))
    obs = "IIIZZIII"
    exact = dense.expectation(obs)
    # Uncut, the propagation of our own is exact.
    assert propagate_with_cuts(gates, obs, 0.0, n) == pytest.approx((exact, 0.0), abs=1e-12)
    errors = []
    cuts = [(threshold, n, {}) for threshold in (1e-1, 1e-2, 1e-3, 1e-5)]
    cuts.append((0.0, 1, {"pp_pauli_weight_threshold": 1}))
    for threshold, max_weight, weight_setting in cuts:
        config = pp_config(pp_coefficient_threshold=threshold, pp_steps_between_trims=1, **weight_setting)
        value = c.estimate([obs], config)["expectation_values"][0]
        expected, dropped = propagate_with_cuts(gates, obs, threshold, max_weight)
        assert value == pytest.approx(expected, abs=1e-10), (threshold, max_weight)
        assert dropped > 0.0, (threshold, max_weight)
        assert abs(value - exact) <= dropped + 1e-12, (threshold, max_weight, value, exact, dropped)
        print(threshold, max_weight, "value", value, "exact", exact, "dropped", dropped)
        errors.append(abs(value - exact))
    # The cuts matter (the largest one visibly moves the value), smaller cuts
    # drop less, and a weight cut of 1 drops the ZZ observable at once.
    assert errors[0] > 1e-4
    assert errors[3] < 1e-3
    assert errors[3] <= errors[0]
    assert c.estimate([obs], pp_config(pp_pauli_weight_threshold=1, pp_steps_between_trims=1))[
        "expectation_values"
    ][0] == 0.0


def test_refusals_and_bad_observables():
    c = QuantumCircuit()
    c.h(0)
    with pytest.raises(ValueError, match="Observables may contain only the characters I, X, Y and Z"):
        c.estimate(["ZQ"], pp_config())
    # Beyond the register: Z acts on |0>, X gives 0.
    assert c.estimate(["XZ", "XX"], pp_config())["expectation_values"] == pytest.approx([1.0, 0.0], abs=1e-15)


@pytest.mark.parametrize("threshold", [math.nan, math.inf, -math.inf, -1e-3])
def test_a_threshold_that_would_drop_every_term_is_refused(threshold):
    # rx(a) then rx(-a) is the identity: <Z> = 1. A NaN threshold compares
    # false with every |coefficient| and used to trim the value to 0.0.
    c = QuantumCircuit()
    c.rx(0, 0.7)
    c.rx(0, -0.7)
    config = pp_config(pp_coefficient_threshold=threshold, pp_steps_between_trims=1)
    with pytest.raises(ValueError, match="^Pauli-propagator coefficient threshold must be finite and non-negative$"):
        c.estimate(["Z"], config)
    # The limits of the accepted range keep their meaning.
    for accepted, expected in ((0.0, 1.0), (5.0, 0.0)):
        config.pp_coefficient_threshold = accepted
        assert c.estimate(["Z"], config)["expectation_values"] == pytest.approx([expected], abs=1e-12)


@needs_address_space_cap
def test_runaway_threaded_term_lists_raise_memory_error_and_the_process_goes_on():
    # Without merging every rotation doubles the terms (2^120 in the end).
    # The pool's tasks used to run out of memory together and end the process
    # (SIGABRT); now the growth is refused before the cap is reached, and the
    # same process then runs a Bell pair on the same configuration.
    body = """
    config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.PauliPropagator)
    def run():
        qc = QuantumCircuit()
        for i in range(60):
            qc.rx(0, 0.3)
            qc.ry(1, 0.4)
            qc.cx(0, 1)
        return qc.estimate(["ZI"], config)
    """
    message = assert_memory_error(
        body,
        3 * GIB,
        "Pauli propagator",
        " terms",
        "pp_steps_between_deduplications",
        "pp_coefficient_threshold",
        "pp_pauli_weight_threshold",
    )
    print(message)


@needs_address_space_cap
def test_sampling_too_many_qubits_is_refused_at_once():
    # measure_all over 40 qubits needs 2^39 terms for the last qubit; it used
    # to build them for about 15 s before a bare std::bad_alloc.
    body = """
    config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.PauliPropagator, seed=3)
    def run():
        qc = QuantumCircuit()
        for q in range(40):
            qc.x(q)
        qc.measure_all()
        return qc.execute(config, 10)
    """
    start = time.monotonic()
    message = assert_memory_error(body, 3 * GIB, "sample 40 qubits", "Pauli propagator", "549755813888 terms")
    # Python and the module start in well under this; the refusal itself is
    # immediate.
    assert time.monotonic() - start < 10, message


def test_sampling_part_of_a_hundred_qubit_circuit_follows_its_light_cone():
    # Two brick layers on 100 qubits; qubits 50..54 are measured. Backwards
    # from them the light cone covers qubits 48..56 only, so a dense
    # reference of qubits 48..57 with the gates among them gives the exact
    # joint distribution of the five outcomes.
    rng = np.random.default_rng(SEED + 55)
    print("seed", SEED + 55)
    n, low, high = 100, 48, 57
    ry_angles, rx_angles = rng.uniform(0.2, 1.4, n), rng.uniform(0.2, 1.4, n)
    gates = [("ry", [q], [float(ry_angles[q])]) for q in range(n)]
    gates += [("cx", [q, q + 1], []) for q in range(0, n - 1, 2)]
    gates += [("rx", [q], [float(rx_angles[q])]) for q in range(n)]
    gates += [("cz", [q, q + 1], []) for q in range(1, n - 1, 2)]
    c, local = QuantumCircuit(), ref.Reference(high - low + 1)
    for name, qubits, params in gates:
        getattr(c, name)(*qubits, *params)
        if all(low <= q <= high for q in qubits):
            local.apply(name, [q - low for q in qubits], params)
    measured = list(range(50, 55))
    c.measure([(q, bit) for bit, q in enumerate(measured)])
    shots = 1500
    # Unmerged lists are the quicker here: they stay at a few thousand terms.
    counts = c.execute(pp_config(seed=17, dedup=None), shots)["counts"]
    joint = np.zeros(2 ** len(measured))
    for index, p in enumerate(local.probabilities()):
        outcome = sum(((index >> (q - low)) & 1) << bit for bit, q in enumerate(measured))
        joint[outcome] += p
    # The reference is not a near-uniform one: some outcomes are clearly
    # likelier than others.
    assert joint.max() > 4 / len(joint)
    ref.assert_counts_follow(counts, joint, len(measured), shots)


def test_many_shots_of_a_kicked_ising_chain_follow_the_light_cone_marginals():
    # Four steps of RX on every qubit and RZZ (CX, RZ, CX) on every edge of a
    # 60-qubit chain, with merging of equal strings; qubits 29..31 measured.
    # Backwards from them the light cone spreads one qubit per step, so the
    # dense reference of qubits 25..35 with the gates among them gives their
    # exact joint distribution. Each conditional probability is evaluated
    # once per pattern of earlier outcomes, so 4000 shots cost about as much
    # as a few single shots (shot by shot this took minutes).
    n, steps, theta_h, theta_j = 60, 4, 0.6, -math.pi / 2
    measured = [29, 30, 31]
    low, high = measured[0] - steps, measured[-1] + steps
    c, local = QuantumCircuit(), ref.Reference(high - low + 1)
    for _ in range(steps):
        for q in range(n):
            c.rx(q, theta_h)
            if low <= q <= high:
                local.apply("rx", [q - low], [theta_h])
        for a in range(n - 1):
            c.cx(a, a + 1)
            c.rz(a + 1, theta_j)
            c.cx(a, a + 1)
            if low <= a and a + 1 <= high:
                local.apply("cx", [a - low, a + 1 - low], [])
                local.apply("rz", [a + 1 - low], [theta_j])
                local.apply("cx", [a - low, a + 1 - low], [])
    c.measure([(q, bit) for bit, q in enumerate(measured)])
    shots = 4000
    counts = c.execute(pp_config(seed=23, dedup=4), shots)["counts"]
    joint = np.zeros(2 ** len(measured))
    for index, p in enumerate(local.probabilities()):
        outcome = sum(((index >> (q - low)) & 1) << bit for bit, q in enumerate(measured))
        joint[outcome] += p
    # Every outcome pattern has weight, so every conditional is reached.
    assert joint.min() > 0.002
    ref.assert_counts_follow(counts, joint, len(measured), shots)
