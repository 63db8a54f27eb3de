#pragma once

// The OpenQASM-text forms of the simple runs: translate the text, then take
// the circuit drivers' road. Called with the interpreter lock held; parsing
// runs with it held too.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>

#include "bindings/drivers.h"
#include "execution/simulator_config.h"

namespace tavrin_bindings {

/// Translates `qasm` with no input bindings; raises ValueError "Failed to
/// parse QASM string." when the translation fails or gives no circuit.
CircuitPtr TranslateOrRaise(const std::string& qasm);

/// Translates `qasm` (no input bindings) and runs ExecuteCircuit on it.
/// Raises ValueError "Failed to parse QASM string." when the translation fails.
nanobind::dict SimpleExecuteQasm(const std::string& qasm, const SimulatorConfig& config, int32_t shots);

/// Translates `qasm`, then parses the observables and runs EstimateCircuit.
/// A failed translation raises ValueError before the observables are looked at.
nanobind::dict SimpleEstimateQasm(const std::string& qasm, nanobind::handle observables, const SimulatorConfig& config);

}  // namespace tavrin_bindings
