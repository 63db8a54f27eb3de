"""The composite simulator on circuits of independent blocks, and the QuEST
simulator type (over our stand-in wrapper library), through the Python surface.

Composite cases: B blocks of 4 qubits (4B qubits in all); each block gets
`--layers` layers of RY RZ on its qubits followed by a CX chain inside the
block, so the composite keeps the blocks in separate parts. Each case is timed
through `estimate` of one ZZ observable per block and through `execute` with
`--shots` shots after measuring every qubit, against our state vector where it
fits (4B <= 24) and against Aer: statevector where it fits, matrix product
state beyond (the method a user would pick for 40 qubits of small blocks).

Mid-circuit case: 20 blocks of 3 qubits (60 qubits); each block gets RY RZ
on its qubits, one CX, a measurement of its middle qubit, RY on its qubits and
a measurement of all three, with bits 4b (the mid-circuit one) to 4b + 3 for
block b. Run with `execute` and `--mid-shots` shots as one circuit on the
composite, built stage by stage across the blocks ("layered") or block after
block ("blockwise"), against the same 20 blocks run as separate 3-qubit
circuits on our state vector (times added up) and on Aer (one run of the list
of 20 circuits). The check compares every block's marginal distribution of
its 4 bits between the composite, our separate blocks and Aer: the largest
difference in units of its standard deviation (below 5 passes).

Seeded case: 20 blocks of 3 qubits (60 qubits); per block ten layers of RY on
each qubit and CX(0, 1), a measurement of its first qubit (into bit 60 + b),
RY on each qubit and CX(1, 2) after it, and `measure_all` at the end;
`--seeded-shots` shots, unseeded and with seed=1 on both sides, written
layer by layer and block after block. The composite against the same 20
blocks run as separate 3-qubit circuits on our state vector (times added up)
and against Aer (one run of the list of 20 circuits, seed_simulator=1 for
the seeded rows); the check is the largest difference of any block's
marginal, composite against our blocks, in standard deviations.

QuEST case: the state-vector benchmark circuit of n = 20 (a layer of RX, RZ;
nine times RZ RX RZ on every qubit and a ring of CX) through `estimate`, the
QuEST simulator type against our state vector; the stand-in is a plain
single-threaded loop per gate, so this is its cost per gate.

Ratios are ours / peer (below 1: we are faster).

    python3 bench/python_composite.py [--threads N] [--shots S] [--layers L] [--mid-shots S,S]
        [--seeded-shots S] [--only-mid] [--only-seeded]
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
    parser.add_argument("--mid-shots", default="300,1000", help="shot counts of the mid-circuit case")
    parser.add_argument("--only-mid", action="store_true", help="run only the mid-circuit case")
    parser.add_argument("--seeded-shots", type=int, default=300, help="shots of the seeded case")
    parser.add_argument("--only-seeded", action="store_true", help="run only the seeded case")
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


MID_BLOCKS = 20


def mid_block_gates(blocks, seed=11):
    """Per block, the operations in order: ("ry"|"rz", q, angle), ("cx", a, b), ("m", q, bit), local numbering."""
    rng = np.random.default_rng(seed)
    plan = []
    for _ in range(blocks):
        ops = []
        for q in range(3):
            ops.append(("ry", q, float(rng.uniform(-math.pi, math.pi))))
            ops.append(("rz", q, float(rng.uniform(-math.pi, math.pi))))
        ops.append(("cx", 0, 1))
        ops.append(("m", 1, 0))
        for q in range(3):
            ops.append(("ry", q, float(rng.uniform(-math.pi, math.pi))))
        ops += [("m", q, q + 1) for q in range(3)]
        plan.append(ops)
    return plan


def add_ours(c, op, qubit_base, bit_base):
    kind, a, b = op
    if kind == "cx":
        c.cx(qubit_base + a, qubit_base + b)
    elif kind == "m":
        c.measure([(qubit_base + a, bit_base + b)])
    else:
        getattr(c, kind)(qubit_base + a, b)


def mid_composite_circuit(plan, layered):
    c = QuantumCircuit()
    if layered:
        # Stage s of every block before stage s + 1 of any.
        for s in range(len(plan[0])):
            for b, ops in enumerate(plan):
                add_ours(c, ops[s], 3 * b, 4 * b)
    else:
        for b, ops in enumerate(plan):
            for op in ops:
                add_ours(c, op, 3 * b, 4 * b)
    return c


def mid_block_circuit(ops):
    c = QuantumCircuit()
    for op in ops:
        add_ours(c, op, 0, 0)
    return c


def mid_qiskit_circuit(ops):
    c = QiskitCircuit(3, 4)
    for kind, a, b in ops:
        if kind == "cx":
            c.cx(a, b)
        elif kind == "m":
            c.measure(a, b)
        else:
            getattr(c, kind)(b, a)
    return c


def block_marginals(counts, blocks, reverse=False):
    """Per block, a dict from its 4-bit outcome text (bit 4b first) to the count."""
    marginals = [dict() for _ in range(blocks)]
    for key, count in counts.items():
        text = key[::-1] if reverse else key
        for b in range(blocks):
            part = text[4 * b:4 * b + 4]
            marginals[b][part] = marginals[b].get(part, 0) + count
    return marginals


def max_sigma(first, second):
    """Largest |p1 - p2| over every block and outcome, in standard deviations of the difference."""
    worst = 0.0
    for m1, m2 in zip(first, second):
        n1, n2 = sum(m1.values()), sum(m2.values())
        for key in set(m1) | set(m2):
            p1, p2 = m1.get(key, 0) / n1, m2.get(key, 0) / n2
            p = (m1.get(key, 0) + m2.get(key, 0)) / (n1 + n2)
            sigma = math.sqrt(max(p * (1 - p), 1e-12) * (1 / n1 + 1 / n2))
            worst = max(worst, abs(p1 - p2) / sigma)
    return worst


def mid_circuit_cases():
    plan = mid_block_gates(MID_BLOCKS)
    blocks = [mid_block_circuit(ops) for ops in plan]
    backend = aer("statevector") if AerSimulator is not None else None
    qiskit_blocks = [mid_qiskit_circuit(ops) for ops in plan] if backend else None
    rows = []
    for shots in (int(s) for s in ARGS.mid_shots.split(",")):
        separate = {}

        def run_separate():
            separate["m"] = [block.execute(STATEVECTOR, shots)["counts"] for block in blocks]

        peer = {}

        def run_aer():
            result = backend.run(qiskit_blocks, shots=shots).result()
            peer["m"] = [result.get_counts(i) for i in range(MID_BLOCKS)]

        for layered in (True, False):
            circuit = mid_composite_circuit(plan, layered)
            composite = {}

            def run_composite():
                composite["m"] = block_marginals(circuit.execute(COMPOSITE, shots)["counts"], MID_BLOCKS)

            # Alternated, best of the repeats for each.
            times = {"c": [], "s": [], "a": []}
            for _ in range(ARGS.repeats):
                for key, fn in (("c", run_composite), ("s", run_separate), ("a", run_aer if backend else None)):
                    if fn is None:
                        continue
                    gc.collect()
                    start = time.perf_counter()
                    fn()
                    times[key].append(time.perf_counter() - start)
            ours_blocks = [block_marginals(c, 1)[0] for c in separate["m"]]
            sigma = max_sigma(composite["m"], ours_blocks)
            sigma_aer = None
            if backend:
                aer_blocks = [block_marginals(c, 1, reverse=True)[0] for c in peer["m"]]
                sigma_aer = max(max_sigma(composite["m"], aer_blocks), max_sigma(ours_blocks, aer_blocks))
            rows.append((shots, "layered" if layered else "blockwise", min(times["c"]), min(times["s"]),
                         min(times["a"]) if times["a"] else None, sigma, sigma_aer))
    return rows


SEEDED_BLOCKS = 20


def seeded_block_plan(blocks, seed=13):
    """Per block, the operations in order, local numbering: ("ry", q, angle), ("cx", a, b), ("m", q, None)."""
    rng = np.random.default_rng(seed)
    plan = []
    for _ in range(blocks):
        ops = []
        for _ in range(10):
            ops += [("ry", q, float(rng.uniform(-math.pi, math.pi))) for q in range(3)]
            ops.append(("cx", 0, 1))
        ops.append(("m", 0, None))
        ops += [("ry", q, float(rng.uniform(-math.pi, math.pi))) for q in range(3)]
        ops.append(("cx", 1, 2))
        plan.append(ops)
    return plan


def add_seeded_op(c, op, qubit_base, mid_bit):
    kind, a, b = op
    if kind == "cx":
        c.cx(qubit_base + a, qubit_base + b)
    elif kind == "m":
        c.measure([(qubit_base + a, mid_bit)])
    else:
        c.ry(qubit_base + a, b)


def seeded_composite_circuit(plan, layered):
    c = QuantumCircuit()
    blocks = len(plan)
    if layered:
        for s in range(len(plan[0])):
            for b, ops in enumerate(plan):
                add_seeded_op(c, ops[s], 3 * b, 3 * blocks + b)
    else:
        for b, ops in enumerate(plan):
            for op in ops:
                add_seeded_op(c, op, 3 * b, 3 * blocks + b)
    c.measure_all()
    return c


def seeded_block_circuit(ops):
    c = QuantumCircuit()
    for op in ops:
        add_seeded_op(c, op, 0, 3)
    c.measure_all()
    return c


def seeded_qiskit_circuit(ops):
    c = QiskitCircuit(3, 4)
    for kind, a, b in ops:
        if kind == "cx":
            c.cx(a, b)
        elif kind == "m":
            c.measure(a, 3)
        else:
            c.ry(b, a)
    c.measure([0, 1, 2], [0, 1, 2])
    return c


def seeded_marginals(counts, blocks):
    """Per block, a dict from its outcome (3 final bits, then the mid-circuit bit) to the count."""
    marginals = [dict() for _ in range(blocks)]
    for key, count in counts.items():
        for b in range(blocks):
            part = key[3 * b:3 * b + 3] + key[3 * blocks + b]
            marginals[b][part] = marginals[b].get(part, 0) + count
    return marginals


def seeded_cases():
    plan = seeded_block_plan(SEEDED_BLOCKS)
    blocks = [seeded_block_circuit(ops) for ops in plan]
    qiskit_blocks = [seeded_qiskit_circuit(ops) for ops in plan] if AerSimulator is not None else None
    backend = aer("statevector") if AerSimulator is not None else None
    shots = ARGS.seeded_shots
    rows = []
    for seed in (None, 1):
        composite_config = tavrin.SimulatorConfig(simulator_type=tavrin.SimulatorType.CompositeZendra, seed=seed)
        block_config = tavrin.SimulatorConfig(seed=seed)
        for layered in (True, False):
            circuit = seeded_composite_circuit(plan, layered)
            results = {}

            def run_composite():
                results["c"] = circuit.execute(composite_config, shots)["counts"]

            def run_separate():
                results["s"] = [block.execute(block_config, shots)["counts"] for block in blocks]

            def run_aer():
                options = {} if seed is None else {"seed_simulator": seed}
                backend.run(qiskit_blocks, shots=shots, **options).result()

            times = {"c": [], "s": [], "a": []}
            for _ in range(ARGS.repeats):
                for key, fn in (("c", run_composite), ("s", run_separate), ("a", run_aer if backend else None)):
                    if fn is None:
                        continue
                    gc.collect()
                    start = time.perf_counter()
                    fn()
                    times[key].append(time.perf_counter() - start)
            repeat = seed is None or circuit.execute(composite_config, shots)["counts"] == results["c"]
            ours_blocks = [seeded_marginals(c, 1)[0] for c in results["s"]]
            sigma = max_sigma(seeded_marginals(results["c"], SEEDED_BLOCKS), ours_blocks)
            rows.append(("-" if seed is None else str(seed), "layered" if layered else "blockwise", min(times["c"]),
                         min(times["s"]), min(times["a"]) if times["a"] else None, sigma, repeat))
    return rows


def print_seeded_cases():
    print()
    print(f"Seeded composite shots, {SEEDED_BLOCKS} blocks x 3 = {3 * SEEDED_BLOCKS} qubits, {ARGS.seeded_shots} "
          f"shots (load average {os.getloadavg()[0]:.1f}):")
    print()
    print("| seed | order | composite ms | our separate blocks ms | Aer blocks ms | composite/separate | "
          "composite/Aer | max sigma vs ours | seeded counts repeat |")
    print("|---|---|---|---|---|---|---|---|---|")
    for seed, order, t_comp, t_sep, t_aer, sigma, repeat in seeded_cases():
        print(f"| {seed} | {order} | {ms(t_comp)} | {ms(t_sep)} | {ms(t_aer)} | {ratio(t_comp, t_sep)} | "
              f"{ratio(t_comp, t_aer)} | {sigma:.1f} | {'yes' if repeat else 'NO'} |")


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
    if ARGS.only_seeded:
        print_seeded_cases()
        print()
        print(f"load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
        return
    print()
    print("| case | gates | composite ms | our state vector ms | Aer ms (method) | composite/state vector | "
          "composite/Aer |")
    print("|---|---|---|---|---|---|---|")
    if not ARGS.only_mid:
        for name, count, t_comp, t_sv, t_aer, method in composite_cases():
            print(f"| {name} | {count} | {ms(t_comp)} | {ms(t_sv)} | {ms(t_aer)} ({method}) | {ratio(t_comp, t_sv)} | "
                  f"{ratio(t_comp, t_aer)} |")
    print()
    print(f"Mid-circuit measurements, {MID_BLOCKS} blocks x 3 = {3 * MID_BLOCKS} qubits (load average "
          f"{os.getloadavg()[0]:.1f}):")
    print()
    print("| shots | order | composite ms | our separate blocks ms | Aer blocks ms | us per block and shot | "
          "composite/separate | composite/Aer | max sigma vs ours, vs Aer |")
    print("|---|---|---|---|---|---|---|---|---|")
    for shots, order, t_comp, t_sep, t_aer, sigma, sigma_aer in mid_circuit_cases():
        agree = f"{sigma:.1f}, {sigma_aer:.1f}" if sigma_aer is not None else f"{sigma:.1f}, -"
        print(f"| {shots} | {order} | {ms(t_comp)} | {ms(t_sep)} | {ms(t_aer)} | "
              f"{t_comp / (MID_BLOCKS * shots) * 1e6:.2f} | {ratio(t_comp, t_sep)} | {ratio(t_comp, t_aer)} | "
              f"{agree} |")
    print_seeded_cases()
    if ARGS.only_mid:
        print()
        print(f"load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
        return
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
