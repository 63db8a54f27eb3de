#pragma once

// The Python half of the run drivers: argument checks that raise Python
// errors, the interpreter-lock release around the core-library call and the
// result dicts.

#include <nanobind/nanobind.h>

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

/// A str is split at every ';' (empty pieces dropped, nothing trimmed); a list
/// must hold only str; anything else raises TypeError.
std::vector<std::string> ParseObservables(nanobind::handle observables);

}  // namespace tavrin_bindings
