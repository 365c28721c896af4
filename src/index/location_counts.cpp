#include "index/location_counts.hpp"

namespace moxel::index {

core::Result<LocationCounts> location_counts_db(const LibraryDb& db) {
  auto guard = db.lock();
  MOXEL_ASSIGN_OR_RETURN(
      auto stmt,
      guard->prepare_cached(
          "SELECT COALESCE(SUM(gps_lat IS NULL OR gps_lon IS NULL), 0), COALESCE(SUM(taken_at IS NULL), 0), COUNT(*) "
          "FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0"));
  MOXEL_ASSIGN_OR_RETURN(auto row, stmt->step());
  if (!row) return core::db_error("Query returned no rows");
  LocationCounts counts;
  std::int64_t* fields[] = {&counts.without, &counts.undated, &counts.total};
  for (int column = 0; column < 3; ++column) {
    MOXEL_ASSIGN_OR_RETURN(auto value, stmt->read_i64(column));
    *fields[column] = value;
  }
  return counts;
}

}  // namespace moxel::index
