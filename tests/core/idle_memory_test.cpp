#include "core/idle_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace moxel::core {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMegabyte = 1u << 20;

TEST(IdleMemoryTest, CachesAreEmptiedOnceAfterLargeWorkHasBeenIdleLongEnough) {
  IdleMemory memory([] { return 300 * kMegabyte; });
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
    EXPECT_EQ(memory.release_if_idle(t0 + step.at, 30s), step.released ? IdleRelease::Whole : IdleRelease::None)
        << step.at.count();
    if (step.released) ++expected_drops;
    EXPECT_EQ(dropped, expected_drops) << step.at.count();
  }
}

// After a mosaic the process is given back once, caches and all. Freed memory it gathers again
// while idle (the viewer's tiles read on the server's threads, background work) goes back once
// it has grown by a few megabytes since, but not sooner, and the caches stay: only use fills
// them again. While large work has not been idle long, the growth waits for it.
TEST(IdleMemoryTest, MemoryGatheredAgainWhileIdleIsHandedBackOnceItHasGrownAFewMegabytes) {
  // Each check reads the size once, and a release reads what it left.
  std::uint64_t resident = 0;
  std::uint64_t left = 0;
  int readings = 0;
  IdleMemory memory([&] { return readings++ == 0 ? resident : left; });
  int dropped = 0;
  memory.add_cache([&dropped] { ++dropped; });
  const auto t0 = IdleMemory::Clock::time_point{} + 1h;
  using enum IdleRelease;
  struct CheckStep {
    std::chrono::seconds at;
    bool work;               // large work ends at this moment
    std::uint64_t resident;  // MB at the check
    std::uint64_t left;      // MB a release at this check leaves
    IdleRelease release;
  } steps[] = {
      {0s, false, 300, 300, None},        // nothing was done yet, however large the process
      {1s, true, 486, 486, None},         // two Final builds and a save just ended
      {31s, false, 486, 330, Whole},      // 30 s idle
      {41s, false, 335, 335, None},       // 5 MB more: not worth a release
      {51s, false, 338, 331, FreedOnly},  // 8 MB more than the release left
      {61s, false, 338, 338, None},       // 7 MB more than the last release left
      {71s, true, 400, 400, None},        // work again
      {81s, false, 500, 340, None},       // grown, but the work has not been idle long
      {101s, false, 500, 340, Whole},     // 30 s after the work
      {111s, false, 340, 340, None},
  };
  int expected_drops = 0;
  for (const CheckStep& step : steps) {
    if (step.work) memory.note_large_work(t0 + step.at);
    resident = step.resident * kMegabyte;
    left = step.left * kMegabyte;
    readings = 0;
    EXPECT_EQ(memory.release_if_idle(t0 + step.at, 30s), step.release) << step.at.count();
    if (step.release == Whole) ++expected_drops;
    EXPECT_EQ(dropped, expected_drops) << step.at.count();
  }
}

TEST(IdleMemoryTest, ACacheThatNotesWorkWhileDroppedDoesNotDeadlock) {
  IdleMemory memory;
  memory.add_cache([&memory] { memory.note_large_work(); });
  memory.note_large_work(IdleMemory::Clock::time_point{});
  EXPECT_EQ(memory.release_if_idle(IdleMemory::Clock::time_point{} + 1min, 30s), IdleRelease::Whole);
}

}  // namespace
}  // namespace moxel::core
