/*
 * Checks how photo queries become filters, ordered lists, pages, counts, day groups, positions and
 * map points. The first tests put a few rows into a library and compare whole results, order
 * included. The later ones fill libraries of different sizes, compare the answers with plain SQL,
 * and measure SQLite's steps to see that a read does not grow with the library. The switch for
 * hidden items and the search hits are state of the database and not of the query, so a test sets
 * them before it reads.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

#include "index/filter_hits.hpp"
#include "index/photo_filter.hpp"
#include "index/photo_listings.hpp"
#include "index/mosaic/tile_sigs.hpp"
#include "index/find/find_queries.hpp"
#include "index/undo/user_tags.hpp"
#include "index/picks.hpp"
#include "library_fixture.hpp"
#include "support/statement_costs.hpp"

namespace moxel::index {
namespace {

using core::Bounds;
using core::MediaKind;

// Keeps the order of the rows, so a comparison of ids also checks the sorting.
std::vector<std::int64_t> row_ids(const std::vector<PhotoRow>& rows) {
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

std::vector<std::string> param_names(const PhotoFilter& filter) {
  std::vector<std::string> names;
  for (const auto& p : photo_filter_params(filter)) names.push_back(p.name);
  return names;
}

TEST(PhotoFilterSql, TextsAndParametersFollowTheFilter) {
  struct Case {
    PhotoQuery query;
    bool show_hidden;
    std::string sql;
    std::vector<std::string> params;
  };
  PhotoQuery undated;
  // This value of `since` asks for the undated items. The `until` next to it is then dropped: the
  // expected text has no :until and no parameter is bound.
  undated.since = kUndatedOnlySince;
  undated.until = 5;
  PhotoQuery everything;
  everything.folder_id = 3;
  everything.kind = MediaKind::Video;
  everything.max_id = 9;
  everything.since = 10;
  everything.until = 20;
  everything.search = true;
  // The values are south, west, north and east. West 170 is greater than east -170, so the box
  // runs across the antimeridian and its longitude test becomes an OR of two halves.
  everything.bounds = Bounds{-10, 170, 10, -170};
  PhotoQuery plain_box;
  plain_box.bounds = Bounds{-10, 1, 10, 2};
  PhotoQuery bad_box;
  // South lies above north, so no place can match. The filter becomes the constant 0 and binds no
  // parameters.
  bad_box.bounds = Bounds{10, 1, -10, 2};
  PhotoQuery folder_only;
  folder_only.folder_id = 1;

  // The hidden term has four forms. Without a folder it is = 0, or < 2 with hidden items shown.
  // With a folder it is <> 3 when they are shown, and otherwise depends on the folder's kind,
  // because a source folder lists the items marked 2.
  const Case cases[] = {
      {PhotoQuery{}, false, " AND dup = 0 AND hidden = 0", {}},
      {PhotoQuery{}, true, " AND dup = 0 AND hidden < 2", {}},
      {folder_only, true, " AND dup = 0 AND hidden <> 3 AND folder_id = :folder", {":folder"}},
      {undated, false, " AND dup = 0 AND hidden = 0 AND taken_at IS NULL", {}},
      {everything,
       false,
       " AND dup = 0 AND hidden = (SELECT CASE kind WHEN 'source' THEN 2 ELSE 0 END FROM folders WHERE id = :folder)"
       " AND folder_id = :folder AND kind = :kind AND id <= :max_id AND taken_at >= :since AND taken_at < :until"
       " AND id IN (SELECT photo_id FROM search_hits)"
       " AND gps_lat BETWEEN :south AND :north AND (gps_lon >= :west OR gps_lon <= :east)",
       {":folder", ":kind", ":max_id", ":since", ":until", ":south", ":north", ":west", ":east"}},
      {plain_box,
       false,
       " AND dup = 0 AND hidden = 0 AND gps_lat BETWEEN :south AND :north AND gps_lon BETWEEN :west AND :east",
       {":south", ":north", ":west", ":east"}},
      {bad_box, false, " AND dup = 0 AND hidden = 0 AND 0", {}},
  };
  for (const auto& c : cases) {
    const PhotoFilter filter = photo_filter_from_query(c.query, c.show_hidden);
    EXPECT_EQ(append_photo_filter_sql(filter), c.sql);
    // A name is listed once even where the text uses it twice, as :folder is in the case with
    // everything set.
    EXPECT_EQ(param_names(filter), c.params) << c.sql;
  }
}

TEST(PhotoIdJson, WritesDecimalArrays) {
  const std::vector<std::int64_t> three = {1, 2, 3};
  const std::vector<std::int64_t> negative = {-5};
  EXPECT_EQ(format_id_json(three), "[1,2,3]");
  EXPECT_EQ(format_id_json({}), "[]");
  EXPECT_EQ(format_id_json(negative), "[-5]");
}

// Gives each test two library folders and one source folder. Photos added to the source folder
// start out with hidden 2, so tests of plain listings use the other two.
class ListingsTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    lib_ = add_folder_row("/lib");
    other_ = add_folder_row("/other");
    source_ = add_folder_row("/src", "source");
  }
  std::int64_t lib_ = 0, other_ = 0, source_ = 0;
};

TEST_F(ListingsTest, OrdersPutUndatedItemsLastAndTieByIdInTheSameDirection) {
  const auto a = add_photo(lib_, "/lib/a", 200);
  const auto b = add_photo(lib_, "/lib/b", std::nullopt);
  const auto c = add_photo(lib_, "/lib/c", 100);
  const auto d = add_photo(lib_, "/lib/d", 200);
  const auto e = add_photo(lib_, "/lib/e", std::nullopt);
  PhotoQuery newest;
  PhotoQuery oldest;
  oldest.order = SortOrder::Oldest;
  // a and d share the date 200, so the larger id d comes first here and last among the two when
  // the order is oldest. The undated e and b follow the same rule but stay at the end both times.
  EXPECT_EQ(*list_filtered_photo_ids(db(), newest), (std::vector<std::int64_t>{d, a, c, e, b}));
  EXPECT_EQ(*list_filtered_photo_ids(db(), oldest), (std::vector<std::int64_t>{c, a, d, b, e}));
  // Offset 1 skips d, and the limit of 2 then takes a and c.
  EXPECT_EQ(row_ids(*list_photos_page(db(), newest, 1, 2)), (std::vector<std::int64_t>{a, c}));
  // Positions count from 0, so e, the fourth in the list, is at 3.
  EXPECT_EQ(*photo_position_in_list(db(), newest, e), 3);
  // An id that is not in the list gives no position, which is different from an error.
  EXPECT_EQ(*photo_position_in_list(db(), newest, 999), std::nullopt);
}

TEST_F(ListingsTest, MissingAndDuplicateItemsStayOutOfListingsButNotLookUps) {
  const auto shown = add_photo(lib_, "/lib/a", 100);
  const auto gone = add_photo(lib_, "/lib/b", 100);
  const auto copy = add_photo(lib_, "/lib/c", 100);
  sql("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(gone));
  sql("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(copy));
  EXPECT_EQ(*list_filtered_photo_ids(db(), {}), (std::vector<std::int64_t>{shown}));
  EXPECT_EQ(*count_filtered_photos(db(), {}), 1);
  ASSERT_TRUE(photo_by_id(db(), gone)->has_value());
  // A look-up by id still finds the missing photo and reports its state in the row.
  EXPECT_TRUE((*photo_by_id(db(), gone))->missing);
  EXPECT_EQ(list_photo_size_mtime(db())->size(), 3u);
  // The duplicate has the largest id and counts here although no listing shows it.
  EXPECT_EQ(*select_max_photo_id(db()), copy);
}

// The thumbnails' clean-up asks about the versions its files name, each looked up by id, and
// hears of none in a library without photos.
TEST_F(ListingsTest, CurrentVersionsAreThoseOfTheAskedThatARowStillHas) {
  const std::vector<PhotoSizeMtime> nothing;
  // No value at all stands for a library without photos. The last line of this test has the
  // counterpart: with photos present and nothing asked, the answer is an empty list.
  EXPECT_FALSE(current_photo_versions(db(), nothing)->has_value());
  const auto shown = add_photo(lib_, "/lib/a", 100);
  const auto gone = add_photo(lib_, "/lib/b", 100);
  // Both marks are set at once to show that neither makes a version out of date; what counts is
  // that the row exists.
  sql("UPDATE photos SET missing = 1, dup = 1 WHERE id = " + std::to_string(gone));
  struct Case {
    PhotoSizeMtime asked;
    bool current;
  };
  // A version is current if the id and both numbers match. 1000 and 100 match the rows that were
  // added, a difference of one in either number does not, and neither does an id without a row or
  // a negative one.
  const std::vector<Case> cases = {
      {{shown, 1000, 100}, true},  {{gone, 1000, 100}, true},      {{shown, 1001, 100}, false},
      {{shown, 1000, 101}, false}, {{gone + 1, 1000, 100}, false}, {{-shown, 1000, 100}, false},
  };
  std::vector<PhotoSizeMtime> asked, expected;
  for (const auto& c : cases) {
    asked.push_back(c.asked);
    if (c.current) expected.push_back(c.asked);
  }
  // More than one turn of the lock.
  for (int i = 0; i < 600; ++i) asked.push_back({gone + 2 + i, 1000, 100});
  auto current = current_photo_versions(db(), asked);
  ASSERT_TRUE(current.ok() && current->has_value());
  // The 600 added ids have no rows, so they must add nothing, and the current versions come back
  // in the order they were asked for.
  EXPECT_EQ(**current, expected);
  EXPECT_EQ(*current_photo_versions(db(), nothing), std::optional<std::vector<PhotoSizeMtime>>(nothing));
}

TEST_F(ListingsTest, HiddenModesFollowTheSwitchAndTheFolder) {
  const auto visible = add_photo(lib_, "/lib/v", 1);
  const auto hidden = add_photo(lib_, "/lib/h", 1);
  const auto fresh = add_photo(source_, "/src/n", 1);  // hidden 2 by the trigger
  const auto known = add_photo(source_, "/src/k", 1);
  const auto stray = add_photo(source_, "/src/z", 1);
  sql("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(hidden));
  sql("UPDATE photos SET hidden = 3 WHERE id = " + std::to_string(known));
  // This leaves the source folder with one item each of hidden 2, 3 and 0, so that the cases can
  // tell the four forms of the hidden term apart.
  sql("UPDATE photos SET hidden = 0 WHERE id = " + std::to_string(stray));

  struct Case {
    bool show_hidden;
    std::optional<std::int64_t> folder;
    std::vector<std::int64_t> ids;
  };
  // For example, the source folder gives just `fresh` while the switch is off, since it lists
  // hidden = 2. With the switch on it takes everything but 3 and gives `fresh` and `stray`.
  // Without a folder the limit is hidden < 2, so `fresh` stays out even with the switch on.
  const Case cases[] = {
      {false, std::nullopt, {visible, stray}},        {false, lib_, {visible}},        {false, source_, {fresh}},
      {true, std::nullopt, {visible, hidden, stray}}, {true, lib_, {visible, hidden}}, {true, source_, {fresh, stray}},
  };
  for (const auto& c : cases) {
    // The switch belongs to the database and holds for later reads until it is set again, so each
    // case sets it first.
    db().set_show_hidden(c.show_hidden);
    PhotoQuery query;
    query.folder_id = c.folder;
    query.order = SortOrder::Oldest;
    auto ids = *list_filtered_photo_ids(db(), query);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids) << c.show_hidden << " " << c.folder.value_or(-1);
  }
}

TEST_F(ListingsTest, KindDatesAndMaxIdNarrowTheList) {
  const auto photo = add_photo(lib_, "/lib/a", 100);
  const auto video = add_photo(lib_, "/lib/b", 200, 1);
  const auto undated = add_photo(lib_, "/lib/c", std::nullopt);
  const auto later = add_photo(other_, "/other/d", 300);
  struct Case {
    PhotoQuery query;
    std::vector<std::int64_t> ids;
  };
  std::vector<Case> cases(6);
  cases[0].query.kind = MediaKind::Video;
  cases[0].ids = {video};
  cases[1].query.kind = MediaKind::Photo;
  // The list is newest first, so `later` at 300 leads, and the photo without a date closes it.
  cases[1].ids = {later, photo, undated};
  cases[2].query.since = 100;
  // The start of the span is included and its end is not: 100 stays in the list and 300 drops out.
  cases[2].query.until = 300;
  cases[2].ids = {video, photo};
  cases[3].query.since = kUndatedOnlySince;
  // The end date has no effect on a query for undated items, so none of the dated ones before 150
  // come in.
  cases[3].query.until = 150;
  cases[3].ids = {undated};
  // The limit is on the id and includes it. `undated` and `later` were added after the video and
  // have larger ids.
  cases[4].query.max_id = video;
  cases[4].ids = {video, photo};
  cases[5].query.folder_id = other_;
  cases[5].ids = {later};
  for (const auto& c : cases) EXPECT_EQ(*list_filtered_photo_ids(db(), c.query), c.ids);
}

TEST_F(ListingsTest, BoundsAcrossTheAntimeridian) {
  struct Spot {
    double lat, lon;
  };
  // The box goes from 170 east to 170 west. 180 and -180 name the same meridian and both must be
  // found, while longitude 0 and the spot at latitude 20 lie outside.
  const Spot spots[] = {{0.5, 175}, {0.5, -175}, {0.5, 0}, {0.5, 180}, {0.5, -180}, {20, 175}};
  std::vector<std::int64_t> ids;
  for (const auto& spot : spots) {
    const auto id = add_photo(lib_, "/lib/" + std::to_string(ids.size()), 1);
    index::ConnectionGuard guard(db());
    ASSERT_TRUE(
        guard->execute("UPDATE photos SET gps_lat = ?2, gps_lon = ?3 WHERE id = ?1", {id, spot.lat, spot.lon}).ok());
    ids.push_back(id);
  }
  PhotoQuery crossing;
  crossing.order = SortOrder::Oldest;
  crossing.bounds = Bounds{-10, 170, 10, -170};
  EXPECT_EQ(*list_filtered_photo_ids(db(), crossing), (std::vector<std::int64_t>{ids[0], ids[1], ids[3], ids[4]}));
  PhotoQuery refused;
  refused.bounds = Bounds{10, 0, -10, 1};
  // A box turned upside down counts 0 and is not an error.
  EXPECT_EQ(*count_filtered_photos(db(), refused), 0);
  auto points = *list_geo_points_db(db(), crossing);
  ASSERT_EQ(points.size(), 4u);
  // Points come in id order, so the second one is the second spot.
  EXPECT_EQ(points[1], (GeoPoint{ids[1], 0.5, -175}));
}

TEST_F(ListingsTest, GeoPointsKeepTheSwitchedOffHiddenMode) {
  const auto visible = add_photo(lib_, "/lib/a", 1);
  const auto hidden = add_photo(lib_, "/lib/b", 1);
  sql("UPDATE photos SET gps_lat = 1, gps_lon = 2");
  sql("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(hidden));
  // Shown hidden items reach the count below but not the map: there is one point against a count
  // of two.
  db().set_show_hidden(true);
  auto points = *list_geo_points_db(db(), {});
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].id, visible);
  EXPECT_EQ(*count_filtered_photos(db(), {}), 2);
}

TEST_F(ListingsTest, DayGroupsCountAndIndexInListOrder) {
  add_photo(lib_, "/lib/a", 86400 * 2 + 5);
  add_photo(lib_, "/lib/b", 86400 * 2 + 600);
  add_photo(lib_, "/lib/c", std::nullopt);
  add_photo(lib_, "/lib/d", 86400 * 10);
  add_photo(lib_, "/lib/e", -1);
  PhotoQuery newest;
  // A group holds its day, its number of items and the list position of its first item. The day
  // with two items starts at 1, so the next group starts at 3. The undated group has no day and
  // comes last in both orders.
  EXPECT_EQ(
      *list_day_groups_db(db(), newest),
      (std::vector<DayGroup>{{"1970-01-11", 1, 0}, {"1970-01-03", 2, 1}, {"1969-12-31", 1, 3}, {std::nullopt, 1, 4}}));
  PhotoQuery oldest;
  oldest.order = SortOrder::Oldest;
  EXPECT_EQ(
      *list_day_groups_db(db(), oldest),
      (std::vector<DayGroup>{{"1969-12-31", 1, 0}, {"1970-01-03", 2, 1}, {"1970-01-11", 1, 3}, {std::nullopt, 1, 4}}));
}

// The groups must be exactly those of SQLite's own GROUP BY date(), also at the edges of its range.
TEST_F(ListingsTest, DayGroupsMatchSqliteDateGrouping) {
  // Several values stand in pairs one second apart, such as 253402300799 and 253402300800, so that
  // both sides of an edge are tried. The largest and smallest 64-bit integers show that the
  // arithmetic does not overflow.
  const std::int64_t dates[] = {-210866760001,
                                -210866760000,
                                -210866716801,
                                -62167219201,
                                -62167219200,
                                -100000000000,
                                -100000000000 + 3600,
                                -1,
                                0,
                                86399,
                                1500000000,
                                253402300799,
                                253402300800,
                                std::numeric_limits<std::int64_t>::max(),
                                std::numeric_limits<std::int64_t>::min()};
  int n = 0;
  for (std::int64_t t : dates) {
    add_photo(lib_, "/lib/" + std::to_string(n++), t);
    // Each date is added twice, and the second copy gets a location below. The view without a
    // location therefore sees every date once, where the library sees it twice.
    add_photo(lib_, "/lib/placed/" + std::to_string(n), t);
  }
  add_photo(lib_, "/lib/undated", std::nullopt);
  add_photo(lib_, "/lib/placed/undated", std::nullopt);
  sql("UPDATE photos SET gps_lat = 1, gps_lon = 2 WHERE path LIKE '/lib/placed/%'");
  // The library's groups, and those of the photos without a location, counted a day at a time
  // through their own index, with the grid's snapshot of the largest id or without.
  const std::int64_t largest = [&] {
    index::ConnectionGuard guard(db());
    return testing::scalar(guard.connection(), "SELECT MAX(id) FROM photos");
  }();
  struct View {
    const char* name;
    bool without_location;
    std::optional<std::int64_t> max_id;
  };
  for (const View& view :
       {View{"the library", false, std::nullopt}, View{"the photos without a location", true, std::nullopt},
        View{"the photos without a location, as the grid asks", true, largest}}) {
    SCOPED_TRACE(view.name);
    // The filter stays on the database from view to view, so it is set anew each time; an empty
    // value stands for no filter.
    ASSERT_TRUE(set_missing_filter_db(
                    db(), view.without_location ? std::optional<std::string>("location") : std::optional<std::string>())
                    .ok());
    for (SortOrder order : {SortOrder::Newest, SortOrder::Oldest}) {
      std::vector<DayGroup> expected;
      {
        index::ConnectionGuard guard(db());
        // date() gives NULL for a time outside its range, so such a row shares the group of the
        // undated ones, and the listing's groups must do the same.
        auto stmt = guard->prepare(
            std::string("SELECT CASE WHEN taken_at IS NULL THEN NULL ELSE date(taken_at, 'unixepoch') END AS day, "
                        "COUNT(*) FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0") +
            (view.without_location ? " AND (gps_lat IS NULL OR gps_lon IS NULL)" : "") +
            " GROUP BY day ORDER BY day IS NULL, day " + (order == SortOrder::Newest ? "DESC" : "ASC"));
        // The position of a group's first item is the sum of the counts before it.
        std::int64_t index = 0;
        while (*stmt->step()) {
          expected.push_back({*stmt->read_opt_text(0), *stmt->read_i64(1), index});
          index += expected.back().count;
        }
      }
      PhotoQuery query;
      query.order = order;
      // Without this flag the query would ignore the filter set above and return the whole
      // library's groups.
      query.search = view.without_location;
      query.max_id = view.max_id;
      EXPECT_EQ(*list_day_groups_db(db(), query), expected);
    }
  }
}

TEST_F(ListingsTest, PositionsAreCappedAndSkipWhatIsNotThere) {
  const auto a = add_photo(lib_, "/lib/a", 2);
  const auto b = add_photo(lib_, "/lib/b", 1);
  // b is at position 1 and a at 0. The rows follow the order of the question, and the positions -1
  // and 5, which do not exist, are left out without an error.
  auto rows = photos_at_positions(db(), {}, {1, -1, 5, 0});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(row_ids(*rows), (std::vector<std::int64_t>{b, a}));
  // A position asked for twice gives its row twice.
  EXPECT_EQ(row_ids(*photos_at_positions(db(), {}, {0, 0, 1})), (std::vector<std::int64_t>{a, a, b}));
  EXPECT_TRUE(photos_at_positions(db(), {}, std::vector<std::int64_t>(200, 0)).ok());
  // The limit is 200 positions. It holds for the number asked, even when they are all the same
  // one.
  auto refused = photos_at_positions(db(), {}, std::vector<std::int64_t>(201, 0));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), core::ErrorKind::Invalid);
  EXPECT_EQ(refused.error().detail(), "Too many items selected.");
}

TEST_F(ListingsTest, SearchRestrictionNeedsAnActiveFilter) {
  const auto a = add_photo(lib_, "/lib/a", 1);
  add_photo(lib_, "/lib/b", 1);
  PhotoQuery search;
  search.search = true;
  // A search without an active filter matches nothing, so it can never be mistaken for the whole
  // library.
  EXPECT_EQ(*count_filtered_photos(db(), search), 0);
  ASSERT_TRUE(set_text_hits(db(), {a}).ok());
  EXPECT_EQ(*list_filtered_photo_ids(db(), search), (std::vector<std::int64_t>{a}));
}

TEST_F(ListingsTest, RowsMapEveryColumn) {
  sql("INSERT INTO photos(id, folder_id, path, size, mtime, width, height, taken_at, camera, gps_lat, gps_lon, kind,"
      " duration_ms) VALUES (5, " +
      std::to_string(lib_) + ", '/lib/v.mp4', 10, 20, 640, 480, 30, 'Cam', 1, 2, 1, 1500)");
  auto row = *photo_by_id(db(), 5);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(*row,
            (PhotoRow{5, lib_, "/lib/v.mp4", 10, 20, 640u, 480u, 30, "Cam", 1.0, 2.0, MediaKind::Video, 1500, false}));
  // 4294967296 is one more than 32 bits can hold. The read has to fail, since a cut-off value
  // would come out as 0.
  sql("UPDATE photos SET width = 4294967296 WHERE id = 5");
  EXPECT_FALSE(photo_by_id(db(), 5).ok());
  // The width is put back to NULL first, so the failure below can come only from the text in the
  // size column.
  sql("UPDATE photos SET width = NULL, size = 'big' WHERE id = 5");
  EXPECT_FALSE(photo_by_id(db(), 5).ok());
}

// A library of `count` items in two folders: every seventh undated, taken times in no order of the
// ids and shared by several items, every fifth a video.
class FilledLibrary {
 public:
  // Each row follows from its number alone, so item 1 to 400 are the same in a library of 400 and
  // in one of 4000. Item 1 gets 7919 % 101 = 41 and so the time 2460. The times end at 6000, which
  // puts the dated items into a single day. Odd numbers go to folder 2 and even ones to folder 1.
  explicit FilledLibrary(std::int64_t count) {
    auto opened = open_library_db((dir_.path() / "moxel.db").string());
    EXPECT_TRUE(opened.ok());
    db_.emplace(std::move(opened).value());
    ConnectionGuard guard(*db_);
    testing::exec(guard.connection(),
                  "INSERT INTO folders(id, path, kind) VALUES (1, '/lib', 'library'), (2, '/more', 'library');\n"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(count) +
                      ") INSERT INTO photos(id, folder_id, path, size, mtime, taken_at, kind) SELECT i, 1 + i % 2, "
                      "'/lib/' || i || '.jpg', 100, 1000, CASE WHEN i % 7 = 0 THEN NULL ELSE (i * 7919) % 101 * 60 "
                      "END, i % 5 = 0 FROM n;");
  }
  LibraryDb& db() { return *db_; }
  // The cost of `work` on the main connection, in SQLite's steps.
  template <class Work>
  std::int64_t vm_steps(Work&& work) {
    // The guard is let go before the work runs, and just the raw connection is kept for the
    // recorder.
    sqlite3* raw = nullptr;
    {
      ConnectionGuard guard(*db_);
      raw = guard->raw();
    }
    // The recorder is made after the filling and reads its total right after the work, so the
    // setup does not count.
    test_support::StatementCostRecorder recorder;
    recorder.watch(raw);
    work();
    return recorder.total().vm_steps;
  }

 private:
  // Declared before the database, so it is destroyed after it: the database closes before its
  // directory goes.
  testing::TempDir dir_;
  std::optional<LibraryDb> db_;
};

// The date alone does not fix a place in the list, because several items share one. The id settles
// it, and an undated item has a key with an empty date.
ListingKey key_of(const PhotoRow& row) { return {row.taken_at, row.id}; }

TEST(ListingKeys, PagesReadFromTheKeyBeforeThemAreThePagesOfTheOffset) {
  FilledLibrary library(300);
  PhotoQuery newest;
  PhotoQuery oldest;
  oldest.order = SortOrder::Oldest;
  PhotoQuery videos;
  videos.kind = MediaKind::Video;
  PhotoQuery folder_oldest;
  folder_oldest.folder_id = 2;
  folder_oldest.order = SortOrder::Oldest;
  PhotoQuery undated;
  undated.since = kUndatedOnlySince;
  // 600 is included and 3000 is not, and the largest ids are cut off, so the key has to work
  // together with the query's own limits.
  PhotoQuery window;
  window.since = 600;
  window.until = 3000;
  window.max_id = 250;
  const std::pair<const char*, PhotoQuery> cases[] = {{"newest", newest},   {"oldest", oldest},
                                                      {"videos", videos},   {"one folder, oldest", folder_oldest},
                                                      {"undated", undated}, {"a window and a snapshot", window}};
  for (const auto& [name, query] : cases) {
    SCOPED_TRACE(name);
    // The limit of 1000 is larger than the library of 300, so this one page is the complete list
    // to compare with.
    const auto whole = row_ids(*list_photos_page(library.db(), query, 0, 1000));
    ASSERT_FALSE(whole.empty());
    // Page after page, each from the last row of the one before, as the grid reads them.
    auto page = *list_photos_page(library.db(), query, 0, 7);
    // The walk ends at the first empty page. Equal lists mean that no item was skipped or repeated
    // where a page ends between equal dates or where the undated items begin.
    std::vector<std::int64_t> walked = row_ids(page);
    while (!page.empty()) {
      // The next page starts strictly after the key, otherwise the last row of each page would
      // come twice and the loop would not end.
      page = *list_photos_after(library.db(), query, key_of(page.back()), 7);
      for (const auto& row : page) walked.push_back(row.id);
    }
    EXPECT_EQ(walked, whole);
  }
}

TEST(ListingKeys, ADeepPageByKeyCostsWhatAShallowOneDoes) {
  // The same page near the end of a small and of a ten times larger library: by offset the larger
  // walks ten times the rows, by key about as many steps as the smaller.
  // (The whole library's deep pages by offset start from their day now; one folder's still walk.)
  std::int64_t by_key[2] = {};
  std::int64_t by_offset[2] = {};
  const std::int64_t sizes[2] = {400, 4000};
  for (int i = 0; i < 2; ++i) {
    FilledLibrary library(sizes[i]);
    const PhotoQuery newest;
    // This leaves 100 items from the offset to the end in both libraries, at 300 of 400 and at
    // 3900 of 4000.
    const std::int64_t offset = *count_filtered_photos(library.db(), newest) - 100;
    // The row just before the page supplies the key. It is read outside the measured work, so its
    // own walk does not count.
    const auto before = *list_photos_page(library.db(), newest, offset - 1, 1);
    ASSERT_EQ(before.size(), 1u);
    by_key[i] =
        library.vm_steps([&] { ASSERT_TRUE(list_photos_after(library.db(), newest, key_of(before[0]), 50).ok()); });
    PhotoQuery folder;
    folder.folder_id = 1;
    // Half of the items are in the folder, so the offsets are 100 and 1900.
    const std::int64_t folder_offset = *count_filtered_photos(library.db(), folder) - 100;
    by_offset[i] =
        library.vm_steps([&] { ASSERT_TRUE(list_photos_page(library.db(), folder, folder_offset, 50).ok()); });
  }
  // This is the check of the measurement itself. If the walk by offset did not show in the steps,
  // the small cost by key in the next line would prove nothing.
  EXPECT_GT(by_offset[1], by_offset[0] * 5) << "the counters do not see the offset's walk";
  // The library is ten times larger, so a factor of 2 leaves room for a deeper index but not for a
  // walk over the rows.
  EXPECT_LT(by_key[1], by_key[0] * 2);
}

// A library of `count` items an hour apart, with `undated` undated items among them and every
// thirteenth a duplicate copy or hidden, which the listing leaves out.
std::unique_ptr<FilledLibrary> hourly_library(std::int64_t count, std::int64_t undated) {
  // A library of 0 still gets one photo, because the recursion gives its first number before it
  // tests the limit. The folders are what is wanted here, and the photo is deleted before the new
  // rows go in.
  auto library = std::make_unique<FilledLibrary>(0);
  ConnectionGuard guard(library->db());
  // With 3000 items and 40 undated, each 75th item has no date: 75, 150 and on to 3000. For 0
  // undated the divisor is held at 1, and the second condition then lets no item through. The
  // other items get different hours, since 7919 has no common factor with the sizes used here.
  testing::exec(guard.connection(),
                "DELETE FROM photos; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                    std::to_string(count) +
                    ") INSERT INTO photos(id, folder_id, path, size, mtime, taken_at, dup, hidden) SELECT i, 1, "
                    "'/lib/' || i || '.jpg', 100, 1000, CASE WHEN i % (" +
                    std::to_string(count) + " / " + std::to_string(std::max<std::int64_t>(undated, 1)) +
                    ") = 0 AND i / (" + std::to_string(count) + " / " +
                    std::to_string(std::max<std::int64_t>(undated, 1)) + ") <= " + std::to_string(undated) +
                    " THEN NULL ELSE 1500000000 + (i * 7919) % " + std::to_string(count) +
                    " * 3600 END, i % 13 = 0, i % 26 = 1 FROM n;");
  return library;
}

// The page the plain offset gives, as every page was once read.
std::vector<std::int64_t> offset_page(LibraryDb& db, SortOrder order, std::int64_t offset, std::int64_t limit) {
  // Walks the rows in plain SQL with the terms and the order written out, so the expected page
  // does not depend on the code under test.
  ConnectionGuard guard(db);
  return query_i64_column(guard.connection(),
                          std::string("SELECT id FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0 ORDER BY ") +
                              (order == SortOrder::Newest ? "taken_at IS NULL, taken_at DESC, id DESC"
                                                          : "taken_at IS NULL, taken_at ASC, id ASC") +
                              " LIMIT ?1 OFFSET ?2",
                          {limit, offset})
      .value();
}

// A page deep in the whole library is read from the start of the day that holds it and is the
// page of the offset: at each edge of a day, across into the undated items, past the end, in both
// orders, after a change the kept counts follow, and with a date no day holds.
TEST(ListingKeys, DeepPagesOfTheWholeLibraryAreThePagesOfTheOffset) {
  auto library = hourly_library(3000, 40);
  LibraryDb& db = library->db();
  // Counted once for the three checks. The changes between them touch the dates and neither dup
  // nor hidden, so the number stays right.
  const std::int64_t listed = *count_filtered_photos(db, PhotoQuery{});
  const auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    for (const SortOrder order : {SortOrder::Newest, SortOrder::Oldest}) {
      PhotoQuery query;
      query.order = order;
      PhotoQuery snapshot = query;
      // The largest id limits nothing, so the query with it must give the same pages as the one
      // without.
      snapshot.max_id = *select_max_photo_id(db);
      // The last offsets lie around the step into the undated items and at the end of the list.
      // From `listed` on, a page has to be empty.
      for (const std::int64_t offset : {std::int64_t{0}, std::int64_t{1999}, std::int64_t{2000}, std::int64_t{2001},
                                        std::int64_t{2023}, std::int64_t{2024}, std::int64_t{2300}, listed - 60,
                                        listed - 40, listed - 39, listed - 1, listed, listed + 5})
        for (const std::int64_t limit : {std::int64_t{1}, std::int64_t{25}, std::int64_t{200}}) {
          SCOPED_TRACE(std::to_string(offset) + " " + std::to_string(limit));
          const auto want = offset_page(db, order, offset, limit);
          EXPECT_EQ(row_ids(*list_photos_page(db, query, offset, limit)), want);
          EXPECT_EQ(row_ids(*list_photos_page(db, snapshot, offset, limit)), want);
        }
    }
  };
  check("as filled");
  {
    ConnectionGuard guard(db);
    // One day is added to each eleventh item, which moves it to another group; an item without a
    // date stays without one. Items 5 and 6 lose their date and go to the end of the list.
    testing::exec(guard.connection(),
                  "UPDATE photos SET taken_at = taken_at + 86400 WHERE id % 11 = 0; UPDATE photos SET taken_at = "
                  "NULL WHERE id IN (5, 6)");
  }
  check("after a change");
  {
    ConnectionGuard guard(db);
    // The item has a date, so it sorts among the dated ones, last of them when the newest come
    // first. date() has no day for it, however, so the count of the days cannot place it.
    testing::exec(guard.connection(), "UPDATE photos SET taken_at = -300000000000 WHERE id = 7");
  }
  check("with a date before the calendar");
}

TEST(ListingKeys, ADeepPageOfTheWholeLibraryByOffsetCostsWhatAShallowOneDoes) {
  // The same page near the end of a library and of one four times larger: by offset the larger
  // walked four times the rows.
  std::int64_t steps[2] = {};
  const std::int64_t sizes[2] = {3000, 12000};
  for (int i = 0; i < 2; ++i) {
    auto library = hourly_library(sizes[i], 20);
    const PhotoQuery newest;
    // The count has made the kept day counts, which the page then reads as they are.
    const std::int64_t offset = *count_filtered_photos(library->db(), newest) - 300;
    steps[i] = library->vm_steps([&] { ASSERT_TRUE(list_photos_page(library->db(), newest, offset, 200).ok()); });
  }
  // Four times the rows may cost less than twice the steps, so neither the days before the page
  // nor its items may be walked one by one.
  EXPECT_LT(steps[1], steps[0] * 2) << steps[0] << " " << steps[1];
}

TEST(ListingKeys, TheGridsSnapshotOfTheLargestIdCountsLikeTheWholeLibrary) {
  // After a change, the count and day groups of a view whose max id limits nothing follow the kept
  // day counts, as the whole library's do, where reading every row grew with the library.
  std::int64_t steps[2] = {};
  const std::int64_t sizes[2] = {400, 4000};
  for (int i = 0; i < 2; ++i) {
    FilledLibrary library(sizes[i]);
    PhotoQuery snapshot;
    // Taken from the filled library, so the limit lets every row through, just as the whole
    // library's query does.
    snapshot.max_id = *select_max_photo_id(library.db());
    // These reads come before the change on purpose, so that the measured ones meet counts that
    // were made earlier and have to follow an update.
    const auto groups = *list_day_groups_db(library.db(), PhotoQuery{});
    const auto count = *count_filtered_photos(library.db(), PhotoQuery{});
    {
      index::ConnectionGuard guard(library.db());
      // One second more leaves item 1 within its day, at 2461 instead of 2460, so the groups and
      // the count must come out as they were.
      testing::exec(guard.connection(), "UPDATE photos SET taken_at = taken_at + 1 WHERE id = 1");
    }
    // The steps include the whole library's groups, so neither of the two forms may grow with the
    // rows.
    steps[i] = library.vm_steps([&] {
      EXPECT_EQ(*list_day_groups_db(library.db(), snapshot), *list_day_groups_db(library.db(), PhotoQuery{}));
      EXPECT_EQ(*count_filtered_photos(library.db(), snapshot), count);
    });
    EXPECT_EQ(groups.size(), list_day_groups_db(library.db(), snapshot)->size());
  }
  EXPECT_LT(steps[1], steps[0] * 2);
}

// The plain form of a search view's listing: every item of the view tested against its hits,
// kept as rows or given by a condition.
std::vector<std::int64_t> searched_ids(LibraryDb& db, std::string_view tail,
                                       std::string_view shown = "dup = 0 AND hidden = 0") {
  // The caller gives the end of the statement, such as the order, and the terms for the items
  // shown. The hits must already be set, because the condition is read from the connection.
  ConnectionGuard guard(db);
  const auto condition = search_hits_condition(guard.connection()).value();
  std::string sql = "SELECT id FROM photos WHERE missing = 0 AND ";
  sql += shown;
  sql += " AND ";
  // Hits given by a condition are tested on the row itself. Where there is no condition, the hits
  // are the rows of search_hits.
  sql += condition ? condition->condition : "id IN (SELECT photo_id FROM search_hits)";
  sql += tail;
  return query_i64_column(guard.connection(), sql).value();
}

// The ways a view's hits are set: found photos and a table of them, conditions on the rows, and the
// two together. Each makes `hits` the hits among the library's photos 1 to `count`.
struct HitsCase {
  const char* name;
  // Changes rows of the library as well as its filters, so a case needs a freshly filled library
  // and cannot follow another on the same one.
  std::function<void(LibraryDb&, const std::vector<std::int64_t>& hits)> set;
};

std::string id_list(const std::vector<std::int64_t>& ids) {
  std::string list;
  for (const auto id : ids) list += (list.empty() ? "" : ", ") + std::to_string(id);
  return list;
}

void run_on(LibraryDb& db, const std::string& text) {
  ConnectionGuard guard(db);
  testing::exec(guard.connection(), text);
}

const std::vector<HitsCase>& hits_cases() {
  static const std::vector<HitsCase> cases = {
      {"found photos", [](LibraryDb& db, const auto& hits) { ASSERT_TRUE(set_text_hits(db, hits).ok()); }},
      {"no location",
       [](LibraryDb& db, const auto& hits) {
         // Every photo but the hits gets a location, so the hits are the ones that lack it.
         run_on(db, "UPDATE photos SET gps_lat = 1, gps_lon = 2 WHERE id NOT IN (" + id_list(hits) + ")");
         ASSERT_TRUE(set_missing_filter_db(db, std::string("location")).ok());
       }},
      {"a camera",
       [](LibraryDb& db, const auto& hits) {
         // The filled library names no cameras, so the hits are the only photos with this one.
         run_on(db, "UPDATE photos SET camera = 'Canon EOS 5D' WHERE id IN (" + id_list(hits) + ")");
         ASSERT_TRUE(set_camera_filter_db(db, std::string("vendor:Canon")).ok());
       }},
      {"a camera and no location",
       [](LibraryDb& db, const auto& hits) {
         // The camera's photos the fewer, with a location where they are no hit.
         run_on(db, "UPDATE photos SET camera = 'Canon EOS 5D' WHERE id IN (" + id_list(hits) +
                        ") OR id IN (4, 50, 60); UPDATE photos SET gps_lat = 1, gps_lon = 2 WHERE id NOT IN (" +
                        id_list(hits) + ") AND id % 3 != 1");
         ASSERT_TRUE(set_missing_filter_db(db, std::string("location")).ok());
         ASSERT_TRUE(set_camera_filter_db(db, std::string("vendor:Canon")).ok());
       }},
      {"found photos without a location",
       [](LibraryDb& db, const auto& hits) {
         run_on(db, "UPDATE photos SET gps_lat = 1, gps_lon = 2 WHERE id NOT IN (" + id_list(hits) + ")");
         std::vector<std::int64_t> found = hits;
         // Ids 2, 9, 16 and on to 394 are found as well. Those that are not hits have a location
         // and must drop out again when the two filters meet. An id can be handed over twice this
         // way, as 100 is in the test of a few hits.
         for (std::int64_t id = 2; id < 400; id += 7) found.push_back(id);
         ASSERT_TRUE(set_text_hits(db, found).ok());
         ASSERT_TRUE(set_missing_filter_db(db, std::string("location")).ok());
       }},
  };
  return cases;
}

TEST(ListingKeys, AViewOfAFewHitsCostsItsHitsNotTheLibrary) {
  // Its first page, the page after a key, its count, day groups, whole list, a position and its map
  // points, first asked after the filter was set: each read tested every item of the library
  // against the hits, so it grew with the library.
  const std::vector<std::int64_t> hits{3, 10, 14, 25, 100, 101, 203, 399};
  // The hits end at 399, so they exist in the library of 400 as well as in that of 4000, and a
  // difference in cost comes from the other rows.
  for (const auto& c : hits_cases()) {
    SCOPED_TRACE(c.name);
    std::int64_t steps[2] = {};
    const std::int64_t sizes[2] = {400, 4000};
    for (int i = 0; i < 2; ++i) {
      FilledLibrary library(sizes[i]);
      LibraryDb& db = library.db();
      c.set(db, hits);
      // Gives the map two points to find. In the cases that ask for photos without a location
      // these two stop being hits, which is why the results are compared with searched_ids and not
      // with the list of hits.
      run_on(db, "UPDATE photos SET gps_lat = 5, gps_lon = 6 WHERE id IN (25, 101)");
      PhotoQuery search;
      search.search = true;
      std::vector<std::int64_t> page, after, whole, placed;
      std::int64_t count = 0, grouped = 0;
      std::optional<std::int64_t> position;
      // All the reads are summed up in one measurement, so one of them growing with the library is
      // enough to show. A failed ASSERT leaves only the lambda, and the checks after it still run.
      steps[i] = library.vm_steps([&] {
        page = row_ids(*list_photos_page(db, search, 0, 50));
        const auto first = *list_photos_page(db, search, 0, 2);
        ASSERT_EQ(first.size(), 2u);
        after = row_ids(*list_photos_after(db, search, key_of(first.back()), 50));
        count = *count_filtered_photos(db, search);
        const auto groups = *list_day_groups_db(db, search);
        for (const auto& group : groups) grouped += group.count;
        whole = *list_filtered_photo_ids(db, search);
        position = *photo_position_in_list(db, search, page.back());
        const auto points = *list_geo_points_db(db, search);
        for (const auto& point : points) placed.push_back(point.id);
      });
      EXPECT_EQ(page, searched_ids(db, " ORDER BY taken_at IS NULL, taken_at DESC, id DESC"));
      EXPECT_FALSE(page.empty());
      // The key was that of the second row, so the page after it is the first page without its
      // first two rows.
      EXPECT_EQ(after, std::vector<std::int64_t>(page.begin() + 2, page.end()));
      // The limit of 50 is above the number of hits, so the first page already holds the whole
      // view.
      EXPECT_EQ(count, static_cast<std::int64_t>(page.size()));
      EXPECT_EQ(grouped, count);
      EXPECT_EQ(whole, page);
      // The last row asked for is at the count less one, as positions start at 0.
      EXPECT_EQ(position, count - 1);
      EXPECT_EQ(placed, searched_ids(db, " AND gps_lat IS NOT NULL AND gps_lon IS NOT NULL ORDER BY id"));
    }
    EXPECT_LT(steps[1], steps[0] * 2) << steps[0] << " " << steps[1];
  }
}

TEST(ListingKeys, MapPointsCostTheirPointsNotTheLibrary) {
  // The same located items (a third of the first 400) among 400 and among 4000: each view's points are read in id order
  // from the entries of the located items alone. They were read along a list index that holds
  // every item, each looked up in the table and the whole sorted by id.
  PhotoQuery folder, videos, span, undated;
  folder.folder_id = 1;
  videos.kind = core::MediaKind::Video;
  span.since = 0;
  span.until = 3000;
  undated.since = kUndatedOnlySince;
  const std::pair<const char*, PhotoQuery> views[] = {
      {"whole library", {}}, {"one folder", folder}, {"videos", videos}, {"a span", span}, {"undated", undated}};
  for (const bool show_hidden : {false, true}) {
    for (const auto& [what, query] : views) {
      SCOPED_TRACE(std::string(what) + (show_hidden ? ", hidden shown" : ""));
      std::int64_t steps[2] = {};
      std::size_t points[2] = {};
      const std::int64_t sizes[2] = {400, 4000};
      for (int i = 0; i < 2; ++i) {
        FilledLibrary library(sizes[i]);
        // The located items have the same ids in both sizes, 133 of them from 3 to 399. A larger
        // library adds only items without a location.
        run_on(library.db(),
               "UPDATE photos SET gps_lat = id % 90, gps_lon = -(id % 180) WHERE id <= 400 AND id % 3 = 0");
        library.db().set_show_hidden(show_hidden);
        test_support::StatementCostRecorder recorder;
        // The temporary guard ends with this statement, so it is not held while the points are
        // read.
        recorder.watch(ConnectionGuard(library.db())->raw());
        const auto listed = list_geo_points_db(library.db(), query);
        ASSERT_TRUE(listed.ok());
        points[i] = listed->size();
        for (const auto& [text, cost] : recorder.costs()) {
          // Only the statement that reads the points is measured; others that run on the way would
          // blur the comparison.
          if (!text.starts_with("SELECT id, gps_lat, gps_lon")) continue;
          // No sort step may appear, which means the rows already arrive in id order from the
          // index.
          EXPECT_EQ(cost.sorts, 0) << text;
          steps[i] += cost.vm_steps;
        }
      }
      EXPECT_EQ(points[0], points[1]);
      // If the statement's text changed, the filter above would pass over it and count nothing;
      // this line makes that visible.
      EXPECT_GT(steps[0], 0);
      EXPECT_LT(steps[1], steps[0] * 2) << steps[0] << " " << steps[1];
    }
  }
}

TEST(ListingKeys, AViewOfManyHitsListsAsAViewOfAFew) {
  // Where hits are many a page is read along the list index, where few from the hits: page after
  // page, by offset and by key, in both orders, of the library and of one folder, with hidden items
  // shown or not, the two give the one listing.
  std::vector<std::int64_t> hits;
  // Three of four ids are hits, 450 of 600, against the handful in the test before.
  for (std::int64_t id = 1; id <= 600; ++id)
    if (id % 4 != 0) hits.push_back(id);
  struct View {
    const char* name;
    std::optional<std::int64_t> folder;
    bool show_hidden;
    const char* shown;  // the plain form's terms for the items shown
  };
  const View views[] = {{"the library", std::nullopt, false, "dup = 0 AND hidden = 0"},
                        {"the library with hidden items", std::nullopt, true, "dup = 0 AND hidden < 2"},
                        {"one folder", 2, false, "dup = 0 AND hidden = 0 AND folder_id = 2"}};
  for (const auto& c : hits_cases()) {
    SCOPED_TRACE(c.name);
    FilledLibrary library(600);
    LibraryDb& db = library.db();
    // Some of the hits become duplicates or hidden, so the visibility terms and the hits have to
    // work together.
    run_on(db, "UPDATE photos SET dup = 1 WHERE id % 9 = 0; UPDATE photos SET hidden = 1 WHERE id % 11 = 0");
    c.set(db, hits);
    for (const auto& view : views)
      for (const SortOrder order : {SortOrder::Newest, SortOrder::Oldest}) {
        SCOPED_TRACE(std::string(view.name) + (order == SortOrder::Newest ? ", newest" : ", oldest"));
        db.set_show_hidden(view.show_hidden);
        PhotoQuery search;
        search.search = true;
        search.order = order;
        search.folder_id = view.folder;
        const auto whole = *list_filtered_photo_ids(db, search);
        // The plain form gets the same order and the view's own terms, so this comparison covers
        // the content and the sorting. The pages below are then compared with this list.
        EXPECT_EQ(whole, searched_ids(db, std::string(" ORDER BY ") + std::string(order_sql(order)), view.shown));
        // With more than 100 items a page size of 9 gives at least twelve pages, and the positions
        // 0 and 5 used below exist.
        ASSERT_GT(whole.size(), 100u);
        EXPECT_EQ(*count_filtered_photos(db, search), static_cast<std::int64_t>(whole.size()));
        std::vector<std::int64_t> by_offset, by_key;
        // The step equals the page size, so the pages join without a gap or an overlap.
        for (std::int64_t offset = 0; offset < static_cast<std::int64_t>(whole.size()); offset += 9)
          for (const auto id : row_ids(*list_photos_page(db, search, offset, 9))) by_offset.push_back(id);
        EXPECT_EQ(by_offset, whole);
        auto page = *list_photos_page(db, search, 0, 9);
        while (!page.empty()) {
          for (const auto id : row_ids(page)) by_key.push_back(id);
          // The key comes from the last row of the page before, and the empty page after the last
          // item ends the loop.
          page = *list_photos_after(db, search, key_of(page.back()), 9);
        }
        EXPECT_EQ(by_key, whole);
        // The first, the sixth and the last position try both ends of the list as well as its
        // inside.
        EXPECT_EQ(row_ids(*photos_at_positions(db, search, {0, 5, static_cast<std::int64_t>(whole.size()) - 1})),
                  (std::vector<std::int64_t>{whole[0], whole[5], whole.back()}));
      }
    db.set_show_hidden(false);
  }
}

TEST(ListingKeys, AReadOfAFewIdsCostsThoseIdsNotTheLibrary) {
  // The picks, a list of ids, a user tag's or a person's photos, each read in its order or counted:
  // along a list index each read met the few ids by walking every item of the library.
  const std::vector<std::int64_t> few{3, 10, 14, 25, 100, 203, 399};
  using Read = std::function<std::string(LibraryDb&)>;
  // Turns an answer into text in the order it came, so reads with different result types can be
  // compared in one way, and a changed order shows as a difference.
  const auto ids_text = [](const std::vector<std::int64_t>& ids) {
    std::string text;
    for (const auto id : ids) text += std::to_string(id) + " ";
    return text;
  };
  const std::pair<const char*, Read> reads[] = {
      {"the picked records", [&](LibraryDb& db) { return ids_text(row_ids(*list_picked_records(db))); }},
      {"the picked ids", [&](LibraryDb& db) { return ids_text(*list_picked_photo_ids(db)); }},
      {"the picks in the view", [&](LibraryDb& db) { return std::to_string(*count_picked_in_view(db, {})); }},
      {"the photos among ids", [&](LibraryDb& db) { return ids_text(row_ids(*photos_among_ids(db, few, true, 50))); }},
      {"the kinds among ids",
       [&](LibraryDb& db) {
         const auto [photos, videos] = *kind_counts_of_ids(db, few);
         return std::to_string(photos) + " " + std::to_string(videos);
       }},
      {"a user tag's ids", [&](LibraryDb& db) { return ids_text(*ids_with_user_tag(db, "trip")); }},
      {"a user tag's photos", [&](LibraryDb& db) { return ids_text(row_ids(*photos_with_user_tag(db, "trip"))); }},
      {"a person's found points",
       [&](LibraryDb& db) {
         std::vector<std::int64_t> ids;
         for (const auto& point : *find_photo_points(db, std::nullopt, std::nullopt, {7}, std::nullopt))
           ids.push_back(point.id);
         return ids_text(ids);
       }},
      {"the mosaic's chosen tiles",
       [&](LibraryDb& db) {
         std::vector<std::int64_t> ids;
         for (const auto& tile : *mosaic_candidates(db, few)) ids.push_back(tile.id);
         return ids_text(ids);
       }},
  };
  for (const auto& entry : reads) {
    SCOPED_TRACE(entry.first);
    const Read& read = entry.second;
    std::int64_t steps[2] = {};
    std::string answers[2];
    const std::int64_t sizes[2] = {400, 4000};
    for (int i = 0; i < 2; ++i) {
      FilledLibrary library(sizes[i]);
      LibraryDb& db = library.db();
      const std::string list = id_list(few);
      // The picks, the tag and the faces are put on the same few photos in both sizes, so each
      // read has the same rows to find.
      run_on(db, "INSERT INTO picks(photo_id, picked_at) SELECT id, 1 FROM photos WHERE id IN (" + list + ")");
      run_on(db, "INSERT INTO user_tags(photo_id, tag) SELECT id, 'trip' FROM photos WHERE id IN (" + list + ")");
      run_on(db, "INSERT INTO people(id, name, centroid) VALUES (7, 'Ann', x'00')");
      run_on(db,
             "INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) SELECT id, 0, 0, 1, 1, 1, x'00', 7 "
             "FROM photos WHERE id IN (" +
                 list + ")");
      // One of the few ids becomes a duplicate copy, so the reads also meet an item that listings
      // leave out.
      run_on(db, "UPDATE photos SET dup = 1 WHERE id = 14");
      // The rows above are written before the measurement, so the steps are those of the read
      // alone.
      steps[i] = library.vm_steps([&] { answers[i] = read(db); });
    }
    // The few photos are the same rows in both libraries, so their answers must agree; otherwise a
    // low cost could come from a read that missed some.
    EXPECT_EQ(answers[0], answers[1]);
    // Ten times the photos may not even double the steps, which a walk along a list index would
    // do.
    EXPECT_LT(steps[1], steps[0] * 2) << steps[0] << " " << steps[1];
  }
}

}  // namespace
}  // namespace moxel::index
