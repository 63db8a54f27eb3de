#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "simulators/simulator_types.h"

/// The backend configuration of one run: which simulator family and method to
/// use and how to tune it. Built once by the caller, read (never changed) by
/// every run driver, and turned into text settings of a simple simulator by
/// `ConfigureNetwork`. Absent optionals are simply not sent.
///
/// Only `gpu_device` is range-checked here (it must be non-negative); every
/// other value is judged by the simulator that receives it.
struct SimulatorConfig {
  Simulators::SimulatorType simulator_type = Simulators::SimulatorType::Zendra;
  Simulators::SimulationType simulation_type = Simulators::SimulationType::Statevector;
  std::optional<uint64_t> max_bond_dimension;
  std::optional<double> singular_value_threshold;
  std::optional<std::string> truncation_mode;
  bool use_double_precision = false;
  bool disable_optimized_swapping = false;
  int32_t lookahead_depth = -1;
  bool mps_measure_no_collapse = true;
  std::optional<std::string> mpo_kraus_completeness_check;
  bool mpo_restore_trace_after_truncation = false;
  bool mpo_hermitize_after_truncation = false;
  bool mps_use_gesvd = false;
  bool mps_use_gesvdj = false;
  bool mps_use_gesvdp = false;
  bool mps_use_gesvdr = false;
  bool mpo_use_gesvd = false;
  bool mpo_use_gesvdj = false;
  bool mpo_use_gesvdp = false;
  bool mpo_use_gesvdr = false;
  bool tensor_network_use_gesvd = false;
  bool tensor_network_use_gesvdj = false;
  bool tensor_network_use_gesvdp = false;
  bool tensor_network_use_gesvdr = false;
  std::optional<bool> precision;
  std::optional<double> pp_coefficient_threshold;
  std::optional<uint64_t> pp_pauli_weight_threshold;
  std::optional<int32_t> pp_steps_between_trims;
  std::optional<int32_t> pp_steps_between_deduplications;
  std::optional<double> path_integral_threshold;
  std::optional<uint64_t> seed;
  std::optional<int32_t> gpu_device;

  SimulatorConfig() = default;

  /// The constructor behind the Python keywords, in their order. Throws
  /// std::invalid_argument "gpu_device must be nonnegative" for a present
  /// negative device.
  SimulatorConfig(Simulators::SimulatorType simulator_type, Simulators::SimulationType simulation_type,
                  std::optional<uint64_t> max_bond_dimension, std::optional<double> singular_value_threshold,
                  bool use_double_precision, bool disable_optimized_swapping, int32_t lookahead_depth,
                  bool mps_measure_no_collapse, std::optional<std::string> truncation_mode,
                  std::optional<uint64_t> seed, std::optional<int32_t> gpu_device);

  /// Sets or clears the device; a negative device throws std::invalid_argument
  /// "gpu_device must be nonnegative" and leaves the record unchanged.
  void SetGpuDevice(std::optional<int32_t> device);

  /// The Python `__repr__` text: the eleven constructor fields, enums as
  /// integers, the threshold in fixed notation with six decimals.
  std::string Repr() const;
};
