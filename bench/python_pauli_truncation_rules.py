"""Truncation rules of Pauli propagation, side by side, on the deep-chain circuit.

A small NumPy propagator (terms as X and Z bit masks of at most 32 qubits, real
coefficients) runs the kicked-Ising chain of python_pauli_propagation.py
backwards on the 2s+1-qubit light-cone window of Z in the middle, under three
truncation rules at the same coefficient cut:

  * periodic: at every --period-th operator position equal strings are merged
    and then terms with |c| <= cut dropped (our engine with trims and merging
    every --period positions; on the window it reproduces our engine on the
    window to rounding);
  * every: the same merge and cut after every operator;
  * at-gate: after every operator, a term split off by a rotation is dropped
    before any merge when |c| < cut, then the list is merged and cut (a rule
    that adds no term below the cut to the operator).

Each row prints the error against our state vector on the window, the sum of
the dropped |c| (the one-norm the rule discards) and the final term count.

    python3 bench/python_pauli_truncation_rules.py [--steps 6 8] [--cuts 1e-4 5e-5]
        [--theta-h 0.6] [--theta-j -1.5707963267948966] [--period 4]
"""

import argparse
import math
import os

import numpy as np

import tavrin
from tavrin.circuits import QuantumCircuit

ONE = np.uint64(1)


def operators(n, steps, theta_h, theta_j):
    ops = []
    for _ in range(steps):
        ops += [("rx", q, theta_h) for q in range(n)]
        for a in range(n - 1):
            ops += [("cx", a, a + 1), ("rz", a + 1, theta_j), ("cx", a, a + 1)]
    return ops


def exact_value(n, steps, theta_h, theta_j):
    c = QuantumCircuit()
    for kind, a, b in operators(n, steps, theta_h, theta_j):
        if kind == "rx":
            c.rx(a, b)
        elif kind == "rz":
            c.rz(a, b)
        else:
            c.cx(a, b)
    config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.Statevector)
    obs = "I" * (n // 2) + "Z" + "I" * (n - n // 2 - 1)
    return c.estimate([obs], config)["expectation_values"][0]


def apply(op, x, z, c, at_gate_cut, dropped):
    """U^dagger P U for one operator; rotations append their split-off terms."""
    kind, a, b = op
    if kind == "cx":
        ctl, tgt = np.uint64(a), np.uint64(b)
        xc, zt, xt, zc = (x >> ctl) & ONE, (z >> tgt) & ONE, (x >> tgt) & ONE, (z >> ctl) & ONE
        c = np.where((xc == 1) & (zt == 1) & (xt == zc), -c, c)
        x = x ^ (xc << tgt)
        z = z ^ (((z >> tgt) & ONE) << ctl)
        return x, z, c
    q = np.uint64(a)
    if kind == "rx":  # Z -> cos Z + sin Y, Y -> cos Y - sin Z
        anti = ((z >> q) & ONE) == 1
        sign = np.where(((x >> q) & ONE) == 1, -1.0, 1.0)
        nx, nz = x ^ (ONE << q), z
    else:  # RZ: X -> cos X - sin Y, Y -> cos Y + sin X
        anti = ((x >> q) & ONE) == 1
        sign = np.where(((z >> q) & ONE) == 1, 1.0, -1.0)
        nx, nz = x, z ^ (ONE << q)
    split = (sign * math.sin(b) * c)[anti]
    nx, nz = nx[anti], nz[anti]
    c = np.where(anti, math.cos(b) * c, c)
    if at_gate_cut is not None:
        keep = np.abs(split) >= at_gate_cut
        dropped[0] += np.abs(split[~keep]).sum()
        nx, nz, split = nx[keep], nz[keep], split[keep]
    return np.concatenate([x, nx]), np.concatenate([z, nz]), np.concatenate([c, split])


def merge_and_cut(x, z, c, cut, dropped):
    keys, inverse = np.unique((x << np.uint64(32)) | z, return_inverse=True)
    sums = np.zeros(len(keys))
    np.add.at(sums, inverse, c)
    keep = np.abs(sums) > cut
    dropped[0] += np.abs(sums[~keep]).sum()
    keys, sums = keys[keep], sums[keep]
    return keys >> np.uint64(32), keys & np.uint64(0xFFFFFFFF), sums


def propagate(n, steps, theta_h, theta_j, cut, rule, period):
    ops = operators(n, steps, theta_h, theta_j)
    x, z, c = np.array([0], np.uint64), np.array([1 << (n // 2)], np.uint64), np.array([1.0])
    dropped = [0.0]
    for position in range(len(ops) - 1, -1, -1):
        x, z, c = apply(ops[position], x, z, c, cut if rule == "at-gate" else None, dropped)
        if rule != "periodic" or position % period == 0:
            x, z, c = merge_and_cut(x, z, c, cut, dropped)
    return float(c[x == 0].sum()), dropped[0], len(c)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--steps", type=int, nargs="+", default=[6, 8])
    parser.add_argument("--cuts", type=float, nargs="+", default=[1e-4, 5e-5])
    parser.add_argument("--theta-h", type=float, default=0.6)
    parser.add_argument("--theta-j", type=float, default=-math.pi / 2)
    parser.add_argument("--period", type=int, default=4)
    args = parser.parse_args()
    print(f"theta_h = {args.theta_h}, theta_J = {args.theta_j:.4f}, period {args.period}, "
          f"load {os.getloadavg()[0]:.1f}")
    print("| steps | window | cut | rule | err | dropped one-norm | terms |")
    print("|---|---|---|---|---|---|---|")
    for steps in args.steps:
        n = 2 * steps + 1
        if n > 31:
            raise SystemExit("the window must fit in 31 qubits")
        exact = exact_value(n, steps, args.theta_h, args.theta_j)
        for cut in args.cuts:
            for rule in ("periodic", "every", "at-gate"):
                value, dropped, terms = propagate(n, steps, args.theta_h, args.theta_j, cut, rule, args.period)
                print(f"| {steps} | {n} | {cut:g} | {rule} | {value - exact:+.3e} | {dropped:.3f} | {terms} |",
                      flush=True)


if __name__ == "__main__":
    main()
