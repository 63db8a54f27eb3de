// Python surface of the noisy runs: the module functions registered after
// `NoiseModel`, and the noisy run methods of `QuantumCircuit`.

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <optional>
#include <string>

#include "bindings/bindings.h"
#include "bindings/noisy_drivers.h"

namespace nb = nanobind;

namespace tavrin_bindings {

namespace {

using noise::NoiseModel;
using Seed = std::optional<uint32_t>;

// The two paragraphs that every form of `noisy_estimate` carries.
#define TAVRIN_SINGLE_LAYER_WARNING                                                                                 \
  "WARNING -- this is a SINGLE-LAYER approximation, not an exact result. The damping factor is exact only for one " \
  "Pauli layer applied immediately before measurement. Noise after every gate is not modelled: Pauli channels do "  \
  "not commute through non-Clifford gates, and the damping does not compound with the number of noisy layers per "  \
  "qubit. The values therefore UNDERESTIMATE the noise, increasingly with circuit depth.\n"                         \
  "\n"                                                                                                              \
  "Only the all-gates Pauli layer contributes: T1, thermal, coherent, correlated and two-qubit layers are ignored " \
  "entirely. When the magnitude of the noise matters, use noisy_estimate_montecarlo(), or noisy_execute() with a "  \
  "density-matrix or MPO method."

// String-literal concatenation pastes the shared warning into each docstring at compile time, so
// all three forms carry identical paragraphs.
constexpr const char* kNoisyEstimateCircuitDoc =
    "Compute expectation values with single-layer analytical Pauli noise damping. Runs the noiseless simulation "
    "then applies the damping factor -- zero simulation overhead compared to noiseless.\n"
    "\n" TAVRIN_SINGLE_LAYER_WARNING;

// The docstring for the overload that takes OpenQASM text instead of a circuit.
constexpr const char* kNoisyEstimateQasmDoc =
    "Compute expectation values from a QASM circuit with single-layer analytical Pauli noise damping. Zero "
    "simulation overhead.\n"
    "\n" TAVRIN_SINGLE_LAYER_WARNING;

// The warning macro ends without a newline, so two are added here before the example.
constexpr const char* kNoisyEstimateMethodDoc =
    "Single-layer analytical noisy estimation (zero simulation overhead). Applies per-qubit Pauli damping to the "
    "ideal expectation values.\n"
    "\n" TAVRIN_SINGLE_LAYER_WARNING
    "\n"
    "\n"
    "Example: qc.noisy_estimate(['ZZ', 'XX'], nm)";

#undef TAVRIN_SINGLE_LAYER_WARNING

// One native entry per run kind, shared by the module function (whose first
// parameter is `circuit`) and the method (where it is `self`).
template <NoiseKind kKind>
nb::dict Counts(const CircuitPtr& circuit, const NoiseModel& model, const SimulatorConfig& config, int32_t shots,
                int32_t noise_realizations, Seed seed) {
  // The kind is fixed by the template argument, so each kind yields one plain function pointer
  // that serves both the module function and the method. nanobind takes the Python argument order
  // from these parameters.
  return NoisyCounts(kKind, circuit, model, config, shots, noise_realizations, seed);
}

// The argument order differs from Counts: observables come second, and noise_realizations comes
// before config.
template <NoiseKind kKind>
nb::dict Expectations(const CircuitPtr& circuit, nb::handle observables, const NoiseModel& model,
                      int32_t noise_realizations, const SimulatorConfig& config, Seed seed) {
  return NoisyExpectations(kKind, circuit, observables, model, noise_realizations, config, seed);
}

}  // namespace

// In every function here, seed defaults to None, which gives a fresh seed per call, and config
// defaults to a default-constructed SimulatorConfig.
void RegisterNoisyFunctions(nb::module_& m) {
  // Two overloads share one name; nanobind tries them in registration order and picks by argument
  // type, so a circuit object matches this one and a str fails here and matches the next.
  m.def("noisy_estimate", &NoisyEstimate, nb::arg("circuit"), nb::arg("observables"), nb::arg("noise_model"),
        nb::arg("config") = SimulatorConfig(), kNoisyEstimateCircuitDoc);
  // The QASM overload's first keyword is qasm_circuit, not circuit.
  m.def("noisy_estimate", &NoisyEstimateQasm, nb::arg("qasm_circuit"), nb::arg("observables"), nb::arg("noise_model"),
        nb::arg("config") = SimulatorConfig(), kNoisyEstimateQasmDoc);
  // The Markovian kind does no model check, so an empty model runs through the loop without an
  // error.
  m.def("noisy_estimate_montecarlo", &Expectations<NoiseKind::Markovian>, nb::arg("circuit"), nb::arg("observables"),
        nb::arg("noise_model"), nb::arg("noise_realizations") = 100, nb::arg("config") = SimulatorConfig(),
        nb::arg("seed") = nb::none(),
        "Gate-by-gate Monte Carlo noisy estimation. Injects random Pauli errors after every gate and averages "
        "expectation values over noise_realizations independent samples. More accurate than analytical noisy_estimate "
        "for deep circuits.");
  // The default is 1024 shots over 64 batches; a repeating exact-mode build puts all shots into
  // one batch and reports noise_realizations as 1.
  m.def("noisy_execute", &Counts<NoiseKind::Markovian>, nb::arg("circuit"), nb::arg("noise_model"),
        nb::arg("config") = SimulatorConfig(), nb::arg("shots") = 1024, nb::arg("noise_realizations") = 64,
        nb::arg("seed") = nb::none(),
        "Execute with exact Pauli/T1 channels for density-matrix/MPO methods, or sampled trajectories for pure-state "
        "methods. Shots are distributed evenly across 'noise_realizations' batches.");
  // This kind requires coherent noise in the model and never applies readout error to the counts.
  m.def("coherent_execute", &Counts<NoiseKind::Coherent>, nb::arg("circuit"), nb::arg("noise_model"),
        nb::arg("config") = SimulatorConfig(), nb::arg("shots") = 1024, nb::arg("noise_realizations") = 64,
        nb::arg("seed") = nb::none(),
        "Execute a circuit with sampled coherent over/under-rotation errors. After every gate, Rx/Ry/Rz rotations are "
        "injected with random \u00b1 signs. Each of 'noise_realizations' batches uses a different sign pattern. "
        "Supported by statevector, MPS, density-matrix, and MPO methods (not Stabilizer).\n"
        "\n"
        "Example:\n"
        "    nm = tavrin.NoiseModel()\n"
        "    nm.set_all_coherent_depolarizing(n_qubits, 0.001)\n"
        "    result = tavrin.coherent_execute(qc, nm, shots=1000)\n");
  // Coherent builds never take the repeat shortcut, so all realizations always run.
  m.def("coherent_estimate", &Expectations<NoiseKind::Coherent>, nb::arg("circuit"), nb::arg("observables"),
        nb::arg("noise_model"), nb::arg("noise_realizations") = 100, nb::arg("config") = SimulatorConfig(),
        nb::arg("seed") = nb::none(),
        "Estimate expectation values with coherent noise (rotation errors). Injects systematic Rx/Ry/Rz rotations "
        "after every gate and averages expectation values over noise_realizations independent sign samples. Unlike "
        "Pauli noise, coherent noise preserves phase coherence and does not commute with the circuit \u2014 it can "
        "model systematic calibration errors.\n"
        "\n"
        "Example:\n"
        "    nm = tavrin.NoiseModel()\n"
        "    nm.set_coherent_strength(n_qubits, 0.001)\n"
        "    result = tavrin.coherent_estimate(qc, ['ZZ', 'XX'], nm)\n");
  // This kind raises ValueError when the model has no noise of any kind configured.
  m.def("full_noise_execute", &Counts<NoiseKind::Full>, nb::arg("circuit"), nb::arg("noise_model"),
        nb::arg("config") = SimulatorConfig(), nb::arg("shots") = 1024, nb::arg("noise_realizations") = 64,
        nb::arg("seed") = nb::none(),
        "Execute a circuit with combined noise (coherent + crosstalk + T1 + Pauli). Density-matrix/MPO methods apply "
        "Markovian T1 and Pauli layers as exact channels; trajectory-only layers remain sampled.\n"
        "\n"
        "Example:\n"
        "    nm = tavrin.NoiseModel()\n"
        "    nm.set_all_coherent_depolarizing(n, 0.001)\n"
        "    nm.set_crosstalk(0, 1, 0.005)\n"
        "    nm.set_all_t1(n, 0.0003)\n"
        "    nm.set_all_depolarizing(n, 0.001)\n"
        "    result = tavrin.full_noise_execute(qc, nm, shots=1000)\n");
  // The same Full model check applies; with an exact backend and a build that draws nothing, one
  // realization is weighted as all of them.
  m.def("full_noise_estimate", &Expectations<NoiseKind::Full>, nb::arg("circuit"), nb::arg("observables"),
        nb::arg("noise_model"), nb::arg("noise_realizations") = 100, nb::arg("config") = SimulatorConfig(),
        nb::arg("seed") = nb::none(),
        "Estimate expectation values with combined noise (coherent + crosstalk + T1 + Pauli). All configured noise "
        "layers are applied per gate.\n"
        "\n"
        "Example:\n"
        "    nm = tavrin.NoiseModel()\n"
        "    nm.set_all_coherent_depolarizing(n, 0.001)\n"
        "    nm.set_crosstalk(0, 1, 0.005)\n"
        "    nm.set_all_t1(n, 0.0003)\n"
        "    result = tavrin.full_noise_estimate(qc, ['ZZ'], nm)\n");
}

// nanobind passes the Python instance as the first C++ parameter, so each method lists no argument
// for the circuit and reuses the same native function as its module-level twin.
void RegisterNoisyCircuitMethods(nb::class_<Circuits::Circuit<double>>& cls) {
  // No config or seed argument: NoisyProb takes neither and samples nothing.
  cls.def(
      "noisy_prob", &NoisyProb, nb::arg("target_state"), nb::arg("noise_model"),
      "Compute readout-corrected probability using path integral.\n"
      "\n"
      "When the noise model has readout error, uses first-order expansion:\n"
      "P_noisy(b) \u2248 \u03a0(1-p_i)\u00b7P(b) + \u03a3_i p_i\u00b7\u03a0_{j\u2260i}(1-p_j)\u00b7P(b\u2295e\u1d62)\n"
      "\n"
      "This requires n+1 path integral evaluations (target + n flipped variants).\n"
      "\n"
      "Args:\n"
      "    target_state: Bitstring like '10001001'.\n"
      "    noise_model: NoiseModel with readout error set.\n"
      "\n"
      "Returns:\n"
      "    dict with 'probability', 'target_state', 'time_taken', 'has_readout_error'.");
  // The same native entry as the module-level noisy_execute, with the same defaults.
  cls.def("noisy_execute", &Counts<NoiseKind::Markovian>, nb::arg("noise_model"), nb::arg("config") = SimulatorConfig(),
          nb::arg("shots") = 1024, nb::arg("noise_realizations") = 64, nb::arg("seed") = nb::none(),
          "Execute with exact Pauli/T1 channels for density-matrix/MPO methods, or sampled trajectories for pure-state "
          "methods.\n"
          "\n"
          "Example: qc.noisy_execute(nm, shots=1000)");
  // The same native entry as the module-level noisy_estimate; only the circuit overload exists as
  // a method.
  cls.def("noisy_estimate", &NoisyEstimate, nb::arg("observables"), nb::arg("noise_model"),
          nb::arg("config") = SimulatorConfig(), kNoisyEstimateMethodDoc);
  // Monte-Carlo averaging with the Markovian kind; the default is 100 realizations.
  cls.def("noisy_estimate_montecarlo", &Expectations<NoiseKind::Markovian>, nb::arg("observables"),
          nb::arg("noise_model"), nb::arg("noise_realizations") = 100, nb::arg("config") = SimulatorConfig(),
          nb::arg("seed") = nb::none(),
          "Gate-by-gate Monte Carlo noisy estimation.\n"
          "\n"
          "Example: qc.noisy_estimate_montecarlo(['ZZ'], nm, noise_realizations=200)");
  // Coherent counts: readout error is never applied, and the model must carry coherent noise.
  cls.def("coherent_execute", &Counts<NoiseKind::Coherent>, nb::arg("noise_model"),
          nb::arg("config") = SimulatorConfig(), nb::arg("shots") = 1024, nb::arg("noise_realizations") = 64,
          nb::arg("seed") = nb::none(),
          "Execute with sampled coherent over/under-rotation errors.\n"
          "\n"
          "Example: qc.coherent_execute(nm, shots=1000)");
  // Coherent expectations: every one of the realizations is always run.
  cls.def("coherent_estimate", &Expectations<NoiseKind::Coherent>, nb::arg("observables"), nb::arg("noise_model"),
          nb::arg("noise_realizations") = 100, nb::arg("config") = SimulatorConfig(), nb::arg("seed") = nb::none(),
          "Estimate expectation values with coherent noise.\n"
          "\n"
          "Example: qc.coherent_estimate(['ZZ', 'XX'], nm, noise_realizations=200)");
  // Full-kind counts, with readout error applied after all batches are merged.
  cls.def("full_noise_execute", &Counts<NoiseKind::Full>, nb::arg("noise_model"), nb::arg("config") = SimulatorConfig(),
          nb::arg("shots") = 1024, nb::arg("noise_realizations") = 64, nb::arg("seed") = nb::none(),
          "Execute with combined noise: coherent + crosstalk + T1 + Pauli.\n"
          "\n"
          "DM/MPO methods use exact channels for T1 and Pauli layers; trajectory-only layers remain sampled.\n"
          "Example: qc.full_noise_execute(nm, shots=1000)");
  // Full-kind expectations, averaged over the requested number of realizations.
  cls.def("full_noise_estimate", &Expectations<NoiseKind::Full>, nb::arg("observables"), nb::arg("noise_model"),
          nb::arg("noise_realizations") = 100, nb::arg("config") = SimulatorConfig(), nb::arg("seed") = nb::none(),
          "Estimate with combined noise (coherent + crosstalk + T1 + Pauli).\n"
          "\n"
          "Example: qc.full_noise_estimate(['ZZ', 'XX'], nm)");
  // Exists only as a method. The build is always a full-noise trajectory whatever mode the config
  // selects; the config still reaches each inner-product run through BatchConfig.
  cls.def("noisy_fidelity", &NoisyFidelity, nb::arg("noise_model"), nb::arg("noise_realizations") = 100,
          nb::arg("config") = SimulatorConfig(), nb::arg("seed") = nb::none(),
          "Compute fidelity under noise via inner_product.\n"
          "\n"
          "Injects all configured noise types (correlated, coherent, crosstalk, T1, Pauli) and averages "
          "|<psi_ideal|psi_noisy>|^2 over noise realizations.\n"
          "\n"
          "Returns dict with 'fidelity', 'infidelity', 'std_error', 'time_taken', 'noise_realizations'.\n"
          "\n"
          "Example: qc.noisy_fidelity(nm, noise_realizations=200)");
}

}  // namespace tavrin_bindings
