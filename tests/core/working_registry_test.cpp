/*
 * Checks the registry of work in progress, which answers what is being worked on for a given kind.
 * Work is pushed with a path and a size, may report steps, and is removed by its id; a find shows
 * the entry that started earliest. Most tests use a fresh registry with a clock they move by hand,
 * so elapsed times are exact. The guard tests check that an entry lives as long as its owner, and
 * the last test uses the one registry shared by the process.
 */
#include "core/working_registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace moxel::core {
namespace {

using namespace std::chrono_literals;
using Step = std::pair<std::uint64_t, std::uint64_t>;

// A registry whose monotonic time the test moves by hand.
class WorkingRegistryTest : public ::testing::Test {
 protected:
  // Starting 1000 hours after the clock's zero leaves room to step back. Members are initialised
  // in order of declaration, so now_ is set before the registry gets a clock that reads it.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1000h;
  WorkingRegistry registry_{[this] { return now_; }};
};

struct NameCase {
  std::string path;
  std::string name;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of NameCase. It shows
// the path in place of a dump of the object's bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

// The fixture brings the registry and the second base brings GetParam. Each path runs in a new
// fixture, so the find can only see that path's entry.
class WorkingNameTest : public WorkingRegistryTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(WorkingNameTest, EntryNameIsTheLastComponentAsUtf8) {
  working_push(registry_, WorkingKind::Analysis, GetParam().path, 1);
  auto info = working_find(registry_, WorkingKind::Analysis);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, GetParam().name);
}

// A path that ends in "/" gives an empty name here; the part before the slash is not used. Bytes
// that are not valid UTF-8 become U+FFFD, which is EF BF BD in UTF-8.
INSTANTIATE_TEST_SUITE_P(Paths, WorkingNameTest,
                         ::testing::Values(NameCase{"/photos/2024/beach.jpg", "beach.jpg"},
                                           NameCase{"beach.jpg", "beach.jpg"},
                                           // "/" alone separates: a "\" is a character of a name.
                                           NameCase{"/photos/lib\\img 01.heic", "lib\\img 01.heic"},
                                           NameCase{"/photos/mixed\\sep/a.png", "a.png"}, NameCase{"/photos/trip/", ""},
                                           NameCase{"/photos/trip\\", "trip\\"}, NameCase{"/", ""}, NameCase{"", ""},
                                           NameCase{"/photos/caf\xC3\xA9.jpg", "caf\xC3\xA9.jpg"},
                                           NameCase{"/photos/a\xFF"
                                                    "b.jpg",
                                                    "a\xEF\xBF\xBD"
                                                    "b.jpg"},
                                           // A truncated four-byte sequence is one replacement, and the byte after an
                                           // invalid lead byte is kept.
                                           NameCase{"/photos/\xF0\x9F\x98.jpg", "\xEF\xBF\xBD.jpg"},
                                           NameCase{"/photos/\xC3(.jpg", "\xEF\xBF\xBD(.jpg"}));

TEST_F(WorkingRegistryTest, IdsStartAtOneAndAreNeverReused) {
  EXPECT_EQ(working_push(registry_, WorkingKind::Hashing, "/a", 1), 1u);
  const auto second = working_push(registry_, WorkingKind::Hashing, "/b", 1);
  EXPECT_EQ(second, 2u);
  // Id 2 is freed before the next push, which still gets 3. An old id therefore cannot reach a
  // newer entry.
  working_remove(registry_, second);
  EXPECT_EQ(working_push(registry_, WorkingKind::Hashing, "/c", 1), 3u);
}

TEST_F(WorkingRegistryTest, FindReturnsTheOldestEntryOfTheKindWhateverIsRemovedFirst) {
  const auto first = working_push(registry_, WorkingKind::Analysis, "/p/first.jpg", 10);
  // The later entries start 5 ms after the first, so the start time, and not the tie rule, makes
  // first.jpg the oldest.
  now_ += 5ms;
  working_push(registry_, WorkingKind::Hashing, "/p/hashing.jpg", 30);
  const auto second = working_push(registry_, WorkingKind::Analysis, "/p/second.jpg", 20);

  EXPECT_EQ(working_find(registry_, WorkingKind::Analysis)->name, "first.jpg");
  working_remove(registry_, second);
  EXPECT_EQ(working_find(registry_, WorkingKind::Analysis)->name, "first.jpg");

  const auto third = working_push(registry_, WorkingKind::Analysis, "/p/third.jpg", 20);
  // Now the oldest goes while a later one stays, the reverse of the removal above. The hashing
  // entry is older than nothing of its own kind and must not turn up in an analysis search.
  working_remove(registry_, first);
  EXPECT_EQ(working_find(registry_, WorkingKind::Analysis)->name, "third.jpg");
  working_remove(registry_, third);
  EXPECT_FALSE(working_find(registry_, WorkingKind::Analysis));
  EXPECT_EQ(working_find(registry_, WorkingKind::Hashing)->name, "hashing.jpg");
  EXPECT_FALSE(working_find(registry_, WorkingKind::MasterCopy));
}

TEST_F(WorkingRegistryTest, EarliestStartWinsAndEqualStartsGoToTheFirstRegistered) {
  working_push(registry_, WorkingKind::MasterCopy, "/p/a.jpg", 1);
  working_push(registry_, WorkingKind::MasterCopy, "/p/b.jpg", 1);
  EXPECT_EQ(working_find(registry_, WorkingKind::MasterCopy)->name, "a.jpg");

  // Turning the clock back gives the last entry pushed the earliest start. It wins, so the start
  // time ranks before the order of registration.
  now_ -= 1ms;
  working_push(registry_, WorkingKind::MasterCopy, "/p/c.jpg", 1);
  EXPECT_EQ(working_find(registry_, WorkingKind::MasterCopy)->name, "c.jpg");
}

TEST_F(WorkingRegistryTest, FindReportsStepBytesAndElapsedMilliseconds) {
  const auto id = working_push(registry_, WorkingKind::Analysis, "/v/clip.mp4", 123456789);
  auto info = working_find(registry_, WorkingKind::Analysis);
  // Before the first update the step is absent, not 0 of 0.
  EXPECT_EQ(*info, (WorkingInfo{std::nullopt, "clip.mp4", 123456789, 0}));

  working_update(registry_, id, 3, 8);
  // The total is 2500.999 ms and is reported as 2500: parts of a millisecond are cut off, not
  // rounded.
  now_ += 2500ms + 999us;
  info = working_find(registry_, WorkingKind::Analysis);
  EXPECT_EQ(*info, (WorkingInfo{Step{3, 8}, "clip.mp4", 123456789, 2500}));

  // Plain subtraction would give about -3597.5 seconds here; the result has to stop at zero.
  now_ -= 1h;  // a clock reading before the start shows no elapsed time
  EXPECT_EQ(working_find(registry_, WorkingKind::Analysis)->elapsed_ms, 0u);
}

TEST_F(WorkingRegistryTest, UnknownIdsChangeNothing) {
  const auto id = working_push(registry_, WorkingKind::Analysis, "/p/a.jpg", 5);
  // The id after the last one given out has no entry, and 0 is below the first id. An update for
  // such an id must neither create an entry nor set the step of another.
  working_update(registry_, id + 1, 1, 2);
  working_remove(registry_, id + 1);
  working_remove(registry_, 0);
  const auto info = working_find(registry_, WorkingKind::Analysis);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->step);
}

TEST_F(WorkingRegistryTest, GuardRemovesItsEntryOnceWhenEndedOrDestroyed) {
  {
    WorkingGuard guard(registry_, working_push(registry_, WorkingKind::Analysis, "/p/a.jpg", 1));
    working_guard_update(guard, 1, 4);
    EXPECT_EQ(working_find(registry_, WorkingKind::Analysis)->step, (Step{1, 4}));
  }
  EXPECT_FALSE(working_find(registry_, WorkingKind::Analysis));

  WorkingGuard guard(registry_, working_push(registry_, WorkingKind::Analysis, "/p/b.jpg", 1));
  working_guard_end(guard);
  EXPECT_FALSE(working_find(registry_, WorkingKind::Analysis));
  // Ending twice is allowed, and it has to be, because the destructor ends the guard once more at
  // the end of the test.
  working_guard_end(guard);
  working_guard_update(guard, 2, 4);  // ended: no entry comes back
  EXPECT_FALSE(working_find(registry_, WorkingKind::Analysis));
}

TEST_F(WorkingRegistryTest, MovedGuardKeepsTheEntryUntilTheNewOwnerEnds) {
  // The optional outlives the block below and lets the test choose when the new owner is
  // destroyed.
  std::optional<WorkingGuard> moved;
  {
    WorkingGuard guard(registry_, working_push(registry_, WorkingKind::MasterCopy, "/p/a.jpg", 1));
    // The guard moved from is destroyed at the closing brace and must leave the entry alone, since
    // moved now owns it.
    moved.emplace(std::move(guard));
  }
  EXPECT_TRUE(working_find(registry_, WorkingKind::MasterCopy));

  // Assigning over a live guard ends the entry it held.
  *moved = WorkingGuard(registry_, working_push(registry_, WorkingKind::MasterCopy, "/p/b.jpg", 1));
  // Both entries have the same start time, and a tie goes to the first registered. Finding b.jpg
  // therefore proves that the entry for a.jpg is gone.
  EXPECT_EQ(working_find(registry_, WorkingKind::MasterCopy)->name, "b.jpg");
  moved.reset();
  EXPECT_FALSE(working_find(registry_, WorkingKind::MasterCopy));
}

TEST(ProcessWideWorkingRegistry, WorkingStartRegistersThereUntilTheGuardEnds) {
  // Both calls must give the same object, or work registered in one place would not be found from
  // another.
  EXPECT_EQ(&working_registry(), &working_registry());
  {
    // The guard must be kept in a variable: a discarded one would be destroyed at once and take
    // its entry along.
    auto guard = working_start(WorkingKind::MasterCopy, "/library/master/copy.jpg", 42);
    const auto info = working_find(working_registry(), WorkingKind::MasterCopy);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "copy.jpg");
    EXPECT_EQ(info->bytes, 42u);
  }
  // This also shows that nothing stays behind in the shared registry for other tests in the same
  // process.
  EXPECT_FALSE(working_find(working_registry(), WorkingKind::MasterCopy));
}

}  // namespace
}  // namespace moxel::core
