"""State-vector runs through the Python surface, against Qiskit Aer and qulacs.

For n = 16 .. 26 qubits the benchmark circuit is: a layer of RX and RZ on every
qubit; nine times RZ RX RZ on every qubit followed by a ring of CX; a final RZ
RX layer. Each size is timed

  * through `estimate` of one Z observable (state preparation plus one
    expectation value), and
  * through `execute` with 10^5 shots after measuring every qubit,

and the same work is done by Aer (statevector method, double precision,
fusion off and on, the same thread count) and by qulacs. Last, the per-call
overhead: 1000 runs of the 10-qubit circuit. Ratios are ours / peer (below 1
means we are faster). A missing peer is skipped.

    python3 bench/python_statevector.py [--min 16] [--max 26] [--threads N]

With --families it times gate fusion instead: three circuit families
(rotation-heavy: the circuit above; QFT-like: H and controlled phases;
two-qubit-heavy: layers of CX, CZ and CRy on random pairs) at --sizes, on one
thread and on --threads, ours with fusion on and off (TAVRIN_FUSION=0 in a
process of its own), Aer with fusion on and off, qulacs plain and after its
circuit optimiser (2-qubit blocks, not timed). Each (thread count, fusion)
runs in a child process, since every OpenMP runtime reads its thread count at
start-up.

    python3 bench/python_statevector.py --families [--sizes 20,24,26] [--threads N]

Options of the fusion benchmark: --only picks families (e.g. --only qft);
--unfused-sizes limits the runs of ours without fusion (diagnosis only; a
long QFT unfused at n = 28 takes minutes); --peers picks the peer columns;
--large-repeats sets the repeats from n = 24 (default 1); --baseline DIR adds
a column "main": ours with fusion on from the module built in DIR (e.g. the
main branch's build/release), in a process of its own. Ours and the peers
are timed alternately inside each worker, best of the repeats each.

Run it alone on the machine: the 26-qubit state takes 1 GiB (one at a time).
"""

import argparse
import gc
import math
import os
import platform
import statistics
import sys
import time


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--min", type=int, default=16)
    parser.add_argument("--max", type=int, default=26)
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--shots", type=int, default=100_000)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--repeats", type=int, default=3, help="best of this many runs per case")
    parser.add_argument("--families", action="store_true", help="the gate-fusion benchmark")
    parser.add_argument("--sizes", default="20,24,26", help="qubit counts of the fusion benchmark")
    parser.add_argument("--serial-sizes", default="20,24", help="qubit counts of its one-thread runs")
    parser.add_argument("--only", default="rotation,qft,twoqubit", help="families of the fusion benchmark")
    parser.add_argument("--unfused-sizes", default=None, help="sizes of ours without fusion (default: all)")
    parser.add_argument("--peers", default="aer-fusion,aer-nofusion,qulacs,qulacs-opt", help="peer columns")
    parser.add_argument("--large-repeats", type=int, default=1, help="repeats from n = 24")
    parser.add_argument("--baseline", default=None, help="directory of another build of the module")
    parser.add_argument("--worker", choices=["on", "off", "base"], help=argparse.SUPPRESS)
    return parser.parse_args()


ARGS = parse_args()
# Every OpenMP runtime in the process (ours, qulacs') reads this at start-up.
os.environ["OMP_NUM_THREADS"] = str(ARGS.threads)

import numpy as np  # noqa: E402

import tavrin  # noqa: E402
from tavrin.circuits import QuantumCircuit  # noqa: E402
from timing import best  # noqa: E402

try:
    from qiskit import QuantumCircuit as QiskitCircuit
    from qiskit.quantum_info import Pauli
    from qiskit_aer import AerSimulator
    import qiskit_aer
except ImportError:  # pragma: no cover - optional peer
    AerSimulator = None
try:
    import qulacs
except ImportError:  # pragma: no cover - optional peer
    qulacs = None


def angles(n, seed=1):
    rng = np.random.default_rng(seed)
    return rng.uniform(-math.pi, math.pi, size=(2 + 9 * 3 + 2, n))


def layout(n):
    """The gate list: ("rx"|"rz", q, row) and ("cx", a, b)."""
    gates = []
    row = 0
    for kind in ("rx", "rz"):
        gates += [(kind, q, row) for q in range(n)]
        row += 1
    for _ in range(9):
        for kind in ("rz", "rx", "rz"):
            gates += [(kind, q, row) for q in range(n)]
            row += 1
        gates += [("cx", q, (q + 1) % n) for q in range(n)]
    for kind in ("rz", "rx"):
        gates += [(kind, q, row) for q in range(n)]
        row += 1
    return gates


def build_ours(n, theta, measure):
    c = QuantumCircuit()
    for kind, a, b in layout(n):
        if kind == "cx":
            c.cx(a, b)
        else:
            getattr(c, kind)(a, float(theta[b, a]))
    if measure:
        c.measure_all()
    return c


def build_qiskit(n, theta, measure):
    c = QiskitCircuit(n)
    for kind, a, b in layout(n):
        if kind == "cx":
            c.cx(a, b)
        else:
            getattr(c, kind)(float(theta[b, a]), a)
    if measure:
        c.measure_all()
    else:
        c.save_expectation_value(Pauli("Z"), [0])
    return c


def build_qulacs(n, theta):
    c = qulacs.QuantumCircuit(n)
    for kind, a, b in layout(n):
        if kind == "cx":
            c.add_CNOT_gate(a, b)
        elif kind == "rx":
            c.add_RX_gate(a, float(theta[b, a]))
        else:
            c.add_RZ_gate(a, float(theta[b, a]))
    return c


def ours_estimate(n, theta):
    circuit = build_ours(n, theta, False)
    observable = ["Z" + "I" * (n - 1)]
    return lambda: circuit.estimate(observable)


def ours_execute(n, theta):
    circuit = build_ours(n, theta, True)
    return lambda: circuit.execute(shots=ARGS.shots)


def aer_backend(fusion):
    return AerSimulator(method="statevector", precision="double", fusion_enable=fusion,
                        max_parallel_threads=ARGS.threads, max_parallel_experiments=1,
                        statevector_parallel_threshold=14)


def aer_estimate(n, theta, fusion):
    backend = aer_backend(fusion)
    circuit = build_qiskit(n, theta, False)
    return lambda: backend.run(circuit, shots=1).result()


def aer_execute(n, theta, fusion):
    backend = aer_backend(fusion)
    circuit = build_qiskit(n, theta, True)
    return lambda: backend.run(circuit, shots=ARGS.shots).result()


def qulacs_estimate(n, theta):
    circuit = build_qulacs(n, theta)
    observable = qulacs.Observable(n)
    observable.add_operator(1.0, "Z 0")

    def run():
        state = qulacs.QuantumState(n)
        circuit.update_quantum_state(state)
        observable.get_expectation_value(state)
        del state
    return run


def qulacs_execute(n, theta):
    circuit = build_qulacs(n, theta)

    def run():
        state = qulacs.QuantumState(n)
        circuit.update_quantum_state(state)
        state.sampling(ARGS.shots)
        del state
    return run


def memory_bandwidth():
    """Copy bandwidth (bytes read + written per second) of a 256 MiB buffer,
    copied in one slice per thread (NumPy releases the lock while copying)."""
    from concurrent.futures import ThreadPoolExecutor

    src = np.ones(32 * 1024 * 1024, dtype=np.float64)
    dst = np.empty_like(src)
    slices = np.array_split(np.arange(src.size), ARGS.threads)
    bounds = [(int(s[0]), int(s[-1]) + 1) for s in slices if s.size]
    with ThreadPoolExecutor(len(bounds)) as pool:
        def copy():
            list(pool.map(lambda b: np.copyto(dst[b[0]:b[1]], src[b[0]:b[1]]), bounds))
        copy()
        elapsed = best(copy, 5)
    return 2 * src.nbytes / elapsed


def sanity_check():
    """Ours and Aer agree on <Z0> of the 10-qubit circuit (same gate conventions)."""
    theta = angles(10)
    ours = build_ours(10, theta, False).estimate(["Z" + "I" * 9])["expectation_values"][0]
    if AerSimulator is not None:
        result = aer_backend(False).run(build_qiskit(10, theta, False), shots=1).result()
        peer = float(np.real(result.data(0)["expectation_value"]))
        if abs(ours - peer) > 1e-9:
            sys.exit(f"results disagree: ours {ours}, Aer {peer}")
    return ours


def fmt_ratio(ours, peer):
    return f"{ours / peer:6.2f}" if peer else "   n/a"


def main():
    threads = ARGS.threads
    peers = []
    if AerSimulator is not None:
        peers += [("aer-nofusion", lambda n, t, kind: (aer_estimate if kind == "est" else aer_execute)(n, t, False)),
                  ("aer-fusion", lambda n, t, kind: (aer_estimate if kind == "est" else aer_execute)(n, t, True))]
    else:
        print("# qiskit-aer not installed: skipped")
    if qulacs is not None:
        peers += [("qulacs", lambda n, t, kind: (qulacs_estimate if kind == "est" else qulacs_execute)(n, t))]
    else:
        print("# qulacs not installed: skipped")

    bandwidth = memory_bandwidth()
    z0 = sanity_check()
    print(f"# tavrin python state vector benchmark, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
    print(f"# machine: {platform.processor() or platform.machine()}, {os.cpu_count()} cores, threads used: {threads}")
    versions = []
    if AerSimulator is not None:
        versions.append(f"qiskit-aer {qiskit_aer.__version__}")
    if qulacs is not None:
        versions.append(f"qulacs {getattr(qulacs, '__version__', '?')}")
    print(f"# peers: {', '.join(versions) or 'none'}; copy bandwidth ({threads} threads) {bandwidth / 1e9:.1f} GB/s; "
          f"<Z0> at n=10 = {z0:+.12f} (checked against Aer)")
    print(f"# circuit: {len(layout(4)) // 4}n gates; shots {ARGS.shots}; best of {ARGS.repeats}")
    names = [name for name, _ in peers]
    header = "| n | case | ours (s) | " + " | ".join(f"{p} (s)" for p in names) + " | " + \
             " | ".join(f"ours/{p}" for p in names) + " | gate bw fraction |"
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    for n in range(ARGS.min, ARGS.max + 1):
        theta = angles(n)
        gates = len(layout(n))
        for kind, label in (("est", "estimate Z"), ("exe", f"execute {ARGS.shots}")):
            fn = ours_estimate(n, theta) if kind == "est" else ours_execute(n, theta)
            ours = best(fn, ARGS.repeats)
            del fn
            peer_times = []
            for _, make in peers:
                fn = make(n, theta, kind)
                peer_times.append(best(fn, ARGS.repeats))
                del fn
            # Each gate reads and writes the whole state once: 2 * 16 * 2^n bytes.
            fraction = gates * 2 * 16 * 2**n / ours / bandwidth
            row = f"| {n} | {label} | {ours:.4f} | " + " | ".join(f"{t:.4f}" for t in peer_times) + " | " + \
                  " | ".join(fmt_ratio(ours, t) for t in peer_times) + f" | {fraction:.2f} |"
            print(row, flush=True)

    # Per-call overhead: many small runs, time per call.
    n = 10
    theta = angles(n)
    calls = ARGS.calls
    ours_fn = ours_estimate(n, theta)
    ours_call = best(lambda: [ours_fn() for _ in range(calls)], 1) / calls
    line = f"| {n} | per call ({calls} estimates) | {ours_call * 1e6:.1f} us | "
    peer_calls = []
    for _, make in peers:
        fn = make(n, theta, "est")
        peer_calls.append(best(lambda: [fn() for _ in range(calls)], 1) / calls)
    line += " | ".join(f"{t * 1e6:.1f} us" for t in peer_calls) + " | " + \
        " | ".join(fmt_ratio(ours_call, t) for t in peer_calls) + " | |"
    print(line)


# ------------------------------------------------------------ gate fusion

def family_gates(family, n, seed=3):
    """The gate list of a family: (name, qubits, angle or None)."""
    rng = np.random.default_rng(seed)
    if family == "rotation":
        theta = angles(n)
        return [(kind, (a, b), None) if kind == "cx" else (kind, (a,), float(theta[b, a]))
                for kind, a, b in layout(n)]
    if family == "qft":
        gates = []
        for i in range(n):
            gates.append(("h", (i,), None))
            for j in range(i + 1, n):
                gates.append(("cp", (j, i), math.pi / 2 ** (j - i)))
        return gates
    gates = []
    for layer in range(12):
        order = rng.permutation(n)
        kind = ("cx", "cz", "cry")[layer % 3]
        for a, b in zip(order[0::2], order[1::2]):
            gates.append((kind, (int(a), int(b)), float(rng.uniform(-math.pi, math.pi)) if kind == "cry" else None))
        if layer % 2 == 0:
            gates += [("ry", (q,), float(rng.uniform(-math.pi, math.pi))) for q in range(n)]
    return gates


def family_ours(gates, n):
    c = QuantumCircuit()
    for name, qubits, angle in gates:
        getattr(c, name)(*qubits, *(() if angle is None else (angle,)))
    observable = ["Z" + "I" * (n - 1)]
    return lambda: c.estimate(observable)["expectation_values"][0]


def family_aer(gates, n, fusion, threads):
    c = QiskitCircuit(n)
    for name, qubits, angle in gates:
        getattr(c, name)(*(() if angle is None else (angle,)), *qubits)
    c.save_expectation_value(Pauli("Z"), [0])
    backend = AerSimulator(method="statevector", precision="double", fusion_enable=fusion,
                           max_parallel_threads=threads, max_parallel_experiments=1,
                           statevector_parallel_threshold=14)
    return lambda: float(np.real(backend.run(c, shots=1).result().data(0)["expectation_value"]))


def family_qulacs(gates, n, optimise):
    c = qulacs.QuantumCircuit(n)
    for name, qubits, angle in gates:
        if name == "cx":
            c.add_CNOT_gate(*qubits)
        elif name == "cz":
            c.add_CZ_gate(*qubits)
        elif name == "h":
            c.add_H_gate(*qubits)
        elif name in ("rx", "ry", "rz"):
            # qulacs rotates by the opposite sign: the same unitary as ours.
            getattr(c, f"add_{name.upper()}_gate")(qubits[0], -angle)
        else:
            control, target = qubits
            base = qulacs.gate.U1(target, angle) if name == "cp" else qulacs.gate.RY(target, -angle)
            gate = qulacs.gate.to_matrix_gate(base)
            gate.add_control_qubit(control, 1)
            c.add_gate(gate)
    if optimise:
        from qulacs.circuit import QuantumCircuitOptimizer
        QuantumCircuitOptimizer().optimize(c, 2)
    observable = qulacs.Observable(n)
    observable.add_operator(1.0, "Z 0")

    def run():
        state = qulacs.QuantumState(n)
        c.update_quantum_state(state)
        value = observable.get_expectation_value(state)
        del state
        return value
    return run


FAMILIES = ("rotation", "qft", "twoqubit")


def family_worker():
    """Times every family and size for this process's thread count; prints
    one JSON object {family/n: {column: seconds}}. Ours and the peers run
    alternately, one run each per round, best of the rounds."""
    import json
    threads = ARGS.threads
    sizes = [int(x) for x in (ARGS.sizes if threads > 1 else ARGS.serial_sizes).split(",") if x]
    if ARGS.worker == "off" and ARGS.unfused_sizes is not None:
        sizes = [n for n in sizes if n in {int(x) for x in ARGS.unfused_sizes.split(",") if x}]
    wanted = ARGS.peers.split(",") if ARGS.worker == "on" else []
    results = {}
    for family in [f for f in FAMILIES if f in ARGS.only.split(",")]:
        for n in sizes:
            gates = family_gates(family, n)
            repeats = ARGS.repeats if n < 24 else ARGS.large_repeats
            runs = {"ours": family_ours(gates, n)}
            if AerSimulator is not None:
                for fusion in (True, False):
                    name = "aer-fusion" if fusion else "aer-nofusion"
                    if name in wanted:
                        runs[name] = family_aer(gates, n, fusion, threads)
            if qulacs is not None:
                for optimise in (False, True):
                    name = "qulacs-opt" if optimise else "qulacs"
                    if name in wanted:
                        runs[name] = family_qulacs(gates, n, optimise)
            value = runs["ours"]()
            for name, fn in runs.items():
                if name != "ours" and abs(fn() - value) > 1e-8:
                    sys.exit(f"{family} n={n}: <Z0> ours {value}, {name} {fn()}")
            row = {name: math.inf for name in runs}
            for _ in range(repeats):
                for name, fn in runs.items():
                    row[name] = min(row[name], best(fn, 1))
            del runs
            gc.collect()
            results[f"{family}/{n}"] = row
            print(f"# {threads} threads fusion {ARGS.worker}: {family} n={n} {row}", file=sys.stderr, flush=True)
    print(json.dumps(results))


def families():
    import json
    import subprocess
    print(f"# tavrin gate fusion benchmark, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
    print(f"# machine: {platform.processor() or platform.machine()}, {os.cpu_count()} cores; "
          f"load before {os.getloadavg()[0]:.1f} (1-minute average)")
    versions = []
    if AerSimulator is not None:
        versions.append(f"qiskit-aer {qiskit_aer.__version__}")
    if qulacs is not None:
        versions.append(f"qulacs {getattr(qulacs, '__version__', '?')}")
    print(f"# peers: {', '.join(versions) or 'none'}; ours = estimate of <Z0>, fusion on unless said; "
          f"times in seconds, best of {ARGS.repeats} (of {ARGS.large_repeats} from n = 24), alternated")
    peers = ARGS.peers.split(",") + (["main"] if ARGS.baseline else [])
    header = ("| threads | family | n | gates | ours | ours unfused | " + " | ".join(peers) +
              " | unfused/fused | " + " | ".join(f"ours/{p}" for p in peers) + " | load |")
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    modes = ["on", "off"] + (["base"] if ARGS.baseline else [])
    for threads in sorted({1, ARGS.threads}):
        columns = {}
        load_before = os.getloadavg()[0]
        for mode in modes:
            env = dict(os.environ, TAVRIN_FUSION="0" if mode == "off" else "1")
            if mode == "base":
                env["PYTHONPATH"] = os.pathsep.join([ARGS.baseline] + [p for p in [env.get("PYTHONPATH")] if p])
            command = [sys.executable, __file__, "--worker", mode, "--threads", str(threads), "--sizes", ARGS.sizes,
                       "--serial-sizes", ARGS.serial_sizes, "--repeats", str(ARGS.repeats), "--only", ARGS.only,
                       "--peers", ARGS.peers, "--large-repeats", str(ARGS.large_repeats)]
            if ARGS.unfused_sizes is not None:
                command += ["--unfused-sizes", ARGS.unfused_sizes]
            child = subprocess.run(command, env=env, capture_output=True, text=True, check=True)
            columns[mode] = json.loads(child.stdout)
        load = max(load_before, os.getloadavg()[0])
        for key, fused in columns["on"].items():
            family, n = key.split("/")
            unfused = columns["off"].get(key, {}).get("ours")
            ours = fused["ours"]
            times = [fused.get(p) if p != "main" else columns["base"].get(key, {}).get("ours") for p in peers]
            row = (f"| {threads} | {family} | {n} | {len(family_gates(family, int(n)))} | {ours:.3f} | "
                   + (f"{unfused:.3f}" if unfused else "n/a") + " | "
                   + " | ".join(f"{t:.3f}" if t else "n/a" for t in times) + " | "
                   + (f"{unfused / ours:.2f}" if unfused else "n/a") + " | "
                   + " | ".join(fmt_ratio(ours, t) for t in times) + f" | {load:.1f} |")
            print(row, flush=True)


if __name__ == "__main__":
    if ARGS.worker:
        family_worker()
    elif ARGS.families:
        families()
    else:
        main()
