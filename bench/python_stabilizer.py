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


if __name__ == "__main__":
    main()
