// The files behind chosen library items that are still there, for the commands that hand files
// on (links, the share sheet).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"

namespace moxel::app {

// In the order of `ids`: the path of each item that is in the library, not marked missing, and
// whose path is an existing regular file (not a folder); a failed look-up skips the item. With
// none left: "Those files are not there any more."
core::Result<std::vector<std::filesystem::path>> existing_item_paths(const index::LibraryDb& db,
                                                                     const std::vector<std::int64_t>& ids);

}  // namespace moxel::app
