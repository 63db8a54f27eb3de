"""The matrix-product-operator method end to end, against the NumPy reference."""

import itertools
import math
import warnings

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

    # Trace restoration. Ry(theta) then CX makes cos(theta/2)|00> +
    # sin(theta/2)|11>; its operator spectrum across the bond is a^2, ab, ab,
    # b^2 (a = cos(theta/2) > b), so a bond of 1 keeps a^2 |00><00| alone and
    # each round multiplies the trace by a^2 = 3/4. After 150 rounds the trace
    # (about 2e-19) is below what the read-outs divide by, unless every cut
    # rescales it to 1; the last Ry leaves the exact product state
    # (cos|0> + sin|1>) |0> either way.
    theta = math.pi / 3

    def shrinking_chain(measure):
        chain = QuantumCircuit()
        for _ in range(150):
            chain.ry(0, theta)
            chain.cx(0, 1)
        chain.ry(0, theta)
        if measure:
            chain.measure_all()
        return chain

    chain, measured = shrinking_chain(False), shrinking_chain(True)
    observables = ["Z", "X", "IZ", "ZZ"]
    expected = [math.cos(theta), math.sin(theta), 1.0, math.cos(theta)]
    shots = 4000
    p0 = math.cos(theta / 2) ** 2
    for restore in (True, False):
        config = tavrin.SimulatorConfig(simulation_type=MPO, max_bond_dimension=1, seed=2)
        config.mpo_restore_trace_after_truncation = restore
        result = chain.estimate(observables, config)
        assert result["max_bond_dim_reached"] == 1
        if restore:
            assert result["expectation_values"] == pytest.approx(expected, abs=1e-9)
            counts = measured.execute(config, shots)["counts"]
            ref.assert_counts_follow(counts, [p0, 1 - p0, 0.0, 0.0], 2, shots)
        else:
            # A trace of 2e-19 reads as no state at all.
            assert result["expectation_values"] == [0.0] * 4
            with pytest.raises(RuntimeError, match="Cannot sample an MPO state whose trace is zero"):
                measured.execute(config, shots)


@pytest.mark.parametrize("check", ["ignore", "warn", "strict"])
def test_operator_settings_are_accepted(check, capfd):
    c = QuantumCircuit()
    c.h(0)
    c.cx(0, 3)
    config = tavrin.SimulatorConfig(simulation_type=MPO)
    config.mpo_kraus_completeness_check = check
    config.mpo_hermitize_after_truncation = True
    config.mpo_use_gesvdj = True
    assert c.estimate(["ZIIZ"], config)["expectation_values"] == pytest.approx([1.0], abs=1e-10)

    # The completeness check reaches the engine: K = g I with g^2 = 1 + 1e-10
    # passes the channel record's own test (residual up to 2e-10 for 2x2) but
    # not the engine's 1e-10. Strict refuses it, warn names the residual and
    # runs, ignore runs silently; the runs sample the exact |+> statistics.
    capfd.readouterr()
    g = math.sqrt(1.0 + 1e-10)
    residual = float(np.linalg.norm(g * g * np.eye(2) - np.eye(2)))
    noise = tavrin.NoiseModel()
    noise.set_kraus_channel([0], [[[g, 0], [0, g]]])
    plus = QuantumCircuit()
    plus.h(0)
    plus.measure_all()
    shots = 4000
    config = tavrin.SimulatorConfig(simulation_type=MPO, seed=3)
    config.mpo_kraus_completeness_check = check
    if check == "strict":
        with pytest.raises(ValueError, match="^Kraus operators do not satisfy the completeness relation$"):
            tavrin.noisy_execute(plus, noise, config, shots, 1, seed=5)
        assert capfd.readouterr().err == ""
        return
    counts = tavrin.noisy_execute(plus, noise, config, shots, 1, seed=5)["counts"]
    ref.assert_counts_follow(counts, [0.5, 0.5], 1, shots)
    err = capfd.readouterr().err
    if check == "ignore":
        assert err == ""
    else:
        assert err.startswith("Kraus operators do not satisfy the completeness relation (residual ")
        assert float(err.split("residual ")[1].split(")")[0]) == pytest.approx(residual, rel=1e-4)


def layered_circuit(n, layers, seed):
    """Random one-qubit unitaries on every qubit and CX on alternating
    neighbour pairs, `layers` times: the operator bonds grow as 4^depth."""
    rng = np.random.default_rng(seed)
    c = QuantumCircuit()
    for layer in range(layers):
        for q in range(n):
            c.u(q, *[float(a) for a in rng.uniform(-math.pi, math.pi, 3)])
        for q in range(layer % 2, n - 1, 2):
            c.cx(q, q + 1)
    return c


@pytest.mark.parametrize("setting", ["mpo_hermitize_after_truncation", "mpo_use_gesvdj"])
def test_truncation_settings_change_a_truncated_run_and_keep_an_exact_one(setting):
    # Both settings only act where a bond is cut (the repair after a cut, the
    # solver that picks among equal singular values), so a cut run shows that
    # they reach the engine (a change far above rounding) and an uncut run that
    # they change nothing there.
    print("seed", SEED + 2)
    n = 6
    observables = ["Z" + "I" * (n - 1), "IIIZ" + "I" * (n - 4), "XX" + "I" * (n - 2), "I" * (n - 2) + "ZZ"]
    circuit = layered_circuit(n, 12, SEED + 2)
    values = {}
    for bond, on in itertools.product((16, None), (False, True)):
        config = tavrin.SimulatorConfig(simulation_type=MPO, max_bond_dimension=bond)
        setattr(config, setting, on)
        values[bond, on] = circuit.estimate(observables, config)["expectation_values"]
    exact = circuit.estimate(observables, tavrin.SimulatorConfig())["expectation_values"]
    assert values[None, False] == pytest.approx(exact, abs=1e-9)
    assert values[None, True] == pytest.approx(exact, abs=1e-9)
    assert max(abs(a - b) for a, b in zip(values[16, False], values[16, True])) > 1e-6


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


def marginal_and_agreement(counts, n):
    """Per qubit the fraction of shots with a 1, and per neighbour pair the
    fraction with equal bits."""
    shots = sum(counts.values())
    ones = np.zeros(n)
    equal = np.zeros(n - 1)
    for key, count in counts.items():
        bits = np.array([ch == "1" for ch in key])
        ones += count * bits
        equal += count * (bits[1:] == bits[:-1])
    return ones / shots, equal / shots


def chain_circuit(n, flip):
    """|+> on qubit 0, then each next qubit copies its neighbour and flips with
    probability sin^2(flip / 2): a Markov chain of fair bits. flip = pi / 2
    gives the product state |+>^n."""
    c = QuantumCircuit()
    c.h(0)
    for q in range(n - 1):
        c.ry(q + 1, flip)
        c.cx(q, q + 1)
    return c


@pytest.mark.parametrize(
    "n, flip",
    [(60, math.pi / 2), (100, math.pi / 2), (100, math.pi / 3), (160, 0.5)],
    ids=["product-60", "product-100", "chain-100", "chain-160"],
)
def test_sampling_draws_every_site_from_its_conditional_beyond_52_sites(n, flip):
    # Every bit is fair and neighbours agree with probability cos^2(flip / 2);
    # a draw that divided by the running product of earlier probabilities
    # froze every bit to 1 once that product reached 2^-52.
    shots = 2000
    circuit = chain_circuit(n, flip)
    circuit.measure_all()
    counts = circuit.execute(tavrin.SimulatorConfig(simulation_type=MPO, seed=SEED + 3), shots)["counts"]
    assert sum(counts.values()) == shots
    ones, equal = marginal_and_agreement(counts, n)
    agree = math.cos(flip / 2) ** 2
    assert np.all(np.abs(ones - 0.5) <= 5 * math.sqrt(0.25 / shots)), np.flatnonzero(np.abs(ones - 0.5) > 0.06)
    assert np.all(np.abs(equal - agree) <= 5 * math.sqrt(agree * (1 - agree) / shots) + 1 / shots)


def test_sampling_a_few_qubits_at_the_end_of_a_long_register():
    c = QuantumCircuit()
    for q in range(60):
        c.h(q)
    c.measure([(q, q - 55) for q in range(55, 60)])
    shots = 4000
    counts = c.execute(tavrin.SimulatorConfig(simulation_type=MPO, seed=1), shots)["counts"]
    ref.assert_counts_follow(counts, [1 / 32] * 32, 5, shots)


def test_truncated_sampling_writes_nothing_and_follows_the_truncated_operator(capfd):
    # A cut far below the needed bond leaves an operator with negative
    # diagonal weight; its conditionals are clamped silently. The leading
    # qubits' joint distribution, read from the same truncated operator by
    # Pauli expectations, still has only positive entries, and the first
    # sampled sites must follow it.
    print("seed", SEED + 4)
    n, k, shots = 10, 3, 4000
    config = tavrin.SimulatorConfig(simulation_type=MPO, max_bond_dimension=32, seed=SEED + 4)
    circuit = layered_circuit(n, 30, 1)
    outcomes = list(itertools.product((0, 1), repeat=k))
    strings = ["".join("Z" if b else "I" for b in s) for s in outcomes]
    ev = dict(zip(strings, circuit.estimate(strings, config)["expectation_values"]))
    joint = [
        sum(ev[s] * (-1) ** sum(o * b for o, b in zip(out, sb)) for s, sb in zip(strings, outcomes)) / 2**k
        for out in outcomes
    ]
    assert min(joint) > 0.01
    circuit.measure_all()
    capfd.readouterr()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = circuit.execute(config, shots)
    assert capfd.readouterr().err == ""
    assert result["max_bond_dim_reached"] == 32
    leading = {}
    for key, count in result["counts"].items():
        leading[key[:k]] = leading.get(key[:k], 0) + count
    # joint is indexed by (bit 0, bit 1, bit 2) with bit 0 most significant;
    # assert_counts_follow wants bit 0 least significant.
    by_index = [0.0] * 2**k
    for out, p in zip(outcomes, joint):
        by_index[sum(b << i for i, b in enumerate(out))] = p
    ref.assert_counts_follow(leading, by_index, k, shots)
