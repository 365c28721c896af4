/*
 * Tests how filters stored in a database narrow the photos a search shows, and how a set of
 * filters is written into one scope query. The fixture tests set filters through calls such as
 * `set_tag_filter_db`, or by writing `filter_state` directly, and read the kept photos back
 * through `search_hits()`. Filters add up until they are cleared, so the order of calls within a
 * test matters. Hits are held in one of two forms, a condition on `photos` or rows of the
 * `search_hits` table, and the helper reads whichever is in force. The last test compares SQL text
 * and parameter names without a database.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>

#include "index/filter_hits.hpp"
#include "index/photo_listings.hpp"
#include "index/user_tag_hits.hpp"
#include "library_fixture.hpp"

namespace moxel::index {
namespace {

class FilterHitsTest : public testing::LibraryTest {
 protected:
  // The base runs first, because the folder and photo rows go into the library it sets up. The
  // four photos get the paths `/lib/0` to `/lib/3` and the times 100 to 103.
  void SetUp() override {
    LibraryTest::SetUp();
    lib_ = add_folder_row("/lib");
    for (int i = 0; i < 4; ++i) photos_.push_back(add_photo(lib_, "/lib/" + std::to_string(i), 100 + i));
  }
  // The photos every active filter keeps: the rows of `search_hits`, or those meeting the condition
  // the hits are given by.
  std::vector<std::int64_t> search_hits() {
    std::optional<SearchCondition> condition;
    {
      // The guard ends with this block, so the connection is given back before `ids()` runs its
      // query.
      ConnectionGuard guard(db());
      condition = search_hits_condition(guard.connection()).value();
    }
    return condition ? ids("SELECT id FROM photos WHERE " + condition->condition + " ORDER BY id")
                     : ids("SELECT photo_id FROM search_hits ORDER BY photo_id");
  }
  // Takes the photo's position, 0 to 3, not its row id, and does no bounds check.
  std::int64_t id(int i) const { return photos_[static_cast<std::size_t>(i)]; }

  std::int64_t lib_ = 0;
  std::vector<std::int64_t> photos_;
};

TEST_F(FilterHitsTest, TextHitsAreStoredOnceAndAnEmptyListMatchesNothing) {
  EXPECT_TRUE(search_hits().empty());
  // Photo 1 is given twice and before photo 0. The duplicate must collapse to one row, while the
  // ascending order comes from the helper's ORDER BY.
  ASSERT_TRUE(set_text_hits(db(), {id(1), id(0), id(1)}).ok());
  EXPECT_EQ(search_hits(), (std::vector<std::int64_t>{id(0), id(1)}));
  // The text filter's row has a NULL value, so it is the row's presence, not its value, that shows
  // the filter is on.
  EXPECT_EQ(value("SELECT COUNT(*) FROM filter_state WHERE name = 'text' AND value IS NULL"), 1);
  EXPECT_TRUE(*text_filter_active(db()));
  ASSERT_TRUE(set_tag_filter_db(db(), std::string("beach")).ok());
  // An empty list is still an active filter, one that keeps no photo. Only `clear_text_filter`
  // turns the filter off.
  ASSERT_TRUE(set_text_hits(db(), {}).ok());
  EXPECT_TRUE(search_hits().empty());
  ASSERT_TRUE(clear_text_filter(db()).ok());
  EXPECT_FALSE(*text_filter_active(db()));
}

// The words of a text search stay with its hits; new hits of a find, or no filter, drop them.
TEST_F(FilterHitsTest, TextWordsFollowTheirHits) {
  EXPECT_EQ(*text_filter_words(db()), std::nullopt);
  ASSERT_TRUE(set_text_hits(db(), {}).ok());
  // Words have to be written after the hits, since `set_text_hits` drops those already stored.
  // They are kept even when the search found nothing.
  ASSERT_TRUE(set_text_words(db(), "zebra crossing at night").ok());
  EXPECT_EQ(*text_filter_words(db()), "zebra crossing at night");
  EXPECT_TRUE(*text_filter_active(db()));
  ASSERT_TRUE(set_text_hits(db(), {id(0)}).ok());
  EXPECT_EQ(*text_filter_words(db()), std::nullopt);
  ASSERT_TRUE(set_text_words(db(), "a red sunset").ok());
  ASSERT_TRUE(clear_text_filter(db()).ok());
  EXPECT_EQ(*text_filter_words(db()), std::nullopt);
  // Words with no text filter in force name nothing.
  ASSERT_TRUE(set_text_words(db(), "lost words").ok());
  // Writing words without a text filter succeeds, but reading them gives nullopt.
  EXPECT_EQ(*text_filter_words(db()), std::nullopt);
}

// The tag keeps photos 0 and 1 and the camera keeps 1 and 2, so together they leave only 1.
// Dropping the tag must bring back 2, which shows that the hits are worked out again from the
// remaining filters.
TEST_F(FilterHitsTest, SearchHitsAreTheIntersectionOfActiveFilters) {
  sql("INSERT INTO photo_tags(photo_id, tag, score) VALUES (" + std::to_string(id(0)) + ", 'beach', 1), (" +
      std::to_string(id(1)) + ", 'beach', 1)");
  sql("UPDATE photos SET camera = 'NIKON CORPORATION NIKON D750' WHERE id IN (" + std::to_string(id(1)) + ", " +
      std::to_string(id(2)) + ")");
  ASSERT_TRUE(set_tag_filter_db(db(), std::string("beach")).ok());
  EXPECT_EQ(search_hits(), (std::vector<std::int64_t>{id(0), id(1)}));
  ASSERT_TRUE(set_camera_filter_db(db(), std::string("vendor:Nikon")).ok());
  EXPECT_EQ(search_hits(), (std::vector<std::int64_t>{id(1)}));
  EXPECT_EQ(*read_active_filters(db()), (ActiveFilters{"beach", std::nullopt, "vendor:Nikon"}));
  ASSERT_TRUE(set_tag_filter_db(db(), std::nullopt).ok());
  EXPECT_EQ(search_hits(), (std::vector<std::int64_t>{id(1), id(2)}));
  // With the last filter gone the result is empty, not the whole library: no filter means no
  // search hits.
  ASSERT_TRUE(set_camera_filter_db(db(), std::nullopt).ok());
  EXPECT_TRUE(search_hits().empty());
}

TEST_F(FilterHitsTest, CameraVendorWithoutANameMatchesUnknownVendors) {
  sql("UPDATE photos SET camera = 'Zorkmatic 9' WHERE id = " + std::to_string(id(0)));
  sql("UPDATE photos SET camera = 'Canon EOS 5D' WHERE id = " + std::to_string(id(1)));
  // A bare `vendor:` keeps cameras whose maker is not recognised. The Canon photo is left out, and
  // so are the two photos given no camera here.
  ASSERT_TRUE(set_camera_filter_db(db(), std::string("vendor:")).ok());
  EXPECT_EQ(search_hits(), (std::vector<std::int64_t>{id(0)}));
}

TEST_F(FilterHitsTest, CamerasOnlyOnImportSourcesMatchNothing) {
  const auto source = add_folder_row("/src", "source");
  const auto inside = add_photo(source, "/src/a", 1);
  sql("UPDATE photos SET camera = 'Leica M6' WHERE id = " + std::to_string(inside));
  ASSERT_TRUE(set_camera_filter_db(db(), std::string("Leica M6")).ok());
  EXPECT_TRUE(search_hits().empty());
  // The filter is stored although it matches nothing, so the empty result comes from an active
  // filter and not from a refused value.
  EXPECT_EQ(value("SELECT COUNT(*) FROM filter_state WHERE name = 'camera'"), 1);
}

TEST_F(FilterHitsTest, MissingFilterTakesOnlyLocation) {
  sql("UPDATE photos SET gps_lat = 1, gps_lon = 1 WHERE id != " + std::to_string(id(3)));
  ASSERT_TRUE(set_missing_filter_db(db(), std::string("location")).ok());
  EXPECT_EQ(search_hits(), (std::vector<std::int64_t>{id(3)}));
  EXPECT_EQ(*missing_filter_value(db()), "location");
  // An unsupported value is not an error: the call succeeds, but it takes away the `location`
  // filter set before.
  ASSERT_TRUE(set_missing_filter_db(db(), std::string("date")).ok());
  EXPECT_EQ(*missing_filter_value(db()), std::nullopt);
  EXPECT_TRUE(search_hits().empty());
}

// The camera and missing-location filters are conditions on a photo's own row: setting one, or
// both, writes no hit, where a table of hits took every id, and the view then follows the rows as
// they stand. With a filter kept as a table the combined hits are rows again, the conditions met
// as the rows stood when they were made or refreshed.
TEST_F(FilterHitsTest, FiltersGivenByConditionsWriteNoHitsAndFollowTheRows) {
  for (int i = 0; i < 60; ++i) add_photo(lib_, "/lib/many/" + std::to_string(i), 200 + i);
  // All 64 photos, the 4 of the fixture and these 60, now share a camera and have no position, so
  // each filter alone keeps all of them.
  sql("UPDATE photos SET camera = 'Canon EOS 5D'");
  struct Case {
    const char* filter;
    std::function<core::Status()> set;
    std::function<core::Status()> clear;
  };
  const Case cases[] = {
      {"missing location", [&] { return set_missing_filter_db(db(), std::string("location")); },
       [&] { return set_missing_filter_db(db(), std::nullopt); }},
      {"camera", [&] { return set_camera_filter_db(db(), std::string("vendor:Canon")); },
       [&] { return set_camera_filter_db(db(), std::nullopt); }},
  };
  sqlite3* raw = nullptr;
  {
    ConnectionGuard guard(db());
    // `sqlite3_total_changes64` counts the rows changed through one connection, so the handle must
    // be the one the setters write through.
    raw = guard->raw();
  }
  PhotoQuery search;
  search.search = true;
  for (const auto& c : cases) {
    const sqlite3_int64 before = sqlite3_total_changes64(raw);
    ASSERT_TRUE(c.set().ok()) << c.filter;
    // The filter's row and the few rows of the camera names.
    EXPECT_LT(sqlite3_total_changes64(raw) - before, 8) << c.filter;
    EXPECT_EQ(search_hits().size(), 64u) << c.filter;
    EXPECT_EQ(*count_filtered_photos(db(), search), 64) << c.filter;
    ASSERT_TRUE(c.clear().ok()) << c.filter;
    EXPECT_TRUE(search_hits().empty()) << c.filter;
    EXPECT_EQ(*count_filtered_photos(db(), search), 0) << c.filter;
  }

  ASSERT_TRUE(set_missing_filter_db(db(), std::string("location")).ok());
  ASSERT_TRUE(set_camera_filter_db(db(), std::string("vendor:Canon")).ok());
  EXPECT_EQ(value("SELECT COUNT(*) FROM search_hits"), 0);
  sql("UPDATE photos SET gps_lat = 1, gps_lon = 1 WHERE id = " + std::to_string(id(0)));
  sql("UPDATE photos SET camera = 'NIKON CORPORATION NIKON D750' WHERE id = " + std::to_string(id(1)));
  const auto listed = [&] { return list_filtered_photo_ids(db(), search).value(); };
  // Photo 0 now has a position and photo 1 another camera, so each fails one condition: 64 - 2 =
  // 62, with no refresh in between.
  EXPECT_EQ(listed().size(), 62u);
  const auto in_view = [&](std::int64_t photo) {
    const auto all = listed();
    return std::find(all.begin(), all.end(), photo) != all.end();
  };
  EXPECT_FALSE(in_view(id(0)));
  EXPECT_FALSE(in_view(id(1)));

  // A photo's hits, refreshed after a change to it, meet the condition as its row stands then.
  sql("INSERT INTO photo_tags(photo_id, tag, score) SELECT id, 'dog', 1 FROM photos");
  // The tag filter keeps its hits in a table, so from here on the combined hits are stored rows
  // and a change to a photo shows only after a refresh.
  ASSERT_TRUE(set_tag_filter_db(db(), std::string("dog")).ok());
  EXPECT_EQ(search_hits().size(), 62u);
  sql("UPDATE photos SET gps_lat = NULL WHERE id = " + std::to_string(id(0)));
  // Photo 0 meets both conditions again, while photo 2 gains a position and drops out. The total
  // stays at 62 - 1 + 1 = 62, so membership has to be checked as well as the count.
  sql("UPDATE photos SET camera = 'Canon EOS 5D', gps_lat = 1, gps_lon = 1 WHERE id = " + std::to_string(id(2)));
  {
    ConnectionGuard guard(db());
    ASSERT_TRUE(refresh_search_hits_of(guard.connection(), {id(0), id(2)}).ok());
  }
  EXPECT_TRUE(in_view(id(0)));
  EXPECT_FALSE(in_view(id(2)));
  EXPECT_EQ(search_hits().size(), 62u);
}

TEST_F(FilterHitsTest, ShareFilterNeedsAMasterFolder) {
  sql("UPDATE photos SET share = 3 WHERE id = " + std::to_string(id(2)));
  // Without a master folder the setter still reports success but leaves no filter behind.
  ASSERT_TRUE(set_share_filter_db(db(), std::string("private")).ok());
  EXPECT_EQ(*share_filter_value(db()), std::nullopt);
  ASSERT_TRUE(set_setting(db(), core::kMasterFolder, "/master").ok());
  ASSERT_TRUE(set_share_filter_db(db(), std::string("private")).ok());
  EXPECT_EQ(*share_filter_value(db()), "private");
  EXPECT_EQ(search_hits(), (std::vector<std::int64_t>{id(2)}));
  // Values are matched by exact case. `Private` is not taken, and the `private` filter set before
  // it is cleared.
  ASSERT_TRUE(set_share_filter_db(db(), std::string("Private")).ok());
  EXPECT_EQ(*share_filter_value(db()), std::nullopt);
  EXPECT_TRUE(search_hits().empty());
}

TEST_F(FilterHitsTest, UnreadablePersonValueStillRestricts) {
  sql("INSERT INTO people(id, name, centroid) VALUES (1, 'Ann', x'')");
  sql("INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) VALUES (" + std::to_string(id(2)) +
      ", 0, 0, 1, 1, 1, x'', 1)");
  ASSERT_TRUE(set_person_filter_db(db(), 1).ok());
  EXPECT_EQ(read_active_filters(db())->person, 1);
  // Writing the row directly leaves the hits made for person 1 in place. The value must be a whole
  // number: `1x` is not read as 1, yet the filter goes on restricting the search.
  sql("UPDATE filter_state SET value = '1x' WHERE name = 'person'");
  EXPECT_EQ(read_active_filters(db())->person, std::nullopt);
  EXPECT_EQ(search_hits(), (std::vector<std::int64_t>{id(2)}));
}

TEST_F(FilterHitsTest, FailedSetterKeepsThePreviousState) {
  ASSERT_TRUE(set_text_hits(db(), {id(0)}).ok());
  // Without this table the tag setter fails midway. The one row left in `filter_state` is the text
  // filter's, so nothing of the failed call may remain.
  sql("DROP TABLE photo_tags");
  EXPECT_FALSE(set_tag_filter_db(db(), std::string("x")).ok());
  EXPECT_EQ(search_hits(), (std::vector<std::int64_t>{id(0)}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM filter_state"), 1);
}

TEST_F(FilterHitsTest, UserTagHitsFollowPicksAndDropAVanishedTag) {
  // As the writes to picks, tags and hidden marks refresh them: inside their transaction.
  const auto refresh_user_tag_hits = [this] {
    // The guard is declared before the transaction, so the transaction is destroyed first, while
    // the connection is still held.
    index::ConnectionGuard guard(db());
    auto tx = Transaction::begin(guard.connection());
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(refresh_utag_hits(guard.connection()).ok());
    ASSERT_TRUE(tx->commit().ok());
  };
  sql("INSERT INTO picks(photo_id, picked_at) VALUES (" + std::to_string(id(1)) + ", 1)");
  // The filter is written with plain SQL, so no hits exist for it until the refresh below.
  sql("INSERT INTO filter_state(name, value) VALUES ('utag', 'picked')");
  refresh_user_tag_hits();
  EXPECT_EQ(search_hits(), (std::vector<std::int64_t>{id(1)}));

  sql("INSERT INTO user_tags(photo_id, tag) VALUES (" + std::to_string(id(3)) + ", 'Trip')");
  // The stored tag is `Trip` and the filter says `trip`, so the match must ignore case. Photo 1 is
  // still picked but no longer counts.
  sql("UPDATE filter_state SET value = 'tag:trip' WHERE name = 'utag'");
  refresh_user_tag_hits();
  EXPECT_EQ(search_hits(), (std::vector<std::int64_t>{id(3)}));

  // This hides the only photo carrying the tag. The refresh then deletes the filter itself instead
  // of leaving it active with no hits.
  sql("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(id(3)));
  refresh_user_tag_hits();
  EXPECT_EQ(value("SELECT COUNT(*) FROM filter_state WHERE name = 'utag'"), 0);
  EXPECT_TRUE(search_hits().empty());
}

TEST(ScopeQuery, WritesFiltersInline) {
  ScopeView view;
  view.folder_id = 4;
  // This value asks for undated photos only: the query gets `taken_at IS NULL`, and the `until` of
  // 10 leaves no trace in it.
  view.since = kUndatedOnlySince;
  view.until = 10;
  ScopeFilters filters;
  filters.tag = "beach";
  filters.person = 2;
  filters.camera = "vendor:Nikon";
  filters.missing = "location";
  filters.share = "private";
  filters.utag = core::UserTagFilter::with_tag("trip");
  const ScopeQuery scope = build_scope_query(view, true, false, false, filters, false);
  EXPECT_EQ(scope.sql,
            "SELECT id FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0 AND taken_at IS NULL"
            " AND id IN (SELECT photo_id FROM photo_tags WHERE tag = :tag)"
            " AND id IN (SELECT photo_id FROM faces WHERE person_id = :person)"
            " AND camera IN (SELECT raw FROM camera_norm WHERE name = :camera OR 'vendor:' || vendor = :camera)"
            " AND (gps_lat IS NULL OR gps_lon IS NULL) AND share = 3"
            " AND id IN (SELECT photo_id FROM user_tags WHERE tag = :utag)");
  // Only four filters bind a parameter, in the order of their clauses. `missing` and `share` are
  // written as fixed conditions, `private` becoming `share = 3`.
  std::vector<std::string> names;
  for (const auto& p : scope.params()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{":tag", ":person", ":camera", ":utag"}));

  ScopeFilters picked;
  picked.utag = core::UserTagFilter::picked();
  // Here the query tests `hidden < 2`, which lets through photos marked 1 but not 2. Picks are
  // looked up by table alone, so there is no tag to bind.
  const ScopeQuery picks = build_scope_query({}, false, false, false, picked, true);
  EXPECT_EQ(
      picks.sql,
      "SELECT id FROM photos WHERE missing = 0 AND dup = 0 AND hidden < 2 AND id IN (SELECT photo_id FROM picks)");
  EXPECT_EQ(picks.utag, std::nullopt);
}

}  // namespace
}  // namespace moxel::index
