// A library item as every photo query returns it and the fixed column list those queries select.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "core/json_forms.hpp"
#include "core/json_record.hpp"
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

  static constexpr std::string_view json_name = "PhotoRow";
  static constexpr auto json_fields() {
    using R = PhotoRow;
    return std::tuple{core::json_field("id", &R::id),
                      core::json_field("folder_id", &R::folder_id),
                      core::json_field("path", &R::path),
                      core::json_field("size", &R::size),
                      core::json_field("mtime", &R::mtime),
                      core::json_field("width", &R::width),
                      core::json_field("height", &R::height),
                      core::json_field("taken_at", &R::taken_at),
                      core::json_field("camera", &R::camera),
                      core::json_field("gps_lat", &R::gps_lat),
                      core::json_field("gps_lon", &R::gps_lon),
                      core::json_field("kind", &R::kind),
                      core::json_field("duration_ms", &R::duration_ms),
                      core::json_field("missing", &R::missing)};
  }
};

// `missing` is column 11 here but the record's last field.
inline constexpr std::string_view kPhotoColumns =
    "id, folder_id, path, size, mtime, width, height, taken_at, camera, gps_lat, gps_lon, missing, kind, duration_ms";

// `photos` where a read takes only the ids a set names (the picks, a list of ids, a tag's or a
// person's photos): each row is found by its id. A list index would give the order without a sort,
// but walks every item of the library to meet the few the set names.
inline constexpr std::string_view kPhotosByTheirIds = "photos NOT INDEXED";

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
