// The native half of the run drivers: qubit counts, handle ownership and the
// private operation list.

#include "execution/run_drivers.h"

#include <gtest/gtest.h>

#include <limits>

#include "circuits/circuit.h"
#include "circuits/quantum_gates.h"
#include "core/core_library.h"
#include "execution/tavrin.h"

namespace {

using Circuit = Circuits::Circuit<double>;

size_t LiveHandles() { return static_cast<Tavrin*>(GetTavrinObject())->SimpleSimulatorCount(); }

TEST(RunDriversTest, QubitCounts) {
  Circuit empty;
  EXPECT_EQ(CircuitQubitCount(empty), 1u);
  Circuit c;
  c.AddOperation(std::make_shared<Circuits::CXGate<double>>(0, 3));
  EXPECT_EQ(CircuitQubitCount(c), 4u);
  Circuit far;
  far.AddOperation(std::make_shared<Circuits::XGate<double>>(std::numeric_limits<Types::qubit_t>::max()));
  EXPECT_EQ(CircuitQubitCount(far), std::numeric_limits<size_t>::max());
}

TEST(RunDriversTest, HandleIsDestroyedOnEveryPath) {
  const size_t before = LiveHandles();
  {
    auto opened = OpenNetwork(2, SimulatorConfig());
    ASSERT_NE(opened->network, nullptr);
    EXPECT_EQ(LiveHandles(), before + 1);
  }
  EXPECT_EQ(LiveHandles(), before);

  SimulatorConfig gpu;
  gpu.simulator_type = Simulators::SimulatorType::Gpu;
  try {
    OpenNetwork(2, gpu);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to configure network.");
  }
  EXPECT_EQ(LiveHandles(), before);

  // A run that fails after the handle exists (a refused observable, as the
  // estimate driver meets it) still gives the handle back, however often.
  Circuit h;
  h.AddOperation(std::make_shared<Circuits::HadamardGate<double>>(0));
  const auto failing_estimate = [&h] {
    auto opened = OpenNetwork(1, SimulatorConfig());
    opened->network->Estimate(PrivateRunCopy(h), nullptr, {"Q"});
  };
  for (int i = 0; i < 50; ++i) EXPECT_THROW(failing_estimate(), std::invalid_argument);
  EXPECT_EQ(LiveHandles(), before);

  SimulatorConfig quest;
  quest.simulator_type = Simulators::SimulatorType::QuestSim;
  quest.simulation_type = Simulators::SimulationType::MatrixProductState;
  EXPECT_THROW(OpenNetwork(2, quest), std::invalid_argument);
  EXPECT_EQ(LiveHandles(), before);

  // A count past what the core library addresses is a qubit-range error,
  // raised before any handle exists.
  try {
    OpenNetwork(size_t{1} << 40, SimulatorConfig(), "no handle", "no network");
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Qubit index is outside the register");
  }
  EXPECT_EQ(LiveHandles(), before);
}

TEST(RunDriversTest, PrivateCopySharesOperationsButNotTheList) {
  Circuit c;
  c.AddOperation(std::make_shared<Circuits::HadamardGate<double>>(0));
  auto copy = PrivateRunCopy(c);
  c.AddOperation(std::make_shared<Circuits::XGate<double>>(1));
  ASSERT_EQ(copy->GetOperations().size(), 1u);
  EXPECT_EQ(copy->GetOperations()[0], c.GetOperations()[0]);
}

// The run copy refers to the source's operations without owning them, so
// making it touches no reference count; the source still holds them alone.
TEST(RunDriversTest, PrivateCopyTakesNoOwnership) {
  Circuit c;
  for (Types::qubit_t q = 0; q < 5; ++q) c.AddOperation(std::make_shared<Circuits::HadamardGate<double>>(q));
  auto nested = std::make_shared<Circuit>(c.GetOperations());
  c.AddOperation(nested);
  std::vector<long> before;
  for (const auto& op : c.GetOperations()) before.push_back(op.use_count());
  {
    auto copy = PrivateRunCopy(c);
    ASSERT_EQ(copy->GetOperations().size(), c.GetOperations().size());
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(copy->GetOperations()[i].get(), c.GetOperations()[i].get());
      EXPECT_EQ(c.GetOperations()[i].use_count(), before[i]) << i;
    }
    EXPECT_EQ(copy->GetMaxQubitIndex(), 4u);
  }
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(c.GetOperations()[i].use_count(), before[i]) << i;
}

}  // namespace
