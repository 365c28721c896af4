// Handing library items to other programs: Linux desktops have no share sheet, so the files are
// shown selected in the file manager, from where the user drags or sends them on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/runtime/state_services.hpp"
#include "core/core_error.hpp"
#include "index/library_db.hpp"

namespace moxel::app {

inline constexpr std::size_t kMostShared = 100;

// The files of the items that are in the library, not marked missing, and regular files on disk,
// in the order of `ids`; Invalid "Those files are not there any more." when none is left.
core::Result<std::vector<std::filesystem::path>> existing_item_paths(const index::LibraryDb& db,
                                                                     const std::vector<std::int64_t>& ids);

// The number of files shown; every failure is an Invalid error holding the sentence.
core::Result<std::uint64_t> share_items(const LibraryService& library, const PlatformFacilities& facilities,
                                        const std::vector<std::int64_t>& ids);

}  // namespace moxel::app
