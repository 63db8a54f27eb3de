"""Extended stabilizer runs through the Python surface, against Qiskit Aer.

Cases, each timed in one run for tavrin (simulation type ExtendedStabilizer,
exact) and Aer (method "extended_stabilizer", its default approximation):

  * random Clifford+T: n qubits, a Hadamard layer, then 10 rounds of a random
    CX followed by a T on a random qubit, every qubit measured, 100 shots; at
    n = 40 (no state vector) and at n = 20, where the distribution is checked
    against the exact probabilities of a dense state vector.
  * Aer's default sampler ("resampled_metropolis") restarts a Markov chain
    per shot and takes tens of seconds per hundred shots here, so the table
    times Aer with extended_stabilizer_sampling_method="metropolis" (one chain
    for all shots, its fastest sampler) and adds one row of the default
    sampler at n = 20 with --default-shots shots.
  * hidden shift (Maiorana-McFarland bent function over n = 2m qubits, m CZs
    plus k CCZs built from 7 T gates each in both oracles, so 14k T gates):
    H, shift, oracle of f, shift, H, oracle of the dual, H, measure; the
    outcome is the hidden shift with certainty, so its frequency is the
    accuracy.

Accuracy: for hidden shift the frequency of the shift; for the random case at
n = 20 the mean exact probability of the sampled outcomes over sum p^2 (about 1
for an exact sampler; this circuit's output distribution happens to be
uniform, so it only shows that no sampler is biased). Ratios are ours / Aer
time (below 1 means we are faster). Circuits are built before timing.

    python3 bench/python_extended_stabilizer.py [--threads N] [--repeats 3] [--shots 100]
"""

import argparse
import datetime
import math
import os
import platform
import sys
import time


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--repeats", type=int, default=3, help="best of this many runs per case")
    parser.add_argument("--shots", type=int, default=100)
    parser.add_argument("--default-shots", type=int, default=10,
                        help="shots of the one row that times Aer's default sampler")
    return parser.parse_args()


ARGS = parse_args()
os.environ["OMP_NUM_THREADS"] = str(ARGS.threads)

import numpy as np  # noqa: E402

import tavrin  # noqa: E402
from tavrin.circuits import QuantumCircuit  # noqa: E402

try:
    from qiskit import QuantumCircuit as QiskitCircuit
    from qiskit_aer import AerSimulator
    import qiskit_aer
except ImportError:  # pragma: no cover - optional peer
    AerSimulator = None

CONFIG = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.ExtendedStabilizer, seed=1)


def best(fn, repeats=ARGS.repeats):
    times, result = [], None
    for _ in range(repeats):
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
    return min(times), result


# ---------------------------------------------------------------- circuits as gate lists


def random_cx_t(n, rounds=10, seed=1):
    rng = np.random.default_rng(seed)
    gates = [("h", (q,)) for q in range(n)]
    for _ in range(rounds):
        a, b = (int(v) for v in rng.choice(n, 2, replace=False))
        gates.append(("cx", (a, b)))
        gates.append(("t", (int(rng.integers(0, n)),)))
    return gates


def ccz(a, b, c):
    """CCZ from 7 T gates and 6 CX (the standard phase-polynomial form)."""
    return [("cx", (b, c)), ("tdg", (c,)), ("cx", (a, c)), ("t", (c,)), ("cx", (b, c)), ("tdg", (c,)),
            ("cx", (a, c)), ("t", (b,)), ("t", (c,)), ("cx", (a, b)), ("t", (a,)), ("tdg", (b,)), ("cx", (a, b))]


def hidden_shift(m, k, seed=1):
    """n = 2m qubits, f(x, y) = x.y + g(x) with g a sum of k cubic terms on x;
    its dual is x.y + g(y). Returns the gates and the shift."""
    rng = np.random.default_rng(seed)
    n = 2 * m
    shift = [int(b) for b in rng.integers(0, 2, n)]
    triples = [tuple(int(v) for v in rng.choice(m, 3, replace=False)) for _ in range(k)]

    def oracle(on_y):
        gates = [("cz", (i, m + i)) for i in range(m)]
        for t in triples:
            gates += ccz(*[(m + v if on_y else v) for v in t])
        return gates

    hs = [("h", (q,)) for q in range(n)]
    xs = [("x", (q,)) for q in range(n) if shift[q]]
    gates = hs + xs + oracle(False) + xs + hs + oracle(True) + hs
    return gates, shift


def ours_circuit(gates):
    c = QuantumCircuit()
    for name, qubits in gates:
        getattr(c, name)(*qubits)
    c.measure_all()
    return c


def aer_circuit(n, gates):
    c = QiskitCircuit(n)
    for name, qubits in gates:
        getattr(c, name)(*qubits)
    c.measure_all()
    return c


# ---------------------------------------------------------------- exact reference


def exact_probabilities(n, gates):
    """A dense state vector written from the gate matrices (n <= 24)."""
    psi = np.zeros(2**n, dtype=complex)
    psi[0] = 1
    psi = psi.reshape([2] * n)  # axis n-1-q is qubit q
    h = np.array([[1, 1], [1, -1]], dtype=complex) / math.sqrt(2)
    one = {"h": h, "x": np.array([[0, 1], [1, 0]], dtype=complex),
           "t": np.diag([1, np.exp(1j * math.pi / 4)]), "tdg": np.diag([1, np.exp(-1j * math.pi / 4)])}
    for name, qubits in gates:
        if name in one:
            ax = n - 1 - qubits[0]
            psi = np.moveaxis(np.tensordot(one[name], psi, axes=([1], [ax])), 0, ax)
        elif name == "cx":
            c, t = (n - 1 - q for q in qubits)
            idx = [slice(None)] * n
            idx[c] = 1
            sub = psi[tuple(idx)]
            t2 = t if t < c else t - 1
            psi[tuple(idx)] = np.flip(sub, axis=t2)
        elif name == "cz":
            a, b = (n - 1 - q for q in qubits)
            idx = [slice(None)] * n
            idx[a] = 1
            idx[b] = 1
            psi[tuple(idx)] *= -1
    return np.abs(psi.reshape(-1)) ** 2


def xeb_ratio(counts, probs, index_of):
    """Mean exact probability of the sampled outcomes over sum p^2: about 1
    for a sampler of the exact distribution (uniform noise gives 2^-n / sum p^2)."""
    shots = sum(counts.values())
    mean = sum(v * probs[index_of(k)] for k, v in counts.items()) / shots
    return mean / float(np.sum(probs**2))


def fmt(t):
    return "-" if t is None else f"{t * 1e3:10.1f}"


def main():
    load = os.getloadavg()
    print(f"# tavrin extended stabilizer benchmark {datetime.date.today()}  machine {platform.machine()} "
          f"cores {os.cpu_count()}  threads {ARGS.threads}  python {sys.version.split()[0]}  "
          f"load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    print(f"# peer: qiskit-aer {getattr(qiskit_aer, '__version__', 'missing') if AerSimulator else 'missing'}")
    aer = (AerSimulator(method="extended_stabilizer", max_parallel_threads=ARGS.threads, seed_simulator=1,
                        extended_stabilizer_sampling_method="metropolis") if AerSimulator else None)
    aer_default = (AerSimulator(method="extended_stabilizer", max_parallel_threads=ARGS.threads, seed_simulator=1)
                   if AerSimulator else None)
    cases = [("H + 10x(CX, T) n=40", 40, random_cx_t(40), None, aer, ARGS.shots),
             ("H + 10x(CX, T) n=20", 20, random_cx_t(20), None, aer, ARGS.shots),
             ("H + 10x(CX, T) n=20, Aer default sampler", 20, random_cx_t(20), None, aer_default, ARGS.default_shots)]
    for m, k in [(8, 1), (10, 2), (12, 2), (20, 2)]:
        gates, shift = hidden_shift(m, k)
        cases.append((f"hidden shift n={2 * m}, {14 * k} T", 2 * m, gates, shift, aer, ARGS.shots))
    print("| case | T gates | shots | ours ms | aer ms | ours/aer | ours accuracy | aer accuracy |")
    print("|---|---|---|---|---|---|---|---|")
    for name, n, gates, shift, peer, shots in cases:
        t_count = sum(1 for g, _ in gates if g in ("t", "tdg"))
        oc = ours_circuit(gates)
        t_ours, ours_counts = best(lambda: oc.execute(CONFIG, shots)["counts"])
        t_aer = aer_counts = None
        if peer:
            ac = aer_circuit(n, gates)
            t_aer, aer_counts = best(lambda: peer.run(ac, shots=shots).result().get_counts(),
                                     repeats=1 if peer is aer_default else ARGS.repeats)
        f_ours = f_aer = "-"
        if shift is not None:
            target = "".join(str(b) for b in shift)
            f_ours = f"{ours_counts.get(target, 0) / shots:.3f}"
            if aer_counts is not None:
                f_aer = f"{aer_counts.get(target[::-1], 0) / shots:.3f}"
        elif n <= 24:
            probs = exact_probabilities(n, gates)
            f_ours = f"{xeb_ratio(ours_counts, probs, lambda s: int(s[::-1], 2)):.3f}"
            if aer_counts is not None:
                f_aer = f"{xeb_ratio(aer_counts, probs, lambda s: int(s, 2)):.3f}"
        ratio = "-" if t_aer is None else f"{t_ours / t_aer:.2g}"
        print(f"| {name} | {t_count} | {shots} | {fmt(t_ours)} | {fmt(t_aer)} | {ratio} | {f_ours} | {f_aer} |")
        sys.stdout.flush()
    load = os.getloadavg()
    print(f"# load after: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")


if __name__ == "__main__":
    main()
