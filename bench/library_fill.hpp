// The library a whole-command benchmark works on: one library folder whose photos are hard links to
// a few distinct files, so that a library of thousands of photos costs next to no disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "index/library_db.hpp"
#include "index/sqlite.hpp"

namespace moxel::bench {

// Adds `folder` as the library folder with id 1 and photos 1 … `count` in it, photo i named "p" and i
// with the extension of `source_of(i)`, a hard link to that file, with mtime 1000. `after_photo(i,
// size)` runs after photo i's row is written (to link its thumbnail, say). One transaction; false
// when a link or a row could not be made.
inline bool fill_library(const index::LibraryDb& library, const std::filesystem::path& folder, int count,
                         const std::function<std::filesystem::path(int)>& source_of,
                         const std::function<void(int, std::int64_t)>& after_photo = {}) {
  index::ConnectionGuard guard(library);
  auto transaction = index::Transaction::begin(guard.connection());
  if (!transaction.ok()) return false;
  if (!guard->execute("INSERT INTO folders(id, path, kind) VALUES (1, ?1, 'library')", {folder.string()}).ok())
    return false;
  for (int i = 1; i <= count; ++i) {
    const std::filesystem::path source = source_of(i);
    const std::filesystem::path photo = folder / ("p" + std::to_string(i) + source.extension().string());
    std::error_code error;
    std::filesystem::create_hard_link(source, photo, error);
    if (error) return false;
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(photo, error));
    if (error) return false;
    if (!guard
             ->execute("INSERT INTO photos(id, folder_id, path, size, mtime, kind) VALUES (?1, 1, ?2, ?3, 1000, 0)",
                       {i, photo.string(), size})
             .ok())
      return false;
    if (after_photo) after_photo(i, size);
  }
  return transaction->commit().ok();
}

}  // namespace moxel::bench
