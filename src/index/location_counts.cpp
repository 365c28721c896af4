#include "index/location_counts.hpp"

namespace moxel::index {

core::Result<LocationCounts> location_counts_db(const LibraryDb& db) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(
      auto counts,
      (query_row_as<LocationCounts, std::int64_t, std::int64_t, std::int64_t>(
          guard.connection(),
          // From the counts the file keeps by folder, kind, camera, marks and missing location, and
          // the undated items alone through the list index: never a reading of every item.
          "SELECT COALESCE((SELECT SUM(n * no_location) FROM facet_tally WHERE missing = 0 AND dup = 0 AND hidden = "
          "0), 0), (SELECT COUNT(*) FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0 AND (taken_at IS NULL) = "
          "1), COALESCE((SELECT SUM(n) FROM facet_tally WHERE missing = 0 AND dup = 0 AND hidden = 0), 0)")));
  if (!counts) return core::db_error("Query returned no rows");
  return *counts;
}

}  // namespace moxel::index
