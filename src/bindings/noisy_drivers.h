#pragma once

// The Python half of the noisy runs: argument checks that raise Python
// errors, the batch and realization loops over the plain run drivers, and
// the result dicts. Called with the interpreter lock held; the plain drivers
// release it around each core-library call.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>

#include "bindings/drivers.h"
#include "execution/simulator_config.h"
#include "noise/noise_model.h"

namespace tavrin_bindings {

/// Which builder a Monte-Carlo driver draws its noisy circuits from.
enum class NoiseKind {
  Markovian,  // BuildNoisyCircuit, mode from the config; no model check
  Coherent,   // BuildCoherentNoiseCircuit; needs coherent angles; no readout error
  Full,       // BuildFullNoiseCircuit, mode from the config; needs some noise
};

/// Counts over noisy batches: {"counts", "time_taken", "simulator", "method",
/// "noise_realizations" (batches run), then "noise_type" for the coherent and
/// full kinds}. Raises ValueError for a null circuit, shots below 1 and the
/// kind's model check, before anything runs.
nanobind::dict NoisyCounts(NoiseKind kind, const CircuitPtr& circuit, const noise::NoiseModel& model,
                           const SimulatorConfig& config, int32_t shots, int32_t noise_realizations,
                           std::optional<uint32_t> seed);

/// Expectation values averaged over noisy realizations: {"expectation_values",
/// "ideal_expectation_values", "time_taken", "simulator", "method",
/// "gpu_device" (when the clean run has it), "noise_realizations", then
/// "noise_type" for the coherent and full kinds}.
nanobind::dict NoisyExpectations(NoiseKind kind, const CircuitPtr& circuit, nanobind::handle observables,
                                 const noise::NoiseModel& model, int32_t noise_realizations,
                                 const SimulatorConfig& config, std::optional<uint32_t> seed);

/// The mean of |<psi_clean|psi_noisy>|^2 over sampled full-noise
/// realizations: {"fidelity", "infidelity", "std_error", "time_taken",
/// "noise_realizations"}.
nanobind::dict NoisyFidelity(const CircuitPtr& circuit, const noise::NoiseModel& model, int32_t noise_realizations,
                             const SimulatorConfig& config, std::optional<uint32_t> seed);

/// The path-integral probability of `target_state`, corrected to first order
/// for readout error: {"probability", "target_state", "time_taken",
/// "has_readout_error"}. ValueError for a null circuit, an empty target and
/// a character other than '0' and '1'.
nanobind::dict NoisyProb(const CircuitPtr& circuit, const std::string& target_state, const noise::NoiseModel& model);

/// The clean values damped by the all-gates Pauli layer applied once.
nanobind::dict NoisyEstimate(const CircuitPtr& circuit, nanobind::handle observables, const noise::NoiseModel& model,
                             const SimulatorConfig& config);
/// `NoisyEstimate` of OpenQASM text ("Failed to parse QASM string.").
nanobind::dict NoisyEstimateQasm(const std::string& qasm, nanobind::handle observables, const noise::NoiseModel& model,
                                 const SimulatorConfig& config);

}  // namespace tavrin_bindings
