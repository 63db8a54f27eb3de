// The five exports of the core-library stand-in.

#include "core/core_library.h"

#include <gtest/gtest.h>

#include "core/simple_simulator.h"
#include "execution/tavrin.h"

namespace {

// Casts the untyped object pointer to Tavrin so the tests can read its simulator table.
Tavrin& Core() { return *static_cast<Tavrin*>(GetTavrinObject()); }

TEST(CoreLibraryTest, OneObjectMutedOrNot) {
  EXPECT_NE(GetTavrinObject(), nullptr);
  // The muted and unmuted getters return one shared object.
  EXPECT_EQ(GetTavrinObject(), GetTavrinObjectWithMute());
}

TEST(CoreLibraryTest, CreateAndDestroy) {
  const size_t before = Core().SimpleSimulatorCount();
  // A handle of 0 means creation failed.
  const int handle = CreateSimpleSimulator(3);
  ASSERT_NE(handle, 0);
  auto network = Core().GetSimpleSimulator(handle);
  ASSERT_NE(network, nullptr);
  EXPECT_EQ(std::static_pointer_cast<SimpleSimulator>(network)->GetNumberOfQubits(), 3u);
  EXPECT_EQ(Core().SimpleSimulatorCount(), before + 1);
  // Destroying the same handle twice, or handle 0, is accepted quietly, and the count drops by
  // exactly one.
  DestroySimpleSimulator(handle);
  DestroySimpleSimulator(handle);
  DestroySimpleSimulator(0);
  EXPECT_EQ(Core().GetSimpleSimulator(handle), nullptr);
  EXPECT_EQ(Core().SimpleSimulatorCount(), before);
}

TEST(CoreLibraryTest, NonPositiveQubitCountsGiveNoHandle) {
  EXPECT_EQ(CreateSimpleSimulator(0), 0);
  EXPECT_EQ(CreateSimpleSimulator(-4), 0);
}

TEST(CoreLibraryTest, CandidatePairs) {
  const int handle = CreateSimpleSimulator(1);
  struct Case {
    int simulator_type, simulation_type, accepted;
  };
  // The third field is the return value, 1 for accepted and 0 for refused. Out-of-range simulator
  // or simulation types are refused.
  const Case cases[] = {
      {0, 0, 1}, {0, 8, 1},  {1, 1, 1}, {3, 0, 1},  // Zendra, composite, QuEST
      {2, 0, 0},                                    // no GPU on this machine
      {4, 0, 0}, {-1, 0, 0}, {0, 9, 0}, {0, -1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RemoveAllOptimizationSimulatorsAndAdd(handle, c.simulator_type, c.simulation_type), c.accepted)
        << c.simulator_type << "," << c.simulation_type;
  DestroySimpleSimulator(handle);
  // Once its simulator is destroyed, the handle is refused.
  EXPECT_EQ(RemoveAllOptimizationSimulatorsAndAdd(handle, 0, 0), 0);
}

TEST(CoreLibraryTest, RefusedPairLeavesTheEarlierCandidate) {
  const int handle = CreateSimpleSimulator(1);
  ASSERT_EQ(RemoveAllOptimizationSimulatorsAndAdd(handle, 0, 7), 1);
  // A refused pair leaves the earlier pair (0, 7) in place rather than clearing it.
  ASSERT_EQ(RemoveAllOptimizationSimulatorsAndAdd(handle, 2, 0), 0);
  auto network = Core().GetSimpleSimulator(handle);
  EXPECT_EQ(network->GetSimulatorType(), 0);
  EXPECT_EQ(network->GetSimulationType(), 7);
  DestroySimpleSimulator(handle);
}

}  // namespace
