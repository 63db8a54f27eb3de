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

Mode --trotter: Trotter evolution (20 steps) at equal accuracy and its thread
scaling. At n = 24 both engines run every bond limit and truncation setting of
a small grid, and each run's error is taken against our state vector: the
largest deviation over all <Z_i> and <Z_i Z_i+1>. Per bond limit the peer's
error at threshold 1e-10 is the target and each engine takes its fastest n = 24
setting whose error is at most that. With those settings n = 50 and 100 are
timed on 1, 4 and 8 threads (bond 256 once, the rest best of 2), each thread
count in a child process of its own (OMP_NUM_THREADS is read at start; Aer gets
max_parallel_threads and mps_omp_threads), address space capped.

Aer drops, by default, every gate outside the backward light cone of the saved observables (its
enable_truncation option): with Z saved on two qubits of a 100-qubit chain most of the late gates never run, which
is why its time barely grows from n = 50 to 100. The timing rows show it as built and with that option off.

Run: python bench/python_mps.py --trotter

Mode --swap-test: two entangled chains of m qubits compared by a swap test on
an ancilla (n = 2m + 1 = 39, 71, 111), at bond limit 32 on one thread: our
default layout (meet at the cheapest bond), our fixed rule
(disable_optimized_swapping) and the peer. Errors are the largest deviation
over all <Z_i> from our untruncated run.

Run: python bench/python_mps.py --swap-test

Mode --circuits: a random-pair circuit (40 qubits, depth 20, bond 16, Z on qubit 0) and a quantum-volume-like one
(100 qubits, depth 10, bond 16), ours on OMP_NUM_THREADS=1 against Aer on one thread, alternated, best of three.

Run: OMP_NUM_THREADS=1 python bench/python_mps.py --circuits
"""

import os

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("MKL_NUM_THREADS", "1")

import json  # noqa: E402
import math  # noqa: E402
import resource  # noqa: E402
import subprocess  # noqa: E402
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


TROTTER_STEPS = 20
TROTTER_CHIS = (16, 64, 256)
TROTTER_THREADS = (1, 4, 8)
# (mode, threshold) grid for ours; the peer's only rule is a discarded weight.
OURS_SETTINGS = [("discarded_weight", t) for t in (1e-12, 1e-10, 1e-8, 1e-6)] + [
    ("relative_max", t) for t in (1e-6, 1e-4, 1e-3)
]
PEER_THRESHOLD = 1e-10
PEER_THRESHOLDS = (1e-12, 1e-10, 1e-8, 1e-6)
MEMORY_CAP_BYTES = 7 * 2**30


def z_observables(n):
    labels = ["I" * i + "Z" for i in range(n)]
    labels += ["I" * i + "ZZ" for i in range(n - 1)]
    return labels


def ours_trotter_config(chi, mode, threshold):
    return tavrin.SimulatorConfig(
        simulation_type=MPS,
        max_bond_dimension=chi,
        singular_value_threshold=threshold,
        truncation_mode=mode,
        seed=1,
    )


def ours_trotter(n, chi, mode, threshold, labels):
    circuit = ours_circuit(ising_steps(n, TROTTER_STEPS), False)
    result = circuit.estimate(labels, ours_trotter_config(chi, mode, threshold))
    return [float(v) for v in result["expectation_values"]], result.get("max_bond_dim_reached", 0)


def aer_trotter_backend(chi, threshold, threads, light_cone=True):
    """light_cone=False switches Aer's circuit truncation off: by default it drops every gate outside the backward
    light cone of the saved observables, which at n = 100 with two saved qubits skips most of the circuit's end."""
    return AerSimulator(
        enable_truncation=light_cone,
        method="matrix_product_state",
        matrix_product_state_max_bond_dimension=chi,
        matrix_product_state_truncation_threshold=threshold,
        max_parallel_threads=threads,
        mps_omp_threads=threads,
        max_parallel_experiments=1,
        max_parallel_shots=1,
    )


def aer_trotter(n, chi, threshold, threads, pairs, light_cone=True):
    """pairs: the qubit lists whose Z products are saved."""
    circuit = aer_circuit(n, ising_steps(n, TROTTER_STEPS), False)
    for k, qubits in enumerate(pairs):
        circuit.save_expectation_value(SparsePauliOp("Z" * len(qubits)), qubits, label=f"e{k}")
    data = aer_trotter_backend(chi, threshold, threads, light_cone).run(circuit, shots=1).result().data(0)
    return [float(data[f"e{k}"]) for k in range(len(pairs))]


def trotter_pairs(n):
    return [[i] for i in range(n)] + [[i, i + 1] for i in range(n - 1)]


def max_error(values, exact):
    return max(abs(a - b) for a, b in zip(values, exact))


def trotter_accuracy(n=24):
    """Errors of every setting against the state vector; returns the chosen
    settings per bond limit."""
    labels = z_observables(n)
    exact = [float(v) for v in ours_circuit(ising_steps(n, TROTTER_STEPS), False).estimate(
        labels, tavrin.SimulatorConfig())["expectation_values"]]
    print(f"accuracy at n={n}, {TROTTER_STEPS} steps, max |error| over <Z_i>, <Z_i Z_i+1>; load {os.getloadavg()}")
    print(f"{'chi':>4s} {'engine':6s} {'setting':26s} {'s':>7s} {'bond':>5s} {'error':>9s}")
    chosen = {}
    for chi in TROTTER_CHIS:
        peer_runs = []
        for threshold in PEER_THRESHOLDS:
            t, values = timed(lambda: aer_trotter(n, chi, threshold, 1, trotter_pairs(n)))
            peer_runs.append((threshold, t, max_error(values, exact)))
            print(f"{chi:4d} {'aer':6s} {'threshold ' + format(threshold, '.0e'):26s} {t:7.2f} {'':>5s} "
                  f"{peer_runs[-1][2]:9.2e}")
        ours_runs = []
        for mode, threshold in OURS_SETTINGS:
            t, (values, bond) = timed(lambda: ours_trotter(n, chi, mode, threshold, labels))
            ours_runs.append(((mode, threshold), t, max_error(values, exact)))
            print(f"{chi:4d} {'ours':6s} {mode + ' ' + format(threshold, '.0e'):26s} {t:7.2f} {bond:5d} "
                  f"{ours_runs[-1][2]:9.2e}")
        # Common target: the peer's error at its default-like threshold; each engine
        # then takes its fastest setting whose error is no worse than that.
        target = next(e for th, _, e in peer_runs if th == PEER_THRESHOLD) * (1 + 1e-3)
        peer_pick = min((r for r in peer_runs if r[2] <= target), key=lambda r: r[1])
        ours_fits = [r for r in ours_runs if r[2] <= target]
        ours_pick = min(ours_fits, key=lambda r: r[1]) if ours_fits else min(ours_runs, key=lambda r: r[2])
        chosen[chi] = {"mode": ours_pick[0][0], "threshold": ours_pick[0][1], "ours_error": ours_pick[2],
                       "peer_threshold": peer_pick[0], "peer_error": peer_pick[2]}
        print(f"  chi={chi}: ours {ours_pick[0][0]} {ours_pick[0][1]:.0e} (error {ours_pick[2]:.2e}), "
              f"aer {peer_pick[0]:.0e} (error {peer_pick[2]:.2e}), target {target:.2e}")
    return chosen


def trotter_timing_child(threads, chosen, repeats):
    """Runs in a child whose OMP_NUM_THREADS is `threads`; prints one JSON row per case."""
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_CAP_BYTES, MEMORY_CAP_BYTES))
    for n in (50, 100):
        mid = n // 2
        # A second qubit is saved beside the middle one: Aer 0.18 returns a
        # wrong middle <Z> at n = 100 (1.4e-10 against the bulk 1.4e-3 both
        # engines give at n = 50 to 99) when the middle qubit is its only
        # saved value, and the right one when another is saved too.
        labels = ["I" * mid + "Z", "I" * 10 + "Z"]
        for chi in TROTTER_CHIS:
            setting = chosen[str(chi)]
            best_ours = best_peer = best_full = math.inf
            for _ in range(repeats if chi < 256 else 1):  # alternated, best of `repeats`
                t, (values, bond) = timed(lambda: ours_trotter(n, chi, setting["mode"], setting["threshold"], labels))
                best_ours = min(best_ours, t)
                tp, peer_values = timed(lambda: aer_trotter(n, chi, setting["peer_threshold"], threads, [[mid], [10]]))
                best_peer = min(best_peer, tp)
                tf, _ = timed(lambda: aer_trotter(n, chi, setting["peer_threshold"], threads, [[mid], [10]], False))
                best_full = min(best_full, tf)
            row = {"n": n, "chi": chi, "threads": threads, "ours": best_ours, "peer": best_peer, "full": best_full,
                   "bond": bond,
                   "z_ours": values[0], "z_peer": peer_values[0], "load": os.getloadavg()}
            print(json.dumps(row), flush=True)


def trotter_main():
    if AerSimulator is None:
        sys.exit("the peer (qiskit-aer) is missing")
    if "--child" in sys.argv:
        threads = int(sys.argv[sys.argv.index("--child") + 1])
        chosen = json.loads(sys.argv[sys.argv.index("--chosen") + 1])
        trotter_timing_child(threads, chosen, int(sys.argv[sys.argv.index("--repeats") + 1]))
        return
    print(f"cores {os.cpu_count()}, load {os.getloadavg()}")
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_CAP_BYTES, MEMORY_CAP_BYTES))
    chosen = trotter_accuracy()
    repeats = 2
    rows = []
    for threads in TROTTER_THREADS:
        env = dict(os.environ, OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS=str(threads),
                   MKL_NUM_THREADS=str(threads))
        command = [sys.executable, os.path.abspath(__file__), "--trotter", "--child", str(threads),
                   "--chosen", json.dumps(chosen), "--repeats", str(repeats)]
        out = subprocess.run(command, env=env, capture_output=True, text=True, check=True).stdout
        rows += [json.loads(line) for line in out.splitlines() if line.startswith("{")]
    print(f"timing, {TROTTER_STEPS} steps, best of {repeats} alternated (bond 256: one run each); "
          "error = n=24 error of the same settings")
    print("aer s: Aer as built (it drops the gates outside the light cone of the two saved qubits); "
          "aer* s: with enable_truncation off, every gate run as ours runs them")
    print(f"{'n':>4s} {'chi':>4s} {'thr':>3s} {'ours s':>8s} {'aer s':>8s} {'ours/aer':>8s} {'aer* s':>8s} "
          f"{'ours/aer*':>9s} {'err ours':>9s} {'err aer':>9s} {'bond':>5s} {'|dZ|':>8s}  load")
    one = {(r["n"], r["chi"]): r for r in rows if r["threads"] == 1}
    for r in rows:
        c = chosen[r["chi"]] if r["chi"] in chosen else chosen[str(r["chi"])]
        print(f"{r['n']:4d} {r['chi']:4d} {r['threads']:3d} {r['ours']:8.3f} {r['peer']:8.3f} "
              f"{r['ours'] / r['peer']:8.2f} {r['full']:8.3f} {r['ours'] / r['full']:9.2f} {c['ours_error']:9.2e} {c['peer_error']:9.2e} {r['bond']:5d} "
              f"{abs(r['z_ours'] - r['z_peer']):8.1e}  {tuple(round(x, 1) for x in r['load'])}")
    for r in rows:
        if r["threads"] != 1:
            base = one[(r["n"], r["chi"])]
            print(f"speed-up {r['threads']}/1 threads n={r['n']} chi={r['chi']}: ours {base['ours'] / r['ours']:.2f}, "
                  f"aer {base['peer'] / r['peer']:.2f}, aer* {base['full'] / r['full']:.2f}")
    print(f"load after {os.getloadavg()}")


def swap_test_gates(m, seed=7):
    """ry on every chain qubit; along each chain (1..m, m+1..2m) an ryy and a
    cry between neighbours (both as cx and rotations); then h on qubit 0,
    cswap(0, i, i + m) for every i, h on qubit 0."""
    import numpy as np

    rng = np.random.default_rng(seed)
    gates = [("ry", (q,), float(rng.uniform(0, math.pi))) for q in range(1, 2 * m + 1)]
    for first in (1, m + 1):
        for q in range(first, first + m - 1):
            gates += [("rx", (q,), math.pi / 2), ("rx", (q + 1,), math.pi / 2), ("cx", (q, q + 1), None),
                      ("rz", (q + 1,), float(rng.uniform(0, math.pi))), ("cx", (q, q + 1), None),
                      ("rx", (q,), -math.pi / 2), ("rx", (q + 1,), -math.pi / 2)]
            theta = float(rng.uniform(0, math.pi))
            gates += [("ry", (q + 1,), theta / 2), ("cx", (q, q + 1), None), ("ry", (q + 1,), -theta / 2),
                      ("cx", (q, q + 1), None)]
    gates.append(("h", (0,), None))
    gates += [("cswap", (0, i, i + m), None) for i in range(1, m + 1)]
    gates.append(("h", (0,), None))
    return gates


def swap_test_main():
    import numpy as np

    chi = 32
    print(f"cores {os.cpu_count()}, threads per engine 1, load {os.getloadavg()}")
    print(f"swap test of two chains, bond limit {chi}; error = max |<Z_i> - untruncated|")
    for m in (19, 35, 55):
        n = 2 * m + 1
        gates = swap_test_gates(m)
        circuit = QuantumCircuit()
        for name, qubits, angle in gates:
            getattr(circuit, name)(*qubits, *(() if angle is None else (angle,)))
        labels = ["I" * q + "Z" + "I" * (n - q - 1) for q in range(n)]

        def ours(limit, **layout):
            config = tavrin.SimulatorConfig(simulation_type=MPS, max_bond_dimension=limit, seed=1, **layout)
            seconds, result = timed(lambda: tavrin.simple_estimate(circuit, labels, config))
            return seconds, np.array(result["expectation_values"]), result["max_bond_dim_reached"]

        _, exact, exact_bond = ours(1024)
        _, _, plain_bond = ours(1024, disable_optimized_swapping=True)
        print(f"n={n}: bond needed without a limit: default layout {exact_bond}, fixed rule {plain_bond}")
        t_default, v_default, _ = ours(chi)
        t_plain, v_plain, _ = ours(chi, disable_optimized_swapping=True)
        line = (f"  ours default {t_default:.3f} s, error {np.abs(v_default - exact).max():.3g}; "
                f"ours fixed rule {t_plain:.3f} s, error {np.abs(v_plain - exact).max():.3g}")
        if AerSimulator is not None:
            peer = aer_circuit(n, gates, False)
            for q in range(n):
                peer.save_expectation_value(SparsePauliOp("Z"), [q], label=f"z{q}")
            t_peer, result = timed(lambda: aer_backend(chi).run(peer, shots=1).result())
            v_peer = np.array([result.data(0)[f"z{q}"] for q in range(n)])
            line += (f"; peer {t_peer:.3f} s, error {np.abs(v_peer - exact).max():.3g}"
                     f"; ours/peer time: default {t_default / t_peer:.1f}, fixed rule {t_plain / t_peer:.1f}")
        print(line)
    print(f"load after {os.getloadavg()}")


# Mode --circuits: random circuits on one thread. Gates ("u3", (q,), (theta, phi, lam)) and ("cx", (a, b), None).
PAIR_QUBITS, PAIR_DEPTH, PAIR_CHI = 40, 20, 16
QV_QUBITS, QV_DEPTH, QV_CHI = 100, 10, 16
CHECK_QUBITS = 20


def random_u3(rng):
    return tuple(float(x) for x in rng.uniform(0, 2 * math.pi, 3))


def paired_u3_gates(n, depth, seed, cx_rounds):
    """Each layer: a random pairing of the qubits, then on each pair `cx_rounds` times a random U3 on both qubits
    and CX, and a random U3 on both again. One round is the random-pair circuit; three are a generic two-qubit
    unitary in its three-CX form, the quantum-volume-like circuit."""
    import numpy as np

    rng = np.random.default_rng(seed)
    gates = []
    for _ in range(depth):
        order = rng.permutation(n)
        for a, b in zip(order[0::2], order[1::2]):
            a, b = int(a), int(b)
            for _ in range(cx_rounds):
                gates += [("u3", (a,), random_u3(rng)), ("u3", (b,), random_u3(rng)), ("cx", (a, b), None)]
            gates += [("u3", (a,), random_u3(rng)), ("u3", (b,), random_u3(rng))]
    return gates


def random_pair_gates(n, depth, seed):
    return paired_u3_gates(n, depth, seed, 1)


def quantum_volume_gates(n, depth, seed):
    return paired_u3_gates(n, depth, seed, 3)


def ours_u3_circuit(gates):
    c = QuantumCircuit()
    for name, qubits, angles in gates:
        if name == "u3":
            c.u(qubits[0], *angles)
        else:
            c.cx(*qubits)
    return c


def aer_u3_circuit(n, gates, z_qubits):
    c = QiskitCircuit(n)
    for name, qubits, angles in gates:
        if name == "u3":
            c.u(*angles, qubits[0])
        else:
            c.cx(*qubits)
    for k, q in enumerate(z_qubits):
        c.save_expectation_value(SparsePauliOp("Z"), [q], label=f"e{k}")
    return c


def ours_u3_estimate(gates, n, z_qubits, chi):
    labels = ["I" * q + "Z" for q in z_qubits]
    config = tavrin.SimulatorConfig(simulation_type=MPS, max_bond_dimension=chi, singular_value_threshold=THRESHOLD,
                                    truncation_mode="discarded_weight", seed=1)
    result = ours_u3_circuit(gates).estimate(labels, config)
    return [float(v) for v in result["expectation_values"]], result.get("max_bond_dim_reached", 0)


def aer_u3_estimate(gates, n, z_qubits, chi, truncation):
    backend = aer_backend(chi)
    backend.set_options(enable_truncation=truncation)
    data = backend.run(aer_u3_circuit(n, gates, z_qubits), shots=1).result().data(0)
    return [float(data[f"e{k}"]) for k in range(len(z_qubits))]


def circuits_main():
    """Random-pair (40 qubits, depth 20, bond 16, Z on qubit 0) and quantum-volume-like (100 qubits, bond 16)
    circuits, ours on one OpenMP thread against Aer's MPS on one thread. Aer drops every gate outside the
    backward light cone of the saved observables unless enable_truncation is off; both forms are timed. Equal
    error: the same generator at 20 qubits against our state vector, <Z_q> on every qubit."""
    if AerSimulator is None:
        sys.exit("the peer (qiskit-aer) is missing")
    print(f"cores {os.cpu_count()}, OMP_NUM_THREADS {os.environ.get('OMP_NUM_THREADS')}, aer max_parallel_threads 1, "
          f"load {os.getloadavg()}")
    cases = [("random pairs", random_pair_gates, PAIR_QUBITS, PAIR_DEPTH, PAIR_CHI, [0]),
             ("quantum volume", quantum_volume_gates, QV_QUBITS, QV_DEPTH, QV_CHI, [0, QV_QUBITS // 2])]
    for name, make, n, depth, chi, z_qubits in cases:
        small = make(CHECK_QUBITS, depth, seed=7)
        all_qubits = list(range(CHECK_QUBITS))
        exact = [float(v) for v in ours_u3_circuit(small).estimate(
            ["I" * q + "Z" for q in all_qubits], tavrin.SimulatorConfig())["expectation_values"]]
        ours_small, _ = ours_u3_estimate(small, CHECK_QUBITS, all_qubits, chi)
        aer_small = aer_u3_estimate(small, CHECK_QUBITS, all_qubits, chi, False)
        print(f"{name}: n={CHECK_QUBITS} depth {depth} bond {chi}, max |<Z_q> error| ours "
              f"{max_error(ours_small, exact):.2e} aer {max_error(aer_small, exact):.2e}")
        gates = make(n, depth, seed=11)
        best = {"ours": math.inf, "aer": math.inf, "aer_full": math.inf}
        for _ in range(3):  # alternated, best of three
            t, (ours_values, bond) = timed(lambda: ours_u3_estimate(gates, n, z_qubits, chi))
            best["ours"] = min(best["ours"], t)
            t, aer_values = timed(lambda: aer_u3_estimate(gates, n, z_qubits, chi, True))
            best["aer"] = min(best["aer"], t)
            t, aer_full_values = timed(lambda: aer_u3_estimate(gates, n, z_qubits, chi, False))
            best["aer_full"] = min(best["aer_full"], t)
        print(f"{name}: n={n} depth {depth} bond {chi} (reached {bond}): ours {best['ours']:.3f} s, aer "
              f"{best['aer']:.3f} s (light cone only), {best['aer_full']:.3f} s (every gate); ours/aer "
              f"{best['ours'] / best['aer']:.2f} and {best['ours'] / best['aer_full']:.2f}; <Z> ours "
              f"{ours_values} aer {aer_values} {aer_full_values}; load {os.getloadavg()}")


if __name__ == "__main__":
    if "--trotter" in sys.argv:
        trotter_main()
    elif "--swap-test" in sys.argv:
        swap_test_main()
    elif "--circuits" in sys.argv:
        circuits_main()
    else:
        main()
