"""Pauli propagation through the Python surface, against pauli-prop and qiskit-addon-obp.

Kicked-Ising circuits: each Trotter step is RX(theta_h) on every qubit followed by
RZZ(theta_J) on every edge of the lattice (ours as CX, RZ, CX; the peers take
rzz). Lattices: a 1D chain of --chain qubits and the 127-qubit heavy-hex layout.
One local observable, Z on a middle qubit, for 5, 10 and 20 steps and the
coefficient cuts 1e-2, 1e-3, 1e-4:

  * ours: `estimate` with SimulationType.PauliPropagator, pp_coefficient_threshold
    = cut, trims and merging of equal strings every --period operator positions;
  * pauli-prop: propagate_through_circuit (Heisenberg frame) with atol = cut;
  * qiskit-addon-obp: backpropagate over one slice per layer with an operator
    budget whose atol = cut (terms merged and cut after every slice).

The exact value comes from our state vector on the light-cone window (the 2s+1
chain qubits around the observable) when that window has at most 24 qubits;
"err" is |value - exact|. Ratios are ours / peer (below 1: we are faster). A run
that exceeds --budget seconds skips the harder cases of that engine.

Sampling rows: shots of --sample-qubits middle qubits of a --sample-chain-qubit
chain (merging and trims every --period positions, cut --sample-cut), ours with
1 shot and with --shots shots, and the ratio of the two; the yardstick is
qiskit-aer's state vector on the light-cone window only (the measured qubits
and `steps` more on each side), sampled as many shots. "check" compares each
engine's counts with the exact marginals (our state vector on that window) at
5 sigma.

    python3 bench/python_pauli_propagation.py [--chain 100] [--period 4]
    python3 bench/python_pauli_propagation.py --sampling-only [--shots 200]

--deep prints only the deep-chain rows (6 to 12 steps, exact value from the
state vector on windows of up to 25 qubits): each engine at a ladder of cuts
with its error, then ours at the first cut whose error is at most the peer's
against the peer's time at its cut (time at equal error). Run it under a
memory cap (for example `ulimit -d 4000000`): ours refuses lists past it and
the row says so.
"""

import argparse
import datetime
import math
import os
import platform
import time

import numpy as np

import tavrin
from tavrin.circuits import QuantumCircuit

THETA_H = 0.6
THETA_J = -math.pi / 2


def heavy_hex_127():
    """Edges of the 127-qubit heavy-hex layout: seven rows joined by bridge qubits."""
    rows, bridges, edges = [], [], []
    q = 0
    sizes = [14, 15, 15, 15, 15, 15, 14]
    for r, size in enumerate(sizes):
        first_col = 1 if r == 6 else 0
        rows.append({first_col + i: q + i for i in range(size)})
        q += size
        if r < 6:
            cols = (0, 4, 8, 12) if r % 2 == 0 else (2, 6, 10, 14)
            bridges.append({c: q + i for i, c in enumerate(cols)})
            q += 4
    assert q == 127
    for row in rows:
        cols = sorted(row)
        edges += [(row[a], row[b]) for a, b in zip(cols, cols[1:])]
    for r, bridge in enumerate(bridges):
        for c, b in bridge.items():
            edges += [(rows[r][c], b), (b, rows[r + 1][c])]
    return 127, edges, 62


def chain(n):
    return n, [(i, i + 1) for i in range(n - 1)], n // 2


def ours_circuit(n, edges, steps):
    c = QuantumCircuit()
    for _ in range(steps):
        for q in range(n):
            c.rx(q, THETA_H)
        for a, b in edges:
            c.cx(a, b)
            c.rz(b, THETA_J)
            c.cx(a, b)
    return c


def observable(n, q):
    return "I" * q + "Z" + "I" * (n - q - 1)


def run_ours(n, edges, target, steps, cut, period):
    circuit = ours_circuit(n, edges, steps)
    config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.PauliPropagator)
    config.pp_coefficient_threshold = cut
    config.pp_steps_between_trims = period
    config.pp_steps_between_deduplications = period
    start = time.perf_counter()
    value = circuit.estimate([observable(n, target)], config)["expectation_values"][0]
    return time.perf_counter() - start, value


def exact_chain(n, target, steps, max_window=24):
    lo, hi = max(0, target - steps), min(n - 1, target + steps)
    w = hi - lo + 1
    if w > max_window:
        return None
    circuit = ours_circuit(w, [(i, i + 1) for i in range(w - 1)], steps)
    config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.Statevector)
    return circuit.estimate([observable(w, target - lo)], config)["expectation_values"][0]


def qiskit_layers(n, edges, steps):
    from qiskit import QuantumCircuit as QC

    layers = []
    for _ in range(steps):
        rx = QC(n)
        for q in range(n):
            rx.rx(THETA_H, q)
        zz = QC(n)
        for a, b in edges:
            zz.rzz(THETA_J, a, b)
        layers += [rx, zz]
    return layers


def zero_state_value(op):
    paulis = op.paulis
    keep = ~np.any(paulis.x, axis=1)
    return float(np.real(np.sum(op.coeffs[keep] * (-1j) ** paulis.phase[keep])))


def run_pauli_prop(n, edges, target, steps, cut):
    from qiskit.quantum_info import SparsePauliOp
    from pauli_prop import propagate_through_circuit

    layers = qiskit_layers(n, edges, steps)
    circuit = layers[0].copy()
    for layer in layers[1:]:
        circuit.compose(layer, inplace=True)
    obs = SparsePauliOp.from_sparse_list([("Z", [target], 1.0)], n)
    start = time.perf_counter()
    # It preallocates max_terms; 2^22 terms is far above what these cuts keep.
    evolved, _ = propagate_through_circuit(obs, circuit, 2**22, cut, "h")
    return time.perf_counter() - start, zero_state_value(evolved)


def run_obp(n, edges, target, steps, cut):
    from qiskit.quantum_info import SparsePauliOp
    from qiskit_addon_obp import backpropagate
    from qiskit_addon_obp.utils.simplify import OperatorBudget

    slices = qiskit_layers(n, edges, steps)
    obs = SparsePauliOp.from_sparse_list([("Z", [target], 1.0)], n)
    start = time.perf_counter()
    result, remaining, _ = backpropagate(obs, slices, operator_budget=OperatorBudget(atol=cut))
    elapsed = time.perf_counter() - start
    assert not remaining
    return elapsed, zero_state_value(result[0])


def best_of(fn, repeats):
    best = None
    for _ in range(repeats):
        t, v = fn()
        best = (t, v) if best is None or t < best[0] else best
    return best


def deep_rows(args):
    """Deep chains at equal error: each engine at a ladder of cuts, each one's
    error against the exact light-cone value, and ours at the first cut whose
    error is at most the peer's, against the peer's time."""
    n, edges, target = chain(args.chain)
    print(f"\n## deep chain {n}, local Z, ours trims and merges every {args.period} positions; "
          f"threads: ours {os.cpu_count()} (pool; serial while merging), pauli-prop as installed")
    print("| steps | exact | engine | cut | s (best of %d) | err | load |" % args.repeats)
    print("|---|---|---|---|---|---|---|")
    summary = []
    for steps in args.deep_steps:
        # 2s+1 qubits: 25 at 12 steps, a 512 MiB state vector.
        exact = exact_chain(n, target, steps, max_window=25)
        runs = {"ours": [], "pauli-prop": []}
        for cut_ours, cut_peer in zip(args.deep_cuts_ours, args.deep_cuts_peer):
            # Alternated: ours at a cut, then the peer at its cut.
            for name, cut, fn in (("ours", cut_ours, lambda c: run_ours(n, edges, target, steps, c, args.period)),
                                  ("pauli-prop", cut_peer, lambda c: run_pauli_prop(n, edges, target, steps, c))):
                if cut is None or cut <= 0 or (name == "pauli-prop" and "pauli-prop" not in PEERS):
                    continue
                try:
                    t, v = best_of(lambda: fn(cut), args.repeats)
                except MemoryError as error:
                    # Ours refuses lists past its memory limit (run the bench under a cap).
                    print(f"| {steps} | - | {name} | {cut:g} | memory | - | {os.getloadavg()[0]:.1f} | "
                          f"{str(error)[:90]}", flush=True)
                    continue
                err = abs(v - exact) if exact is not None else float("nan")
                runs[name].append((cut, t, err))
                print(f"| {steps} | {'-' if exact is None else f'{exact:.6f}'} | {name} | {cut:g} | {t:.3f} | "
                      f"{err:.1e} | {os.getloadavg()[0]:.1f} |", flush=True)
        for cut_p, t_p, err_p in runs["pauli-prop"]:
            match = next(((c, t, e) for c, t, e in runs["ours"] if e <= err_p), None)
            if match is not None:
                summary.append((steps, cut_p, t_p, err_p) + match)
    print("\n| steps | pauli-prop cut | s | err | ours cut (first with err <= peer's) | s | err | ours/pauli-prop |")
    print("|---|---|---|---|---|---|---|---|")
    for steps, cp, tp, ep, co, to, eo in summary:
        print(f"| {steps} | {cp:g} | {tp:.3f} | {ep:.1e} | {co:g} | {to:.3f} | {eo:.1e} | {to / tp:.2f} |")
    print(f"load at the end {os.getloadavg()[0]:.1f}")


PEERS = set()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--chain", type=int, default=100)
    parser.add_argument("--period", type=int, default=4, help="trim and merge every this many operator positions")
    parser.add_argument("--steps", type=int, nargs="+", default=[5, 10, 20])
    parser.add_argument("--cuts", type=float, nargs="+", default=[1e-2, 1e-3, 1e-4])
    parser.add_argument("--budget", type=float, default=60.0, help="seconds; a slower run skips harder cases")
    parser.add_argument("--sampling-only", action="store_true", help="only the sampling rows")
    parser.add_argument("--sample-chain", type=int, default=60)
    parser.add_argument("--sample-qubits", type=int, default=3)
    parser.add_argument("--sample-steps", type=int, nargs="+", default=[5, 10])
    parser.add_argument("--sample-cut", type=float, default=1e-3)
    parser.add_argument("--shots", type=int, default=200)
    parser.add_argument("--deep", action="store_true", help="only the deep-chain rows at equal error")
    parser.add_argument("--deep-steps", type=int, nargs="+", default=[6, 8, 10, 12])
    parser.add_argument("--deep-cuts-ours", type=float, nargs="+", default=[1e-4, 5e-5, 3.5e-5, 2.5e-5, 1.25e-5])
    parser.add_argument("--deep-cuts-peer", type=float, nargs="+", default=[1e-4, 5e-5, 0, 0, 0],
                        help="paired with --deep-cuts-ours; 0 skips the peer at that rung")
    parser.add_argument("--repeats", type=int, default=2,
                        help="best of this many runs, in the sampling rows (alternated) and the deep rows")
    args = parser.parse_args()
    if args.sampling_only:
        sampling_rows(args)
        return

    peers = {}
    try:
        import pauli_prop  # noqa: F401

        peers["pauli-prop"] = run_pauli_prop
        PEERS.add("pauli-prop")
    except ImportError:
        print("pauli-prop not installed: skipped")
    try:
        import qiskit_addon_obp  # noqa: F401

        peers["obp"] = run_obp
    except ImportError:
        print("qiskit-addon-obp not installed: skipped")

    print(f"# {datetime.datetime.utcnow():%Y-%m-%d %H:%M} UTC, {platform.processor() or platform.machine()}, "
          f"{os.cpu_count()} cores (our pool: all of them), load {os.getloadavg()[0]:.1f}")
    if args.deep:
        deep_rows(args)
        return
    print(f"theta_h = {THETA_H}, theta_J = {THETA_J:.4f}; ours trims and merges every {args.period} positions")
    header = "| lattice | steps | cut | exact | ours s | ours err |"
    for name in peers:
        header += f" {name} s | {name} err | ours/{name} |"
    print(header)
    print("|" + "---|" * (header.count("|") - 1))

    for lattice, (n, edges, target) in (("chain", chain(args.chain)), ("heavy-hex", heavy_hex_127())):
        slow = set()
        for steps in args.steps:
            exact = exact_chain(n, target, steps) if lattice == "chain" else None
            for cut in args.cuts:
                row = {}
                runners = {"ours": lambda: run_ours(n, edges, target, steps, cut, args.period)}
                for name, fn in peers.items():
                    runners[name] = lambda fn=fn: fn(n, edges, target, steps, cut)
                for name, fn in runners.items():
                    if name in slow:
                        row[name] = None
                        continue
                    t, v = fn()
                    row[name] = (t, v)
                    if t > args.budget:
                        slow.add(name)
                reference = exact
                err = lambda r: "-" if r is None or reference is None else f"{abs(r[1] - reference):.1e}"
                tm = lambda r: "skipped" if r is None else f"{r[0]:.3f}"
                line = (f"| {lattice} {n} | {steps} | {cut:g} | {'-' if exact is None else f'{exact:.6f}'} | "
                        f"{tm(row['ours'])} | {err(row['ours'])} |")
                for name in peers:
                    ratio = "-" if row[name] is None or row["ours"] is None else f"{row['ours'][0] / row[name][0]:.3f}"
                    line += f" {tm(row[name])} | {err(row[name])} | {ratio} |"
                if reference is None and row["ours"] is not None:
                    line += f" value {row['ours'][1]:.6f}"
                print(line, flush=True)
    print(f"load at the end {os.getloadavg()[0]:.1f}")
    sampling_rows(args)


def sampled_window(n, steps, measured):
    """The measured qubits and `steps` more on each side: the light cone of the
    measured qubits after `steps` kicked-Ising steps on the chain."""
    return max(0, measured[0] - steps), min(n - 1, measured[-1] + steps)


def run_ours_sampling(n, steps, measured, shots, cut, period):
    circuit = ours_circuit(n, chain(n)[1], steps)
    circuit.measure([(q, bit) for bit, q in enumerate(measured)])
    config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.PauliPropagator, seed=11)
    config.pp_coefficient_threshold = cut
    config.pp_steps_between_trims = period
    config.pp_steps_between_deduplications = period
    start = time.perf_counter()
    counts = circuit.execute(config, shots)["counts"]
    elapsed = time.perf_counter() - start
    # Character b of a key is the outcome of measured[b].
    return elapsed, {sum(1 << b for b, ch in enumerate(key) if ch == "1"): v for key, v in counts.items()}


def exact_marginals(n, steps, measured):
    low, high = sampled_window(n, steps, measured)
    w = high - low + 1
    circuit = ours_circuit(w, [(i, i + 1) for i in range(w - 1)], steps)
    config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.Statevector)
    joint = np.zeros(2 ** len(measured))
    for index, p in enumerate(tavrin.get_probabilities(circuit, config)):
        joint[sum(((index >> (q - low)) & 1) << b for b, q in enumerate(measured))] += p
    return joint


def run_aer_window_sampling(n, steps, measured, shots):
    from qiskit import QuantumCircuit as QC
    from qiskit_aer import AerSimulator

    low, high = sampled_window(n, steps, measured)
    w = high - low + 1
    qc = QC(w, len(measured))
    for _ in range(steps):
        for q in range(w):
            qc.rx(THETA_H, q)
        for a in range(w - 1):
            qc.cx(a, a + 1)
            qc.rz(THETA_J, a + 1)
            qc.cx(a, a + 1)
    for b, q in enumerate(measured):
        qc.measure(q - low, b)
    sim = AerSimulator(method="statevector", seed_simulator=11)
    start = time.perf_counter()
    counts = sim.run(qc, shots=shots).result().get_counts()
    elapsed = time.perf_counter() - start
    # Aer's keys put classical bit 0 last.
    return elapsed, {int(key, 2): v for key, v in counts.items()}


def counts_follow(counts, joint, shots):
    return sum(counts.values()) == shots and all(
        abs(counts.get(i, 0) - shots * p) <= 5 * math.sqrt(shots * p * (1 - p)) + 1 for i, p in enumerate(joint))


def sampling_rows(args):
    n, k, shots = args.sample_chain, args.sample_qubits, args.shots
    measured = list(range(n // 2 - k // 2, n // 2 - k // 2 + k))
    try:
        import qiskit_aer  # noqa: F401

        have_aer = True
    except ImportError:
        have_aer = False
        print("qiskit-aer not installed: no yardstick")
    print()
    print(f"# sampling {k} qubits {measured} of a {n}-qubit kicked-Ising chain, cut {args.sample_cut:g}, merging and "
          f"trims every {args.period} positions; best of {args.repeats}, alternated; our pool "
          f"{os.cpu_count()} threads, aer its default (all {os.cpu_count()} cores); load "
          f"{os.getloadavg()[0]:.1f}")
    header = (f"| steps | ours 1 shot s | ours {shots} shots s | ours {shots}/1 | check |"
              + (f" aer window {shots} shots s | window qubits | ours {shots}/aer | aer check |" if have_aer else "")
              + " load |")
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    for steps in args.sample_steps:
        joint = exact_marginals(n, steps, measured)
        best = {"one": math.inf, "many": math.inf, "aer": math.inf}
        counts = {}
        for _ in range(args.repeats):
            t, _counts = run_ours_sampling(n, steps, measured, 1, args.sample_cut, args.period)
            best["one"] = min(best["one"], t)
            t, counts["ours"] = run_ours_sampling(n, steps, measured, shots, args.sample_cut, args.period)
            best["many"] = min(best["many"], t)
            if have_aer:
                t, counts["aer"] = run_aer_window_sampling(n, steps, measured, shots)
                best["aer"] = min(best["aer"], t)
        check = "ok" if counts_follow(counts["ours"], joint, shots) else "FAIL"
        line = f"| {steps} | {best['one']:.4f} | {best['many']:.4f} | {best['many'] / best['one']:.2f} | {check} |"
        if have_aer:
            low, high = sampled_window(n, steps, measured)
            aer_check = "ok" if counts_follow(counts["aer"], joint, shots) else "FAIL"
            line += (f" {best['aer']:.4f} | {high - low + 1} | {best['many'] / best['aer']:.1f} | {aer_check} |")
        print(line + f" {os.getloadavg()[0]:.1f} |", flush=True)


if __name__ == "__main__":
    main()
