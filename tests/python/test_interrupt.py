"""Ctrl-C stops a long run: a child Python starts a run that would take a
minute or more, the parent sends SIGINT once the run is under way, and the
child must get KeyboardInterrupt (or what its own handler raises) within a
few seconds, free the run's memory and give right results on its next runs,
checked here against the NumPy reference."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import numpy_reference as ref
from conftest import random_circuit

SEED = 20261215
# Between SIGINT and the child's report; generous for a loaded 2-core machine.
LATENCY_LIMIT = 5.0
# How long the run is left going before the signal.
RUN_BEFORE_SIGNAL = 1.0

CHILD = textwrap.dedent(
    r"""
    import json, math, os, signal, sys, time
    sys.path.insert(0, sys.argv[3])
    import numpy as np
    import tavrin
    from tavrin.circuits import QuantumCircuit
    from conftest import random_circuit

    case, handler = sys.argv[1], sys.argv[2]
    if handler == "custom":
        def stop(signum, frame):
            raise RuntimeError("stopped by the program's handler")
        signal.signal(signal.SIGINT, stop)

    SV = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.Statevector)
    DM = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.DensityMatrix)

    def layered(n, layers, measure):
        c = QuantumCircuit()
        for layer in range(layers):
            for q in range(n):
                c.ry(q, 0.1 + 0.01 * ((q + layer) % 7))
            for q in range(layer % 2, n - 1, 2):
                c.cx(q, q + 1)
        if measure:
            c.measure_all()
        return c

    def dynamic(n):
        c = QuantumCircuit()
        for q in range(n):
            c.h(q)
        for q in range(n - 1):
            c.cx(q, q + 1)
        c.measure([(0, 0)])
        c.reset(0)
        for q in range(n):
            c.rx(q, 0.3)
        c.measure_all()
        return c

    def rss():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    noise = tavrin.NoiseModel()
    if case == "execute":
        circuit, config = layered(22, 1000, True), SV
        run = lambda: circuit.execute(config, shots=10)
    elif case == "estimate":
        circuit, config = layered(22, 1000, False), SV
        run = lambda: tavrin.simple_estimate(circuit, ["Z" * 22], config)
    elif case == "fused_density_matrix_probabilities":
        # Fusion is on by default: a window of fused blocks on a large density
        # matrix took seconds, and Ctrl-C waited for the whole window.
        circuit, config = layered(12, 1000, False), DM
        run = lambda: tavrin.get_probabilities(circuit, config)
    elif case == "fused_density_matrix_estimate":
        circuit, config = layered(12, 1000, False), DM
        run = lambda: tavrin.simple_estimate(circuit, ["Z" * 12], config)
    elif case == "dynamic_shots":
        circuit, config = dynamic(12), SV
        run = lambda: tavrin.simple_execute(circuit, config, 10 ** 8)
    elif case == "noisy_density_matrix":
        # Four seconds and more on 8 idle cores: long enough to be under way
        # when the signal comes on any machine.
        noise.set_all_depolarizing(10, 0.001)
        circuit, config = layered(10, 1000, True), DM
        run = lambda: tavrin.noisy_execute(circuit, noise, config, shots=100, seed=5)
    elif case == "noisy_trajectories":
        noise.set_all_depolarizing(18, 0.001)
        circuit, config = layered(18, 300, True), SV
        run = lambda: tavrin.noisy_execute(circuit, noise, config, shots=640, noise_realizations=64, seed=5)
    elif case == "incremental_evolve":
        circuit, config = layered(22, 10, False), SV
        start_circuit = QuantumCircuit()
        start_circuit.h(0)
        run = lambda: tavrin.incremental_evolve(start_circuit, circuit, [10, 10 ** 6], ["Z" * 22], config)
    elif case == "composite_shots":
        # Blocks of four entangled qubits: every shot draws from each block.
        config = tavrin.SimulatorConfig(simulator_type=tavrin.SimulatorType.CompositeZendra)
        circuit = QuantumCircuit()
        for q in range(0, 24, 4):
            circuit.h(q)
            for t in range(q, q + 3):
                circuit.cx(t, t + 1)
        circuit.measure_all()
        run = lambda: tavrin.simple_execute(circuit, config, 2 * 10 ** 9)
    elif case == "composite_dynamic_shots":
        circuit, config = dynamic(12), tavrin.SimulatorConfig(simulator_type=tavrin.SimulatorType.CompositeZendra)
        run = lambda: tavrin.simple_execute(circuit, config, 10 ** 8)
    elif case == "noisy_readout":
        # One exact batch of 2^31 - 1 shots, sampled at once; the readout error
        # then goes over the shots one by one.
        noise.set_depolarizing(0, 0.1)
        noise.set_readout_error_symmetric(0, 0.1)
        circuit, config = QuantumCircuit(), DM
        circuit.h(0)
        circuit.measure_all()
        run = lambda: tavrin.noisy_execute(circuit, noise, config, shots=2 ** 31 - 1, seed=5)
    elif case == "stabilizer_execute":
        # Clifford layers on 3000 qubits; sampling 20000 shots of every qubit
        # is minutes of tableau row products.
        config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.Stabilizer)
        circuit = QuantumCircuit()
        for layer in range(60):
            for q in range(3000):
                (circuit.h if (q + layer) % 3 else circuit.s)(q)
            for q in range(layer % 2, 2999, 2):
                circuit.cx(q, q + 1)
        circuit.measure_all()
        run = lambda: tavrin.simple_execute(circuit, config, 20000)
    elif case == "extended_stabilizer_execute":
        # Controlled swaps on an entangled 40-qubit state: each is nine
        # non-Clifford rotations that multiply the frame's components, so one
        # gate soon runs for minutes (and would end in a MemoryError).
        config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.ExtendedStabilizer)
        circuit = QuantumCircuit()
        for q in range(40):
            circuit.h(q)
        for q in range(39):
            circuit.cx(q, q + 1)
        for k in range(40):
            circuit.cswap(k, (k + 1) % 40, (k + 2) % 40)
            circuit.h(k)
        circuit.measure_all()
        run = lambda: tavrin.simple_execute(circuit, config, 100)
    elif case == "tensor_network_estimate":
        # Every observable is one contraction of a few seconds, whose
        # largest pair products take a second or more each.
        config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.TensorNetwork)
        circuit = layered(22, 22, False)
        run = lambda: tavrin.simple_estimate(circuit, ["Z" * 22] * 100, config)
    elif case == "tensor_network_execute":
        # Every shot measures 14 qubits, one contraction each.
        config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.TensorNetwork)
        circuit = layered(14, 14, True)
        run = lambda: circuit.execute(config, shots=10 ** 6)
    elif case == "path_integral_probability":
        # The sparse maps settle at 2^16 entries, and each of the 16000 Ry
        # gates rewrites them: minutes of work in small steps.
        circuit, config = layered(16, 1000, False), SV
        run = lambda: tavrin.state_probability(circuit, "0" * 16)
    elif case == "path_integral_estimate":
        circuit = layered(16, 1000, False)
        config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.PathIntegral)
        run = lambda: tavrin.simple_estimate(circuit, ["Z" * 16], config)
    elif case == "pauli_propagator":
        # The rotations at the end split Z...Z into 2^17 terms, which the
        # pool's branch tasks carry back through 100000 CNOTs (half a minute
        # on eight cores, longer on fewer).
        circuit = QuantumCircuit()
        for i in range(100000):
            circuit.cx(i % 24, (i + 1) % 24)
        for q in range(17):
            circuit.rx(q, 0.3)
        config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.PauliPropagator)
        run = lambda: circuit.estimate(["Z" * 24], config)
    elif case == "pauli_propagator_sampling":
        # Three qubits: the seven conditional probabilities are evaluated in
        # the first shots and reused by the rest, so the run is draws only
        # (2^31 - 1 shots, minutes of them).
        circuit = QuantumCircuit()
        for q in range(3):
            circuit.h(q)
            circuit.rx(q, 0.4)
        circuit.measure_all()
        config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.PauliPropagator)
        run = lambda: circuit.execute(config, 2**31 - 1)
    elif case == "mps_lookahead":
        # 150 qubits at look-ahead depth 5: one meeting-bond search takes far
        # longer than the latency limit, so only polls inside it can stop it.
        rng = np.random.default_rng(3)
        circuit = QuantumCircuit()
        for q in range(150):
            circuit.h(q)
        for _ in range(400):
            a, b = (int(q) for q in rng.choice(150, 2, replace=False))
            circuit.cx(a, b)
        config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.MatrixProductState,
                                        max_bond_dimension=8, lookahead_depth=5)
        run = lambda: tavrin.simple_estimate(circuit, ["Z" * 150], config)
    elif case == "mps_layers":
        # A transverse-field Ising chain far past the signal: its two-qubit
        # layers are split together on the OpenMP team, where only the
        # team's polls can stop it between two splits.
        circuit = QuantumCircuit()
        for _ in range(400):
            for start in (0, 1):
                for q in range(start, 59, 2):
                    circuit.cp(q, q + 1, 1.0)
            for q in range(60):
                circuit.rx(q, 0.5)
        config = tavrin.SimulatorConfig(simulation_type=tavrin.SimulationType.MatrixProductState,
                                        max_bond_dimension=192)
        run = lambda: tavrin.simple_estimate(circuit, ["I" * 30 + "Z"], config)
    else:
        raise SystemExit("unknown case " + case)

    before = rss()
    print("started", flush=True)
    start = time.monotonic()
    try:
        run()
        print("finished", flush=True)
    except BaseException as error:
        print("interrupted " + json.dumps({"type": type(error).__name__, "message": str(error),
                                           "seconds": time.monotonic() - start}), flush=True)
    grown = rss() - before

    # The same configuration and noise objects serve small runs afterwards.
    rng = np.random.default_rng(int(sys.argv[4]))
    small, _ = random_circuit(rng, 4, 30)
    vector = tavrin.get_statevector(small, config if config is SV else SV)
    bell = QuantumCircuit()
    bell.h(0)
    bell.cx(0, 1)
    values = tavrin.simple_estimate(small, ["ZIXY", "XXZI"], SV)["expectation_values"]
    bell.measure_all()
    if case.startswith("noisy"):
        counts = tavrin.noisy_execute(bell, tavrin.NoiseModel(), config, shots=1000, seed=7)["counts"]
    else:
        counts = tavrin.simple_execute(bell, config, 1000)["counts"]
    print("after " + json.dumps({"grown": grown, "real": [v.real for v in vector], "imag": [v.imag for v in vector],
                                 "values": values, "counts": counts}), flush=True)
    """
)

# (case, signal handler, bytes of the run's state when it is large enough to
# see in the resident size: 2^22 amplitudes of 16 bytes).
STATE_64_MIB = 64 << 20
UNDER_ADDRESS_SANITIZER = "libasan" in os.environ.get("LD_PRELOAD", "")
CASES = [
    ("execute", "default", STATE_64_MIB),
    ("estimate", "default", STATE_64_MIB),
    ("fused_density_matrix_probabilities", "default", None),
    ("fused_density_matrix_estimate", "default", None),
    ("dynamic_shots", "default", None),
    ("noisy_density_matrix", "default", None),
    ("noisy_trajectories", "default", None),
    ("incremental_evolve", "default", STATE_64_MIB),
    ("execute", "custom", STATE_64_MIB),
    ("composite_shots", "default", None),
    ("composite_dynamic_shots", "default", None),
    ("noisy_readout", "default", None),
    ("stabilizer_execute", "default", None),
    ("extended_stabilizer_execute", "default", STATE_64_MIB),
    ("tensor_network_estimate", "default", None),
    ("tensor_network_execute", "default", None),
    ("path_integral_probability", "default", None),
    ("path_integral_estimate", "default", None),
    ("pauli_propagator", "default", None),
    ("pauli_propagator_sampling", "default", None),
    ("mps_lookahead", "default", None),
    ("mps_layers", "default", None),
]


@pytest.mark.parametrize("case,handler,state_bytes", CASES)
def test_sigint_stops_the_run_and_the_module_stays_usable(case, handler, state_bytes):
    print("seed", SEED)
    here = os.path.dirname(os.path.abspath(__file__))
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, case, handler, here, str(SEED)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        assert child.stdout.readline().strip() == "started", child.stderr.read()
        time.sleep(RUN_BEFORE_SIGNAL)
        assert child.poll() is None, child.stderr.read()
        signalled = time.monotonic()
        child.send_signal(signal.SIGINT)
        line = child.stdout.readline().strip()
        latency = time.monotonic() - signalled
        after = child.stdout.readline().strip()
        _, stderr = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    print(case, handler, "latency", round(latency, 3), line)
    assert line.startswith("interrupted "), (line, stderr)
    report = json.loads(line[len("interrupted "):])
    if handler == "default":
        assert report["type"] == "KeyboardInterrupt"
    else:
        assert (report["type"], report["message"]) == ("RuntimeError", "stopped by the program's handler")
    assert latency < LATENCY_LIMIT
    assert child.returncode == 0, stderr

    assert after.startswith("after "), (after, stderr)
    result = json.loads(after[len("after "):])
    # Under the address sanitizer freed blocks wait in its quarantine (256 MiB)
    # before they go back to the system, so the resident size cannot show that
    # the state was freed; the sanitizer's own checks cover that run.
    if state_bytes is not None and not UNDER_ADDRESS_SANITIZER:
        # The run's state is freed: the process holds far less than one state
        # more than before the run.
        assert result["grown"] < state_bytes // 2, result["grown"]
    rng = np.random.default_rng(SEED)
    _, model = random_circuit(rng, 4, 30)
    np.testing.assert_allclose(np.array(result["real"]) + 1j * np.array(result["imag"]), model.psi, atol=1e-10)
    np.testing.assert_allclose(result["values"], [model.expectation("ZIXY"), model.expectation("XXZI")], atol=1e-10)
    counts = result["counts"]
    assert set(counts) <= {"00", "11"} and sum(counts.values()) == 1000
    ref.assert_counts_follow(counts, [0.5, 0, 0, 0.5], 2, 1000)
