#include "index/scan/folder_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/files.hpp"
#include "core/held_mutex.hpp"
#include "core/media_kind.hpp"
#include "core/own_data_folder.hpp"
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
  entry.error = core::core_error_from_errno(error_number, dir);
  return entry;
}

// Errors first, then names as raw bytes: the order is the same on every file system, and entries
// that compare equal keep their listing order. The entries are sorted as small keys and then moved
// once into their places: sorting the entries themselves would move each of them many times.
void sort_entries(std::vector<WalkEntry>& entries) {
  struct Key {
    bool error;
    std::uint64_t head;     // the name's first eight bytes, in their order: most names differ there
    std::string_view name;  // into the entry's path, which stays where it is until the moves
    std::size_t at;
  };
  const auto head_of = [](std::string_view name) {
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < sizeof head; ++i)
      head = head << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    return head;
  };
  std::vector<Key> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view name = last_component(entries[i].path);
    keys.push_back(Key{entries[i].error.has_value(), head_of(name), name, i});
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.error != b.error) return a.error;
    if (a.head != b.head) return a.head < b.head;
    if (a.name != b.name) return a.name < b.name;
    return a.at < b.at;
  });
  std::vector<WalkEntry> sorted;
  sorted.reserve(entries.size());
  for (const Key& key : keys) sorted.push_back(std::move(entries[key.at]));
  entries = std::move(sorted);
}

}  // namespace

bool is_library_package(std::string_view path) {
  std::string_view name = last_component(path);
  if (auto extension = core::file_name_extension(name)) {
    static constexpr std::array<std::string_view, 5> kPackages = {"tvlibrary", "photolibrary", "musiclibrary",
                                                                  "photoslibrary", "migratedphotolibrary"};
    std::string lower = core::to_lower_ascii(*extension);
    if (std::find(kPackages.begin(), kPackages.end(), lower) != kPackages.end()) return true;
  }
  if (last_component(parent_of(path)) != "Movies") return false;
  return name == "TV" || name == "Music" || name == "TV.localized" || name == "Music.localized";
}

bool is_skipped_folder_name(std::string_view name) {
  if (!name.empty() && name.front() == '.') return true;
  // The build and cache folders are named by their tools in exactly this case: a user's own
  // "Target" or "Venv" is a folder like any other and is walked.
  static constexpr std::array<std::string_view, 5> kToolFolders = {"venv", "target", "__pycache__", "node_modules",
                                                                   "site-packages"};
  if (std::find(kToolFolders.begin(), kToolFolders.end(), name) != kToolFolders.end()) return true;
  // Windows makes these on the FAT and NTFS disks it uses, which ignore case, and spells them in
  // more than one case ("$RECYCLE.BIN", "$Recycle.Bin"): they are known whatever their case.
  static constexpr std::array<std::string_view, 2> kWindowsFolders = {"$recycle.bin", "system volume information"};
  const std::string lower = core::to_lower_ascii(name);
  return std::find(kWindowsFolders.begin(), kWindowsFolders.end(), lower) != kWindowsFolders.end();
}

bool skip_named_folder(std::string_view path) { return is_skipped_folder_name(last_component(path)); }

std::int64_t modified_ms_of(const struct stat& info) {
  std::int64_t ms = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  return std::max<std::int64_t>(ms, 0);
}

namespace {

enum class ListedKind { Folder, Link, File };

// What every walk makes of one listed item. The listing's type is trusted; only a file system that
// gives none (DT_UNKNOWN) is asked, relative to the open folder, and so is a file when `info` wants
// its metadata (`info_read` then says whether it came). FIFOs, sockets and devices named like photos
// count as files: the library keeps a row for each, marked as never readable, instead of leaving
// them out without a word (every reader opens a file only once it has seen a regular one). An item
// whose kind cannot be read counts as a file too.
ListedKind listed_kind(int dir_fd, const char* name, unsigned char type, struct stat* info, bool& info_read) {
  info_read = false;
  if (type == DT_DIR) return ListedKind::Folder;
  if (type == DT_LNK) return ListedKind::Link;
  if (type != DT_UNKNOWN && info == nullptr) return ListedKind::File;
  struct stat own {};
  struct stat& read = info != nullptr ? *info : own;
  if (::fstatat(dir_fd, name, &read, AT_SYMLINK_NOFOLLOW) != 0) return ListedKind::File;
  if (S_ISDIR(read.st_mode)) return ListedKind::Folder;
  if (S_ISLNK(read.st_mode)) return ListedKind::Link;
  info_read = info != nullptr;
  return ListedKind::File;
}

// Only the root may itself be reached through a link; a folder met by the walk is opened with
// O_NOFOLLOW, so one swapped for a link after its listing is not followed either.
FolderWalk::Level read_level(bool sorted, bool stat_files, const std::string& dir, bool follow) {
  FolderWalk::Level level;
  core::FileHandle folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
  if (folder.fd() < 0) {
    level.entries.push_back(error_entry(dir, errno));
    return level;
  }
  const int fd = folder.fd();
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    level.entries.push_back(error_entry(dir, errno));
    return level;
  }
  folder.release();  // the stream closes it
  for (;;) {
    errno = 0;
    dirent* item = ::readdir(stream);
    if (item == nullptr) {
      if (errno != 0) level.entries.push_back(error_entry(dir, errno));
      break;
    }
    std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    bool info_read = false;
    const ListedKind kind = listed_kind(fd, item->d_name, item->d_type, stat_files ? &info : nullptr, info_read);
    WalkEntry entry;
    entry.path = join_path(dir, name);
    if (info_read) {
      entry.size = static_cast<std::uint64_t>(info.st_size);
      entry.modified_ms = modified_ms_of(info);
    }
    entry.is_dir = kind == ListedKind::Folder;
    entry.is_symlink = kind == ListedKind::Link;
    level.entries.push_back(std::move(entry));
  }
  ::closedir(stream);
  if (sorted && level.entries.size() >= 2) sort_entries(level.entries);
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

bool is_left_out(const FolderWalk& walk, const WalkEntry& entry) {
  return walk.left_out && !entry.error && entry.is_dir && entry.path == *walk.left_out;
}

bool will_enter(const FolderWalk& walk, const WalkEntry& entry, std::size_t depth) {
  return !entry.error && entry.is_dir && !entry.is_symlink && (!walk.max_depth || depth < *walk.max_depth) &&
         !is_library_package(entry.path) && !is_left_out(walk, entry) && !(walk.skip && walk.skip(entry.path));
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
      core::MutexLock lock(mutex_);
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
      core::MutexLock lock(mutex_);
      for (auto& dir : dirs) queued_.insert(std::move(dir));
    }
    work_changed_.notify_all();
  }

  FolderWalk::Level take(const std::string& dir) {
    core::MutexLock lock(mutex_);
    if (queued_.erase(dir) == 0) {
      if (running_.contains(dir)) {
        awaited_ = &dir;
        read_changed_.wait(lock, [&]() MOXEL_REQUIRES(mutex_) { return !running_.contains(dir); });
        awaited_ = nullptr;
      }
      if (auto found = read_.find(dir); found != read_.end()) {
        FolderWalk::Level level = std::move(found->second);
        read_.erase(found);
        // One more folder may be read ahead: one worker is enough for it. Waking them all for
        // every folder costs more than the reading on a machine where each wake-up is dear.
        const bool more = !queued_.empty();
        lock.unlock();
        if (more) work_changed_.notify_one();
        return level;
      }
    }
    lock.unlock();
    return read_level(sorted_, stat_files_, dir, false);
  }

 private:
  static constexpr std::size_t kMaxAhead = 64;

  void work() {
    core::MutexLock lock(mutex_);
    for (;;) {
      work_changed_.wait(lock, [this]() MOXEL_REQUIRES(mutex_) {
        return stopping_ || (!queued_.empty() && read_.size() + running_.size() < kMaxAhead);
      });
      if (stopping_) return;
      std::string dir = std::move(queued_.extract(queued_.begin()).value());
      running_.insert(dir);
      lock.unlock();
      FolderWalk::Level level = read_level(sorted_, stat_files_, dir, false);
      lock.lock();
      running_.erase(dir);
      const bool awaited = awaited_ != nullptr && *awaited_ == dir;
      read_.emplace(std::move(dir), std::move(level));
      if (awaited) read_changed_.notify_one();  // only the walk waits, and only for its next folder
    }
  }

  const bool sorted_;
  const bool stat_files_;
  core::HeldMutex mutex_;
  std::condition_variable_any work_changed_;
  std::condition_variable_any read_changed_;
  std::set<std::string, WalkOrder> queued_ MOXEL_GUARDED_BY(mutex_);
  std::unordered_set<std::string> running_ MOXEL_GUARDED_BY(mutex_);
  std::unordered_map<std::string, FolderWalk::Level> read_ MOXEL_GUARDED_BY(mutex_);
  // The folder the walk waits for, while it waits.
  const std::string* awaited_ MOXEL_GUARDED_BY(mutex_) = nullptr;
  bool stopping_ MOXEL_GUARDED_BY(mutex_) = false;
  std::vector<std::thread> workers_;
};

FolderWalk::Level read_dir_entries(const FolderWalk& walk, const std::string& dir) {
  return read_level(walk.sorted, walk.reading.stat_files, dir, false);
}

FolderWalk open_folder_walk(const std::string& root, bool sorted, SkipFilter skip, WalkReading reading) {
  FolderWalk walk;
  walk.sorted = sorted;
  walk.skip = std::move(skip);
  walk.reading = reading;
  if (is_library_package(root)) return walk;
  walk.left_out = core::own_data_folder_below(root);
  walk.levels.push_back(read_level(sorted, reading.stat_files, root, true));
  if (reading.threads > 0) {
    auto ahead = std::make_shared<FolderReadAhead>(sorted, reading.stat_files, reading.threads);
    if (ahead->has_workers()) walk.read_ahead = std::move(ahead);
  }
  return walk;
}

std::optional<WalkEntry> walk_dir(FolderWalk& walk) {
  for (;;) {
    if (walk.enter_next) {
      std::string dir = std::move(*walk.enter_next);
      walk.enter_next.reset();
      walk.levels.push_back(walk.read_ahead ? walk.read_ahead->take(dir) : read_dir_entries(walk, dir));
    }
    while (!walk.levels.empty() && walk.levels.back().next >= walk.levels.back().entries.size()) walk.levels.pop_back();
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
    if (is_left_out(walk, entry)) continue;  // not given out either: it is no folder of the user's
    if (will_enter(walk, entry, depth)) walk.enter_next = entry.path;
    return entry;
  }
}

namespace {

// An open folder whose sub-folders are opened relative to it, closed with the last of them.
struct OpenFolder {
  OpenFolder(core::FileHandle opened, std::atomic<int>& open_count) : folder(std::move(opened)), held(open_count) {
    held.fetch_add(1, std::memory_order_relaxed);
  }
  ~OpenFolder() {
    folder = core::FileHandle();
    held.fetch_sub(1, std::memory_order_relaxed);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  core::FileHandle folder;
  std::atomic<int>& held;
};

struct FolderToCount {
  std::shared_ptr<const OpenFolder> parent;  // none: opened by its whole path
  std::string path;
  std::size_t name_at = 0;  // where its own name starts in `path`
};

// Parents kept open for their sub-folders; past this a deep tree's folders are opened by path, so
// a count never runs out of descriptors.
constexpr int kMostHeldFolders = 256;
// Between two looks at the clock and the stop test within one folder.
constexpr unsigned kEntriesBetweenLooks = 256;
constexpr std::size_t kListingBytes = 32 * 1024;
constexpr std::size_t kShortListingBytes = 4 * 1024;

struct CountRun {
  NameTest counted;
  const FileCountLimits& limits;
  std::atomic<int>& held;               // the counter's: a parent may close after its count has ended
  std::optional<std::string> left_out;  // the data folder, where it lies below the root
  std::atomic<std::uint64_t> n{0};
  std::atomic<bool> over{false};
  std::atomic<bool> stopped_early{false};

  void end_early() {
    stopped_early.store(true, std::memory_order_relaxed);
    over.store(true, std::memory_order_release);
  }
  // True when the count is to end; `on_caller` also asks the stop test.
  bool should_end(bool on_caller) {
    if (over.load(std::memory_order_acquire)) return true;
    if (std::chrono::steady_clock::now() >= limits.deadline || (on_caller && limits.stop && limits.stop())) {
      end_early();
      return true;
    }
    return false;
  }
  void add(std::uint64_t found) {
    if (found == 0) return;
    if (n.fetch_add(found, std::memory_order_relaxed) + found >= limits.cap) end_early();
  }
};

// The listing buffer of one counting thread.
using ListingBuffer = std::vector<struct dirent64>;
ListingBuffer listing_buffer() { return ListingBuffer(kListingBytes / sizeof(struct dirent64)); }

// Lists one folder with getdents64, counts its files by name and gives back the sub-folders the
// walk would enter.
std::vector<FolderToCount> count_in_folder(CountRun& run, const FolderToCount& folder, ListingBuffer& buffer,
                                           bool on_caller, bool is_root) {
  std::vector<FolderToCount> below;
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW);
  core::FileHandle opened(folder.parent
                              ? ::openat(folder.parent->folder.fd(), folder.path.c_str() + folder.name_at, flags)
                              : ::open(folder.path.c_str(), flags));
  if (opened.fd() < 0) return below;  // an unreadable folder counts nothing
  // Held here until a sub-folder needs it, then by the sub-folders opened relative to it.
  const int fd = opened.fd();
  std::shared_ptr<const OpenFolder> self;
  // A small cap is mostly reached within the first entries: a short listing spares the file system
  // the rest of a large folder.
  const std::size_t whole = buffer.size() * sizeof(struct dirent64);
  const std::size_t listing = run.limits.cap <= kEntriesBetweenLooks ? std::min(kShortListingBytes, whole) : whole;
  std::uint64_t found = 0;
  unsigned seen = 0;
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer.data(), listing);
    if (got <= 0) break;
    const char* bytes = reinterpret_cast<const char*>(buffer.data());
    for (ssize_t at = 0; at < got;) {
      const auto* item = reinterpret_cast<const struct dirent64*>(bytes + at);
      at += item->d_reclen;
      const char* name = item->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      if (seen++ % kEntriesBetweenLooks == 0) {
        run.add(found);
        found = 0;
        if (run.should_end(on_caller)) return {};
      }
      bool info_read = false;
      const ListedKind kind = listed_kind(fd, name, item->d_type, nullptr, info_read);
      if (kind == ListedKind::File) {
        if (run.counted(name)) ++found;
      } else if (kind == ListedKind::Folder) {
        std::string path = join_path(folder.path, name);
        if (is_library_package(path) || path == run.left_out || (run.limits.skip && run.limits.skip(path))) continue;
        if (!self && run.held.load(std::memory_order_relaxed) < kMostHeldFolders)
          self = std::make_shared<const OpenFolder>(std::exchange(opened, core::FileHandle()), run.held);
        const std::size_t name_at = path.size() - std::strlen(name);
        below.push_back(FolderToCount{self, std::move(path), name_at});
      }
    }
  }
  run.add(found);
  return below;
}

}  // namespace

// The folders not yet read, shared by the caller and the helpers: the last one added is read next,
// so the walk goes deep first and few parents stay open.
struct FileCounter::Pool {
  core::HeldMutex mutex;
  std::condition_variable_any changed;
  CountRun* run MOXEL_GUARDED_BY(mutex) = nullptr;
  std::vector<FolderToCount> waiting MOXEL_GUARDED_BY(mutex);
  unsigned reading MOXEL_GUARDED_BY(mutex) = 0;  // threads reading a folder of `run`
  unsigned idle MOXEL_GUARDED_BY(mutex) = 0;     // threads waiting for folders
  std::atomic<int> held{0};

  bool work_waiting() const MOXEL_REQUIRES(mutex) { return run != nullptr && !waiting.empty() && !run->over.load(); }

  bool finished() const MOXEL_REQUIRES(mutex) { return reading == 0 && (waiting.empty() || run->over.load()); }

  // Hands `below` on and wakes idle helpers for it.
  void add(std::vector<FolderToCount>& below) MOXEL_REQUIRES(mutex) {
    if (run->over.load()) return;
    const std::size_t added = below.size();
    for (auto& folder : below) waiting.push_back(std::move(folder));
    for (std::size_t i = 0; i < std::min<std::size_t>(added, idle); ++i) changed.notify_one();
  }

  // Reads one waiting folder of the current run; false when there is none. The caller's lock is
  // given up while the folder is read and held again when this returns.
  bool read_one(ListingBuffer& buffer, bool on_caller) MOXEL_REQUIRES(mutex) {
    assert(mutex.held_here());
    if (!work_waiting()) return false;
    CountRun& current = *run;
    FolderToCount folder = std::move(waiting.back());
    waiting.pop_back();
    ++reading;
    mutex.unlock();
    std::vector<FolderToCount> below = count_in_folder(current, folder, buffer, on_caller, false);
    folder = {};
    mutex.lock();
    --reading;
    add(below);
    if (finished()) changed.notify_all();
    mutex.unlock();
    below.clear();  // parents of a count that ended are closed outside the lock
    mutex.lock();
    return true;
  }
};

FileCounter::FileCounter(unsigned helpers) : pool_(std::make_unique<Pool>()) {
  Pool* pool = pool_.get();
  for (unsigned i = 0; i < helpers; ++i) {
    auto helper = core::WorkerThread::start(
        [pool](core::WorkerSignal& signal) {
          ListingBuffer buffer = listing_buffer();
          core::MutexLock lock(pool->mutex);
          while (!signal.stop_requested()) {
            if (pool->read_one(buffer, false)) continue;
            ++pool->idle;
            pool->changed.wait(
                lock, [&]() MOXEL_REQUIRES(pool->mutex) { return signal.stop_requested() || pool->work_waiting(); });
            --pool->idle;
          }
        },
        [pool] {
          core::MutexLock lock(pool->mutex);
          pool->changed.notify_all();
        });
    if (!helper.ok()) break;  // fewer helpers; the caller reads what they do not
    helpers_.push_back(std::move(helper).value());
  }
}

FileCounter::~FileCounter() { helpers_.clear(); }

FileCount FileCounter::count(const std::string& root, NameTest counted, const FileCountLimits& limits) {
  if (is_library_package(root)) return {};
  if (limits.cap == 0) return {0, true};
  CountRun run{counted, limits, pool_->held, core::own_data_folder_below(root)};
  ListingBuffer buffer = listing_buffer();
  // The root may itself be reached through a link; everything below is opened without following.
  std::vector<FolderToCount> below = count_in_folder(run, FolderToCount{nullptr, root, 0}, buffer, true, true);
  core::MutexLock lock(pool_->mutex);
  pool_->run = &run;
  pool_->add(below);
  while (!pool_->finished()) {
    if (pool_->read_one(buffer, true)) continue;
    lock.unlock();
    run.should_end(true);
    lock.lock();
    // The short wait lets the stop test be asked while the helpers read.
    ++pool_->idle;
    pool_->changed.wait_for(lock, std::chrono::milliseconds(2),
                            [&]() MOXEL_REQUIRES(pool_->mutex) { return pool_->finished() || pool_->work_waiting(); });
    --pool_->idle;
  }
  pool_->run = nullptr;
  std::vector<FolderToCount> left = std::move(pool_->waiting);
  pool_->waiting.clear();
  lock.unlock();
  left.clear();
  below.clear();
  const std::uint64_t n = std::min(run.n.load(), limits.cap);
  return {n, run.stopped_early.load()};
}

}  // namespace moxel::index
