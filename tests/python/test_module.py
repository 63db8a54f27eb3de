import importlib

import tavrin


def test_module_docstring():
    assert tavrin.__doc__ == "Python bindings for Tavrin Quantum Simulator"


def test_second_import_returns_same_module():
    assert importlib.import_module("tavrin") is tavrin


# --- the shared tables of conftest against the module ------------------------

import numpy as np
import pytest
from tavrin.circuits import QuantumCircuit

from conftest import GATES, SIMULATION_TYPES, exact_config, random_circuit, random_pauli
import numpy_reference as ref

SEED = 20261217
# The methods of QuantumCircuit that are not gates.
NOT_GATES = {"coherent_estimate", "coherent_execute", "delay", "estimate", "execute", "full_noise_estimate",
             "full_noise_execute", "get_statevector", "inner_product", "measure", "measure_all", "mirror_fidelity",
             "noisy_estimate", "noisy_estimate_montecarlo", "noisy_execute", "noisy_fidelity", "noisy_prob",
             "num_qubits", "prob", "reset", "reset_qubits"}
CLIFFORD = ["x", "y", "z", "h", "s", "sdg", "sx", "sxdg", "k", "cx", "cy", "cz", "swap"]


def test_the_gate_table_is_every_gate_method_with_its_arguments():
    methods = {m for m in dir(QuantumCircuit) if not m.startswith("_")}
    assert {name for name, _, _ in GATES} == methods - NOT_GATES
    for name, arity, nparams in GATES:
        args = list(range(arity)) + [0.5] * nparams
        circuit = QuantumCircuit()
        getattr(circuit, name)(*args)
        assert circuit.num_qubits == arity, name
        for wrong in (args[:-1], args + [0.5]):
            with pytest.raises(TypeError):
                getattr(QuantumCircuit(), name)(*wrong)


def test_the_engine_list_is_every_simulation_type(engines):
    assert [t.value for t in SIMULATION_TYPES] == list(range(9))
    assert set(engines) == set(SIMULATION_TYPES)
    assert all(e.samples and e.state_vector for e in engines.values())
    # The stabilizer tableau is the one engine limited to Clifford gates.
    assert [e.type for e in engines.values() if not e.non_clifford] == [tavrin.SimulationType.Stabilizer]


def test_every_engine_matches_the_reference_on_the_gates_it_takes(engine):
    rng = np.random.default_rng(SEED)
    print("seed", SEED, engine.name)
    n = 3
    if engine.non_clifford:
        circuit, model = random_circuit(rng, n, 12)
    else:
        assert set(CLIFFORD) <= {name for name, _, _ in GATES}
        circuit, model = QuantumCircuit(), ref.Reference(n)
        for name in CLIFFORD + list(rng.choice(CLIFFORD, 20)):
            arity = next(a for g, a, _ in GATES if g == name)
            qubits = [int(q) for q in rng.choice(n, arity, replace=False)]
            getattr(circuit, name)(*qubits)
            model.apply(name, qubits, [])
    observables = [random_pauli(rng, n) for _ in range(10)]
    config = exact_config(engine.type, seed=5)
    values = tavrin.simple_estimate(circuit, observables, config)["expectation_values"]
    assert values == pytest.approx([model.expectation(o) for o in observables], abs=1e-8)
