"""Shared pieces of the Python tests: the gate table of QuantumCircuit, the
random-circuit builders, and the simulation types with what each supports.

The helpers are plain functions (imported with `from conftest import ...`);
the engine list is also offered as fixtures."""

import json
import math
import os
import resource
import subprocess
import sys
import textwrap
from dataclasses import dataclass

import numpy as np
import pytest

import tavrin
from tavrin.circuits import QuantumCircuit

import numpy_reference as ref

# --- gates -------------------------------------------------------------------

# Every gate method of QuantumCircuit as (name, qubits, angles), qubits first
# in the call; test_module checks it against the methods the class offers.
GATES = (
    [(name, 1, nparams) for name, (nparams, _) in ref.ONE_QUBIT.items()]
    + [(name, 2, nparams) for name, (nparams, _) in ref.CONTROLLED.items()]
    + [("swap", 2, 0), ("ccx", 3, 0), ("cswap", 3, 0)]
)


def random_gates(rng, n, depth, kinds=GATES):
    """Every gate kind of `kinds` (rows of GATES) at least once, then `depth`
    random ones, shuffled; as (name, qubits, params) on distinct random qubits
    with angles in [-pi, pi)."""
    kinds = list(kinds) + [kinds[i] for i in rng.integers(0, len(kinds), depth)]
    rng.shuffle(kinds)
    gates = []
    for name, arity, nparams in kinds:
        qubits = [int(q) for q in rng.choice(n, arity, replace=False)]
        params = [float(a) for a in rng.uniform(-math.pi, math.pi, nparams)]
        gates.append((name, qubits, params))
    return gates


def build_circuit(gates):
    circuit = QuantumCircuit()
    for name, qubits, params in gates:
        getattr(circuit, name)(*qubits, *params)
    return circuit


def random_circuit(rng, n, depth, kinds=GATES):
    """random_gates as a QuantumCircuit and as the NumPy reference model."""
    gates = random_gates(rng, n, depth, kinds)
    model = ref.Reference(n)
    for name, qubits, params in gates:
        model.apply(name, qubits, params)
    return build_circuit(gates), model


def random_pauli(rng, n):
    return "".join(rng.choice(list("IXYZ"), n))


# --- engines -----------------------------------------------------------------

# All simulation types, in code order, as the module defines them.
SIMULATION_TYPES = sorted(tavrin.SimulationType.__members__.values(), key=lambda t: t.value)


# The types whose state is a density operator: noisy runs on them apply exact
# channels. The module offers no way to ask this without a run, so it is
# stated here (test_mpo and test_drivers check the behaviour itself).
MIXED_STATE_TYPES = {tavrin.SimulationType.DensityMatrix, tavrin.SimulationType.MatrixProductOperator}


@dataclass(frozen=True)
class Engine:
    """What one simulation type of the in-module simulator does; all but
    `mixed_state` found by asking the module with one-qubit circuits."""

    type: object
    name: str
    samples: bool  # shots of a measured circuit
    non_clifford: bool  # runs a T gate
    state_vector: bool  # get_statevector answers
    mixed_state: bool  # holds a density operator


def _answers(call):
    try:
        call()
        return True
    except (RuntimeError, ValueError):
        return False


def _probe(simulation_type):
    config = tavrin.SimulatorConfig(simulation_type=simulation_type, seed=1)
    clifford = QuantumCircuit()
    clifford.h(0)
    measured = QuantumCircuit()
    measured.h(0)
    measured.measure_all()
    with_t = QuantumCircuit()
    with_t.h(0)
    with_t.t(0)
    return Engine(
        type=simulation_type,
        name=simulation_type.name,
        samples=_answers(lambda: tavrin.simple_execute(measured, config, 4)),
        non_clifford=_answers(lambda: tavrin.simple_estimate(with_t, ["X"], config)),
        state_vector=_answers(lambda: tavrin.get_statevector(clifford, config)),
        mixed_state=simulation_type in MIXED_STATE_TYPES,
    )


ENGINES = {t: _probe(t) for t in SIMULATION_TYPES}

# Settings that keep an engine's work small on the test circuits without
# changing any value: the Pauli propagator merges equal strings after every
# gate instead of letting their number double with each rotation.
EXACT_SETTINGS = {tavrin.SimulationType.PauliPropagator: {"pp_steps_between_deduplications": 1}}


def exact_config(simulation_type, seed=None):
    """A SimulatorConfig of the type with EXACT_SETTINGS applied."""
    config = tavrin.SimulatorConfig(simulation_type=simulation_type, seed=seed)
    for key, value in EXACT_SETTINGS.get(simulation_type, {}).items():
        setattr(config, key, value)
    return config


@pytest.fixture(scope="session")
def engines():
    """Every simulation type with what it supports, keyed by the type."""
    return ENGINES


@pytest.fixture(params=SIMULATION_TYPES, ids=lambda t: t.name)
def engine(request):
    """One test per simulation type."""
    return ENGINES[request.param]


# --- runs under a memory cap ---------------------------------------------------

# The address sanitizer reserves terabytes of shadow address space, so no
# address-space cap can be set under it; tests that need one skip there.
UNDER_ADDRESS_SANITIZER = "libasan" in os.environ.get("LD_PRELOAD", "")
needs_address_space_cap = pytest.mark.skipif(
    UNDER_ADDRESS_SANITIZER, reason="no address-space cap can be set under the address sanitizer"
)

GIB = 1 << 30

_LIMITED_PRELUDE = """
import json, sys
sys.path.insert(0, {here!r})
import numpy as np
import tavrin
from tavrin.circuits import QuantumCircuit
"""

_LIMITED_EPILOGUE = """
try:
    value = run()
    print("returned " + json.dumps(repr(value)[:2000]), flush=True)
except BaseException as error:
    print("raised " + json.dumps({"type": type(error).__name__, "message": str(error)}), flush=True)
# The same process goes on: a small run afterwards must still give the right answer.
bell = QuantumCircuit()
bell.h(0)
bell.cx(0, 1)
after_config = globals().get("config", tavrin.SimulatorConfig())
print("after " + json.dumps(tavrin.simple_estimate(bell, ["ZZ", "XX"], after_config)["expectation_values"]),
      flush=True)
"""


@dataclass
class LimitedRun:
    returncode: int
    raised: dict  # {"type": ..., "message": ...}, or None when run() returned
    returned: str  # repr of what run() returned, or None
    after: list  # <ZZ>, <XX> of a Bell pair on `config` after the run, or None
    stderr: str


def run_with_address_space_cap(body, cap_bytes, timeout=300):
    """Runs `body` in a child interpreter whose address space is capped at
    `cap_bytes`. `body` defines `run()` (and may set `config`, a
    SimulatorConfig); the child calls run(), reports what it raised or
    returned, then runs a Bell pair on `config` to show the process is still
    usable. tavrin, numpy (as np), QuantumCircuit and this file are importable
    in the child."""
    here = os.path.dirname(os.path.abspath(__file__))
    code = _LIMITED_PRELUDE.format(here=here) + textwrap.dedent(body) + _LIMITED_EPILOGUE

    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (cap_bytes, cap_bytes))

    child = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout, preexec_fn=cap
    )
    found = {"raised": None, "returned": None, "after": None}
    for line in child.stdout.splitlines():
        key, _, rest = line.partition(" ")
        if key in found:
            found[key] = json.loads(rest)
    return LimitedRun(child.returncode, found["raised"], found["returned"], found["after"], child.stderr)


def assert_memory_error(body, cap_bytes, *phrases, timeout=300):
    """run_with_address_space_cap, where run() must raise MemoryError whose
    message holds every phrase, and the process must go on to a right Bell
    pair. Returns the message."""
    result = run_with_address_space_cap(body, cap_bytes, timeout)
    assert result.returncode == 0, (result.returncode, result.stderr[-3000:])
    assert result.raised is not None, ("run() returned", result.returned)
    assert result.raised["type"] == "MemoryError", result.raised
    message = result.raised["message"]
    for phrase in phrases:
        assert phrase in message, (phrase, message)
    assert "std::" not in message and "bad_alloc" not in message, message
    assert result.after is not None and np.allclose(result.after, [1.0, 1.0], atol=1e-9), result.after
    return message


def assert_counts_follow(counts, dist, shots, label=""):
    """Counts of `shots` shots against the distribution `dist` (key -> p): no
    key outside it, and each count within five standard deviations (plus one)
    of its mean."""
    assert sum(counts.values()) == shots
    assert set(counts) <= set(dist), (counts, dist)
    for key, p in dist.items():
        sigma = math.sqrt(shots * p * (1 - p))
        assert abs(counts.get(key, 0) - shots * p) <= 5 * sigma + 1, (label, key, counts.get(key, 0), shots * p)
