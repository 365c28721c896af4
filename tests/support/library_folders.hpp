// A library folder for a test's library, made as a user's is: the folder is made on disk where it
// is missing, then passes the program's own checks. A test has no data folder to keep apart from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/core_error.hpp"
#include "index/library_folders.hpp"

namespace moxel::test_support {

inline core::Result<index::LibraryFolderPath> checked_folder(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  return index::check_library_folder(path.string(), {});
}

// A folder as an import opens it: made on disk where it is missing, then checked.
inline core::Result<index::LibraryFolderPath> checked_source(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  return index::check_source_folder(path.string(), {});
}

inline core::Result<std::int64_t> add_library_folder(const index::LibraryDb& db, const std::filesystem::path& path) {
  MOXEL_ASSIGN_OR_RETURN(auto folder, checked_folder(path));
  return index::add_library_folder(db, folder);
}

}  // namespace moxel::test_support
