/*
 * Keeps one process-wide path behind a mutex: the setter stores it, and the query resolves a
 * walk's root, tests whether the stored path lies below it and rebuilds the remainder on the
 * root's own spelling. Until a path is set, the query answers none.
 */
#include "core/own_data_folder.hpp"

#include <mutex>
#include <system_error>

#include "core/files.hpp"
#include "core/held_mutex.hpp"

namespace moxel::core {

namespace {

struct OwnDataFolder {
  HeldMutex mutex;
  std::string canonical MOXEL_GUARDED_BY(mutex);  // empty: none named
};

OwnDataFolder& own_data_folder() {
  static OwnDataFolder* const folder = new OwnDataFolder();  // never destroyed: walks may outlive main
  return *folder;
}

// None when the path does not exist, as `canonical` needs every component to be there.
std::optional<std::string> canonical_text(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return canonical.native();
}

}  // namespace

void set_own_data_folder(const std::filesystem::path& data) {
  // A folder not made yet is named as written, made absolute: set-up makes it before any walk.
  std::string canonical;
  if (auto made = canonical_text(data)) {
    canonical = std::move(*made);
  } else if (!data.empty()) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(data, error);
    // `lexically_normal` keeps a trailing slash, which the loop below strips; "/" alone stays.
    canonical = (error ? data : absolute.lexically_normal()).native();
    while (canonical.size() > 1 && canonical.back() == '/') canonical.pop_back();
  }
  OwnDataFolder& own = own_data_folder();
  core::MutexLock lock(own.mutex);
  own.canonical = std::move(canonical);
}

std::optional<std::string> own_data_folder_below(std::string_view root) {
  std::string own;
  {
    // Copied out so that the lock is not held during the file system calls below.
    OwnDataFolder& own_folder = own_data_folder();
    core::MutexLock lock(own_folder.mutex);
    own = own_folder.canonical;
  }
  if (own.empty() || root.empty()) return std::nullopt;
  const auto canonical_root = canonical_text(std::filesystem::path(root));
  if (!canonical_root || !path_is_below(*canonical_root, own)) return std::nullopt;
  // With root "/pics/" a link to "/mnt/p" and the data folder "/mnt/p/app", "/app" is left here,
  // and the result is "/pics/app".
  std::string_view rest = std::string_view(own).substr(canonical_root->size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::string spelled(root);
  while (spelled.size() > 1 && spelled.back() == '/') spelled.pop_back();
  // Only the root "/" still ends in a slash here.
  if (spelled.back() != '/') spelled += '/';
  spelled += rest;
  return spelled;
}

}  // namespace moxel::core
