// The trip queries of the library: the photo rows read under the library lock, the detection and
// the route worked out after it is released, and the names the user gave the trips.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "geo/trips.hpp"
#include "index/library_db.hpp"

namespace moxel::app {

struct TripSettings {
  double home_lat = 0;
  double home_lon = 0;
  double radius_km = 50;
  std::uint32_t min_nights = 1;
};

// The trips of the photos taken up to one day after `now`, newest first, each with its name.
core::Result<std::vector<geo::Trip>> trips_with_names(const index::LibraryDb& db, const TripSettings& settings,
                                                      std::int64_t now);
core::Result<geo::TripRoute> trip_route_points(const index::LibraryDb& db, std::int64_t since, std::int64_t until,
                                               const TripSettings& settings, double stop_km);
core::Result<std::optional<std::pair<double, double>>> guess_home_from_photos(const index::LibraryDb& db,
                                                                              std::int64_t now);

// Whole seconds of the system clock; 0 before 1970.
std::int64_t now_epoch_seconds();

}  // namespace moxel::app
