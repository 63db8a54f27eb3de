// The handle map of the Tavrin record, as the core library uses it.

#include "execution/tavrin.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "core/simple_simulator.h"

namespace {

TEST(TavrinSimpleSimulatorsTest, HandlesAreFreshAndNonZero) {
  Tavrin registry;
  auto a = std::make_shared<SimpleSimulator>(1);
  auto b = std::make_shared<SimpleSimulator>(2);
  // Handles are ints, and 0 is kept as the failure result; adding nullptr returns it below.
  const int ha = registry.AddSimpleSimulator(a);
  const int hb = registry.AddSimpleSimulator(b);
  EXPECT_NE(ha, 0);
  EXPECT_NE(hb, 0);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(registry.GetSimpleSimulator(ha), a);
  EXPECT_EQ(registry.GetSimpleSimulator(hb), b);
  registry.RemoveSimpleSimulator(ha);
  // Removing an absent handle is a no-op.
  registry.RemoveSimpleSimulator(ha);  // harmless
  EXPECT_EQ(registry.GetSimpleSimulator(ha), nullptr);
  EXPECT_EQ(registry.GetSimpleSimulator(0), nullptr);
  EXPECT_EQ(registry.AddSimpleSimulator(nullptr), 0);
  // Only b is left: a was removed, and the null add was never counted.
  EXPECT_EQ(registry.SimpleSimulatorCount(), 1u);
}

TEST(TavrinSimpleSimulatorsTest, HeldSimulatorOutlivesItsHandle) {
  Tavrin registry;
  const int handle = registry.AddSimpleSimulator(std::make_shared<SimpleSimulator>(3));
  // The registry hands out a shared owner, so the simulator outlives RemoveSimpleSimulator and
  // still reports its 3 qubits.
  auto held = registry.GetSimpleSimulator(handle);
  registry.RemoveSimpleSimulator(handle);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(std::static_pointer_cast<SimpleSimulator>(held)->GetNumberOfQubits(), 3u);
}

TEST(TavrinSimpleSimulatorsTest, ConcurrentCallersNeverShareAHandle) {
  Tavrin registry;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread adds 500 simulators and removes those from odd iterations. Removed handles are
    // not reused, so all 4000 handles seen must be distinct and nonzero.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const int handle = registry.AddSimpleSimulator(std::make_shared<SimpleSimulator>(1));
        seen[t].push_back(handle);
        if (i % 2) registry.RemoveSimpleSimulator(handle);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<int> all;
  for (const auto& list : seen)
    for (int handle : list) {
      EXPECT_NE(handle, 0);
      EXPECT_TRUE(all.insert(handle).second) << "handle " << handle << " given out twice";
    }
  // Half of each thread's additions stay: 8 * 500 / 2 = 2000.
  EXPECT_EQ(registry.SimpleSimulatorCount(), static_cast<size_t>(kThreads * kPerThread / 2));
}

}  // namespace
