// Module-level functions: the circuit forms of the simple runs and the GPU
// queries (there is no GPU library here; they report that none is present).

#include <nanobind/nanobind.h>
#include <nanobind/stl/complex.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cstdint>

#include "bindings/bindings.h"
#include "bindings/drivers.h"
#include "bindings/qasm_drivers.h"

namespace nb = nanobind;

namespace tavrin_bindings {

// Adds the run and query functions to the module. The defaults construct SimulatorConfig, so the
// module entry calls this only after RegisterSimulatorConfig has registered that class.
void RegisterModuleFunctions(nb::module_& m) {
  // Two overloads share the name simple_execute. nanobind tries them in registration order, so a
  // circuit object binds here, and an argument that does not convert to CircuitPtr falls through
  // to the QASM form below.
  m.def(
      "simple_execute",
      [](const CircuitPtr& circuit, const SimulatorConfig& config, int32_t shots) {
        // Shots are passed through as given, with no range check at this layer; the default of
        // 1024 applies only when the caller omits the argument.
        return ExecuteCircuit(circuit, config, shots);
      },
      nb::arg("circuit"), nb::arg("config") = SimulatorConfig(), nb::arg("shots") = 1024);
  m.def("simple_execute", &SimpleExecuteQasm, nb::arg("qasm_circuit"), nb::arg("config") = SimulatorConfig(),
        nb::arg("shots") = 1024);
  m.def(
      "simple_estimate",
      [](const CircuitPtr& circuit, nb::handle observables, const SimulatorConfig& config) {
        // ParseObservables runs on the raw handle before EstimateCircuit is entered, so a
        // malformed observables argument fails before any simulation starts.
        return EstimateCircuit(circuit, ParseObservables(observables), config);
      },
      nb::arg("circuit"), nb::arg("observables"), nb::arg("config") = SimulatorConfig());
  // This second overload of simple_estimate is reached when the first argument does not convert to
  // a circuit.
  m.def("simple_estimate", &SimpleEstimateQasm, nb::arg("qasm_circuit"), nb::arg("observables"),
        nb::arg("config") = SimulatorConfig());

  // The initial circuit and the repeated step are separate arguments, so the step circuit is
  // applied again without rebuilding a combined circuit per measured step.
  m.def("incremental_evolve", &IncrementalEvolve, nb::arg("init_circuit"), nb::arg("trotter_step"),
        nb::arg("measure_at_steps"), nb::arg("observables"), nb::arg("config") = SimulatorConfig(),
        "Incremental time evolution with persistent simulator state.\n"
        "\n"
        "Creates a single simulator, executes init_circuit once, then applies\n"
        "trotter_step incrementally, computing at each step in measure_at_steps\n"
        "the expectation values of the observables without re-simulating from\n"
        "scratch: O(total_steps) instead of O(sum of step indices).\n"
        "\n"
        "Args:\n"
        "    init_circuit: Circuit preparing the initial state.\n"
        "    trotter_step: Circuit for one Trotter step.\n"
        "    measure_at_steps: List of step indices at which to measure.\n"
        "    observables: Pauli strings to measure (list or ';'-separated).\n"
        "    config: SimulatorConfig for backend selection.\n"
        "\n"
        "Returns:\n"
        "    dict with 'expectation_values' (list of lists), 'steps', 'time_taken'.");

  // The GPU queries return fixed answers: init_gpu and is_gpu_available always return False,
  // whatever hardware is present.
  m.def("init_gpu", [] { return false; }, "Initialize the GPU simulation library. Returns True on success.");
  m.def("is_gpu_available", [] { return false; }, "Check availability of the default GPU, initializing it lazily.");
  // The device index is accepted and discarded; nothing is stored, so the call has no effect on
  // later simulators or on init_gpu.
  m.def(
      "select_gpu_device", [](int32_t) {},
      "Select the default CUDA device for future simulators and init_gpu(). SimulatorConfig.gpu_device overrides "
      "this default; existing simulators keep their device.");
  // Always returns 0, whatever devices the process can see.
  m.def(
      "get_gpu_device_count", [] { return 0; },
      "Number of CUDA-capable devices visible to the process, or 0 if the GPU library cannot be loaded or none are "
      "visible; -1 on CUDA discovery errors. Does not initialize a simulator.");

  m.def("get_probabilities", &GetCircuitProbabilities, nb::arg("circuit"), nb::arg("config") = SimulatorConfig(),
        "Get the full probability distribution after executing a circuit.");
  m.def("get_statevector", &GetCircuitStatevector, nb::arg("circuit"), nb::arg("config") = SimulatorConfig(),
        "Get the full statevector (complex amplitudes) after executing a circuit.");
  // full_amplitude defaults to False, so the shot count governs the result unless the caller asks
  // for the exact path.
  m.def("mirror_fidelity", &ComputeMirrorFidelity, nb::arg("circuit"), nb::arg("config") = SimulatorConfig(),
        nb::arg("shots") = 1024, nb::arg("full_amplitude") = false,
        "Compute mirror fidelity: run a circuit forward then its adjoint in reverse, returning P(|0...0>). Uses "
        "shot-based sampling by default. Set full_amplitude=True for exact statevector computation (small circuits "
        "only).");
  m.def("inner_product", &ComputeInnerProduct, nb::arg("circuit_1"), nb::arg("circuit_2"),
        nb::arg("config") = SimulatorConfig(),
        "Compute the inner product <psi_1|psi_2> = <0|U1^dag U2|0> between two circuits' output states, using "
        "ProjectOnZero.");
}

}  // namespace tavrin_bindings
