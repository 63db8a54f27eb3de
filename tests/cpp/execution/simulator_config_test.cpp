/*
 * Checks the text form of SimulatorConfig and its rule on gpu_device. Repr prints the enums as
 * their numbers, unset optionals as None, booleans as True or False, strings in single quotes and
 * doubles with six fixed decimals. Both the constructor and SetGpuDevice refuse a negative device.
 */
#include "execution/simulator_config.h"

#include <gtest/gtest.h>

namespace {

TEST(SimulatorConfigTest, DefaultRepr) {
  EXPECT_EQ(SimulatorConfig().Repr(),
            "SimulatorConfig(simulator_type=0, simulation_type=0, max_bond_dimension=None, "
            "singular_value_threshold=None, truncation_mode=None, use_double_precision=False, "
            "disable_optimized_swapping=False, lookahead_depth=-1, mps_measure_no_collapse=True, seed=None, "
            "gpu_device=None)");
}

TEST(SimulatorConfigTest, ReprOfSetFields) {
  // The arguments run in the same order as the fields in Repr: types, bond dimension, threshold,
  // the two booleans, lookahead depth, no-collapse flag, truncation mode, seed and device.
  SimulatorConfig config(Simulators::SimulatorType::QuestSim, Simulators::SimulationType::MatrixProductOperator, 16,
                         2.5e-7, true, true, 4, false, std::string("relative_max"), 42, 0);
  // With six fixed decimals, the threshold 2.5e-7 prints as 0.000000, so the string alone cannot
  // tell a small threshold from zero.
  EXPECT_EQ(config.Repr(),
            "SimulatorConfig(simulator_type=3, simulation_type=8, max_bond_dimension=16, "
            "singular_value_threshold=0.000000, truncation_mode='relative_max', use_double_precision=True, "
            "disable_optimized_swapping=True, lookahead_depth=4, mps_measure_no_collapse=False, seed=42, "
            "gpu_device=0)");
  config.singular_value_threshold = 0.5;
  // The search string ends in a comma, so it matches only the whole field.
  EXPECT_NE(config.Repr().find("singular_value_threshold=0.500000,"), std::string::npos);
}

TEST(SimulatorConfigTest, NegativeGpuDeviceIsRefused) {
  // The seventh argument, -1, is lookahead_depth and matches its default; only the trailing -1 for
  // gpu_device is refused.
  EXPECT_THROW(SimulatorConfig(Simulators::SimulatorType::Zendra, Simulators::SimulationType::Statevector, std::nullopt,
                               std::nullopt, false, false, -1, true, std::nullopt, std::nullopt, -1),
               std::invalid_argument);
  SimulatorConfig config;
  config.SetGpuDevice(3);
  try {
    config.SetGpuDevice(-1);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "gpu_device must be nonnegative");
  }
  // A refused SetGpuDevice leaves the earlier value 3 unchanged.
  EXPECT_EQ(config.gpu_device, 3);
  // Passing nullopt clears the device instead of being refused.
  config.SetGpuDevice(std::nullopt);
  EXPECT_FALSE(config.gpu_device.has_value());
}

}  // namespace
