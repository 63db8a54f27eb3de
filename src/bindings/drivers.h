#pragma once

// The Python half of the run drivers: argument checks that raise Python
// errors, the interpreter-lock release around the core-library call and the
// result dicts.

#include <nanobind/nanobind.h>

#include <chrono>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "circuits/circuit.h"
#include "execution/simulator_config.h"

namespace tavrin_bindings {

using CircuitPtr = std::shared_ptr<Circuits::Circuit<double>>;
using Clock = std::chrono::steady_clock;

/// Seconds between two steady-clock readings (nanoseconds / 1e9).
double Seconds(Clock::time_point start, Clock::time_point end);

/// Runs Python's pending signal handlers (lock held) and raises what they
/// raise: KeyboardInterrupt for Ctrl-C between the runs of a driver loop.
void RaisePendingSignals();

/// Raises ValueError "Circuit is null." for a null circuit.
const CircuitPtr& RequireCircuit(const CircuitPtr& circuit);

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

/// The amplitude and probability of one basis state after the circuit, from
/// the path-integral engine: {"amplitude", "probability", "target_state",
/// "time_taken"}. Character i of `target_state` is qubit i and its length is
/// the register's; ValueError for an empty target, a character other than
/// '0' and '1', or a circuit qubit at or beyond the target's length.
nanobind::dict StateProbability(const CircuitPtr& circuit, const std::string& target_state);

/// StateProbability of an OpenQASM program (the target is checked first;
/// ValueError "Failed to parse QASM string." when the text does not parse).
nanobind::dict StateProbabilityQasm(const std::string& qasm_circuit, const std::string& target_state);

/// |<target|C|0...0>|^2 by the path-integral engine, sized by the target's
/// length (character i is qubit i; '1' sets it, any other character clears
/// it). A circuit without gates is the identity. Raises ValueError when the
/// circuit acts on a qubit beyond the target; the engine's refusals (resets,
/// mid-circuit measurements, conditions, channels) propagate. The lock is
/// released around the conversion and the evaluation.
double ComputeStateProbability(const CircuitPtr& circuit, const std::string& target_state);

/// A str is split at every ';' (empty pieces dropped, nothing trimmed); a list
/// must hold only str; anything else raises TypeError.
std::vector<std::string> ParseObservables(nanobind::handle observables);

}  // namespace tavrin_bindings
