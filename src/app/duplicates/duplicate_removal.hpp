// Sending the extra copies of a content to the Trash. A copy goes only when another present copy
// of the same content stays, and only when the file on disk is still the one the library indexed.
#pragma once

#include <cstdint>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/photo_rows.hpp"
#include "platform/desktop_files.hpp"

namespace moxel::app {

// Whether the file at the row's path is still the one indexed: the path names itself after
// canonicalisation (no link, no `..`, byte for byte), it is a regular file, and its size and
// modification time are the row's.
bool file_is_still_the_indexed_copy(const index::PhotoRow& row);

// The ids that went to the Trash, in the order handled; each is marked missing, and the duplicate
// marks of the library are made again. A copy that changed, is gone, or cannot go to the Trash
// stays where it is and is not in the answer; a database failure is the only error.
core::Result<std::vector<std::int64_t>> remove_duplicate_copies(const index::LibraryDb& db,
                                                                platform::DesktopFiles& desktop,
                                                                const std::vector<std::int64_t>& ids);

}  // namespace moxel::app
