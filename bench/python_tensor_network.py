"""Tensor-network engine against quimb with cotengra (greedy path), in one run.

Circuits (two small grids where call overhead dominates, then 20 to 40 qubits):
2D random circuits on a rows x cols grid: a Hadamard layer, then per
cycle a random gate from {RX(pi/2), RY(pi/2), T} on every qubit followed by CZ
on one of four alternating coupler patterns (horizontal even/odd, vertical
even/odd). For each (grid, depth) case:

  * one basis-state probability: ours is |<x|psi>|^2 from the doubled (ket and
    bra) network; quimb computes the amplitude <x|psi> from the single network
    (what a quimb user would call), so ours contracts a network twice as wide;
  * one local expectation value <Z_q> on a central qubit: both contract the
    doubled network (quimb after its light-cone simplification); ours also
    through the Python surface (QuantumCircuit.estimate), which adds the
    circuit conversion and the call overhead.

Then sampling (--shots, default 1000) through `execute` on the tensor-network
simulation type against Qiskit Aer's state vector on the same circuit: a
5-qubit circuit of 50 random gates and a 4-qubit one of 1500, every qubit
measured. Both run alternately, best of --repeats; the check compares our
counts with the exact probabilities (Aer's state vector) at 5 sigma.

Our engine is timed by the C++ driver bench/tensor_network_bench.cpp (built
here with TAVRIN_BUILD_BENCH=ON), quimb in this process; every quimb call uses
a fresh circuit object, so neither side reuses a cached path. Printed: seconds,
the largest intermediate tensor as log2 of its element count, and the ratio
ours/quimb (below 1: we are faster). Our driver runs under an address-space
limit; a case that would not fit is reported as "too large".

    python3 bench/python_tensor_network.py [--threads N] [--mem-gib 6] [--timeout 120] [--parts sampling]
"""

import argparse
import math
import os
import platform
import random
import resource
import subprocess
import sys
import time


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--mem-gib", type=float, default=6.0, help="address-space limit of our driver")
    parser.add_argument("--timeout", type=float, default=120.0, help="seconds per case and side")
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--helper", default="build/bench/tensor_network_bench")
    parser.add_argument("--shots", type=int, default=1000)
    parser.add_argument("--repeats", type=int, default=5, help="best of this many runs per sampling case")
    parser.add_argument("--parts", nargs="+", default=["contraction", "sampling"], choices=["contraction", "sampling"])
    return parser.parse_args()


ARGS = parse_args()
os.environ["OMP_NUM_THREADS"] = str(ARGS.threads)
os.environ.setdefault("OPENBLAS_NUM_THREADS", str(ARGS.threads))

import numpy as np  # noqa: E402

import tavrin  # noqa: E402
from tavrin.circuits import QuantumCircuit  # noqa: E402

try:
    from qiskit import QuantumCircuit as QiskitCircuit
    from qiskit.quantum_info import Statevector
    from qiskit_aer import AerSimulator
except ImportError:  # pragma: no cover - optional peer
    AerSimulator = None
try:
    import quimb
    import quimb.tensor as qtn
    import cotengra  # noqa: F401  (quimb picks it up for the 'greedy' preset)
except ImportError:  # pragma: no cover - optional peer
    qtn = None

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASES = [((3, 3), 4), ((4, 4), 6), ((4, 5), 8), ((4, 5), 12), ((5, 5), 10), ((5, 6), 8), ((5, 6), 12), ((6, 6), 8), ((5, 8), 8), ((5, 8), 10)]


def build_helper():
    path = os.path.join(ROOT, ARGS.helper)
    build = os.path.dirname(path)
    generator = ["-G", "Ninja"] if subprocess.run(["which", "ninja"], capture_output=True).returncode == 0 else []
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build, *generator, "-DCMAKE_BUILD_TYPE=Release",
                        "-DTAVRIN_BUILD_BENCH=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", "4", "--target", "tensor_network_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    return path


def random_circuit(rows, cols, depth, rng):
    """Gate list (name, qubits, angle) of a 2D random circuit."""
    n = rows * cols
    q = lambda r, c: r * cols + c  # noqa: E731
    patterns = [
        [(q(r, c), q(r, c + 1)) for r in range(rows) for c in range(0, cols - 1, 2)],
        [(q(r, c), q(r, c + 1)) for r in range(rows) for c in range(1, cols - 1, 2)],
        [(q(r, c), q(r + 1, c)) for r in range(0, rows - 1, 2) for c in range(cols)],
        [(q(r, c), q(r + 1, c)) for r in range(1, rows - 1, 2) for c in range(cols)],
    ]
    gates = [("h", (i,), None) for i in range(n)]
    last = [None] * n
    for cycle in range(depth):
        for i in range(n):
            choice = rng.choice([g for g in ("rx", "ry", "t") if g != last[i]])
            last[i] = choice
            gates.append((choice, (i,), math.pi / 2 if choice != "t" else None))
        for a, b in patterns[cycle % 4]:
            gates.append(("cz", (a, b), None))
    return n, gates


def run_ours(helper, n, gates, queries):
    lines = [f"n {n}", f"threads {1 if ARGS.threads > 1 else 0}"]
    for name, qs, angle in gates:
        lines.append(" ".join(["g", name, *map(str, qs)] + ([repr(angle)] if angle is not None else [])))
    lines += queries
    limit = int(ARGS.mem_gib * 2**30)

    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    try:
        out = subprocess.run([helper], input="\n".join(lines) + "\n", capture_output=True, text=True,
                             timeout=ARGS.timeout, preexec_fn=limit_memory)
    except subprocess.TimeoutExpired:
        return [None] * len(queries)
    results = []
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[1] == "error":
            results.append(None)
        elif len(parts) == 4:
            results.append((float(parts[1]), float(parts[2]), int(parts[3])))
    return results + [None] * (len(queries) - len(results))


def run_module(n, gates, pauli):
    """<Z> through the Python surface: QuantumCircuit.estimate on TensorNetwork."""
    circuit = QuantumCircuit()
    for name, qs, angle in gates:
        if angle is not None:
            getattr(circuit, name)(*qs, angle)
        else:
            getattr(circuit, name)(*qs)
    config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.TensorNetwork)
    t0 = time.perf_counter()
    try:
        value = circuit.estimate([pauli], config)["expectation_values"][0]
    except (MemoryError, ValueError, RuntimeError):
        return None
    return value, time.perf_counter() - t0, None


def quimb_circuit(n, gates):
    circ = qtn.Circuit(n)
    for name, qs, angle in gates:
        if name in ("rx", "ry"):
            circ.apply_gate(name.upper(), angle, *qs)
        else:
            circ.apply_gate(name.upper(), *qs)
    return circ


def run_quimb(n, gates, bits, zq):
    out = {}
    try:
        circ = quimb_circuit(n, gates)
        t0 = time.perf_counter()
        amp = circ.amplitude(bits, optimize="greedy")
        out["amp"] = (complex(amp), time.perf_counter() - t0)
        circ = quimb_circuit(n, gates)
        out["amp_w"] = circ.amplitude_rehearse(bits, optimize="greedy")["tree"].contraction_width()
        circ = quimb_circuit(n, gates)
        t0 = time.perf_counter()
        z = circ.local_expectation(quimb.pauli("Z"), (zq,), optimize="greedy")
        out["exp"] = (float(np.real(z)), time.perf_counter() - t0)
        circ = quimb_circuit(n, gates)
        out["exp_w"] = circ.local_expectation_rehearse(quimb.pauli("Z"), (zq,), optimize="greedy")[
            "tree"].contraction_width()
    except MemoryError:
        pass
    return out


def sampling_gates(n, count, rng):
    """`count` random gates from {H, RX, RY, RZ, T, CX, CZ} on n qubits."""
    gates = []
    for _ in range(count):
        kind = rng.choice(["h", "rx", "ry", "rz", "t", "cx", "cz"])
        if kind in ("cx", "cz"):
            gates.append((kind, tuple(rng.sample(range(n), 2)), None))
        else:
            gates.append((kind, (rng.randrange(n),), rng.uniform(-math.pi, math.pi) if kind[0] == "r" else None))
    return gates


def five_sigma_check(counts, probabilities, shots):
    """counts keyed by bit strings (character i = qubit i) against exact
    probabilities (index bit i = qubit i), 5 sigma per outcome."""
    n = int(round(math.log2(len(probabilities))))
    for index, p in enumerate(probabilities):
        key = "".join(str((index >> q) & 1) for q in range(n))
        if abs(counts.get(key, 0) - shots * p) > 5 * math.sqrt(shots * p * (1 - p)) + 1:
            return "MISMATCH"
    return "ok" if sum(counts.values()) == shots else "MISMATCH"


def sampling_rows():
    from timing import best

    print()
    print(f"# sampling, {ARGS.shots} shots, threads {ARGS.threads}, best of {ARGS.repeats}")
    if AerSimulator is None:
        print("# qiskit-aer not installed: only our figures")
    print("| qubits | gates | ours s | aer statevector s | ours/aer | load | check |")
    print("|---|---|---|---|---|---|---|")
    rng = random.Random(ARGS.seed + 1)
    for n, count in ((5, 50), (4, 1500)):
        gates = sampling_gates(n, count, rng)
        ours = QuantumCircuit()
        for name, qs, angle in gates:
            getattr(ours, name)(*qs, *([angle] if angle is not None else []))
        ours.measure_all()
        config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.TensorNetwork, seed=ARGS.seed)
        result = {}

        def run_ours():
            result["ours"] = ours.execute(config, ARGS.shots)["counts"]

        mine, theirs, check = math.inf, None, "-"
        if AerSimulator is not None:
            peer = QiskitCircuit(n, n)
            for name, qs, angle in gates:
                getattr(peer, name)(*([angle] if angle is not None else []), *qs)
            exact = Statevector(peer).probabilities()  # qubit i is bit i of the index in both
            peer.measure(range(n), range(n))
            simulator = AerSimulator(method="statevector", max_parallel_threads=ARGS.threads)
            simulator.run(peer, shots=ARGS.shots, seed_simulator=1).result()  # first-call costs stay out
            theirs = math.inf
            for _ in range(ARGS.repeats):
                mine = min(mine, best(run_ours, 1))
                theirs = min(theirs, best(lambda: simulator.run(peer, shots=ARGS.shots, seed_simulator=1).result()
                                          .get_counts(), 1))
            check = five_sigma_check(result["ours"], exact, ARGS.shots)
        else:
            mine = best(run_ours, ARGS.repeats)
        load = os.getloadavg()[0]
        their_s = f"{theirs:.5f}" if theirs is not None else "-"
        ratio = f"{mine / theirs:.2f}" if theirs else "-"
        print(f"| {n} | {count} | {mine:.5f} | {their_s} | {ratio} | {load:.1f} | {check} |", flush=True)


def main():
    if "contraction" in ARGS.parts:
        contraction_rows()
    if "sampling" in ARGS.parts:
        sampling_rows()
    print(f"# load after: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


def contraction_rows():
    helper = build_helper()
    rng = random.Random(ARGS.seed)
    load = os.getloadavg()
    print(f"# {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, {os.cpu_count()} cores, threads {ARGS.threads}, "
          f"load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}, {platform.processor() or platform.machine()}")
    if qtn is None:
        print("# quimb / cotengra not installed: only our figures")
    else:
        print(f"# quimb {quimb.__version__}, cotengra {cotengra.__version__}, numpy {np.__version__}")
    if qtn is not None:  # first-call costs of the peer's imports and compilers stay out of the table
        warm = quimb_circuit(*random_circuit(2, 2, 2, random.Random(0)))
        warm.amplitude("0000", optimize="greedy")
        warm.local_expectation(quimb.pauli("Z"), (0,), optimize="greedy")
    print("| grid | depth | query | ours s | ours log2 size | quimb s | quimb log2 size | ours/quimb | check |")
    print("|---|---|---|---|---|---|---|---|---|")
    for (rows, cols), depth in CASES:
        n, gates = random_circuit(rows, cols, depth, rng)
        bits = "".join(rng.choice("01") for _ in range(n))
        zq = (rows // 2) * cols + cols // 2
        pauli = "".join("Z" if i == zq else "I" for i in range(n))
        ours = run_ours(helper, n, gates, [f"prob {bits}", f"exp {pauli}"])
        peer = run_quimb(n, gates, bits, zq) if qtn is not None else {}
        # The module holds the whole network in this process: only where the
        # engine-level run fitted in its memory limit.
        module = run_module(n, gates, pauli) if ours[1] is not None else None
        queries = (("probability", ours[0], "amp"), ("<Z>", ours[1], "exp"), ("<Z> via estimate", module, "exp"))
        for label, mine, key in queries:
            theirs = peer.get(key)
            width = peer.get(key + "_w")
            mine_s = f"{mine[1]:.4f}" if mine else "too large"
            mine_w = f"{mine[2]}" if mine and mine[2] is not None else "-"
            their_s = f"{theirs[1]:.4f}" if theirs else "-"
            their_w = f"{width:.0f}" if width is not None else "-"
            ratio = f"{mine[1] / theirs[1]:.2f}" if mine and theirs else "-"
            check = "-"
            if mine and theirs:
                reference = abs(theirs[0]) ** 2 if key == "amp" else theirs[0]
                check = "ok" if abs(mine[0] - reference) <= 1e-8 + 1e-6 * abs(reference) else "MISMATCH"
            print(f"| {rows}x{cols} | {depth} | {label} | {mine_s} | {mine_w} | {their_s} | {their_w} | {ratio} "
                  f"| {check} |", flush=True)


if __name__ == "__main__":
    sys.exit(main())
