#include "geo/trips.hpp"

#include <gtest/gtest.h>

#include "core/calendar.hpp"

namespace moxel::geo {
namespace {

constexpr double kHomeLat = 52.0, kHomeLon = 5.0;
const TripOptions kOptions{kHomeLat, kHomeLon, 50, 1};

struct Place {
  double lat, lon;
};
constexpr Place kRome{41.9, 12.5}, kMadrid{40.4, -3.7}, kTokyo{35.7, 139.7}, kHome{52.01, 5.01}, kParis{48.86, 2.35};

const std::int64_t kJuly4 = core::days_from_civil(2019, 7, 4);

TripRow row(std::int64_t day, std::optional<Place> at, std::optional<std::uint32_t> camera = std::nullopt,
            std::int64_t second_of_day = 43200, bool video = false) {
  TripRow r;
  if (at) r.position = std::pair{at->lat, at->lon};
  r.camera_id = camera;
  r.day = day;
  r.taken_at = day * 86400 + second_of_day;
  r.is_video = video;
  return r;
}

TEST(DetectTrips, ThreeDaysInRomeAreOneTripOfTwoNights) {
  std::vector<TripRow> rows{row(kJuly4, kRome), row(kJuly4 + 1, kRome), row(kJuly4 + 1, kRome, {}, 50000, true),
                            row(kJuly4 + 2, kRome)};
  const auto trips = detect_trips(rows, kOptions);
  ASSERT_EQ(trips.size(), 1u);
  EXPECT_EQ(trips[0].start, "2019-07-04");
  EXPECT_EQ(trips[0].end, "2019-07-06");
  EXPECT_EQ(trips[0].since, kJuly4 * 86400);
  EXPECT_EQ(trips[0].until, (kJuly4 + 3) * 86400);
  EXPECT_EQ(trips[0].nights, 2u);
  EXPECT_EQ(trips[0].days, 3u);
  EXPECT_EQ(trips[0].photos, 3);
  EXPECT_EQ(trips[0].videos, 1);
  EXPECT_EQ(trips[0].name, std::nullopt);

  std::vector<TripRow> one_day{row(kJuly4, kRome)};
  EXPECT_TRUE(detect_trips(one_day, kOptions).empty());
  EXPECT_EQ(detect_trips(one_day, TripOptions{kHomeLat, kHomeLon, 50, 0}).size(), 1u);
}

TEST(DetectTrips, ADayFarFromBothNeighboursIsASpike) {
  std::vector<TripRow> rows;
  rows.reserve(5);
  for (int d = 0; d < 5; ++d) rows.push_back(row(kJuly4 + d, d == 2 ? kTokyo : kMadrid, 0));
  rows.push_back(row(kJuly4 + 2, kMadrid, 0));  // the day's position is its first away row: Tokyo
  const auto trips = detect_trips(rows, kOptions);
  ASSERT_EQ(trips.size(), 1u);
  EXPECT_EQ(trips[0].days, 4u);
  EXPECT_EQ(trips[0].nights, 4u);
  EXPECT_EQ(trips[0].photos, 4);  // the spike day's photos are left out
}

TEST(DetectTrips, APositionImpossibleNextToAMoreUsedCameraIsDropped) {
  // The phone (0) is in Madrid every day; a camera (1) claims Tokyo in the same hour on day 2.
  std::vector<TripRow> rows;
  for (int d = 0; d < 5; ++d) {
    if (d == 2) rows.push_back(row(kJuly4 + d, kTokyo, 1, 43000));
    rows.push_back(row(kJuly4 + d, kMadrid, 0));
  }
  auto trips = detect_trips(rows, kOptions);
  ASSERT_EQ(trips.size(), 1u);
  EXPECT_EQ(trips[0].days, 5u);

  // With equal camera days both keep their positions, and the Tokyo day becomes a spike.
  for (int d = 0; d < 5; ++d)
    if (d != 2) rows.push_back(row(kJuly4 + d, kMadrid, 1));
  trips = detect_trips(rows, kOptions);
  ASSERT_EQ(trips.size(), 1u);
  EXPECT_EQ(trips[0].days, 4u);
}

// The latitude `km` along the meridian from `lat`, north or south.
double latitude_at(double lat, double km) { return lat + km / 6371.0 / 0.017453292519943295; }

// Gaps around a distance: those a hair either side of it and those well clear of it.
const double kAroundKm[] = {-1, -1e-3, -1e-4, -1e-6, -1e-9, 0, 1e-9, 1e-6, 1e-4, 9e-4, 1.1e-3, 2e-3, 1, 500};

TEST(DetectTrips, APairNearTheFarthestItCouldBeApartIsJudgedByItsDistance) {
  // The phone (0) is away on days 0 and 2 and at home on day 1, when a camera (1) used that day alone
  // has a photo at the same second along the meridian, 150 km off (the reach of a pair no time
  // apart). A camera photo that keeps its place makes day 1 away: one trip of three days; one that
  // loses it leaves day 1 at home: two trips of one day.
  const TripOptions any_length{kHomeLat, kHomeLon, 50, 0};
  for (const double off : kAroundKm) {
    const Place camera_at{latitude_at(kHomeLat, 150 + off), kHomeLon};
    std::vector<TripRow> rows{row(kJuly4, kRome, 0), row(kJuly4 + 1, camera_at, 1),
                              row(kJuly4 + 1, Place{kHomeLat, kHomeLon}, 0), row(kJuly4 + 2, kRome, 0)};
    const bool loses = 150 < distance_km(kHomeLat, kHomeLon, camera_at.lat, camera_at.lon);
    EXPECT_EQ(detect_trips(rows, any_length).size(), loses ? 2u : 1u) << "150 km and " << off;
  }
}

TEST(PointsBeyondRadius, NearTheRadiusTheDistanceDecides) {
  struct Case {
    double home_lat;
    double radius_km;
  };
  // The last two reach latitudes off the globe, which no camera writes but a file may hold.
  const Case cases[] = {{0, 50}, {52, 0.5}, {52, 50}, {-80, 1000}, {89.9, 5}, {-30, 19000}, {-30, -5}};
  for (const Case& c : cases) {
    const TripOptions options{c.home_lat, 7.0, c.radius_km, 1};
    std::vector<RoutePoint> points;
    for (const double off : kAroundKm)
      for (const double side : {1.0, -1.0})
        for (const double lon : {7.0, 7.5})
          points.push_back(RoutePoint{0, latitude_at(c.home_lat, side * (c.radius_km + off)), lon});
    std::vector<RoutePoint> expected;
    for (const RoutePoint& p : points)
      if (distance_km(c.home_lat, 7.0, p.latitude, p.longitude) > c.radius_km) expected.push_back(p);
    const auto kept = points_beyond_radius(points, options);
    ASSERT_EQ(kept.size(), expected.size()) << "home at " << c.home_lat << ", radius " << c.radius_km;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i].latitude, expected[i].latitude);
      EXPECT_EQ(kept[i].longitude, expected[i].longitude);
    }
  }
}

TEST(DetectTrips, GapsAndHomeDaysSplitRunsAndTheNewestComesFirst) {
  std::vector<TripRow> gap{row(kJuly4, kRome), row(kJuly4 + 1, kRome), row(kJuly4 + 12, kParis),
                           row(kJuly4 + 13, kParis)};
  auto trips = detect_trips(gap, kOptions);
  ASSERT_EQ(trips.size(), 2u);
  EXPECT_EQ(trips[0].start, core::day_text(kJuly4 + 12));
  EXPECT_EQ(trips[1].start, "2019-07-04");

  std::vector<TripRow> home_between{row(kJuly4, kRome), row(kJuly4 + 1, kRome), row(kJuly4 + 2, kHome),
                                    row(kJuly4 + 3, kRome), row(kJuly4 + 4, kRome)};
  EXPECT_EQ(detect_trips(home_between, kOptions).size(), 2u);
}

TEST(DetectTrips, ADayWithoutCameraOrPositionStaysInsideTheTrip) {
  std::vector<TripRow> rows{row(kJuly4, kRome), row(kJuly4 + 1, std::nullopt), row(kJuly4 + 1, std::nullopt),
                            row(kJuly4 + 2, kRome)};
  const auto trips = detect_trips(rows, kOptions);
  ASSERT_EQ(trips.size(), 1u);
  EXPECT_EQ(trips[0].days, 2u);
  EXPECT_EQ(trips[0].nights, 2u);
  EXPECT_EQ(trips[0].photos, 4);
}

TEST(DetectTrips, AwayPhotosOnlyFromCamerasNeverAtHomeAreNoTrip) {
  std::vector<TripRow> rows;
  rows.reserve(3);
  for (int d = 0; d < 3; ++d) rows.push_back(row(kJuly4 - 10 + d, kHome, 0));  // the phone at home on three days
  for (int d = 0; d < 3; ++d) rows.push_back(row(kJuly4 + d, kRome, 1));
  EXPECT_TRUE(detect_trips(rows, kOptions).empty());
  for (int d = 0; d < 3; ++d) rows.push_back(row(kJuly4 + 20 + d, kParis));
  const auto trips = detect_trips(rows, kOptions);
  ASSERT_EQ(trips.size(), 1u);
  EXPECT_EQ(trips[0].start, core::day_text(kJuly4 + 20));
}

TEST(TripRoute, StopsInTheOrderFirstReachedAndThePathWithoutRepeats) {
  const std::vector<RoutePoint> points{
      {kJuly4 * 86400, kHome.lat, kHome.lon},
      {kJuly4 * 86400 + 10, kRome.lat, kRome.lon},
      {kJuly4 * 86400 + 20, kRome.lat + 0.01, kRome.lon},
      {(kJuly4 + 1) * 86400, kParis.lat, kParis.lon},
      {(kJuly4 + 2) * 86400, kRome.lat, kRome.lon},
  };
  const auto away = points_beyond_radius(points, kOptions);
  ASSERT_EQ(away.size(), 4u);
  const TripRoute route = trip_stops(away, 25);
  ASSERT_EQ(route.stops.size(), 2u);
  EXPECT_EQ(route.path, (std::vector<std::uint64_t>{0, 1, 0}));
  EXPECT_EQ(route.stops[0].items, 3);
  EXPECT_EQ(route.stops[0].days, 2u);
  EXPECT_EQ(route.stops[0].first, "2019-07-04");
  EXPECT_EQ(route.stops[0].last, "2019-07-06");
  EXPECT_NEAR(route.stops[0].lat, kRome.lat + 0.01 / 3, 1e-9);
  EXPECT_TRUE(trip_stops({}, 25).stops.empty());
}

TEST(GuessHome, TheCellWithTheMostDaysAndOnTiesTheLowerIndices) {
  std::vector<TripRow> rows{row(1, kRome), row(2, kRome), row(3, kParis), row(3, kParis), row(3, kParis)};
  auto home = guess_home(rows);
  ASSERT_TRUE(home);
  EXPECT_NEAR(home->first, kRome.lat, 1e-9);
  std::vector<TripRow> tie{row(1, Place{48.05, 2.0}), row(1, Place{41.05, 2.0}), row(2, std::nullopt)};
  EXPECT_NEAR(guess_home(tie)->first, 41.05, 1e-9);
  std::vector<TripRow> none{row(1, std::nullopt)};
  EXPECT_FALSE(guess_home(none));
}

TEST(DistanceKm, Haversine) {
  EXPECT_NEAR(distance_km(0, 0, 0, 1), 111.19, 0.01);
  EXPECT_NEAR(distance_km(48.8566, 2.3522, 51.5074, -0.1278), 343.5, 1.0);
  EXPECT_EQ(distance_km(10, 10, 10, 10), 0);
}

}  // namespace
}  // namespace moxel::geo
