// Picks: the user's working selection, kept in pick order from one run to the next, and two
// look-ups on arbitrary id lists that the tools use beside them.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/photo_filter.hpp"
#include "index/photo_rows.hpp"

namespace moxel::index {

// Each change and the refresh of the user-tag filter run in one transaction. `clock` gives the
// pick time (milliseconds since 1970).
core::Status set_pick(const LibraryDb& db, std::int64_t photo_id, bool picked, const core::Clock& clock);
core::Status pick_photos(const LibraryDb& db, const std::vector<std::int64_t>& ids, const core::Clock& clock);
// Picks every item of the view in one statement, as `pick_photos` would with the ids of
// `list_filtered_photo_ids`.
core::Status pick_matching_photos(const LibraryDb& db, const PhotoQuery& query, const core::Clock& clock);
// How many items of the view are picked already, read from the picks.
core::Result<std::int64_t> count_picked_in_view(const LibraryDb& db, const PhotoQuery& query);
core::Status clear_all_picks(const LibraryDb& db);

// Present photos only; hidden, private, import-source and duplicate photos are included.
core::Result<std::vector<std::int64_t>> list_pick_ids(const LibraryDb& db);  // pick order
// Every stored pick (what a clear deletes) and those of present photos (what list_pick_ids lists).
struct PickCounts {
  std::int64_t stored = 0;
  std::int64_t present = 0;
};
core::Result<PickCounts> count_picks(const LibraryDb& db);
core::Result<std::int64_t> count_picked_videos(const LibraryDb& db);
core::Result<std::vector<PhotoRow>> list_picked_records(const LibraryDb& db);        // newest first
core::Result<std::vector<std::int64_t>> list_picked_photo_ids(const LibraryDb& db);  // newest first

// Present photos among `ids`, newest first, at most `limit` (negative: no limit).
core::Result<std::vector<PhotoRow>> photos_among_ids(const LibraryDb& db, const std::vector<std::int64_t>& ids,
                                                     bool photos_only, std::int64_t limit);
// (photos, videos) among the present ones of `ids`.
core::Result<std::pair<std::int64_t, std::int64_t>> kind_counts_of_ids(const LibraryDb& db,
                                                                       const std::vector<std::int64_t>& ids);

}  // namespace moxel::index
