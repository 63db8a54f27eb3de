"""Shots of dynamic circuits (mid-circuit measurements, resets, conditions) on
the dense engines: the counts follow the exact branching distribution below
and above the size where the kernels go parallel, and a seeded run gives the
same counts whatever the number of OpenMP threads and however often it is
repeated."""

import json
import math
import os
import random
import subprocess
import sys
import textwrap

import pytest

import tavrin

from test_qasm import DYNAMIC_PROGRAMS, Q2, dynamic_distribution

SEED = 20261217
METHODS = [tavrin.SimulationType.Statevector, tavrin.SimulationType.DensityMatrix]


def wide_program(n, seed):
    """A dynamic program on n qubits: RY layer, CX ladder, a measurement of the
    first qubit with a conditioned X and a reset, more gates, a measurement of
    three qubits. Returns (QASM text, branching-reference steps, bit count)."""
    rng = random.Random(seed)
    text = [Q2, f"qreg q[{n}];", "creg m[1];", "creg c[3];"]
    steps = []
    for q in range(n):
        angle = rng.uniform(0.2, 2.9)
        text.append(f"ry({angle!r}) q[{q}];")
        steps.append(("g", "ry", [q], [angle]))
    for q in range(n - 1):
        text.append(f"cx q[{q}],q[{q + 1}];")
        steps.append(("g", "cx", [q, q + 1], []))
    last = n - 1
    text += ["measure q[0] -> m[0];", f"if(m==1) x q[{last}];", "reset q[0];", "h q[0];",
             f"cx q[0],q[{last}];", "measure q[0] -> c[0];", "measure q[1] -> c[1];",
             f"measure q[{last}] -> c[2];"]
    # Bits: 0 is m[0], 1..3 are c[0..2].
    steps += [("m", 0, 0), ("if", [(0, 1)], [("g", "x", [last], [])], []), ("r", 0), ("g", "h", [0], []),
              ("g", "cx", [0, last], []), ("m", 0, 1), ("m", 1, 2), ("m", last, 3)]
    return "\n".join(text) + "\n", steps, 4


def chi_square_against(counts, dist, shots):
    assert sum(counts.values()) == shots
    assert set(counts) <= {k for k, p in dist.items() if p > 1e-12}, (counts, dist)
    chi, categories = 0.0, 0
    for key, p in dist.items():
        if p * shots < 1e-9:
            continue
        categories += 1
        chi += (counts.get(key, 0) - shots * p) ** 2 / (shots * p)
    dof = categories - 1
    return chi, dof + 5 * math.sqrt(2 * max(dof, 1))


# (method, n, shots): sizes below and above the dense kernels' parallel
# threshold (8192 entries: 13 state-vector qubits, 7 density-matrix qubits).
SIZES = [
    (tavrin.SimulationType.Statevector, 6, 4000),
    (tavrin.SimulationType.Statevector, 14, 1000),
    (tavrin.SimulationType.DensityMatrix, 4, 3000),
    (tavrin.SimulationType.DensityMatrix, 7, 1000),
]


@pytest.mark.parametrize("method,n,shots", SIZES, ids=[f"{m.name}-{n}" for m, n, _ in SIZES])
def test_dynamic_counts_follow_the_branching_reference(method, n, shots):
    print("seed", SEED + n)
    text, steps, nbits = wide_program(n, SEED + n)
    config = tavrin.SimulatorConfig(simulation_type=method, seed=SEED + n)
    counts = tavrin.simple_execute(text, config, shots)["counts"]
    # The counts keys list creg m first, then c.
    dist = dynamic_distribution(n, nbits, steps)
    chi, bound = chi_square_against(counts, dist, shots)
    assert chi < bound, (chi, bound, counts, dist)


SCRIPT = textwrap.dedent("""
    import json, sys
    import tavrin
    programs = json.loads(sys.stdin.read())
    out = []
    for method in (tavrin.SimulationType.Statevector, tavrin.SimulationType.DensityMatrix):
        for text in programs:
            config = tavrin.SimulatorConfig(simulation_type=method, seed=%d)
            first = tavrin.simple_execute(text, config, 1500)["counts"]
            again = tavrin.simple_execute(text, config, 1500)["counts"]
            out.append([first, again])
    print(json.dumps(out))
""")


def test_seeded_dynamic_runs_do_not_depend_on_the_thread_count():
    print("seed", SEED)
    programs = [p[1] for p in DYNAMIC_PROGRAMS] + [wide_program(7, SEED)[0]]
    results = {}
    for threads in (1, 2, 4):
        env = dict(os.environ, OMP_NUM_THREADS=str(threads))
        run = subprocess.run([sys.executable, "-c", SCRIPT % SEED], input=json.dumps(programs), env=env,
                             capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stderr
        results[threads] = json.loads(run.stdout.strip().splitlines()[-1])
    for first, again in results[1]:
        assert first == again
        assert sum(first.values()) == 1500
    assert results[2] == results[1]
    assert results[4] == results[1]


@pytest.mark.parametrize("method", METHODS)
def test_unseeded_dynamic_runs_differ(method):
    text = wide_program(6, SEED)[0]
    config = tavrin.SimulatorConfig(simulation_type=method)
    runs = [tavrin.simple_execute(text, config, 400)["counts"] for _ in range(3)]
    assert all(sum(r.values()) == 400 for r in runs)
    assert runs[0] != runs[1] or runs[1] != runs[2]
