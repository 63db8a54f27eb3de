#include "utils/entropy.h"

#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(FreshSeed, NeverRepeatsAcrossCallsAndThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<uint64_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kPerThread; ++i) drawn[t].push_back(Utils::FreshSeed());
    });
  for (auto& thread : threads) thread.join();
  std::set<uint64_t> all;
  for (const auto& seeds : drawn) all.insert(seeds.begin(), seeds.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST(FreshSeed, ConsecutiveSeedsLookUnrelated) {
  // Consecutive seeds come from consecutive counters: each bit must still flip
  // about half the time between neighbours, else generators seeded one after
  // the other would start correlated. 4000 pairs: mean 2000, sigma about 32.
  std::vector<int> flips(64, 0);
  uint64_t previous = Utils::FreshSeed();
  for (int i = 0; i < 4000; ++i) {
    const uint64_t next = Utils::FreshSeed();
    const uint64_t diff = previous ^ next;
    for (int b = 0; b < 64; ++b) flips[b] += static_cast<int>((diff >> b) & 1U);
    previous = next;
  }
  for (int b = 0; b < 64; ++b) EXPECT_NEAR(flips[b], 2000, 5 * 32) << "bit " << b;
}

}  // namespace
