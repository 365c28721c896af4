#include "core/worker_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

namespace moxel::core {
namespace {

using namespace std::chrono_literals;

// Far longer than any test waits: a body still in this wait when the test ends shows a stop or a
// wake that did not reach it.
constexpr auto kLongPause = 600s;

WorkerThread started(WorkerThread::Body body, std::function<void()> on_stop = {}) {
  auto worker = WorkerThread::start(std::move(body), std::move(on_stop));
  EXPECT_TRUE(worker.ok());
  return std::move(worker).value();
}

TEST(WorkerThread, StopEndsAWaitAtOnceAndTheDestructorJoins) {
  std::promise<void> waiting;
  std::atomic<bool> wait_answered_running{true};
  std::atomic<bool> body_ended{false};
  {
    auto worker = started([&](WorkerSignal& signal) {
      waiting.set_value();
      wait_answered_running = signal.wait_for(kLongPause);
      body_ended = true;
    });
    EXPECT_TRUE(worker.running());
    waiting.get_future().wait();
  }
  // The destructor returned only after the body had run to its end.
  EXPECT_TRUE(body_ended);
  EXPECT_FALSE(wait_answered_running);
}

TEST(WorkerThread, AWakeEndsOneWaitAndAnEarlyWakeIsKept) {
  std::promise<void> first_wait_over;
  std::atomic<int> wakes_seen{0};
  auto worker = started([&](WorkerSignal& signal) {
    while (signal.wait_for(kLongPause)) {
      if (++wakes_seen == 1) first_wait_over.set_value();
    }
  });
  worker.wake();
  first_wait_over.get_future().wait();
  EXPECT_EQ(wakes_seen, 1);
  worker.stop();
  EXPECT_FALSE(worker.running());

  // A wake that arrives before the body waits is not lost.
  WorkerSignal signal;
  signal.wake();
  EXPECT_TRUE(signal.wait_for(kLongPause));
  signal.request_stop();
  EXPECT_FALSE(signal.wait());
  EXPECT_TRUE(signal.stop_requested());
}

TEST(WorkerThread, StopHookReachesABodyWaitingOnItsOwnCondition) {
  std::mutex mutex;
  std::condition_variable changed;
  bool leave = false;
  auto worker = started(
      [&](WorkerSignal&) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return leave; });
      },
      [&] {
        {
          std::lock_guard lock(mutex);
          leave = true;
        }
        changed.notify_all();
      });
  worker.stop();
  EXPECT_FALSE(worker.running());
}

TEST(WorkerThread, MoveAssignmentStopsTheThreadHeldBefore) {
  std::atomic<bool> first_ended{false};
  auto worker = started([&](WorkerSignal& signal) {
    signal.wait();
    first_ended = true;
  });
  worker = started([](WorkerSignal& signal) { signal.wait(); });
  EXPECT_TRUE(first_ended);
  EXPECT_TRUE(worker.running());
}

TEST(WorkerThread, AnExceptionEndsOnlyTheBody) {
  auto worker = started([](WorkerSignal&) { throw std::runtime_error("broken"); });
  worker.stop();
  EXPECT_FALSE(worker.running());
}

// A body that drops the last owner of its own worker is not waited for by itself: the drop asks
// the stop and returns, and the body runs on to its end with what it holds.
TEST(WorkerThread, ABodyThatDropsItsOwnLastOwnerFinishesAlone) {
  auto owner = std::make_shared<std::optional<WorkerThread>>();
  auto owned = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<bool>>();
  auto end = finished->get_future();
  *owner = started([owner, held = owned->get_future().share(), finished](WorkerSignal& signal) {
    held.wait();
    owner->reset();  // the handle goes on this very thread
    finished->set_value(signal.stop_requested());
  });
  owned->set_value();
  ASSERT_EQ(end.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(end.get());  // the drop asked the body to stop
}

TEST(WorkerGroup, StopJoinsRunningJobsAndRefusesLaterOnes) {
  WorkerGroup group;
  std::atomic<int> ended{0};
  std::promise<void> both_waiting;
  std::atomic<int> waiting{0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(group
                    .start([&](WorkerSignal& signal) {
                      if (++waiting == 2) both_waiting.set_value();
                      signal.wait_for(kLongPause);
                      ++ended;
                    })
                    .ok());
  }
  both_waiting.get_future().wait();
  group.stop();
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(group.size(), 0u);
  auto refused = group.start([](WorkerSignal&) {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace moxel::core
