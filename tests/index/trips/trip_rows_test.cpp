/*
 * Runs the straight SQL readings behind trips on small hand-made libraries: photo rows with camera
 * numbers, route points, and trip names by day. The fixture's add inserts a photo and then sets
 * its camera and coordinates, so each test can place items exactly on the edges of a time range.
 * Ranges begin no earlier than 1990, and the tests pin which end of a range is left out. Names are
 * read as a map by day and replaced as one unit, which a trigger that refuses inserts puts to the
 * test.
 */
#include "index/trips/trip_rows.hpp"

#include <gtest/gtest.h>

#include "library_fixture.hpp"

namespace moxel::index {
namespace {

class TripRowsTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    folder_ = add_folder_row("/pics");
  }
  std::int64_t add(std::optional<std::int64_t> taken_at, const char* camera = nullptr, std::optional<double> lat = {},
                   std::optional<double> lon = {}) {
    const std::int64_t id = add_photo(folder_, "/pics/" + std::to_string(++n_) + ".jpg", taken_at);
    index::ConnectionGuard guard(db());
    EXPECT_TRUE(guard
                    ->execute("UPDATE photos SET camera = ?1, gps_lat = ?2, gps_lon = ?3 WHERE id = ?4",
                              {camera ? SqlValue(camera) : SqlValue(), lat, lon, id})
                    .ok());
    return id;
  }
  std::int64_t folder_ = 0;
  int n_ = 0;
};

TEST_F(TripRowsTest, RowsFrom1990ToOneDayAfterNowWithCameraNumbers) {
  const std::int64_t now = 1'700'000'000;
  // In time order, which is also the order the rows come back in.
  add(now + 10, "A");
  add(now + 20, nullptr, 1.0);
  add(now + 30, "B");
  add(now + 40, "A");
  add(now + 50, "");
  add(now + 86399, "A", 1.0, 2.0);  // the last second of one day after now still counts
  add(now + 86400);                 // more than a day ahead
  add(kTripsEpoch - 1, "C");        // before 1990
  add(std::nullopt, "D");           // undated
  // Its time lies well inside the range, so being hidden is the only thing that can keep this row
  // out of the result.
  sql("INSERT INTO photos(folder_id, path, size, mtime, taken_at, exif_at, kind, hidden) VALUES (1, '/pics/h.jpg', 1, "
      "1, 1700000001, 1, 0, 1)");
  auto rows = trip_photo_rows(db(), now);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 6u);
  std::vector<std::optional<std::uint32_t>> cameras;
  for (const auto& r : *rows) cameras.push_back(r.camera_id);
  // Numbers go by first use: A is 0, B is 1, and A is 0 again. Missing and empty camera texts both
  // give no number and use none up.
  EXPECT_EQ(cameras, (std::vector<std::optional<std::uint32_t>>{0u, std::nullopt, 1u, 0u, std::nullopt, 0u}));
  EXPECT_FALSE((*rows)[1].position);  // one coordinate alone is no position
  EXPECT_EQ((*rows)[5].position, (std::optional<std::pair<double, double>>{{1.0, 2.0}}));
  // Whole days since 1970 by integer division: 1700086399 / 86400 gives 19676.
  EXPECT_EQ((*rows)[5].day, (now + 86399) / 86400);
}

TEST_F(TripRowsTest, RoutePointsInTimeThenIdOrder) {
  const std::int64_t t = 1'600'000'000;
  add(t + 10, nullptr, 3.0, 3.0);
  add(t, nullptr, 1.0, 1.0);
  add(t, nullptr, 2.0, 2.0);
  add(t + 5, nullptr, 4.0);  // no longitude
  add(t + 100, nullptr, 5.0, 5.0);
  auto points = trip_route_rows(db(), t, t + 100);
  ASSERT_TRUE(points.ok());
  // The item at t + 100 is out because the end is exclusive, and the one without a longitude is no
  // point. The two items at t tie on time and come in id order.
  ASSERT_EQ(points->size(), 3u);
  EXPECT_EQ((*points)[0].latitude, 1.0);
  EXPECT_EQ((*points)[1].latitude, 2.0);
  EXPECT_EQ((*points)[2].latitude, 3.0);
  add(kTripsEpoch - 10, nullptr, 6.0, 6.0);
  EXPECT_EQ(trip_route_rows(db(), 0, t)->size(), 0u);  // nothing before 1990 takes part
}

TEST_F(TripRowsTest, NamesByFirstDayWithinTheTripAndReplacedInOneStep) {
  const std::int64_t day = 18000;
  sql("INSERT INTO trip_names VALUES (18001, 'second'), (18000, 'first'), (18003, 'after')");
  auto names = trip_names_by_day(db());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(trip_name_within(*names, day * 86400, (day + 3) * 86400), "first");
  // A start five seconds into day 18001 still counts that whole day, so the name kept for it is
  // found.
  EXPECT_EQ(trip_name_within(*names, (day + 1) * 86400 + 5, (day + 3) * 86400), "second");
  EXPECT_EQ(trip_name_within(*names, (day + 2) * 86400, (day + 3) * 86400),
            std::nullopt);  // the day of until is not the trip's

  ASSERT_TRUE(replace_trip_names(db(), day * 86400, (day + 3) * 86400, "  Coast  ").ok());
  // Days 18000 and 18001 lose their names and one new row is written at the first day, so three
  // rows become two. Day 18003 is the day of the exclusive end and keeps its name.
  EXPECT_EQ(value("SELECT count(*) FROM trip_names"), 2);
  EXPECT_EQ(value("SELECT count(*) FROM trip_names WHERE start_day = 18000 AND name = 'Coast'"), 1);
  // The ideographic space is trimmed like an ordinary one, which leaves an empty name: the old
  // name is deleted and nothing is inserted.
  ASSERT_TRUE(replace_trip_names(db(), day * 86400, (day + 3) * 86400, " \u3000 ").ok());
  EXPECT_EQ(value("SELECT count(*) FROM trip_names"), 1);

  // A failed insert takes the delete back with it.
  ASSERT_TRUE(replace_trip_names(db(), day * 86400, (day + 3) * 86400, "Kept").ok());
  sql("CREATE TRIGGER refuse BEFORE INSERT ON trip_names BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto failed = replace_trip_names(db(), day * 86400, (day + 3) * 86400, "Lost");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), core::ErrorKind::Db);
  EXPECT_EQ(value("SELECT count(*) FROM trip_names WHERE name = 'Kept'"), 1);
}

}  // namespace
}  // namespace moxel::index
