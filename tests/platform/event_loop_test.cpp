#include "platform/event_loop.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace moxel::platform {
namespace {

// A termination signal is heard while a task runs: its hook runs at once, not once the task is
// done, and the loop ends after the task.
TEST(EventLoopTest, ATerminationSignalIsHeardWhileATaskRuns) {
  EventLoop loop;
  std::mutex heard_mutex;
  std::condition_variable heard_changed;
  bool heard = false;
  loop.quit_on_termination_signals([&] {
    std::lock_guard lock(heard_mutex);
    heard = true;
    heard_changed.notify_all();
  });
  bool heard_in_task = false;
  loop.post([&] {
    ::kill(::getpid(), SIGTERM);
    std::unique_lock lock(heard_mutex);
    // The bound only keeps a fault from hanging the suite.
    heard_in_task = heard_changed.wait_for(lock, std::chrono::seconds(60), [&] { return heard; });
  });
  loop.run();  // ends: the signal asked it to
  EXPECT_TRUE(heard_in_task);
}

TEST(EventLoopTest, TasksRunInPostingOrderOnTheLoopThread) {
  EventLoop loop;
  std::vector<int> seen;  // touched only on the loop thread
  std::atomic<bool> all_on_loop{true};
  std::thread runner([&] { loop.run(); });
  std::vector<std::thread> posters;
  posters.reserve(4);
  for (int p = 0; p < 4; ++p)
    posters.emplace_back([&, p] {
      for (int i = 0; i < 250; ++i)
        loop.post([&, value = p * 1000 + i] {
          all_on_loop = all_on_loop && loop.on_loop_thread();
          seen.push_back(value);
        });
    });
  for (auto& poster : posters) poster.join();
  loop.post([&] { loop.quit(); });
  runner.join();
  ASSERT_EQ(seen.size(), 1000u);
  EXPECT_TRUE(all_on_loop);
  std::vector<int> last(4, -1);
  for (int value : seen) {
    EXPECT_EQ(value % 1000, last[value / 1000] + 1);
    last[value / 1000] = value % 1000;
  }
}

TEST(EventLoopTest, APostFromATaskRunsAfterItNotInside) {
  EventLoop loop;
  std::vector<std::string> order;
  loop.post([&] {
    loop.post([&] {
      order.push_back("inner");
      loop.quit();
    });
    order.push_back("outer");
  });
  loop.run();
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));
}

TEST(EventLoopTest, CloseDropsQueuedAndLaterTasks) {
  auto witness = std::make_shared<int>(0);
  {
    EventLoop loop;
    loop.post([&] { loop.quit(); });
    loop.run();
    loop.post([witness] { ++*witness; });
    EXPECT_EQ(witness.use_count(), 2);
    loop.close();
    EXPECT_EQ(witness.use_count(), 1);
    loop.post([witness] { ++*witness; });
    EXPECT_EQ(witness.use_count(), 1);
  }
  // A pending drain of the old loop must not reach a new one on the same context.
  EventLoop next;
  next.post([&] { next.quit(); });
  next.run();
  EXPECT_EQ(*witness, 0);
}

}  // namespace
}  // namespace moxel::platform
