#include "index/facet_counts.hpp"

#include <gtest/gtest.h>

#include "library_fixture.hpp"

namespace moxel::index {
namespace {

using testing::LibraryTest;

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

  FacetCounts summary(const ScopeView& view) {
    auto counts = selection_summary(db(), view, filters_);
    EXPECT_TRUE(counts.ok()) << (counts.ok() ? "" : counts.error().detail());
    return counts.ok() ? *counts : FacetCounts{};
  }

  std::int64_t a_ = 0, b_ = 0, p1_ = 0, p2_ = 0, p3_ = 0, p4_ = 0, p5_ = 0;
  FacetFilters filters_;
};

using IdCounts = std::vector<std::pair<std::int64_t, std::int64_t>>;
using TagCounts = std::vector<std::pair<std::string, std::int64_t>>;
using Cameras = std::vector<std::tuple<std::string, std::string, std::int64_t>>;

TEST_F(FacetCountsTest, EmptyLibraryGivesZeroesOfEveryShape) {
  sql("DELETE FROM photos");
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
  filters_.missing = "date";  // only "location" filters
  EXPECT_EQ(summary({}).photos, 3);
}

TEST_F(FacetCountsTest, TripsAndRecentAgainstTheDateRange) {
  filters_.trip_windows = {{1000, 2000}, {1000, 3001}, {3000, 3000}, {3000, 1000}, {5000, 6000}};
  filters_.recent_since = 2000;
  ScopeView view;
  view.since = 2500;
  auto counts = summary(view);
  // Without trip dates the scope's range holds; a window ending before its start counts 0.
  EXPECT_EQ(counts.trips, (std::vector<std::int64_t>{0, 1, 0, 0, 0}));
  EXPECT_EQ(counts.recent, 2);  // counted without the range
  filters_.trip_dates = true;
  counts = summary(view);
  EXPECT_EQ(counts.trips, (std::vector<std::int64_t>{1, 3, 0, 0, 0}));
}

TEST_F(FacetCountsTest, UserTagFilterAndShowHidden) {
  sql("INSERT INTO picks(photo_id, picked_at) VALUES (" + std::to_string(p2_) + ", 1)");
  filters_.utag = core::UserTagFilter::picked();
  auto counts = summary({});
  EXPECT_EQ(counts.photos, 0);
  EXPECT_EQ(counts.videos, 1);
  filters_.utag.reset();
  db().set_show_hidden(true);
  counts = summary({});
  EXPECT_EQ(counts.photos, 4);
  EXPECT_EQ(counts.cameras.front(),
            (std::tuple<std::string, std::string, std::int64_t>{"Canon", "Canon EOS 5D Mark IV", 1}));
  EXPECT_EQ(counts.tags, (TagCounts{{"beach", 1}, {"cat", 1}, {"dog", 3}}));
}

TEST(CountInWindowsTest, HalfOpenWindowsByBinarySearch) {
  const std::vector<std::int64_t> sorted{-5, 0, 0, 10, 20};
  EXPECT_EQ(count_in_windows(sorted, {{0, 10}, {-10, 100}, {0, 0}, {10, 11}, {21, 5}, {INT64_MIN, INT64_MAX}}),
            (std::vector<std::int64_t>{2, 5, 0, 1, 0, 5}));
}

}  // namespace
}  // namespace moxel::index
