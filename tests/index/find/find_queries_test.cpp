// The candidate rows of a find and the named people a question is matched against.
#include <gtest/gtest.h>

#include "../library_fixture.hpp"
#include "index/find/find_queries.hpp"

namespace moxel::index {
namespace {

using testing::LibraryTest;

class FindQueriesTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    folder_ = add_folder_row("/pics");
  }
  // Positions are written by a second statement because `add_photo` is given none; a missing
  // coordinate is stored as NULL.
  std::int64_t at(const std::string& name, std::optional<std::int64_t> taken, std::optional<double> lat = {},
                  std::optional<double> lon = {}, int kind = 0) {
    const auto id = add_photo(folder_, "/pics/" + name, taken, kind);
    index::ConnectionGuard guard(db());
    EXPECT_TRUE(guard->execute("UPDATE photos SET gps_lat = ?1, gps_lon = ?2 WHERE id = ?3", {lat, lon, id}).ok());
    return id;
  }
  // Keeps the order of the query, so tests can check sorting too. A failed query is recorded as a
  // test failure and gives an empty list instead of reading a missing value.
  std::vector<std::int64_t> point_ids(std::optional<std::int64_t> from, std::optional<std::int64_t> to,
                                      const std::vector<std::int64_t>& people, std::optional<PointBox> box) {
    auto points = find_photo_points(db(), from, to, people, box);
    EXPECT_TRUE(points.ok());
    std::vector<std::int64_t> out;
    if (points.ok())
      for (const auto& p : *points) out.push_back(p.id);
    return out;
  }
  // Each call adds a new face, so one photo can show the same person more than once.
  void face(std::int64_t photo, std::int64_t person) {
    sql("INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) VALUES (" + std::to_string(photo) +
        ", 0, 0, 1, 1, 1, x'', " + std::to_string(person) + ")");
  }
  std::int64_t folder_ = 0;
};

TEST_F(FindQueriesTest, WithoutBoundsEveryPresentVisibleOriginalCountsNewestFirst) {
  const auto old_one = at("old.jpg", 100);
  const auto new_one = at("new.jpg", 200, 48.85, 2.35);
  const auto undated = at("undated.jpg", std::nullopt);
  const auto video = at("clip.mp4", 150, std::nullopt, std::nullopt, 1);
  const auto gone = at("gone.jpg", 300);
  const auto copy = at("copy.jpg", 300);
  const auto hidden = at("hidden.jpg", 300);
  sql("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(gone));
  sql("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(copy));
  sql("UPDATE photos SET hidden = 2 WHERE id = " + std::to_string(hidden));
  // The missing, duplicate and hidden photos have the latest time, 300, and would come first if
  // they got through. The video counts like a photo, and the undated one sorts last.
  EXPECT_EQ(point_ids({}, {}, {}, {}), (std::vector<std::int64_t>{new_one, video, old_one, undated}));

  auto points = find_photo_points(db(), {}, {}, {}, {});
  ASSERT_TRUE(points.ok());
  EXPECT_EQ((*points)[0], (PhotoPoint{new_one, true, 48.85, 2.35}));
  EXPECT_FALSE((*points)[1].has_position);
}

TEST_F(FindQueriesTest, TheTimeWindowTakesItsStartAndLeavesOutItsEnd) {
  const auto before = at("a.jpg", 99);
  const auto start = at("b.jpg", 100);
  const auto inside = at("c.jpg", 150);
  const auto end = at("d.jpg", 200);
  at("e.jpg", std::nullopt);
  // The window 100 to 200 takes 100 and 150 but neither 99 nor 200, so adjoining windows never
  // share a photo. An undated photo is left out as soon as either bound is given.
  EXPECT_EQ(point_ids(100, 200, {}, {}), (std::vector<std::int64_t>{inside, start}));
  EXPECT_EQ(point_ids({}, 100, {}, {}), (std::vector<std::int64_t>{before}));
  EXPECT_EQ(point_ids(200, {}, {}, {}), (std::vector<std::int64_t>{end}));
}

TEST_F(FindQueriesTest, SeveralPeopleMeanItemsShowingEachOfThem) {
  sql("INSERT INTO people(id, name, centroid) VALUES (1, 'Ann', x''), (2, 'Bo', x'')");
  const auto both = at("both.jpg", 10);
  const auto ann = at("ann.jpg", 20);
  at("none.jpg", 30);
  face(both, 1);
  face(both, 2);
  face(ann, 1);
  EXPECT_EQ(point_ids({}, {}, {1}, {}), (std::vector<std::int64_t>{ann, both}));
  // The list means all of them, not any: the photo showing only person 1 drops out once person 2
  // is asked for as well.
  EXPECT_EQ(point_ids({}, {}, {1, 2}, {}), (std::vector<std::int64_t>{both}));
}

TEST_F(FindQueriesTest, ABoxAcrossTheDateLineTakesBothEdges) {
  const auto fiji = at("fiji.jpg", 1, -17.0, 178.5);
  const auto samoa = at("samoa.jpg", 2, -13.8, -172.0);
  at("sydney.jpg", 3, -33.8, 151.2);
  at("nowhere.jpg", 4);
  // The box gives latitudes, then longitudes. A west edge of 170 above an east edge of -170 means
  // it wraps: 178.5 lies past the first and -172 before the second. With 170 to 180 nothing wraps,
  // and only the first photo fits.
  EXPECT_EQ(point_ids({}, {}, {}, PointBox{-20, -10, 170, -170}), (std::vector<std::int64_t>{samoa, fiji}));
  EXPECT_EQ(point_ids({}, {}, {}, PointBox{-20, -10, 170, 180}), (std::vector<std::int64_t>{fiji}));
}

TEST_F(FindQueriesTest, NamedPeopleAreVisibleNamedOnesWithTheirDistinctItems) {
  sql("INSERT INTO people(id, name, hidden, centroid) VALUES (1, 'bea', 0, x''), (2, 'Anna', 0, x''), "
      "(3, 'Hidden', 1, x''), (4, NULL, 0, x''), (5, '', 0, x'')");
  const auto a = at("a.jpg", 1);
  const auto b = at("b.jpg", 2);
  face(a, 2);
  face(a, 2);
  face(b, 2);
  face(b, 3);
  auto people = list_named_people(db());
  ASSERT_TRUE(people.ok());
  // Anna has three faces on two photos, so she counts 2. Bea is listed with 0 although no photo
  // shows her, while hidden people and those with a NULL or empty name are left out.
  EXPECT_EQ(*people, (std::vector<FindPerson>{{2, "Anna", 2}, {1, "bea", 0}}));
}

}  // namespace
}  // namespace moxel::index
