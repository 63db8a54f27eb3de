/*
 * Builds and describes the run configuration record. The keyword constructor and the device setter
 * share one check that rejects a present negative GPU device. Repr renders the eleven constructor
 * fields as Python-style text, writing None for each absent optional and True/False for each flag.
 */
#include "execution/simulator_config.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

// An absent device passes, and so does zero; only a present value below zero throws.
void CheckGpuDevice(const std::optional<int32_t>& device) {
  if (device && *device < 0) throw std::invalid_argument("gpu_device must be nonnegative");
}

// Python spellings of a bool, so the repr text reads like the keyword call that would rebuild the
// record.
const char* PyBool(bool flag) { return flag ? "True" : "False"; }

}  // namespace

SimulatorConfig::SimulatorConfig(Simulators::SimulatorType simulator_type_in,
                                 Simulators::SimulationType simulation_type_in,
                                 std::optional<uint64_t> max_bond_dimension_in,
                                 std::optional<double> singular_value_threshold_in, bool use_double_precision_in,
                                 bool disable_optimized_swapping_in, int32_t lookahead_depth_in,
                                 bool mps_measure_no_collapse_in, std::optional<std::string> truncation_mode_in,
                                 std::optional<uint64_t> seed_in, std::optional<int32_t> gpu_device_in)
    : simulator_type(simulator_type_in),
      simulation_type(simulation_type_in),
      max_bond_dimension(max_bond_dimension_in),
      singular_value_threshold(singular_value_threshold_in),
      truncation_mode(std::move(truncation_mode_in)),
      use_double_precision(use_double_precision_in),
      disable_optimized_swapping(disable_optimized_swapping_in),
      lookahead_depth(lookahead_depth_in),
      mps_measure_no_collapse(mps_measure_no_collapse_in),
      seed(seed_in),
      gpu_device(gpu_device_in) {
  // Runs after the initializer list has stored every field, so a negative device makes the
  // constructor throw and no record comes out of it.
  CheckGpuDevice(gpu_device);
}

void SimulatorConfig::SetGpuDevice(std::optional<int32_t> device) {
  // The check comes before the assignment, which is what leaves the stored device unchanged when
  // it throws.
  CheckGpuDevice(device);
  gpu_device = device;
}

std::string SimulatorConfig::Repr() const {
  std::ostringstream out;
  // The casts print both enums as their integer values rather than as names.
  out << "SimulatorConfig(simulator_type=" << static_cast<int32_t>(simulator_type)
      << ", simulation_type=" << static_cast<int32_t>(simulation_type) << ", max_bond_dimension=";
  if (max_bond_dimension)
    out << *max_bond_dimension;
  else
    out << "None";
  out << ", singular_value_threshold=";
  if (singular_value_threshold) {
    // The %f form: fixed notation with six decimals, whatever the magnitude.
    char buffer[512];
    // Fixed notation rounds small values away in the text: a threshold of 1e-8 prints as 0.000000,
    // although the stored value is untouched.
    std::snprintf(buffer, sizeof(buffer), "%f", *singular_value_threshold);
    out << buffer;
  } else {
    out << "None";
  }
  out << ", truncation_mode=";
  // The mode is wrapped in single quotes, as a Python string repr would show it.
  if (truncation_mode)
    out << '\'' << *truncation_mode << '\'';
  else
    out << "None";
  out << ", use_double_precision=" << PyBool(use_double_precision)
      << ", disable_optimized_swapping=" << PyBool(disable_optimized_swapping)
      << ", lookahead_depth=" << lookahead_depth << ", mps_measure_no_collapse=" << PyBool(mps_measure_no_collapse)
      << ", seed=";
  if (seed)
    out << *seed;
  else
    out << "None";
  out << ", gpu_device=";
  if (gpu_device)
    out << *gpu_device;
  else
    out << "None";
  out << ")";
  return out.str();
}
