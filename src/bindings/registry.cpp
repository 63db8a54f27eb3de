// The registry of in-module simulators: `Simulator`, the view of one
// simulator with its seed and mixed-state diagnostics, and `Tavrin`, the
// registry that creates them by handle.

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/complex.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/vector.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "bindings/bindings.h"
#include "execution/state_drivers.h"
#include "execution/tavrin.h"
#include "simulators/simulator.h"

namespace nb = nanobind;

namespace tavrin_bindings {

namespace {

using Simulators::ISimulator;
using Complex = std::complex<double>;
using MatrixArray = nb::ndarray<nb::numpy, Complex, nb::ndim<2>, nb::f_contig>;
using VectorArray = nb::ndarray<nb::numpy, const Complex, nb::ndim<1>, nb::c_contig>;

// A fresh column-major array that owns its copy of the matrix.
MatrixArray ToOwnedArray(const Simulators::IState::Matrix& matrix) {
  // The matrix is copied to the heap so the array can outlive the temporary result; the capsule
  // owns the copy and deletes it once numpy drops its last reference.
  auto* copy = new Simulators::IState::Matrix(matrix);
  nb::capsule owner(copy, [](void* p) noexcept { delete static_cast<Simulators::IState::Matrix*>(p); });
  // No strides are passed, so the data are read as contiguous in the column-major order that
  // MatrixArray declares, with a shape of rows by columns.
  return MatrixArray(copy->data(), {static_cast<size_t>(copy->rows()), static_cast<size_t>(copy->cols())}, owner);
}

}  // namespace

// Simulator has no constructor binding, so Python can obtain one only from a Tavrin registry; each
// method forwards straight to the ISimulator call.
void RegisterRegistry(nb::module_& m) {
  // A Simulator holds a shared reference to its simulator: it stays usable
  // (and never dangles) after its handle is destroyed.
  nb::class_<ISimulator>(m, "Simulator")
      .def(
          "set_seed", [](ISimulator& s, uint64_t seed) { s.SetSeed(seed); }, nb::arg("seed"))
      .def("density_matrix_trace", [](const ISimulator& s) { return s.DensityMatrixTrace(); })
      .def("density_matrix_purity", [](const ISimulator& s) { return s.DensityMatrixPurity(); })
      .def("density_matrix_trace_of_square",
           [](const ISimulator& s) { return Complex(s.DensityMatrixTraceOfSquare()); })
      .def(
          "density_matrix_overlap",
          [](const ISimulator& s, const ISimulator& other) { return s.DensityMatrixOverlap(other); }, nb::arg("other"))
      .def("density_matrix_hermiticity_residual",
           [](const ISimulator& s) { return s.DensityMatrixHermiticityResidual(); })
      .def(
          "is_density_matrix_hermitian",
          [](const ISimulator& s, double eps) { return s.IsDensityMatrixHermitian(eps); }, nb::arg("eps") = 1e-10)
      .def(
          "partial_trace",
          [](ISimulator& s, const std::vector<Types::qubit_t>& qubits) {
            // The checked partial trace returns a temporary, which ToOwnedArray copies into memory
            // that the array owns.
            return ToOwnedArray(CheckedPartialTrace(s, qubits));
          },
          nb::arg("qubits"),
          nb::sig("def partial_trace(self, qubits: list[int]) -> numpy.ndarray[dtype=complex128, shape=(*, *), "
                  "order='F']"))
      .def(
          "fidelity_with_statevector",
          [](ISimulator& s, VectorArray statevector) {
            // VectorArray accepts only 1-D C-contiguous complex128 data, so shape(0) consecutive
            // elements from data() are the whole vector copied here.
            const std::vector<Complex> state(statevector.data(), statevector.data() + statevector.shape(0));
            return CheckedFidelityWithStatevector(s, state);
          },
          nb::arg("statevector"),
          nb::sig("def fidelity_with_statevector(self, statevector: numpy.ndarray[dtype=complex128, shape=(*), "
                  "order='C']) -> float"))
      .def("restore_density_matrix_trace", [](ISimulator& s) { s.RestoreDensityMatrixTrace(); })
      .def("hermitize_density_matrix", [](ISimulator& s) { s.HermitizeDensityMatrix(); })
      .def("trim_mpo", [](ISimulator& s) { s.TrimMPO(); })
      .def("recanonicalize_mpo", [](ISimulator& s) { s.RecanonicalizeMPO(); });

  // get_simulator uses keep_alive<0, 1>, so the returned Simulator keeps its Tavrin registry alive
  // for as long as Python holds it.
  nb::class_<Tavrin>(m, "Tavrin")
      .def(nb::init<>())
      .def(
          "create_simulator",
          [](Tavrin& t, Simulators::SimulatorType sim_type, Simulators::SimulationType sim_exec_type) {
            // Called with no arguments, this creates a Zendra simulator using the
            // matrix-product-state method.
            return t.CreateSimulator(sim_type, sim_exec_type);
          },
          nb::arg("sim_type") = Simulators::SimulatorType::Zendra,
          nb::arg("sim_exec_type") = Simulators::SimulationType::MatrixProductState)
      .def(
          "get_simulator", [](Tavrin& t, uint32_t handle) { return t.GetSimulator(handle); }, nb::keep_alive<0, 1>())
      .def("destroy_simulator", [](Tavrin& t, uint32_t handle) { t.DestroySimulator(handle); });
}

}  // namespace tavrin_bindings
