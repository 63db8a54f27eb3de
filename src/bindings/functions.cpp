// Module-level functions: the circuit forms of the simple runs, the QuEST
// loader and the GPU queries (there is no GPU library here; they report that
// none is present).

#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cstdint>

#include "bindings/bindings.h"
#include "bindings/drivers.h"
#include "bindings/qasm_drivers.h"
#include "simulators/private/quest_lib_sim.h"

namespace nb = nanobind;

namespace tavrin_bindings {

void RegisterModuleFunctions(nb::module_& m) {
  m.def(
      "simple_execute",
      [](const CircuitPtr& circuit, const SimulatorConfig& config, int32_t shots) {
        return ExecuteCircuit(circuit, config, shots);
      },
      nb::arg("circuit"), nb::arg("config") = SimulatorConfig(), nb::arg("shots") = 1024);
  m.def("simple_execute", &SimpleExecuteQasm, nb::arg("qasm_circuit"), nb::arg("config") = SimulatorConfig(),
        nb::arg("shots") = 1024);
  m.def(
      "simple_estimate",
      [](const CircuitPtr& circuit, nb::handle observables, const SimulatorConfig& config) {
        return EstimateCircuit(circuit, ParseObservables(observables), config);
      },
      nb::arg("circuit"), nb::arg("observables"), nb::arg("config") = SimulatorConfig());
  m.def("simple_estimate", &SimpleEstimateQasm, nb::arg("qasm_circuit"), nb::arg("observables"),
        nb::arg("config") = SimulatorConfig());

  m.def("init_quest", &Simulators::InitQuestLibrary,
        "Initialize the QuEST simulation library. Returns True on success.");
  m.def("is_quest_available", &Simulators::IsQuestAvailable,
        "Check whether the QuEST simulation library is loaded and available.");

  m.def("init_gpu", [] { return false; }, "Initialize the GPU simulation library. Returns True on success.");
  m.def("is_gpu_available", [] { return false; }, "Check availability of the default GPU, initializing it lazily.");
  m.def(
      "select_gpu_device", [](int32_t) {},
      "Select the default CUDA device for future simulators and init_gpu(). SimulatorConfig.gpu_device overrides "
      "this default; existing simulators keep their device.");
  m.def(
      "get_gpu_device_count", [] { return 0; },
      "Number of CUDA-capable devices visible to the process, or 0 if the GPU library cannot be loaded or none are "
      "visible; -1 on CUDA discovery errors. Does not initialize a simulator.");
}

}  // namespace tavrin_bindings
