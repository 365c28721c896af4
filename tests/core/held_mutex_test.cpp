// The mutex that knows its holder, and the lock contracts stated with it, which the test build keeps
// switched on.
#include "core/held_mutex.hpp"

#include <gtest/gtest.h>

#include <cassert>
#include <condition_variable>
#include <thread>
#include <vector>

namespace moxel::core {
namespace {

TEST(HeldMutex, OnlyTheHoldersThreadFindsItHeld) {
  HeldMutex mutex;
  EXPECT_FALSE(mutex.held_here());
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(mutex.held_here());
    bool elsewhere = true;
    std::thread([&] { elsewhere = mutex.held_here(); }).join();
    EXPECT_FALSE(elsewhere);
  }
  EXPECT_FALSE(mutex.held_here());
  if (mutex.try_lock()) {
    EXPECT_TRUE(mutex.held_here());
    mutex.unlock();
  } else {
    ADD_FAILURE() << "a free mutex refused try_lock";
  }
  EXPECT_FALSE(mutex.held_here());
}

// The count a test waits on before it lets the holder go: the threads queued in lock(), and only
// while they are there.
TEST(HeldMutex, CountsTheThreadsThatWaitForIt) {
  HeldMutex mutex;
  EXPECT_EQ(mutex.waiting(), 0);
  std::vector<std::thread> waiters;
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(mutex.waiting(), 0);  // the holder is not among them
    std::thread([&] { EXPECT_FALSE(mutex.try_lock()); }).join();
    EXPECT_EQ(mutex.waiting(), 0);  // nor is a try that failed
    for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { std::lock_guard queued(mutex); });
    while (mutex.waiting() != 3) std::this_thread::yield();
  }
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(mutex.waiting(), 0);
}

// The scope's lock that the compiler's analysis follows: held from its making to its end, given back
// and taken again in between, and waited on by a condition variable as std::unique_lock is.
TEST(MutexLock, HoldsItsMutexForItsScopeAndLetsAConditionVariableWait) {
  HeldMutex mutex;
  std::condition_variable_any changed;
  bool ready = false;
  {
    MutexLock lock(mutex);
    EXPECT_TRUE(mutex.held_here());
    lock.unlock();
    EXPECT_FALSE(mutex.held_here());
    lock.lock();
    EXPECT_TRUE(mutex.held_here());
    std::thread setter([&] {
      std::lock_guard other(mutex);  // waits until the wait below gives the mutex up
      ready = true;
      changed.notify_all();
    });
    changed.wait(lock, [&] { return ready; });
    EXPECT_TRUE(mutex.held_here());
    lock.unlock();
    setter.join();
  }
  EXPECT_FALSE(mutex.held_here());  // a lock given back early is not given back twice
  { MutexLock lock(mutex); }
  EXPECT_FALSE(mutex.held_here());
  if (mutex.try_lock()) mutex.unlock();
  else ADD_FAILURE() << "the lock's end left the mutex held";
}

// The invariants the code asserts are checked under test: a build that compiled them out would
// let a broken lock contract pass every test.
TEST(HeldMutexDeathTest, AContractAssertionStopsTheProgramInTheTestBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HeldMutex mutex;
  EXPECT_DEATH(assert(mutex.held_here()), "held_here");
  EXPECT_DEATH(mutex.assert_held(), "held_here");
  MutexLock lock(mutex);
  mutex.assert_held();
}

}  // namespace
}  // namespace moxel::core
