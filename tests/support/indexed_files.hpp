// A file written on disk with its row in a library folder, indexed as a scan and the hashing leave
// it: the file's own size and time, and the given content hash.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "index/library_db.hpp"
#include "index/scan/folder_walk.hpp"

namespace moxel::test_support {

inline std::int64_t add_indexed_file(const index::LibraryDb& db, std::int64_t folder, const std::filesystem::path& path,
                                     const std::string& bytes, const std::string& hash) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  index::ConnectionGuard guard(db);
  const bool added =
      guard
          ->execute("INSERT INTO photos(folder_id, path, size, mtime, kind, hash) VALUES (?1, ?2, ?3, ?4, 0, ?5)",
                    {folder, path.string(), static_cast<std::int64_t>(info.st_size), index::modified_ms_of(info), hash})
          .ok();
  return added ? guard->last_insert_rowid() : -1;
}

}  // namespace moxel::test_support
