#include "index/photo_rows.hpp"

#include <limits>

namespace moxel::index {

namespace {

core::Result<std::optional<std::uint32_t>> read_opt_u32(const Statement& stmt, int column) {
  MOXEL_ASSIGN_OR_RETURN(auto value, stmt.read_opt_i64(column));
  if (!value) return std::optional<std::uint32_t>();
  if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max())
    return core::db_error("Integer " + std::to_string(*value) + " out of range at index " + std::to_string(column));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value));
}

}  // namespace

core::Result<PhotoRow> map_photo_row(const Statement& stmt) {
  PhotoRow row;
#define MOXEL_READ(field, reader, column)                     \
  do {                                                        \
    auto value_ = (reader)(column);                           \
    if (!value_.ok()) return std::move(value_).error();       \
    row.field = std::move(value_).value();                    \
  } while (0)
  MOXEL_READ(id, stmt.read_i64, 0);
  MOXEL_READ(folder_id, stmt.read_i64, 1);
  MOXEL_READ(path, stmt.read_text, 2);
  MOXEL_READ(size, stmt.read_i64, 3);
  MOXEL_READ(mtime, stmt.read_i64, 4);
  MOXEL_ASSIGN_OR_RETURN(auto width, read_opt_u32(stmt, 5));
  row.width = width;
  MOXEL_ASSIGN_OR_RETURN(auto height, read_opt_u32(stmt, 6));
  row.height = height;
  MOXEL_READ(taken_at, stmt.read_opt_i64, 7);
  MOXEL_READ(camera, stmt.read_opt_text, 8);
  MOXEL_READ(gps_lat, stmt.read_opt_f64, 9);
  MOXEL_READ(gps_lon, stmt.read_opt_f64, 10);
  MOXEL_ASSIGN_OR_RETURN(auto kind, stmt.read_i64(12));
  row.kind = kind == 1 ? core::MediaKind::Video : core::MediaKind::Photo;
  MOXEL_READ(duration_ms, stmt.read_opt_i64, 13);
  MOXEL_READ(missing, stmt.read_bool, 11);
#undef MOXEL_READ
  return row;
}

core::Result<std::optional<PhotoRow>> query_photo_row(Statement& stmt, std::span<const SqlValue> values) {
  MOXEL_RETURN_IF_ERROR(stmt.bind_values(values));
  MOXEL_ASSIGN_OR_RETURN(auto more, stmt.step());
  if (!more) return std::optional<PhotoRow>();
  MOXEL_ASSIGN_OR_RETURN(auto row, map_photo_row(stmt));
  return std::optional<PhotoRow>(std::move(row));
}

}  // namespace moxel::index
