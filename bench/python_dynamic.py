"""Dynamic circuits (mid-circuit measurements, resets, conditioned gates) on a
quiet machine and on one made busy by the benchmark itself, ours against
Qiskit Aer in the same run.

Cases (all OpenQASM 2, the same text for both simulators, `--shots` shots):

  * layers(n): `--layers` layers of RY on every qubit and a CX chain, each layer
    closed by a measurement of qubit 0, an X on qubit 1 conditioned on it and a
    reset of qubit 0; every qubit measured at the end; n = --min-n .. --max-n;
  * sqrt18: an 18-qubit program built like an integer square root by Grover
    search (a 6-qubit number register, a square computed into 10 work qubits
    with Toffoli and CX ladders, a phase flip, the uncomputation, resets of the
    work qubits, the diffusion), three iterations;
  * gates500: one mid-circuit measurement, then 500 random gates on 13 qubits
    (so every gate runs once per shot), every qubit measured;
  * reset18: H on 18 qubits, a reset of qubit 0, every qubit measured.

Each case runs quiet, then under load: one spinning Python process per core
(started with multiprocessing; each stops by itself after --load-seconds).
Printed per case: seconds for ours and Aer, the ratio ours/Aer (below 1: we
are faster) quiet and loaded, and our loaded/quiet ratio, with the thread count
and os.getloadavg(). With --baseline-python, the same cases of ours are also
timed with another interpreter (one that has a build of an earlier tavrin) in
the same phases, and the ratio new/old is printed.

    python3 bench/python_dynamic.py [--threads N] [--shots 100] [--min-n 12] [--max-n 20]
                                    [--load-seconds 240] [--baseline-python PATH]
                                    [--baseline-timeout 150]
"""

import argparse
import gc
import json
import math
import multiprocessing
import os
import platform
import random
import subprocess
import sys
import time


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--shots", type=int, default=100)
    parser.add_argument("--layers", type=int, default=10)
    parser.add_argument("--min-n", type=int, default=12)
    parser.add_argument("--max-n", type=int, default=20)
    parser.add_argument("--step", type=int, default=2)
    parser.add_argument("--repeats", type=int, default=3, help="best of this many runs per case")
    parser.add_argument("--load-seconds", type=float, default=240.0)
    parser.add_argument("--baseline-python", default=None)
    parser.add_argument("--baseline-timeout", type=float, default=150.0,
                        help="seconds allowed for each baseline case (warm-up and repeats)")
    parser.add_argument("--only", default=None, help="time ours for one case label and print JSON (internal)")
    parser.add_argument("--no-aer", action="store_true")
    return parser.parse_args()


ARGS = parse_args()
os.environ["OMP_NUM_THREADS"] = str(ARGS.threads)

import tavrin  # noqa: E402

HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'


def layers_program(n, layers, seed=11):
    rng = random.Random(seed)
    lines = [HEADER, f"qreg q[{n}];", "creg m[1];", f"creg c[{n}];"]
    for _ in range(layers):
        for q in range(n):
            lines.append(f"ry({rng.uniform(-math.pi, math.pi):.6f}) q[{q}];")
        for q in range(n - 1):
            lines.append(f"cx q[{q}],q[{q + 1}];")
        lines.append("measure q[0] -> m[0];")
        lines.append("if(m==1) x q[1];")
        lines.append("reset q[0];")
    lines.append("measure q -> c;")
    return "\n".join(lines) + "\n"


def sqrt18_program(iterations=3):
    # x: qubits 0..5 (the number searched for), w: 6..15 (its square), a: 16, 17.
    x = list(range(6))
    w = list(range(6, 16))
    lines = [HEADER, "qreg q[18];", "creg c[6];"]
    for q in x:
        lines.append(f"h q[{q}];")

    def square():
        # Partial products x_i x_j into the work register by Toffoli, then a
        # carry ladder of CX along it: the shape of a schoolbook squaring.
        out = []
        k = 0
        for i in range(6):
            for j in range(i, 6):
                t = w[k % len(w)]
                if i == j:
                    out.append(f"cx q[{x[i]}],q[{t}];")
                else:
                    out.append(f"ccx q[{x[i]}],q[{x[j]}],q[{t}];")
                k += 1
        for i in range(len(w) - 2):
            out.append(f"ccx q[{w[i]}],q[{w[i + 1]}],q[{w[i + 2]}];")
            out.append(f"cx q[{w[i]}],q[{w[i + 1]}];")
        return out

    for _ in range(iterations):
        body = square()
        lines += body
        # Phase flip when the work register holds the target pattern.
        lines.append("x q[17];")
        lines.append("h q[17];")
        lines.append(f"ccx q[{w[0]}],q[{w[3]}],q[16];")
        lines.append("ccx q[16],q[{0}],q[17];".format(w[5]))
        lines.append(f"ccx q[{w[0]}],q[{w[3]}],q[16];")
        lines.append("h q[17];")
        lines.append("x q[17];")
        lines += list(reversed(body))
        for q in w + [16, 17]:
            lines.append(f"reset q[{q}];")
        # Diffusion on the number register.
        for q in x:
            lines.append(f"h q[{q}];")
            lines.append(f"x q[{q}];")
        lines.append("h q[5];")
        lines.append("ccx q[0],q[1],q[16];")
        lines.append("ccx q[2],q[16],q[17];")
        lines.append("ccx q[3],q[17],q[6];")
        lines.append("ccx q[4],q[6],q[7];")
        lines.append("cx q[7],q[5];")
        lines.append("ccx q[4],q[6],q[7];")
        lines.append("ccx q[3],q[17],q[6];")
        lines.append("ccx q[2],q[16],q[17];")
        lines.append("ccx q[0],q[1],q[16];")
        lines.append("h q[5];")
        for q in x:
            lines.append(f"x q[{q}];")
            lines.append(f"h q[{q}];")
    for i, q in enumerate(x):
        lines.append(f"measure q[{q}] -> c[{i}];")
    return "\n".join(lines) + "\n"


def gates500_program(n=13, gates=500, seed=5):
    rng = random.Random(seed)
    lines = [HEADER, f"qreg q[{n}];", "creg m[1];", f"creg c[{n}];", "h q[0];", "measure q[0] -> m[0];"]
    for _ in range(gates):
        r = rng.random()
        if r < 0.5:
            lines.append(f"{rng.choice(['rx', 'ry', 'rz'])}({rng.uniform(-3, 3):.6f}) q[{rng.randrange(n)}];")
        elif r < 0.7:
            lines.append(f"{rng.choice(['h', 's', 't', 'x'])} q[{rng.randrange(n)}];")
        else:
            a, b = rng.sample(range(n), 2)
            lines.append(f"cx q[{a}],q[{b}];")
    lines.append("measure q -> c;")
    return "\n".join(lines) + "\n"


def reset18_program(n=18):
    lines = [HEADER, f"qreg q[{n}];", f"creg c[{n}];"]
    lines += [f"h q[{q}];" for q in range(n)]
    lines.append("reset q[0];")
    lines.append("measure q -> c;")
    return "\n".join(lines) + "\n"


def cases():
    out = [(f"layers n={n}", lambda n=n: layers_program(n, ARGS.layers))
           for n in range(ARGS.min_n, ARGS.max_n + 1, ARGS.step)]
    out += [("sqrt18", sqrt18_program), ("gates500 n=13", gates500_program), ("reset18", reset18_program)]
    return out


def best(fn):
    times = []
    for _ in range(ARGS.repeats):
        gc.collect()
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def time_ours(text):
    circuit = tavrin.QasmToCirc().parse_and_translate(text)
    config = tavrin.SimulatorConfig(seed=1234)
    circuit.execute(config, ARGS.shots)  # warm-up
    return best(lambda: circuit.execute(config, ARGS.shots))


def make_aer():
    if ARGS.no_aer:
        return None
    try:
        import qiskit
        import qiskit_aer
        from qiskit_aer import AerSimulator
    except ImportError:
        return None
    simulator = AerSimulator(method="statevector", max_parallel_threads=ARGS.threads, seed_simulator=1234)

    def run(text):
        circuit = qiskit.transpile(qiskit.qasm2.loads(text), simulator)
        simulator.run(circuit, shots=ARGS.shots).result()  # warm-up
        return best(lambda: simulator.run(circuit, shots=ARGS.shots).result())

    return run, f"qiskit-aer {qiskit_aer.__version__}"


def spin(seconds):
    end = time.monotonic() + seconds
    x = 0
    while time.monotonic() < end:
        x += 1


def time_baseline(label):
    if not ARGS.baseline_python:
        return None
    command = [ARGS.baseline_python, os.path.abspath(__file__), "--only", label, "--threads", str(ARGS.threads),
               "--shots", str(ARGS.shots), "--layers", str(ARGS.layers), "--repeats", str(ARGS.repeats),
               "--min-n", str(ARGS.min_n), "--max-n", str(ARGS.max_n), "--step", str(ARGS.step)]
    try:
        out = subprocess.run(command, capture_output=True, text=True, check=True,
                             timeout=ARGS.baseline_timeout).stdout
    except subprocess.TimeoutExpired:
        return float("inf")  # longer than the time limit (printed as inf)
    return json.loads(out.strip().splitlines()[-1])["seconds"]


def ratio_text(new, old):
    # An old run beyond the time limit bounds the ratio from above.
    return f"< {new / ARGS.baseline_timeout:.2g}" if math.isinf(old) else f"{new / old:.2f}"


def measure_phase(aer):
    rows = {}
    for label, build in cases():
        text = build()
        ours = time_ours(text)
        peer = aer[0](text) if aer else None
        old = time_baseline(label)
        rows[label] = (ours, peer, old)
        print(f"  {label:16s} ours {ours:.4g} s" + (f"  aer {peer:.4g} s  ours/aer {ours / peer:.2f}" if peer else "")
              + (f"  old {old:.4g} s  new/old {ratio_text(ours, old)}" if old else ""), flush=True)
    return rows


def main():
    if ARGS.only:
        text = dict(cases())[ARGS.only]()
        print(json.dumps({"seconds": time_ours(text)}))
        return
    aer = make_aer()
    print(f"# dynamic circuits, {ARGS.shots} shots, {ARGS.threads} threads, {os.cpu_count()} cores, "
          f"{platform.processor() or platform.machine()}; peer: {aer[1] if aer else 'none'}")
    print(f"# quiet phase, load average {os.getloadavg()}", flush=True)
    quiet = measure_phase(aer)
    print(f"# loaded phase: {os.cpu_count()} spinning processes for {ARGS.load_seconds:.0f} s", flush=True)
    context = multiprocessing.get_context("fork")
    spinners = [context.Process(target=spin, args=(ARGS.load_seconds,), daemon=True) for _ in range(os.cpu_count())]
    for p in spinners:
        p.start()
    time.sleep(2.0)
    start_load = os.getloadavg()
    print(f"# load average at the start of the loaded phase {start_load}", flush=True)
    loaded = measure_phase(aer)
    end_load = os.getloadavg()
    for p in spinners:
        p.join()
    print(f"# load average at the end of the loaded phase {end_load}")
    print()
    print("| case | quiet ours (s) | quiet Aer (s) | quiet ours/Aer | loaded ours (s) | loaded Aer (s) "
          "| loaded ours/Aer | ours loaded/quiet | quiet new/old | loaded new/old |")
    print("|---|---|---|---|---|---|---|---|---|---|")

    def fmt(v, digits=3):
        return f"{v:.{digits}g}" if v is not None else "-"

    for label, _ in cases():
        q, l = quiet[label], loaded[label]
        print(f"| {label} | {fmt(q[0])} | {fmt(q[1])} | {fmt(q[0] / q[1] if q[1] else None, 2)} | {fmt(l[0])} "
              f"| {fmt(l[1])} | {fmt(l[0] / l[1] if l[1] else None, 2)} | {fmt(l[0] / q[0], 2)} "
              f"| {ratio_text(q[0], q[2]) if q[2] else '-'} | {ratio_text(l[0], l[2]) if l[2] else '-'} |")


if __name__ == "__main__":
    main()
