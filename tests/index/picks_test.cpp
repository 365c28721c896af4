/*
 * Exercises the pick list against a small library: picking and unpicking photos, picking what a
 * view lists, counting and listing picks, and looking up photos by a list of ids. The fixture
 * fills one folder, and the tests then mark rows with plain SQL and check both the list functions
 * and the picks table itself. Time comes from a clock that the tests move by hand, because the
 * order of picks depends on it. Later tests cover the cost of picking a view, a filter that
 * follows the picks, and the rollback of a failed change.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "index/filter_hits.hpp"
#include "index/photo_listings.hpp"
#include "index/picks.hpp"
#include "library_fixture.hpp"
#include "support/statement_costs.hpp"

namespace moxel::index {
namespace {

// Time stands still between explicit steps, so two picks made without a step share one time and
// fall back to id order.
class SteppingClock final : public core::Clock {
 public:
  std::int64_t now_ms() const override { return now; }
  // Mutable and public so that a test can set the time that the const now_ms() returns.
  mutable std::int64_t now = 1000;
};

class PicksTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    lib = add_folder_row("/lib");
    // The tests count on these rows getting ids 1 to 40 in order. Photo 10 is taken at 1010 with
    // kind 1, so the videos are 10, 20, 30 and 40, and a higher id means a newer photo.
    for (int i = 1; i <= 40; ++i) add_photo(lib, "/lib/" + std::to_string(i), 1000 + i, i % 10 == 0 ? 1 : 0);
  }
  // Steps the clock first, so each call gets a later time than the one before and pick order
  // follows call order.
  void pick(std::int64_t id, bool on = true) {
    ++clock_.now;
    ASSERT_TRUE(set_pick(db(), id, on, clock_).ok());
  }
  SteppingClock clock_;
  std::int64_t lib = 0;
};

TEST_F(PicksTest, PickOrderIsTimeThenId) {
  pick(5);
  ++clock_.now;
  // The ids are given out of order but share one time, so they come back as 10, 20, 30. Photo 1
  // has the lowest id yet lists last, because its time is later.
  ASSERT_TRUE(pick_photos(db(), {30, 10, 20}, clock_).ok());
  pick(1);
  EXPECT_EQ(*list_pick_ids(db()), (std::vector<std::int64_t>{5, 10, 20, 30, 1}));
  EXPECT_EQ(value("SELECT COUNT(DISTINCT picked_at) FROM picks WHERE photo_id IN (10, 20, 30)"), 1);
}

TEST_F(PicksTest, PickingTheViewPicksWhatItListsAndKeepsEarlierPicksInPlace) {
  pick(5);
  pick(20);
  sql("UPDATE photos SET missing = 1 WHERE id = 30");
  sql("UPDATE photos SET hidden = 1 WHERE id = 40");
  PhotoQuery videos;
  videos.kind = core::MediaKind::Video;
  videos.order = SortOrder::Oldest;
  ++clock_.now;
  ASSERT_TRUE(pick_matching_photos(db(), videos, clock_).ok());
  // 20 keeps its earlier time; 30 is missing and 40 hidden, so the view lists neither.
  EXPECT_EQ(*list_pick_ids(db()), (std::vector<std::int64_t>{5, 20, 10}));
  EXPECT_EQ(value("SELECT picked_at FROM picks WHERE photo_id = 10"), clock_.now);
  ++clock_.now;
  ASSERT_TRUE(pick_matching_photos(db(), PhotoQuery{}, clock_).ok());
  // 40 photos less the missing 30 and the hidden 40. The three picks already stored are counted
  // once.
  EXPECT_EQ(value("SELECT COUNT(*) FROM picks"), 38);
  EXPECT_EQ(value("SELECT COUNT(*) FROM picks WHERE photo_id IN (30, 40)"), 0);
}

// Picking a view reads its rows in the order of the picks' key, whatever the view's own order,
// so that a view of a million items costs no sort of a million ids; and it picks what the view
// lists.
TEST_F(PicksTest, PickingTheViewReadsItInTheOrderOfThePicksWithoutASort) {
  sql("UPDATE photos SET missing = 1 WHERE id = 30");
  sql("UPDATE photos SET hidden = 1 WHERE id = 40");
  // Takes dates out of id order and makes some equal: id 1 gets 4993, id 2 gets 4986, and id 24
  // gets 4993 again. A view sorted by date therefore cannot pass for one sorted by id.
  sql("UPDATE photos SET taken_at = 5000 - id * 7 % 23");
  sql("INSERT INTO search_hits(photo_id) SELECT id FROM photos WHERE id % 3 = 0");
  PhotoQuery newest;
  PhotoQuery oldest;
  oldest.order = SortOrder::Oldest;
  PhotoQuery folder;
  folder.folder_id = lib;
  PhotoQuery found;
  found.search = true;
  PhotoQuery window;
  window.since = 4990;
  struct Case {
    const char* what;
    PhotoQuery query;
    bool sort_free;  // a span of dates is read from the date index and sorts its few ids
  };
  const Case cases[] = {{"whole library", newest, true},
                        {"oldest first", oldest, true},
                        {"one folder", folder, true},
                        {"found photos", found, true},
                        {"a span of dates", window, false}};
  for (const auto& [what, query, sort_free] : cases) {
    SCOPED_TRACE(what);
    // Picks left from the previous case would stay in the table and spoil the comparison with this
    // view's list.
    ASSERT_TRUE(clear_all_picks(db()).ok());
    test_support::StatementCostRecorder recorder;
    // The guard is a temporary that ends with this statement, so it is not held while the picking
    // below runs.
    recorder.watch(index::ConnectionGuard(db())->raw());
    ASSERT_TRUE(pick_matching_photos(db(), query, clock_).ok());
    std::int64_t inserts = 0;
    for (const auto& [text, cost] : recorder.costs()) {
      if (!text.starts_with("INSERT OR IGNORE INTO picks")) continue;
      inserts += cost.runs;
      if (sort_free) {
        EXPECT_EQ(cost.sorts, 0) << text;
      }
    }
    // One run for the whole view; an insert per photo would count one run for each.
    EXPECT_EQ(inserts, 1);
    auto listed = *list_filtered_photo_ids(db(), query);
    // The view lists in its own order, while the picks are read back by id.
    std::sort(listed.begin(), listed.end());
    // Without this, a view that lists nothing would match an empty picks table and prove nothing.
    EXPECT_FALSE(listed.empty());
    EXPECT_EQ(ids("SELECT photo_id FROM picks ORDER BY photo_id"), listed);
  }
}

TEST_F(PicksTest, PickingTwiceKeepsThePlaceAndRepickingMovesToTheEnd) {
  pick(1);
  pick(2);
  pick(1);
  EXPECT_EQ(*list_pick_ids(db()), (std::vector<std::int64_t>{1, 2}));
  // Unpicking drops the stored time, so the next pick gets a new, later one. The repeated pick
  // above left the first time in place.
  pick(1, false);
  pick(1);
  EXPECT_EQ(*list_pick_ids(db()), (std::vector<std::int64_t>{2, 1}));
  pick(999);  // no such photo: nothing, no error
  // Unpicking a photo that was never picked succeeds and changes nothing.
  pick(3, false);
  EXPECT_EQ(value("SELECT COUNT(*) FROM picks"), 2);
}

// A missing photo keeps its row in picks with its time; the lists and the video count pass over it
// until it returns.
TEST_F(PicksTest, MissingPicksSleepAndComeBackInPlace) {
  pick(10);
  pick(3);
  sql("UPDATE photos SET missing = 1 WHERE id = 10");
  EXPECT_EQ(*list_pick_ids(db()), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(*count_picked_videos(db()), 0);
  EXPECT_EQ(*list_picked_photo_ids(db()), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(list_picked_records(db())->size(), 1u);
  sql("UPDATE photos SET missing = 0 WHERE id = 10");
  EXPECT_EQ(*list_pick_ids(db()), (std::vector<std::int64_t>{10, 3}));
  EXPECT_EQ(*count_picked_videos(db()), 1);
  EXPECT_EQ(*list_picked_photo_ids(db()), (std::vector<std::int64_t>{10, 3}));  // newest first
}

// Picks of several calls, whose times do not follow their ids, listed in pick order whichever of
// them sleep with their missing photos; the counts say how many are stored and how many are seen.
TEST_F(PicksTest, DormantPicksAreLeftOutWhereverTheyFallInThePickOrder) {
  // The three times give the order 10, 20, 30, then 5, then 1, 40. Marking 2 and 3 missing changes
  // nothing, since neither is picked.
  ++clock_.now;
  ASSERT_TRUE(pick_photos(db(), {30, 10, 20}, clock_).ok());
  pick(5);
  ++clock_.now;
  ASSERT_TRUE(pick_photos(db(), {40, 1}, clock_).ok());
  struct Case {
    const char* missing;  // ids of the photos marked missing
    std::vector<std::int64_t> listed;
  };
  const Case cases[] = {
      {"", {10, 20, 30, 5, 1, 40}}, {"10", {20, 30, 5, 1, 40}},       {"1, 40", {10, 20, 30, 5}},
      {"5, 30", {10, 20, 1, 40}},   {"2, 3", {10, 20, 30, 5, 1, 40}}, {"1, 5, 10, 20, 30, 40", {}},
  };
  for (const auto& c : cases) {
    // Clears the marks of the previous case, so each one starts with all six picks present.
    sql("UPDATE photos SET missing = 0");
    sql(std::string("UPDATE photos SET missing = 1 WHERE id IN (") + c.missing + ")");
    EXPECT_EQ(*list_pick_ids(db()), c.listed) << c.missing;
    const auto counts = count_picks(db());
    ASSERT_TRUE(counts.ok());
    EXPECT_EQ(counts->stored, 6) << c.missing;
    EXPECT_EQ(counts->present, static_cast<std::int64_t>(c.listed.size())) << c.missing;
  }
}

// Unlike missing, these marks leave an existing pick in the lists, even though picking a view
// passes over hidden photos.
TEST_F(PicksTest, HiddenPrivateSourceAndDuplicatePicksStillCount) {
  ASSERT_TRUE(pick_photos(db(), {1, 2, 3, 4}, clock_).ok());
  sql("UPDATE photos SET hidden = 1 WHERE id = 1; UPDATE photos SET share = 3 WHERE id = 2;"
      "UPDATE photos SET hidden = 2 WHERE id = 3; UPDATE photos SET dup = 1 WHERE id = 4");
  EXPECT_EQ(list_pick_ids(db())->size(), 4u);
  EXPECT_EQ(list_picked_records(db())->size(), 4u);
}

TEST_F(PicksTest, ClearingRemovesEveryPick) {
  ASSERT_TRUE(pick_photos(db(), {1, 2}, clock_).ok());
  ASSERT_TRUE(clear_all_picks(db()).ok());
  EXPECT_TRUE(list_pick_ids(db())->empty());
}

TEST_F(PicksTest, PickedFilterSeesEachChangeAtOnce) {
  sql("INSERT INTO filter_state(name, value) VALUES ('utag', 'picked')");
  PhotoQuery search;
  search.search = true;
  pick(7);
  EXPECT_EQ(*list_filtered_photo_ids(db(), search), (std::vector<std::int64_t>{7}));
  // An empty list succeeds and leaves pick 7 alone, so the count after adding 8 is 2.
  ASSERT_TRUE(pick_photos(db(), {}, clock_).ok());
  ASSERT_TRUE(pick_photos(db(), {8}, clock_).ok());
  EXPECT_EQ(*count_filtered_photos(db(), search), 2);
  ASSERT_TRUE(clear_all_picks(db()).ok());
  EXPECT_EQ(*count_filtered_photos(db(), search), 0);
}

TEST_F(PicksTest, AFailedRefreshUndoesThePickChange) {
  sql("INSERT INTO filter_state(name, value) VALUES ('utag', 'picked')");
  pick(1);
  // With this table gone the refresh that follows a pick change fails, and the change must be
  // rolled back with it.
  sql("DROP TABLE temp.utag_hits");
  ++clock_.now;
  EXPECT_FALSE(set_pick(db(), 2, true, clock_).ok());
  EXPECT_FALSE(set_pick(db(), 1, false, clock_).ok());
  EXPECT_FALSE(clear_all_picks(db()).ok());
  EXPECT_FALSE(pick_photos(db(), {3}, clock_).ok());
  // Photo 1 survives both the unpick and the clear, and neither 2 nor 3 was added.
  EXPECT_EQ(ids("SELECT photo_id FROM picks"), (std::vector<std::int64_t>{1}));
  // A failed call must also end its transaction, or later work on this connection would run inside
  // it.
  EXPECT_FALSE(index::ConnectionGuard(db())->in_transaction());
}

TEST_F(PicksTest, PhotosAmongIdsAreNewestFirstAndLimited) {
  sql("UPDATE photos SET missing = 1 WHERE id = 4");
  // Holds a repeat (2), a missing photo (4) and an unknown id (999); what remains is 20, 3 and 2,
  // each once.
  const std::vector<std::int64_t> asked = {2, 20, 4, 999, 3, 2};
  auto rows = *photos_among_ids(db(), asked, false, -1);
  std::vector<std::int64_t> got;
  got.reserve(rows.size());
  for (const auto& row : rows) got.push_back(row.id);
  EXPECT_EQ(got, (std::vector<std::int64_t>{20, 3, 2}));
  // The flag leaves out the video, 20; a limit of -1 means no limit.
  EXPECT_EQ(photos_among_ids(db(), asked, true, -1)->size(), 2u);
  EXPECT_EQ(photos_among_ids(db(), asked, false, 1)->front().id, 20);
  // The pair is photos, then videos: 2 and 3 against 20.
  EXPECT_EQ(*kind_counts_of_ids(db(), asked), std::make_pair(std::int64_t{2}, std::int64_t{1}));
  EXPECT_EQ(*kind_counts_of_ids(db(), {}), std::make_pair(std::int64_t{0}, std::int64_t{0}));
}

// A negative time is stored as 0, so -5000 does not reach the table.
TEST_F(PicksTest, ClockBefore1970PicksAtZero) {
  clock_.now = -5000;
  ASSERT_TRUE(set_pick(db(), 1, true, clock_).ok());
  EXPECT_EQ(value("SELECT picked_at FROM picks WHERE photo_id = 1"), 0);
}

}  // namespace
}  // namespace moxel::index
