// The depth-first walk below a library folder with the skip rules of a photo library: library
// packages are never entered, symbolic links never followed, FIFOs, sockets and devices given out
// as files (their readers refuse them), and a folder that cannot be read is one error item while
// the walk goes on with its siblings.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "core/worker_thread.hpp"

struct stat;

namespace moxel::index {

struct WalkEntry {
  std::string path;  // the parent's path joined with the name as the file system gives it
  bool is_dir = false;
  bool is_symlink = false;
  std::optional<core::CoreError> error;  // set: `path` is a folder that could not be read
  // With `WalkReading::stat_files`, for an item that is neither a folder nor a link: its size and
  // modification time (ms since 1970, 0 before), both unset when they could not be read.
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> modified_ms;
};

// How a walk reads its folders. `threads` above 0 read the folders the walk is about to enter
// ahead of it, in walk order, so listing and file metadata of many folders are read at once.
struct WalkReading {
  bool stat_files = false;
  unsigned threads = 0;
};

class FolderReadAhead;

// A test on a folder path; true skips the folder (it is given out but not entered).
using SkipFilter = std::function<bool(std::string_view path)>;

struct FolderWalk {
  struct Level {
    std::vector<WalkEntry> entries;
    std::size_t next = 0;
    bool planned = false;  // its sub-folders were handed to the read-ahead
  };
  std::vector<Level> levels;  // the root's at the bottom; the height is the current depth
  std::optional<std::string> enter_next;
  SkipFilter skip;
  std::optional<std::size_t> max_depth;  // none: unlimited
  bool sorted = false;
  // The program's own data folder where it lies below the root: neither given out nor entered.
  std::optional<std::string> left_out;
  WalkReading reading;
  std::shared_ptr<FolderReadAhead> read_ahead;  // its threads end with the walk
};

// A library package root gives nothing. The filter is not applied to the root. The program's own
// data folder is left out below the root (a root inside it, as the Inbox's, is walked). Set
// `max_depth` before the first `walk_dir`.
FolderWalk open_folder_walk(const std::string& root, bool sorted, SkipFilter skip = {}, WalkReading reading = {});
// The next entry in pre-order (a folder's contents follow right after its own entry); none at the end.
std::optional<WalkEntry> walk_dir(FolderWalk& walk);
// Every item of one folder, read at once; a folder that cannot be opened gives one error item.
FolderWalk::Level read_dir_entries(const FolderWalk& walk, const std::string& dir);

// The app bundles of photo, music and TV libraries, whose insides are not the user's files.
bool is_library_package(std::string_view path);
// Hidden folders and the build, cache and system folders that never hold a library's photos.
bool is_skipped_folder_name(std::string_view name);
// The ready-made filter: `is_skipped_folder_name` on the path's last component.
bool skip_named_folder(std::string_view path);

// Counting the files below a folder whose names pass a test, by the walk's rules (the files
// `walk_dir` would give out, unsorted, unlimited depth, with the skip filter), several folders
// being read at once. A counter's helper threads live as long as it does, so one counter serves
// many counts in a row; one count runs at a time.
struct FileCount {
  std::uint64_t n = 0;
  bool stopped_early = false;  // at the cap, the deadline or the stop test
};
using NameTest = bool (*)(std::string_view name);

struct FileCountLimits {
  std::uint64_t cap = 0;
  std::chrono::steady_clock::time_point deadline;
  std::function<bool()> stop;  // asked only on the thread that calls `count`
  SkipFilter skip;             // asked on any of the counter's threads
};

class FileCounter {
 public:
  // `helpers` threads besides the caller's; fewer when the system gives fewer.
  explicit FileCounter(unsigned helpers);
  ~FileCounter();
  FileCounter(const FileCounter&) = delete;
  FileCounter& operator=(const FileCounter&) = delete;

  FileCount count(const std::string& root, NameTest counted, const FileCountLimits& limits);

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
  std::vector<core::WorkerThread> helpers_;  // joined before the pool goes
};

// The modification time in ms since 1970; 0 for a time before.
std::int64_t modified_ms_of(const struct stat& info);

}  // namespace moxel::index
