// Trips away from home found from the dates and positions of the library's photos, the route of
// one trip as a list of stops, and a guess of where home is. Pure functions of their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/json_record.hpp"
#include "index/trips/trip_rows.hpp"

namespace moxel::geo {

using TripRow = index::TripPhotoRow;
using RoutePoint = index::RoutePoint;

struct TripOptions {
  double home_lat = 0;
  double home_lon = 0;
  double radius_km = 50;
  std::uint32_t min_nights = 1;
};

struct Trip {
  std::string start;  // day texts
  std::string end;
  std::int64_t since = 0;  // start of the first day, epoch seconds
  std::int64_t until = 0;  // start of the day after the last
  std::uint32_t nights = 0;
  std::uint32_t days = 0;
  std::int64_t photos = 0;
  std::int64_t videos = 0;
  std::optional<std::string> name;
  friend bool operator==(const Trip&, const Trip&) = default;

  static constexpr std::string_view json_name = "Trip";
  static constexpr auto json_fields() {
    using R = Trip;
    return std::tuple{core::json_field("start", &R::start),   core::json_field("end", &R::end),
                      core::json_field("since", &R::since),   core::json_field("until", &R::until),
                      core::json_field("nights", &R::nights), core::json_field("days", &R::days),
                      core::json_field("photos", &R::photos), core::json_field("videos", &R::videos),
                      core::json_field("name", &R::name)};
  }
};

struct TripStop {
  double lat = 0;
  double lon = 0;
  std::string first;  // day texts
  std::string last;
  std::uint32_t days = 0;
  std::int64_t items = 0;

  static constexpr std::string_view json_name = "TripStop";
  static constexpr auto json_fields() {
    using R = TripStop;
    return std::tuple{core::json_field("lat", &R::lat),     core::json_field("lon", &R::lon),
                      core::json_field("first", &R::first), core::json_field("last", &R::last),
                      core::json_field("days", &R::days),   core::json_field("items", &R::items)};
  }
};

struct TripRoute {
  std::vector<TripStop> stops;      // in the order first reached
  std::vector<std::uint64_t> path;  // positions in `stops` in the order visited, no repeat in a row

  static constexpr std::string_view json_name = "TripRoute";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("stops", &TripRoute::stops), core::json_field("path", &TripRoute::path)};
  }
};

// Great-circle distance on a sphere of diameter 12742 km (haversine).
double distance_km(double lat_a, double lon_a, double lat_b, double lon_b);

// Newest first.
std::vector<Trip> detect_trips(std::span<const TripRow> rows, const TripOptions& options);
std::vector<RoutePoint> points_beyond_radius(std::span<const RoutePoint> points, const TripOptions& options);
// `points` in time order.
TripRoute trip_stops(std::span<const RoutePoint> points, double stop_km);
// The mean position of the photos in the 0.1-degree cell with the most distinct days.
std::optional<std::pair<double, double>> guess_home(std::span<const TripRow> rows);

}  // namespace moxel::geo
