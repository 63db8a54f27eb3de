"""Errors at the Python boundary: wrong types, bad qubits, refused pairs."""

import math

import pytest

import tavrin
from tavrin import SimulatorConfig, SimulatorType, SimulationType
from tavrin.circuits import QuantumCircuit


def test_submodule():
    import importlib

    assert importlib.import_module("tavrin.circuits") is tavrin.circuits
    assert tavrin.circuits.__doc__ == "Quantum circuits submodule"


@pytest.mark.parametrize("qubit", [-1, 1.0, "0", None, 2**64])
def test_gate_qubits_must_be_unsigned_ints(qubit):
    c = QuantumCircuit()
    with pytest.raises(TypeError):
        c.x(qubit)
    with pytest.raises(TypeError):
        c.cx(0, qubit)
    assert c.num_qubits == 1


def test_gate_parameters_are_positional_only():
    c = QuantumCircuit()
    with pytest.raises(TypeError):
        c.x(qubit=0)
    c.x(0)
    c.x(True)
    c.rx(0, 1)  # an int angle is converted
    with pytest.raises(TypeError):
        c.measure(pairs=[(0, 0)])


def test_num_qubits_and_measure_all():
    c = QuantumCircuit()
    assert c.num_qubits == 1
    c.measure_all()
    assert c.num_qubits == 1
    c = QuantumCircuit()
    c.cx(0, 5)
    assert c.num_qubits == 6
    c.measure_all()
    assert c.execute(shots=3)["counts"] == {"000000": 3}
    big = QuantumCircuit()
    big.x(2**64 - 1)
    assert big.num_qubits == 2**64


def test_delay_forms():
    c = QuantumCircuit()
    c.delay(0, 1e-6)
    c.delay(1e-6, 0)
    c.delay(qubit=1, duration=2e-6)
    c.delay(duration=2e-6, qubit=1)
    c.delay(0, 1)
    for bad in (-1.0, math.inf, math.nan):
        with pytest.raises(ValueError, match="^Delay duration must be finite and nonnegative$"):
            c.delay(0, bad)
    assert c.num_qubits == 2
    assert c.execute()["counts"] == {}


def test_reset_forms():
    c = QuantumCircuit()
    c.reset(qubit=2)
    c.reset_qubits(qubits=[])
    c.reset_qubits([0, 1])
    assert c.num_qubits == 3
    with pytest.raises(TypeError):
        c.reset_qubits([0, -1])
    assert c.reset.__doc__.endswith("Reset a qubit to |0>.")


def test_run_argument_types():
    c = QuantumCircuit()
    c.h(0)
    with pytest.raises(TypeError):
        c.execute(None)
    with pytest.raises(TypeError):
        c.execute(shots=2**31)
    with pytest.raises(TypeError):
        c.execute(shots=1.5)
    with pytest.raises(TypeError):
        tavrin.simple_execute(3)
    with pytest.raises(TypeError):
        tavrin.simple_execute(None)
    with pytest.raises(TypeError, match=r"^Observables must be a ';'-separated string or a list of strings\.$"):
        c.estimate(("Z",))
    with pytest.raises(TypeError, match="Observables must be"):
        c.estimate(b"Z")
    # Regression: a non-string element gave RuntimeError "bad cast".
    with pytest.raises(TypeError, match=r"^Observable 1 of the list is not a string but <class 'int'>\.$"):
        c.estimate(["Z", 3])
    with pytest.raises(TypeError, match=r"^Observable 0 of the list is not a string but <class 'bytes'>\.$"):
        c.estimate([b"Z"])
    with pytest.raises(ValueError):
        c.estimate(["Q"])


def test_observable_text_splitting():
    c = QuantumCircuit()
    c.x(1)
    assert c.estimate("ZI;;IZ;")["expectation_values"] == pytest.approx([1.0, -1.0])
    assert c.estimate("")["expectation_values"] == []
    with pytest.raises(ValueError):
        c.estimate(" Z")  # the blank is kept, and it is not a Pauli letter


def test_refused_pairs_raise_the_driver_messages():
    c = QuantumCircuit()
    c.h(0)
    c.measure_all()
    with pytest.raises(RuntimeError, match=r"^Failed to configure network\.$"):
        c.execute(SimulatorConfig(simulator_type=SimulatorType.Gpu))
    with pytest.raises(RuntimeError, match=r"^Failed to configure network\.$"):
        c.estimate("Z", SimulatorConfig(simulator_type=SimulatorType.Gpu))
    with pytest.raises(ValueError, match=r"^QuestSim only supports Statevector simulation type\.$"):
        c.execute(SimulatorConfig(simulator_type=SimulatorType.QuestSim,
                                  simulation_type=SimulationType.MatrixProductState))


def test_bad_settings_raise_value_error():
    c = QuantumCircuit()
    c.h(0)
    with pytest.raises(ValueError):
        c.estimate("Z", SimulatorConfig(truncation_mode="sideways"))


def test_qubit_index_too_large_to_simulate():
    # Regression: indices of 2^31 and more (the count wraps to 0 at 2^64 - 1)
    # failed as "Failed to create simulator handle." instead of naming the qubit range.
    for index in (2**31 - 1, 2**40, 2**64 - 1):
        c = QuantumCircuit()
        c.x(index)
        with pytest.raises(IndexError, match=r"^Qubit index is outside the register$"):
            c.execute()
        with pytest.raises(IndexError, match=r"^Qubit index is outside the register$"):
            c.estimate("Z")
    with pytest.raises(ValueError):
        c.measure_all()


def test_classical_bit_index_is_bounded():
    # Regression: measuring into bit 2^31 took seconds and gigabytes and
    # returned a key of two billion characters.
    c = QuantumCircuit()
    c.x(0)
    with pytest.raises(IndexError, match=r"^Classical bit index 2147483648 is outside the supported range"):
        c.measure([(0, 2**31)])
    c.measure([(0, 2**24 - 1)])  # the last bit the bound allows
    with pytest.raises(ValueError, match=r"^Too many qubits to measure$"):
        big = QuantumCircuit()
        big.x(2**24)
        big.measure_all()


def test_observable_longer_than_the_circuit():
    # Regression: the register was widened to the observable's length, so
    # 'Z' * 40 on 4 qubits failed with MemoryError. Qubits beyond the circuit
    # are |0>: I and Z give 1, X and Y give 0.
    c = QuantumCircuit()
    c.x(1)
    c.h(3)
    values = c.estimate(["ZZZI" + "Z" * 36, "IZ" + "I" * 38, "IIIX" + "Z" * 36, "ZZZIX", "I" * 39 + "Y"])[
        "expectation_values"]
    assert values == pytest.approx([-1.0, -1.0, 1.0, 0.0, 0.0], abs=1e-12)
    # The same answers as on a circuit that really has the extra qubits.
    wide = QuantumCircuit()
    wide.x(1)
    wide.h(3)
    wide.x(5)
    wide.x(5)
    for obs in ("ZZZIZ", "IZIXZI", "ZZZIX", "IIIIIY", "IIIXZZ"):
        assert c.estimate(obs)["expectation_values"] == pytest.approx(wide.estimate(obs)["expectation_values"])
    with pytest.raises(ValueError):
        c.estimate("ZZZZZQ")  # letters beyond the circuit are still checked


def test_gpu_functions():
    assert tavrin.init_gpu() is False
    assert tavrin.is_gpu_available() is False
    assert tavrin.get_gpu_device_count() == 0
    assert tavrin.select_gpu_device(3) is None
    with pytest.raises(TypeError):
        tavrin.select_gpu_device(device=3)
    with pytest.raises(TypeError):
        tavrin.select_gpu_device(2**31)


def test_default_config_is_shared_and_untouched():
    c = QuantumCircuit()
    c.h(0)
    c.measure_all()
    first = tavrin.simple_execute(c)
    second = tavrin.simple_execute(c)
    assert list(first) == list(second)
    assert sum(first["counts"].values()) == sum(second["counts"].values()) == 1024


@pytest.mark.parametrize("method,n,what,size", [
    (SimulationType.Statevector, 40, "a state vector", 16 * 2**40),
    (SimulationType.DensityMatrix, 25, "a density matrix", 16 * 4**25),
])
def test_register_too_large_for_memory_says_which(method, n, what, size):
    # Regression: the error was the bare text "std::bad_alloc".
    c = QuantumCircuit()
    c.x(n - 1)
    with pytest.raises(MemoryError, match=rf"^Not enough memory for {what} of {n} qubits \({size} bytes\)$"):
        c.estimate("Z", SimulatorConfig(simulation_type=method))
