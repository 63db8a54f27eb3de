"""The matrix-product-operator engine on a noisy 1D circuit, against Qiskit Aer's density_matrix method.

The circuit (built the same way on both sides, see bench/mpo_bench.cpp): per
layer RY on every qubit, then CX on the even and then the odd neighbouring
pairs; after every gate a depolarizing channel on its qubits and amplitude
damping on each of them. Our side runs in the C++ driver `mpo_bench` (the
Python surface has no channel operations yet), started from here so that both
are timed in the same run; the peer runs where its dense density matrix fits.

Printed per size: our seconds, the largest bond, the peer's seconds and the
ratio ours/peer (below 1: we are faster), the trace distance between our
(truncated) MPO and the peer's exact density matrix at the sizes where both
exist, and our sampling cost per shot as n grows.

    python3 bench/python_mpo.py [--sizes 10 30 50] [--peer-sizes 8 10] [--layers 8] [--bond 64]
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parent.parent


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="+", default=[10, 30, 50])
    parser.add_argument("--peer-sizes", type=int, nargs="+", default=[8, 10])
    parser.add_argument("--sample-sizes", type=int, nargs="+", default=[10, 30, 50, 100])
    parser.add_argument("--layers", type=int, default=8)
    parser.add_argument("--p", type=float, default=0.01, help="total depolarizing probability per gate")
    parser.add_argument("--gamma", type=float, default=0.01, help="amplitude damping per touched qubit")
    parser.add_argument("--bond", type=int, default=64, help="maximum bond dimension of the MPO")
    parser.add_argument("--shots", type=int, default=200)
    parser.add_argument("--threads", type=int, default=1, help="peer threads (ours runs on one)")
    parser.add_argument("--build", default=str(ROOT / "build" / "bench"))
    return parser.parse_args()


def build_driver(build):
    subprocess.run(["cmake", "-S", str(ROOT), "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DTAVRIN_BUILD_BENCH=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", "4", "--target", "mpo_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    return str(pathlib.Path(build) / "mpo_bench")


def ours(driver, n, args, shots, rho_path=None):
    cmd = [driver, str(n), str(args.layers), str(args.p), str(args.gamma), str(args.bond), str(shots)]
    if rho_path:
        cmd.append(rho_path)
    line = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.strip()
    return {k: float(v) for k, v in (item.split("=") for item in line.split())}


def peer(n, args):
    """Seconds of Aer's density_matrix method on the same circuit, and its rho."""
    from qiskit import QuantumCircuit
    from qiskit_aer import AerSimulator
    from qiskit_aer.noise import amplitude_damping_error, depolarizing_error

    # Aer's depolarizing parameter spreads over all 4^k Paulis, the identity
    # included; ours is the total probability of a non-identity Pauli.
    one = depolarizing_error(args.p * 4 / 3, 1)
    two = depolarizing_error(args.p * 16 / 15, 2)
    damp = amplitude_damping_error(args.gamma)
    qc = QuantumCircuit(n)
    for layer in range(args.layers):
        for q in range(n):
            qc.ry(0.3 + 0.1 * layer + 0.05 * q, q)
            qc.append(one, [q])
            qc.append(damp, [q])
        for parity in (0, 1):
            for q in range(parity, n - 1, 2):
                qc.cx(q, q + 1)
                qc.append(two, [q, q + 1])
                qc.append(damp, [q])
                qc.append(damp, [q + 1])
    qc.save_density_matrix()
    sim = AerSimulator(method="density_matrix", max_parallel_threads=args.threads, fusion_enable=False)
    start = time.perf_counter()
    result = sim.run(qc, shots=1).result()
    seconds = time.perf_counter() - start
    # Aer's qubit 0 is the least significant bit, as ours.
    return seconds, np.asarray(result.data(0)["density_matrix"])


def trace_distance(a, b):
    return 0.5 * np.abs(np.linalg.eigvalsh((a - b + (a - b).conj().T) / 2)).sum()


def main():
    args = parse_args()
    driver = build_driver(args.build)
    load = os.getloadavg()
    print(f"# {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, {os.cpu_count()} cores, "
          f"load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}; peer threads {args.threads}, ours 1 thread")
    print(f"# layers {args.layers}, depolarizing {args.p}, damping {args.gamma}, MPO bond limit {args.bond}")
    try:
        import qiskit_aer  # noqa: F401
        have_peer = True
    except ImportError:
        have_peer = False
        print("# qiskit-aer is not installed: peer columns skipped")

    print("| n | ours s | max bond | Aer density_matrix s | ours/Aer | trace distance |")
    print("|---|---|---|---|---|---|")
    for n in sorted(set(args.sizes) | (set(args.peer_sizes) if have_peer else set())):
        rho_path = None
        if have_peer and n in args.peer_sizes:
            rho_path = tempfile.mktemp(suffix=".bin")
        best = None
        for _ in range(2):
            r = ours(driver, n, args, 0, rho_path)
            best = r if best is None or r["circuit_s"] < best["circuit_s"] else best
        peer_s, ratio, dist = "-", "-", "-"
        if rho_path:
            t, rho_peer = peer(n, args)
            t2, _ = peer(n, args)
            t = min(t, t2)
            rho = np.fromfile(rho_path, dtype=np.complex128).reshape((2 ** n, 2 ** n), order="F")
            os.unlink(rho_path)
            peer_s, ratio, dist = f"{t:.3f}", f"{best['circuit_s'] / t:.2f}", f"{trace_distance(rho, rho_peer):.2e}"
        print(f"| {n} | {best['circuit_s']:.3f} | {int(best['max_bond'])} | {peer_s} | {ratio} | {dist} |")

    print()
    print("| n | ours sampling per shot (all qubits) |")
    print("|---|---|")
    for n in args.sample_sizes:
        r = ours(driver, n, args, args.shots)
        print(f"| {n} | {r['per_shot_s'] * 1e3:.3f} ms |")


if __name__ == "__main__":
    sys.exit(main())
