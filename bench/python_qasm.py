"""OpenQASM 2 parse-and-translate throughput, against qiskit.qasm2.loads.

Programs of 10^3 to 10^6 gates are generated (seeded): a 20-qubit register,
a random mix of one-qubit gates with and without angles and of CX / CZ / CP
gates, a measurement of every qubit at the end. Each size is timed

  * through `QasmToCirc.parse_and_translate` (one translator reused), and
  * through `qiskit.qasm2.loads` with the same text (its legacy custom
    instructions, so that sx, p and cp are known as in our qelib1.inc),

best of --repeats runs. Printed: MB/s and gates/s for both, and the ratio of
our time to the peer's (below 1 means we are faster). A missing qiskit is
skipped. Parsing is single-threaded on both sides.

    python3 bench/python_qasm.py [--min-exp 3] [--max-exp 6] [--repeats 3]
"""

import argparse
import datetime
import gc
import os
import platform
import random
import time

import tavrin

ONE = ["h", "x", "y", "z", "s", "sdg", "t", "tdg", "sx"]
ANGLED = ["rx", "ry", "rz", "p"]
TWO = ["cx", "cz"]


def generate(num_gates, num_qubits=20, seed=7):
    rng = random.Random(seed)
    lines = ['OPENQASM 2.0;', 'include "qelib1.inc";', f"qreg q[{num_qubits}];", f"creg c[{num_qubits}];"]
    for _ in range(num_gates):
        kind = rng.random()
        if kind < 0.4:
            lines.append(f"{rng.choice(ONE)} q[{rng.randrange(num_qubits)}];")
        elif kind < 0.7:
            lines.append(f"{rng.choice(ANGLED)}({rng.uniform(-3.14, 3.14):.6f}) q[{rng.randrange(num_qubits)}];")
        else:
            a, b = rng.sample(range(num_qubits), 2)
            if rng.random() < 0.2:
                lines.append(f"cp({rng.uniform(-3.14, 3.14):.6f}) q[{a}],q[{b}];")
            else:
                lines.append(f"{rng.choice(TWO)} q[{a}],q[{b}];")
    lines.append("measure q -> c;")
    return "\n".join(lines) + "\n"


def best_time(fn, repeats):
    best = float("inf")
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
        del result
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--min-exp", type=int, default=3)
    parser.add_argument("--max-exp", type=int, default=6)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    try:
        from qiskit import qasm2
        import qiskit
        peer = f"qiskit {qiskit.__version__}"
    except ImportError:
        qasm2 = None
        peer = "qiskit missing: peer skipped"

    print(f"# OpenQASM 2 parse+translate, {datetime.date.today()}, {os.cpu_count()} cores, "
          f"{platform.processor() or platform.machine()}, 1 thread, peer {peer}")
    print(f"{'gates':>8} {'MB':>7} {'ours s':>9} {'ours MB/s':>10} {'ours gates/s':>13} "
          f"{'peer s':>9} {'peer MB/s':>10} {'peer gates/s':>13} {'ours/peer':>9}")
    translator = tavrin.QasmToCirc()
    for exp in range(args.min_exp, args.max_exp + 1):
        gates = 10 ** exp
        text = generate(gates)
        megabytes = len(text.encode()) / 1e6
        circuit = translator.parse_and_translate(text)
        assert not translator.failed()
        del circuit
        ours = best_time(lambda: translator.parse_and_translate(text), args.repeats)
        row = f"{gates:>8} {megabytes:>7.2f} {ours:>9.4f} {megabytes / ours:>10.1f} {gates / ours:>13.3e}"
        if qasm2 is not None:
            theirs = best_time(lambda: qasm2.loads(text, custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS), args.repeats)
            row += f" {theirs:>9.4f} {megabytes / theirs:>10.1f} {gates / theirs:>13.3e} {ours / theirs:>9.2f}"
        print(row, flush=True)


if __name__ == "__main__":
    main()
