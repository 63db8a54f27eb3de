#pragma once

// The Python half of the run drivers: argument checks that raise Python
// errors, the interpreter-lock release around the core-library call and the
// result dicts.

#include <nanobind/nanobind.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "circuits/circuit.h"
#include "execution/simulator_config.h"

namespace tavrin_bindings {

using CircuitPtr = std::shared_ptr<Circuits::Circuit<double>>;

/// Samples `shots` runs: {"counts", "time_taken", "simulator", "method",
/// "gpu_device" (when a device is in use), "max_bond_dim_reached" (when not 0)}.
nanobind::dict ExecuteCircuit(const CircuitPtr& circuit, const SimulatorConfig& config, int32_t shots);

/// Expectation values: {"expectation_values", then the keys of ExecuteCircuit}.
nanobind::dict EstimateCircuit(const CircuitPtr& circuit, const std::vector<std::string>& observables,
                               const SimulatorConfig& config);

/// The amplitudes of the circuit's final state (an empty list when the
/// simulator in use keeps none).
std::vector<std::complex<double>> GetCircuitStatevector(const CircuitPtr& circuit, const SimulatorConfig& config);

/// |amplitude|^2 of every basis state, in amplitude order.
nanobind::list GetCircuitProbabilities(const CircuitPtr& circuit, const SimulatorConfig& config);

/// <psi_1|psi_2> = <0|U1^dagger U2|0>. ValueError "circuit_1 is null." /
/// "circuit_2 is null.", and for a circuit_1 without an adjoint.
std::complex<double> ComputeInnerProduct(const CircuitPtr& circuit_1, const CircuitPtr& circuit_2,
                                         const SimulatorConfig& config);

/// P(|0...0>) after the circuit and its inverse: exact from the state vector
/// when `full_amplitude` is set and the simulator gives one (else a
/// RuntimeWarning and the sampled value), sampled from `shots` shots
/// otherwise. Shots below 1 raise ValueError.
double ComputeMirrorFidelity(const CircuitPtr& circuit, const SimulatorConfig& config, int32_t shots,
                             bool full_amplitude);

/// One persistent simulator: init_circuit once, then trotter_step up to each
/// requested step count, with the observables' expectation values read after
/// each; see the module function's docstring for the result keys.
nanobind::dict IncrementalEvolve(const CircuitPtr& init_circuit, const CircuitPtr& trotter_step,
                                 const std::vector<int32_t>& measure_at_steps, nanobind::handle observables,
                                 const SimulatorConfig& config);

/// A str is split at every ';' (empty pieces dropped, nothing trimmed); a list
/// must hold only str; anything else raises TypeError.
std::vector<std::string> ParseObservables(nanobind::handle observables);

}  // namespace tavrin_bindings
