#include "index/photo_rows.hpp"

#include <limits>

namespace moxel::index {

namespace {

core::Result<std::optional<std::uint32_t>> read_opt_u32(const Statement& stmt, int column) {
  auto value = stmt.read_opt_i64(column);
  if (!value.ok()) return std::move(value).error();
  if (!*value) return std::optional<std::uint32_t>();
  if (**value < 0 || **value > std::numeric_limits<std::uint32_t>::max())
    return core::db_error("Integer " + std::to_string(**value) + " out of range at index " + std::to_string(column));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(**value));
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
  auto width = read_opt_u32(stmt, 5);
  if (!width.ok()) return std::move(width).error();
  row.width = *width;
  auto height = read_opt_u32(stmt, 6);
  if (!height.ok()) return std::move(height).error();
  row.height = *height;
  MOXEL_READ(taken_at, stmt.read_opt_i64, 7);
  MOXEL_READ(camera, stmt.read_opt_text, 8);
  MOXEL_READ(gps_lat, stmt.read_opt_f64, 9);
  MOXEL_READ(gps_lon, stmt.read_opt_f64, 10);
  auto kind = stmt.read_i64(12);
  if (!kind.ok()) return std::move(kind).error();
  row.kind = *kind == 1 ? core::MediaKind::Video : core::MediaKind::Photo;
  MOXEL_READ(duration_ms, stmt.read_opt_i64, 13);
  MOXEL_READ(missing, stmt.read_bool, 11);
#undef MOXEL_READ
  return row;
}

core::Result<std::optional<PhotoRow>> query_photo_row(Statement& stmt, std::span<const SqlValue> values) {
  MOXEL_RETURN_IF_ERROR(stmt.bind_values(values));
  auto more = stmt.step();
  if (!more.ok()) return std::move(more).error();
  if (!*more) return std::optional<PhotoRow>();
  auto row = map_photo_row(stmt);
  if (!row.ok()) return std::move(row).error();
  return std::optional<PhotoRow>(std::move(row).value());
}

}  // namespace moxel::index
