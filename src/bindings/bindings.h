#pragma once

// Registration functions of the module's subsystems, called from module.cpp
// in this order: a default value may only refer to a class registered before.

#include <nanobind/nanobind.h>

#include "circuits/circuit.h"

namespace tavrin_bindings {

/// Lets Ctrl-C stop a run: installs the core's interrupt poll (Python's
/// signal handlers, run on the main thread) and the translation of an
/// interrupted run into the exception the handler raised. Registers no name;
/// called first.
void InstallInterruptHandling();
/// Raises the C++ library's own bare texts ("std::bad_alloc", "stoll", ...)
/// as sentences, with the Python type they would have had. Registers no name.
void InstallErrorTranslation();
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
/// The module functions of the noisy runs (after `NoiseModel`).
void RegisterNoisyFunctions(nanobind::module_& m);
/// The noisy run methods of `QuantumCircuit`, after its other run methods.
void RegisterNoisyCircuitMethods(nanobind::class_<Circuits::Circuit<double>>& cls);

}  // namespace tavrin_bindings
