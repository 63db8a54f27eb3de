"""Noisy runs from Python: exact channel builds against a NumPy density
matrix, closed forms, sampled trajectories against the exact value, the shot
split, seeds, readout error, the analytic estimate, errors and docstrings."""

import inspect
import itertools
import math

import numpy as np
import pytest

import tavrin
from tavrin import NoiseModel, SimulationType, SimulatorConfig
from tavrin.circuits import QuantumCircuit

from conftest import GIB, needs_address_space_cap, run_with_address_space_cap
from numpy_reference import full_operator, pauli_operator

DM = SimulatorConfig(simulation_type=SimulationType.DensityMatrix)
SV = SimulatorConfig()


# ---------------------------------------------------------------- reference

def op_on(n, matrix, targets):
    """A 2^k x 2^k matrix on `targets` (targets[0] its least significant
    index bit) as a 2^n x 2^n matrix, qubit i being bit i."""
    dim = 2 ** n
    out = np.zeros((dim, dim), dtype=complex)
    k = len(targets)
    for col in range(dim):
        local_col = sum(((col >> q) & 1) << i for i, q in enumerate(targets))
        rest = col
        for q in targets:
            rest &= ~(1 << q)
        for local_row in range(2 ** k):
            row = rest | sum(((local_row >> i) & 1) << q for i, q in enumerate(targets))
            out[row, col] += matrix[local_row, local_col]
    return out


def apply_channel(rho, n, kraus, targets):
    ops = [op_on(n, k, targets) for k in kraus]
    return sum(o @ rho @ o.conj().T for o in ops)


def apply_gate(rho, n, gate, qubits, params=()):
    u = full_operator(n, gate, list(qubits), list(params))
    return u @ rho @ u.conj().T


PX = np.array([[0, 1], [1, 0]], dtype=complex)
PY = np.array([[0, -1j], [1j, 0]])
PZ = np.diag([1.0 + 0j, -1.0])
PI = np.eye(2, dtype=complex)


def amplitude_damping(g):
    return [np.array([[1, 0], [0, math.sqrt(1 - g)]], dtype=complex), np.array([[0, math.sqrt(g)], [0, 0]], dtype=complex)]


def phase_damping(g):
    return [np.array([[1, 0], [0, math.sqrt(1 - g)]], dtype=complex), np.array([[0, 0], [0, math.sqrt(g)]], dtype=complex)]


def pauli(px, py, pz):
    return [math.sqrt(max(0.0, 1 - px - py - pz)) * PI, math.sqrt(px) * PX, math.sqrt(py) * PY, math.sqrt(pz) * PZ]


def gad(g, n):
    return [math.sqrt(1 - n) * np.array([[1, 0], [0, math.sqrt(1 - g)]]),
            math.sqrt(1 - n) * np.array([[0, math.sqrt(g)], [0, 0]]),
            math.sqrt(n) * np.array([[math.sqrt(1 - g), 0], [0, 1]]),
            math.sqrt(n) * np.array([[0, 0], [math.sqrt(g), 0]])]


def two_qubit_pauli(weights):
    """weights[(a, b)]: probability of Pauli a on the first target, b on the second."""
    paulis = [PI, PX, PY, PZ]
    return [math.sqrt(w) * np.kron(paulis[b], paulis[a]) for (a, b), w in weights.items() if w > 0]


def depolarizing_2q(p):
    return two_qubit_pauli({(a, b): (1 - p if (a, b) == (0, 0) else p / 15) for a in range(4) for b in range(4)})


def correlated_flip(a, c):
    return two_qubit_pauli({(0, 0): (1 - a) ** 2 * (1 - c) + (1 - a) * c, (3, 0): (1 - c) * a * (1 - a),
                            (0, 3): (1 - c) * a * (1 - a), (3, 3): (1 - c) * a * a + a * c})


def thermal(rho, n, q, t, t1, t2, excited):
    """T1/T2 relaxation written as its action: populations relax towards the
    excited population with exp(-t/T1), coherences decay with exp(-t/T2)."""
    r = 0.0 if math.isinf(t1) else 1 - math.exp(-t / t1)
    e = 1.0 if math.isinf(t2) else math.exp(-t / t2)
    out = np.zeros_like(rho)
    dim = 2 ** n
    for row in range(dim):
        for col in range(dim):
            br, bc = (row >> q) & 1, (col >> q) & 1
            if br != bc:
                out[row, col] += e * rho[row, col]
            else:
                base_r, base_c = row & ~(1 << q), col & ~(1 << q)
                p0 = rho[base_r, base_c]
                p1 = rho[base_r | (1 << q), base_c | (1 << q)]
                new0 = p0 * (1 - r * excited) + p1 * r * (1 - excited)
                new1 = p1 * (1 - r * (1 - excited)) + p0 * r * excited
                out[row, col] += new0 if br == 0 else new1
    return out


def paulis(n):
    return ["".join(p) for p in itertools.product("IXYZ", repeat=n)]


def expectations(rho, n):
    return [float(np.real(np.trace(pauli_operator(s, n) @ rho))) for s in paulis(n)]


def circuit_of(ops):
    qc = QuantumCircuit()
    for name, *args in ops:
        getattr(qc, name)(*args)
    return qc


# ------------------------------------------------------- exact on the DM

KRAUS_20 = [math.sqrt(0.9) * np.eye(4), math.sqrt(0.1) * np.kron(PZ, PX)]  # X on targets[0], Z on targets[1]
OPS = [("h", 0), ("cx", 0, 1), ("ry", 2, 0.7), ("cx", 1, 2), ("rz", 0, 0.3), ("delay", 1, 2e-6), ("sx", 2),
       ("cx", 2, 0), ("ccx", 0, 1, 2)]


def rich_model():
    nm = NoiseModel()
    nm.set_t1(0, 0.05)
    nm.set_qubit_noise(0, 0.01, 0.02, 0.03)
    nm.set_phase_damping(1, 0.1)
    nm.set_1q_gate_depolarizing(1, 0.02)
    nm.set_generalized_amplitude_damping(1, 0.03, 0.1)
    nm.set_idle_noise(1, 30e-6, 20e-6, 0.05, 2e3)
    nm.set_depolarizing(2, 0.04)
    nm.set_2q_gate_depolarizing(2, 0.03)
    nm.set_thermal_relaxation(2, 50e-9, 40e-6, 30e-6, 0.02)
    nm.set_2q_depolarizing(0, 1, 0.05)
    nm.set_correlated_phase_flip(1, 2, 0.04, 0.3)
    nm.set_kraus_channel([2, 0], [k.tolist() for k in KRAUS_20])
    return nm


def reference_rho(full, crosstalk=()):
    """The noisy circuit of OPS under rich_model, step by step in NumPy."""
    n = 3
    rho = np.zeros((8, 8), dtype=complex)
    rho[0, 0] = 1
    t1 = {0: 0.05}
    pauli_all = {0: (0.01, 0.02, 0.03), 2: (0.04 / 3, 0.04 / 3, 0.04 / 3)}
    g1 = {1: (0.02 / 3,) * 3}
    g2 = {2: (0.01,) * 3}

    def markov(rho, q, two):
        if q in t1:
            rho = apply_channel(rho, n, amplitude_damping(t1[q]), [q])
        if q == 2:
            rho = thermal(rho, n, 2, 50e-9, 40e-6, 30e-6, 0.02)
        if q == 1:
            rho = apply_channel(rho, n, phase_damping(0.1), [1])
        return rho

    def paulis_of(rho, q, qubits, layer):
        if layer in ("all", "both") and q in pauli_all:
            rho = apply_channel(rho, n, pauli(*pauli_all[q]), [q])
        if layer in ("type", "both"):
            table = g2 if len(qubits) == 2 else g1 if len(qubits) == 1 else {}
            if q in table:
                rho = apply_channel(rho, n, pauli(*table[q]), [q])
        return rho

    for name, *args in OPS:
        if name == "delay":
            q, d = args
            rho = thermal(rho, n, q, d, 30e-6, 20e-6, 0.05)
            u = np.diag([np.exp(-1j * 2e3 * math.pi * d), np.exp(1j * 2e3 * math.pi * d)])
            rho = apply_channel(rho, n, [u], [q])
            continue
        qubits = [a for a in args if isinstance(a, int)]
        params = [a for a in args if isinstance(a, float)]
        rho = apply_gate(rho, n, name, qubits, params)
        two = len(qubits) == 2
        if full:
            spectators = {}
            for q in qubits:
                for a, b, s in crosstalk:
                    for x, y in ((a, b), (b, a)):
                        if x == q and y not in qubits:
                            spectators[y] = spectators.get(y, 0.0) + s
            for y, angle in sorted(spectators.items()):
                rho = apply_gate(rho, n, "rz", [y], [angle])
            for q in qubits:
                rho = markov(rho, q, two)
            for q in qubits:
                rho = paulis_of(rho, q, qubits, "all")
            for q in qubits:
                rho = paulis_of(rho, q, qubits, "type")
        else:
            for q in qubits:
                rho = markov(rho, q, two)
                rho = paulis_of(rho, q, qubits, "both")
        # Exact-only channels, then two-qubit depolarizing.
        for q in qubits:
            if q == 1:
                rho = apply_channel(rho, n, gad(0.03, 0.1), [1])
        if two and set(qubits) == {1, 2}:
            rho = apply_channel(rho, n, correlated_flip(0.04, 0.3), qubits)
        if two and set(qubits) == {0, 2}:
            rho = apply_channel(rho, n, KRAUS_20, [2, 0])
        if two and set(qubits) == {0, 1}:
            rho = apply_channel(rho, n, depolarizing_2q(0.05), qubits)
    return rho


def test_exact_markovian_build_on_the_density_matrix_matches_numpy():
    rho = reference_rho(full=False)
    assert abs(np.trace(rho) - 1) < 1e-12
    qc = circuit_of(OPS)
    got = tavrin.noisy_estimate_montecarlo(qc, paulis(3), rich_model(), 1, DM, 5)
    np.testing.assert_allclose(got["expectation_values"], expectations(rho, 3), atol=1e-10)
    # The same values however many realizations are asked for: the build repeats.
    again = qc.noisy_estimate_montecarlo(paulis(3), rich_model(), noise_realizations=7, config=DM)
    np.testing.assert_allclose(again["expectation_values"], expectations(rho, 3), atol=1e-10)
    assert again["noise_realizations"] == 7


def test_exact_full_noise_build_on_the_density_matrix_matches_numpy():
    crosstalk = [(0, 2, 0.02), (1, 2, 0.03), (0, 1, 0.011)]
    nm = rich_model()
    for a, b, s in crosstalk:
        nm.set_crosstalk(a, b, s)
    rho = reference_rho(full=True, crosstalk=crosstalk)
    got = tavrin.full_noise_estimate(circuit_of(OPS), paulis(3), nm, 3, DM, seed=1)
    np.testing.assert_allclose(got["expectation_values"], expectations(rho, 3), atol=1e-10)
    assert got["noise_type"] == "combined"


@pytest.mark.parametrize("case", ["thermal", "phase_damping", "depolarizing_2q"])
def test_closed_forms(case):
    nm = NoiseModel()
    qc = QuantumCircuit()
    qc.h(0)
    if case == "thermal":
        t, t1, t2 = 1e-6, 20e-6, 15e-6
        nm.set_thermal_relaxation(0, t, t1, t2)
        expected = {"X": math.exp(-t / t2), "Z": 1 - math.exp(-t / t1), "Y": 0.0}
    elif case == "phase_damping":
        nm.set_phase_damping(0, 0.36)
        expected = {"X": 0.8, "Z": 0.0, "Y": 0.0}
    else:
        p = 0.12
        qc.cx(0, 1)
        nm.set_2q_depolarizing(0, 1, p)
        f = 1 - 16 * p / 15
        expected = {"XX": f, "YY": -f, "ZZ": f, "ZI": 0.0}
    got = tavrin.noisy_estimate_montecarlo(qc, list(expected), nm, 1, DM)["expectation_values"]
    np.testing.assert_allclose(got, list(expected.values()), atol=1e-12)


# ----------------------------------------------- sampled against exact

SAMPLED_OPS = [("h", 0), ("cx", 0, 1), ("ry", 1, 0.9), ("delay", 0, 3e-6), ("cx", 1, 0), ("rx", 0, 0.4)]


def sampled_model():
    nm = NoiseModel()
    nm.set_depolarizing(0, 0.06)
    nm.set_dephasing(1, 0.05)
    nm.set_2q_depolarizing(0, 1, 0.08)
    nm.set_phase_damping(0, 0.1)
    nm.set_thermal_relaxation(1, 1e-6, 20e-6, 15e-6, 0.05)
    nm.set_idle_noise(0, 25e-6, 20e-6)
    return nm


def test_sampled_counts_converge_to_the_exact_distribution():
    qc = circuit_of(SAMPLED_OPS)
    qc.measure_all()
    nm = sampled_model()
    shots = 3000
    exact = tavrin.noisy_estimate_montecarlo(circuit_of(SAMPLED_OPS), ["ZI", "IZ", "ZZ"], nm, 1, DM)
    zi, iz, zz = exact["expectation_values"]
    probs = {"00": (1 + zi + iz + zz) / 4, "10": (1 - zi + iz - zz) / 4, "01": (1 + zi - iz - zz) / 4,
             "11": (1 - zi - iz + zz) / 4}
    seed = 20261215
    print("seed", seed)
    # One shot per batch: the shots are independent draws of the mixture.
    got = tavrin.noisy_execute(qc, nm, SimulatorConfig(seed=7), shots=shots, noise_realizations=shots, seed=seed)
    assert got["noise_realizations"] == shots
    assert sum(got["counts"].values()) == shots
    for key, p in probs.items():
        freq = got["counts"].get(key, 0) / shots
        assert abs(freq - p) < 5 * math.sqrt(p * (1 - p) / shots) + 1e-12, (key, freq, p)


def test_sampled_estimates_converge_to_the_exact_values():
    observables = ["XI", "IZ", "XX", "YZ"]
    nm = sampled_model()
    exact = tavrin.noisy_estimate_montecarlo(circuit_of(SAMPLED_OPS), observables, nm, 1, DM)["expectation_values"]
    qc = circuit_of(SAMPLED_OPS)
    samples = np.array([qc.noisy_estimate_montecarlo(observables, nm, noise_realizations=1, config=SimulatorConfig(seed=s),
                                                     seed=s)["expectation_values"] for s in range(400)])
    print("seeds 0..399")
    mean, se = samples.mean(axis=0), samples.std(axis=0, ddof=1) / math.sqrt(len(samples))
    for j, name in enumerate(observables):
        assert abs(mean[j] - exact[j]) < 5 * se[j] + 1e-3, (name, mean[j], exact[j], se[j])


def test_sampled_decay_trajectories_keep_their_resets():
    # A certain decay after every gate leaves |0> whatever the gates did.
    nm = NoiseModel()
    nm.set_t1(0, 1.0)
    qc = circuit_of([("x", 0), ("h", 0), ("h", 0)])
    got = tavrin.noisy_estimate_montecarlo(qc, ["Z"], nm, 5, seed=1)
    assert got["expectation_values"] == pytest.approx([1.0])
    assert got["ideal_expectation_values"] == pytest.approx([-1.0])


# ------------------------------------------------------ drivers' rules

def bell(measure=True):
    qc = circuit_of([("h", 0), ("cx", 0, 1)])
    if measure:
        qc.measure_all()
    return qc


def test_shot_split_and_reported_realizations():
    nm = NoiseModel()
    nm.set_all_depolarizing(2, 0.01)
    for shots, realizations, batches in [(1000, 64, 64), (10, 64, 10), (50, 0, 1), (50, -3, 1)]:
        got = tavrin.noisy_execute(bell(), nm, shots=shots, noise_realizations=realizations, seed=3)
        assert got["noise_realizations"] == batches
        assert sum(got["counts"].values()) == shots
        assert list(got) == ["counts", "time_taken", "simulator", "method", "noise_realizations"]


@pytest.mark.parametrize("runner", ["noisy_execute", "coherent_execute", "full_noise_execute"])
def test_no_shots_is_a_value_error(runner):
    nm = NoiseModel()
    nm.set_all_coherent_depolarizing(2, 0.01)
    for shots in (0, -5):
        with pytest.raises(ValueError, match=r"^shots must be >= 1\.$"):
            getattr(tavrin, runner)(bell(), nm, shots=shots)


def test_backend_seed_is_derived_per_batch():
    # The model draws nothing, so every sampled batch is the same circuit;
    # with one backend seed for all, 200 one-shot batches would all agree.
    nm = NoiseModel()
    nm.set_t1(0, 0.0)
    qc = circuit_of([("h", 0)])
    qc.measure_all()
    seeded = SimulatorConfig(seed=11)
    got = tavrin.noisy_execute(qc, nm, seeded, shots=200, noise_realizations=200, seed=1)
    assert set(got["counts"]) == {"0", "1"}
    assert got == {**tavrin.noisy_execute(qc, nm, seeded, shots=200, noise_realizations=200, seed=1),
                   "time_taken": got["time_taken"]}


def test_exact_mode_runs_one_batch_with_all_shots():
    nm = NoiseModel()
    nm.set_all_depolarizing(2, 0.05)
    got = tavrin.noisy_execute(bell(), nm, SimulatorConfig(simulation_type=SimulationType.DensityMatrix, seed=4),
                               shots=4096, noise_realizations=64)
    assert got["noise_realizations"] == 1
    assert got["method"] == 7
    assert sum(got["counts"].values()) == 4096
    # Coherent signs are drawn per batch: an exact full-noise run with them
    # keeps its batches.
    nm.set_all_coherent_depolarizing(2, 0.01)
    got = tavrin.full_noise_execute(bell(), nm, DM, shots=640, noise_realizations=64, seed=2)
    assert got["noise_realizations"] == 64


def test_seeded_runs_repeat():
    nm = NoiseModel()
    nm.set_all_depolarizing(3, 0.1)
    nm.set_all_readout_error(3, 0.05)
    nm.set_coherent_rotation(1, 0.1, 0.05, 0.0)
    nm.set_correlated_ou(2, 15.0, 0.5, 100e-9)
    qc = circuit_of([("h", 0), ("cx", 0, 1), ("cx", 1, 2)])
    qc.measure_all()
    config = SimulatorConfig(seed=99)
    for runner in (tavrin.noisy_execute, tavrin.full_noise_execute, tavrin.coherent_execute):
        a = runner(qc, nm, config, shots=300, noise_realizations=30, seed=5)
        b = runner(qc, nm, config, shots=300, noise_realizations=30, seed=5)
        assert a["counts"] == b["counts"]
    a = tavrin.full_noise_estimate(bell(False), ["ZZ", "XX"], nm, 20, seed=8)
    b = tavrin.full_noise_estimate(bell(False), ["ZZ", "XX"], nm, 20, seed=8)
    assert a["expectation_values"] == b["expectation_values"]


def test_what_each_seed_fixes():
    # The README's account: `seed` fixes the noise draws, the configuration's
    # seed the engine's sampling (and the measurements that make resets of a
    # pure state).
    pauli = NoiseModel()
    pauli.set_all_depolarizing(2, 0.1)
    pauli.set_all_readout_error(2, 0.2)
    resets = NoiseModel()
    resets.set_all_depolarizing(2, 0.1)
    resets.set_all_t1(2, 0.3)
    qc = circuit_of([("h", 0), ("cx", 0, 1), ("ry", 1, 0.7), ("cx", 1, 0)])
    measured = circuit_of([("h", 0), ("cx", 0, 1), ("ry", 1, 0.7), ("cx", 1, 0)])
    measured.measure_all()
    seeded_dm = SimulatorConfig(simulation_type=SimulationType.DensityMatrix, seed=5)
    cases = [
        # (what, model, config, seed)
        ("counts", pauli, SimulatorConfig(seed=5), 3),
        ("counts", resets, SimulatorConfig(seed=5), 3),
        ("counts", resets, seeded_dm, None),       # exact channels, no readout error: nothing drawn
        ("estimate", pauli, SV, 3),                # no resets: the noise seed alone
        ("estimate", resets, SimulatorConfig(seed=5), 3),
        ("estimate", resets, DM, None),            # exact channels draw nothing
    ]
    for what, model, config, seed in cases:
        if what == "counts":
            run = lambda: tavrin.noisy_execute(measured, model, config, shots=400, noise_realizations=20,
                                               seed=seed)["counts"]
        else:
            run = lambda: tavrin.noisy_estimate_montecarlo(qc, ["ZZ", "XI"], model, 20, config,
                                                           seed=seed)["expectation_values"]
        assert run() == run(), (what, config.simulation_type, config.seed, seed)


def test_readout_error_follows_the_measured_qubit():
    # Qubit 0 (prepared 1) is measured into bit 1, qubit 1 (prepared 0) into bit 0.
    qc = circuit_of([("x", 0)])
    qc.measure([(0, 1), (1, 0)])
    nm = NoiseModel()
    nm.set_readout_error(0, 0.0, 1.0)  # qubit 0 always reads 0
    got = tavrin.noisy_execute(qc, nm, shots=50, seed=1)
    assert got["counts"] == {"00": 50}
    nm = NoiseModel()
    nm.set_readout_error(1, 1.0, 0.0)  # qubit 1 always reads 1
    got = tavrin.noisy_execute(qc, nm, shots=50, seed=1)
    assert got["counts"] == {"11": 50}
    # The coherent runs apply no readout error.
    nm.set_coherent_rotation(0, 1e-9, 0, 0)
    assert tavrin.coherent_execute(qc, nm, shots=20, seed=1)["counts"] == {"01": 20}


def test_readout_error_rates_by_outcome():
    qc = circuit_of([("x", 1)])
    qc.measure_all()
    nm = NoiseModel()
    nm.set_readout_error(0, 0.1, 0.4)
    nm.set_readout_error(1, 0.3, 0.2)
    shots = 20000
    seed = 4242
    print("seed", seed)
    counts = tavrin.noisy_execute(qc, nm, shots=shots, noise_realizations=1, seed=seed)["counts"]
    expected = {"01": 0.9 * 0.8, "11": 0.1 * 0.8, "00": 0.9 * 0.2, "10": 0.1 * 0.2}
    for key, p in expected.items():
        assert abs(counts.get(key, 0) / shots - p) < 5 * math.sqrt(p * (1 - p) / shots)


def test_driver_errors():
    nm = NoiseModel()
    with pytest.raises(ValueError, match=r"^NoiseModel has no noise configured\.$"):
        tavrin.full_noise_execute(bell(), nm)
    with pytest.raises(ValueError, match=r"^NoiseModel has no noise configured\.$"):
        tavrin.full_noise_estimate(bell(False), "ZZ", nm)
    nm.set_depolarizing(0, 0.1)
    coherent = r"^NoiseModel has no coherent noise set\. Use set_coherent_depolarizing\(\), set_coherent_rotation\(\), etc\.$"
    with pytest.raises(ValueError, match=coherent):
        tavrin.coherent_execute(bell(), nm)
    with pytest.raises(ValueError, match=coherent):
        bell(False).coherent_estimate(["ZZ"], nm)
    for runner in (tavrin.noisy_estimate_montecarlo, tavrin.coherent_estimate, tavrin.full_noise_estimate):
        with pytest.raises(ValueError, match=r"^noise_realizations must be >= 1\.$"):
            runner(bell(False), ["ZZ"], nm, 0)
    with pytest.raises(TypeError):
        tavrin.noisy_estimate_montecarlo(bell(False), ("ZZ",), nm)
    gad = NoiseModel()
    gad.set_generalized_amplitude_damping(0, 0.1, 0.0)
    with pytest.raises(ValueError, match="require a density-matrix or MPO exact-noise backend"):
        tavrin.noisy_execute(bell(), gad)
    assert sum(tavrin.noisy_execute(bell(), gad, DM, shots=100)["counts"].values()) == 100
    with pytest.raises(TypeError):
        bell().noisy_execute(nm, 10)
    with pytest.raises(TypeError):
        tavrin.noisy_execute(bell(), nm, seed=-1)


MPO = SimulatorConfig(simulation_type=SimulationType.MatrixProductOperator)
PAULI_SUM_PAST_ONE = "Pauli error probabilities must sum to at most one"


@pytest.mark.parametrize("px, py, pz, accepted", [
    (0.5, 0.5, 1e-12, True),   # used to be stored, then refused by every exact run
    (0.5, 0.5, 1e-13, True),
    (0.25, 0.75, 1e-12, True),
    (1.0, 0.0, 1e-12, True),
    (0.2, 0.3, 0.5, True),
    (0.5, 0.5, 2e-12, False),
    (0.5, 0.5, 1e-11, False),
])
def test_what_the_pauli_setter_accepts_every_run_accepts(px, py, pz, accepted):
    nm = NoiseModel()
    if not accepted:
        with pytest.raises(ValueError, match=f"^{PAULI_SUM_PAST_ONE}$"):
            nm.set_qubit_noise(0, px, py, pz)
        assert not nm.has_any()
        return
    nm.set_qubit_noise(0, px, py, pz)
    qc = circuit_of([("ry", 0, 0.7)])
    measured = circuit_of([("ry", 0, 0.7)])
    measured.measure_all()
    # After Ry(0.7) on |0>: an X or Y error flips <Z>, a Y or Z error flips <X>.
    want = [math.cos(0.7) * (1 - 2 * (px + py)), math.sin(0.7) * (1 - 2 * (py + pz))]
    for config in (DM, MPO):
        got = tavrin.noisy_estimate_montecarlo(qc, ["Z", "X"], nm, 1, config)["expectation_values"]
        assert got == pytest.approx(want, abs=1e-9), config.simulation_type
        got = tavrin.full_noise_estimate(qc, ["Z", "X"], nm, 1, config)["expectation_values"]
        assert got == pytest.approx(want, abs=1e-9), config.simulation_type
        assert sum(tavrin.noisy_execute(measured, nm, config, shots=50)["counts"].values()) == 50
    assert sum(tavrin.noisy_execute(measured, nm, SV, shots=50, seed=1)["counts"].values()) == 50


@needs_address_space_cap
def test_widest_shot_split_runs_batches_at_once_without_storing_them():
    # Regression: 2^31 - 1 shots over as many realizations stored one size per
    # batch before the first ran (8 GiB, a bare "std::bad_alloc" under a
    # limit). The batches (one shot of one qubit each) now start at once under
    # a 1 GiB address-space cap; an alarm after a second stops the run, which
    # must end with the alarm's own exception, the process still usable.
    body = """
import signal

class Alarm(Exception):
    pass

def ring(signum, frame):
    raise Alarm("batches were running")

nm = tavrin.NoiseModel()
nm.set_bit_flip(0, 0.5)
nm.set_readout_error_symmetric(0, 0.1)
qc = QuantumCircuit()
qc.x(0)
qc.measure_all()

def run():
    signal.signal(signal.SIGALRM, ring)
    signal.setitimer(signal.ITIMER_REAL, 1.0)
    try:
        tavrin.noisy_execute(qc, nm, shots=2**31 - 1, noise_realizations=2**31 - 1, seed=3)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
"""
    result = run_with_address_space_cap(body, GIB, timeout=60)
    assert result.returncode == 0, (result.returncode, result.stderr[-2000:])
    assert result.raised == {"type": "Alarm", "message": "batches were running"}, result.raised
    assert result.after is not None and np.allclose(result.after, [1.0, 1.0], atol=1e-9), result.after


def test_estimate_result_keys():
    nm = NoiseModel()
    nm.set_all_coherent_depolarizing(2, 0.02)
    got = tavrin.coherent_estimate(bell(False), "ZZ;XX", nm, 10, seed=2)
    assert list(got) == ["expectation_values", "ideal_expectation_values", "time_taken", "simulator", "method",
                         "noise_realizations", "noise_type"]
    assert got["noise_type"] == "coherent" and got["noise_realizations"] == 10
    assert got["ideal_expectation_values"] == pytest.approx([1.0, 1.0])
    # Rz over-rotations leave ZZ alone and turn XX.
    assert got["expectation_values"][0] == pytest.approx(1.0)
    assert got["expectation_values"][1] < 0.99
    counts = tavrin.coherent_execute(bell(), nm, shots=100, seed=2)
    assert list(counts)[-1] == "noise_type" and counts["noise_type"] == "coherent"


# ------------------------------------------------------- analytic estimate

def test_analytic_estimate():
    nm = NoiseModel()
    nm.set_depolarizing(0, 0.03)
    qc = circuit_of([("x", 1)])
    got = tavrin.noisy_estimate(qc, ["ZI", "IZ", "zi"], nm)
    assert got["expectation_values"] == pytest.approx([0.96, -1.0, 0.96])
    assert got["ideal_expectation_values"] == pytest.approx([1.0, -1.0, 1.0])
    assert list(got) == ["expectation_values", "ideal_expectation_values", "time_taken", "simulator", "method"]
    nm = NoiseModel()
    nm.set_qubit_noise(0, 0.1, 0, 0)
    plus = circuit_of([("h", 0)])
    assert qc.noisy_estimate(["ZI"], nm)["expectation_values"] == pytest.approx([0.8])
    assert plus.noisy_estimate(["X"], nm)["expectation_values"] == pytest.approx([1.0])
    t1 = NoiseModel()
    t1.set_t1(0, 0.2)
    got = tavrin.noisy_estimate(qc, "ZI;IZ", t1)
    assert got["expectation_values"] == got["ideal_expectation_values"]
    qasm = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nx q[1];\n'
    nm = NoiseModel()
    nm.set_depolarizing(0, 0.03)
    assert tavrin.noisy_estimate(qasm, ["ZI"], nm)["expectation_values"] == pytest.approx([0.96])
    with pytest.raises(ValueError, match=r"^Failed to parse QASM string\.$"):
        tavrin.noisy_estimate("OPENQASM 2.0; qreg", ["Z"], nm)


# ------------------------------------------------------------ the surface

WARNING_START = "WARNING -- this is a SINGLE-LAYER approximation, not an exact result."


def doc_of(fn):
    """The docstring without nanobind's signature lines."""
    doc = fn.__doc__
    parts = doc.split("\n\n", 1)
    return parts[1] if parts[0].startswith(fn.__name__ + "(") else doc


def test_docstrings():
    assert doc_of(tavrin.noisy_execute).startswith(
        "Execute with exact Pauli/T1 channels for density-matrix/MPO methods, or sampled trajectories for pure-state "
        "methods. Shots are distributed evenly across 'noise_realizations' batches.")
    coherent = tavrin.coherent_execute.__doc__
    assert "Supported by statevector, MPS, density-matrix, and MPO methods (not Stabilizer).\n\nExample:\n" \
           "    nm = tavrin.NoiseModel()\n    nm.set_all_coherent_depolarizing(n_qubits, 0.001)\n" in coherent
    assert coherent.endswith("shots=1000)\n")
    assert "random \u00b1 signs" in coherent
    assert "does not commute with the circuit \u2014 it can model systematic calibration errors." in \
           tavrin.coherent_estimate.__doc__
    for fn in (tavrin.full_noise_execute, tavrin.full_noise_estimate):
        assert "    nm.set_crosstalk(0, 1, 0.005)\n    nm.set_all_t1(n, 0.0003)\n" in fn.__doc__
        assert fn.__doc__.endswith("nm)\n") or fn.__doc__.endswith("shots=1000)\n")
    method = doc_of(QuantumCircuit.noisy_estimate).split("\n\n")
    module = doc_of(tavrin.noisy_estimate)
    assert method[0] == ("Single-layer analytical noisy estimation (zero simulation overhead). Applies per-qubit "
                         "Pauli damping to the ideal expectation values.")
    assert method[1].startswith(WARNING_START) and "UNDERESTIMATE" in method[1]
    assert "noisy_estimate_montecarlo()" in method[2] and "noisy_execute()" in method[2]
    assert method[1] + "\n\n" + method[2] in module
    assert "noisy_estimate(['ZZ', 'XX'], nm)" in method[3]
    assert module.count(WARNING_START) == 2  # circuit and text forms
    for name, first in [("noisy_execute", "Execute with exact Pauli/T1 channels"),
                        ("noisy_estimate_montecarlo", "Gate-by-gate Monte Carlo noisy estimation.\n\n"),
                        ("coherent_execute", "Execute with sampled coherent over/under-rotation errors.\n\n"),
                        ("coherent_estimate", "Estimate expectation values with coherent noise.\n\n"),
                        ("full_noise_execute", "Execute with combined noise: coherent + crosstalk + T1 + Pauli.\n\n"
                                               "DM/MPO methods use exact channels for T1 and Pauli layers; "
                                               "trajectory-only layers remain sampled.\n"),
                        ("full_noise_estimate", "Estimate with combined noise (coherent + crosstalk + T1 + Pauli).\n\n")]:
        assert doc_of(getattr(QuantumCircuit, name)).startswith(first), name


def test_registration_order_and_defaults():
    names = list(vars(tavrin))
    noisy = ["noisy_estimate", "noisy_estimate_montecarlo", "noisy_execute", "coherent_execute", "coherent_estimate",
             "full_noise_execute", "full_noise_estimate"]
    assert [n for n in names if n in noisy] == noisy
    assert names.index("NoiseModel") < names.index("noisy_estimate")
    methods = list(vars(QuantumCircuit))
    assert methods.index("estimate") < methods.index("noisy_execute")
    mine = [m for m in methods if m in noisy]
    assert mine == ["noisy_execute", "noisy_estimate", "noisy_estimate_montecarlo", "coherent_execute",
                    "coherent_estimate", "full_noise_execute", "full_noise_estimate"]
    nm = NoiseModel()
    nm.set_depolarizing(0, 0.01)
    # Defaults: 1024 shots, 64 realizations.
    got = bell().noisy_execute(nm)
    assert sum(got["counts"].values()) == 1024 and got["noise_realizations"] == 64
    got = bell(False).noisy_estimate_montecarlo("ZZ", nm, seed=1)
    assert got["noise_realizations"] == 100


# ----------------------------------------------------------- noisy fidelity

def test_noisy_fidelity():
    nm = NoiseModel()
    nm.set_qubit_noise(0, 0.0, 0.0, 0.0)
    got = circuit_of([("h", 0), ("cx", 0, 1)]).noisy_fidelity(nm, 1, seed=3)
    assert list(got) == ["fidelity", "infidelity", "std_error", "time_taken", "noise_realizations"]
    assert got["fidelity"] == pytest.approx(1.0) and got["std_error"] == 0.0 and got["noise_realizations"] == 1
    # |+> under depolarizing p: X keeps it, Y and Z take it to |->.
    p = 0.3
    nm = NoiseModel()
    nm.set_depolarizing(0, p)
    realizations = 2000
    seed = 77
    print("seed", seed)
    got = circuit_of([("h", 0)]).noisy_fidelity(nm, realizations, seed=seed)
    exact = 1 - 2 * p / 3
    assert abs(got["fidelity"] - exact) < 5 * math.sqrt(exact * (1 - exact) / realizations)
    assert got["infidelity"] == pytest.approx(1 - got["fidelity"])
    assert got["std_error"] == pytest.approx(math.sqrt(got["fidelity"] * (1 - got["fidelity"]) / (realizations - 1)),
                                             rel=1e-9)
    # Positional: the second parameter is noise_realizations.
    assert circuit_of([("h", 0)]).noisy_fidelity(nm, 10, seed=1)["noise_realizations"] == 10


def test_noisy_fidelity_keeps_the_sampled_resets():
    # A certain decay after X leaves |0>, orthogonal to the clean |1>.
    nm = NoiseModel()
    nm.set_t1(0, 1.0)
    got = circuit_of([("x", 0)]).noisy_fidelity(nm, 4, seed=1)
    assert got["fidelity"] == pytest.approx(0.0, abs=1e-12)


def test_noisy_fidelity_errors():
    qc = circuit_of([("h", 0)])
    with pytest.raises(ValueError, match=r"^NoiseModel has no noise configured\.$"):
        qc.noisy_fidelity(NoiseModel())
    nm = NoiseModel()
    nm.set_depolarizing(0, 0.1)
    with pytest.raises(ValueError, match=r"^noise_realizations must be >= 1\.$"):
        qc.noisy_fidelity(nm, 0)
    # Always sampled, so exact-only channels are refused even on a density matrix.
    nm.set_generalized_amplitude_damping(0, 0.1, 0.0)
    with pytest.raises(ValueError, match="require a density-matrix or MPO exact-noise backend"):
        qc.noisy_fidelity(nm, 2, DM)
    doc = doc_of(QuantumCircuit.noisy_fidelity).split("\n\n")
    assert doc[0] == "Compute fidelity under noise via inner_product."
    assert doc[1] == ("Injects all configured noise types (correlated, coherent, crosstalk, T1, Pauli) and averages "
                      "|<psi_ideal|psi_noisy>|^2 over noise realizations.")
    assert doc[2] == "Returns dict with 'fidelity', 'infidelity', 'std_error', 'time_taken', 'noise_realizations'."
    assert doc[3].startswith("Example: ") and "noisy_fidelity(nm, noise_realizations=200)" in doc[3]
    assert list(vars(QuantumCircuit))[-1] == "noisy_fidelity"


# ------------------------------------------------------------ noisy prob

def probabilities(qc):
    return {format(i, f"0{qc.num_qubits}b")[::-1]: p for i, p in enumerate(tavrin.get_probabilities(qc))}


def test_noisy_prob_without_readout_error_is_the_path_integral_probability():
    qc = circuit_of([("h", 0), ("cx", 0, 1), ("ry", 2, 0.8), ("t", 2), ("cx", 2, 0)])
    exact = probabilities(qc)
    nm = NoiseModel()
    nm.set_depolarizing(0, 0.2)
    for target in ("000", "101", "011"):
        got = qc.noisy_prob(target, nm)
        assert list(got) == ["probability", "target_state", "time_taken", "has_readout_error"]
        assert got["probability"] == pytest.approx(exact[target], abs=1e-12)
        assert got["target_state"] == target and got["has_readout_error"] is False


def test_noisy_prob_corrects_with_the_rate_of_each_true_value():
    qc = circuit_of([("h", 0), ("cx", 0, 1), ("ry", 1, 0.5)])
    exact = probabilities(qc)
    nm = NoiseModel()
    nm.set_readout_error(0, 0.05, 0.3)  # P(1|0), P(0|1)
    nm.set_readout_error(1, 0.2, 0.01)

    def read(truth, seen, q):
        p10, p01 = [(0.05, 0.3), (0.2, 0.01)][q]
        if truth == "0":
            return p10 if seen == "1" else 1 - p10
        return p01 if seen == "0" else 1 - p01

    for target in ("00", "01", "10", "11"):
        # Truths at Hamming distance at most one, each read into the target.
        truths = [target] + [target[:i] + ("1" if target[i] == "0" else "0") + target[i + 1:] for i in range(2)]
        expected = sum(exact[t] * read(t[0], target[0], 0) * read(t[1], target[1], 1) for t in truths)
        got = qc.noisy_prob(target, nm)
        assert got["probability"] == pytest.approx(expected, abs=1e-12), target
        assert got["has_readout_error"] is True
    p = 0.07
    sym = NoiseModel()
    sym.set_readout_error_symmetric(0, p)
    sym.set_readout_error_symmetric(1, p)
    assert qc.noisy_prob("01", sym)["probability"] == pytest.approx(
        (1 - p) ** 2 * exact["01"] + p * (1 - p) * (exact["11"] + exact["00"]), abs=1e-12)


def test_noisy_prob_errors():
    qc = circuit_of([("x", 0)])
    nm = NoiseModel()
    with pytest.raises(ValueError, match=r"^target_state must be a non-empty bitstring\.$"):
        qc.noisy_prob("", nm)
    for bad in ("012", "1 0"):
        with pytest.raises(ValueError, match=r"^target_state must contain only '0' and '1' characters\.$"):
            qc.noisy_prob(bad, nm)
    assert qc.noisy_prob("1", nm)["probability"] == pytest.approx(1.0)
    with pytest.raises(ValueError):
        circuit_of([("x", 2)]).noisy_prob("10", nm)
    with pytest.raises(RuntimeError, match="does not support resets"):
        circuit_of([("h", 0), ("reset", 0), ("h", 0)]).noisy_prob("0", nm)
    # No gate: the identity.
    assert QuantumCircuit().noisy_prob("00", nm)["probability"] == 1.0
    assert QuantumCircuit().noisy_prob("01", nm)["probability"] == 0.0
    doc = doc_of(QuantumCircuit.noisy_prob).split("\n")
    assert doc[0] == "Compute readout-corrected probability using path integral."
    assert doc[3] == "P_noisy(b) \u2248 \u03a0(1-p_i)\u00b7P(b) + \u03a3_i p_i\u00b7\u03a0_{j\u2260i}(1-p_j)\u00b7P(b\u2295e\u1d62)"
    assert doc[-1] == "    dict with 'probability', 'target_state', 'time_taken', 'has_readout_error'."
    methods = list(vars(QuantumCircuit))
    assert methods.index("inner_product") < methods.index("noisy_prob") < methods.index("noisy_execute")
