// Entry point of the Python extension module `tavrin`.
//
// Importing the module only registers types and functions; no simulator,
// library or file is touched until a bound function is called. Each
// subsystem adds its registrations through one function, called here in a
// fixed order so that default values can refer to classes registered before.

#include <nanobind/nanobind.h>

#include <exception>

#include "bindings/bindings.h"

namespace nb = nanobind;

NB_MODULE(tavrin, m) {
  // A failing registration must surface as ImportError carrying the
  // exception's own text, not as an opaque SystemError.
  try {
    tavrin_bindings::InstallErrorTranslation();
    tavrin_bindings::InstallInterruptHandling();
    m.doc() = "Python bindings for Tavrin Quantum Simulator";
    tavrin_bindings::RegisterSimulatorConfig(m);
    tavrin_bindings::RegisterRegistry(m);
    tavrin_bindings::RegisterCircuits(m);
    tavrin_bindings::RegisterQasmToCirc(m);
    tavrin_bindings::RegisterModuleFunctions(m);
    tavrin_bindings::RegisterNoiseModel(m);
    tavrin_bindings::RegisterNoisyFunctions(m);
  } catch (const nb::python_error&) {
    throw;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    throw nb::python_error();
  }
}
