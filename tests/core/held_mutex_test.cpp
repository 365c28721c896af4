// The mutex that knows its holder, and the lock contracts stated with it, which the test build keeps
// switched on.
#include "core/held_mutex.hpp"

#include <gtest/gtest.h>

#include <cassert>
#include <thread>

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
  ASSERT_TRUE(mutex.try_lock());
  EXPECT_TRUE(mutex.held_here());
  mutex.unlock();
  EXPECT_FALSE(mutex.held_here());
}

// The invariants the code asserts are checked under test: a build that compiled them out would
// let a broken lock contract pass every test.
TEST(HeldMutexDeathTest, AContractAssertionStopsTheProgramInTheTestBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HeldMutex mutex;
  EXPECT_DEATH(assert(mutex.held_here()), "held_here");
}

}  // namespace
}  // namespace moxel::core
