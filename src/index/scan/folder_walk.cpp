#include "index/scan/folder_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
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

std::int64_t modified_ms_of(const struct stat& info) {
  std::int64_t ms = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  return std::max<std::int64_t>(ms, 0);
}

namespace {

bool is_special_type(unsigned char type) {
  return type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
}

// Only the root may itself be reached through a link; a folder met by the walk is opened with
// O_NOFOLLOW, so one swapped for a link after its listing is not followed either.
FolderWalk::Level read_level(bool sorted, bool stat_files, const std::string& dir, bool follow) {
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
    unsigned char type = item->d_type;
    // FIFOs, sockets and devices are no one's photos, and opening a FIFO waits for a writer.
    if (is_special_type(type)) continue;
    WalkEntry entry;
    entry.path = join_path(dir, name);
    // The metadata is read relative to the open folder: no walk down the whole path per file.
    if (type == DT_UNKNOWN || (stat_files && type != DT_DIR && type != DT_LNK)) {
      struct stat info {};
      if (::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(info.st_mode)) type = DT_DIR;
        else if (S_ISLNK(info.st_mode)) type = DT_LNK;
        else if (!S_ISREG(info.st_mode)) continue;
        else if (stat_files) {
          entry.size = static_cast<std::uint64_t>(info.st_size);
          entry.modified_ms = modified_ms_of(info);
        }
      }
    }
    entry.is_dir = type == DT_DIR;
    entry.is_symlink = type == DT_LNK;
    level.entries.push_back(std::move(entry));
  }
  ::closedir(stream);
  // std::stable_sort is a merge sort with an insertion sort for short runs.
  if (sorted && level.entries.size() >= 2) std::stable_sort(level.entries.begin(), level.entries.end(), entry_before);
  return level;
}

// The order in which a sorted walk enters folders: component by component, as raw bytes.
struct WalkOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return rank(a[i]) < rank(b[i]);
    return a.size() < b.size();
  }
};

bool will_enter(const FolderWalk& walk, const WalkEntry& entry, std::size_t depth) {
  return !entry.error && entry.is_dir && !entry.is_symlink && (!walk.max_depth || depth < *walk.max_depth) &&
         !is_library_package(entry.path) && !(walk.skip && walk.skip(entry.path));
}

}  // namespace

// Reads the folders a walk will enter on worker threads, always the first in walk order first, and
// holds at most a bounded number of read folders the walk has not reached yet. A folder the walk
// needs before a worker started on it is read by the walk itself.
class FolderReadAhead {
 public:
  FolderReadAhead(bool sorted, bool stat_files, unsigned threads) : sorted_(sorted), stat_files_(stat_files) {
    for (unsigned i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers; the walk reads what they do not
      }
    }
  }
  ~FolderReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_changed_.notify_all();
    for (auto& worker : workers_) worker.join();
  }
  FolderReadAhead(const FolderReadAhead&) = delete;
  FolderReadAhead& operator=(const FolderReadAhead&) = delete;

  bool has_workers() const { return !workers_.empty(); }

  void plan(std::vector<std::string> dirs) {
    if (dirs.empty()) return;
    {
      std::lock_guard lock(mutex_);
      for (auto& dir : dirs) queued_.insert(std::move(dir));
    }
    work_changed_.notify_all();
  }

  FolderWalk::Level take(const std::string& dir) {
    std::unique_lock lock(mutex_);
    if (queued_.erase(dir) == 0) {
      read_changed_.wait(lock, [&] { return !running_.contains(dir); });
      if (auto found = read_.find(dir); found != read_.end()) {
        FolderWalk::Level level = std::move(found->second);
        read_.erase(found);
        lock.unlock();
        work_changed_.notify_all();
        return level;
      }
    }
    lock.unlock();
    return read_level(sorted_, stat_files_, dir, false);
  }

 private:
  static constexpr std::size_t kMaxAhead = 64;

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_changed_.wait(lock, [this] {
        return stopping_ || (!queued_.empty() && read_.size() + running_.size() < kMaxAhead);
      });
      if (stopping_) return;
      std::string dir = std::move(queued_.extract(queued_.begin()).value());
      running_.insert(dir);
      lock.unlock();
      FolderWalk::Level level = read_level(sorted_, stat_files_, dir, false);
      lock.lock();
      running_.erase(dir);
      read_.emplace(std::move(dir), std::move(level));
      read_changed_.notify_all();
    }
  }

  const bool sorted_;
  const bool stat_files_;
  std::mutex mutex_;  // guards the three sets and `stopping_`
  std::condition_variable work_changed_;
  std::condition_variable read_changed_;
  std::set<std::string, WalkOrder> queued_;
  std::unordered_set<std::string> running_;
  std::unordered_map<std::string, FolderWalk::Level> read_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

FolderWalk::Level read_dir_entries(const FolderWalk& walk, const std::string& dir) {
  return read_level(walk.sorted, walk.reading.stat_files, dir, false);
}

FolderWalk open_folder_walk(std::string root, bool sorted, SkipFilter skip, WalkReading reading) {
  FolderWalk walk;
  walk.sorted = sorted;
  walk.skip = std::move(skip);
  walk.reading = reading;
  if (is_library_package(root)) return walk;
  walk.levels.push_back(read_level(sorted, reading.stat_files, root, true));
  if (reading.threads > 0) {
    auto ahead = std::make_shared<FolderReadAhead>(sorted, reading.stat_files, reading.threads);
    if (ahead->has_workers()) walk.read_ahead = std::move(ahead);
  }
  return walk;
}

std::optional<WalkEntry> walk_dir(FolderWalk& walk) {
  if (walk.enter_next) {
    std::string dir = std::move(*walk.enter_next);
    walk.enter_next.reset();
    walk.levels.push_back(walk.read_ahead ? walk.read_ahead->take(dir) : read_dir_entries(walk, dir));
  }
  while (!walk.levels.empty() && walk.levels.back().next >= walk.levels.back().entries.size())
    walk.levels.pop_back();
  if (walk.levels.empty()) return std::nullopt;
  auto& level = walk.levels.back();
  const std::size_t depth = walk.levels.size();
  if (walk.read_ahead && !level.planned) {
    level.planned = true;
    std::vector<std::string> dirs;
    for (std::size_t i = level.next; i < level.entries.size(); ++i)
      if (will_enter(walk, level.entries[i], depth)) dirs.push_back(level.entries[i].path);
    walk.read_ahead->plan(std::move(dirs));
  }
  WalkEntry entry = std::move(level.entries[level.next++]);
  if (will_enter(walk, entry, depth)) walk.enter_next = entry.path;
  return entry;
}

}  // namespace moxel::index
