// The copies of a content that stay when some of its copies go.
#pragma once

#include <cstdint>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/photo_rows.hpp"

namespace moxel::index {

// The present copies of the photo's content that are not among `given`.
core::Result<std::vector<PhotoRow>> kept_copies_of(const LibraryDb& db, std::int64_t id,
                                                   const std::vector<std::int64_t>& given);

}  // namespace moxel::index
