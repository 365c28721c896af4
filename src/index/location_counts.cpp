#include "index/location_counts.hpp"

namespace moxel::index {

core::Result<LocationCounts> location_counts_db(const LibraryDb& db) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(
      auto counts,
      (query_row_as<LocationCounts, std::int64_t, std::int64_t, std::int64_t>(
          guard.connection(),
          "SELECT COALESCE(SUM(gps_lat IS NULL OR gps_lon IS NULL), 0), COALESCE(SUM(taken_at IS NULL), 0), COUNT(*) "
          "FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0")));
  if (!counts) return core::db_error("Query returned no rows");
  return *counts;
}

}  // namespace moxel::index
