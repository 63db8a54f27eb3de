/*
 * Tests ThreadPool sizing, deeply nested task submission under load, exception delivery through
 * returned futures, and running of queued tasks at destruction. Every test but the sizing one runs
 * inside WithTimeout, so a deadlock ends the process instead of hanging the suite.
 */
#include "vrel/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Fails and ends the process when `body` does not finish in time.
template <typename F>
void WithTimeout(F body, int seconds = 60) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([body, done]() mutable {
    body();
    done->set_value();
  }).detach();
  if (finished.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    std::fprintf(stderr, "thread pool test timed out\n");
    // _Exit skips destructors and exit handlers, so the still-running detached thread cannot hold
    // up shutdown.
    std::_Exit(1);
  }
}

TEST(ThreadPool, DefaultSizeIsTheHardwareConcurrency) {
  ThreadPool pool(0);
  const size_t hw = std::thread::hardware_concurrency();
  // A size of 0 is expected to mean hardware_concurrency, or DefaultThreadCount when the platform
  // reports 0.
  EXPECT_EQ(pool.Size(), hw != 0 ? hw : ThreadPool::DefaultThreadCount());
  EXPECT_GE(pool.Size(), 1u);
  ThreadPool three(3);
  EXPECT_EQ(three.Size(), 3u);
}

TEST(ThreadPool, ManyNestedTasksCompleteUnderLoad) {
  WithTimeout([] {
    std::atomic<int> leaves{0};
    std::function<double(int)> spawn;
    auto pool = std::make_unique<ThreadPool>(3);
    // Every task enqueues two children until depth 9 (1023 tasks); nobody
    // waits inside a task, so the pool can never starve itself.
    spawn = [&](int depth) -> double {
      if (depth == 0) {
        leaves++;
        return 1.0;
      }
      // Children capture spawn by reference, so the pool must be destroyed before spawn leaves
      // scope.
      pool->Enqueue([&spawn, depth]() { return spawn(depth - 1); });
      pool->Enqueue([&spawn, depth]() { return spawn(depth - 1); });
      return 0.0;
    };
    // The root future only covers the root task; the leaves finish later, hence the spin on the
    // counter.
    pool->Enqueue([&spawn]() { return spawn(9); }).get();
    while (leaves.load() < 512) std::this_thread::yield();
    EXPECT_EQ(leaves.load(), 512);
    std::vector<std::future<double>> results;
    for (int i = 0; i < 2000; ++i) results.push_back(pool->Enqueue([i]() { return double(i); }));
    double sum = 0;
    for (auto& r : results) sum += r.get();
    // The values 0..1999 sum to 1999000, exact in a double.
    EXPECT_EQ(sum, 1999.0 * 2000.0 / 2.0);
    pool.reset();  // joins the workers while `spawn` is still alive
  });
}

TEST(ThreadPool, AThrowingTaskIsReportedAndThePoolGoesOn) {
  WithTimeout([] {
    ThreadPool pool(2);
    auto bad = pool.Enqueue([]() -> double { throw std::runtime_error("task failed"); });
    try {
      bad.get();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "task failed");
    }
    // This shows the worker survived the throw.
    EXPECT_EQ(pool.Enqueue([]() { return 2.5; }).get(), 2.5);
  });
}

TEST(ThreadPool, TasksQueuedBeforeDestructionStillRun) {
  WithTimeout([] {
    std::vector<std::future<double>> results;
    std::atomic<int> ran{0};
    {
      ThreadPool pool(1);
      for (int i = 0; i < 50; ++i)
        results.push_back(pool.Enqueue([&ran, i]() {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
          ran++;
          return double(i);
        }));
    }
    // Leaving the block destroyed the pool, which is expected to run every queued task first.
    EXPECT_EQ(ran.load(), 50);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(results[i].get(), double(i));
  });
}

}  // namespace
