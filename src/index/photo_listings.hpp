// The listings of the Browse view and the look-up of one item by id. Every listing restricts
// itself with the photo filter of its `PhotoQuery` and runs under the main connection's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "core/core_error.hpp"
#include "core/json_record.hpp"
#include "index/library_db.hpp"
#include "index/photo_filter.hpp"
#include "index/photo_rows.hpp"

namespace moxel::index {

struct DayGroup {
  std::optional<std::string> day;  // "YYYY-MM-DD"; none for the undated group
  std::int64_t count = 0;
  std::int64_t first_index = 0;
  friend bool operator==(const DayGroup&, const DayGroup&) = default;

  static constexpr std::string_view json_name = "DayGroup";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("day", &DayGroup::day), core::json_field("count", &DayGroup::count),
                      core::json_field("first_index", &DayGroup::first_index)};
  }
};

struct GeoPoint {
  std::int64_t id = 0;
  double lat = 0;
  double lon = 0;
  friend bool operator==(const GeoPoint&, const GeoPoint&) = default;

  static constexpr std::string_view json_name = "GeoPoint";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("id", &GeoPoint::id), core::json_field("lat", &GeoPoint::lat),
                      core::json_field("lon", &GeoPoint::lon)};
  }
};

struct PhotoSizeMtime {
  std::int64_t id = 0;
  std::int64_t mtime = 0;
  std::int64_t size = 0;
  friend bool operator==(const PhotoSizeMtime&, const PhotoSizeMtime&) = default;
};

// Where an item stands in a listing's order: its taken time (none when undated) and its id.
struct ListingKey {
  std::optional<std::int64_t> taken_at;
  std::int64_t id = 0;
  friend bool operator==(const ListingKey&, const ListingKey&) = default;

  static constexpr std::string_view json_name = "ListingKey";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("id", &ListingKey::id), core::json_field("takenAt", &ListingKey::taken_at)};
  }
};

inline constexpr std::size_t kMaxPositions = 200;

// Tries the read-only connection first; missing items are returned too.
core::Result<std::optional<PhotoRow>> photo_by_id(const LibraryDb& db, std::int64_t id);

// No clamping here: the command clamps its limit.
core::Result<std::vector<PhotoRow>> list_photos_page(const LibraryDb& db, const PhotoQuery& query, std::int64_t offset,
                                                     std::int64_t limit);
// The `limit` items that follow the item at `after` in the listing's order, found through the list
// indexes from that key: a page deep in a large library costs what the first one does, where an
// offset walks every item before it.
core::Result<std::vector<PhotoRow>> list_photos_after(const LibraryDb& db, const PhotoQuery& query,
                                                      const ListingKey& after, std::int64_t limit);
core::Result<std::vector<PhotoRow>> list_photos_unfiltered(const LibraryDb& db, std::int64_t offset,
                                                           std::int64_t limit);
core::Result<std::vector<std::int64_t>> list_filtered_photo_ids(const LibraryDb& db, const PhotoQuery& query);
core::Result<std::int64_t> count_filtered_photos(const LibraryDb& db, const PhotoQuery& query);
// At most 200 positions; negative ones and those past the end add nothing.
core::Result<std::vector<PhotoRow>> photos_at_positions(const LibraryDb& db, const PhotoQuery& query,
                                                        const std::vector<std::int64_t>& positions);
core::Result<std::optional<std::int64_t>> photo_position_in_list(const LibraryDb& db, const PhotoQuery& query,
                                                                 std::int64_t id);
// Always with the hidden mode of a switched-off view.
core::Result<std::vector<GeoPoint>> list_geo_points_db(const LibraryDb& db, const PhotoQuery& query);
core::Result<std::vector<DayGroup>> list_day_groups_db(const LibraryDb& db, const PhotoQuery& query);
#ifdef MOXEL_TEST_SEAMS
core::Result<std::vector<PhotoSizeMtime>> list_photo_size_mtime(const LibraryDb& db);
#endif
// Those of `versions` that a photo row (missing and duplicates included) still has, each looked up
// by its id; none in a library without photos.
core::Result<std::optional<std::vector<PhotoSizeMtime>>> current_photo_versions(
    const LibraryDb& db, std::span<const PhotoSizeMtime> versions);
core::Result<std::int64_t> select_max_photo_id(const LibraryDb& db);

}  // namespace moxel::index
