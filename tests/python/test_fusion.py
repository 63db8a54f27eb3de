"""Gate fusion against the unfused run: the same seeded programs in two
processes, one with TAVRIN_FUSION=0 (read once at start), one with fusion on,
on the state vector and the density matrix, at sizes above the cost model's
threshold (fused) and below it; with mid-circuit measurements, resets,
conditions and noise channels between the gates."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest

SEED = 20261216

WORKER = r"""
import json, math, sys
import numpy as np
import tavrin
from tavrin.circuits import QuantumCircuit
from conftest import GATES, random_circuit

seed = int(sys.argv[1])
rng = np.random.default_rng(seed)
SV, DM = tavrin.SimulationType.Statevector, tavrin.SimulationType.DensityMatrix
out = {}


def dynamic_circuit(n, depth):
    # Gates of every kind with measurements and resets between them.
    c = QuantumCircuit()
    bit = 0
    for k in range(depth):
        name, arity, nparams = GATES[int(rng.integers(0, len(GATES)))]
        qubits = [int(q) for q in rng.choice(n, arity, replace=False)]
        params = [float(a) for a in rng.uniform(-math.pi, math.pi, nparams)]
        getattr(c, name)(*qubits, *params)
        roll = rng.random()
        if roll < 0.04:
            c.measure([(int(rng.integers(0, n)), bit)])
            bit += 1
        elif roll < 0.07:
            c.reset(int(rng.integers(0, n)))
    c.measure_all()
    return c


def qasm_program(n, depth):
    # Rotations and entanglers with measured bits steering later gates.
    lines = ['OPENQASM 2.0;', 'include "qelib1.inc";', f'qreg q[{n}];', f'creg c[{n}];']
    for k in range(depth):
        a, b = (int(x) for x in rng.choice(n, 2, replace=False))
        lines.append(f'ry({rng.uniform(-3, 3):.6f}) q[{a}];')
        lines.append(f'cx q[{a}],q[{b}];')
        lines.append(f'rz({rng.uniform(-3, 3):.6f}) q[{b}];')
        if k % 9 == 4:
            lines.append(f'measure q[{a}] -> c[{a}];')
            lines.append(f'if (c == {1 << a}) h q[{b}];')
            lines.append(f'reset q[{a}];')
    lines.append('measure q -> c;')
    return '\n'.join(lines) + '\n'


# Probabilities, expectation values and (state vector) amplitudes of one run.
def record(label, method, circuit, n):
    config = tavrin.SimulatorConfig(simulation_type=method, seed=seed)
    paulis = ["".join(rng.choice(list("IXYZ"), n)) for _ in range(6)]
    out[label + " probabilities"] = list(tavrin.get_probabilities(circuit, config))
    out[label + " expectations"] = list(circuit.estimate(paulis, config)["expectation_values"])
    if method == SV:
        psi = np.asarray(tavrin.get_statevector(circuit, config))
        out[label + " amplitudes"] = [float(x) for x in np.concatenate([psi.real, psi.imag])]
    return config


for label, method, n, depth in [("sv-large", SV, 14, 60), ("sv-small", SV, 6, 40),
                                ("dm-large", DM, 7, 40), ("dm-small", DM, 4, 30)]:
    circuit, _ = random_circuit(rng, n, depth)
    config = record(label, method, circuit, n)
    out[label + " dynamic counts"] = dynamic_circuit(n, depth).execute(config, 12)["counts"]
    out[label + " qasm counts"] = tavrin.simple_execute(qasm_program(n, depth // 4), config, 12)["counts"]

# Exact noise channels between the gates of a density-matrix run.
nm = tavrin.NoiseModel()
for q in range(6):
    nm.set_1q_gate_depolarizing(q, 0.01 * (q + 1))
    nm.set_t1(q, 0.03)
nm.set_2q_gate_depolarizing(0, 0.02)
circuit = dynamic_circuit(6, 30)
config = tavrin.SimulatorConfig(simulation_type=DM, seed=seed)
out["dm noisy counts"] = tavrin.noisy_execute(circuit, nm, config, shots=16, noise_realizations=2, seed=seed)["counts"]

# Quantum Fourier transforms after a layer of rotations: runs of controlled
# phases that the fused run applies as diagonal blocks.
def qft_circuit(n):
    c = QuantumCircuit()
    for q in range(n):
        c.ry(q, 0.3 + 0.11 * q)
    for q in range(n):
        c.h(q)
        for j in range(q + 1, n):
            c.cp(j, q, math.pi / 2 ** (j - q))
    return c


for label, method, n in [("sv-qft", SV, 15), ("dm-qft", DM, 7), ("sv-qft-small", SV, 6)]:
    record(label, method, qft_circuit(n), n)
print(json.dumps(out))
"""


def run(fusion):
    env = dict(os.environ)
    env["TAVRIN_FUSION"] = fusion
    env["PYTHONPATH"] = os.path.dirname(__file__) + os.pathsep + env.get("PYTHONPATH", "")
    done = subprocess.run([sys.executable, "-c", WORKER, str(SEED)], env=env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_fused_runs_equal_unfused_runs():
    print("seed", SEED)
    plain, fused = run("0"), run("1")
    assert plain.keys() == fused.keys()
    for key in plain:
        if "counts" in key:
            # Seeded measurement streams see the same probabilities (to
            # rounding), so they draw the same outcomes.
            assert plain[key] == fused[key], key
        else:
            np.testing.assert_allclose(fused[key], plain[key], rtol=0, atol=1e-10, err_msg=key)
