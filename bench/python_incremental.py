"""Incremental time evolution through `incremental_evolve`, against Qiskit Aer.

A 1D transverse-field Ising chain (J = 1, h = 0.7, dt = 0.05): the initial
circuit flips the middle qubit, one Trotter step is a ring of exp(-i J dt ZZ)
(CX, RZ, CX) on neighbours and RX(2 h dt) on every qubit, and one local Z
observable on the middle qubit is read after every step, 50 steps in all.

  * ours: one `incremental_evolve` call with measure_at_steps = 1..50, so the
    cost grows with the total number of steps;
  * ours from scratch: 50 separate `estimate` calls of init + k steps, the
    O(sum of step indices) cost that incremental evolution avoids;
  * Aer: one circuit of init + 50 steps with a saved expectation value after
    every step (the same engine method where Aer has it).

Ratios are ours / peer (below 1 means we are faster). Peers that do not
import are skipped.

    python3 bench/python_incremental.py [--sizes 20 50] [--steps 50] [--threads N]
"""

import argparse
import os
import platform
import time


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="+", default=[20, 50])
    parser.add_argument("--steps", type=int, default=50)
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--repeats", type=int, default=3, help="best of this many runs per case")
    return parser.parse_args()


ARGS = parse_args()
os.environ["OMP_NUM_THREADS"] = str(ARGS.threads)

import tavrin  # noqa: E402
from tavrin.circuits import QuantumCircuit  # noqa: E402

try:
    from qiskit import QuantumCircuit as QiskitCircuit
    from qiskit.quantum_info import SparsePauliOp
    from qiskit_aer import AerSimulator
except ImportError:  # pragma: no cover - optional peer
    AerSimulator = None

J, H, DT = 1.0, 0.7, 0.05


def step_gates(n):
    gates = []
    for q in range(n - 1):
        gates += [("cx", q, q + 1), ("rz", q + 1, 2 * J * DT), ("cx", q, q + 1)]
    gates += [("rx", q, 2 * H * DT) for q in range(n)]
    return gates


def ours_circuits(n):
    init = QuantumCircuit()
    init.x(n // 2)
    step = QuantumCircuit()
    for name, a, b in step_gates(n):
        getattr(step, name)(a, b)
    return init, step


def observable(n):
    return "I" * (n // 2) + "Z" + "I" * (n - n // 2 - 1)


def best(fn):
    times = []
    value = None
    for _ in range(ARGS.repeats):
        start = time.perf_counter()
        value = fn()
        times.append(time.perf_counter() - start)
    return min(times), value


def run_ours(n, method):
    init, step = ours_circuits(n)
    config = tavrin.SimulatorConfig(simulation_type=method)
    steps = list(range(1, ARGS.steps + 1))
    return best(lambda: tavrin.incremental_evolve(init, step, steps, [observable(n)], config))


def run_ours_from_scratch(n, method):
    init, step = ours_circuits(n)
    config = tavrin.SimulatorConfig(simulation_type=method)

    def once():
        values = []
        for k in range(1, ARGS.steps + 1):
            c = QuantumCircuit()
            c.x(n // 2)
            for _ in range(k):
                for name, a, b in step_gates(n):
                    getattr(c, name)(a, b)
            values.append(c.estimate([observable(n)], config)["expectation_values"][0])
        return values

    return best(once)


def run_aer(n, method):
    qc = QiskitCircuit(n)
    qc.x(n // 2)
    # Qiskit labels read right to left: qubit i is character n - 1 - i.
    op = SparsePauliOp(observable(n)[::-1])
    for k in range(ARGS.steps):
        for name, a, b in step_gates(n):
            getattr(qc, name)(b, a) if name in ("rz", "rx") else getattr(qc, name)(a, b)
        qc.save_expectation_value(op, list(range(n)), label=f"e{k}")
    sim = AerSimulator(method=method, max_parallel_threads=ARGS.threads)

    def once():
        data = sim.run(qc, shots=1).result().data()
        return [data[f"e{k}"] for k in range(ARGS.steps)]

    return best(once)


def main():
    print(f"# incremental evolution, {ARGS.steps} steps; machine: {platform.machine()}, {os.cpu_count()} cores, "
          f"threads {ARGS.threads}, load {os.getloadavg()[0]:.1f}")
    print(f"{'n':>4} {'method':>22} {'ours s':>9} {'per step ms':>12} {'scratch s':>10} {'aer s':>9} "
          f"{'ours/scratch':>12} {'ours/aer':>9} {'max |diff|':>10}")
    methods = [("statevector", tavrin.SimulationType.Statevector),
               ("matrix_product_state", tavrin.SimulationType.MatrixProductState)]
    for n in ARGS.sizes:
        for aer_name, method in methods:
            if method == tavrin.SimulationType.Statevector and n > 28:
                continue
            try:
                t_ours, result = run_ours(n, method)
            except RuntimeError as err:  # an engine not in this build
                print(f"{n:>4} {aer_name:>22} skipped: {err}")
                continue
            ours_values = [v[0] for v in result["expectation_values"]]
            t_scratch, _ = run_ours_from_scratch(n, method) if n <= 24 else (float("nan"), None)
            t_aer, aer_values = (run_aer(n, aer_name) if AerSimulator else (float("nan"), None))
            diff = max(abs(a - b) for a, b in zip(ours_values, aer_values)) if aer_values else float("nan")
            print(f"{n:>4} {aer_name:>22} {t_ours:9.3f} {1e3 * t_ours / ARGS.steps:12.3f} {t_scratch:10.3f} "
                  f"{t_aer:9.3f} {t_ours / t_scratch:12.3f} {t_ours / t_aer:9.3f} {diff:10.2e}")


if __name__ == "__main__":
    main()
