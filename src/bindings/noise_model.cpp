// Python surface of the noise model: the `NoiseModel` class. Every method
// forwards to the native method of the same name; validation lives there.

#include "noise/noise_model.h"

#include <nanobind/nanobind.h>
#include <nanobind/stl/complex.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bindings/bindings.h"
#include "noise/kraus_channels.h"
#include "utils/memory_headroom.h"
#include "vrel/allocation_error.h"

namespace nb = nanobind;

namespace tavrin_bindings {

namespace {

// Shared message for every wrong-type case at any nesting depth (outer list, matrix, row or
// entry), so the user always sees the expected shape rather than a message about one level.
constexpr const char* kKrausShape =
    "kraus_operators must be a list of matrices, each a list of rows of complex numbers";

// Accepts anything that passes the sequence protocol, such as lists, tuples and custom sequences,
// but rejects str and bytes even though they pass PySequence_Check, so text is never read as a
// matrix or a row of entries.
nb::sequence KrausSequence(nb::handle h) {
  if (!PySequence_Check(h.ptr()) || PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()))
    throw nb::type_error(kKrausShape);
  // borrow adds a reference of its own, so the returned sequence stays valid independently of the
  // handle the caller passed in.
  return nb::borrow<nb::sequence>(h);
}

nb::object KrausItem(const nb::sequence& s, size_t i) {
  // PySequence_GetItem returns a new reference, which steal takes over without adding another; on
  // failure it returns null with a Python error already set.
  nb::object item = nb::steal(PySequence_GetItem(s.ptr(), static_cast<Py_ssize_t>(i)));
  // A failed lookup, such as a custom sequence whose __getitem__ raises, propagates as that Python
  // exception rather than as a shape error.
  if (!item) throw nb::python_error();
  return item;
}

// The nested lists are read here, not by the binding library's list
// conversion: that conversion may not throw, so an allocation failing inside
// it (operators too large for memory) ended the process. Here the size of
// every matrix is known before any is allocated, and the model is touched
// only once all of them are held.
void SetKrausChannelFromPython(noise::NoiseModel& model, const std::vector<uint64_t>& targets, nb::handle operators) {
  // The first pass records only shapes and the total byte count; no matrix is allocated until the
  // total has been checked against the memory headroom.
  const nb::sequence list = KrausSequence(operators);
  // An empty outer list gives no shapes and zero bytes, and it reaches set_kraus_channel with an
  // empty vector.
  const size_t count = nb::len(list);
  // One (rows, columns) pair is kept per operator, taken from its first row; the second pass
  // checks every other row against it.
  std::vector<std::pair<size_t, size_t>> shapes(count);
  // The byte total is summed in long double so that large dimensions cannot wrap around; 2^32 x
  // 2^32 entries at 16 bytes each is 2^68 bytes, which overflows a 64-bit size_t but is still
  // representable here.
  long double bytes = 0;
  for (size_t k = 0; k < count; ++k) {
    const nb::sequence rows = KrausSequence(KrausItem(list, k));
    const size_t num_rows = nb::len(rows);
    // The column count comes from the first row alone, and the short-circuit avoids indexing an
    // empty matrix. Ragged rows are only detected in the second pass.
    const size_t num_cols = num_rows == 0 ? 0 : nb::len(KrausSequence(KrausItem(rows, 0)));
    // A matrix with no rows, or whose first row is empty, is rejected before anything is
    // allocated.
    if (num_rows == 0 || num_cols == 0) throw std::invalid_argument("Kraus operators must be nonempty matrices.");
    shapes[k] = {num_rows, num_cols};
    // For example, two 4x4 two-qubit operators add 2 x 16 entries x 16 bytes = 512 bytes.
    bytes += static_cast<long double>(num_rows) * num_cols * sizeof(std::complex<double>);
  }
  // Builds the error in one place for both the up-front check and a later bad_alloc. It reports
  // the operator count and only the first matrix's shape, and it leaves out the "can get" figure
  // when the headroom is UINT64_MAX.
  auto shortage = [&](uint64_t headroom) {
    std::string text = "Not enough memory for the Kraus operators: " + std::to_string(count) + " matrices of " +
                       std::to_string(shapes.front().first) + " x " + std::to_string(shapes.front().second) +
                       " entries need " + Vrel::AllocationError::FormatBytes(bytes) + " bytes";
    if (headroom != UINT64_MAX)
      text += ", of which this process can get " + Vrel::AllocationError::FormatBytes(headroom);
    // The lambda returns the error and does not throw it; each call site throws the result itself.
    return Vrel::AllocationError(text + "; nothing was stored");
  };
  const uint64_t headroom = Utils::MemoryHeadroomBytes();
  // Reaching this throw means nothing has been allocated and the model is unchanged, which is what
  // "nothing was stored" in the message states.
  if (bytes > static_cast<long double>(headroom)) throw shortage(headroom);
  // The matrices are gathered in a local vector, so an exception anywhere below unwinds and frees
  // them while the model keeps its previous channels.
  std::vector<noise::Matrix> matrices;
  // The try block covers the reserve and every matrix allocation, which are the places where an
  // oversized request can raise bad_alloc even after the headroom check passed.
  try {
    matrices.reserve(count);
    for (size_t k = 0; k < count; ++k) {
      // The second pass reads the Python objects again. A sequence whose length differs from the
      // first pass, for example one mutated in between or with a varying __len__, is caught
      // against the recorded shape.
      const nb::sequence rows = KrausSequence(KrausItem(list, k));
      const auto [num_rows, num_cols] = shapes[k];
      if (nb::len(rows) != num_rows) throw std::invalid_argument("Kraus operator rows must all have equal length.");
      // The matrix is sized from the recorded shape, so its allocation matches the bytes that were
      // counted in the first pass.
      noise::Matrix m(static_cast<Eigen::Index>(num_rows), static_cast<Eigen::Index>(num_cols));
      for (size_t r = 0; r < num_rows; ++r) {
        const nb::sequence row = KrausSequence(KrausItem(rows, r));
        // This is where ragged input fails. In [[1, 0], [0]], the first row fixes num_cols at 2,
        // and the second row's length of 1 raises here.
        if (nb::len(row) != num_cols) throw std::invalid_argument("Kraus operator rows must all have equal length.");
        for (size_t c = 0; c < num_cols; ++c) {
          std::complex<double> value;
          // An entry that does not convert to std::complex<double> raises a TypeError with the
          // shape message, not a conversion error from the binding library.
          if (!nb::try_cast(KrausItem(row, c), value)) throw nb::type_error(kKrausShape);
          m(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = value;
        }
      }
      // Because of the earlier reserve(count), these push_backs do not reallocate, so no matrix is
      // copied or moved twice.
      matrices.push_back(std::move(m));
    }
  } catch (const Vrel::AllocationError&) {
    // An AllocationError raised inside the loop is caught before the bad_alloc handler, so it
    // passes through unchanged instead of being rebuilt with a new message.
    throw;
  } catch (const std::bad_alloc&) {
    // Any other allocation failure is reported with the headroom measured at the moment of
    // failure, not the figure read before the loop.
    throw shortage(Utils::MemoryHeadroomBytes());
  }
  // This is the only place the model changes, after every entry has been read and converted.
  model.set_kraus_channel(targets, std::move(matrices));
}

}  // namespace

// Called from the module entry after RegisterModuleFunctions and before RegisterNoisyFunctions, so
// NoiseModel is already a registered Python type when the noisy functions are bound.
void RegisterNoiseModel(nb::module_& m) {
  using noise::NoiseModel;
  nb::class_<NoiseModel> cls(m, "NoiseModel");
  cls.def(nb::init<>(), "Create an empty noise model.");

  // The three probabilities are passed to the native method as given, with no range check at this
  // layer.
  cls.def("set_qubit_noise", &NoiseModel::set_qubit_noise, nb::arg("qubit"), nb::arg("px"), nb::arg("py"),
          nb::arg("pz"), "Add Pauli channel: Λ(ρ) = (1-px-py-pz)ρ + px·XρX + py·YρY + pz·ZρZ");
  // For example, p = 0.03 gives px = py = pz = 0.01.
  cls.def("set_depolarizing", &NoiseModel::set_depolarizing, nb::arg("qubit"), nb::arg("p"),
          "Add symmetric depolarizing noise (px=py=pz=p/3).");
  cls.def("set_dephasing", &NoiseModel::set_dephasing, nb::arg("qubit"), nb::arg("p"), "Add pure dephasing (Z) noise.");
  cls.def("set_bit_flip", &NoiseModel::set_bit_flip, nb::arg("qubit"), nb::arg("p"), "Add bit-flip (X) noise.");
  cls.def("set_all_depolarizing", &NoiseModel::set_all_depolarizing, nb::arg("num_qubits"), nb::arg("p"),
          "Add uniform depolarizing noise to all qubits [0, num_qubits).");
  cls.def("set_all_dephasing", &NoiseModel::set_all_dephasing, nb::arg("num_qubits"), nb::arg("p"),
          "Add uniform dephasing noise to all qubits [0, num_qubits).");
  // See compute_damping_covers_model below, which reports whether this single-application factor
  // accounts for every configured layer.
  cls.def("compute_damping", &NoiseModel::compute_damping, nb::arg("pauli_string"),
          "Damping factor for a Pauli string observable from ONE application of the configured Pauli channels.\n"
          "\n"
          "Exact only when the channel acts once, immediately before measurement; for a circuit with noise after "
          "every gate it underestimates the noise. Only the all-gates Pauli layer contributes.");

  cls.def("set_coherent_rotation", &NoiseModel::set_coherent_rotation, nb::arg("qubit"), nb::arg("rx"), nb::arg("ry"),
          nb::arg("rz"),
          "Set per-qubit coherent noise as rotation angles (radians). After every gate on this qubit, Rx(±rx), "
          "Ry(±ry), Rz(±rz) rotations are applied with random ± signs.");
  // For example, p = 0.01 gives ε = 2·arcsin(0.1) ≈ 0.2003 rad.
  cls.def("set_coherent_depolarizing", &NoiseModel::set_coherent_depolarizing, nb::arg("qubit"), nb::arg("p"),
          "Set coherent noise from a depolarizing probability. Converts p to Rz angle ε = 2·arcsin(√p), matching the "
          "infidelity of DEPOLARIZE1(p).");
  cls.def("set_coherent_dephasing", &NoiseModel::set_coherent_dephasing, nb::arg("qubit"), nb::arg("p"),
          "Set coherent dephasing noise: Rz rotation from probability p.");
  cls.def("set_coherent_bit_flip", &NoiseModel::set_coherent_bit_flip, nb::arg("qubit"), nb::arg("p"),
          "Set coherent bit-flip noise: Rx rotation from probability p.");
  cls.def("set_all_coherent_depolarizing", &NoiseModel::set_all_coherent_depolarizing, nb::arg("num_qubits"),
          nb::arg("p"), "Set uniform coherent depolarizing noise on qubits [0, num_qubits).");
  cls.def("set_all_coherent_dephasing", &NoiseModel::set_all_coherent_dephasing, nb::arg("num_qubits"), nb::arg("p"),
          "Set uniform coherent dephasing on qubits [0, num_qubits).");
  // This exposes the same native method as set_all_coherent_depolarizing under a second Python
  // name, so the two calls behave identically.
  cls.def("set_coherent_strength", &NoiseModel::set_all_coherent_depolarizing, nb::arg("num_qubits"), nb::arg("p"),
          "Convenience: set uniform coherent noise strength on all qubits. Equivalent to "
          "set_all_coherent_depolarizing(n, p).");
  cls.def("has_coherent", &NoiseModel::has_coherent, "Return True if any coherent noise parameters have been set.");

  // With the example's numbers, the recursion's stationary standard deviation is sigma_eta/sqrt(1
  // - phi^2) ≈ 2.35e-3/0.991 ≈ 2.37e-3 rad.
  cls.def("set_correlated_ar1", &NoiseModel::set_correlated_ar1, nb::arg("qubit"), nb::arg("phi"), nb::arg("sigma_eta"),
          nb::arg("after_1q") = true, nb::arg("after_2q") = true, nb::arg("stationary_init") = true,
          "Set AR(1) correlated dephasing on a qubit.\n"
          "\n"
          "After every gate, Rz(y[k]) is injected where:\n"
          "  y[k] = phi * y[k-1] + eta[k],  eta ~ N(0, sigma_eta^2)\n"
          "\n"
          "Args:\n"
          "    qubit: Qubit index.\n"
          "    phi: AR(1) autoregressive coefficient.\n"
          "    sigma_eta: Driving noise standard deviation.\n"
          "    after_1q: If True (default), inject after 1Q gates.\n"
          "    after_2q: If True (default), inject after 2Q gates.\n"
          "    stationary_init: If True (default), sample step 0 from stationary equilibrium.\n"
          "\n"
          "Example: nm.set_correlated_ar1(0, phi=0.135, sigma_eta=2.35e-3)");
  // The example maps to the AR(1) example above. Here theta = 1/(0.5·100e-9) = 2e7 per second and
  // phi = exp(-2) ≈ 0.135. Then sigma_eta^2 = (225/(2·2e7))·(1 - e^-4) ≈ 5.52e-6, so sigma_eta ≈
  // 2.35e-3.
  cls.def("set_correlated_ou", &NoiseModel::set_correlated_ou, nb::arg("qubit"), nb::arg("sigma"), nb::arg("alpha"),
          nb::arg("gate_time"), nb::arg("after_1q") = true, nb::arg("after_2q") = true,
          nb::arg("stationary_init") = true,
          "Set correlated noise from Ornstein-Uhlenbeck parameters.\n"
          "\n"
          "The OU process dX = -theta*X*dt + sigma*dW is discretized as AR(1) with:\n"
          "  theta = 1/(alpha * gate_time)\n"
          "  phi = exp(-theta * gate_time)\n"
          "  sigma_eta^2 = (sigma^2 / 2*theta) * (1 - phi^2)\n"
          "\n"
          "Args:\n"
          "    qubit: Qubit index.\n"
          "    sigma: OU diffusion coefficient (noise strength).\n"
          "    alpha: Correlation time in gate-time units.\n"
          "    gate_time: Gate duration in seconds.\n"
          "    after_1q: If True (default), inject after 1Q gates.\n"
          "    after_2q: If True (default), inject after 2Q gates.\n"
          "    stationary_init: If True (default), sample step 0 from stationary equilibrium.\n"
          "\n"
          "Example: nm.set_correlated_ou(0, sigma=15.0, alpha=0.5, gate_time=100e-9)");
  // Appends a band and leaves the earlier bands in place, unlike set_multi_correlated_ou, which
  // clears them first.
  cls.def("add_correlated_ou_band", &NoiseModel::add_correlated_ou_band, nb::arg("qubit"), nb::arg("sigma"),
          nb::arg("alpha"), nb::arg("gate_time"), nb::arg("after_1q") = true, nb::arg("after_2q") = true,
          nb::arg("stationary_init") = true, "Append an OU fluctuator band to a qubit's band list.");
  // nb::sig replaces the generated signature text, so Python help and stubs show bands as a list
  // of (sigma, alpha) float pairs.
  cls.def("set_multi_correlated_ou", &NoiseModel::set_multi_correlated_ou, nb::arg("qubit"), nb::arg("bands"),
          nb::arg("gate_time"), nb::arg("after_1q") = true, nb::arg("after_2q") = true,
          nb::arg("stationary_init") = true,
          nb::sig("def set_multi_correlated_ou(self, qubit: int, bands: list[tuple[float, float]], gate_time: float, "
                  "after_1q: bool = True, after_2q: bool = True, stationary_init: bool = True) -> None"),
          "Batch multi-OU setter: clears existing bands and populates from a list of (sigma, alpha) pairs.");
  cls.def("set_all_multi_correlated_ou", &NoiseModel::set_all_multi_correlated_ou, nb::arg("num_qubits"),
          nb::arg("bands"), nb::arg("gate_time"), nb::arg("after_1q") = true, nb::arg("after_2q") = true,
          nb::arg("stationary_init") = true,
          nb::sig("def set_all_multi_correlated_ou(self, num_qubits: int, bands: list[tuple[float, float]], "
                  "gate_time: float, after_1q: bool = True, after_2q: bool = True, stationary_init: bool = True) "
                  "-> None"),
          "Uniform multi-OU setter across qubits 0..num_qubits-1.");
  // Shares the after_1q, after_2q and stationary_init defaults with the other correlated setters.
  cls.def("set_1_over_f_noise", &NoiseModel::set_1_over_f_noise, nb::arg("qubit"), nb::arg("total_power"),
          nb::arg("f_min"), nb::arg("f_max"), nb::arg("num_bands"), nb::arg("gate_time"), nb::arg("after_1q") = true,
          nb::arg("after_2q") = true, nb::arg("stationary_init") = true,
          "Synthesize 1/f noise spectrum via logarithmically spaced OU fluctuator bands.");
  cls.def("set_all_correlated_ou", &NoiseModel::set_all_correlated_ou, nb::arg("num_qubits"), nb::arg("sigma"),
          nb::arg("alpha"), nb::arg("gate_time"), nb::arg("after_1q") = true, nb::arg("after_2q") = true,
          nb::arg("stationary_init") = true,
          "Set identical OU correlated noise on qubits [0, num_qubits).\n"
          "\n"
          "Example: nm.set_all_correlated_ou(20, sigma=15.0, alpha=0.5, gate_time=100e-9)");
  // Solving the formula gives sigma = sqrt(P_tot/(N·π·alpha·gate_time)). The example gives
  // sqrt(1e-3/(20·π·0.5·100e-9)) ≈ sqrt(318.3) ≈ 17.8. Unlike the OU setters, this one takes no
  // stationary_init argument.
  cls.def("set_all_correlated_from_power", &NoiseModel::set_all_correlated_from_power, nb::arg("num_qubits"),
          nb::arg("power"), nb::arg("alpha"), nb::arg("gate_time"), nb::arg("after_1q") = true,
          nb::arg("after_2q") = true,
          "Set correlated noise from total noise power.\n"
          "\n"
          "P_tot = N * sigma^2 * pi * alpha * gate_time\n"
          "Derives sigma from P_tot and sets OU noise on all qubits.\n"
          "\n"
          "Args:\n"
          "    num_qubits: Number of qubits N.\n"
          "    power: Total noise power P_tot.\n"
          "    alpha: Correlation time in gate-time units.\n"
          "    gate_time: Gate duration in seconds.\n"
          "    after_1q: If True (default), inject after 1Q gates too.\n"
          "    after_2q: If True (default), inject after 2Q gates too.\n"
          "\n"
          "Example: nm.set_all_correlated_from_power(20, power=1e-3, alpha=0.5, gate_time=100e-9)");
  cls.def("has_correlated", &NoiseModel::has_correlated,
          "Return True if any correlated noise parameters have been set.");

  // With the defaults of zero excited population and zero detuning, only T1 and T2 shape the idle
  // channel.
  cls.def("set_idle_noise", &NoiseModel::set_idle_noise, nb::arg("qubit"), nb::arg("t1"), nb::arg("t2"),
          nb::arg("excited_population") = 0.0, nb::arg("detuning_hz") = 0.0,
          "Configure idle dephasing/relaxation and detuning for delay instructions.\n"
          "\n"
          "Args:\n"
          "    qubit: Qubit index.\n"
          "    t1: T1 relaxation time in seconds.\n"
          "    t2: T2 dephasing time in seconds (T2 <= 2*T1).\n"
          "    excited_population: Equilibrium |1> state population (default 0.0).\n"
          "    detuning_hz: Coherent detuning frequency in Hz (default 0.0).\n");
  cls.def("has_idle_noise", &NoiseModel::has_idle_noise, "Return True if any idle noise parameters have been set.");

  cls.def("set_t1", &NoiseModel::set_t1, nb::arg("qubit"), nb::arg("gamma"),
          "Set per-gate T1 decay probability. Density-matrix/MPO execution uses exact amplitude damping; pure-state "
          "execution retains the legacy sampled-reset approximation.");
  cls.def("set_all_t1", &NoiseModel::set_all_t1, nb::arg("num_qubits"), nb::arg("gamma"),
          "Set uniform T1 decay probability on qubits [0, num_qubits).");
  // For example, 30 ns against T1 = 100 µs gives gamma = 1 - exp(-3e-4) ≈ 3.0e-4.
  cls.def("set_t1_from_time", &NoiseModel::set_t1_from_time, nb::arg("qubit"), nb::arg("gate_time_s"),
          nb::arg("t1_time_s"),
          "Set T1 from physical time constants. gamma = 1 - exp(-gate_time / T1).\n"
          "\n"
          "Example: nm.set_t1_from_time(0, gate_time_s=30e-9, t1_time_s=100e-6)");
  cls.def("has_t1", &NoiseModel::has_t1, "Return True if any T1 parameters have been set.");

  // From sqrt(1-gamma) = 1-2p, the equivalent flip probability is p = (1 - sqrt(1-gamma))/2. For
  // gamma = 0.19 that is (1 - 0.9)/2 = 0.05.
  cls.def("set_phase_damping", &NoiseModel::set_phase_damping, nb::arg("qubit"), nb::arg("gamma"),
          "Set phase damping with coherence multiplier sqrt(1-gamma).\n"
          "\n"
          "Phase damping and the stochastic phase flip are the same channel (sqrt(1-gamma) = 1-2p), so this is "
          "realized exactly on every backend, not only density-matrix/MPO.");
  cls.def("set_phase_damping_from_time", &NoiseModel::set_phase_damping_from_time, nb::arg("qubit"),
          nb::arg("gate_time_s"), nb::arg("t_phi_s"),
          "Set pure phase damping so coherence decays as exp(-gate_time/T_phi). Realized exactly on every backend.");
  cls.def("set_generalized_amplitude_damping", &NoiseModel::set_generalized_amplitude_damping, nb::arg("qubit"),
          nb::arg("gamma"), nb::arg("excited_population"),
          "Set finite-temperature generalized amplitude damping after each gate on a qubit. Requires an exact "
          "density-matrix or MPO backend.");
  // Under the stated constraint, T1 = 100 µs with T2 = 250 µs is rejected, because 250 > 2·100.
  cls.def("set_thermal_relaxation", &NoiseModel::set_thermal_relaxation, nb::arg("qubit"), nb::arg("gate_time_s"),
          nb::arg("t1_s"), nb::arg("t2_s"), nb::arg("excited_population") = 0.0,
          "Set hardware-style T1/T2 thermal relaxation after each gate.\n"
          "\n"
          "This is the preferred way to specify decoherence. Because T1 and T2 are given together, every backend "
          "reproduces the same coherence decay exp(-gate_time/T2): density-matrix/MPO use the exact CPTP channel, "
          "pure-state/MPS use the equivalent reset+Z mixture. Calling set_t1() and set_dephasing() separately cannot "
          "achieve that -- the phase-flip probability that is correct for the sampled reset model under-dephases by "
          "exp(t/2*T1) per gate on the exact amplitude-damping path.\n"
          "\n"
          "The physical constraint T2 <= 2*T1 is enforced.");
  // Takes the same arguments and defaults as set_thermal_relaxation, but applies only to two-qubit
  // gates.
  cls.def("set_thermal_relaxation_2q", &NoiseModel::set_thermal_relaxation_2q, nb::arg("qubit"), nb::arg("gate_time_s"),
          nb::arg("t1_s"), nb::arg("t2_s"), nb::arg("excited_population") = 0.0,
          "Set T1/T2 thermal relaxation applied only after two-qubit gates, using the (longer) 2Q gate duration. "
          "When set, 2Q gates use this instead of the 'all gates' relaxation.");
  cls.def("has_thermal_relaxation", &NoiseModel::has_thermal_relaxation,
          "Return True if any T1/T2 thermal relaxation has been set.");
  cls.def("set_correlated_phase_flip", &NoiseModel::set_correlated_phase_flip, nb::arg("q1"), nb::arg("q2"),
          nb::arg("probability"), nb::arg("correlation") = 1.0,
          "Set a correlated two-qubit phase-flip channel after gates on the pair. correlation=0 is independent; "
          "correlation=1 is II/ZZ.");
  // A free function is bound as a method: nanobind passes the model as its first parameter.
  // nb::sig is needed because kraus_operators arrives as an untyped handle, which the generated
  // signature would show only as object. In the docstring example, X on the least significant bit
  // swaps indices 0↔1 and 2↔3, which is I (x) X.
  cls.def("set_kraus_channel", &SetKrausChannelFromPython, nb::arg("targets"), nb::arg("kraus_operators"),
          nb::sig("def set_kraus_channel(self, targets: list[int], kraus_operators: list[list[list[complex]]]) -> "
                  "None"),
          "Attach an arbitrary one- or two-qubit CPTP Kraus channel after gates on the same targets. Matrices are "
          "nested row-major lists; completeness (sum_k E_k^dag E_k = I) is validated.\n"
          "\n"
          "BASIS ORDER for two-qubit operators: targets[0] is the least significant bit of the 4x4 matrix index and "
          "targets[1] the most significant bit. An operator acting as A on targets[0] and B on targets[1] must "
          "therefore be supplied as the Kronecker product B (x) A; getting this backwards silently transposes the "
          "channel onto the wrong qubit.\n"
          "\n"
          "Example (X on targets[0], identity on targets[1]):\n"
          "    nm.set_kraus_channel([0, 2], [[[0,1,0,0],[1,0,0,0],[0,0,0,1],[0,0,1,0]]])");
  cls.def("has_additional_quantum_channels", &NoiseModel::has_additional_quantum_channels,
          "Return True if a channel that ONLY an exact density-matrix/MPO backend can run is configured: generalized "
          "amplitude damping, correlated phase flips or custom Kraus maps. Phase damping and thermal relaxation are "
          "excluded -- both have an exact or well-defined stochastic realization on sampled backends.");
  // Reports one of the two conditions that requires_exact_quantum_channels combines, so callers
  // can tell which of them applies.
  cls.def("has_thermal_in_sampled_overdephasing_regime", &NoiseModel::has_thermal_in_sampled_overdephasing_regime,
          "Return True if any thermal-relaxation layer has T2 > T1, where the sampled reset+Z mixture over-dephases. "
          "Use density-matrix or MPO execution in that regime.");
  cls.def("requires_exact_quantum_channels", &NoiseModel::requires_exact_quantum_channels,
          "Return True if sampled injection cannot realize this model (exact-only Kraus maps, or thermal relaxation "
          "with T2 > T1).");
  cls.def("compute_damping_covers_model", &NoiseModel::compute_damping_covers_model,
          "Return True iff compute_damping() captures every layer that affects Pauli expectations. False for "
          "thermal, T1, gate-type Pauli, 2Q depolarizing, coherent, correlated and crosstalk.");

  cls.def("set_t1_2q", &NoiseModel::set_t1_2q, nb::arg("qubit"), nb::arg("gamma"),
          "Set T1 decay probability applied only after two-qubit gates. When set, 2Q gates use this gamma instead of "
          "the 'all gates' value.");
  // For example, 40 ns against T1 = 100 µs gives gamma = 1 - exp(-4e-4) ≈ 4.0e-4.
  cls.def("set_t1_2q_from_time", &NoiseModel::set_t1_2q_from_time, nb::arg("qubit"), nb::arg("gate_time_s"),
          nb::arg("t1_time_s"),
          "Set T1 for 2Q gates from physical time constants. gamma = 1 - exp(-gate_time / T1).\n"
          "\n"
          "Example: nm.set_t1_2q_from_time(0, gate_time_s=40e-9, t1_time_s=100e-6)");
  cls.def("get_t1_2q", &NoiseModel::get_t1_2q, nb::arg("qubit"),
          "Get T1 decay probability for 2Q gates (falls back to get_t1 if not set).");
  // With is_2q false this gives the same result as the all-gates T1, whatever set_t1_2q stored.
  cls.def("get_t1_for_gate", &NoiseModel::get_t1_for_gate, nb::arg("qubit"), nb::arg("is_2q"),
          "Get gate-type-aware T1: returns t1_2q if is_2q and set, else t1.");

  cls.def("set_crosstalk", &NoiseModel::set_crosstalk, nb::arg("q1"), nb::arg("q2"), nb::arg("strength"),
          "Set spectator-Z crosstalk between two qubits. After a gate on q1, Rz(strength) is applied on q2, and vice "
          "versa. This is not a genuine two-qubit ZZ interaction.");
  cls.def("has_crosstalk", &NoiseModel::has_crosstalk, "Return True if any crosstalk couplings have been set.");

  // The two probabilities are independent, so the 0.003/0.06 example makes reading a prepared 1 as
  // 0 twenty times as likely as the reverse.
  cls.def("set_readout_error", &NoiseModel::set_readout_error, nb::arg("qubit"), nb::arg("p_meas1_prep0"),
          nb::arg("p_meas0_prep1"),
          "Set asymmetric readout error on a qubit.\n"
          "\n"
          "Args:\n"
          "    qubit: Qubit index.\n"
          "    p_meas1_prep0: P(measure 1 | state was 0) — false positive.\n"
          "    p_meas0_prep1: P(measure 0 | state was 1) — false negative.\n"
          "\n"
          "Example: nm.set_readout_error(0, 0.003, 0.06)");
  cls.def("set_readout_error_symmetric", &NoiseModel::set_readout_error_symmetric, nb::arg("qubit"), nb::arg("p_error"),
          "Set symmetric readout error (same rate for both directions).\n"
          "\n"
          "Example: nm.set_readout_error_symmetric(0, 0.01)");
  cls.def("set_all_readout_error", &NoiseModel::set_all_readout_error, nb::arg("num_qubits"), nb::arg("p_error"),
          "Set uniform symmetric readout error on qubits [0, num_qubits).");
  cls.def("has_readout_error", &NoiseModel::has_readout_error,
          "Return True if any readout error parameters have been set.");

  // The example gives p/15 = 1.8e-3/15 = 1.2e-4 for each of the 15 non-identity Paulis.
  cls.def("set_2q_depolarizing", &NoiseModel::set_2q_depolarizing, nb::arg("q1"), nb::arg("q2"), nb::arg("p"),
          "Set two-qubit depolarizing channel applied after CX/CZ gates on (q1, q2).\n"
          "\n"
          "Channel: Λ(ρ) = (1-p)ρ + p/15 · Σ PρP†  (15 non-identity two-qubit Paulis).\n"
          "Applied ONLY after 2Q gates, separate from per-qubit noise.\n"
          "\n"
          "Example: nm.set_2q_depolarizing(0, 1, 1.8e-3)");
  cls.def("has_any_2q_depolarizing", &NoiseModel::has_any_2q_depolarizing,
          "Return True if any two-qubit depolarizing has been set.");
  cls.def("set_1q_gate_depolarizing", &NoiseModel::set_1q_gate_depolarizing, nb::arg("qubit"), nb::arg("p"),
          "Set depolarizing noise applied only after single-qubit gates.\n"
          "\n"
          "This is separate from set_depolarizing() which applies after ALL gates.\n"
          "\n"
          "Example: nm.set_1q_gate_depolarizing(0, 2.3e-4)");
  // This is per qubit, unlike set_2q_depolarizing, which is keyed by a qubit pair and applies a
  // joint two-qubit channel.
  cls.def("set_2q_gate_depolarizing", &NoiseModel::set_2q_gate_depolarizing, nb::arg("qubit"), nb::arg("p"),
          "Set depolarizing noise applied only after two-qubit gates involving this qubit.\n"
          "\n"
          "Example: nm.set_2q_gate_depolarizing(0, 1.8e-3)");
  cls.def("set_all_1q_gate_depolarizing", &NoiseModel::set_all_1q_gate_depolarizing, nb::arg("num_qubits"),
          nb::arg("p"), "Set uniform 1Q gate depolarizing on qubits [0, num_qubits).");
  cls.def("set_all_2q_gate_depolarizing", &NoiseModel::set_all_2q_gate_depolarizing, nb::arg("num_qubits"),
          nb::arg("p"), "Set uniform 2Q gate depolarizing on qubits [0, num_qubits).");
  cls.def("has_1q_gate_noise", &NoiseModel::has_1q_gate_noise,
          "Return True if any 1Q gate-specific noise has been set.");
  cls.def("has_2q_gate_noise", &NoiseModel::has_2q_gate_noise,
          "Return True if any 2Q gate-specific noise has been set.");
  // Covers every layer the other has_* queries report, so a freshly constructed model returns
  // False.
  cls.def("has_any", &NoiseModel::has_any, "Return True if any noise of any type has been configured.");
}

}  // namespace tavrin_bindings
