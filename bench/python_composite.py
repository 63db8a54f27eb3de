"""The composite simulator on circuits of independent blocks, and the QuEST
simulator type (over our stand-in wrapper library), through the Python surface.

Composite cases: B blocks of 4 qubits (4B qubits in all); each block gets
`--layers` layers of RY RZ on its qubits followed by a CX chain inside the
block, so the composite keeps the blocks in separate parts. Each case is timed
through `estimate` of one ZZ observable per block and through `execute` with
`--shots` shots after measuring every qubit, against our state vector where it
fits (4B <= 24) and against Aer: statevector where it fits, matrix product
state beyond (the method a user would pick for 40 qubits of small blocks).

QuEST case: the state-vector benchmark circuit of n = 20 (a layer of RX, RZ;
nine times RZ RX RZ on every qubit and a ring of CX) through `estimate`, the
QuEST simulator type against our state vector; the stand-in is a plain
single-threaded loop per gate, so this is its cost per gate.

Ratios are ours / peer (below 1: we are faster).

    python3 bench/python_composite.py [--threads N] [--shots S] [--layers L]
"""

import argparse
import gc
import math
import os
import platform
import sys
import time


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--shots", type=int, default=10_000)
    parser.add_argument("--layers", type=int, default=10)
    parser.add_argument("--repeats", type=int, default=3, help="best of this many runs per case")
    return parser.parse_args()


ARGS = parse_args()
os.environ["OMP_NUM_THREADS"] = str(ARGS.threads)

import numpy as np  # noqa: E402

import tavrin  # noqa: E402
from tavrin.circuits import QuantumCircuit  # noqa: E402

try:
    from qiskit import QuantumCircuit as QiskitCircuit
    from qiskit.quantum_info import SparsePauliOp
    from qiskit_aer import AerSimulator
    import qiskit_aer
except ImportError:  # pragma: no cover - optional peer
    AerSimulator = None

COMPOSITE = tavrin.SimulatorConfig(simulator_type=tavrin.SimulatorType.CompositeZendra)
STATEVECTOR = tavrin.SimulatorConfig()
QUEST = tavrin.SimulatorConfig(simulator_type=tavrin.SimulatorType.QuestSim)


def best(fn, repeats=None):
    times = []
    for _ in range(repeats or ARGS.repeats):
        gc.collect()
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def block_layout(blocks, layers, seed=7):
    rng = np.random.default_rng(seed)
    gates = []
    for _ in range(layers):
        for b in range(blocks):
            base = 4 * b
            for q in range(base, base + 4):
                gates.append(("ry", q, float(rng.uniform(-math.pi, math.pi))))
                gates.append(("rz", q, float(rng.uniform(-math.pi, math.pi))))
            for q in range(base, base + 3):
                gates.append(("cx", q, q + 1))
    return gates


def zz_observables(blocks):
    n = 4 * blocks
    return ["I" * (4 * b) + "ZZ" + "I" * (n - 4 * b - 2) for b in range(blocks)]


def build_ours(gates, measure):
    c = QuantumCircuit()
    for kind, a, b in gates:
        if kind == "cx":
            c.cx(a, b)
        else:
            getattr(c, kind)(a, b)
    if measure:
        c.measure_all()
    return c


def build_qiskit(n, gates, measure, observables=None):
    c = QiskitCircuit(n)
    for kind, a, b in gates:
        if kind == "cx":
            c.cx(a, b)
        else:
            getattr(c, kind)(b, a)
    if measure:
        c.measure_all()
    else:
        for i, text in enumerate(observables):
            # Qiskit's labels put qubit 0 rightmost.
            c.save_expectation_value(SparsePauliOp(text[::-1]), list(range(n)), label=f"e{i}")
    return c


def aer(method):
    return AerSimulator(method=method, max_parallel_threads=ARGS.threads, max_parallel_experiments=1)


def ratio(a, b):
    return f"{a / b:.2f}" if a and b else "-"


def ms(t):
    return f"{t * 1e3:.2f}" if t else "-"


def composite_cases():
    rows = []
    for blocks in (5, 10):
        n = 4 * blocks
        gates = block_layout(blocks, ARGS.layers)
        observables = zz_observables(blocks)
        for mode in ("estimate", "execute"):
            measure = mode == "execute"
            ours = build_ours(gates, measure)
            if measure:
                run = lambda config: ours.execute(config, ARGS.shots)  # noqa: E731
            else:
                run = lambda config: ours.estimate(observables, config)  # noqa: E731
            t_comp = best(lambda: run(COMPOSITE))
            t_sv = best(lambda: run(STATEVECTOR)) if n <= 24 else None
            t_aer = None
            aer_method = "statevector" if n <= 24 else "matrix_product_state"
            if AerSimulator is not None:
                backend = aer(aer_method)
                circuit = build_qiskit(n, gates, measure, observables)
                shots = ARGS.shots if measure else 1
                t_aer = best(lambda: backend.run(circuit, shots=shots).result())
            rows.append((f"{blocks} blocks x 4 = {n} qubits, {mode}", len(gates), t_comp, t_sv, t_aer, aer_method))
    return rows


def quest_case():
    if not tavrin.init_quest() and not tavrin.is_quest_available():
        return None
    n = 20
    rng = np.random.default_rng(1)
    gates = []
    for kind in ("rx", "rz"):
        gates += [(kind, q, float(rng.uniform(-math.pi, math.pi))) for q in range(n)]
    for _ in range(9):
        for kind in ("rz", "rx", "rz"):
            gates += [(kind, q, float(rng.uniform(-math.pi, math.pi))) for q in range(n)]
        gates += [("cx", q, (q + 1) % n) for q in range(n)]
    circuit = build_ours(gates, False)
    observable = ["Z" + "I" * (n - 1)]
    t_quest = best(lambda: circuit.estimate(observable, QUEST))
    t_sv = best(lambda: circuit.estimate(observable, STATEVECTOR))
    return n, len(gates), t_quest, t_sv


def main():
    load = os.getloadavg()
    print(f"# python_composite: {platform.machine()}, {os.cpu_count()} cores, {ARGS.threads} threads, "
          f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}; Python {sys.version.split()[0]}; "
          f"qiskit-aer {qiskit_aer.__version__ if AerSimulator else 'not installed'}; "
          f"{ARGS.layers} layers, {ARGS.shots} shots, best of {ARGS.repeats}")
    print()
    print("| case | gates | composite ms | our state vector ms | Aer ms (method) | composite/state vector | "
          "composite/Aer |")
    print("|---|---|---|---|---|---|---|")
    for name, count, t_comp, t_sv, t_aer, method in composite_cases():
        print(f"| {name} | {count} | {ms(t_comp)} | {ms(t_sv)} | {ms(t_aer)} ({method}) | {ratio(t_comp, t_sv)} | "
              f"{ratio(t_comp, t_aer)} |")
    quest = quest_case()
    print()
    if quest is None:
        print("QuEST: the wrapper library did not load")
        return
    n, count, t_quest, t_sv = quest
    print("| case | gates | QuEST type ms | our state vector ms | QuEST ns/gate | QuEST/state vector |")
    print("|---|---|---|---|---|---|")
    print(f"| estimate n={n} | {count} | {ms(t_quest)} | {ms(t_sv)} | {t_quest / count * 1e9:.0f} | "
          f"{ratio(t_quest, t_sv)} |")
    print()
    print(f"load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
