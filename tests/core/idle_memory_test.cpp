#include "core/idle_memory.hpp"

#include <gtest/gtest.h>

namespace moxel::core {
namespace {

using namespace std::chrono_literals;

TEST(IdleMemoryTest, CachesAreEmptiedOnceAfterLargeWorkHasBeenIdleLongEnough) {
  IdleMemory memory;
  int dropped = 0;
  memory.add_cache([&dropped] { ++dropped; });
  const auto t0 = IdleMemory::Clock::time_point{} + 1h;
  struct SweepStep {
    std::chrono::seconds at;
    bool work;      // large work ends at this moment
    bool released;  // the sweep at this moment empties the caches
  } steps[] = {
      {0s, false, false},    // nothing was done yet: nothing to give back
      {1s, true, false},     // just done
      {30s, false, false},   // 29 s idle
      {31s, false, true},    // 30 s idle
      {200s, false, false},  // released already: idle for ever after costs nothing more
      {210s, true, false},   // more work
      {230s, true, false},   // and more, which starts the wait again
      {259s, false, false}, {260s, false, true},
  };
  int expected_drops = 0;
  for (const SweepStep& step : steps) {
    if (step.work) memory.note_large_work(t0 + step.at);
    EXPECT_EQ(memory.release_if_idle(t0 + step.at, 30s), step.released) << step.at.count();
    if (step.released) ++expected_drops;
    EXPECT_EQ(dropped, expected_drops) << step.at.count();
  }
}

TEST(IdleMemoryTest, ACacheThatNotesWorkWhileDroppedDoesNotDeadlock) {
  IdleMemory memory;
  memory.add_cache([&memory] { memory.note_large_work(); });
  memory.note_large_work(IdleMemory::Clock::time_point{});
  EXPECT_TRUE(memory.release_if_idle(IdleMemory::Clock::time_point{} + 1min, 30s));
}

}  // namespace
}  // namespace moxel::core
