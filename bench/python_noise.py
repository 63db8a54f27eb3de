"""Noisy sampling through the Python surface, against Qiskit Aer.

The circuit on n qubits: 30 layers, each an RY of a fixed random angle on
every qubit and a chain of CX (0-1, 1-2, ...), then a measurement of every
qubit. The noise: amplitude damping (gamma) after every gate on each of its
qubits, one-qubit depolarizing (p1) after every RY, two-qubit depolarizing
(p2) after every CX, and symmetric readout error (pr) on every qubit.

Ours:
  * `noisy_execute` on the state vector: sampled trajectories, 10^4 shots over
    R batches (one trajectory per batch, R = 64 and R = 10^4);
  * `noisy_execute` on the density matrix: exact channels, one batch.
Aer (same thread count): the `statevector` method (one trajectory per shot)
and the `density_matrix` method, with the same channels.

For every run the total-variation distance of its counts to the exact
distribution (Aer's density-matrix probabilities with the readout confusion
applied in NumPy) is printed beside the time; with 10^4 shots over 2^n
outcomes it is dominated by the sampling itself, so equal distances mean
equal accuracy. Ratios are ours / Aer (below 1: we are faster).

    python3 bench/python_noise.py [--min 12] [--max 14] [--max-dm 13] [--threads N]

Density matrices take 16 * 4^n bytes (1 GiB at n = 13); --max-dm caps them.
"""

import argparse
import math
import os
import platform
import sys
import time


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--min", type=int, default=12)
    parser.add_argument("--max", type=int, default=14)
    parser.add_argument("--max-dm", type=int, default=13)
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--shots", type=int, default=10_000)
    parser.add_argument("--layers", type=int, default=30)
    return parser.parse_args()


ARGS = parse_args()
os.environ["OMP_NUM_THREADS"] = str(ARGS.threads)

import numpy as np  # noqa: E402

import tavrin  # noqa: E402
from tavrin.circuits import QuantumCircuit  # noqa: E402

try:
    from qiskit import QuantumCircuit as QiskitCircuit
    from qiskit_aer import AerSimulator
    from qiskit_aer.noise import NoiseModel as AerNoiseModel
    from qiskit_aer.noise import ReadoutError, amplitude_damping_error, depolarizing_error
    import qiskit_aer
except ImportError:  # pragma: no cover - optional peer
    AerSimulator = None

GAMMA, P1, P2, PR = 2e-3, 3e-3, 1e-2, 2e-2


def angles(n):
    rng = np.random.default_rng(1234 + n)
    return rng.uniform(0, 2 * math.pi, size=(ARGS.layers, n))


def ours_circuit(n):
    qc = QuantumCircuit()
    for layer in angles(n):
        for q in range(n):
            qc.ry(q, float(layer[q]))
        for q in range(n - 1):
            qc.cx(q, q + 1)
    qc.measure_all()
    return qc


def ours_model(n):
    nm = tavrin.NoiseModel()
    nm.set_all_t1(n, GAMMA)
    nm.set_all_1q_gate_depolarizing(n, P1)
    for q in range(n - 1):
        nm.set_2q_depolarizing(q, q + 1, P2)
    nm.set_all_readout_error(n, PR)
    return nm


def aer_circuit(n, measure=True):
    qc = QiskitCircuit(n, n)
    for layer in angles(n):
        for q in range(n):
            qc.ry(float(layer[q]), q)
        for q in range(n - 1):
            qc.cx(q, q + 1)
    if measure:
        qc.measure(range(n), range(n))
    return qc


def aer_model(readout=True):
    model = AerNoiseModel()
    ad = amplitude_damping_error(GAMMA)
    # Aer's depolarizing parameter lambda puts lambda / 4^k on each Pauli.
    model.add_all_qubit_quantum_error(ad.compose(depolarizing_error(4 * P1 / 3, 1)), ["ry"])
    model.add_all_qubit_quantum_error(ad.tensor(ad).compose(depolarizing_error(16 * P2 / 15, 2)), ["cx"])
    if readout:
        model.add_all_qubit_readout_error(ReadoutError([[1 - PR, PR], [PR, 1 - PR]]))
    return model


def exact_distribution(n):
    """Aer's density-matrix probabilities (bit q of the index is qubit q)
    with the readout confusion applied qubit by qubit."""
    qc = aer_circuit(n, measure=False)
    qc.save_probabilities()
    sim = AerSimulator(method="density_matrix", noise_model=aer_model(readout=False),
                       max_parallel_threads=ARGS.threads)
    probs = np.asarray(sim.run(qc).result().data()["probabilities"]).reshape([2] * n)
    confusion = np.array([[1 - PR, PR], [PR, 1 - PR]])
    # Axis a of the reshaped vector is qubit n - 1 - a.
    for axis in range(n):
        probs = np.moveaxis(np.tensordot(confusion, probs, axes=([1], [axis])), 0, axis)
    return probs.reshape(-1)


def tvd_ours(counts, exact, shots):
    total = 0.0
    seen = 0.0
    for key, c in counts.items():
        index = sum(1 << q for q, ch in enumerate(key) if ch == "1")
        total += abs(c / shots - exact[index])
        seen += exact[index]
    return 0.5 * (total + (1.0 - seen))


def tvd_aer(counts, exact, shots):
    total = 0.0
    seen = 0.0
    for key, c in counts.items():
        index = int(key, 2)  # qubit 0 rightmost
        total += abs(c / shots - exact[index])
        seen += exact[index]
    return 0.5 * (total + (1.0 - seen))


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


def main():
    load = os.getloadavg()
    print(f"# noisy sampling, {ARGS.layers} layers, {ARGS.shots} shots, threads {ARGS.threads}, "
          f"cores {os.cpu_count()}, load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}, {platform.machine()}")
    if AerSimulator is None:
        print("# qiskit-aer not installed: ours only, no distances")
    else:
        print(f"# qiskit-aer {qiskit_aer.__version__}")
    print(f"{'n':>3} {'run':<22} {'ours s':>9} {'TVD':>6} {'Aer s':>9} {'TVD':>6} {'ours/Aer':>9}")
    shots = ARGS.shots
    for n in range(ARGS.min, ARGS.max + 1):
        qc, nm = ours_circuit(n), ours_model(n)
        with_dm = n <= ARGS.max_dm
        exact = exact_distribution(n) if (AerSimulator is not None and with_dm) else None
        sv = tavrin.SimulatorConfig(seed=1)
        dm = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.DensityMatrix, seed=1)

        aer_sv_time = aer_sv_tvd = None
        if AerSimulator is not None:
            sim = AerSimulator(method="statevector", noise_model=aer_model(), max_parallel_threads=ARGS.threads,
                               seed_simulator=1)
            circuit = aer_circuit(n)
            aer_sv_time, result = timed(lambda: sim.run(circuit, shots=shots).result().get_counts())
            aer_sv_tvd = tvd_aer(result, exact, shots) if exact is not None else None
        for realizations in (64, shots):
            t, got = timed(lambda: tavrin.noisy_execute(qc, nm, sv, shots=shots, noise_realizations=realizations,
                                                        seed=2))
            d = tvd_ours(got["counts"], exact, shots) if exact is not None else None
            row(n, f"trajectories R={realizations}", t, d, aer_sv_time, aer_sv_tvd)
        if with_dm:
            aer_dm_time = aer_dm_tvd = None
            if AerSimulator is not None:
                sim = AerSimulator(method="density_matrix", noise_model=aer_model(), max_parallel_threads=ARGS.threads,
                                   seed_simulator=1)
                circuit = aer_circuit(n)
                aer_dm_time, result = timed(lambda: sim.run(circuit, shots=shots).result().get_counts())
                aer_dm_tvd = tvd_aer(result, exact, shots)
            t, got = timed(lambda: tavrin.noisy_execute(qc, nm, dm, shots=shots, seed=2))
            row(n, "density matrix", t, tvd_ours(got["counts"], exact, shots) if exact is not None else None,
                aer_dm_time, aer_dm_tvd)
        sys.stdout.flush()


def row(n, name, ours, ours_tvd, aer, aer_tvd):
    fmt = lambda v, spec: "-" if v is None else format(v, spec)  # noqa: E731
    ratio = None if aer is None else ours / aer
    print(f"{n:>3} {name:<22} {fmt(ours, '9.3f')} {fmt(ours_tvd, '6.3f')} {fmt(aer, '9.3f')} {fmt(aer_tvd, '6.3f')} "
          f"{fmt(ratio, '9.2f')}")


if __name__ == "__main__":
    main()
