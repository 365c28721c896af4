// A library item as every photo query returns it and the fixed column list those queries select.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "core/media_kind.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

struct PhotoRow {
  std::int64_t id = 0;
  std::int64_t folder_id = 0;
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // milliseconds
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::int64_t> taken_at;  // seconds
  std::optional<std::string> camera;
  std::optional<double> gps_lat;
  std::optional<double> gps_lon;
  core::MediaKind kind = core::MediaKind::Photo;
  std::optional<std::int64_t> duration_ms;
  bool missing = false;
  friend bool operator==(const PhotoRow&, const PhotoRow&) = default;
};

// `missing` is column 11 here but the record's last field.
inline constexpr std::string_view kPhotoColumns =
    "id, folder_id, path, size, mtime, width, height, taken_at, camera, gps_lat, gps_lon, missing, kind, duration_ms";

// Reads the current row of a statement that selects kPhotoColumns first.
core::Result<PhotoRow> map_photo_row(const Statement& stmt);

// Every row of a prepared, bound statement that selects kPhotoColumns first.
core::Result<std::vector<PhotoRow>> read_photo_rows(Statement& stmt);
// The same for `sql` taken from the statement cache with ?1 … ?N bound.
core::Result<std::vector<PhotoRow>> query_photo_rows(Connection& conn, std::string_view sql,
                                                     std::initializer_list<SqlValue> values = {});

// Binds ?1 … ?N, steps once and maps the row; none when the statement yields no row.
core::Result<std::optional<PhotoRow>> query_photo_row(Statement& stmt, std::span<const SqlValue> values);

}  // namespace moxel::index
