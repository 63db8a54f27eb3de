// Python surface of the OpenQASM front end: the `QasmToCirc` class. One
// translator (grammar and state) lives inside each Python instance.

#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/unordered_map.h>
#include <nanobind/stl/vector.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "bindings/bindings.h"
#include "bindings/drivers.h"
#include "qasm/qasm_to_circ.h"

namespace nb = nanobind;

namespace tavrin_bindings {

namespace {

using Translator = qasm::QasmToCirc<double>;
using InputBindings = std::unordered_map<std::string, double>;

// Error texts quote the rest of the program. Should a multi-byte character
// ever be cut there, the message still reaches Python (with a replacement
// character) instead of turning into a UnicodeDecodeError.
nb::str MessageText(const std::string& text) {
  PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (!str) throw nb::python_error();
  return nb::steal<nb::str>(str);
}

CircuitPtr ParseQasmOrRaise(Translator& translator, const std::string& text, const InputBindings& params) {
  CircuitPtr circuit = translator.ParseAndTranslateWithInputs(text, params);
  if (translator.Failed() || !circuit) {
    const nb::str message = MessageText("Failed to parse QASM string: " + translator.GetErrorMessage());
    PyErr_SetObject(PyExc_ValueError, message.ptr());
    throw nb::python_error();
  }
  return circuit;
}

}  // namespace

void RegisterQasmToCirc(nb::module_& m) {
  nb::class_<Translator> cls(m, "QasmToCirc");
  cls.def(nb::init<>());
  cls.def("parse_and_translate", &ParseQasmOrRaise, nb::arg("qasm_str"), nb::arg("params") = InputBindings{},
          nb::sig("def parse_and_translate(self, qasm_str: str, params: dict[str, float] = {}) -> "
                  "tavrin.circuits.QuantumCircuit"),
          "Parse an OpenQASM string and translate it into a circuit.\n"
          "\n"
          "Args:\n"
          "    qasm_str: The QASM program text.\n"
          "    params: Optional dict binding QASM3 `input` declarations (str -> float) at parse time.");
  cls.def("failed", &Translator::Failed);
  cls.def("get_error_message", [](const Translator& translator) { return MessageText(translator.GetErrorMessage()); });
  cls.def(
      "get_inputs", [](const Translator& translator) { return translator.GetInputs(); },
      "The names declared by QASM3 `input` statements, in declaration order.");
}

}  // namespace tavrin_bindings
