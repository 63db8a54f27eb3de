#pragma once

// A stand-in for a host that interrupts a run in its middle, for the tests of
// the loops that poll for an interrupt.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "utils/interrupt.h"

namespace TestSupport {

namespace Detail {
inline std::atomic<int> polls_seen{0};
// The first poll, at the start of the run, lets it begin; the next one, an
// interval later, reports the interrupt.
inline bool InterruptFromSecondPoll() { return polls_seen.fetch_add(1) >= 1; }
}  // namespace Detail

/// Runs `long_run` (a run that would take far longer than a test may) with a
/// host that interrupts it once it is under way, and expects it to throw
/// Utils::Interrupted within a few seconds. Leaves no poll installed and the
/// calling thread's flag clear, so the caller can check that the objects of
/// the run still work.
template <class Run>
void ExpectInterruptedMidRun(Run&& long_run) {
  Detail::polls_seen = 0;
  Utils::SetInterruptPoll(&Detail::InterruptFromSecondPoll);
  // Let this thread's poll interval pass, so the run's first check polls.
  std::this_thread::sleep_for(Utils::kInterruptPollInterval + std::chrono::milliseconds(5));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(long_run(), Utils::Interrupted);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Utils::SetInterruptPoll(nullptr);
  Utils::ClearInterrupt();
  EXPECT_GE(Detail::polls_seen.load(), 2);
  EXPECT_LT(seconds, 5.0);
}

}  // namespace TestSupport
