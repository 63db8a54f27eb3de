// Messages that reach Python are sentences of our own. The standard
// library's own texts ("std::bad_alloc", "vector::_M_default_append",
// "stoll") name a C++ type or function and say nothing of what the call could
// not do. Every engine reports its failures in words, so such a text reaching
// this point escaped a check; it is raised with the Python type it would have
// had (MemoryError, ValueError, IndexError, RuntimeError) and a sentence that
// says what kind of failure it was. Every other exception passes unchanged to
// the binding library's own translation.

#include <nanobind/nanobind.h>

#include <exception>
#include <new>
#include <stdexcept>

#include "bindings/bindings.h"
#include "utils/library_text.h"

namespace nb = nanobind;

namespace tavrin_bindings {

namespace {

void TranslateLibraryText(const std::exception_ptr& exception, void*) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::bad_alloc& e) {
    if (!Utils::IsLibraryText(e.what())) throw;
    PyErr_SetString(PyExc_MemoryError,
                    "Not enough memory: an allocation that the call needed failed (no size check caught it first)");
  } catch (const std::length_error& e) {
    if (!Utils::IsLibraryText(e.what())) throw;
    PyErr_SetString(PyExc_ValueError, "A size that the call needed is larger than any allocation can hold");
  } catch (const std::invalid_argument& e) {
    if (!Utils::IsLibraryText(e.what())) throw;
    PyErr_SetString(PyExc_ValueError, Utils::IsConversionText(e.what()) ? "A number in the input is not a valid number"
                                                                        : "An argument of the call is not valid");
  } catch (const std::out_of_range& e) {
    if (!Utils::IsLibraryText(e.what())) throw;
    if (Utils::IsConversionText(e.what()))
      PyErr_SetString(PyExc_ValueError, "A number in the input is outside the range its setting can hold");
    else
      PyErr_SetString(PyExc_IndexError, "An index that the call needed is outside the range of its container");
  } catch (const std::exception& e) {
    if (!Utils::IsLibraryText(e.what())) throw;
    PyErr_SetString(PyExc_RuntimeError, "An internal operation of the call failed");
  }
}

}  // namespace

void InstallErrorTranslation() { nb::register_exception_translator(&TranslateLibraryText); }

}  // namespace tavrin_bindings
