#include "utils/interrupt.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> poll_calls{0};
std::atomic<bool> armed{false};

bool CountingPoll() {
  poll_calls.fetch_add(1, std::memory_order_relaxed);
  return armed.load(std::memory_order_relaxed);
}

// Installs the counting poll for one test and leaves the process as it found
// it: no poll, a clear flag on this thread.
class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    poll_calls = 0;
    armed = false;
    Utils::ClearInterrupt();
    Utils::SetInterruptPoll(&CountingPoll);
    // Start every test with the interval of this thread's last poll passed,
    // so that its first check polls.
    std::this_thread::sleep_for(Utils::kInterruptPollInterval + std::chrono::milliseconds(5));
  }
  void TearDown() override {
    Utils::SetInterruptPoll(nullptr);
    Utils::ClearInterrupt();
  }
};

void BusyWait(std::chrono::microseconds duration) {
  const auto end = Clock::now() + duration;
  while (Clock::now() < end) {
  }
}

TEST(InterruptWithoutPoll, ChecksAreNoOps) {
  Utils::SetInterruptPoll(nullptr);
  EXPECT_FALSE(Utils::HasInterruptPoll());
  Utils::InterruptCheck check;
  for (int i = 0; i < 1000000; ++i) check();
  EXPECT_NO_THROW(Utils::CheckInterrupt());
  EXPECT_FALSE(Utils::PollInterrupt());
  EXPECT_FALSE(Utils::InterruptPending());
}

TEST_F(InterruptTest, PollIsRateLimitedPerThread) {
  // Checks in a tight loop for a few intervals: the poll runs once at the
  // start and then at most once per interval.
  const auto start = Clock::now();
  int64_t checks = 0;
  while (Clock::now() - start < 4 * Utils::kInterruptPollInterval) {
    Utils::CheckInterrupt();
    ++checks;
  }
  const double intervals = std::chrono::duration<double>(Clock::now() - start).count() /
                           std::chrono::duration<double>(Utils::kInterruptPollInterval).count();
  EXPECT_GT(checks, 1000);
  EXPECT_GE(poll_calls.load(), 2);
  EXPECT_LE(poll_calls.load(), static_cast<int>(intervals) + 1);
}

TEST_F(InterruptTest, InterruptThrowsAndStaysUntilCleared) {
  armed = true;
  EXPECT_THROW(Utils::CheckInterrupt(), Utils::Interrupted);
  EXPECT_TRUE(Utils::InterruptPending());
  EXPECT_EQ(poll_calls.load(), 1);
  // Sticky: a swallowed interrupt stops the next check without a new poll.
  armed = false;
  EXPECT_THROW(Utils::CheckInterrupt(), Utils::Interrupted);
  Utils::InterruptCheck check;
  EXPECT_THROW(check(), Utils::Interrupted);
  EXPECT_EQ(poll_calls.load(), 1);
  // Cleared, the thread runs again.
  Utils::ClearInterrupt();
  EXPECT_FALSE(Utils::InterruptPending());
  EXPECT_NO_THROW(Utils::CheckInterrupt());
  EXPECT_STREQ(Utils::Interrupted().what(), "The run was interrupted");
}

TEST_F(InterruptTest, InterruptIsNotAStandardException) {
  // A fallback that catches std::exception must let the interrupt through.
  armed = true;
  auto fallback = [] {
    try {
      Utils::CheckInterrupt();
      return 0;
    } catch (const std::exception&) {
      return 1;
    }
  };
  EXPECT_THROW(fallback(), Utils::Interrupted);
}

TEST_F(InterruptTest, FlagBelongsToTheThreadThatPolled) {
  armed = true;
  EXPECT_THROW(Utils::CheckInterrupt(), Utils::Interrupted);
  // Another thread's run is not stopped by this thread's flag (its own poll
  // is disarmed now).
  armed = false;
  bool other_threw = true;
  bool other_pending = true;
  std::thread other([&] {
    try {
      Utils::CheckInterrupt();
      other_threw = false;
    } catch (const Utils::Interrupted&) {
    }
    other_pending = Utils::InterruptPending();
  });
  other.join();
  EXPECT_FALSE(other_threw);
  EXPECT_FALSE(other_pending);
  EXPECT_TRUE(Utils::InterruptPending());
}

TEST_F(InterruptTest, AdaptiveCheckPollsSoonAfterOperationsSlowDown) {
  // A long stretch of free operations grows the stride to its largest; then
  // the operations take 100 us each and an interrupt is pending. The check
  // must adapt and stop the loop within about one poll interval of slow
  // operations, plus one stride at most.
  Utils::InterruptCheck check;
  for (int i = 0; i < 2000000; ++i) check();
  EXPECT_FALSE(Utils::InterruptPending());
  armed = true;
  const auto slow_start = Clock::now();
  int slow_operations = 0;
  try {
    for (;;) {
      BusyWait(std::chrono::microseconds(100));
      ++slow_operations;
      check();
      ASSERT_LT(slow_operations, 100000) << "the check never stopped the loop";
    }
  } catch (const Utils::Interrupted&) {
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - slow_start).count();
  std::printf("stopped after %d slow operations, %.3f s\n", slow_operations, seconds);
  EXPECT_LE(slow_operations, static_cast<int>(Utils::InterruptCheck::kMaxStride) + 1000);
}

TEST_F(InterruptTest, AdaptiveCheckReadsThePollOnlyEveryInterval) {
  // Ten million cheap checks over a few intervals: polls stay at the
  // interval's rate, the clock is read far less than once per check.
  Utils::InterruptCheck check;
  const auto start = Clock::now();
  for (int i = 0; i < 10000000; ++i) check();
  const double intervals = std::chrono::duration<double>(Clock::now() - start).count() /
                           std::chrono::duration<double>(Utils::kInterruptPollInterval).count();
  EXPECT_GE(poll_calls.load(), 1);
  EXPECT_LE(poll_calls.load(), static_cast<int>(intervals) + 1);
}

TEST_F(InterruptTest, WatchLetsTheTeamSeeTheOwnersInterrupt) {
  // Every member spins until it sees the flag; only the owner polls. Without
  // the owner's poll reaching the team the region would never end.
  armed = true;
  const Utils::InterruptWatch watch;
  std::atomic<int> stopped_members{0};
  std::atomic<int> team_size{0};
#pragma omp parallel num_threads(4)
  {
    if (omp_get_thread_num() == 0) team_size = omp_get_num_threads();
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      if (watch.Poll()) break;
    }
    if (watch.Stopped()) stopped_members.fetch_add(1, std::memory_order_relaxed);
  }
  EXPECT_EQ(stopped_members.load(), team_size.load());
  // Only the owner asked the host.
  EXPECT_EQ(poll_calls.load(), 1);
  EXPECT_THROW(watch.ThrowIfStopped(), Utils::Interrupted);
  Utils::ClearInterrupt();
  EXPECT_NO_THROW(watch.ThrowIfStopped());
}

TEST_F(InterruptTest, ChecksInsideAParallelRegionLeaveTheThrowForLater) {
  // Code that checks may end up inside a region (a shot loop run on a team):
  // an exception there would end the process, so the check only sets the
  // flag, and the first check after the region throws.
  armed = true;
  std::atomic<int> thrown{0};
#pragma omp parallel num_threads(2)
  {
    try {
      Utils::CheckInterrupt();
      Utils::InterruptCheck check;
      check();
    } catch (const Utils::Interrupted&) {
      thrown.fetch_add(1);
    }
  }
  EXPECT_EQ(thrown.load(), 0);
  EXPECT_TRUE(Utils::InterruptPending());
  EXPECT_THROW(Utils::CheckInterrupt(), Utils::Interrupted);
}

}  // namespace
