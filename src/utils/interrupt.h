#pragma once

// Stopping a long run from outside (Ctrl-C in the host interpreter).
//
// The core knows nothing of Python. A host installs one poll function for the
// process; long loops call the checks below between operations, between shots
// and inside long engine loops. A check asks the poll at most once per
// kInterruptPollInterval on its thread, so that a poll that takes a lock (the
// interpreter's) costs nothing measurable per gate; a poll that reports an
// interrupt sets the calling thread's flag, and the check throws
// `Interrupted`. The run unwinds through its destructors (everything it
// allocated is freed) and the host turns the exception into its own error.
// Without a poll every check is a no-op.
//
// The flag is the calling thread's own: a run on another thread is never
// stopped by it. It stays set until the host clears it, so that an interrupt
// that some code swallowed stops the run again at the next check.
//
// Inside an OpenMP region nothing may throw: there `InterruptWatch` lets the
// thread that started the region poll while the other members read its flag,
// and the region's owner throws after the region.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace Utils {

/// What an interrupted run throws. Deliberately not a std::exception: code
/// that falls back to another method when a computation fails (a catch of
/// std::exception) must not turn an interrupt into a fallback or a partial
/// result. A `catch (...)` that cleans up must rethrow it.
class Interrupted {
 public:
  const char* what() const noexcept { return "The run was interrupted"; }
};

/// The host's poll: true when the run on the calling thread should stop. It
/// must not throw, and it is called on the thread of the run itself.
using InterruptPoll = bool (*)();

/// The least time between two polls on one thread.
inline constexpr std::chrono::milliseconds kInterruptPollInterval{50};

/// Installs `poll` for the whole process; nullptr removes it. Thread-safe.
void SetInterruptPoll(InterruptPoll poll) noexcept;

/// True when a poll is installed.
bool HasInterruptPoll() noexcept;

/// Polls when kInterruptPollInterval has passed since this thread's last poll
/// (or it never polled) and returns whether this thread's run is interrupted.
/// Never throws.
bool PollInterrupt() noexcept;

/// Throws `Interrupted` when `PollInterrupt` reports an interrupt. Inside an
/// OpenMP region it never throws: the flag stays set, and the first check
/// after the region throws.
void CheckInterrupt();

/// Whether this thread's flag is set (no poll).
bool InterruptPending() noexcept;

/// Allocates the calling thread's thread-local data (this module's and the
/// C++ runtime's exception state) now, while memory is still free: the
/// loader ends the process when such an allocation fails later. Every check
/// does it on a thread's first use; the host calls it once at import.
void PrepareThreadLocalState() noexcept;

/// Clears this thread's flag: the host calls it once it has reported the
/// interrupt, so that the next run starts afresh.
void ClearInterrupt() noexcept;

/// A check cheap enough to call at every operation of a loop: it reads the
/// clock only every `stride` calls, with the stride adapted to the loop's own
/// pace so that the clock is read about every kClockTarget, and polls through
/// `CheckInterrupt`. One object per loop, on the loop's thread.
class InterruptCheck {
 public:
  /// Throws `Interrupted` when the run is to stop (outside OpenMP regions,
  /// as `CheckInterrupt`).
  void operator()() {
    if (--countdown_ == 0) Refresh();
  }

  /// Time the adaptive stride aims at between two clock readings.
  static constexpr std::chrono::microseconds kClockTarget{50};
  /// Largest stride: bounds the wait when operations suddenly get slower.
  static constexpr uint32_t kMaxStride = 1024;

 private:
  void Refresh();

  uint32_t countdown_ = 1;
  uint32_t stride_ = 1;
  int64_t last_ = 0;  // steady-clock nanoseconds at the last reading, 0 before the first
};

/// The calling thread's interrupt state shared with the members of a
/// parallel region (OpenMP threads, pool tasks): the owner (the constructing
/// thread) polls, every other member only reads the flag. Nothing throws
/// inside the region; the owner calls `ThrowIfStopped` after it.
class InterruptWatch {
 public:
  InterruptWatch() noexcept;

  /// On the owner: `PollInterrupt`. On any other thread: `Stopped`.
  bool Poll() const noexcept;
  /// Whether the owner's run is interrupted (a relaxed read; any thread).
  bool Stopped() const noexcept { return flag_->load(std::memory_order_relaxed); }
  /// Throws `Interrupted` when stopped; for the owner, after the region.
  void ThrowIfStopped() const;

 private:
  std::atomic<bool>* flag_;
  std::thread::id owner_;
};

}  // namespace Utils
