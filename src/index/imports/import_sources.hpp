// Forgetting an import source: its row, its photos (by cascade) and their ids in the hit tables.
#pragma once

#include <cstdint>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

// The ids of the photos the source held, ascending; empty when the folder is no import source.
core::Result<std::vector<std::int64_t>> forget_source(const LibraryDb& db, std::int64_t folder_id);

}  // namespace moxel::index
