// Python surface of the circuit model: the `circuits` submodule and its
// `QuantumCircuit` class (builders and run methods).

#include <nanobind/nanobind.h>
#include <nanobind/stl/complex.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bindings/bindings.h"
#include "bindings/drivers.h"
#include "circuits/circuit.h"
#include "circuits/measurements.h"
#include "circuits/quantum_gates.h"
#include "circuits/reset.h"
#include "qasm/semantic_actions.h"

namespace nb = nanobind;

namespace tavrin_bindings {

namespace {

using Circuit = Circuits::Circuit<double>;
using qubit_t = Types::qubit_t;

template <typename Gate, typename... Args>
void Append(Circuit& circuit, Args... args) {
  circuit.AddOperation(std::make_shared<Gate>(args...));
}

// Largest qubit index + 1 as a Python int; exact also for the largest index.
nb::object NumQubits(const Circuit& circuit) {
  // Adding 1 to the largest index in qubit_t would overflow when that index is the type's maximum,
  // so that one case does the addition on Python's unbounded integers instead; any other index,
  // such as 4, returns 5 straight from C++.
  const qubit_t largest = circuit.GetMaxQubitIndex();
  if (largest == std::numeric_limits<qubit_t>::max())
    return nb::steal(PyNumber_Add(nb::int_(largest).ptr(), nb::int_(1).ptr()));
  return nb::int_(largest + 1);
}

}  // namespace

// Builds the `circuits` submodule and its `QuantumCircuit` class, then attaches the gate builders,
// measurement and reset, and the run methods. The run methods use `SimulatorConfig()` as a default
// argument, so that class must already be registered when this runs.
void RegisterCircuits(nb::module_& m) {
  nb::module_ circuits = m.def_submodule("circuits", "Quantum circuits submodule");
  nb::class_<Circuit> cls(circuits, "QuantumCircuit");
  cls.def(nb::init<>());
  cls.def_prop_ro("num_qubits", &NumQubits);

  // Gate builders: positional-only qubits (controls first), then angles.
  cls.def("x", [](Circuit& c, qubit_t q) { Append<Circuits::XGate<double>>(c, q); });
  cls.def("y", [](Circuit& c, qubit_t q) { Append<Circuits::YGate<double>>(c, q); });
  cls.def("z", [](Circuit& c, qubit_t q) { Append<Circuits::ZGate<double>>(c, q); });
  cls.def("h", [](Circuit& c, qubit_t q) { Append<Circuits::HadamardGate<double>>(c, q); });
  cls.def("s", [](Circuit& c, qubit_t q) { Append<Circuits::SGate<double>>(c, q); });
  cls.def("sdg", [](Circuit& c, qubit_t q) { Append<Circuits::SdgGate<double>>(c, q); });
  cls.def("t", [](Circuit& c, qubit_t q) { Append<Circuits::TGate<double>>(c, q); });
  cls.def("tdg", [](Circuit& c, qubit_t q) { Append<Circuits::TdgGate<double>>(c, q); });
  cls.def("sx", [](Circuit& c, qubit_t q) { Append<Circuits::SxGate<double>>(c, q); });
  cls.def("sxdg", [](Circuit& c, qubit_t q) { Append<Circuits::SxDagGate<double>>(c, q); });
  cls.def("k", [](Circuit& c, qubit_t q) { Append<Circuits::KGate<double>>(c, q); });
  // Angle builders take the qubit first and then the angle in radians, passed on unchanged to the
  // gate's constructor.
  cls.def("p", [](Circuit& c, qubit_t q, double a) { Append<Circuits::PhaseGate<double>>(c, q, a); });
  cls.def("rx", [](Circuit& c, qubit_t q, double a) { Append<Circuits::RxGate<double>>(c, q, a); });
  cls.def("ry", [](Circuit& c, qubit_t q, double a) { Append<Circuits::RyGate<double>>(c, q, a); });
  cls.def("rz", [](Circuit& c, qubit_t q, double a) { Append<Circuits::RzGate<double>>(c, q, a); });
  // The three angles reach UGate in the order theta, phi, lambda.
  cls.def("u", [](Circuit& c, qubit_t q, double theta, double phi, double lambda) {
    Append<Circuits::UGate<double>>(c, q, theta, phi, lambda);
  });

  const char* delay_doc = "Append a delay idle operation on a qubit for a given duration in seconds.";
  // Both argument orders are accepted, and both call AddDelay(qubit, duration). A call like
  // delay(1, 2.0) matches this overload. In delay(2.0, 1) the float cannot fill the integer qubit,
  // so the call falls through to the next overload.
  cls.def(
      "delay", [](Circuit& c, qubit_t qubit, double duration) { c.AddDelay(qubit, duration); }, nb::arg("qubit"),
      nb::arg("duration"), delay_doc);
  cls.def(
      "delay", [](Circuit& c, double duration, qubit_t qubit) { c.AddDelay(qubit, duration); }, nb::arg("duration"),
      nb::arg("qubit"), delay_doc);

  // Two-qubit builders take the first argument as the control and the second as the target, or the
  // two swapped qubits in the case of swap.
  cls.def("cx", [](Circuit& c, qubit_t a, qubit_t b) { Append<Circuits::CXGate<double>>(c, a, b); });
  cls.def("cy", [](Circuit& c, qubit_t a, qubit_t b) { Append<Circuits::CYGate<double>>(c, a, b); });
  cls.def("cz", [](Circuit& c, qubit_t a, qubit_t b) { Append<Circuits::CZGate<double>>(c, a, b); });
  cls.def("ch", [](Circuit& c, qubit_t a, qubit_t b) { Append<Circuits::CHGate<double>>(c, a, b); });
  cls.def("csx", [](Circuit& c, qubit_t a, qubit_t b) { Append<Circuits::CSxGate<double>>(c, a, b); });
  cls.def("csxdg", [](Circuit& c, qubit_t a, qubit_t b) { Append<Circuits::CSxDagGate<double>>(c, a, b); });
  cls.def("swap", [](Circuit& c, qubit_t a, qubit_t b) { Append<Circuits::SwapGate<double>>(c, a, b); });
  // For cp and the controlled rotations, the single angle comes after both qubits.
  cls.def("cp", [](Circuit& c, qubit_t a, qubit_t b, double l) { Append<Circuits::CPGate<double>>(c, a, b, l); });
  cls.def("crx", [](Circuit& c, qubit_t a, qubit_t b, double t) { Append<Circuits::CRxGate<double>>(c, a, b, t); });
  cls.def("cry", [](Circuit& c, qubit_t a, qubit_t b, double t) { Append<Circuits::CRyGate<double>>(c, a, b, t); });
  cls.def("crz", [](Circuit& c, qubit_t a, qubit_t b, double t) { Append<Circuits::CRzGate<double>>(c, a, b, t); });
  // CU takes four angles after its control and target, in the order theta, phi, lambda, gamma.
  cls.def("cu", [](Circuit& c, qubit_t a, qubit_t b, double theta, double phi, double lambda, double gamma) {
    Append<Circuits::CUGate<double>>(c, a, b, theta, phi, lambda, gamma);
  });
  // ccx takes two controls and then the target. cswap takes one control and then the two qubits it
  // swaps.
  cls.def("ccx", [](Circuit& c, qubit_t a, qubit_t b, qubit_t t) { Append<Circuits::CCXGate<double>>(c, a, b, t); });
  cls.def("cswap",
          [](Circuit& c, qubit_t ctl, qubit_t a, qubit_t b) { Append<Circuits::CSwapGate<double>>(c, ctl, a, b); });

  // Takes a list of (qubit, classical bit) pairs and appends them all as a single measurement
  // operation.
  cls.def(
      "measure",
      [](Circuit& c, const std::vector<std::pair<qubit_t, qubit_t>>& pairs) {
        typename Circuits::MeasurementOperation<double>::QubitBitPairs qubits_and_bits;
        qubits_and_bits.reserve(pairs.size());
        // Every pair is checked before anything is appended. One out-of-range bit anywhere in the
        // list therefore leaves the circuit unchanged.
        for (const auto& [qubit, bit] : pairs) {
          // Counts keys hold one character per classical bit up to the highest
          // one measured: a bit index past the bound the OpenQASM front end
          // sets for classical registers would make a key of billions of
          // characters.
          if (bit >= static_cast<qubit_t>(qasm::kMaxRegisterTotal)) {
            throw std::out_of_range("Classical bit index " + std::to_string(bit) +
                                    " is outside the supported range (at most " +
                                    std::to_string(qasm::kMaxRegisterTotal) + " classical bits)");
          }
          // The bit index is known to be below the bound at this point, so widening it to size_t
          // keeps its value.
          qubits_and_bits.emplace_back(qubit, static_cast<size_t>(bit));
        }
        c.AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(qubits_and_bits));
      },
      nb::sig("def measure(self, arg: list[tuple[int, int]], /) -> None"));
  cls.def("measure_all", [](Circuit& c) {
    // Measures qubits 0 through the largest index used, each into the classical bit with the same
    // number.
    const qubit_t largest = c.GetMaxQubitIndex();
    // Every qubit gets the classical bit of its own index, so the classical
    // bound applies to the qubit count too.
    if (largest >= static_cast<qubit_t>(qasm::kMaxRegisterTotal)) throw std::length_error("Too many qubits to measure");
    typename Circuits::MeasurementOperation<double>::QubitBitPairs qubits_and_bits;
    // Reserving first turns an index too large to measure into MemoryError
    // (or ValueError) before anything is appended.
    qubits_and_bits.reserve(static_cast<size_t>(largest) + 1);
    // The loop stops right after appending `largest`, so q is never incremented past it. For
    // example, largest = 2 yields (0,0), (1,1), (2,2).
    for (qubit_t q = 0;; ++q) {
      qubits_and_bits.emplace_back(q, static_cast<size_t>(q));
      if (q == largest) break;
    }
    // All the qubits go into one measurement operation, not one operation per qubit.
    c.AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(qubits_and_bits));
  });
  // Wraps the single qubit in a one-element list so it can use the same Reset operation as
  // reset_qubits.
  cls.def(
      "reset",
      [](Circuit& c, qubit_t qubit) { c.AddOperation(std::make_shared<Circuits::Reset<double>>(std::vector{qubit})); },
      nb::arg("qubit"), "Reset a qubit to |0>.");
  cls.def(
      "reset_qubits",
      [](Circuit& c, const std::vector<qubit_t>& qubits) {
        // The whole list becomes a single Reset operation.
        c.AddOperation(std::make_shared<Circuits::Reset<double>>(qubits));
      },
      nb::arg("qubits"), nb::sig("def reset_qubits(self, qubits: list[int]) -> None"), "Reset multiple qubits to |0>.");

  // Run methods.
  cls.def(
      "execute",
      [](const CircuitPtr& self, const SimulatorConfig& config, int32_t shots) {
        // The work is handed to ExecuteCircuit along with the shared pointer to this circuit,
        // using 1024 shots by default.
        return ExecuteCircuit(self, config, shots);
      },
      nb::arg("config") = SimulatorConfig(), nb::arg("shots") = 1024);
  cls.def(
      "estimate",
      [](const CircuitPtr& self, nb::handle observables, const SimulatorConfig& config) {
        // The observables can be any Python object. ParseObservables converts them before
        // EstimateCircuit runs, so a malformed argument fails before any simulation starts.
        return EstimateCircuit(self, ParseObservables(observables), config);
      },
      nb::arg("observables"), nb::arg("config") = SimulatorConfig());
  // Returns the final amplitudes as computed by GetCircuitStatevector under the given
  // configuration.
  cls.def(
      "get_statevector",
      [](const CircuitPtr& self, const SimulatorConfig& config) { return GetCircuitStatevector(self, config); },
      nb::arg("config") = SimulatorConfig(),
      "Get the full statevector (complex amplitudes) after executing the circuit.");
  cls.def(
      "mirror_fidelity",
      [](const CircuitPtr& self, const SimulatorConfig& config, int32_t shots, bool full_amplitude) {
        // By default this samples `shots` runs. With full_amplitude set, it computes the result
        // exactly instead, and the shot count is passed along with it.
        return ComputeMirrorFidelity(self, config, shots, full_amplitude);
      },
      nb::arg("config") = SimulatorConfig(), nb::arg("shots") = 1024, nb::arg("full_amplitude") = false,
      "Compute mirror fidelity: run circuit forward then its adjoint in reverse, returning P(|0...0>). Uses "
      "shot-based sampling by default. Set full_amplitude=True for exact statevector computation (small circuits "
      "only).");
  cls.def(
      "inner_product",
      [](const CircuitPtr& self, const CircuitPtr& other, const SimulatorConfig& config) {
        // `self` supplies the bra and `other` the ket, so swapping the two circuits gives the
        // complex conjugate of the result.
        return ComputeInnerProduct(self, other, config);
      },
      nb::arg("other"), nb::arg("config") = SimulatorConfig(),
      "Compute the inner product <psi_self|psi_other> = <0|U_self^dag U_other|0> between this circuit's state and "
      "another circuit's state, using ProjectOnZero.");
}

}  // namespace tavrin_bindings
