#include "index/scan/folder_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/media_kind.hpp"
#include "core/text.hpp"

namespace moxel::index {
namespace {

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return path.substr(0, slash);
}

std::string join_path(const std::string& dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path += dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

WalkEntry error_entry(const std::string& dir, int error_number) {
  WalkEntry entry;
  entry.path = dir;
  entry.error = core::CoreError::io(dir + ": " + core::os_error_text(error_number));
  return entry;
}

// Errors first, then names as raw bytes: the order is the same on every file system.
bool entry_before(const WalkEntry& a, const WalkEntry& b) {
  if (a.error.has_value() != b.error.has_value()) return a.error.has_value();
  return last_component(a.path) < last_component(b.path);
}

}  // namespace

bool is_library_package(std::string_view path) {
  std::string_view name = last_component(path);
  if (auto extension = core::file_name_extension(name)) {
    static constexpr std::array<std::string_view, 5> kPackages = {
        "tvlibrary", "photolibrary", "musiclibrary", "photoslibrary", "migratedphotolibrary"};
    std::string lower = core::to_lower_ascii(*extension);
    if (std::find(kPackages.begin(), kPackages.end(), lower) != kPackages.end()) return true;
  }
  if (last_component(parent_of(path)) != "Movies") return false;
  return name == "TV" || name == "Music" || name == "TV.localized" || name == "Music.localized";
}

bool is_skipped_folder_name(std::string_view name) {
  if (!name.empty() && name.front() == '.') return true;
  static constexpr std::array<std::string_view, 7> kSkipped = {
      "venv", "target", "__pycache__", "node_modules", "$recycle.bin", "site-packages", "system volume information"};
  std::string lower = core::to_lower_ascii(name);
  return std::find(kSkipped.begin(), kSkipped.end(), lower) != kSkipped.end();
}

bool skip_named_folder(std::string_view path) { return is_skipped_folder_name(last_component(path)); }

namespace {

// Only the root may itself be reached through a link; a folder met by the walk is opened with
// O_NOFOLLOW, so one swapped for a link after its listing is not followed either.
FolderWalk::Level read_level(const FolderWalk& walk, const std::string& dir, bool follow) {
  FolderWalk::Level level;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    level.entries.push_back(error_entry(dir, errno));
    return level;
  }
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    int error_number = errno;
    ::close(fd);
    level.entries.push_back(error_entry(dir, error_number));
    return level;
  }
  for (;;) {
    errno = 0;
    dirent* item = ::readdir(stream);
    if (item == nullptr) {
      if (errno != 0) level.entries.push_back(error_entry(dir, errno));
      break;
    }
    std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    WalkEntry entry;
    entry.path = join_path(dir, name);
    unsigned char type = item->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(info.st_mode)) type = DT_DIR;
        else if (S_ISLNK(info.st_mode)) type = DT_LNK;
      }
    }
    entry.is_dir = type == DT_DIR;
    entry.is_symlink = type == DT_LNK;
    level.entries.push_back(std::move(entry));
  }
  ::closedir(stream);
  // std::stable_sort is a merge sort with an insertion sort for short runs.
  if (walk.sorted && level.entries.size() >= 2)
    std::stable_sort(level.entries.begin(), level.entries.end(), entry_before);
  return level;
}

}  // namespace

FolderWalk::Level read_dir_entries(const FolderWalk& walk, const std::string& dir) {
  return read_level(walk, dir, false);
}

FolderWalk open_folder_walk(std::string root, bool sorted, SkipFilter skip) {
  FolderWalk walk;
  walk.sorted = sorted;
  walk.skip = std::move(skip);
  if (!is_library_package(root)) walk.levels.push_back(read_level(walk, root, true));
  return walk;
}

std::optional<WalkEntry> walk_dir(FolderWalk& walk) {
  if (walk.enter_next) {
    std::string dir = std::move(*walk.enter_next);
    walk.enter_next.reset();
    walk.levels.push_back(read_dir_entries(walk, dir));
  }
  while (!walk.levels.empty() && walk.levels.back().next >= walk.levels.back().entries.size())
    walk.levels.pop_back();
  if (walk.levels.empty()) return std::nullopt;
  auto& level = walk.levels.back();
  WalkEntry entry = std::move(level.entries[level.next++]);
  if (!entry.error && entry.is_dir && !entry.is_symlink &&
      (!walk.max_depth || walk.levels.size() < *walk.max_depth) && !is_library_package(entry.path) &&
      !(walk.skip && walk.skip(entry.path)))
    walk.enter_next = entry.path;
  return entry;
}

}  // namespace moxel::index
