#include "utils/interrupt.h"

#include <cxxabi.h>
#include <omp.h>

#include <algorithm>

namespace Utils {

namespace {

std::atomic<InterruptPoll> installed_poll{nullptr};

// Per thread: the flag (atomic, since members of a parallel region read it
// through an InterruptWatch) and the time of the last poll. Trivially
// destructible, so a thread that never runs leaves nothing to clean up.
//
// The module and the C++ runtime are loaded after the interpreter started,
// so their thread-local data is allocated by the loader the first time a
// thread touches it, and when that allocation fails the loader ends the
// process. The runtime's exception state is first touched by a thread's first
// throw, which may well be a bad_alloc once memory is full. Creating this
// state (at import on the main thread, and at every thread's first check,
// early in its first run) therefore also creates the runtime's: later
// throws, the memory errors included, allocate nothing thread-local.
struct ThreadInterruptState {
  // Kept, not discarded: the runtime declares the call free of side effects,
  // so a call whose result is unused is left out by the compiler.
  ThreadInterruptState() noexcept : runtime_state(abi::__cxa_get_globals()) {}
  std::atomic<bool> flag{false};
  bool polled = false;
  int64_t last_poll = 0;
  const void* runtime_state;
};

ThreadInterruptState& ThisThread() noexcept {
  thread_local ThreadInterruptState state;
  return state;
}

int64_t NowNanoseconds() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t kPollIntervalNs = std::chrono::nanoseconds(kInterruptPollInterval).count();

bool PollAt(int64_t now) noexcept {
  ThreadInterruptState& state = ThisThread();
  if (state.flag.load(std::memory_order_relaxed)) return true;
  const InterruptPoll poll = installed_poll.load(std::memory_order_acquire);
  if (!poll) return false;
  if (state.polled && now - state.last_poll < kPollIntervalNs) return false;
  state.polled = true;
  state.last_poll = now;
  if (!poll()) return false;
  state.flag.store(true, std::memory_order_relaxed);
  return true;
}

// An exception must not leave an OpenMP region (the runtime would end the
// process): inside one, a check leaves the flag set for the region's owner,
// whose next check outside the region throws.
bool MayThrow() noexcept { return omp_get_level() == 0; }

}  // namespace

void SetInterruptPoll(InterruptPoll poll) noexcept { installed_poll.store(poll, std::memory_order_release); }

bool HasInterruptPoll() noexcept { return installed_poll.load(std::memory_order_relaxed) != nullptr; }

bool PollInterrupt() noexcept {
  // Without a poll nothing can set the flag: skip the clock.
  if (!HasInterruptPoll()) return InterruptPending();
  return PollAt(NowNanoseconds());
}

void CheckInterrupt() {
  if (PollInterrupt() && MayThrow()) throw Interrupted();
}

bool InterruptPending() noexcept { return ThisThread().flag.load(std::memory_order_relaxed); }

void PrepareThreadLocalState() noexcept { static_cast<void>(ThisThread()); }

void ClearInterrupt() noexcept { ThisThread().flag.store(false, std::memory_order_relaxed); }

void InterruptCheck::Refresh() {
  if (!HasInterruptPoll()) {
    // Nothing to ask: look again for a poll only now and then.
    stride_ = kMaxStride;
    countdown_ = stride_;
    last_ = 0;
    if (InterruptPending() && MayThrow()) throw Interrupted();
    return;
  }
  const int64_t now = NowNanoseconds();
  if (last_ != 0) {
    // Aim the stride at one clock reading per kClockTarget: shrink it at once
    // when the operations got slower, grow it by doubling when they are fast.
    const int64_t elapsed = std::max<int64_t>(now - last_, 1);
    const int64_t target = std::chrono::nanoseconds(kClockTarget).count();
    if (elapsed > target) {
      stride_ = static_cast<uint32_t>(std::max<int64_t>(1, static_cast<int64_t>(stride_) * target / elapsed));
    } else if (elapsed < target / 2) {
      stride_ = std::min(kMaxStride, stride_ * 2);
    }
  }
  last_ = now;
  countdown_ = stride_;
  if (PollAt(now) && MayThrow()) throw Interrupted();
}

InterruptWatch::InterruptWatch() noexcept : flag_(&ThisThread().flag), owner_(std::this_thread::get_id()) {}

bool InterruptWatch::Poll() const noexcept {
  if (std::this_thread::get_id() == owner_) return PollInterrupt();
  return Stopped();
}

void InterruptWatch::ThrowIfStopped() const {
  if (Stopped()) throw Interrupted();
}

}  // namespace Utils
