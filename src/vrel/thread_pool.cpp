#include "vrel/thread_pool.h"

#include <unistd.h>

#include <utility>

size_t ThreadPool::DefaultThreadCount() {
  size_t count = std::thread::hardware_concurrency();
  if (count == 0) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) count = static_cast<size_t>(online);
  }
  return count == 0 ? 4 : count;
}

ThreadPool::ThreadPool(size_t threads) {
  const size_t count = threads == 0 ? DefaultThreadCount() : threads;
  workers_.reserve(count);
  try {
    for (size_t i = 0; i < count; ++i) workers_.emplace_back([this]() { WorkerLoop(); });
  } catch (...) {
    // Joinable threads must not be destroyed: stop the ones that started.
    StopAndJoin();
    throw;
  }
}

ThreadPool::~ThreadPool() { StopAndJoin(); }

void ThreadPool::StopAndJoin() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_up_.notify_all();
  for (std::thread& worker : workers_)
    if (worker.joinable()) worker.join();
  workers_.clear();
  tasks_.clear();
}

void ThreadPool::WorkerLoop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_up_.wait(lock, [this]() { return stop_ || !tasks_.empty(); });
      if (stop_ && tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Queued callables are packaged tasks, which keep their own exceptions;
    // nothing may escape here, or the whole process would terminate.
    try {
      task();
    } catch (...) {
    }
  }
}
