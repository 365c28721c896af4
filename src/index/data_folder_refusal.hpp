// The program's own data folder (thumbnails, faces, the Inbox, the database) holds no photos of
// the user's: neither it nor a folder inside it may become a library folder or an import source.
#pragma once

#include <filesystem>
#include <string>

#include "core/core_error.hpp"

namespace moxel::index {

enum class FolderUse {
  Source,         // an import source: a folder holding the data folder is refused as well
  LibraryFolder,  // a library folder may hold it: its walks and watches leave it out
};

// Compared on disk (links resolved) and byte for byte, and also by device and inode, so that a
// bind mount of the data folder or of a folder around it is seen; a path that cannot be resolved
// passes here and is refused by the caller's own checks.
core::Status check_apart_from_data_folder(const std::filesystem::path& data, const std::string& path, FolderUse use);

}  // namespace moxel::index
