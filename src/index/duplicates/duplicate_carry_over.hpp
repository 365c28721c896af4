// Moves picks and user tags from marked duplicate copies to the copy of their content that is kept.
#pragma once

#include <cstdint>

#include "core/core_error.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

// Returns the number of marked copies whose picks and tags were moved.
core::Result<std::int64_t> carry_over_to_keepers(const LibraryDb& db);

}  // namespace moxel::index
