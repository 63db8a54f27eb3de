"""The QuEST wrapper loader and the QuEST simulator type.

The loader's state is process-wide, so each loader scenario runs in a fresh
interpreter that imports a copy of the module from a directory of its own,
beside which the scenario puts the wrapper library it needs (or none).
"""

import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import tavrin

MODULE = pathlib.Path(tavrin.__file__)
WRAPPER = MODULE.parent / "libtavrinquest.so"
# The variants are built with the C++ tests, beside the module of that build
# (build/dev, build/release, ...).
VARIANTS = next((path for path in (MODULE.parent / "quest_variants",
                                   pathlib.Path(__file__).resolve().parents[2] / "build" / "release" / "quest_variants")
                 if path.is_dir()), MODULE.parent / "quest_variants")
# The loader's own reason, not a number it does not set.
LOAD_FAILURE = (r"Library: Unable to load library, error code: /\S*/libtavrinquest\.so: "
                r"cannot open shared object file: No such file or directory")
MISSING_FUNCTION = r"QuestLibSim: Unable to load function, line #: \d+, error code: \d+"


def run_scenario(directory, library, code, env=None):
    """Runs `code` in a new interpreter that imports the module copied into
    `directory`, with `library` copied beside it as the wrapper (or none)."""
    directory.mkdir(parents=True, exist_ok=True)
    shutil.copy(MODULE, directory / MODULE.name)
    if library is not None:
        shutil.copy(library, directory / "libtavrinquest.so")
    prelude = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(directory)!r})
        import tavrin
        assert tavrin.__file__.startswith({str(directory)!r}), tavrin.__file__
    """)
    result = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], capture_output=True, text=True,
                            env=env, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout.split(), result.stderr.splitlines()


def variant(name):
    path = VARIANTS / name / "libtavrinquest.so"
    if not path.exists():
        pytest.skip(f"the wrapper variant {name} is built only with the C++ tests (scripts/build.sh --tests)")
    return path


def test_wrapper_is_installed_beside_the_module():
    assert WRAPPER.is_file()


def test_absent_library_reports_once_and_stays_unavailable(tmp_path):
    out, err = run_scenario(tmp_path, None, """
        print(tavrin.is_quest_available(), tavrin.init_quest(), tavrin.init_quest(), tavrin.is_quest_available())
    """)
    assert out == ["False", "False", "False", "False"]
    assert len(err) == 1
    assert __import__("re").fullmatch(LOAD_FAILURE, err[0])


def test_present_library_loads_once(tmp_path):
    out, err = run_scenario(tmp_path, WRAPPER, """
        print(tavrin.is_quest_available(), tavrin.init_quest(), tavrin.init_quest(), tavrin.is_quest_available())
    """)
    assert out == ["False", "True", "False", "True"]
    assert err == []


def test_library_is_not_found_through_the_search_order(tmp_path):
    # The wrapper sits in a directory of the loader's search path, but not
    # beside the module: it must not be picked up.
    search = tmp_path / "search"
    search.mkdir()
    shutil.copy(WRAPPER, search / "libtavrinquest.so")
    env = dict(__import__("os").environ, LD_LIBRARY_PATH=str(search))
    out, err = run_scenario(tmp_path / "module", None, "print(tavrin.init_quest())", env=env)
    assert out == ["False"]
    assert len(err) == 1


def test_missing_entry_point_is_reported_and_loading_succeeds(tmp_path):
    out, err = run_scenario(tmp_path, variant("missing_apply_ct"), """
        print(tavrin.init_quest(), tavrin.is_quest_available())
    """)
    assert out == ["True", "True"]
    assert len(err) == 1 and __import__("re").fullmatch(MISSING_FUNCTION, err[0])


def test_missing_initialize_fails_the_load(tmp_path):
    out, err = run_scenario(tmp_path, variant("missing_initialize"), """
        print(tavrin.init_quest(), tavrin.is_quest_available())
    """)
    assert out == ["False", "False"]
    assert len(err) == 1 and __import__("re").fullmatch(MISSING_FUNCTION, err[0])


def test_docstrings():
    assert tavrin.init_quest.__doc__.endswith("Initialize the QuEST simulation library. Returns True on success.")
    assert tavrin.is_quest_available.__doc__.endswith(
        "Check whether the QuEST simulation library is loaded and available.")


# ---------------------------------------------------------------- the QuEST simulator type

import math

import numpy as np

from tavrin.circuits import QuantumCircuit

import numpy_reference as ref
from conftest import GIB, assert_memory_error, needs_address_space_cap, random_circuit, random_pauli

SEED = 20261216


@pytest.fixture
def quest():
    tavrin.init_quest()
    assert tavrin.is_quest_available()
    return tavrin.SimulatorConfig(simulator_type=tavrin.SimulatorType.QuestSim)


def test_quest_estimates_match_the_reference(quest):
    rng = np.random.default_rng(SEED)
    print("seed", SEED)
    for trial in range(3):
        n = 4
        circuit, model = random_circuit(rng, n, 40)
        observables = [random_pauli(rng, n) for _ in range(10)] + ["Z", "xz", "IIII", "IIIIX", "ZIIIZ"]
        result = circuit.estimate(observables, quest)
        expected = [model.expectation(o[:n]) if set(o[n:].upper()) <= {"I", "Z"} else 0.0 for o in observables]
        assert result["expectation_values"] == pytest.approx(expected, abs=1e-9), trial
        assert result["simulator"] == 3 and result["method"] == 0


def test_quest_counts_follow_the_exact_distribution(quest):
    rng = np.random.default_rng(SEED + 1)
    print("seed", SEED + 1)
    n, shots = 4, 20000
    circuit, model = random_circuit(rng, n, 30)
    circuit.measure_all()
    counts = circuit.execute(quest, shots)["counts"]
    ref.assert_counts_follow(counts, model.probabilities(), n, shots)


def test_quest_mid_circuit_measurement_reset_and_seed(quest):
    c = QuantumCircuit()
    c.h(0)
    c.measure([(0, 0)])
    c.reset(0)
    c.h(1)
    c.cx(1, 2)
    c.measure([(0, 1), (1, 2), (2, 3)])
    counts = c.execute(quest, 2000)["counts"]
    assert set(counts) <= {"0000", "1000", "0011", "1011"}
    assert sum(counts.values()) == 2000
    assert all(abs(v - 500) <= 5 * math.sqrt(375) + 1 for v in counts.values())
    seeded = tavrin.SimulatorConfig(simulator_type=tavrin.SimulatorType.QuestSim, seed=8)
    final = QuantumCircuit()
    for q in range(3):
        final.h(q)
    final.measure_all()
    assert final.execute(seeded)["counts"] == final.execute(seeded)["counts"]
    # The same with the mid-circuit measurement and reset above.
    assert c.execute(seeded, 500)["counts"] == c.execute(seeded, 500)["counts"]


def mid_circuit_circuit():
    """Mid-circuit measurements followed by gates, with the exact distribution
    of the four bits: bit 0 ~ B(1/2), bit 1 ~ B(sin^2 0.4), bit 2 ~ B(1/2)
    (qubit 1 put through H after its collapse), bit 3 = bit 0 (a CX from the
    collapsed qubit 0)."""
    c = QuantumCircuit()
    c.h(0)
    c.ry(1, 0.8)
    c.measure([(0, 0), (1, 1)])
    c.cx(0, 2)
    c.h(1)
    c.measure([(1, 2), (2, 3)])
    p1 = math.sin(0.4) ** 2
    probabilities = np.zeros(16)
    for b0 in (0, 1):
        for b1 in (0, 1):
            for b2 in (0, 1):
                index = b0 | b1 << 1 | b2 << 2 | b0 << 3
                probabilities[index] += 0.5 * (p1 if b1 else 1 - p1) * 0.5
    return c, probabilities


def test_seeded_quest_runs_with_mid_circuit_measurements_repeat(quest):
    # Regression: mid-circuit outcomes came from the wrapper library's own
    # generator, seeded from the random device for every simulator, so a
    # seeded run gave other counts each time (Zendra and the composite repeat).
    c, probabilities = mid_circuit_circuit()
    shots = 4000
    runs = {}
    for seed in (8, 8, 9):
        config = tavrin.SimulatorConfig(simulator_type=tavrin.SimulatorType.QuestSim, seed=seed)
        counts = c.execute(config, shots)["counts"]
        ref.assert_counts_follow(counts, probabilities, 4, shots)
        runs.setdefault(seed, []).append(counts)
    assert runs[8][0] == runs[8][1]
    # Another seed, and no seed at all, give other samples: 4000 shots over
    # eight outcomes repeat by chance with a negligible probability.
    assert runs[9][0] != runs[8][0]
    unseeded = [c.execute(quest, shots)["counts"] for _ in range(2)]
    for counts in unseeded:
        ref.assert_counts_follow(counts, probabilities, 4, shots)
    assert unseeded[0] != unseeded[1]


def test_quest_type_without_the_library_is_a_clear_error(tmp_path):
    # Regression: the factory handed out no simulator and the run failed
    # later with an unrelated message.
    out, err = run_scenario(tmp_path, WRAPPER, """
        from tavrin.circuits import QuantumCircuit
        c = QuantumCircuit()
        c.h(0)
        config = tavrin.SimulatorConfig(simulator_type=tavrin.SimulatorType.QuestSim)
        try:
            c.estimate(["Z"], config)
        except RuntimeError as e:
            print("refused:", e)
        print(tavrin.init_quest(), c.estimate(["X"], config)["expectation_values"][0])
    """)
    assert " ".join(out).startswith("refused: QuEST library is not loaded")
    assert out[-2:] == ["True", "1.0"] or (out[-2] == "True" and abs(float(out[-1]) - 1.0) < 1e-12)


def test_single_precision_wrapper_runs_the_same_circuits(tmp_path):
    out, err = run_scenario(tmp_path, variant("single_precision"), """
        from tavrin.circuits import QuantumCircuit
        assert tavrin.init_quest()
        c = QuantumCircuit()
        c.h(0)
        c.ry(1, 0.7)
        c.cx(0, 2)
        c.measure_all()
        quest = tavrin.SimulatorConfig(simulator_type=tavrin.SimulatorType.QuestSim, seed=3)
        counts = c.execute(quest, 4000)["counts"]
        print(sum(counts.values()), len(counts))
    """)
    assert out == ["4000", "4"]
    assert err == []


def test_single_precision_wrapper_gives_the_amplitudes_to_single_precision(tmp_path):
    # The amplitudes of a random circuit, read through the wrapper that
    # exchanges floats, against the double-precision NumPy reference.
    rng = np.random.default_rng(SEED + 2)
    print("seed", SEED + 2)
    n = 5
    circuit, model = random_circuit(rng, n, 40)
    out, err = run_scenario(tmp_path, variant("single_precision"), f"""
        import json
        import numpy as np
        sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})
        from conftest import random_circuit
        assert tavrin.init_quest()
        circuit, _ = random_circuit(np.random.default_rng({SEED + 2}), {n}, 40)
        quest = tavrin.SimulatorConfig(simulator_type=tavrin.SimulatorType.QuestSim)
        vector = tavrin.get_statevector(circuit, quest)
        print(json.dumps([[v.real, v.imag] for v in vector]))
    """)
    assert err == []
    # stdout is split at white space; the JSON text does not need it.
    vector = np.array([complex(re, im) for re, im in __import__("json").loads("".join(out))])
    # Each part was rounded to a float: within half a float ulp of the exact
    # value (2^-24 relative to the part), but not the double-precision value.
    error = np.abs(vector - model.psi)
    assert np.all(error <= 2.0 ** -23 * np.maximum(np.abs(model.psi), 2.0 ** -30)), error.max()
    assert error.max() > 1e-12


@pytest.mark.parametrize("num_qubits", [33, 71])
def test_register_beyond_the_wrapper_names_its_limit(quest, num_qubits):
    # Regression: only "Failed to create and initialize the statevector
    # state." was said, for the limit and for memory alike.
    c = QuantumCircuit()
    c.x(num_qubits - 1)
    with pytest.raises(RuntimeError, match=f"holds at most 32 qubits, and {num_qubits} were asked for"):
        c.estimate(["Z"], quest)


@needs_address_space_cap
def test_register_beyond_memory_is_refused_before_the_wrapper_allocates():
    # Regression: nothing checked before the wrapper allocated 16 GiB for 30
    # qubits; the failure then read as the generic sentence above.
    body = """
        assert tavrin.init_quest()
        config = tavrin.SimulatorConfig(simulator_type=tavrin.SimulatorType.QuestSim)
        def run():
            c = QuantumCircuit()
            c.x(29)
            return c.estimate(["Z"], config)
    """
    message = assert_memory_error(textwrap.dedent(body), 2 * GIB, "QuEST state vector of 30 qubits",
                                  "17179869184 bytes")
    print(message)


def test_runs_leave_no_wrapper_state_behind(quest):
    # The stand-in counts its live simulators; the module holds the same
    # library (one file, loaded once), so the count is the module's.
    import ctypes

    live = ctypes.CDLL(str(WRAPPER)).GetLiveSimulatorCount
    before = live()
    c = QuantumCircuit()
    c.h(0)
    c.measure([(0, 0)])
    c.x(1)
    c.measure([(1, 1)])
    for _ in range(3):
        assert sum(c.execute(quest, 50)["counts"].values()) == 50
        c.estimate(["ZZ"], quest)
    # A register larger than the wrapper takes is refused, and leaves nothing.
    big = QuantumCircuit()
    big.x(70)
    with pytest.raises(RuntimeError, match="Failed to create and initialize the statevector state"):
        big.estimate(["Z"], quest)
    assert live() == before
