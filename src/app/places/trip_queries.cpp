/*
 * Finds the trips in the library's photo rows, gives them their names, works out a trip's route
 * and guesses the home position. Detection runs again only when the rows or settings differ from
 * the last run, while names are read afresh on each call. A failed database read ends the query
 * early with its error. The one shared state is the memo in detect_trips_once, which has its own
 * lock.
 */
#include "app/places/trip_queries.hpp"

#include <bit>
#include <chrono>
#include <mutex>

#include "index/trips/kept_trip_rows.hpp"
#include "index/trips/trip_rows.hpp"

namespace moxel::app {

namespace {

// Filled by position: the order must match the fields of geo::TripOptions, and two swapped doubles
// would still compile.
geo::TripOptions options_of(const TripSettings& s) { return {s.home_lat, s.home_lon, s.radius_km, s.min_nights}; }

// The same settings to the bit, so that a memo never stands for an answer of other numbers.
bool same_settings(const TripSettings& a, const TripSettings& b) {
  // By bits, a NaN equals itself and can still hit the memo, while 0.0 and -0.0 differ, which
  // costs one more detection and no wrong answer.
  return std::bit_cast<std::uint64_t>(a.home_lat) == std::bit_cast<std::uint64_t>(b.home_lat) &&
         std::bit_cast<std::uint64_t>(a.home_lon) == std::bit_cast<std::uint64_t>(b.home_lon) &&
         std::bit_cast<std::uint64_t>(a.radius_km) == std::bit_cast<std::uint64_t>(b.radius_km) &&
         a.min_nights == b.min_nights;
}

// The trips last found, with the rows and settings they were found from: the Trips view asks again
// after every pause of the analysis, mostly of the same rows.
class FoundTrips {
 public:
  // Returns a copy made under the lock, so the caller may write names into it without touching the
  // memo.
  std::optional<std::vector<geo::Trip>> find(const index::TripRowsSnapshot& rows, const TripSettings& settings) {
    const std::lock_guard lock(mutex_);
    if (!found_ || found_->version != rows.version || found_->count != rows.count ||
        !same_settings(found_->settings, settings))
      return std::nullopt;
    return found_->trips;
  }
  // Holds one entry: asking with settings A, B, then A again detects three times.
  void keep(const index::TripRowsSnapshot& rows, const TripSettings& settings, const std::vector<geo::Trip>& trips) {
    const std::lock_guard lock(mutex_);
    found_ = Found{rows.version, rows.count, settings, trips};
  }

 private:
  struct Found {
    std::uint64_t version;
    std::size_t count;
    TripSettings settings;
    std::vector<geo::Trip> trips;
  };
  std::mutex mutex_;
  std::optional<Found> found_;
};

// The lock is not held during detection. Two threads that both miss each detect for themselves,
// and the later keep stands.
std::vector<geo::Trip> detect_trips_once(const index::TripRowsSnapshot& rows, const TripSettings& settings) {
  static FoundTrips found;
  if (auto trips = found.find(rows, settings)) return std::move(*trips);
  std::vector<geo::Trip> trips = geo::detect_trips(rows.span(), options_of(settings));
  found.keep(rows, settings, trips);
  return trips;
}

}  // namespace

core::Result<std::vector<geo::Trip>> trips_with_names(const index::LibraryDb& db, const TripSettings& settings,
                                                      std::int64_t now) {
  MOXEL_ASSIGN_OR_RETURN(auto rows, index::kept_trip_photo_rows(db, now));
  std::vector<geo::Trip> trips = detect_trips_once(rows, settings);
  MOXEL_ASSIGN_OR_RETURN(auto names, index::trip_names_by_day(db));
  // Names are set after the memo was filled, so a renamed trip shows its new name even when
  // detection is skipped.
  for (geo::Trip& trip : trips) trip.name = index::trip_name_within(names, trip.since, trip.until);
  return trips;
}

core::Result<geo::TripRoute> trip_route_points(const index::LibraryDb& db, std::int64_t since, std::int64_t until,
                                               const TripSettings& settings, double stop_km) {
  MOXEL_ASSIGN_OR_RETURN(auto points, index::trip_route_rows(db, since, until));
  // Points near home are dropped before the stops are formed, so they cannot shape a stop.
  const auto away = geo::points_beyond_radius(points, options_of(settings));
  return geo::trip_stops(away, stop_km);
}

core::Result<std::optional<std::pair<double, double>>> guess_home_from_photos(const index::LibraryDb& db,
                                                                              std::int64_t now) {
  MOXEL_ASSIGN_OR_RETURN(auto rows, index::kept_trip_photo_rows(db, now));
  return geo::guess_home(rows.span());
}

std::int64_t now_epoch_seconds() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : secs;
}

}  // namespace moxel::app
