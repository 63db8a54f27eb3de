"""Per-gate cost of the state vector against qulacs, for every gate kind.

Each case is one gate kind on one placement of qubits (low, middle, high, and
for two- and three-qubit gates qubit 0 as a control and as a target). Ours
runs a circuit of G copies of that gate (after an idle delay on qubit n - 1,
which fixes the register width) through `estimate` of one Z observable
(state creation and one expectation value included); qulacs
applies a `QuantumCircuit` of G copies of its own gate object to a fresh
`QuantumState` and takes the same expectation value. Nothing is subtracted:
the figure is the whole time divided by G (G grows as the state shrinks, so
the fixed part stays small). Ratios are ours / qulacs (below 1: we are
faster). Both run on the same thread count in the same process; each thread
count runs in its own child process, since every OpenMP runtime reads
OMP_NUM_THREADS when it starts. Ours runs with gate fusion off
(TAVRIN_FUSION=0): G copies of one gate would otherwise fold into a few
blocks, and the figure would no longer be the cost of that gate's kernel.

    python3 bench/python_gates.py [--sizes 20,24,26,28] [--threads 1,8]
                                  [--gates cx,h] [--repeats 3]

The n = 28 states take 4 GiB each (one at a time). Run it alone on the machine.
"""

import argparse
import gc
import json
import math
import os
import subprocess
import sys
import time
from timing import best  # noqa: E402


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="20,24,26,28")
    parser.add_argument("--threads", default=f"1,{os.cpu_count()}")
    parser.add_argument("--gates", default="", help="comma-separated gate names (default: every kind)")
    parser.add_argument("--repeats", type=int, default=3, help="best of this many runs per case")
    parser.add_argument("--traffic", type=float, default=8.0,
                        help="gates per case = max(4, traffic x 2^28 / 2^n) (default 8)")
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    return parser.parse_args()


ARGS = parse_args()

# Angles of the parameterised gates: fixed, generic values.
A1, A2, A3, A4 = 0.7, -1.1, 0.4, 0.25

# name: (arity, our builder arguments after the qubits, qulacs maker)
ONE = ["p", "x", "y", "z", "h", "s", "sdg", "t", "tdg", "sx", "sxdg", "k", "rx", "ry", "rz", "u"]
TWO = ["swap", "cx", "cy", "cz", "cp", "crx", "cry", "crz", "ch", "csx", "csxdg", "cu"]
THREE = ["cswap", "ccx"]
PARAMS = {"p": (A1,), "rx": (A1,), "ry": (A1,), "rz": (A1,), "u": (A1, A2, A3), "cp": (A1,), "crx": (A1,),
          "cry": (A1,), "crz": (A1,), "cu": (A1, A2, A3, A4)}


def placements(name, n):
    """(label, qubits) pairs; for controlled gates the controls come first."""
    mid = n // 2
    if name in ONE:
        return [("low", (0,)), ("mid", (mid,)), ("high", (n - 1,))]
    if name == "swap":
        return [("0,1", (0, 1)), ("0,high", (0, n - 1)), ("mid", (mid, mid + 1)), ("high", (n - 2, n - 1))]
    if name in TWO:
        return [("t=0", (1, 0)), ("c=0", (0, 1)), ("mid", (mid + 1, mid)), ("high", (n - 1, n - 2))]
    if name == "ccx":
        return [("t=0", (1, 2, 0)), ("c=0", (0, 1, 2)), ("mid", (mid + 1, mid + 2, mid)),
                ("high", (n - 1, n - 2, n - 3))]
    # cswap (control, a, b)
    return [("a=0", (2, 0, 1)), ("c=0", (0, 1, 2)), ("mid", (mid + 2, mid, mid + 1)),
            ("high", (n - 1, n - 3, n - 2))]


def qulacs_gate(qulacs, name, qubits):
    g = qulacs.gate
    if name in ONE:
        (q,) = qubits
        simple = {"x": g.X, "y": g.Y, "z": g.Z, "h": g.H, "s": g.S, "sdg": g.Sdag, "t": g.T, "tdg": g.Tdag,
                  "sx": g.sqrtX, "sxdg": g.sqrtXdag}
        if name in simple:
            return simple[name](q)
        if name == "p":
            return g.U1(q, A1)
        if name in ("rx", "ry", "rz"):
            return {"rx": g.RX, "ry": g.RY, "rz": g.RZ}[name](q, A1)
        if name == "u":
            return g.U3(q, A1, A2, A3)
        # k: 1/sqrt(2) [[1, -i], [i, -1]], as a dense matrix gate
        s = 1 / math.sqrt(2)
        return g.DenseMatrix(q, [[s, -1j * s], [1j * s, -s]])
    if name == "swap":
        return g.SWAP(*qubits)
    if name == "cx":
        return g.CNOT(*qubits)
    if name == "cz":
        return g.CZ(*qubits)
    if name == "ccx":
        return g.TOFFOLI(*qubits)
    if name == "cswap":
        return g.FREDKIN(*qubits)
    # The other controlled gates: the target gate as a matrix gate with one control.
    c, t = qubits
    base = {"cy": lambda: g.Y(t), "cp": lambda: g.U1(t, A1), "crx": lambda: g.RX(t, A1),
            "cry": lambda: g.RY(t, A1), "crz": lambda: g.RZ(t, A1), "ch": lambda: g.H(t),
            "csx": lambda: g.sqrtX(t), "csxdg": lambda: g.sqrtXdag(t), "cu": lambda: g.U3(t, A1, A2, A3)}[name]()
    gate = g.to_matrix_gate(base)
    gate.add_control_qubit(c, 1)
    return gate


def worker():
    import tavrin  # noqa: F401
    from tavrin.circuits import QuantumCircuit
    import qulacs

    threads = int(os.environ["OMP_NUM_THREADS"])
    names = [s for s in ARGS.gates.split(",") if s] or ONE + TWO + THREE
    for n in [int(s) for s in ARGS.sizes.split(",")]:
        count = max(4, int(ARGS.traffic * 2**28 / 2**n))
        observable = ["Z" + "I" * (n - 1)]
        z0 = qulacs.Observable(n)
        z0.add_operator(1.0, "Z 0")
        for name in names:
            for label, qubits in placements(name, n):
                circuit = QuantumCircuit()
                # The register is as wide as the highest qubit used: an idle
                # delay on the top qubit makes it n qubits at no gate cost.
                circuit.delay(n - 1, 0.0)
                for _ in range(count):
                    getattr(circuit, name)(*qubits, *PARAMS.get(name, ()))
                ours = best(lambda: circuit.estimate(observable), ARGS.repeats) / count
                del circuit
                gc.collect()
                peer_circuit = qulacs.QuantumCircuit(n)
                gate = qulacs_gate(qulacs, name, qubits)
                for _ in range(count):
                    peer_circuit.add_gate(gate)

                def run_peer():
                    state = qulacs.QuantumState(n)
                    peer_circuit.update_quantum_state(state)
                    z0.get_expectation_value(state)
                    del state

                peer = best(run_peer, ARGS.repeats) / count
                del peer_circuit
                print(json.dumps({"n": n, "gate": name, "where": label, "threads": threads, "gates": count,
                                  "ours": ours, "peer": peer, "load": os.getloadavg()[0]}), flush=True)


def main():
    if ARGS.worker:
        return worker()
    try:
        import qulacs
    except ImportError:
        sys.exit("qulacs is not installed (pip install qulacs): nothing to compare with")
    print(f"# tavrin per-gate benchmark, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
          f"{os.cpu_count()} cores, qulacs {getattr(qulacs, '__version__', '?')}")
    print(f"# load average at start: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    print("| n | gate | qubits | threads | gates | ours (s/gate) | qulacs (s/gate) | ours/qulacs | load |")
    print("|---|---|---|---|---|---|---|---|---|")
    worst = {}
    for threads in [int(s) for s in ARGS.threads.split(",")]:
        env = dict(os.environ, OMP_NUM_THREADS=str(threads), TAVRIN_FUSION="0")
        cmd = [sys.executable, os.path.abspath(__file__), "--worker", "--sizes", ARGS.sizes, "--gates", ARGS.gates,
               "--repeats", str(ARGS.repeats), "--traffic", str(ARGS.traffic)]
        with subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, text=True) as child:
            for line in child.stdout:
                r = json.loads(line)
                ratio = r["ours"] / r["peer"]
                key = (r["n"], r["threads"])
                if key not in worst or ratio > worst[key][0]:
                    worst[key] = (ratio, f"{r['gate']} {r['where']}")
                print(f"| {r['n']} | {r['gate']} | {r['where']} | {r['threads']} | {r['gates']} | {r['ours']:.3e} | "
                      f"{r['peer']:.3e} | {ratio:.2f} | {r['load']:.1f} |", flush=True)
        if child.returncode:
            sys.exit(f"worker for {threads} threads failed ({child.returncode})")
    print("# worst ratio per size and thread count:")
    for (n, threads), (ratio, case) in sorted(worst.items()):
        print(f"#   n = {n}, {threads} thread(s): {ratio:.2f} ({case})")


if __name__ == "__main__":
    main()
