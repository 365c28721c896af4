// The files of the library as every reader of their bytes opens them: from their library folder,
// with no link followed below it, only a regular file.
#pragma once

#include <cstdint>
#include <string>

#include "core/core_error.hpp"
#include "core/files.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

// The open file `path` of the library folder `folder_id`: `NotFound` when the folder is gone (the
// item went with it), when `path` does not lie below it, or when the file or a folder on its way is
// now a link; `Unsupported` for a FIFO, socket or device; the open's own error (with its number)
// for a file that is gone or may not be read.
core::Result<core::FileHandle> open_folder_file(const LibraryDb& db, std::int64_t folder_id, const std::string& path);
// The same for the file `path` of the photo `photo_id`, from the folder its row names; `NotFound`
// when the row is gone.
core::Result<core::FileHandle> open_photo_file(const LibraryDb& db, std::int64_t photo_id, const std::string& path);

}  // namespace moxel::index
