/*
 * Checks the counts that selection_summary gives for each facet under a view and a set of chosen
 * filters. A small hand-made library pins exact numbers; larger generated ones compare the summary
 * with plain SQL statements that count over the scope's ids. A second fixture also compares the
 * tally tables inside the database with fresh counts after many kinds of change, and checks that
 * the whole-library summary does not grow dearer with size. Tests change the shared filters step
 * by step, so the order of statements inside a test matters.
 */
#include "index/facet_counts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "index/analysis_results.hpp"
#include "index/filter_hits.hpp"
#include "index/hidden_marks.hpp"
#include "index/undo/undo_recording.hpp"
#include "index/undo/undo_replay.hpp"
#include "library_fixture.hpp"
#include "recorded_hiding.hpp"
#include "support/id_set_plans.hpp"
#include "support/statement_costs.hpp"

namespace moxel::index {
namespace {

using testing::LibraryTest;

// Five photos are enough to tell the rules apart: one with two tags of a group and two faces of
// one person, one video, one without date or camera, one with half a location and one hidden. The
// derived fixture starts from the same five.
class FacetCountsTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    a_ = add_folder_row("/pics/a");
    b_ = add_folder_row("/pics/b");
    // Folder a: photos 1 (dog, cat; Nikon; person 1), 2 (dog; video), 3 (no date, no camera).
    // Folder b: 4 (beach; Canon; person 1 and 2), 5 hidden.
    p1_ = add_photo(a_, "/pics/a/1.jpg", 1000);
    p2_ = add_photo(a_, "/pics/a/2.mp4", 2000, 1);
    p3_ = add_photo(a_, "/pics/a/3.jpg", std::nullopt);
    p4_ = add_photo(b_, "/pics/b/4.jpg", 3000);
    p5_ = add_photo(b_, "/pics/b/5.jpg", 4000);
    sql("UPDATE photos SET camera = 'NIKON CORPORATION NIKON D750', gps_lat = 1, gps_lon = 2 WHERE id = " +
        std::to_string(p1_));
    // Only a latitude is set: half a location counts as none, which makes this the third visible
    // photo without one.
    sql("UPDATE photos SET camera = 'Canon Canon EOS 5D Mark IV', gps_lat = 1 WHERE id = " + std::to_string(p4_));
    sql("UPDATE photos SET hidden = 1, camera = 'SONY ILCE-7M3' WHERE id = " + std::to_string(p5_));
    for (auto [photo, tag] : {std::pair{p1_, "dog"}, {p1_, "cat"}, {p2_, "dog"}, {p4_, "beach"}, {p5_, "dog"}})
      sql("INSERT INTO photo_tags(photo_id, tag, score) VALUES (" + std::to_string(photo) + ", '" + tag + "', 0.9)");
    sql("INSERT INTO people(id, name, centroid) VALUES (1, 'Ann', x''), (2, NULL, x'')");
    for (auto [photo, person] : {std::pair{p1_, 1}, {p1_, 1}, {p4_, 1}, {p4_, 2}})
      sql("INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) VALUES (" + std::to_string(photo) +
          ", 0, 0, 1, 1, 1, x'', " + std::to_string(person) + ")");
    filters_.tag_groups = {{"dog", "cat"}, {"beach"}, {"cake"}};
  }

  // The rows of `text` with the scope's id query in the place of {scope}, each value as text.
  std::vector<std::vector<std::string>> rows_over(const std::string& text, const ScopeQuery& q,
                                                  std::vector<NamedValue> extra = {}) {
    std::string statement = text;
    // The text must hold {scope} exactly once: only the first is replaced, and without it find
    // returns npos and replace throws.
    statement.replace(statement.find("{scope}"), 7, q.sql);
    auto params = q.params();
    for (auto& value : extra) params.push_back(std::move(value));
    index::ConnectionGuard guard(db());
    const test_support::TestsOwnStatements reference;
    auto stmt = guard->prepare(statement);
    EXPECT_TRUE(stmt.ok()) << statement;
    EXPECT_TRUE(stmt->bind_named(params).ok());
    std::vector<std::vector<std::string>> out;
    while (*stmt->step()) {
      std::vector<std::string> row;
      row.reserve(static_cast<std::size_t>(stmt->column_count()));
      // Values are copied to strings before the next step, which would invalidate SQLite's text. A
      // NULL becomes the word NULL.
      for (int c = 0; c < stmt->column_count(); ++c)
        row.push_back(stmt->column_type(c) == ColumnType::Null ? "NULL" : std::string(stmt->column_text_unchecked(c)));
      out.push_back(std::move(row));
    }
    return out;
  }

  FacetCounts summary(const ScopeView& view) {
    auto counts = selection_summary(db(), view, filters_);
    EXPECT_TRUE(counts.ok()) << (counts.ok() ? "" : counts.error().detail());
    return counts.ok() ? *counts : FacetCounts{};
  }

  std::int64_t a_ = 0, b_ = 0, p1_ = 0, p2_ = 0, p3_ = 0, p4_ = 0, p5_ = 0;
  FacetFilters filters_;

  // Each count straight from the statement that defines it over the scope's id list.
  FacetCounts counted_over_ids(const ScopeView& view, const FacetFilters& f) {
    // This is the reference the summary is held to. It leaves people empty, so callers must keep
    // people out of the comparison. camera_norm has to be rebuilt first, or cameras it does not
    // know yet drop out of the join below.
    const bool show_hidden = db().show_hidden();
    // A true flag leaves that narrowing out, so each facet passes true for its own and false for
    // the others. A chosen tag dog, for example, narrows the folder counts but not the tag counts.
    // Person and user tag have no flag and narrow every count made here.
    const auto scope = [&](bool folder, bool kind, bool dates, bool tag, bool camera, bool missing) {
      ScopeFilters chosen;
      if (!tag) chosen.tag = f.tag;
      chosen.person = f.person;
      if (!camera) chosen.camera = f.camera;
      if (!missing) chosen.missing = f.missing;
      chosen.utag = f.utag;
      return build_scope_query(view, folder, kind, dates, chosen, show_hidden);
    };
    FacetCounts counts;
    for (const auto& row : rows_over("SELECT kind, COUNT(*) FROM photos WHERE id IN ({scope}) GROUP BY kind",
                                     scope(false, true, false, false, false, false)))
      (row[0] == "1" ? counts.videos : counts.photos) += std::stoll(row[1]);
    for (const auto& row :
         rows_over("SELECT folder_id, COUNT(*) FROM photos WHERE id IN ({scope}) GROUP BY folder_id ORDER BY folder_id",
                   scope(true, false, false, false, false, false)))
      counts.folders.emplace_back(std::stoll(row[0]), std::stoll(row[1]));
    for (const auto& row :
         rows_over("SELECT tag, COUNT(*) FROM photo_tags WHERE photo_id IN ({scope}) GROUP BY tag ORDER "
                   "BY CAST(tag AS BLOB)",
                   scope(false, false, false, true, false, false)))
      counts.tags.emplace_back(row[0], std::stoll(row[1]));
    for (const auto& group : f.tag_groups) {
      // Starting with an empty literal lets each label follow with a comma and keeps the IN list
      // valid for a group without labels.
      std::string labels = "''";
      for (const auto& label : group) labels += ", '" + label + "'";
      counts.tag_groups.push_back(std::stoll(rows_over(
          "SELECT COUNT(DISTINCT photo_id) FROM photo_tags WHERE tag IN (" + labels + ") AND photo_id IN ({scope})",
          scope(false, false, false, true, false, false))[0][0]));
    }
    std::vector<std::int64_t> dates;
    for (const auto& row : rows_over("SELECT taken_at FROM photos WHERE taken_at IS NOT NULL AND id IN ({scope})",
                                     scope(false, false, f.trip_dates, false, false, false)))
      dates.push_back(std::stoll(row[0]));
    // count_in_windows searches by halving, so the dates must be in order, and the statement above
    // does not sort them.
    std::sort(dates.begin(), dates.end());
    counts.trips = count_in_windows(dates, f.trip_windows);
    // recent_since is read without a check, so callers must set it. The view's date range is left
    // out here, since this facet is a date choice itself.
    counts.recent = std::stoll(
        rows_over("SELECT COUNT(*) FROM photos WHERE taken_at >= :recent_since AND id IN ({scope})",
                  scope(false, false, true, false, false, false), {{":recent_since", *f.recent_since}})[0][0]);
    // The scope is tested inside CASE and not in WHERE, so a camera with no photo in scope is
    // still listed, with 0. The candidates come from photos that are present, not duplicates and
    // with hidden below 2, whatever filters are chosen.
    for (const auto& row :
         rows_over("SELECT n.vendor, n.name, COUNT(CASE WHEN p.id IN ({scope}) THEN 1 END) AS cnt FROM "
                   "photos p JOIN camera_norm n ON n.raw = p.camera WHERE p.missing = 0 AND p.dup = 0 AND "
                   "p.hidden < 2 GROUP BY n.vendor, n.name ORDER BY cnt DESC, n.name",
                   scope(false, false, false, false, true, false)))
      counts.cameras.emplace_back(row[0], row[1], std::stoll(row[2]));
    counts.no_location = std::stoll(
        rows_over("SELECT COUNT(*) FROM photos WHERE (gps_lat IS NULL OR gps_lon IS NULL) AND id IN ({scope})",
                  scope(false, false, false, false, false, true))[0][0]);
    return counts;
  }
};

using IdCounts = std::vector<std::pair<std::int64_t, std::int64_t>>;
using TagCounts = std::vector<std::pair<std::string, std::int64_t>>;
using Cameras = std::vector<std::tuple<std::string, std::string, std::int64_t>>;

TEST_F(FacetCountsTest, EmptyLibraryGivesZeroesOfEveryShape) {
  sql("DELETE FROM photos");
  // With two windows and three tag groups the result keeps one zero for each, so its positions
  // still match the request when nothing is counted.
  filters_.trip_windows = {{0, 10}, {5, 6}};
  filters_.recent_since = 0;
  const auto counts = summary({});
  EXPECT_EQ(counts.photos + counts.videos + counts.recent + counts.no_location, 0);
  EXPECT_TRUE(counts.folders.empty() && counts.tags.empty() && counts.people.empty() && counts.cameras.empty());
  EXPECT_EQ(counts.tag_groups, (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ(counts.trips, (std::vector<std::int64_t>{0, 0}));
  EXPECT_TRUE(counts.tag_group_names.empty());
}

TEST_F(FacetCountsTest, WholeLibraryLeavesHiddenOutExceptAsCameraCandidates) {
  const auto counts = summary({});
  // Photos 1, 3 and 4 are the images and 2 is the video; 5 is hidden and shows only in the camera
  // list, where Sony has 0.
  EXPECT_EQ(counts.photos, 3);
  EXPECT_EQ(counts.videos, 1);
  EXPECT_EQ(counts.folders, (IdCounts{{a_, 3}, {b_, 1}}));
  EXPECT_EQ(counts.tags, (TagCounts{{"beach", 1}, {"cat", 1}, {"dog", 2}}));
  // Photo 1 has both dog and cat: it counts once in their group.
  EXPECT_EQ(counts.tag_groups, (std::vector<std::int64_t>{2, 1, 0}));
  EXPECT_EQ(counts.people, (IdCounts{{1, 2}, {2, 1}}));
  EXPECT_TRUE(counts.trips.empty());
  EXPECT_EQ(counts.recent, 0);
  EXPECT_EQ(counts.cameras,
            (Cameras{{"Canon", "Canon EOS 5D Mark IV", 1}, {"Nikon", "Nikon D750", 1}, {"Sony", "Sony ILCE-7M3", 0}}));
  EXPECT_EQ(counts.no_location, 3);
}

// A camera stored as its model alone with its maker's prefix ("ILCE-6000") is listed under its
// maker, and the maker's choice finds it.
TEST_F(FacetCountsTest, ACameraStoredAsItsModelAloneHasItsMaker) {
  sql("UPDATE photos SET camera = 'ILCE-6000' WHERE id = " + std::to_string(p3_));
  // With three cameras at 1 the displayed name decides, not the maker: Ilce 6000 stands between
  // Canon and Nikon.
  EXPECT_EQ(summary({}).cameras, (Cameras{{"Canon", "Canon EOS 5D Mark IV", 1},
                                          {"Sony", "Ilce 6000", 1},
                                          {"Nikon", "Nikon D750", 1},
                                          {"Sony", "Sony ILCE-7M3", 0}}));
  // The vendor: prefix chooses all cameras of a maker. Both Sony photos match, but photo 5 is
  // hidden, so the count is 1.
  filters_.camera = "vendor:Sony";
  const auto counts = summary({});
  EXPECT_EQ(counts.photos + counts.videos, 1);
  EXPECT_EQ(counts.folders, (IdCounts{{a_, 1}}));
}

// Each facet's own chosen value is left out of its count; the other chosen values hold.
TEST_F(FacetCountsTest, EachFacetLeavesOutItsOwnValue) {
  ScopeView view;
  view.kind = core::MediaKind::Video;
  view.folder_id = a_;
  auto counts = summary(view);
  EXPECT_EQ(counts.photos, 2);
  EXPECT_EQ(counts.videos, 1);
  EXPECT_EQ(counts.folders, (IdCounts{{a_, 1}}));  // videos only, every folder
  EXPECT_EQ(counts.tags, (TagCounts{{"dog", 1}}));

  filters_.tag = "beach";
  counts = summary({});
  EXPECT_EQ(counts.tags, (TagCounts{{"beach", 1}, {"cat", 1}, {"dog", 2}}));
  EXPECT_EQ(counts.photos + counts.videos, 1);

  // Clears every chosen value but keeps the tag groups; the new object is built before it is
  // assigned, so filters_ can be read on the right.
  filters_ = {.tag_groups = filters_.tag_groups};
  filters_.person = 2;
  counts = summary({});
  EXPECT_EQ(counts.people, (IdCounts{{1, 2}, {2, 1}}));
  EXPECT_EQ(counts.folders, (IdCounts{{b_, 1}}));

  filters_.person.reset();
  filters_.camera = "Nikon D750";
  counts = summary({});
  EXPECT_EQ(counts.cameras,
            (Cameras{{"Canon", "Canon EOS 5D Mark IV", 1}, {"Nikon", "Nikon D750", 1}, {"Sony", "Sony ILCE-7M3", 0}}));
  EXPECT_EQ(counts.photos, 1);
  filters_.camera = "vendor:Canon";
  EXPECT_EQ(summary({}).folders, (IdCounts{{b_, 1}}));

  filters_.camera.reset();
  filters_.missing = "location";
  counts = summary({});
  EXPECT_EQ(counts.no_location, 3);
  EXPECT_EQ(counts.photos + counts.videos, 3);
  // If this value narrowed to photos without a date, only photo 3 would be left, and the location
  // filter would leave photos 3 and 4; the 3 here means nothing was narrowed.
  filters_.missing = "date";  // only "location" filters
  EXPECT_EQ(summary({}).photos, 3);
}

TEST_F(FacetCountsTest, TripsAndRecentAgainstTheDateRange) {
  // The dated visible photos are at 1000, 2000 and 3000. Windows include their start and exclude
  // their end, so 3001 is needed to take in 3000, and the window from 3000 to 3000 is empty.
  filters_.trip_windows = {{1000, 2000}, {1000, 3001}, {3000, 3000}, {3000, 1000}, {5000, 6000}};
  filters_.recent_since = 2000;
  ScopeView view;
  view.since = 2500;
  auto counts = summary(view);
  // Without trip dates the scope's range holds; a window ending before its start counts 0.
  EXPECT_EQ(counts.trips, (std::vector<std::int64_t>{0, 1, 0, 0, 0}));
  // 2000 and 3000 reach recent_since; the view's start at 2500 would have left one.
  EXPECT_EQ(counts.recent, 2);  // counted without the range
  filters_.trip_dates = true;
  counts = summary(view);
  // Now the range is ignored: 1000 alone falls in the first window, since 2000 is its open end,
  // and all three fall in the second.
  EXPECT_EQ(counts.trips, (std::vector<std::int64_t>{1, 3, 0, 0, 0}));
}

TEST_F(FacetCountsTest, UserTagFilterAndShowHidden) {
  sql("INSERT INTO picks(photo_id, picked_at) VALUES (" + std::to_string(p2_) + ", 1)");
  filters_.utag = core::UserTagFilter::picked();
  auto counts = summary({});
  EXPECT_EQ(counts.photos, 0);
  EXPECT_EQ(counts.videos, 1);
  filters_.utag.reset();
  // Showing hidden photos brings in photo 5: a fourth photo, a third dog, and Sony at 1, so all
  // cameras tie and Canon leads by name.
  db().set_show_hidden(true);
  counts = summary({});
  EXPECT_EQ(counts.photos, 4);
  EXPECT_EQ(counts.cameras.front(),
            (std::tuple<std::string, std::string, std::int64_t>{"Canon", "Canon EOS 5D Mark IV", 1}));
  EXPECT_EQ(counts.tags, (TagCounts{{"beach", 1}, {"cat", 1}, {"dog", 3}}));
}

// The counts are those of the statements that define each facet over its scope's id list, on a
// library of many kinds of item and every combination of chosen values that narrows its scope.
TEST_F(FacetCountsTest, CountsAreThoseOfEachFacetsOwnStatementOverItsScope) {
  const auto source = add_folder_row("/import/src", "source");
  // The moduli differ so that properties fall together in many ways. For i = 66: folder a (66 % 3
  // is 0), no date (66 % 11 is 0), a photo, Nikon, no latitude (66 % 6 is 0), a longitude, not
  // hidden. The camera is NULL for some rows and empty text for others, so both forms of a lacking
  // camera are covered.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) INSERT INTO photos(folder_id, "
      "path, size, mtime, taken_at, kind, camera, gps_lat, gps_lon, hidden) SELECT CASE i % 3 WHEN 0 THEN " +
      std::to_string(a_) + " WHEN 1 THEN " + std::to_string(b_) + " ELSE " + std::to_string(source) +
      " END, '/x/' || i, 1, 1, CASE WHEN i % 11 = 0 THEN NULL ELSE i * 10 END, i % 4 = 0, CASE i % 5 WHEN 0 THEN "
      "NULL WHEN 1 THEN 'NIKON CORPORATION NIKON D750' WHEN 2 THEN 'Canon Canon EOS 5D Mark IV' WHEN 3 THEN "
      "'Canon Canon EOS R5' ELSE '' END, CASE WHEN i % 6 = 0 THEN NULL ELSE 1 END, CASE WHEN i % 9 = 0 THEN NULL "
      "ELSE 2 END, CASE WHEN i % 13 = 0 THEN 1 ELSE 0 END FROM n");
  sql("UPDATE photos SET dup = 1 WHERE id % 17 = 0");
  sql("UPDATE photos SET missing = 1 WHERE id % 19 = 0");
  filters_.trip_windows = {{0, 1000}, {500, 2500}};
  filters_.recent_since = 1500;
  ScopeView narrow;
  narrow.folder_id = b_;
  narrow.kind = core::MediaKind::Photo;
  narrow.since = 400;
  narrow.until = 2600;
  ScopeView sources;
  sources.folder_id = source;
  // Every photo here with both coordinates sits at 1, 2, inside the box, so the box drops just
  // those without a location; max_id then cuts the later ones.
  ScopeView box;
  box.bounds = core::Bounds{0, 0, 3, 3};
  box.max_id = 250;
  FacetFilters camera = filters_;
  camera.camera = "vendor:Canon";
  FacetFilters no_place = filters_;
  no_place.missing = "location";
  FacetFilters dog = filters_;
  dog.tag = "dog";
  dog.trip_dates = true;
  const std::tuple<const char*, ScopeView, FacetFilters, bool> cases[] = {
      {"whole library", {}, filters_, false},
      {"folder, kind and dates", narrow, filters_, false},
      {"a source folder", sources, filters_, false},
      {"a box and a snapshot", box, camera, false},
      {"no location, hidden shown", {}, no_place, true},
      {"a tag and trip dates", narrow, dog, true},
  };
  for (const auto& [name, view, chosen, show_hidden] : cases) {
    SCOPED_TRACE(name);
    db().set_show_hidden(show_hidden);
    // The guard ends with the lambda, giving the connection back before the counts below take it.
    // A failed ASSERT_TRUE leaves only the lambda, not the test.
    auto guard_camera = [&] {
      index::ConnectionGuard guard(db());
      ASSERT_TRUE(rebuild_camera_norm(guard.connection()).ok());
    };
    guard_camera();
    const FacetCounts expected = counted_over_ids(view, chosen);
    auto counts = selection_summary(db(), view, chosen);
    ASSERT_TRUE(counts.ok()) << counts.error().detail();
    EXPECT_EQ(counts->photos, expected.photos);
    EXPECT_EQ(counts->videos, expected.videos);
    auto folders = expected.folders;
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(counts->folders, folders);
    EXPECT_EQ(counts->trips, expected.trips);
    EXPECT_EQ(counts->recent, expected.recent);
    EXPECT_EQ(counts->cameras, expected.cameras);
    EXPECT_EQ(counts->no_location, expected.no_location);
  }
}

// The facet counts kept by the file's triggers, against counting the photos afresh, after every
// kind of change: stores of automatic tags, hides with their undo and redo, moves, marks, changed
// camera, kind and location, deleted photos and tags. And the counts of a plain scope, and of the
// others, against the straightforward count over the scope's ids.
class KeptFacetCountsTest : public FacetCountsTest {
 protected:
  // Turns a whole result into one string, a bar after each value and a line for each row, so two
  // statements agree only if values, column order and row order do. Both sides therefore need an
  // ORDER BY that fixes every row's place.
  std::string text_rows(const std::string& text) {
    index::ConnectionGuard guard(db());
    auto stmt = guard->prepare(text);
    EXPECT_TRUE(stmt.ok()) << text;
    std::string out;
    while (*stmt->step()) {
      for (int c = 0; c < stmt->column_count(); ++c)
        out += (stmt->column_type(c) == ColumnType::Null ? "NULL" : std::string(stmt->column_text_unchecked(c))) + "|";
      out += "\n";
    }
    return out;
  }

  void expect_kept_counts_as_counted_afresh() {
    // Rows that fell to 0 are passed over, as counting afresh never yields them. SELECT * ties the
    // column order of facet_tally to the list on the other side, and a NULL camera is tallied
    // together with an empty one.
    EXPECT_EQ(
        text_rows("SELECT * FROM facet_tally WHERE n <> 0 ORDER BY 1, 2, 3, 4, 5, 6, 7"),
        text_rows("SELECT folder_id, kind, coalesce(camera, ''), hidden, dup, missing, (gps_lat IS NULL OR "
                  "gps_lon IS NULL), COUNT(*) FROM photos GROUP BY 1, 2, 3, 4, 5, 6, 7 ORDER BY 1, 2, 3, 4, 5, 6, "
                  "7"));
    // Each photo names the set of its tags now, and the sets are counted by the photos' marks.
    EXPECT_EQ(text_rows("SELECT photos.id, tag_set_names.tags FROM photos LEFT JOIN tag_set_names ON "
                        "tag_set_names.id = photos.tag_set ORDER BY photos.id"),
              text_rows("SELECT id, (SELECT group_concat(tag, char(31)) FROM (SELECT tag FROM photo_tags WHERE "
                        "photo_id = photos.id ORDER BY tag)) FROM photos ORDER BY id"));
    // Only the sets some photo has are named: none of those a photo passed through on its way.
    EXPECT_EQ(text_rows("SELECT tags FROM tag_set_names ORDER BY tags"),
              text_rows("SELECT DISTINCT tags FROM (SELECT (SELECT group_concat(tag, char(31)) FROM (SELECT tag FROM "
                        "photo_tags WHERE photo_id = photos.id ORDER BY tag)) AS tags FROM photos) WHERE tags IS NOT "
                        "NULL ORDER BY tags"));
    // Unlike for facet_tally, no zero rows are filtered: a row here has to go when its last photo
    // leaves. Photos whose tag_set is NULL are in no row.
    EXPECT_EQ(text_rows("SELECT * FROM tag_sets ORDER BY 1, 2, 3, 4, 5, 6"),
              text_rows("SELECT tag_set, kind, hidden, dup, missing, (gps_lat IS NULL OR gps_lon IS NULL), COUNT(*) "
                        "FROM photos WHERE tag_set IS NOT NULL GROUP BY 1, 2, 3, 4, 5, 6 ORDER BY 1, 2, 3, 4, 5, 6"));
  }

  void expect_every_scope_as_counted_over_ids() {
    ScopeView folder;
    folder.folder_id = b_;
    ScopeView videos;
    videos.kind = core::MediaKind::Video;
    ScopeView snapshot;
    // The highest id covers every photo, so this snapshot must count like the whole library, while
    // a limit of 150 really cuts some off.
    snapshot.max_id = value("SELECT MAX(id) FROM photos");
    ScopeView older;
    older.max_id = 150;
    ScopeView dated;
    dated.since = 500;
    FacetFilters camera = filters_;
    camera.camera = "vendor:Canon";
    FacetFilters no_place = filters_;
    no_place.missing = "location";
    FacetFilters dog = filters_;
    dog.tag = "dog";
    FacetFilters person = filters_;
    person.person = 1;
    ScopeView source;
    source.folder_id = source_;
    FacetFilters trip = filters_;
    trip.trip_dates = true;
    const std::tuple<const char*, ScopeView, FacetFilters, bool> cases[] = {
        {"whole library", {}, filters_, false},
        {"whole library, hidden shown", {}, filters_, true},
        {"the grid's snapshot", snapshot, filters_, false},
        {"an older snapshot", older, filters_, false},
        {"one folder", folder, filters_, false},
        {"videos", videos, filters_, true},
        {"dates", dated, filters_, false},
        {"camera", {}, camera, false},
        {"no location", {}, no_place, true},
        {"a tag", {}, dog, false},
        {"a person in a folder", folder, person, false},
        {"an import source", source, filters_, false},
        {"an import source, hidden shown", source, camera, true},
        {"a trip's dates", dated, trip, false},
    };
    for (const auto& [name, view, chosen, show_hidden] : cases) {
      SCOPED_TRACE(name);
      db().set_show_hidden(show_hidden);
      {
        // camera_norm is rebuilt each time because the test changes cameras between checks. The
        // inner scope frees the connection before the two counts take their own.
        index::ConnectionGuard guard(db());
        ASSERT_TRUE(rebuild_camera_norm(guard.connection()).ok());
      }
      FacetCounts expected = counted_over_ids(view, chosen);
      auto counts = selection_summary(db(), view, chosen);
      ASSERT_TRUE(counts.ok()) << counts.error().detail();
      // The reference leaves people empty; with them cleared here, the rest can be compared as one
      // value, order included.
      counts->people.clear();
      EXPECT_EQ(*counts, expected);
    }
    db().set_show_hidden(false);
  }

  void expect_both() {
    expect_kept_counts_as_counted_afresh();
    expect_every_scope_as_counted_over_ids();
  }

  // Set by the test before its first check, since the import source scopes read it.
  std::int64_t source_ = 0;
};

TEST_F(KeptFacetCountsTest, FollowEveryChangeAndMatchTheStraightCount) {
  source_ = add_folder_row("/import/src", "source");
  const auto source = source_;
  // No generated photo starts hidden, unlike in the larger library above: hiding comes later
  // through the undo journal, so the triggers meet it as a change to existing rows.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 240) INSERT INTO photos(folder_id, "
      "path, size, mtime, taken_at, kind, camera, gps_lat, gps_lon) SELECT CASE i % 3 WHEN 0 THEN " +
      std::to_string(a_) + " WHEN 1 THEN " + std::to_string(b_) + " ELSE " + std::to_string(source) +
      " END, '/x/' || i, 1, 1, CASE WHEN i % 11 = 0 THEN NULL ELSE i * 10 END, i % 4 = 0, CASE i % 5 WHEN 0 THEN "
      "NULL WHEN 1 THEN 'NIKON CORPORATION NIKON D750' WHEN 2 THEN 'Canon Canon EOS 5D Mark IV' WHEN 3 THEN "
      "'Canon Canon EOS R5' ELSE '' END, CASE WHEN i % 6 = 0 THEN NULL ELSE 1 END, CASE WHEN i % 9 = 0 THEN NULL "
      "ELSE 2 END FROM n");
  const auto all = ids("SELECT id FROM photos ORDER BY id");
  const char* const labels[] = {"dog", "cat", "beach", "cake", "tree"};
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::vector<std::pair<std::string, float>> tags;
    // Label t goes on photo i when (i + t) % (t + 2) is 0. Index 0 gets dog alone, index 1 nothing
    // and index 2 all five, so large, small and empty sets all occur.
    for (std::size_t t = 0; t < std::size(labels); ++t)
      if ((i + t) % (t + 2) == 0) tags.emplace_back(labels[t], 0.5f);
    ASSERT_TRUE(replace_photo_tags(db(), all[i], "clip", "tags", tags).ok());
  }
  filters_.trip_windows = {{0, 1000}, {500, 2500}, {900, 100}};
  filters_.recent_since = 1500;
  expect_both();

  // Tags stored again, some to none.
  for (std::size_t i = 0; i < all.size(); i += 7) {
    // The span's length is i % 2: an even i such as 14 stores no tags, and an odd one such as 7
    // stores cake alone.
    const std::pair<std::string, float> tags[] = {{"cake", 0.4f}, {"dog", 0.3f}};
    ASSERT_TRUE(replace_photo_tags(db(), all[i], "clip", "tags", std::span(tags, i % 2)).ok());
  }
  expect_both();

  // Hidden through the undo journal, undone and done again.
  const std::vector<std::int64_t> hidden(all.begin() + 10, all.begin() + 40);
  ASSERT_TRUE(testing::hide_with_undo(db(), hidden).ok());
  expect_both();
  ASSERT_TRUE(undo_last_action(db()).ok());
  expect_both();
  ASSERT_TRUE(redo_last_action(db()).ok());
  expect_both();

  // Moved, marked, changed.
  sql("UPDATE photos SET folder_id = " + std::to_string(a_) + " WHERE id % 7 = 0");
  sql("UPDATE photos SET dup = 1 WHERE id % 17 = 0");
  sql("UPDATE photos SET missing = 1 WHERE id % 19 = 0");
  sql("UPDATE photos SET kind = 1 - kind WHERE id % 23 = 0");
  // Camera and location change in one statement, so the photo has to leave one tally row and join
  // another that can differ in both columns.
  sql("UPDATE photos SET camera = 'SONY ILCE-7M3', gps_lat = NULL WHERE id % 13 = 0");
  sql("UPDATE photos SET gps_lat = 5, gps_lon = 5 WHERE id % 29 = 0");
  expect_both();

  // Deleted photos and tags.
  sql("DELETE FROM photos WHERE id % 5 = 0");
  // Deletes tag rows directly, past replace_photo_tags, so the sets stay right only if the
  // database itself keeps them.
  sql("DELETE FROM photo_tags WHERE tag = 'tree' AND photo_id % 2 = 0");
  expect_both();

  // A tag row changed in place, to another tag and to another photo.
  sql("UPDATE photo_tags SET tag = 'owl' WHERE tag = 'cake' AND photo_id % 3 = 0");
  // Moving a row changes two photos' sets at once. The subquery skips a target that no longer
  // exists, as from 9 to 10 after the deletion above, and OR IGNORE skips one that already has the
  // tag.
  sql("UPDATE OR IGNORE photo_tags SET photo_id = photo_id + 1 WHERE tag = 'dog' AND photo_id % 4 = 1 AND photo_id + 1 "
      "IN "
      "(SELECT id FROM photos)");
  expect_both();

  // Emptied: nothing is left counted.
  sql("DELETE FROM photos");
  // This counts rows, not the numbers in them, so even a row left at 0 would fail.
  EXPECT_EQ(value("SELECT COUNT(*) FROM facet_tally") + value("SELECT COUNT(*) FROM tag_sets"), 0);
}

// The counts of the whole library cost the same however many photos it holds: they are read from
// the kept counts, the cameras by seeking the facet index. And the photos without a location are
// read from their own index.
TEST_F(KeptFacetCountsTest, WholeLibraryCostsTheSameAtAnySize) {
  // The steps of the whole library's counts, and the plan of the missing-location hits, with
  // `photos` photos in the library.
  const auto cost_at = [&](int photos) {
    // Each size starts from an empty library. The photos repeat the same two cameras, two tags and
    // few locations, so more photos raise the counts but not the number of distinct combinations.
    sql("DELETE FROM photos");
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(photos) +
        ") INSERT INTO photos(folder_id, path, size, mtime, taken_at, camera, gps_lat, gps_lon) SELECT " +
        std::to_string(a_) +
        ", '/x/' || i, 1, 1, i, CASE i % 2 WHEN 0 THEN 'NIKON D750' ELSE 'Canon EOS R5' END, CASE WHEN i % 3 = 0 "
        "THEN NULL ELSE 1 END, 2 FROM n");
    sql("INSERT INTO photo_tags(photo_id, tag, score) SELECT id, CASE id % 3 WHEN 0 THEN 'dog' ELSE 'cat' END, 1 "
        "FROM photos");
    // The raw handle is kept after the guard ends, because selection_summary takes the connection
    // itself while the recorder watches this handle.
    sqlite3* raw = nullptr;
    {
      index::ConnectionGuard guard(db());
      raw = guard->raw();
    }
    test_support::StatementCostRecorder recorder;
    recorder.watch(raw);
    EXPECT_TRUE(selection_summary(db(), {}, filters_).ok());
    return recorder.total().vm_steps;
  };
  const std::int64_t small = cost_at(200);
  const std::int64_t large = cost_at(4000);
  // Twenty times the photos may cost less than one and a half times the steps; reading every photo
  // would make the steps grow with their number. Steps are compared, not time, so the machine's
  // load plays no part.
  EXPECT_LT(large, small * 3 / 2) << small << " steps at 200 photos";

  // A view of them counts its first hits through an index of theirs alone.
  const auto plan = text_rows(
      "EXPLAIN QUERY PLAN SELECT COUNT(*) FROM (SELECT 1 FROM photos WHERE (gps_lat IS NULL OR gps_lon IS NULL) "
      "LIMIT 100)");
  EXPECT_NE(plan.find("idx_photos_no_location"), std::string::npos) << plan;
}

TEST(CountInWindowsTest, HalfOpenWindowsByBinarySearch) {
  const std::vector<std::int64_t> sorted{-5, 0, 0, 10, 20};
  // From 0 to 10 takes the two zeros but not 10, giving 2; from 10 to 11 takes 10 alone. Equal or
  // reversed ends give 0, and the widest range must still count all five without overflow.
  EXPECT_EQ(count_in_windows(sorted, {{0, 10}, {-10, 100}, {0, 0}, {10, 11}, {21, 5}, {INT64_MIN, INT64_MAX}}),
            (std::vector<std::int64_t>{2, 5, 0, 1, 0, 5}));
}

}  // namespace
}  // namespace moxel::index
