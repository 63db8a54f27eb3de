"""Stabilizer runs through the Python surface, against stim and Qiskit Aer.

Cases, each timed in one run for tavrin (simulation type Stabilizer), stim and
Aer (method "stabilizer"):

  * random Clifford circuits at n = 100, 1000, 5000: `layers` layers of a
    random H or S on every qubit followed by CX on a random pairing, then one
    <Z_0>. Ours goes through `estimate` (per-call overhead included, amortised
    over the circuit), stim through TableauSimulator.do_circuit and
    peek_observable_expectation, Aer through a saved expectation value. The
    circuits are built before timing; the table shows time per gate. A
    circuit keeps what its runs decode, so repeated runs of one circuit read
    no operation object again: "ours 1st ms" is the first run of a freshly
    built circuit (decode included), the best over as many fresh circuits.
  * GHZ sampling at n = 1000 with 10^4 shots: ours through `execute` after
    measuring every qubit, stim through compile_sampler (compile included)
    and through TableauSimulator (the GHZ state prepared once, then per shot
    a copy measured on every qubit; timed at --tableau-shots shots and scaled
    to the full count), Aer with --aer-shots shots (its run takes seconds per
    hundred shots here), compared with ours at the same count.

  * long random Clifford circuits of 10^5 and 10^6 gates on 100 and 1000
    qubits: each gate drawn uniformly from H, S, Sdg, X, Y, Z, Sx, SxDag
    (on a random qubit) or CX, CY, CZ, Swap (on a random pair), half of them
    two-qubit gates, then one <Z_0>. "ours 1st" is `estimate` on a circuit
    built just before (the best over --repeats fresh circuits), "ours rep"
    a repeat run of one circuit; both include the run's set-up (simulator,
    tableau, result dict) and the one expectation value. "stim" is a new
    TableauSimulator, set_num_qubits, do_circuit of a prebuilt stim.Circuit
    and peek_observable_expectation. Building either circuit in Python is
    not timed; it is shown apart ("build s": ours gate by gate through the
    QuantumCircuit methods, stim from program text), since a circuit of
    ours decodes its gates for the runs as they are appended. The check runs
    both on the same gates and compares, for 16 of stim's stabilizers and
    16 random Pauli strings, our expectation value with stim's (+-1 and 0).

The header prints the thread count and the machine's load average, which
matters on a shared machine.

Ratios are ours / peer (below 1 means we are faster). A missing peer is skipped.

    python3 bench/python_stabilizer.py [--threads N] [--repeats 3]
"""

import argparse
import datetime
import os
import platform
import sys
import time


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--repeats", type=int, default=3, help="best of this many runs per case")
    parser.add_argument("--shots", type=int, default=10_000)
    parser.add_argument("--aer-shots", type=int, default=100,
                        help="Aer's GHZ sampling takes seconds per hundred shots here; it is timed at this count, "
                             "against ours at the same count")
    parser.add_argument("--tableau-shots", type=int, default=200,
                        help="shots of stim's TableauSimulator GHZ sampling, scaled to --shots")
    parser.add_argument("--long-gates", type=int, nargs="*", default=[100_000, 1_000_000],
                        help="gate counts of the long random Clifford circuits")
    parser.add_argument("--long-qubits", type=int, nargs="*", default=[100, 1000],
                        help="qubit counts of the long random Clifford circuits")
    return parser.parse_args()


ARGS = parse_args()
os.environ["OMP_NUM_THREADS"] = str(ARGS.threads)

import numpy as np  # noqa: E402

import tavrin  # noqa: E402
from tavrin.circuits import QuantumCircuit  # noqa: E402

try:
    import stim
except ImportError:  # pragma: no cover - optional peer
    stim = None
try:
    from qiskit import QuantumCircuit as QiskitCircuit
    from qiskit.quantum_info import Pauli
    from qiskit_aer import AerSimulator
except ImportError:  # pragma: no cover - optional peer
    AerSimulator = None

CONFIG = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.Stabilizer)
LAYERS = {100: 200, 1000: 40, 5000: 8}


def best(fn, repeats=ARGS.repeats):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def random_layers(n, layers, seed=1):
    rng = np.random.default_rng(seed)
    gates = []
    for _ in range(layers):
        kinds = rng.integers(0, 2, n)
        gates += [("h" if k == 0 else "s", (q,)) for q, k in enumerate(kinds)]
        perm = rng.permutation(n)
        gates += [("cx", (int(perm[i]), int(perm[i + 1]))) for i in range(0, n - 1, 2)]
    return gates


def ours_circuit(gates):
    c = QuantumCircuit()
    for name, qubits in gates:
        getattr(c, name)(*qubits)
    return c


def stim_circuit(gates):
    c = stim.Circuit()
    for name, qubits in gates:
        c.append({"h": "H", "s": "S", "cx": "CX"}[name], list(qubits))
    return c


def aer_circuit(n, gates):
    c = QiskitCircuit(n)
    for name, qubits in gates:
        getattr(c, name)(*qubits)
    return c


def best_first_run(gates, observable, repeats=ARGS.repeats):
    times = []
    for _ in range(repeats):
        c = ours_circuit(gates)
        t0 = time.perf_counter()
        c.estimate(observable, CONFIG)
        times.append(time.perf_counter() - t0)
    return min(times)


def ratio(a, b):
    return "-" if b is None else f"{a / b:6.2f}"


def fmt(t):
    return "-" if t is None else f"{t * 1e3:10.2f}"


def main():
    print(f"# tavrin stabilizer benchmark {datetime.date.today()}  machine {platform.machine()} "
          f"cores {os.cpu_count()}  threads {ARGS.threads}  python {sys.version.split()[0]}")
    print(f"# peers: stim {getattr(stim, '__version__', 'missing')}, "
          f"aer {'present' if AerSimulator else 'missing'}")
    print("# load average (1, 5, 15 min): " + ", ".join(f"{x:.2f}" for x in os.getloadavg()))
    aer = AerSimulator(method="stabilizer", max_parallel_threads=ARGS.threads) if AerSimulator else None
    print("| case | gates | ours ms | ours 1st ms | stim ms | aer ms | ours ns/gate | stim ns/gate | ours/stim "
          "| ours 1st/stim | ours/aer |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for n, layers in LAYERS.items():
        gates = random_layers(n, layers)
        ours_c = ours_circuit(gates)
        observable = ["Z"]
        t_ours = best(lambda: ours_c.estimate(observable, CONFIG))
        t_first = best_first_run(gates, observable)
        t_stim = t_aer = None
        if stim:
            sc = stim_circuit(gates)
            z0 = stim.PauliString("Z")

            def run_stim():
                sim = stim.TableauSimulator()
                sim.set_num_qubits(n)
                sim.do_circuit(sc)
                sim.peek_observable_expectation(z0)

            t_stim = best(run_stim)
        if aer:
            ac = aer_circuit(n, gates)
            ac.save_expectation_value(Pauli("Z"), [0])
            # Aer's circuit conversion is part of its per-call cost too.
            t_aer = best(lambda: aer.run(ac, shots=1).result())
        g = len(gates)
        per = lambda t: "-" if t is None else f"{t / g * 1e9:8.1f}"  # noqa: E731
        print(f"| random H/S/CX n={n} x{layers} layers | {g} | {fmt(t_ours)} | {fmt(t_first)} | {fmt(t_stim)} | "
              f"{fmt(t_aer)} | {per(t_ours)} | {per(t_stim)} | {ratio(t_ours, t_stim)} | {ratio(t_first, t_stim)} | "
              f"{ratio(t_ours, t_aer)} |")
        sys.stdout.flush()

    n, shots = 1000, ARGS.shots
    ghz = QuantumCircuit()
    ghz.h(0)
    for q in range(n - 1):
        ghz.cx(q, q + 1)
    ghz.measure_all()
    t_ours = best(lambda: ghz.execute(CONFIG, shots))
    t_stim = t_tableau = None
    if stim:
        sc = stim.Circuit()
        sc.append("H", [0])
        for q in range(n - 1):
            sc.append("CX", [q, q + 1])
        prep = sc.copy()
        sc.append("M", list(range(n)))
        t_stim = best(lambda: sc.compile_sampler().sample(shots))
        qubits = list(range(n))

        def run_tableau():
            sim = stim.TableauSimulator()
            sim.do_circuit(prep)
            for _ in range(ARGS.tableau_shots):
                sim.copy().measure_many(*qubits)

        t_tableau = best(run_tableau, repeats=1) * shots / ARGS.tableau_shots
    t_aer = t_ours_small = None
    if aer:
        ac = QiskitCircuit(n)
        ac.h(0)
        for q in range(n - 1):
            ac.cx(q, q + 1)
        ac.measure_all()
        small = min(shots, ARGS.aer_shots)
        t_aer = best(lambda: aer.run(ac, shots=small).result().get_counts(), repeats=1)
        t_ours_small = best(lambda: ghz.execute(CONFIG, small))
    print(f"| GHZ sampling n={n}, {shots} shots (stim compiled sampler) | {n} | {fmt(t_ours)} | - | {fmt(t_stim)} | "
          f"- | - | - | {ratio(t_ours, t_stim)} | - | - |")
    if stim:
        print(f"| GHZ sampling n={n}, {shots} shots (stim TableauSimulator, scaled from {ARGS.tableau_shots}) | {n} | "
              f"{fmt(t_ours)} | - | {fmt(t_tableau)} | - | - | - | {ratio(t_ours, t_tableau)} | - | - |")
    if aer:
        print(f"| GHZ sampling n={n}, {small} shots | {n} | {fmt(t_ours_small)} | - | - | {fmt(t_aer)} | - | - | - | "
              f"- | {ratio(t_ours_small, t_aer)} |")
    long_clifford_rows()


ONE_QUBIT = ["h", "s", "sdg", "x", "y", "z", "sx", "sxdg"]
TWO_QUBITS = ["cx", "cy", "cz", "swap"]
STIM_NAMES = {"h": "H", "s": "S", "sdg": "S_DAG", "x": "X", "y": "Y", "z": "Z", "sx": "SQRT_X",
              "sxdg": "SQRT_X_DAG", "cx": "CX", "cy": "CY", "cz": "CZ", "swap": "SWAP"}


def random_clifford_gates(n, count, seed):
    """`count` gates, each a uniform one-qubit Clifford on a random qubit or
    (with probability 1/2) a uniform two-qubit Clifford on a random pair."""
    rng = np.random.default_rng(seed)
    two = rng.random(count) < 0.5
    one_kind = rng.integers(0, len(ONE_QUBIT), count)
    two_kind = rng.integers(0, len(TWO_QUBITS), count)
    a = rng.integers(0, n, count)
    b = rng.integers(0, n - 1, count)
    b = b + (b >= a)
    gates = []
    for i in range(count):
        if two[i]:
            gates.append((TWO_QUBITS[two_kind[i]], (int(a[i]), int(b[i]))))
        else:
            gates.append((ONE_QUBIT[one_kind[i]], (int(a[i]),)))
    return gates


def timed(fn):
    t0 = time.perf_counter()
    value = fn()
    return time.perf_counter() - t0, value


def stim_text(pauli):
    """stim's "+X_Z" form as (sign, our letters)."""
    text = str(pauli)
    return (-1.0 if text[0] == "-" else 1.0), text[1:].replace("_", "I")


def check_long_agreement(ours_c, sim, n, seed):
    """Our expectation values against stim's on the same gates: 16 of stim's
    stabilizers (each +-1) and 16 random Pauli strings. Returns the count of
    disagreements and of observables."""
    rng = np.random.default_rng(seed)
    stabilizers = sim.canonical_stabilizers()
    texts, expected = [], []
    for k in rng.choice(len(stabilizers), size=min(16, len(stabilizers)), replace=False):
        sign, letters = stim_text(stabilizers[k])
        texts.append(letters)
        expected.append(sign)
    for _ in range(16):
        letters = "".join("IXYZ"[v] for v in rng.integers(0, 4, n))
        texts.append(letters)
        expected.append(sim.peek_observable_expectation(stim.PauliString(letters.replace("I", "_"))))
    got = ours_c.estimate(texts, CONFIG)["expectation_values"]
    bad = sum(1 for g, e in zip(got, expected) if abs(g - e) > 1e-12)
    return bad, len(texts)


def long_clifford_rows():
    if not stim:
        print("# long random Clifford circuits: stim missing, skipped")
        return
    print()
    print(f"# long random Clifford circuits, threads {ARGS.threads}; load before: "
          + ", ".join(f"{x:.2f}" for x in os.getloadavg()))
    print("| case | gates | ours build s | stim build s | ours 1st ms | ours rep ms | stim ms | ours 1st/stim "
          "| ours rep/stim | check | load |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    observable = ["Z"]
    z0 = stim.PauliString("Z")
    for count in ARGS.long_gates:
        for n in ARGS.long_qubits:
            gates = random_clifford_gates(n, count, seed=7 + n + count)
            t_stim_build, sc = timed(lambda: stim_circuit_named(gates))

            def run_stim():
                sim = stim.TableauSimulator()
                sim.set_num_qubits(n)
                sim.do_circuit(sc)
                return sim, sim.peek_observable_expectation(z0)

            # Fresh circuits and stim runs alternate; each is built just
            # before its run, so that its decode is the one it was built with.
            firsts, stims = [], []
            t_build = None
            for _ in range(ARGS.repeats):
                t_b, fresh = timed(lambda: ours_circuit(gates))
                t_build = t_b if t_build is None else min(t_build, t_b)
                firsts.append(timed(lambda: fresh.estimate(observable, CONFIG))[0])
                stims.append(timed(run_stim)[0])
                del fresh
            kept = ours_circuit(gates)
            assert kept.num_qubits == n, "the random circuit does not reach every qubit"
            kept.estimate(observable, CONFIG)
            repeats = []
            for _ in range(ARGS.repeats):
                repeats.append(timed(lambda: kept.estimate(observable, CONFIG))[0])
                stims.append(timed(run_stim)[0])
            t_first, t_rep, t_stim = min(firsts), min(repeats), min(stims)
            sim, _ = run_stim()
            bad, total = check_long_agreement(kept, sim, n, seed=count + n)
            check = "agree" if bad == 0 else f"{bad}/{total} DIFFER"
            print(f"| random Clifford n={n} | {count} | {t_build:8.2f} | {t_stim_build:8.2f} | {fmt(t_first)} | "
                  f"{fmt(t_rep)} | {fmt(t_stim)} | {ratio(t_first, t_stim)} | {ratio(t_rep, t_stim)} | "
                  f"{check} ({total} obs) | {os.getloadavg()[0]:.2f} |")
            sys.stdout.flush()
            del kept, sc, sim


def stim_circuit_named(gates):
    # From program text: stim's append costs tens of microseconds per call,
    # its parser a few hundred nanoseconds per line.
    return stim.Circuit("\n".join(STIM_NAMES[name] + " " + " ".join(map(str, qubits)) for name, qubits in gates))


if __name__ == "__main__":
    main()
