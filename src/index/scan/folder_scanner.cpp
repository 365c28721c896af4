#include "index/scan/folder_scanner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/perf_report.hpp"
#include "core/text.hpp"
#include "index/library_folders.hpp"
#include "index/scan/folder_walk.hpp"
#include "index/scan/scan_records.hpp"

namespace moxel::index {
namespace {

// Folders read ahead of the walk: listing and metadata of several folders at once, which keeps
// the disk (or the network) busy while the walk decides.
constexpr unsigned kWalkThreads = 4;

void read_file_meta(FoundFile& file) {
  struct stat info {};
  if (::lstat(file.path.c_str(), &info) != 0) return;
  file.size = static_cast<std::uint64_t>(info.st_size);
  file.modified_ms = modified_ms_of(info);
}

std::string_view parent_dir(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// The scan states of the rows below the root, read on threads of their own while the walk starts:
// reading them takes about as long as the walk, and the comparisons can wait for the rows. They
// are read on the read-only connection where the library has one: on the main one the read would
// wait behind the analysis's writes and counts, which in a large library hold it for seconds,
// and the walk with it. With a place to split them at, they are read in two parts, which stay
// apart: each path is looked up in the part that holds its range, so the two parts are never
// copied into one.
class RowsReading {
 public:
  RowsReading(const LibraryDb& db, const std::string& root, const std::string& split) {
    if (!split.empty() && db.has_reader()) split_ = split;
    parts_[0].start(db, root, {}, split_, true);
    if (!split_.empty()) parts_[1].start(db, root, split_, {}, true);
  }
  bool ready() const { return parts_[0].ready() && parts_[1].ready(); }
  // Waits for both parts; the first error of either.
  core::Status wait() {
    for (Part& part : parts_) {
      const core::Result<KnownPhotoStates>& read = part.wait();
      if (!read.ok()) return read.error();
    }
    return {};
  }
  // After a `wait` without error.
  const PhotoScanState* find(std::string_view path) const {
    const bool later = !split_.empty() && path >= std::string_view(split_);
    return (*parts_[later ? 1 : 0].result()).find(path);
  }
  std::size_t size() const { return (*parts_[0].result()).size() + (*parts_[1].result()).size(); }

 private:
  class Part {
   public:
    void start(const LibraryDb& db, std::string root, std::string from, std::string to, bool on_reader) {
      ready_.store(false, std::memory_order_relaxed);
      const auto read = [this, &db, root = std::move(root), from = std::move(from), to = std::move(to), on_reader] {
        try {
          result_.emplace(photo_scan_states_below(db, root, from, to, on_reader));
        } catch (...) {
          core::log_caught_exception("[scan] reading the rows of a folder");
          result_.emplace(core::db_error("The rows of the folder could not be read."));
        }
        ready_.store(true, std::memory_order_release);
      };
      try {
        thread_ = std::jthread(read);
      } catch (const std::system_error&) {
        read();  // no thread to be had: read here
      }
    }
    bool ready() const { return ready_.load(std::memory_order_acquire); }
    const core::Result<KnownPhotoStates>& wait() {
      if (thread_.joinable()) thread_.join();
      return *result_;
    }
    const core::Result<KnownPhotoStates>& result() const { return *result_; }

   private:
    // A part never started is an empty reading.
    std::optional<core::Result<KnownPhotoStates>> result_{KnownPhotoStates{}};
    std::atomic<bool> ready_{true};
    std::jthread thread_;  // last: joined before the result goes
  };
  std::string split_;  // empty: one part holds every row
  Part parts_[2];
};

void store_scan_batch(std::int64_t folder_id, bool full, const RowsReading& known, std::vector<FoundFile>& batch,
                      ScanCounts& counts, std::vector<AnalysisJob>& pending) {
  restat_in_parallel(batch);
  for (auto& file : batch) {
    if (!file.size || !file.modified_ms) {
      ++counts.unreadable;
      continue;
    }
    const PhotoScanState* row = known.find(file.path);
    bool changed = full || !row || row->size != static_cast<std::int64_t>(*file.size) ||
                   row->mtime != *file.modified_ms || row->missing || row->reread;
    if (!changed) {
      ++counts.unchanged;
      continue;
    }
    pending.push_back(
        AnalysisJob{std::move(file.path), folder_id, *file.size, *file.modified_ms, row != nullptr, file.kind});
  }
  batch.clear();
}

// Where the rows below the root split into two parts of about the same size: the middle one of
// the sub-folders the walk will enter, when there are at least two.
std::string middle_subfolder(const FolderWalk& walk) {
  if (walk.levels.empty()) return {};
  std::vector<const std::string*> folders;
  for (const WalkEntry& entry : walk.levels.front().entries)
    if (entry.is_dir && !entry.is_symlink && !entry.error) folders.push_back(&entry.path);
  if (folders.size() < 2) return {};
  return *folders[folders.size() / 2];
}

class FolderScanner {
 public:
  FolderScanner(std::int64_t folder_id, ScanEvents* events, AnalysisJobSink* sink, const core::Clock& clock)
      : folder_id_(folder_id), events_(events), sink_(sink), clock_(clock) {}

  void report(const FolderScan& scan) {
    if (events_ == nullptr) return;
    events_->scan_progress(ScanProgress{folder_id_, scan.seen.size(), 0, 0, progress_place(scan.root, place_)});
  }
  void note_place(std::string_view file_path) {
    std::string_view dir = parent_dir(file_path);
    if (!place_ || *place_ != dir) place_ = std::string(dir);
  }
  // Whole lumps go on while the walk runs; `rest` also hands on a smaller final one.
  void hand_on(std::vector<AnalysisJob>& pending, bool rest) {
    if (sink_ == nullptr || pending.empty() || (!rest && pending.size() < kJobLumpSize)) return;
    sink_->enqueue_analysis_jobs(std::exchange(pending, {}));
  }
  void report_new_hundred(const FolderScan& scan) {
    std::uint64_t hundred = scan.seen.size() / 100;
    if (hundred > last_hundred_) {
      last_hundred_ = hundred;
      report(scan);
    }
  }
  void report_each_second(const FolderScan& scan) {
    std::int64_t now = clock_.now_ms();
    if (now - timer_start_ms_ < 1000) return;
    report(scan);
    timer_start_ms_ = now;
  }
  void start_timer() { timer_start_ms_ = clock_.now_ms(); }

 private:
  std::int64_t folder_id_;
  ScanEvents* events_;
  AnalysisJobSink* sink_;
  const core::Clock& clock_;
  std::optional<std::string> place_;
  std::uint64_t last_hundred_ = 0;
  std::int64_t timer_start_ms_ = 0;
};

}  // namespace

void restat_in_parallel(std::vector<FoundFile>& files) {
  std::vector<FoundFile*> lacking;
  for (auto& file : files)
    if (!file.size || !file.modified_ms) lacking.push_back(&file);
  if (lacking.empty()) return;
  std::size_t share = (lacking.size() + kMaxRestatThreads - 1) / kMaxRestatThreads;
  auto read_share = [&lacking, share](std::size_t first) {
    std::size_t last = std::min(first + share, lacking.size());
    for (std::size_t i = first; i < last; ++i) read_file_meta(*lacking[i]);
  };
  std::vector<std::jthread> threads;
  for (std::size_t first = 0; first < lacking.size(); first += share) {
    try {
      threads.emplace_back(read_share, first);
    } catch (const std::system_error&) {
      read_share(first);  // no thread to be had: this share is read here
    }
  }
}

std::string progress_place(std::string_view root, const std::optional<std::string>& current) {
  if (!current) return {};
  std::string_view trimmed_root = root;
  while (trimmed_root.size() > 1 && trimmed_root.back() == '/') trimmed_root.remove_suffix(1);
  if (*current == trimmed_root) {
    auto name = core::path_file_name(trimmed_root);
    return core::to_valid_utf8(name ? *name : trimmed_root);
  }
  std::string_view below = *current;
  if (below.size() > trimmed_root.size() && below.substr(0, trimmed_root.size()) == trimmed_root) {
    below.remove_prefix(trimmed_root.size());
    while (!below.empty() && below.front() == '/') below.remove_prefix(1);
  }
  return core::to_valid_utf8(below);
}

core::Result<FolderScan> scan_folder_tree(const LibraryDb& db, std::int64_t folder_id, bool full,
                                          const std::atomic<bool>& cancel, ScanEvents* events,
                                          AnalysisJobSink* job_sink, const core::Clock& clock) {
  auto folder = folder_by_id(db, folder_id);
  if (folder.ok() && *folder) return scan_folder_tree(db, **folder, full, cancel, events, job_sink, clock);
  // The start of the scan is reported even for a folder that cannot be scanned.
  if (events != nullptr) events->scan_progress(ScanProgress{folder_id, 0, 0, 0, {}});
  if (!folder.ok()) return std::move(folder).error();
  return core::CoreError::not_found("folder " + std::to_string(folder_id));
}

core::Result<FolderScan> scan_folder_tree(const LibraryDb& db, const FolderRow& folder, bool full,
                                          const std::atomic<bool>& cancel, ScanEvents* events,
                                          AnalysisJobSink* job_sink, const core::Clock& clock) {
  const std::int64_t folder_id = folder.id;
  FolderScan scan;
  scan.folder_id = folder_id;
  FolderScanner scanner(folder_id, events, job_sink, clock);
  scanner.report(scan);
  core::StageScope stage_timer(core::PerfStageKind::Scan);

  scan.root = folder.path;
  if (!core::is_directory(scan.root)) return core::CoreError::not_found(scan.root);

  // The rows are read once: a rescan meets nearly all of them again, and one pass over the path
  // index costs far less than a query per file. The walk gathers its files meanwhile.
  FolderWalk walk = open_folder_walk(scan.root, true, {}, WalkReading{true, kWalkThreads});
  RowsReading rows(db, scan.root, middle_subfolder(walk));
  const RowsReading* known = nullptr;
  const auto take_rows = [&]() -> core::Status {
    MOXEL_RETURN_IF_ERROR(rows.wait());
    known = &rows;
    scan.seen.reserve(rows.size());
    return {};
  };
  std::vector<FoundFile> batch;
  batch.reserve(kScanBatchSize);
  std::vector<AnalysisJob> pending;
  scanner.start_timer();

  while (auto entry = walk_dir(walk)) {
    if (entry->error) {
      ++scan.counts.walk_errors;
      scan.counts.unreadable_folders.push_back(core::to_valid_utf8(entry->error->detail()));
      continue;
    }
    if (cancel.load(std::memory_order_relaxed)) {
      scan.counts.stopped = true;
      return scan;
    }
    if (entry->is_dir || entry->is_symlink) continue;
    auto kind = core::media_kind_of_path(entry->path);
    if (!kind) continue;
    if (!core::is_valid_utf8(entry->path)) {
      scan.counts.unnamed.push_back(std::move(entry->path));
      continue;
    }
    scan.seen.insert(entry->path);
    FoundFile file{std::move(entry->path), *kind, entry->size, entry->modified_ms};
    scanner.note_place(file.path);
    batch.push_back(std::move(file));
    if (batch.size() < kScanBatchSize || (!known && !rows.ready())) {
      scanner.report_each_second(scan);
      continue;
    }
    if (!known) MOXEL_RETURN_IF_ERROR(take_rows());
    store_scan_batch(folder_id, full, *known, batch, scan.counts, pending);
    scanner.hand_on(pending, false);
    scanner.report_new_hundred(scan);
  }

  if (!known) MOXEL_RETURN_IF_ERROR(take_rows());
  store_scan_batch(folder_id, full, *known, batch, scan.counts, pending);
  scanner.hand_on(pending, false);
  // The files gathered while the rows were read are handed on after the walk; a stop asked for
  // meanwhile still ends the scan.
  if (cancel.load(std::memory_order_relaxed)) {
    scan.counts.stopped = true;
    return scan;
  }
  scanner.report_new_hundred(scan);
  scanner.hand_on(pending, true);
  scan.seen.index();
  if (events != nullptr && !scan.counts.unreadable_folders.empty())
    events->scan_error(ScanError{folder_id, unreadable_folders_sentence(scan.counts.unreadable_folders)});
  if (events != nullptr && !scan.counts.unnamed.empty())
    events->scan_error(ScanError{folder_id, unnamed_files_sentence(scan.counts.unnamed)});
  if (job_sink == nullptr) scan.jobs = std::move(pending);
  return scan;
}

std::string unnamed_files_sentence(const std::vector<std::string>& paths) {
  constexpr std::size_t kNamed = 5;
  std::string named;
  for (std::size_t i = 0; i < paths.size() && i < kNamed; ++i) {
    if (i > 0) named += ", ";
    named += core::to_valid_utf8(paths[i]);
  }
  if (paths.size() > kNamed) named += " and " + std::to_string(paths.size() - kNamed) + " more";
  const bool one = paths.size() == 1;
  return std::to_string(paths.size()) + (one ? " photo or video was" : " photos or videos were") +
         " left out because " + (one ? "its name is" : "their names are") + " not valid text; rename " +
         (one ? "it" : "them") + " to add " + (one ? "it" : "them") + ": " + named;
}

std::string unreadable_folders_sentence(const std::vector<std::string>& folders) {
  constexpr std::size_t kNamed = 5;
  std::string named;
  for (std::size_t i = 0; i < folders.size() && i < kNamed; ++i) {
    if (i > 0) named += "; ";
    named += folders[i];
  }
  if (folders.size() > kNamed) named += " and " + std::to_string(folders.size() - kNamed) + " more";
  const bool one = folders.size() == 1;
  return std::to_string(folders.size()) + (one ? " folder was" : " folders were") +
         " left out with the photos and videos in " + (one ? "it" : "them") + " because " + (one ? "it" : "they") +
         " could not be read: " + named;
}

std::optional<std::string> scan_warning(const ScanCounts& counts) {
  std::vector<std::string> sentences;
  if (!counts.unreadable_folders.empty()) sentences.push_back(unreadable_folders_sentence(counts.unreadable_folders));
  if (!counts.unnamed.empty()) sentences.push_back(unnamed_files_sentence(counts.unnamed));
  if (sentences.empty()) return std::nullopt;
  std::string warning = sentences[0];
  for (std::size_t i = 1; i < sentences.size(); ++i) warning += ". " + sentences[i];
  return warning;
}

core::Status mark_missing_if_folder_present(const LibraryDb& db, FolderScan& scan) {
  if (!core::is_directory(scan.root)) ++scan.counts.walk_errors;
  if (scan.counts.walk_errors != 0) return {};
  MOXEL_ASSIGN_OR_RETURN(auto marked, mark_folder_missing_files(db, scan.folder_id, scan.seen));
  scan.counts.marked_missing = static_cast<std::uint64_t>(marked);
  return {};
}

}  // namespace moxel::index
