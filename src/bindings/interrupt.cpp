// Ctrl-C during a run. Python's C-level signal handler only records a signal;
// its Python-level handler (for SIGINT, the one that raises
// KeyboardInterrupt) runs when the interpreter next checks, which it cannot
// do while a run holds the thread in native code with the lock released. The
// core therefore polls now and then: on the main thread, the poll takes the
// interpreter lock briefly and lets Python run its pending handlers. When a
// handler raises, the exception is kept, the run unwinds with
// Utils::Interrupted, and the translator below raises the kept exception
// (KeyboardInterrupt for Ctrl-C, or whatever the program's own handler
// raised) once the call returns to Python.

#include "utils/interrupt.h"

#include <nanobind/nanobind.h>

#include <exception>

#include "bindings/bindings.h"

namespace nb = nanobind;

namespace tavrin_bindings {

namespace {

// Python runs signal handlers on the main thread only; other threads'
// polls report nothing and never touch the lock.
unsigned long main_thread = 0;

// The exception a signal handler raised during a poll, until the
// translator hands it to Python. Touched only with the lock held.
struct KeptException {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
};
KeptException kept;

void DropKept() {
  Py_XDECREF(kept.type);
  Py_XDECREF(kept.value);
  Py_XDECREF(kept.traceback);
  kept = KeptException{};
}

bool PollPythonSignals() {
  if (PyThread_get_thread_ident() != main_thread) return false;
  const PyGILState_STATE state = PyGILState_Ensure();
  const bool raised = PyErr_CheckSignals() != 0;
  if (raised) {
    DropKept();
    PyErr_Fetch(&kept.type, &kept.value, &kept.traceback);
  }
  PyGILState_Release(state);
  return raised;
}

void TranslateInterrupt(const std::exception_ptr& exception, void*) {
  try {
    std::rethrow_exception(exception);
  } catch (const Utils::Interrupted&) {
    // The run is over: the thread's next run starts with a clear flag.
    Utils::ClearInterrupt();
    if (kept.type) {
      PyErr_Restore(kept.type, kept.value, kept.traceback);
      kept = KeptException{};
    } else {
      PyErr_SetNone(PyExc_KeyboardInterrupt);
    }
  }
}

}  // namespace

void InstallInterruptHandling() {
  main_thread = nb::cast<unsigned long>(nb::module_::import_("threading").attr("main_thread")().attr("ident"));
  nb::register_exception_translator(&TranslateInterrupt);
  Utils::SetInterruptPoll(&PollPythonSignals);
  Utils::PrepareThreadLocalState();
}

}  // namespace tavrin_bindings
