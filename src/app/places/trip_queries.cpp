#include "app/places/trip_queries.hpp"

#include <chrono>

#include "index/trips/trip_rows.hpp"

namespace moxel::app {

namespace {

geo::TripOptions options_of(const TripSettings& s) { return {s.home_lat, s.home_lon, s.radius_km, s.min_nights}; }

}  // namespace

core::Result<std::vector<geo::Trip>> trips_with_names(const index::LibraryDb& db, const TripSettings& settings,
                                                      std::int64_t now) {
  MOXEL_ASSIGN_OR_RETURN(auto rows, index::trip_photo_rows(db, now));
  std::vector<geo::Trip> trips = geo::detect_trips(rows, options_of(settings));
  MOXEL_ASSIGN_OR_RETURN(auto names, index::trip_names_by_day(db));
  for (geo::Trip& trip : trips) trip.name = index::trip_name_within(names, trip.since, trip.until);
  return trips;
}

core::Result<geo::TripRoute> trip_route_points(const index::LibraryDb& db, std::int64_t since, std::int64_t until,
                                               const TripSettings& settings, double stop_km) {
  MOXEL_ASSIGN_OR_RETURN(auto points, index::trip_route_rows(db, since, until));
  const auto away = geo::points_beyond_radius(points, options_of(settings));
  return geo::trip_stops(away, stop_km);
}

core::Result<std::optional<std::pair<double, double>>> guess_home_from_photos(const index::LibraryDb& db,
                                                                              std::int64_t now) {
  MOXEL_ASSIGN_OR_RETURN(auto rows, index::trip_photo_rows(db, now));
  return geo::guess_home(rows);
}

std::int64_t now_epoch_seconds() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : secs;
}

}  // namespace moxel::app
