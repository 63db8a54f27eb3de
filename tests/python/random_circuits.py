"""Random circuits of every gate kind, built on both sides: a QuantumCircuit
and the NumPy reference of numpy_reference.py applying the same gates."""

import math

from tavrin.circuits import QuantumCircuit

import numpy_reference as ref

GATES = (
    [(name, 1, nparams) for name, (nparams, _) in ref.ONE_QUBIT.items()]
    + [(name, 2, nparams) for name, (nparams, _) in ref.CONTROLLED.items()]
    + [("swap", 2, 0), ("ccx", 3, 0), ("cswap", 3, 0)]
)


def random_circuit(rng, n, depth):
    """Every gate kind at least once, then `depth` random ones; returns the
    circuit and its reference model."""
    circuit = QuantumCircuit()
    model = ref.Reference(n)
    kinds = list(GATES) + [GATES[i] for i in rng.integers(0, len(GATES), depth)]
    rng.shuffle(kinds)
    for name, arity, nparams in kinds:
        qubits = [int(q) for q in rng.choice(n, arity, replace=False)]
        params = [float(a) for a in rng.uniform(-math.pi, math.pi, nparams)]
        getattr(circuit, name)(*qubits, *params)
        model.apply(name, qubits, params)
    return circuit, model
