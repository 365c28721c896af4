// The file of a library item as the media routes read it: from its library folder, with no link
// followed below that folder, only a regular file, never for a row the scan marked missing.
#pragma once

#include <string>

#include "core/core_error.hpp"
#include "core/files.hpp"
#include "index/library_db.hpp"
#include "index/photo_rows.hpp"

namespace moxel::app {

// The open file of `row`: `NotFound` for a row marked missing, one outside its folder or one whose
// file (or a folder on its way) is now a link; a cloud item is fetched into the local cache first.
core::Result<core::FileHandle> open_item_file(const index::LibraryDb& db, const index::PhotoRow& row);

// The status a route answers when the item's file cannot be opened: 404 when it is gone or no file
// of the library, 500 for a fault of the program's own (the database), 415 for a file that is
// there but cannot be read as one (a folder, a FIFO, a file this program may not read).
int item_file_failure_status(const core::CoreError& error, const std::string& path);

}  // namespace moxel::app
