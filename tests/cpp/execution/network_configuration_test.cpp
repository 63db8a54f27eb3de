// ConfigureNetwork: which settings reach the simple simulator, in which order
// and with which text.

#include "execution/network_configuration.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/core_library.h"
#include "core/simple_simulator.h"
#include "execution/tavrin.h"

namespace {

// A simple simulator that writes down every call ConfigureNetwork makes.
class RecordingNetwork : public SimpleSimulator {
 public:
  // Each recording override stores its call as "key=value" text, so a test can compare the whole
  // sequence, order included, with one vector equality.
  explicit RecordingNetwork(size_t n) : SimpleSimulator(n) {}
  void Configure(const std::string& key, const std::string& value) override {
    calls.push_back(key + "=" + value);
    // The call is also forwarded to the base, so whatever SimpleSimulator does with a setting
    // still happens; the rejected truncation mode test relies on this path.
    SimpleSimulator::Configure(key, value);
  }
  // The swapping and lookahead setters only record and do not forward. A bool is written as 1 or 0
  // here, unlike the "true" text that Configure receives.
  void SetOptimizedSwapping(bool on) override {
    calls.push_back(std::string("optimized_swapping=") + (on ? "1" : "0"));
  }
  void SetSecondaryOptimizedSwapping(bool on) override {
    calls.push_back(std::string("secondary_optimized_swapping=") + (on ? "1" : "0"));
  }
  void SetLookaheadDepth(int depth) override { calls.push_back("lookahead_depth=" + std::to_string(depth)); }
  void CreateSimulator(int a, int b, int c) override {
    calls.push_back("create=" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c));
    // Forwarding after recording means the simulator is actually created, and a throw from the
    // base still leaves the create entry in the list.
    SimpleSimulator::CreateSimulator(a, b, c);
  }
  std::vector<std::string> calls;
};

// Members are initialised in declaration order, so network exists before AddSimpleSimulator
// receives it. The destructor destroys the handle, so no test leaves a simulator registered for
// the next one.
struct Registered {
  std::shared_ptr<RecordingNetwork> network = std::make_shared<RecordingNetwork>(2);
  int handle = static_cast<Tavrin*>(GetTavrinObject())->AddSimpleSimulator(network);
  ~Registered() { DestroySimpleSimulator(handle); }
};

// With a default config only three calls arrive: lookahead -1, the probabilities sampling
// algorithm, and create 0,1,0. Unset optional settings send nothing.
TEST(ConfigureNetworkTest, DefaultRecordSendsLookaheadSamplingAndSelects) {
  Registered reg;
  ConfigureNetwork(reg.handle, SimulatorConfig());
  const std::vector<std::string> expected = {"lookahead_depth=-1", "mps_sample_measure_algorithm=mps_probabilities",
                                             "create=0,1,0"};
  EXPECT_EQ(reg.network->calls, expected);
}

// Every field is set to pin both the fixed order and the exact text of each call.
TEST(ConfigureNetworkTest, EverySettingInItsFixedOrder) {
  Registered reg;
  SimulatorConfig config;
  config.gpu_device = 0;
  config.max_bond_dimension = 64;
  config.singular_value_threshold = 0.1;
  config.truncation_mode = "relative_max";
  config.mpo_kraus_completeness_check = "warn";
  config.mpo_restore_trace_after_truncation = true;
  config.mpo_hermitize_after_truncation = true;
  config.mps_use_gesvdj = true;
  config.mpo_use_gesvdr = true;
  config.tensor_network_use_gesvd = true;
  config.use_double_precision = true;
  // precision=false is sent as "single". disable_optimized_swapping=true reaches both swapping
  // setters as 0.
  config.precision = false;
  // The largest uint64 value arrives digit for digit.
  config.seed = 18446744073709551615ull;
  config.disable_optimized_swapping = true;
  config.lookahead_depth = 3;
  // false selects mps_apply_measure in place of the default mps_probabilities.
  config.mps_measure_no_collapse = false;
  config.pp_coefficient_threshold = 1e-12;
  config.pp_pauli_weight_threshold = 7;
  // A negative step count is passed through unchanged.
  config.pp_steps_between_trims = -2;
  config.pp_steps_between_deduplications = 5;
  config.path_integral_threshold = 1e-10;
  ConfigureNetwork(reg.handle, config);
  const std::vector<std::string> expected = {
      "gpu_device=0",
      "matrix_product_state_max_bond_dimension=64",
      "matrix_product_state_truncation_threshold=0.10000000000000001",
      "matrix_product_state_truncation_mode=relative_max",
      "matrix_product_operator_kraus_completeness_check=warn",
      "matrix_product_operator_restore_trace_after_truncation=true",
      "matrix_product_operator_hermitize_after_truncation=true",
      "matrix_product_state_use_gesvdj=true",
      "matrix_product_operator_use_gesvdr=true",
      "tensor_network_use_gesvd=true",
      "use_double_precision=1",
      "precision=single",
      "seed=18446744073709551615",
      "optimized_swapping=0",
      "secondary_optimized_swapping=0",
      "lookahead_depth=3",
      "mps_sample_measure_algorithm=mps_apply_measure",
      "pauli_propagator_coefficient_threshold=9.9999999999999998e-13",
      "pauli_propagator_pauli_weight_threshold=7",
      "pauli_propagator_steps_between_trims=-2",
      "pauli_propagator_num_gates_between_deduplications=5",
      "path_integral_threshold=1e-10",
      "create=0,1,0",
  };
  EXPECT_EQ(reg.network->calls, expected);
}

// The QuestSim/method check runs before anything reaches the network. The list stays empty and the
// exact message is pinned.
TEST(ConfigureNetworkTest, QuestSimWithAnotherMethodFailsBeforeTheCoreLibrary) {
  Registered reg;
  SimulatorConfig config;
  config.simulator_type = Simulators::SimulatorType::QuestSim;
  config.simulation_type = Simulators::SimulationType::MatrixProductState;
  try {
    ConfigureNetwork(reg.handle, config);
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "QuestSim only supports Statevector simulation type.");
  }
  EXPECT_TRUE(reg.network->calls.empty());
}

// A refused simulator type and an unknown handle both give nullptr rather than throwing. The
// refused one records no call.
TEST(ConfigureNetworkTest, RefusedPairAndUnknownHandleGiveNull) {
  Registered reg;
  SimulatorConfig gpu;
  gpu.simulator_type = Simulators::SimulatorType::Gpu;
  EXPECT_EQ(ConfigureNetwork(reg.handle, gpu), nullptr);
  EXPECT_TRUE(reg.network->calls.empty());
  EXPECT_EQ(ConfigureNetwork(-12345, SimulatorConfig()), nullptr);
}

TEST(ConfigureNetworkTest, RejectedValuePassesThrough) {
  Registered reg;
  SimulatorConfig config;
  config.truncation_mode = "sideways";
  EXPECT_THROW(ConfigureNetwork(reg.handle, config), std::invalid_argument);
}

// A false flag sends nothing. A true flag sends "<prefix>_use_<method>=true".
TEST(SetSvdFlagTest, SendsOnlySetFlags) {
  RecordingNetwork network(1);
  SetSvdFlag(network, "tensor_network", "gesvdp", false);
  SetSvdFlag(network, "tensor_network", "gesvdp", true);
  EXPECT_EQ(network.calls, std::vector<std::string>{"tensor_network_use_gesvdp=true"});
}

// Up to 17 significant digits with trailing zeros dropped: 1e-10 stays short, while 0.1 and 1e-12
// show their binary rounding.
TEST(FormatSettingDoubleTest, SeventeenSignificantDigits) {
  EXPECT_EQ(FormatSettingDouble(1e-10), "1e-10");
  EXPECT_EQ(FormatSettingDouble(0.1), "0.10000000000000001");
  EXPECT_EQ(FormatSettingDouble(1e-12), "9.9999999999999998e-13");
}

}  // namespace
