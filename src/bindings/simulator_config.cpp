// Python surface of the simulator enums and the SimulatorConfig record.

#include "execution/simulator_config.h"

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <optional>
#include <string>

#include "bindings/bindings.h"

namespace nb = nanobind;
using Simulators::SimulationType;
using Simulators::SimulatorType;

namespace tavrin_bindings {

namespace {

// A read/write property over one field; `None` is accepted exactly when the
// field is optional, because the setter then takes a std::optional.
template <typename Field>
void AddField(nb::class_<SimulatorConfig>& cls, const char* name, Field SimulatorConfig::* field) {
  // The getter returns the field's value and the setter moves the converted value in without
  // checks of its own. A Python value of the wrong type fails in nanobind's argument conversion
  // before the setter runs.
  cls.def_prop_rw(
      name, [field](const SimulatorConfig& config) { return config.*field; },
      [field](SimulatorConfig& config, Field value) { config.*field = std::move(value); });
}

}  // namespace

// The enums are registered before the class because the constructor's default arguments are enum
// values. Nanobind must already know those types when it converts the defaults.
void RegisterSimulatorConfig(nb::module_& m) {
  // `export_values` also exposes each member directly on the module, so `Zendra` works alongside
  // `SimulatorType.Zendra`.
  nb::enum_<SimulatorType>(m, "SimulatorType")
      .value("Zendra", SimulatorType::Zendra)
      .value("CompositeZendra", SimulatorType::CompositeZendra)
      .value("Gpu", SimulatorType::Gpu)
      .value("QuestSim", SimulatorType::QuestSim)
      .export_values();

  nb::enum_<SimulationType>(m, "SimulationType")
      .value("Statevector", SimulationType::Statevector)
      .value("MatrixProductState", SimulationType::MatrixProductState)
      .value("Stabilizer", SimulationType::Stabilizer)
      .value("TensorNetwork", SimulationType::TensorNetwork)
      .value("PauliPropagator", SimulationType::PauliPropagator)
      .value("ExtendedStabilizer", SimulationType::ExtendedStabilizer)
      .value("PathIntegral", SimulationType::PathIntegral)
      .value("DensityMatrix", SimulationType::DensityMatrix)
      .value("MatrixProductOperator", SimulationType::MatrixProductOperator)
      .export_values();

  nb::class_<SimulatorConfig> cls(m, "SimulatorConfig",
                                  "Configuration for the quantum simulator backend. Create once and reuse across "
                                  "execute/estimate/statevector calls.");
  // The template arguments must follow the parameter order of the SimulatorConfig constructor,
  // since the names given to `nb::arg` bind only by position. Fields that are not listed here,
  // such as the SVD switches and the pp_ thresholds, keep their C++ defaults and can only be set
  // through the properties below.
  cls.def(nb::init<SimulatorType, SimulationType, std::optional<uint64_t>, std::optional<double>, bool, bool, int32_t,
                   bool, std::optional<std::string>, std::optional<uint64_t>, std::optional<int32_t>>(),
          nb::arg("simulator_type") = SimulatorType::Zendra, nb::arg("simulation_type") = SimulationType::Statevector,
          nb::arg("max_bond_dimension") = nb::none(), nb::arg("singular_value_threshold") = nb::none(),
          nb::arg("use_double_precision") = false, nb::arg("disable_optimized_swapping") = false,
          nb::arg("lookahead_depth") = -1, nb::arg("mps_measure_no_collapse") = true,
          nb::arg("truncation_mode") = nb::none(), nb::arg("seed") = nb::none(), nb::arg("gpu_device") = nb::none());

  // The docstring pointer is shared by the getter and the setter below. The explicit `nb::sig`
  // entries replace the generated signatures, so the stubs show `int | None`.
  const char* gpu_doc = "CUDA-visible device ordinal, or None to use the default.";
  // Unlike the `AddField` properties, this setter goes through `SetGpuDevice` rather than
  // assigning the field. Whatever that method does with the value applies to writes from Python
  // too.
  cls.def_prop_rw(
      "gpu_device", [](const SimulatorConfig& config) { return config.gpu_device; },
      [](SimulatorConfig& config, std::optional<int32_t> device) { config.SetGpuDevice(device); },
      nb::for_getter(nb::sig("def gpu_device(self) -> int | None")), nb::for_getter(gpu_doc),
      nb::for_setter(nb::sig("def gpu_device(self, device: int | None) -> None")), nb::for_setter(gpu_doc));
  // The C++ type of each member pointer decides the Python type a property accepts and returns.
  // For example, `std::optional<uint64_t>` maps to `int | None`.
  AddField(cls, "simulator_type", &SimulatorConfig::simulator_type);
  AddField(cls, "simulation_type", &SimulatorConfig::simulation_type);
  AddField(cls, "max_bond_dimension", &SimulatorConfig::max_bond_dimension);
  AddField(cls, "singular_value_threshold", &SimulatorConfig::singular_value_threshold);
  const char* mode_doc =
      "'relative_max' or 'discarded_weight' (the default on every backend). Only Zendra and the GPU backend "
      "support 'relative_max'; other backends raise if it's requested.";
  // The setter stores any string, or None, unchanged. This binding does not compare the string
  // with the two names in the docstring.
  cls.def_prop_rw(
      "truncation_mode", [](const SimulatorConfig& config) { return config.truncation_mode; },
      [](SimulatorConfig& config, std::optional<std::string> mode) { config.truncation_mode = std::move(mode); },
      nb::for_getter(mode_doc), nb::for_setter(mode_doc));
  AddField(cls, "use_double_precision", &SimulatorConfig::use_double_precision);
  // `precision` and `use_double_precision` are bound as two independent properties. Writing one
  // here does not touch the other.
  AddField(cls, "precision", &SimulatorConfig::precision);
  AddField(cls, "disable_optimized_swapping", &SimulatorConfig::disable_optimized_swapping);
  AddField(cls, "lookahead_depth", &SimulatorConfig::lookahead_depth);
  AddField(cls, "mps_measure_no_collapse", &SimulatorConfig::mps_measure_no_collapse);
  // The `mpo_`, `mps_` and `tensor_network_` switches below are plain fields copied in and out by
  // `AddField`. No binding here makes them exclusive of one another.
  AddField(cls, "mpo_kraus_completeness_check", &SimulatorConfig::mpo_kraus_completeness_check);
  AddField(cls, "mpo_restore_trace_after_truncation", &SimulatorConfig::mpo_restore_trace_after_truncation);
  AddField(cls, "mpo_hermitize_after_truncation", &SimulatorConfig::mpo_hermitize_after_truncation);
  AddField(cls, "mps_use_gesvd", &SimulatorConfig::mps_use_gesvd);
  AddField(cls, "mps_use_gesvdj", &SimulatorConfig::mps_use_gesvdj);
  AddField(cls, "mps_use_gesvdp", &SimulatorConfig::mps_use_gesvdp);
  AddField(cls, "mps_use_gesvdr", &SimulatorConfig::mps_use_gesvdr);
  AddField(cls, "mpo_use_gesvd", &SimulatorConfig::mpo_use_gesvd);
  AddField(cls, "mpo_use_gesvdj", &SimulatorConfig::mpo_use_gesvdj);
  AddField(cls, "mpo_use_gesvdp", &SimulatorConfig::mpo_use_gesvdp);
  AddField(cls, "mpo_use_gesvdr", &SimulatorConfig::mpo_use_gesvdr);
  AddField(cls, "tensor_network_use_gesvd", &SimulatorConfig::tensor_network_use_gesvd);
  AddField(cls, "tensor_network_use_gesvdj", &SimulatorConfig::tensor_network_use_gesvdj);
  AddField(cls, "tensor_network_use_gesvdp", &SimulatorConfig::tensor_network_use_gesvdp);
  AddField(cls, "tensor_network_use_gesvdr", &SimulatorConfig::tensor_network_use_gesvdr);
  // The pp_ and path_integral_ settings are exposed with whatever C++ type the record gives them,
  // with no range check in this binding.
  AddField(cls, "pp_coefficient_threshold", &SimulatorConfig::pp_coefficient_threshold);
  AddField(cls, "pp_pauli_weight_threshold", &SimulatorConfig::pp_pauli_weight_threshold);
  AddField(cls, "pp_steps_between_trims", &SimulatorConfig::pp_steps_between_trims);
  AddField(cls, "pp_steps_between_deduplications", &SimulatorConfig::pp_steps_between_deduplications);
  AddField(cls, "path_integral_threshold", &SimulatorConfig::path_integral_threshold);
  // `seed` is listed again here after being a constructor argument, so it can also be changed on
  // an existing config.
  AddField(cls, "seed", &SimulatorConfig::seed);
  // `repr()` of the Python object returns whatever string `SimulatorConfig::Repr` builds.
  cls.def("__repr__", &SimulatorConfig::Repr);
}

}  // namespace tavrin_bindings
