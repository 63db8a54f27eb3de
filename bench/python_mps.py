"""Matrix-product-state benchmark: tavrin against Qiskit Aer's
matrix_product_state method and quimb's CircuitMPS, in one run, at equal bond
limit and truncation threshold (discarded weight 1e-10 for all three).

Cases: 1D transverse-field Ising Trotter evolution (n = 24 checked against our
state vector, 50 and 100 qubits; bond limits 16, 64 and 256), a 100-qubit GHZ
state sampled 1024 times, and 10^4 samples of a state at bond dimension 64.
Aer's gates p, cp, rx, h and cx are run as built (no transpilation, whose
default target stops at 63 qubits). Every engine runs on one thread (BLAS and OpenMP pinned to 1 below), so the
ratios compare the engines, not the thread pools.

Run: python bench/python_mps.py [--quick]
"""

import os

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("MKL_NUM_THREADS", "1")

import math  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

import tavrin  # noqa: E402
from tavrin.circuits import QuantumCircuit  # noqa: E402

try:
    from qiskit import QuantumCircuit as QiskitCircuit  # noqa: E402
    from qiskit.quantum_info import SparsePauliOp  # noqa: E402
    from qiskit_aer import AerSimulator  # noqa: E402
except ImportError:  # pragma: no cover - peer missing
    AerSimulator = None
try:
    import quimb as qu  # noqa: E402
    import quimb.tensor as qtn  # noqa: E402
except ImportError:  # pragma: no cover - peer missing
    qtn = None

THRESHOLD = 1e-10
# quimb draws its samples one sweep per shot at a fixed cost each; it is timed
# on fewer shots and scaled, which keeps the run within minutes.
QUIMB_SHOTS = 256
QUIMB_NOTE = f" (quimb: {QUIMB_SHOTS} shots, scaled)"
J, H_FIELD, DT = 1.0, 1.0, 0.25
MPS = tavrin.SimulationType.MatrixProductState


def ising_steps(n, steps):
    """The gate list of `steps` first-order Trotter steps of
    H = -J sum Z_i Z_i+1 - h sum X_i from |0...0>: exp(i J dt ZZ) on every bond
    as p(a) p(a) cp(-2a) with a = -2 J dt (equal up to a global phase), then
    rx(-2 h dt) on every qubit."""
    a = -2 * J * DT
    gates = []
    for _ in range(steps):
        for start in (0, 1):
            for q in range(start, n - 1, 2):
                gates += [("p", (q,), a), ("p", (q + 1,), a), ("cp", (q, q + 1), -2 * a)]
        gates += [("rx", (q,), -2 * H_FIELD * DT) for q in range(n)]
    return gates


def ghz_gates(n):
    return [("h", (0,), None)] + [("cx", (q - 1, q), None) for q in range(1, n)]


def ours_circuit(gates, measure):
    c = QuantumCircuit()
    for name, qubits, angle in gates:
        if angle is None:
            getattr(c, name)(*qubits)
        else:
            getattr(c, name)(*qubits, angle)
    if measure:
        c.measure_all()
    return c


def ours_config(chi, seed=1):
    return tavrin.SimulatorConfig(
        simulation_type=MPS,
        max_bond_dimension=chi,
        singular_value_threshold=THRESHOLD,
        truncation_mode="discarded_weight",
        seed=seed,
    )


def aer_circuit(n, gates, measure, observable_qubit=None):
    c = QiskitCircuit(n)
    for name, qubits, angle in gates:
        if angle is None:
            getattr(c, name)(*qubits)
        else:
            getattr(c, name)(angle, *qubits)
    if observable_qubit is not None:
        c.save_expectation_value(SparsePauliOp("Z"), [observable_qubit])
    if measure:
        c.measure_all()
    return c


def aer_backend(chi):
    return AerSimulator(
        method="matrix_product_state",
        matrix_product_state_max_bond_dimension=chi,
        matrix_product_state_truncation_threshold=THRESHOLD,
        max_parallel_threads=1,
        max_parallel_experiments=1,
        max_parallel_shots=1,
    )


QUIMB_NAMES = {"p": "U1", "cp": "CU1", "rx": "RX", "h": "H", "cx": "CX"}


def quimb_state(n, gates, chi):
    c = qtn.CircuitMPS(n, max_bond=chi, cutoff=THRESHOLD, gate_opts={"cutoff_mode": "rsum2"})
    for name, qubits, angle in gates:
        if angle is None:
            c.apply_gate(QUIMB_NAMES[name], *qubits)
        else:
            c.apply_gate(QUIMB_NAMES[name], angle, *qubits)
    return c


def timed(fn):
    start = time.perf_counter()
    value = fn()
    return time.perf_counter() - start, value


def ising_case(n, chi, steps, rows, check=False):
    gates = ising_steps(n, steps)
    mid = n // 2
    observable = "I" * mid + "Z"
    t_ours, result = timed(lambda: ours_circuit(gates, False).estimate([observable], ours_config(chi)))
    ours_value = result["expectation_values"][0]
    note = f"bond {result.get('max_bond_dim_reached', 0)}"
    if check:
        exact = ours_circuit(gates, False).estimate([observable], tavrin.SimulatorConfig())
        note += f", |<Z>-sv| {abs(ours_value - exact['expectation_values'][0]):.1e}"
    peers = {}
    if AerSimulator is not None:
        backend = aer_backend(chi)
        circuit = aer_circuit(n, gates, False, mid)
        t_aer, res = timed(lambda: backend.run(circuit, shots=1).result())
        peers["aer"] = (t_aer, float(res.data(0)["expectation_value"]))
    if qtn is not None:

        def run_quimb():
            state = quimb_state(n, gates, chi)
            return state.local_expectation(qu.pauli("Z"), mid).real

        peers["quimb"] = timed(run_quimb)
    for peer, (t_peer, value) in peers.items():
        note_peer = f"{note}, <Z> ours {ours_value:+.6f} {peer} {value:+.6f}"
        rows.append((f"Ising n={n} chi={chi} steps={steps}", peer, t_ours, t_peer, note_peer))


def ghz_case(n, shots, rows):
    gates = ghz_gates(n)
    t_ours, result = timed(lambda: ours_circuit(gates, True).execute(ours_config(64), shots))
    note = f"{len(result['counts'])} outcomes"
    if AerSimulator is not None:
        backend = aer_backend(64)
        circuit = aer_circuit(n, gates, True)
        t_aer, _ = timed(lambda: backend.run(circuit, shots=shots).result())
        rows.append((f"GHZ n={n} shots={shots}", "aer", t_ours, t_aer, note))
    if qtn is not None:
        state = quimb_state(n, gates, 64)
        t_q, _ = timed(lambda: list(state.sample(QUIMB_SHOTS, seed=1)))
        rows.append((f"GHZ n={n} shots={shots}", "quimb", t_ours, t_q * shots / QUIMB_SHOTS, note + QUIMB_NOTE))


def sampling_case(n, chi, steps, shots, rows):
    """Sampling cost alone: the run with `shots` minus the run with one shot."""
    gates = ising_steps(n, steps)
    circuit = ours_circuit(gates, True)
    t1, _ = timed(lambda: circuit.execute(ours_config(chi), 1))
    tn, result = timed(lambda: circuit.execute(ours_config(chi), shots))
    t_ours = max(tn - t1, 1e-9)
    note = f"bond {result.get('max_bond_dim_reached', 0)}, sampling only"
    if AerSimulator is not None:
        backend = aer_backend(chi)
        qc = aer_circuit(n, gates, True)
        a1, _ = timed(lambda: backend.run(qc, shots=1).result())
        an, _ = timed(lambda: backend.run(qc, shots=shots).result())
        rows.append((f"sampling n={n} chi={chi} shots={shots}", "aer", t_ours, max(an - a1, 1e-9), note))
    if qtn is not None:
        state = quimb_state(n, gates, chi)
        t_q, _ = timed(lambda: list(state.sample(QUIMB_SHOTS, seed=1)))
        rows.append(
            (f"sampling n={n} chi={chi} shots={shots}", "quimb", t_ours, t_q * shots / QUIMB_SHOTS, note + QUIMB_NOTE)
        )


def main():
    quick = "--quick" in sys.argv
    rows = []
    print(f"cores {os.cpu_count()}, threads per engine 1, load {os.getloadavg()}")
    print("peers:", "aer" if AerSimulator else "(aer missing)", "quimb" if qtn else "(quimb missing)")
    steps = 4 if quick else 16
    ising_case(24, 256, steps, rows, check=True)
    for n in (50, 100):
        for chi in (16, 64, 256):
            if quick and chi == 256:
                continue
            ising_case(n, chi, steps, rows)
    ghz_case(100, 1024, rows)
    sampling_case(50, 64, steps, 10000, rows)
    print(f"{'case':40s} {'peer':6s} {'ours s':>9s} {'peer s':>9s} {'ours/peer':>9s}  notes")
    for case, peer, t_ours, t_peer, note in rows:
        print(f"{case:40s} {peer:6s} {t_ours:9.3f} {t_peer:9.3f} {t_ours / t_peer:9.2f}  {note}")
    print(f"load after {os.getloadavg()}")


if __name__ == "__main__":
    main()
