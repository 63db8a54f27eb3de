"""Sampling through `execute`, against qulacs and Qiskit Aer.

Three parts, each printing ratios ours / peer (below 1 means we are faster)
with the thread count and the machine's load average:

  * sampling: a spread-out state (H on every qubit, then RY of small random
    angles, a chain of CX and RZ of random angles) at n = 20 and 24, measured on
    every qubit, at 10^3 .. 10^6 shots. Ours is `execute`; qulacs is the same
    circuit, `QuantumState.sampling` and a `collections.Counter` tally; Aer is
    `run(...).result().get_counts()`. Each is timed end to end and, for ours
    and qulacs, also without the preparation (end to end minus a run of the
    same circuit without sampling), which is the cost of the sampling itself.
  * memory: the peak resident memory of one `execute` at n = 26 (or --memory-n)
    in a fresh subprocess per case, against the state's 16 x 2^n bytes.
  * per call: a Bell pair `execute(shots=1)`, many times, time per call.

    python3 bench/python_sampling.py [--threads N] [--sizes 20 24] [--memory-n 26] [--parts memory ...]

Peers missing from the environment are skipped (bench/requirements.txt).
"""

import argparse
import collections
import json
import math
import os
import platform
import subprocess
import sys
import textwrap
import time


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--sizes", type=int, nargs="+", default=[20, 24])
    parser.add_argument("--shots", type=int, nargs="+", default=[10**3, 10**4, 10**5, 10**6])
    parser.add_argument("--memory-n", type=int, default=26)
    parser.add_argument("--memory-shots", type=int, nargs="+", default=[10**3, 10**5])
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--repeats", type=int, default=3, help="best of this many runs per case")
    parser.add_argument("--parts", nargs="+", default=["sampling", "memory", "calls"],
                        choices=["sampling", "memory", "calls"])
    return parser.parse_args()


ARGS = parse_args()
# Every OpenMP runtime in the process (ours, qulacs', Aer's) reads this at start-up.
os.environ["OMP_NUM_THREADS"] = str(ARGS.threads)

import numpy as np  # noqa: E402

import tavrin  # noqa: E402
from tavrin.circuits import QuantumCircuit  # noqa: E402
from timing import best  # noqa: E402

try:
    import qulacs
except ImportError:  # pragma: no cover - optional peer
    qulacs = None
try:
    from qiskit import QuantumCircuit as QiskitCircuit
    from qiskit_aer import AerSimulator
    import qiskit_aer
except ImportError:  # pragma: no cover - optional peer
    AerSimulator = None


def layout(n, seed=7):
    """("h", q) on every qubit, ("ry"|"rz", q, angle) on every qubit, a CX
    chain: small RY angles keep the state spread over nearly every basis
    state, so 10^6 shots give some 6 x 10^5 distinct outcomes at n = 20."""
    rng = np.random.default_rng(seed)
    gates = [("h", q, None) for q in range(n)]
    gates += [("ry", q, float(a)) for q, a in enumerate(rng.uniform(-0.5, 0.5, n))]
    gates += [("cx", q, q + 1) for q in range(n - 1)]
    gates += [("rz", q, float(a)) for q, a in enumerate(rng.uniform(-math.pi, math.pi, n))]
    return gates


def build_ours(n, measure=True):
    c = QuantumCircuit()
    for kind, a, b in layout(n):
        if kind == "h":
            c.h(a)
        elif kind == "cx":
            c.cx(a, b)
        else:
            getattr(c, kind)(a, b)
    if measure:
        c.measure_all()
    return c


def build_qulacs(n):
    c = qulacs.QuantumCircuit(n)
    for kind, a, b in layout(n):
        if kind == "h":
            c.add_H_gate(a)
        elif kind == "cx":
            c.add_CNOT_gate(a, b)
        elif kind == "ry":
            # qulacs' rotations take the opposite sign of the angle.
            c.add_RY_gate(a, -b)
        else:
            c.add_RZ_gate(a, -b)
    return c


def build_qiskit(n):
    c = QiskitCircuit(n)
    for kind, a, b in layout(n):
        if kind == "h":
            c.h(a)
        elif kind == "cx":
            c.cx(a, b)
        else:
            getattr(c, kind)(b, a)
    c.measure_all()
    return c


def aer_backend():
    return AerSimulator(method="statevector", precision="double", max_parallel_threads=ARGS.threads,
                        max_parallel_experiments=1, max_parallel_shots=1)


def ratio(ours, peer):
    return f"{ours / peer:6.2f}" if peer else "   n/a"


def load():
    return "load {:.1f} {:.1f} {:.1f}".format(*os.getloadavg())


def sampling_table():
    print(f"## sampling (threads {ARGS.threads}, {load()} at start)")
    names = (["qulacs+Counter"] if qulacs else []) + (["aer"] if AerSimulator else [])
    header = "| n | shots | ours (s) | ours sampling only (s) | " + " | ".join(f"{p} (s)" for p in names)
    if qulacs:
        header += " | qulacs sampling+Counter only (s)"
    header += " | " + " | ".join(f"ours/{p}" for p in names)
    if qulacs:
        header += " | ours/qulacs sampling only"
    header += " | load |"
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    for n in ARGS.sizes:
        ours_circuit = build_ours(n)
        ours_prep = best(lambda: build_ours(n, measure=False).estimate(["Z"]), ARGS.repeats)
        if qulacs:
            q_circuit = build_qulacs(n)

            def q_prep():
                state = qulacs.QuantumState(n)
                q_circuit.update_quantum_state(state)
                del state
            qulacs_prep = best(q_prep, ARGS.repeats)
        if AerSimulator:
            backend = aer_backend()
            a_circuit = build_qiskit(n)
        for shots in ARGS.shots:
            ours = best(lambda: ours_circuit.execute(shots=shots), ARGS.repeats)
            row = [f"{ours:.4f}", f"{max(ours - ours_prep, 0.0):.4f}"]
            peer = []
            if qulacs:
                def q_run():
                    state = qulacs.QuantumState(n)
                    q_circuit.update_quantum_state(state)
                    counts = collections.Counter(state.sampling(shots))
                    del state
                    return counts
                peer.append(best(q_run, ARGS.repeats))
            if AerSimulator:
                peer.append(best(lambda: backend.run(a_circuit, shots=shots).result().get_counts(), ARGS.repeats))
            row += [f"{t:.4f}" for t in peer]
            if qulacs:
                row.append(f"{max(peer[0] - qulacs_prep, 0.0):.4f}")
            row += [ratio(ours, t) for t in peer]
            if qulacs:
                row.append(ratio(max(ours - ours_prep, 1e-9), max(peer[0] - qulacs_prep, 1e-9)))
            print(f"| {n} | {shots} | " + " | ".join(row) + f" | {os.getloadavg()[0]:.1f} |", flush=True)


MEMORY_CHILD = textwrap.dedent("""
    import json, os, resource, sys
    n, shots = int(sys.argv[1]), int(sys.argv[2])
    import tavrin
    from tavrin.circuits import QuantumCircuit
    import numpy as np
    rng = np.random.default_rng(7)
    c = QuantumCircuit()
    for q in range(n):
        c.h(q)
    for q in range(n):
        c.ry(q, float(rng.uniform(-0.5, 0.5)))
    c.measure_all()
    def high_water():
        # VmHWM belongs to this process image alone (ru_maxrss may carry the
        # peak of the parent that forked it).
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    before = high_water()
    result = c.execute(shots=shots)
    peak = high_water()
    print(json.dumps({"before": before, "peak": peak, "distinct": len(result["counts"])}))
""")


def memory_table():
    n = ARGS.memory_n
    state = 16 * 2**n
    print(f"## peak memory of execute at n = {n} (state {state / 2**30:.2f} GiB; threads {ARGS.threads}, {load()})")
    print("| n | shots | distinct outcomes | RSS before (MiB) | peak RSS (MiB) | peak / state | (peak - before) / state |")
    print("|---|---|---|---|---|---|---|")
    for shots in ARGS.memory_shots:
        out = subprocess.run([sys.executable, "-c", MEMORY_CHILD, str(n), str(shots)],
                             capture_output=True, text=True, check=True,
                             env=dict(os.environ, OMP_NUM_THREADS=str(ARGS.threads)))
        m = json.loads(out.stdout.strip().splitlines()[-1])
        print(f"| {n} | {shots} | {m['distinct']} | {m['before'] / 2**20:.0f} | {m['peak'] / 2**20:.0f} | "
              f"{m['peak'] / state:.3f} | {(m['peak'] - m['before']) / state:.3f} |", flush=True)


def per_call_table():
    calls = ARGS.calls
    print(f"## per call: Bell pair, execute(shots=1), {calls} calls (threads {ARGS.threads}, {load()})")
    bell = QuantumCircuit()
    bell.h(0)
    bell.cx(0, 1)
    bell.measure_all()
    times = {"ours": best(lambda: [bell.execute(shots=1) for _ in range(calls)], ARGS.repeats) / calls}
    if qulacs:
        qc = qulacs.QuantumCircuit(2)
        qc.add_H_gate(0)
        qc.add_CNOT_gate(0, 1)

        def q_call():
            state = qulacs.QuantumState(2)
            qc.update_quantum_state(state)
            return collections.Counter(state.sampling(1))
        times["qulacs"] = best(lambda: [q_call() for _ in range(calls)], ARGS.repeats) / calls
    if AerSimulator:
        backend = aer_backend()
        ac = QiskitCircuit(2)
        ac.h(0)
        ac.cx(0, 1)
        ac.measure_all()
        aer_calls = max(calls // 10, 50)
        times["aer"] = best(lambda: [backend.run(ac, shots=1).result().get_counts() for _ in range(aer_calls)],
                            ARGS.repeats) / aer_calls
    names = [k for k in times if k != "ours"]
    print("| case | " + " | ".join(f"{k} (us)" for k in times) + " | " + " | ".join(f"ours/{k}" for k in names) + " |")
    print("|" + "---|" * (1 + len(times) + len(names)))
    print("| Bell execute(shots=1) | " + " | ".join(f"{t * 1e6:.1f}" for t in times.values()) + " | " +
          " | ".join(ratio(times["ours"], times[k]) for k in names) + " |")


def sanity_check():
    """Ours and qulacs prepare the same state (the same <Z0 Z1> at n = 8)."""
    ours = build_ours(8, measure=False).estimate(["ZZ"])["expectation_values"][0]
    if qulacs:
        state = qulacs.QuantumState(8)
        build_qulacs(8).update_quantum_state(state)
        observable = qulacs.Observable(8)
        observable.add_operator(1.0, "Z 0 Z 1")
        peer = observable.get_expectation_value(state)
        if abs(ours - peer) > 1e-9:
            sys.exit(f"states disagree: ours <Z0Z1> = {ours}, qulacs {peer}")


def main():
    sanity_check()
    versions = [f"tavrin {getattr(tavrin, '__version__', 'dev')}"]
    if qulacs:
        versions.append(f"qulacs {getattr(qulacs, '__version__', '?')}")
    else:
        print("# qulacs not installed: skipped")
    if AerSimulator:
        versions.append(f"qiskit-aer {qiskit_aer.__version__}")
    else:
        print("# qiskit-aer not installed: skipped")
    print(f"# tavrin sampling benchmark, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
    print(f"# machine: {platform.processor() or platform.machine()}, {os.cpu_count()} cores, threads used: "
          f"{ARGS.threads}; {', '.join(versions)}; best of {ARGS.repeats}")
    if "sampling" in ARGS.parts:
        sampling_table()
    if "memory" in ARGS.parts:
        memory_table()
    if "calls" in ARGS.parts:
        per_call_table()


if __name__ == "__main__":
    main()
