#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/// A fixed set of worker threads taking tasks from one first-in, first-out
/// queue. It serves the Pauli propagator, whose tasks each yield a double.
///
/// A task's result or exception reaches the caller through its future; a
/// throwing task leaves the pool working. A running task may enqueue further
/// tasks. Tasks must never block waiting for other tasks of the same pool
/// (with every worker waiting, nothing would run them); the propagator keeps
/// all such waits on the caller's thread.
class ThreadPool {
 public:
  /// Starts `threads` workers; 0 chooses the hardware concurrency, else the
  /// number of online processors, else 4. If a worker cannot be started, the
  /// ones already running are stopped and joined and std::system_error
  /// propagates.
  explicit ThreadPool(size_t threads = 0);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  /// Stops the workers after the queue has run empty and joins them: every
  /// task queued before destruction is run and its future becomes ready.
  ~ThreadPool();

  /// Queues `task` (callable returning double) at the back; returns its
  /// future.
  template <typename F>
  std::future<double> Enqueue(F&& task) {
    auto packaged = std::make_shared<std::packaged_task<double()>>(std::forward<F>(task));
    std::future<double> result = packaged->get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.emplace_back([packaged]() { (*packaged)(); });
    }
    wake_up_.notify_one();
    return result;
  }

  size_t Size() const { return workers_.size(); }

  /// The worker count that 0 requests.
  static size_t DefaultThreadCount();

 private:
  void WorkerLoop();
  void StopAndJoin();

  std::vector<std::thread> workers_;
  std::deque<std::function<void()>> tasks_;
  std::mutex mutex_;
  std::condition_variable wake_up_;
  bool stop_ = false;
};
