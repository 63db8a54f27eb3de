#pragma once

// Registration functions of the module's subsystems, called from module.cpp
// in this order: a default value may only refer to a class registered before.

#include <nanobind/nanobind.h>

namespace tavrin_bindings {

/// `SimulatorType`, `SimulationType` and `SimulatorConfig`.
void RegisterSimulatorConfig(nanobind::module_& m);
/// `Simulator` and the registry class `Tavrin`.
void RegisterRegistry(nanobind::module_& m);
/// The `circuits` submodule and its `QuantumCircuit` class.
void RegisterCircuits(nanobind::module_& m);
/// The OpenQASM translator class `QasmToCirc`.
void RegisterQasmToCirc(nanobind::module_& m);
/// The plain module functions (runs and device queries).
void RegisterModuleFunctions(nanobind::module_& m);
/// The `NoiseModel` class.
void RegisterNoiseModel(nanobind::module_& m);

}  // namespace tavrin_bindings
