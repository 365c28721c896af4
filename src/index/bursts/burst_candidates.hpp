// The bursts of the library, found on demand from its present, visible, dated stills. Nothing is
// stored.
#pragma once

#include <cstdint>
#include <vector>

#include "core/core_error.hpp"
#include "index/bursts/burst_grouping.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

// `now` is the current time in whole seconds since 1970 (0 before 1970). Candidates are dated
// from 1990 up to one day after now; those on dates the user's rules call wrong and derived
// copies are left out. Newest burst first.
core::Result<std::vector<BurstGroup>> list_burst_groups(const LibraryDb& db, std::int64_t now);

}  // namespace moxel::index
