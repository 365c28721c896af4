// The database side of trips: the photo rows that trip detection works on, the route points of
// one trip, and the names the user gave trips, kept by each trip's first day.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

// 1990-01-01 00:00 UTC: nothing older takes part in trips.
inline constexpr std::int64_t kTripsEpoch = 631152000;

// One visible photo or video.
struct TripPhotoRow {
  std::optional<std::pair<double, double>> position;  // latitude, longitude; only when both are stored
  std::optional<std::uint32_t> camera_id;             // each distinct non-empty camera text gets the next number from 0
  std::int64_t day = 0;                               // floor(taken_at / 86400)
  std::int64_t taken_at = 0;
  bool is_video = false;
};

struct RoutePoint {
  std::int64_t taken_at = 0;
  double latitude = 0;
  double longitude = 0;
};

struct TripName {
  std::int64_t start_day = 0;
  std::string name;
};

// Camera texts and the numbers they were given, each new text the next number from 0.
using TripCameraNumbers = std::map<std::string, std::uint32_t, std::less<>>;

// Appends the rows of the visible items (present, not duplicate, not hidden) with since <= taken_at
// < until, in time order and then by id, numbering their cameras in `cameras`.
core::Status append_trip_rows(Connection& conn, std::int64_t since, std::int64_t until, TripCameraNumbers& cameras,
                              std::vector<TripPhotoRow>& out);

#ifdef MOXEL_TEST_SEAMS
// Present, not duplicate, not hidden, dated from 1990 up to (not including) one day after `until`:
// the straight read, which the rows the library keeps (kept_trip_rows.hpp) must equal.
core::Result<std::vector<TripPhotoRow>> trip_photo_rows(const LibraryDb& db, std::int64_t until);
#endif
// The located photos with max(since, 1990) <= taken_at < until, by time and then id.
core::Result<std::vector<RoutePoint>> trip_route_rows(const LibraryDb& db, std::int64_t since, std::int64_t until);
// Every stored name, by start day.
core::Result<std::vector<TripName>> trip_names_by_day(const LibraryDb& db);
// The first name whose start day lies in [day of since, day of until); none without one.
std::optional<std::string> trip_name_within(const std::vector<TripName>& names, std::int64_t since, std::int64_t until);
// Clears the names that start on the trip's days and, when the trimmed name is not empty, names
// the trip by its first day; both writes in one transaction.
core::Status replace_trip_names(const LibraryDb& db, std::int64_t since, std::int64_t until, const std::string& name);

}  // namespace moxel::index
