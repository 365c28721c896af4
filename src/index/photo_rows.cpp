/*
 * Maps the current row of a statement to a `PhotoRow` by column number, so a query must select the
 * shared column list first and in its order. The list and single-row readers all go through that
 * one mapper, and errors are passed up as results. A new column needs its number here to match its
 * place in the list.
 */
#include "index/photo_rows.hpp"

#include <limits>

namespace moxel::index {

namespace {

// Null stays none, while a value that does not fit is an error instead of wrapping: 4294967295
// passes, -1 and 4294967296 fail.
core::Result<std::optional<std::uint32_t>> read_opt_u32(const Statement& stmt, int column) {
  MOXEL_ASSIGN_OR_RETURN(auto value, stmt.read_opt_i64(column));
  if (!value) return std::optional<std::uint32_t>();
  if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max())
    return core::db_error("Integer " + std::to_string(*value) + " out of range at index " + std::to_string(column));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value));
}

}  // namespace

core::Result<PhotoRow> map_photo_row(const Statement& stmt) {
  // Column by column in the record's order, which reads `missing` (column 11) last.
  PhotoRow row;
  MOXEL_ASSIGN_OR_RETURN(row.id, stmt.read_i64(0));
  MOXEL_ASSIGN_OR_RETURN(row.folder_id, stmt.read_i64(1));
  MOXEL_ASSIGN_OR_RETURN(row.path, stmt.read_text(2));
  MOXEL_ASSIGN_OR_RETURN(row.size, stmt.read_i64(3));
  MOXEL_ASSIGN_OR_RETURN(row.mtime, stmt.read_i64(4));
  MOXEL_ASSIGN_OR_RETURN(row.width, read_opt_u32(stmt, 5));
  MOXEL_ASSIGN_OR_RETURN(row.height, read_opt_u32(stmt, 6));
  MOXEL_ASSIGN_OR_RETURN(row.taken_at, stmt.read_opt_i64(7));
  MOXEL_ASSIGN_OR_RETURN(row.camera, stmt.read_opt_text(8));
  MOXEL_ASSIGN_OR_RETURN(row.gps_lat, stmt.read_opt_f64(9));
  MOXEL_ASSIGN_OR_RETURN(row.gps_lon, stmt.read_opt_f64(10));
  MOXEL_ASSIGN_OR_RETURN(const std::int64_t kind, stmt.read_i64(12));
  // Any stored value other than 1, such as 0 or 2, reads as a photo and raises no error.
  row.kind = kind == 1 ? core::MediaKind::Video : core::MediaKind::Photo;
  MOXEL_ASSIGN_OR_RETURN(row.duration_ms, stmt.read_opt_i64(13));
  // The first column that fails ends the mapping, so the order of these reads decides which error
  // the caller gets.
  MOXEL_ASSIGN_OR_RETURN(row.missing, stmt.read_bool(11));
  return row;
}

core::Result<std::vector<PhotoRow>> read_photo_rows(Statement& stmt) {
  return collect_rows<PhotoRow>(stmt, map_photo_row);
}

core::Result<std::vector<PhotoRow>> query_photo_rows(Connection& conn, std::string_view sql,
                                                     std::initializer_list<SqlValue> values) {
  MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_bound(conn, sql, std::span<const SqlValue>(values.begin(), values.size())));
  return read_photo_rows(*stmt);
}

core::Result<std::optional<PhotoRow>> query_photo_row(Statement& stmt, std::span<const SqlValue> values) {
  MOXEL_RETURN_IF_ERROR(stmt.bind_values(values));
  MOXEL_ASSIGN_OR_RETURN(auto more, stmt.step());
  // Only one step is taken: no row is a normal empty result, and further matches stay unread.
  if (!more) return std::optional<PhotoRow>();
  MOXEL_ASSIGN_OR_RETURN(auto row, map_photo_row(stmt));
  return std::optional<PhotoRow>(std::move(row));
}

}  // namespace moxel::index
