/*
 * Turns OpenQASM text into a circuit with a new translator per call and raises a Python ValueError
 * on failure. It then passes the circuit to the circuit drivers for shots or expectation values.
 */
#include "bindings/qasm_drivers.h"

#include "bindings/drivers.h"
#include "qasm/qasm_to_circ.h"

namespace nb = nanobind;

namespace tavrin_bindings {

// The translator's own message is deliberately not passed on here: callers
// that want it use QasmToCirc.parse_and_translate.
CircuitPtr TranslateOrRaise(const std::string& qasm) {
  // A fresh translator per call means no parser state carries over from earlier calls.
  qasm::QasmToCirc<double> translator;
  CircuitPtr circuit = translator.ParseAndTranslate(qasm);
  if (translator.Failed() || !circuit) throw nb::value_error("Failed to parse QASM string.");
  return circuit;
}

nb::dict SimpleExecuteQasm(const std::string& qasm, const SimulatorConfig& config, int32_t shots) {
  const CircuitPtr circuit = TranslateOrRaise(qasm);
  return ExecuteCircuit(circuit, config, shots);
}

nb::dict SimpleEstimateQasm(const std::string& qasm, nb::handle observables, const SimulatorConfig& config) {
  const CircuitPtr circuit = TranslateOrRaise(qasm);
  return EstimateCircuit(circuit, ParseObservables(observables), config);
}

}  // namespace tavrin_bindings
