"""The Python NoiseModel: its published methods and docstrings, argument
conversion, validation messages and the queries that describe a model."""

import math

import pytest

import tavrin
from tavrin import NoiseModel

from conftest import GIB, assert_memory_error, needs_address_space_cap, run_with_address_space_cap

INF = math.inf
NAN = math.nan

# Parameters of every method in registration order, with the defaults Python shows.
METHODS = [
    ("set_qubit_noise", "qubit, px, py, pz"),
    ("set_depolarizing", "qubit, p"),
    ("set_dephasing", "qubit, p"),
    ("set_bit_flip", "qubit, p"),
    ("set_all_depolarizing", "num_qubits, p"),
    ("set_all_dephasing", "num_qubits, p"),
    ("compute_damping", "pauli_string"),
    ("set_coherent_rotation", "qubit, rx, ry, rz"),
    ("set_coherent_depolarizing", "qubit, p"),
    ("set_coherent_dephasing", "qubit, p"),
    ("set_coherent_bit_flip", "qubit, p"),
    ("set_all_coherent_depolarizing", "num_qubits, p"),
    ("set_all_coherent_dephasing", "num_qubits, p"),
    ("set_coherent_strength", "num_qubits, p"),
    ("has_coherent", ""),
    ("set_correlated_ar1", "qubit, phi, sigma_eta, FLAGS"),
    ("set_correlated_ou", "qubit, sigma, alpha, gate_time, FLAGS"),
    ("add_correlated_ou_band", "qubit, sigma, alpha, gate_time, FLAGS"),
    ("set_multi_correlated_ou", "qubit, bands, gate_time, FLAGS"),
    ("set_all_multi_correlated_ou", "num_qubits, bands, gate_time, FLAGS"),
    ("set_1_over_f_noise", "qubit, total_power, f_min, f_max, num_bands, gate_time, FLAGS"),
    ("set_all_correlated_ou", "num_qubits, sigma, alpha, gate_time, FLAGS"),
    ("set_all_correlated_from_power", "num_qubits, power, alpha, gate_time, after_1q=True, after_2q=True"),
    ("has_correlated", ""),
    ("set_idle_noise", "qubit, t1, t2, excited_population=0.0, detuning_hz=0.0"),
    ("has_idle_noise", ""),
    ("set_t1", "qubit, gamma"),
    ("set_all_t1", "num_qubits, gamma"),
    ("set_t1_from_time", "qubit, gate_time_s, t1_time_s"),
    ("has_t1", ""),
    ("set_phase_damping", "qubit, gamma"),
    ("set_phase_damping_from_time", "qubit, gate_time_s, t_phi_s"),
    ("set_generalized_amplitude_damping", "qubit, gamma, excited_population"),
    ("set_thermal_relaxation", "qubit, gate_time_s, t1_s, t2_s, excited_population=0.0"),
    ("set_thermal_relaxation_2q", "qubit, gate_time_s, t1_s, t2_s, excited_population=0.0"),
    ("has_thermal_relaxation", ""),
    ("set_correlated_phase_flip", "q1, q2, probability, correlation=1.0"),
    ("set_kraus_channel", "targets, kraus_operators"),
    ("has_additional_quantum_channels", ""),
    ("has_thermal_in_sampled_overdephasing_regime", ""),
    ("requires_exact_quantum_channels", ""),
    ("compute_damping_covers_model", ""),
    ("set_t1_2q", "qubit, gamma"),
    ("set_t1_2q_from_time", "qubit, gate_time_s, t1_time_s"),
    ("get_t1_2q", "qubit"),
    ("get_t1_for_gate", "qubit, is_2q"),
    ("set_crosstalk", "q1, q2, strength"),
    ("has_crosstalk", ""),
    ("set_readout_error", "qubit, p_meas1_prep0, p_meas0_prep1"),
    ("set_readout_error_symmetric", "qubit, p_error"),
    ("set_all_readout_error", "num_qubits, p_error"),
    ("has_readout_error", ""),
    ("set_2q_depolarizing", "q1, q2, p"),
    ("has_any_2q_depolarizing", ""),
    ("set_1q_gate_depolarizing", "qubit, p"),
    ("set_2q_gate_depolarizing", "qubit, p"),
    ("set_all_1q_gate_depolarizing", "num_qubits, p"),
    ("set_all_2q_gate_depolarizing", "num_qubits, p"),
    ("has_1q_gate_noise", ""),
    ("has_2q_gate_noise", ""),
    ("has_any", ""),
]

TYPES = {"qubit": "int", "q1": "int", "q2": "int", "num_qubits": "int", "num_bands": "int",
         "after_1q": "bool", "after_2q": "bool", "stationary_init": "bool", "is_2q": "bool",
         "pauli_string": "str", "bands": "list[tuple[float, float]]", "targets": "list[int]",
         "kraus_operators": "list[list[list[complex]]]"}


def expected_signature(name, params):
    params = params.replace("FLAGS", "after_1q=True, after_2q=True, stationary_init=True")
    parts = ["self"]
    for p in filter(None, (p.strip() for p in params.split(","))):
        arg, _, default = p.partition("=")
        text = f"{arg}: {TYPES.get(arg, 'float')}"
        parts.append(text + (f" = {default}" if default else ""))
    if name.startswith("has_") or name in ("requires_exact_quantum_channels", "compute_damping_covers_model"):
        ret = "bool"
    elif name.startswith("get_") or name == "compute_damping":
        ret = "float"
    else:
        ret = "None"
    return f"{name}({', '.join(parts)}) -> {ret}"


def split_doc(method):
    signature, sep, doc = method.__doc__.partition("\n\n")
    assert sep, method.__doc__
    return signature, doc


def test_every_method_is_published_with_its_parameters_and_defaults():
    published = [n for n in NoiseModel.__dict__ if not n.startswith("_")]
    assert published == [name for name, _ in METHODS]
    for name, params in METHODS:
        signature, _ = split_doc(getattr(NoiseModel, name))
        assert signature == expected_signature(name, params)
    assert split_doc(NoiseModel.__init__) == ("__init__(self) -> None", "Create an empty noise model.")
    assert NoiseModel.__doc__ is None


SINGLE_LINE_DOCS = {
    "set_qubit_noise": "Add Pauli channel: Λ(ρ) = (1-px-py-pz)ρ + px·XρX + py·YρY + pz·ZρZ",
    "set_depolarizing": "Add symmetric depolarizing noise (px=py=pz=p/3).",
    "set_dephasing": "Add pure dephasing (Z) noise.",
    "set_bit_flip": "Add bit-flip (X) noise.",
    "set_all_depolarizing": "Add uniform depolarizing noise to all qubits [0, num_qubits).",
    "set_all_dephasing": "Add uniform dephasing noise to all qubits [0, num_qubits).",
    "set_coherent_rotation": "Set per-qubit coherent noise as rotation angles (radians). After every gate on this "
    "qubit, Rx(±rx), Ry(±ry), Rz(±rz) rotations are applied with random ± signs.",
    "set_coherent_depolarizing": "Set coherent noise from a depolarizing probability. Converts p to Rz angle "
    "ε = 2·arcsin(√p), matching the infidelity of DEPOLARIZE1(p).",
    "set_coherent_dephasing": "Set coherent dephasing noise: Rz rotation from probability p.",
    "set_coherent_bit_flip": "Set coherent bit-flip noise: Rx rotation from probability p.",
    "set_all_coherent_depolarizing": "Set uniform coherent depolarizing noise on qubits [0, num_qubits).",
    "set_all_coherent_dephasing": "Set uniform coherent dephasing on qubits [0, num_qubits).",
    "set_coherent_strength": "Convenience: set uniform coherent noise strength on all qubits. Equivalent to "
    "set_all_coherent_depolarizing(n, p).",
    "has_coherent": "Return True if any coherent noise parameters have been set.",
    "add_correlated_ou_band": "Append an OU fluctuator band to a qubit's band list.",
    "set_multi_correlated_ou": "Batch multi-OU setter: clears existing bands and populates from a list of "
    "(sigma, alpha) pairs.",
    "set_all_multi_correlated_ou": "Uniform multi-OU setter across qubits 0..num_qubits-1.",
    "set_1_over_f_noise": "Synthesize 1/f noise spectrum via logarithmically spaced OU fluctuator bands.",
    "has_correlated": "Return True if any correlated noise parameters have been set.",
    "has_idle_noise": "Return True if any idle noise parameters have been set.",
    "set_t1": "Set per-gate T1 decay probability. Density-matrix/MPO execution uses exact amplitude damping; "
    "pure-state execution retains the legacy sampled-reset approximation.",
    "set_all_t1": "Set uniform T1 decay probability on qubits [0, num_qubits).",
    "has_t1": "Return True if any T1 parameters have been set.",
    "set_phase_damping_from_time": "Set pure phase damping so coherence decays as exp(-gate_time/T_phi). Realized "
    "exactly on every backend.",
    "set_generalized_amplitude_damping": "Set finite-temperature generalized amplitude damping after each gate on "
    "a qubit. Requires an exact density-matrix or MPO backend.",
    "set_thermal_relaxation_2q": "Set T1/T2 thermal relaxation applied only after two-qubit gates, using the "
    "(longer) 2Q gate duration. When set, 2Q gates use this instead of the 'all gates' relaxation.",
    "has_thermal_relaxation": "Return True if any T1/T2 thermal relaxation has been set.",
    "set_correlated_phase_flip": "Set a correlated two-qubit phase-flip channel after gates on the pair. "
    "correlation=0 is independent; correlation=1 is II/ZZ.",
    "has_additional_quantum_channels": "Return True if a channel that ONLY an exact density-matrix/MPO backend can "
    "run is configured: generalized amplitude damping, correlated phase flips or custom Kraus maps. Phase damping "
    "and thermal relaxation are excluded -- both have an exact or well-defined stochastic realization on sampled "
    "backends.",
    "has_thermal_in_sampled_overdephasing_regime": "Return True if any thermal-relaxation layer has T2 > T1, where "
    "the sampled reset+Z mixture over-dephases. Use density-matrix or MPO execution in that regime.",
    "requires_exact_quantum_channels": "Return True if sampled injection cannot realize this model (exact-only "
    "Kraus maps, or thermal relaxation with T2 > T1).",
    "compute_damping_covers_model": "Return True iff compute_damping() captures every layer that affects Pauli "
    "expectations. False for thermal, T1, gate-type Pauli, 2Q depolarizing, coherent, correlated and crosstalk.",
    "set_t1_2q": "Set T1 decay probability applied only after two-qubit gates. When set, 2Q gates use this gamma "
    "instead of the 'all gates' value.",
    "get_t1_2q": "Get T1 decay probability for 2Q gates (falls back to get_t1 if not set).",
    "get_t1_for_gate": "Get gate-type-aware T1: returns t1_2q if is_2q and set, else t1.",
    "set_crosstalk": "Set spectator-Z crosstalk between two qubits. After a gate on q1, Rz(strength) is applied on "
    "q2, and vice versa. This is not a genuine two-qubit ZZ interaction.",
    "has_crosstalk": "Return True if any crosstalk couplings have been set.",
    "set_all_readout_error": "Set uniform symmetric readout error on qubits [0, num_qubits).",
    "has_readout_error": "Return True if any readout error parameters have been set.",
    "has_any_2q_depolarizing": "Return True if any two-qubit depolarizing has been set.",
    "set_all_1q_gate_depolarizing": "Set uniform 1Q gate depolarizing on qubits [0, num_qubits).",
    "set_all_2q_gate_depolarizing": "Set uniform 2Q gate depolarizing on qubits [0, num_qubits).",
    "has_1q_gate_noise": "Return True if any 1Q gate-specific noise has been set.",
    "has_2q_gate_noise": "Return True if any 2Q gate-specific noise has been set.",
    "has_any": "Return True if any noise of any type has been configured.",
}

MULTI_LINE_DOCS = {
    "compute_damping": [
        "Damping factor for a Pauli string observable from ONE application of the configured Pauli channels.",
        "",
        "Exact only when the channel acts once, immediately before measurement; for a circuit with noise after "
        "every gate it underestimates the noise. Only the all-gates Pauli layer contributes."],
    "set_correlated_ar1": [
        "Set AR(1) correlated dephasing on a qubit.", "",
        "After every gate, Rz(y[k]) is injected where:",
        "  y[k] = phi * y[k-1] + eta[k],  eta ~ N(0, sigma_eta^2)", "",
        "Args:",
        "    qubit: Qubit index.",
        "    phi: AR(1) autoregressive coefficient.",
        "    sigma_eta: Driving noise standard deviation.",
        "    after_1q: If True (default), inject after 1Q gates.",
        "    after_2q: If True (default), inject after 2Q gates.",
        "    stationary_init: If True (default), sample step 0 from stationary equilibrium.", "",
        "Example: nm.set_correlated_ar1(0, phi=0.135, sigma_eta=2.35e-3)"],
    "set_all_correlated_ou": [
        "Set identical OU correlated noise on qubits [0, num_qubits).", "",
        "Example: nm.set_all_correlated_ou(20, sigma=15.0, alpha=0.5, gate_time=100e-9)"],
    "set_all_correlated_from_power": [
        "Set correlated noise from total noise power.", "",
        "P_tot = N * sigma^2 * pi * alpha * gate_time",
        "Derives sigma from P_tot and sets OU noise on all qubits.", "",
        "Args:",
        "    num_qubits: Number of qubits N.",
        "    power: Total noise power P_tot.",
        "    alpha: Correlation time in gate-time units.",
        "    gate_time: Gate duration in seconds.",
        "    after_1q: If True (default), inject after 1Q gates too.",
        "    after_2q: If True (default), inject after 2Q gates too.", "",
        "Example: nm.set_all_correlated_from_power(20, power=1e-3, alpha=0.5, gate_time=100e-9)"],
    "set_idle_noise": [
        "Configure idle dephasing/relaxation and detuning for delay instructions.", "",
        "Args:",
        "    qubit: Qubit index.",
        "    t1: T1 relaxation time in seconds.",
        "    t2: T2 dephasing time in seconds (T2 <= 2*T1).",
        "    excited_population: Equilibrium |1> state population (default 0.0).",
        "    detuning_hz: Coherent detuning frequency in Hz (default 0.0).", ""],
    "set_t1_from_time": [
        "Set T1 from physical time constants. gamma = 1 - exp(-gate_time / T1).", "",
        "Example: nm.set_t1_from_time(0, gate_time_s=30e-9, t1_time_s=100e-6)"],
    "set_phase_damping": [
        "Set phase damping with coherence multiplier sqrt(1-gamma).", "",
        "Phase damping and the stochastic phase flip are the same channel (sqrt(1-gamma) = 1-2p), so this is "
        "realized exactly on every backend, not only density-matrix/MPO."],
    "set_thermal_relaxation": [
        "Set hardware-style T1/T2 thermal relaxation after each gate.", "",
        "This is the preferred way to specify decoherence. Because T1 and T2 are given together, every backend "
        "reproduces the same coherence decay exp(-gate_time/T2): density-matrix/MPO use the exact CPTP channel, "
        "pure-state/MPS use the equivalent reset+Z mixture. Calling set_t1() and set_dephasing() separately cannot "
        "achieve that -- the phase-flip probability that is correct for the sampled reset model under-dephases by "
        "exp(t/2*T1) per gate on the exact amplitude-damping path.", "",
        "The physical constraint T2 <= 2*T1 is enforced."],
    "set_t1_2q_from_time": [
        "Set T1 for 2Q gates from physical time constants. gamma = 1 - exp(-gate_time / T1).", "",
        "Example: nm.set_t1_2q_from_time(0, gate_time_s=40e-9, t1_time_s=100e-6)"],
    "set_readout_error": [
        "Set asymmetric readout error on a qubit.", "",
        "Args:",
        "    qubit: Qubit index.",
        "    p_meas1_prep0: P(measure 1 | state was 0) — false positive.",
        "    p_meas0_prep1: P(measure 0 | state was 1) — false negative.", "",
        "Example: nm.set_readout_error(0, 0.003, 0.06)"],
    "set_readout_error_symmetric": [
        "Set symmetric readout error (same rate for both directions).", "",
        "Example: nm.set_readout_error_symmetric(0, 0.01)"],
    "set_2q_depolarizing": [
        "Set two-qubit depolarizing channel applied after CX/CZ gates on (q1, q2).", "",
        "Channel: Λ(ρ) = (1-p)ρ + p/15 · Σ PρP†  (15 non-identity two-qubit Paulis).",
        "Applied ONLY after 2Q gates, separate from per-qubit noise.", "",
        "Example: nm.set_2q_depolarizing(0, 1, 1.8e-3)"],
    "set_1q_gate_depolarizing": [
        "Set depolarizing noise applied only after single-qubit gates.", "",
        "This is separate from set_depolarizing() which applies after ALL gates.", "",
        "Example: nm.set_1q_gate_depolarizing(0, 2.3e-4)"],
    "set_2q_gate_depolarizing": [
        "Set depolarizing noise applied only after two-qubit gates involving this qubit.", "",
        "Example: nm.set_2q_gate_depolarizing(0, 1.8e-3)"],
}


@pytest.mark.parametrize("name", sorted(SINGLE_LINE_DOCS) + sorted(MULTI_LINE_DOCS))
def test_docstrings(name):
    expected = SINGLE_LINE_DOCS.get(name) or "\n".join(MULTI_LINE_DOCS[name])
    assert split_doc(getattr(NoiseModel, name))[1] == expected


def test_described_docstrings_have_their_paragraphs():
    paragraphs = split_doc(NoiseModel.set_correlated_ou)[1].split("\n\n")
    assert paragraphs[0] == "Set correlated noise from Ornstein-Uhlenbeck parameters."
    assert len(paragraphs[1].splitlines()) == 4 and "dX = -theta*X*dt + sigma*dW" in paragraphs[1]
    assert paragraphs[2].splitlines()[0] == "Args:"
    assert [line.split(":")[0].strip() for line in paragraphs[2].splitlines()[1:]] == [
        "qubit", "sigma", "alpha", "gate_time", "after_1q", "after_2q", "stationary_init"]
    assert paragraphs[3] == "Example: nm.set_correlated_ou(0, sigma=15.0, alpha=0.5, gate_time=100e-9)"

    paragraphs = split_doc(NoiseModel.set_kraus_channel)[1].split("\n\n")
    assert paragraphs[0] == (
        "Attach an arbitrary one- or two-qubit CPTP Kraus channel after gates on the same targets. Matrices are "
        "nested row-major lists; completeness (sum_k E_k^dag E_k = I) is validated.")
    assert paragraphs[1].startswith("BASIS ORDER for two-qubit operators:") and "B (x) A" in paragraphs[1]
    assert paragraphs[2] == ("Example (X on targets[0], identity on targets[1]):\n"
                             "    nm.set_kraus_channel([0, 2], [[[0,1,0,0],[1,0,0,0],[0,0,0,1],[0,0,1,0]]])")
    # The example itself runs.
    nm = NoiseModel()
    nm.set_kraus_channel([0, 2], [[[0, 1, 0, 0], [1, 0, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0]]])
    assert nm.has_additional_quantum_channels()


QUERIES = ["has_any", "has_coherent", "has_correlated", "has_crosstalk", "has_idle_noise", "has_readout_error",
           "has_t1", "has_thermal_relaxation", "has_any_2q_depolarizing", "has_1q_gate_noise", "has_2q_gate_noise",
           "has_additional_quantum_channels", "has_thermal_in_sampled_overdephasing_regime",
           "requires_exact_quantum_channels", "compute_damping_covers_model"]


def true_queries(nm):
    return {q for q in QUERIES if getattr(nm, q)()}


EXACT = {"has_additional_quantum_channels", "requires_exact_quantum_channels"}


@pytest.mark.parametrize("setup, expected", [
    (lambda nm: None, {"compute_damping_covers_model"}),
    (lambda nm: nm.set_depolarizing(0, 0.01), {"has_any", "compute_damping_covers_model"}),
    (lambda nm: nm.set_readout_error_symmetric(0, 0.01),
     {"has_any", "has_readout_error", "compute_damping_covers_model"}),
    (lambda nm: nm.set_coherent_strength(3, 0.01), {"has_any", "has_coherent"}),
    (lambda nm: nm.set_correlated_ou(0, sigma=15.0, alpha=0.5, gate_time=100e-9), {"has_any", "has_correlated"}),
    (lambda nm: nm.set_multi_correlated_ou(0, [], 1e-7), {"has_any", "has_correlated"}),
    (lambda nm: nm.set_crosstalk(0, 0, 0.0), {"has_any", "has_crosstalk"}),
    (lambda nm: nm.set_idle_noise(0, 1e-4, 1e-4), {"has_any", "has_idle_noise"}),
    (lambda nm: nm.set_t1_from_time(0, gate_time_s=30e-9, t1_time_s=100e-6), {"has_any", "has_t1"}),
    (lambda nm: nm.set_thermal_relaxation(0, 1e-7, 1e-4, 1.9e-4),
     {"has_any", "has_thermal_relaxation", "has_thermal_in_sampled_overdephasing_regime",
      "requires_exact_quantum_channels"}),
    (lambda nm: nm.set_2q_depolarizing(0, 1, 1.8e-3), {"has_any", "has_any_2q_depolarizing"}),
    (lambda nm: nm.set_all_1q_gate_depolarizing(2, 2.3e-4), {"has_any", "has_1q_gate_noise"}),
    (lambda nm: nm.set_2q_gate_depolarizing(0, 1.8e-3), {"has_any", "has_2q_gate_noise"}),
    (lambda nm: nm.set_phase_damping_from_time(0, 1e-7, 1e-5), {"has_any"}),
    (lambda nm: nm.set_generalized_amplitude_damping(0, 0.1, 0.02), {"has_any"} | EXACT),
    (lambda nm: nm.set_correlated_phase_flip(0, 1, 0.1), {"has_any"} | EXACT),
    (lambda nm: nm.set_all_depolarizing(0, 0.1), {"compute_damping_covers_model"}),
])
def test_query_truth_table(setup, expected):
    nm = NoiseModel()
    setup(nm)
    assert true_queries(nm) == expected


PROB = " must be finite and in [0, 1]"
TIME = " must be positive (infinity is allowed)"
DOUBLE_1Q = ("set_t1 and set_thermal_relaxation both apply after 1-qubit gates on qubit 0; they would double-count "
             "T1. Use set_thermal_relaxation only.")


@pytest.mark.parametrize("call, message", [
    (lambda nm: nm.set_qubit_noise(0, NAN, 2.0, 3.0), "Pauli X probability" + PROB),
    (lambda nm: nm.set_qubit_noise(0, 0.5, 0.5, 1e-11), "Pauli error probabilities must sum to at most one"),
    (lambda nm: nm.set_all_depolarizing(2, 1.5), "Depolarizing probability" + PROB),
    (lambda nm: nm.set_coherent_strength(2, -0.1), "Coherent depolarizing probability" + PROB),
    (lambda nm: nm.set_all_t1(0, 2.0), "T1 decay probability" + PROB),
    (lambda nm: nm.set_t1_from_time(0, 30e-9, 0.0), "T1" + TIME),
    (lambda nm: nm.set_t1_2q_from_time(0, -1.0, 0.0), "2Q T1 gate time must be finite and nonnegative"),
    (lambda nm: nm.set_phase_damping_from_time(0, 1e-9, NAN), "T_phi" + TIME),
    (lambda nm: nm.set_thermal_relaxation(0, 1e-9, 1e-4, INF), "Thermal relaxation requires T2 <= 2*T1"),
    (lambda nm: nm.set_idle_noise(0, 1e-4, 2.5e-4), "Thermal relaxation requires T2 <= 2*T1"),
    (lambda nm: nm.set_idle_noise(0, 1e-4, INF), "Thermal relaxation requires T2 <= 2*T1"),
    (lambda nm: nm.set_idle_noise(0, 1e-4, 1e-4, detuning_hz=NAN), "Idle detuning_hz must be finite"),
    (lambda nm: nm.set_2q_depolarizing(3, 3, 0.1), "Two-qubit depolarizing qubits must be distinct"),
    (lambda nm: nm.set_correlated_phase_flip(1, 1, 0.1), "Correlated phase-flip qubits must be distinct"),
    (lambda nm: nm.set_readout_error(0, 0.0, 1.5), "P(measure 0 | prepared 1)" + PROB),
    (lambda nm: nm.set_all_multi_correlated_ou(0, [(1.0, 0.5)], 1e-7),
     "Correlated-noise qubit count must be positive"),
    (lambda nm: nm.set_1_over_f_noise(0, 1.0, 1e3, 1e3, 1, 1e-7), "f_max must be greater than f_min"),
    (lambda nm: nm.set_coherent_rotation(0, 0.1, NAN, 0.0), "Coherent rotation angles must be finite"),
    (lambda nm: nm.set_crosstalk(0, 1, INF), "Crosstalk strength must be finite"),
    (lambda nm: nm.set_correlated_ar1(0, NAN, 0.1), "AR(1) phi must be finite"),
    (lambda nm: nm.set_correlated_ar1(0, 0.5, -0.1), "AR(1) sigma_eta must be finite and nonnegative"),
    (lambda nm: nm.set_kraus_channel([1, 1], [[[1, 0], [0, 1]]]), "NoiseModel Kraus-channel targets must be distinct"),
    (lambda nm: nm.set_kraus_channel([], [[[1, 0], [0, 1]]]), "NoiseModel Kraus channels support one or two targets"),
    (lambda nm: nm.set_kraus_channel([0], []), "A quantum channel must contain at least one Kraus operator"),
    (lambda nm: nm.set_kraus_channel([0], [[]]), "Kraus operators must be nonempty matrices."),
    (lambda nm: nm.set_kraus_channel([0], [[[1, 0], [0, 1, 0]]]), "Kraus operator rows must all have equal length."),
    (lambda nm: nm.set_kraus_channel([0], [[[1, 0, 0], [0, 1, 0]]]),
     "Kraus operators must be nonempty square qubit matrices"),
    (lambda nm: nm.set_kraus_channel([0, 1], [[[1, 0], [0, 1]]]), "Kraus dimensions do not match the configured targets"),
    (lambda nm: nm.set_kraus_channel([0], [[[0.5, 0], [0, 0.5]]]),
     "Kraus operators do not define a trace-preserving channel"),
])
def test_bad_input_raises_value_error_and_stores_nothing(call, message):
    nm = NoiseModel()
    with pytest.raises(ValueError) as info:
        call(nm)
    assert str(info.value) == message
    assert not nm.has_any()


def test_refused_thermal_setter_leaves_the_model_usable():
    # Regression: the conflicting channel used to stay stored after the error.
    nm = NoiseModel()
    nm.set_t1(0, 0.01)
    with pytest.raises(ValueError) as info:
        nm.set_thermal_relaxation(0, 1e-7, 1e-4, 5e-5)
    assert str(info.value) == DOUBLE_1Q
    assert not nm.has_thermal_relaxation()
    assert nm.get_t1_for_gate(0, False) == 0.01
    nm.set_t1(0, 0.0)
    nm.set_thermal_relaxation(0, 1e-7, 1e-4, 5e-5)
    with pytest.raises(ValueError):
        nm.set_all_t1(3, 0.02)
    assert nm.get_t1_for_gate(0, False) == 0.0
    assert nm.get_t1_2q(1) == 0.0


@pytest.mark.parametrize("call", [
    lambda nm: nm.set_depolarizing(0.0, 0.1),       # float qubit
    lambda nm: nm.set_depolarizing(2**31, 0.1),     # beyond signed 32 bits
    lambda nm: nm.set_depolarizing("0", 0.1),
    lambda nm: nm.set_depolarizing(0, "0.1"),
    lambda nm: nm.set_correlated_ar1(0, 0.5, 0.1, after_1q=1),  # flags take only True or False
    lambda nm: nm.set_kraus_channel([-1], [[[1, 0], [0, 1]]]),  # targets are unsigned
    lambda nm: nm.set_multi_correlated_ou(0, [(1.0, 0.5, 2.0)], 1e-7),
    lambda nm: nm.compute_damping(3),
])
def test_wrong_argument_types_raise_type_error(call):
    nm = NoiseModel()
    with pytest.raises(TypeError):
        call(nm)
    assert not nm.has_any()


def test_conversions_and_keywords():
    nm = NoiseModel()
    nm.set_depolarizing(-2, 1)          # negative qubits and int probabilities convert
    nm.set_depolarizing(qubit=2**31 - 1, p=0.5)
    nm.set_correlated_ar1(0, phi=0.135, sigma_eta=2.35e-3, stationary_init=False)
    nm.set_multi_correlated_ou(1, [(1.0, 0.5), [2.0, 4.0]], gate_time=1e-7)
    nm.set_thermal_relaxation_2q(4, 1e-7, 1e-4, 5e-5)
    nm.set_kraus_channel(targets=(3,), kraus_operators=[[[1j / 2**0.5, 0], [0, 1j / 2**0.5]],
                                                        [[0, 2**-0.5], [2**-0.5, 0.0]]])
    assert nm.has_correlated() and nm.has_thermal_relaxation() and nm.has_additional_quantum_channels()
    assert nm.compute_damping("ZZ") == 1.0


def test_t1_getters():
    nm = NoiseModel()
    nm.set_t1(0, 0.01)
    nm.set_t1_2q(1, 0.03)
    assert nm.get_t1_2q(0) == 0.01          # falls back to the all-gates value
    assert nm.get_t1_for_gate(1, True) == 0.03
    assert nm.get_t1_for_gate(1, False) == 0.0
    assert nm.get_t1_for_gate(is_2q=True, qubit=7) == 0.0
    nm.set_t1_from_time(2, gate_time_s=30e-9, t1_time_s=INF)
    assert nm.get_t1_2q(2) == 0.0
    nm.set_t1_2q_from_time(2, 40e-9, 100e-6)
    assert nm.get_t1_2q(2) == pytest.approx(-math.expm1(-40e-9 / 100e-6), rel=1e-14)


def test_compute_damping():
    nm = NoiseModel()
    nm.set_depolarizing(0, 0.03)
    assert nm.compute_damping("ZI") == pytest.approx(0.96, abs=1e-15)
    assert nm.compute_damping("zi") == pytest.approx(0.96, abs=1e-15)
    assert nm.compute_damping("IZ") == 1.0
    nm.set_qubit_noise(1, 0.1, 0.0, 0.0)
    assert nm.compute_damping(pauli_string="IZ") == pytest.approx(0.8)
    assert nm.compute_damping("XYX") == pytest.approx(0.96 * 0.8)
    assert nm.compute_damping("IX") == 1.0
    assert nm.compute_damping_covers_model()
    nm.set_t1(0, 0.01)
    assert not nm.compute_damping_covers_model()


# --- setters for "all qubits" ---------------------------------------------------

# Every setter that fills the qubits [0, num_qubits), with its other arguments
# and the query that shows what it stored.
ALL_QUBIT_SETTERS = [
    ("set_all_depolarizing", (0.1,), "has_any"),
    ("set_all_dephasing", (0.1,), "has_any"),
    ("set_all_1q_gate_depolarizing", (0.1,), "has_1q_gate_noise"),
    ("set_all_2q_gate_depolarizing", (0.1,), "has_2q_gate_noise"),
    ("set_all_coherent_depolarizing", (0.1,), "has_coherent"),
    ("set_all_coherent_dephasing", (0.1,), "has_coherent"),
    ("set_coherent_strength", (0.1,), "has_coherent"),
    ("set_all_t1", (0.1,), "has_t1"),
    ("set_all_readout_error", (0.1,), "has_readout_error"),
    ("set_all_correlated_ou", (15.0, 0.5, 100e-9), "has_correlated"),
    ("set_all_multi_correlated_ou", ([(15.0, 0.5), (5.0, 2.0)], 100e-9), "has_correlated"),
    ("set_all_correlated_from_power", (1e-3, 0.5, 100e-9), "has_correlated"),
]
MAX_QUBIT_COUNT = 2 ** 24  # the largest register a program can declare


def test_all_qubit_setters_table_is_complete():
    # Every published setter that takes num_qubits is in the table above.
    published = {name for name, params in METHODS if params.startswith("num_qubits")}
    assert published == {name for name, _, _ in ALL_QUBIT_SETTERS}


@needs_address_space_cap
def test_all_qubit_setters_refuse_counts_no_register_reaches():
    # Regression: a count of 10**8 stored one entry per qubit until memory ran
    # out, and the process aborted under a 4 GB limit. The child runs under a
    # cap, so the old behaviour ends it instead of filling the machine; it
    # reports every case that did not go as expected.
    body = f"""
SETTERS = {[(name, args) for name, args, _ in ALL_QUBIT_SETTERS]!r}
def run():
    problems = []
    for name, args in SETTERS:
        for count in ({MAX_QUBIT_COUNT + 1}, 10**8, 2**31 - 1):
            expected = "num_qubits " + str(count) + " is above the supported maximum of {MAX_QUBIT_COUNT} qubits"
            nm = tavrin.NoiseModel()
            try:
                getattr(nm, name)(count, *args)
                problems.append((name, count, "accepted"))
            except ValueError as error:
                if str(error) != expected:
                    problems.append((name, count, str(error)))
            if nm.has_any():
                problems.append((name, count, "stored"))
    return problems
"""
    result = run_with_address_space_cap(body, 4 * GIB, timeout=120)
    assert result.returncode == 0, (result.returncode, result.stderr[-2000:])
    assert result.raised is None, result.raised
    assert result.returned == "[]"


def test_all_qubit_setters_fill_exactly_the_range():
    for name, args, query in ALL_QUBIT_SETTERS:
        nm = NoiseModel()
        nm.set_bit_flip(4, 0.25)
        getattr(nm, name)(4, *args)
        assert getattr(nm, query)(), name
        # Qubit 4, outside [0, 4), keeps its own entry.
        assert nm.compute_damping("IIIIZ") == pytest.approx(0.5), name


@needs_address_space_cap
def test_all_qubit_setter_out_of_memory_is_a_sentence_and_stores_nothing():
    # At the bound the table needs about a gigabyte: with less address space
    # than that the setter must fail as MemoryError with a sentence and leave
    # the model as it was (its earlier entry included).
    probe = run_with_address_space_cap("""
def run():
    return int(open("/proc/self/status").read().split("VmPeak:")[1].split()[0]) * 1024
""", 4 * GIB)
    baseline = int(probe.returned)
    body = f"""
nm = tavrin.NoiseModel()
nm.set_depolarizing(5, 0.3)
def run():
    try:
        nm.set_all_depolarizing({MAX_QUBIT_COUNT}, 0.1)
    except MemoryError:
        if nm.compute_damping("Z") != 1.0 or abs(nm.compute_damping("IIIIIZ") - 0.6) > 1e-12:
            raise AssertionError("the refused setter changed the model")
        raise
"""
    message = assert_memory_error(body, baseline + 256 * (1 << 20), "noise parameters of 16777216 qubits", "bytes")
    assert message.startswith("Not enough memory"), message


# 40 operators of 4096 x 4096 (10 GiB as complex numbers), made of one shared
# row so that the input itself costs nothing. Their conversion used to run
# where an exception cannot pass, so the failed allocation ended the process.
@needs_address_space_cap
@pytest.mark.parametrize("threads", ["1", "3", "8"])
def test_kraus_operators_too_large_for_memory_are_a_memory_error_and_nothing_is_stored(threads, monkeypatch):
    monkeypatch.setenv("OMP_NUM_THREADS", threads)
    body = """
nm = tavrin.NoiseModel()
def run():
    row = [1.0] * 4096
    try:
        nm.set_kraus_channel(list(range(12)), [[row] * 4096] * 40)
    except MemoryError:
        if nm.has_additional_quantum_channels():
            raise AssertionError("the refused channel was stored")
        raise
"""
    message = assert_memory_error(body, GIB, "Kraus operators: 40 matrices of 4096 x 4096", "bytes", "nothing was stored")
    assert "10737418240" in message, message
