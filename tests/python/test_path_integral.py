"""The path-integral simulation type through execute, estimate and the state
drivers, checked against our state-vector engine and the NumPy reference."""

import math

import numpy as np
import pytest

import tavrin
from tavrin.circuits import QuantumCircuit

from conftest import GATES, GIB, assert_memory_error, needs_address_space_cap, random_circuit

SEED = 8123
PATH_INTEGRAL = tavrin.SimulationType.PathIntegral
STATEVECTOR = tavrin.SimulationType.Statevector

def config(method, **fields):
    c = tavrin.SimulatorConfig(simulation_type=method)
    for name, value in fields.items():
        setattr(c, name, value)
    return c


def random_pauli(rng, n):
    return "".join(rng.choice(list("IXYZ"), n))


@pytest.mark.parametrize("n", [3, 6, 10])
def test_random_circuits_match_the_numpy_reference_and_the_state_vector(n):
    rng = np.random.default_rng(SEED + n)
    print("seed", SEED + n)
    circuit, model = random_circuit(rng, n, 8 * n + 20)
    observables = [random_pauli(rng, n) for _ in range(20)] + ["I" * n, "Z" * n, "X" * n]
    ours = circuit.estimate(observables, config(PATH_INTEGRAL))
    dense = circuit.estimate(observables, config(STATEVECTOR))
    assert ours["method"] == PATH_INTEGRAL.value
    assert ours["expectation_values"] == pytest.approx(dense["expectation_values"], abs=1e-9)
    assert ours["expectation_values"] == pytest.approx([model.expectation(o) for o in observables], abs=1e-9)
    amplitudes = tavrin.get_statevector(circuit, config(PATH_INTEGRAL))
    np.testing.assert_allclose(amplitudes, model.psi, atol=1e-10)
    np.testing.assert_allclose(tavrin.get_probabilities(circuit, config(PATH_INTEGRAL)), model.probabilities(),
                               atol=1e-10)
    other, other_model = random_circuit(rng, n, 10)
    assert tavrin.inner_product(circuit, other, config(PATH_INTEGRAL)) == pytest.approx(
        tavrin.inner_product(circuit, other, config(STATEVECTOR)), abs=1e-10)


@pytest.mark.parametrize("n", [5, 9])
def test_counts_follow_the_state_vector_distribution(n):
    rng = np.random.default_rng(SEED + 50 + n)
    print("seed", SEED + 50 + n)
    shots = 20000
    circuit, _ = random_circuit(rng, n, 6 * n + 30)
    circuit.measure_all()
    ours = circuit.execute(config(PATH_INTEGRAL, seed=5), shots)["counts"]
    dense = circuit.execute(config(STATEVECTOR, seed=6), shots)["counts"]
    assert sum(ours.values()) == shots
    for key in set(ours) | set(dense):
        a, b = ours.get(key, 0), dense.get(key, 0)
        p = (a + b) / (2 * shots)
        sigma = math.sqrt(2 * shots * p * (1 - p))
        assert abs(a - b) <= 5 * sigma + 2, (key, a, b)


def test_mid_circuit_measurement_and_reset_collapse_the_sparse_state():
    # H, measure, then CX copies the outcome: the two bits always agree; a
    # reset then brings qubit 0 back to 0 while qubit 1 keeps the outcome.
    c = QuantumCircuit()
    c.h(0)
    c.measure([(0, 0)])
    c.cx(0, 1)
    c.measure([(1, 1)])
    counts = c.execute(config(PATH_INTEGRAL, seed=9), 400)["counts"]
    assert set(counts) == {"00", "11"}
    c.reset(0)
    c.measure([(0, 0), (1, 2)])
    counts = c.execute(config(PATH_INTEGRAL, seed=10), 400)["counts"]
    assert set(counts) == {"000", "011"}


def test_wide_ghz_counts_and_correlations():
    n, shots = 120, 400
    c = QuantumCircuit()
    c.h(0)
    for q in range(n - 1):
        c.cx(q, q + 1)
    values = c.estimate(["Z" * 2 + "I" * (n - 2), "Z" + "I" * (n - 2) + "Z", "X" * n, "Z"],
                        config(PATH_INTEGRAL))["expectation_values"]
    assert values == pytest.approx([1.0, 1.0, 1.0, 0.0], abs=1e-12)
    c.measure_all()
    counts = c.execute(config(PATH_INTEGRAL, seed=21), shots)["counts"]
    assert set(counts) <= {"0" * n, "1" * n}
    assert abs(counts.get("0" * n, 0) - shots / 2) <= 5 * math.sqrt(shots / 4)


def test_threshold_setting_reaches_the_engine():
    # Ry(theta) then any gate: with a threshold above sin^2(theta/2) the |1>
    # branch is dropped, and <Z> becomes cos^2(theta/2) instead of cos(theta).
    theta = 0.2
    c = QuantumCircuit()
    c.ry(0, theta)
    c.z(0)
    exact = c.estimate(["Z"], config(PATH_INTEGRAL))["expectation_values"][0]
    cut = c.estimate(["Z"], config(PATH_INTEGRAL, path_integral_threshold=0.05))["expectation_values"][0]
    assert exact == pytest.approx(math.cos(theta), abs=1e-12)
    assert cut == pytest.approx(math.cos(theta / 2) ** 2, abs=1e-12)


# ------------------------------------------------------------ memory

# Under a 1 GiB address-space cap the maps may take 512 MiB: the first gate
# that would take them past that (2^21 entries here) is refused before it
# allocates, within a second or two, instead of growing until the allocator
# fails after tens of seconds.
GROWING_MAPS = {
    # Meet in the middle: the final state is propagated back through the
    # last Hadamard layer, 2^40 entries if nothing stopped it.
    "state_probability": """
        n = 40
        c = QuantumCircuit()
        for gate in ("h", "t", "h"):
            for q in range(n):
                getattr(c, gate)(q)
        def run():
            return tavrin.state_probability(c, "0" * n)
    """,
    # The simulation type: every Ry doubles the sparse state.
    "estimate": """
        n = 500
        config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.PathIntegral)
        c = QuantumCircuit()
        for q in range(n):
            c.ry(q, 0.3)
        def run():
            return c.estimate(["Z" * n], config)
    """,
}


@needs_address_space_cap
@pytest.mark.parametrize("case", sorted(GROWING_MAPS))
def test_growing_state_map_is_refused_with_its_size_and_the_threshold(case):
    message = assert_memory_error(GROWING_MAPS[case], GIB, "path-integral state map", "entries",
                                  "path_integral_threshold", timeout=60)
    # The bound is half of the capped address space, in entries of the map.
    entries = int(message.split("more than ")[1].split(" entries")[0])
    assert 2 ** 20 < entries < 2 ** 23, message


@needs_address_space_cap
@pytest.mark.parametrize("n,cap,what", [
    (28, 3 * GIB, "the amplitudes of a state vector of 28 qubits (4294967296 bytes)"),
    # The amplitudes fit; 2^25 Python floats (32 bytes each with their list
    # slot) do not.
    (25, GIB, "the list of probabilities of 25 qubits (1073741824 bytes)"),
])
def test_get_probabilities_says_what_could_not_be_held(n, cap, what):
    body = f"""
        config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.PathIntegral)
        c = QuantumCircuit()
        c.h(0)
        c.x({n - 1})
        def run():
            return len(tavrin.get_probabilities(c, config))
    """
    assert_memory_error(body, cap, "Not enough memory for " + what, timeout=60)


# ------------------------------------------------------------ threshold

@pytest.mark.parametrize("threshold,gates,observables", [
    # Every matrix entry of H has |g|^2 = 1/2 <= 1: nothing survives H.
    (1.0, [("h", 0), ("cx", 0, 1), ("t", 0)], ["ZZ", "XI", "ZI", "II"]),
    # Four entries of weight 1/4 stay after two Hadamards, but the Pauli
    # string, applied as gates, drops every one of them.
    (0.3, [("h", 0), ("h", 1)], ["ZZ", "XI", "YY"]),
])
def test_threshold_that_prunes_every_path_refuses_the_estimate(threshold, gates, observables):
    c = QuantumCircuit()
    for name, *qubits in gates:
        getattr(c, name)(*qubits)
    cut = config(PATH_INTEGRAL, path_integral_threshold=threshold)
    # What a measurement of the pruned state says, after the same gates
    # followed by the string's letters as gates.
    probe = QuantumCircuit()
    for name, *qubits in gates:
        getattr(probe, name)(*qubits)
    probe.z(0)
    probe.measure_all()
    with pytest.raises(RuntimeError, match=r"^Cannot measure a state with no probability mass$"):
        probe.execute(cut, 10)
    for observable in observables:
        with pytest.raises(RuntimeError, match=r"^Cannot measure a state with no probability mass$"):
            c.estimate([observable], cut)
    # A threshold that keeps the paths still answers, with the state vector's values.
    exact = c.estimate(observables, config(PATH_INTEGRAL))["expectation_values"]
    assert exact == pytest.approx(c.estimate(observables, config(STATEVECTOR))["expectation_values"], abs=1e-12)


# ------------------------------------------------------------ non-finite angles

PARAMETRISED = [(name, arity, nparams) for name, arity, nparams in GATES if nparams > 0]


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf], ids=["nan", "+inf", "-inf"])
def test_probability_drivers_refuse_non_finite_angles_as_the_engines_do(value):
    readout = tavrin.NoiseModel()
    readout.set_readout_error_symmetric(0, 0.1)
    drivers = {
        "state_probability": lambda c, t: tavrin.state_probability(c, t),
        "prob": lambda c, t: c.prob(t),
        "noisy_prob": lambda c, t: c.noisy_prob(t, tavrin.NoiseModel()),
        "noisy_prob with readout error": lambda c, t: c.noisy_prob(t, readout),
    }
    assert len(PARAMETRISED) >= 10
    for name, arity, nparams in PARAMETRISED:
        for position in range(nparams):
            params = [0.3] * nparams
            params[position] = value
            c = QuantumCircuit()
            for q in range(3):
                c.h(q)
            getattr(c, name)(*range(arity), *params)
            # The engine path's refusal of the same circuit.
            with pytest.raises(ValueError, match=r"^Gate operator contains a non-finite value$"):
                c.estimate(["ZZZ"], config(STATEVECTOR))
            for driver, call in drivers.items():
                with pytest.raises(ValueError, match=r"^Gate operator contains a non-finite value$"):
                    call(c, "010")
                    pytest.fail(f"{driver} answered {name} with parameter {position} = {value}")
    # The text form meets such an angle in the translator, which refuses it.
    expression = {"nan": "0/0", "inf": "1/0", "-inf": "-1/0"}[repr(value)]
    text = f'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\nh q[0];\nrz({expression}) q[0];\n'
    with pytest.raises(ValueError, match=r"^Failed to parse QASM string\.$"):
        tavrin.state_probability(text, "0")
