// The scan of one library folder: walks it, decides from size and modification time which photo
// and video files are new or changed, hands those to the analysis pipeline in lumps, and after a
// walk without errors marks the rows of vanished files missing. It reads no file content.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/core_error.hpp"
#include "core/media_kind.hpp"
#include "index/library_db.hpp"
#include "index/library_folders.hpp"
#include "index/scan/scan_events.hpp"
#include "index/scan/scan_records.hpp"

namespace moxel::index {

struct ScanCounts {
  std::uint64_t added = 0;       // rows inserted (import-source scans)
  std::uint64_t updated = 0;     // rows rewritten (import-source scans)
  std::uint64_t unchanged = 0;   // files whose row already matched
  std::uint64_t unreadable = 0;  // size and time unreadable even on the second try
  std::uint64_t marked_missing = 0;
  std::uint64_t walk_errors = 0;  // folders that could not be read, plus one for a vanished root
  bool stopped = false;           // the cancel flag ended the scan
  // Photos and videos left out because their names are not valid text (the library keeps paths
  // as text), as their bytes.
  std::vector<std::string> unnamed;
  // What the walk said of each folder it could not read ("PATH: reason"), in walk order.
  std::vector<std::string> unreadable_folders;
  friend bool operator==(const ScanCounts&, const ScanCounts&) = default;
};

// One photo or video met by the walk.
struct FoundFile {
  std::string path;
  core::MediaKind kind = core::MediaKind::Photo;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> modified_ms;  // 0 before 1970; set together with size
};

struct FolderScan {
  std::string root;
  std::vector<AnalysisJob> jobs;  // jobs not handed to a sink
  ScanCounts counts;
  SeenPaths seen;  // every photo and video path the walk met
  std::int64_t folder_id = 0;
};

// The warning that names the files a scan left out for their names (invalid bytes replaced).
std::string unnamed_files_sentence(const std::vector<std::string>& paths);
// The warning that names the folders a scan could not read, and so left out with their files.
std::string unreadable_folders_sentence(const std::vector<std::string>& folders);
// Every warning of a scan that was not stopped (unreadable folders, then unnamed files), one
// sentence after the other; none when it left nothing out.
std::optional<std::string> scan_warning(const ScanCounts& counts);

inline constexpr std::size_t kScanBatchSize = 256;
inline constexpr std::size_t kJobLumpSize = 100;
inline constexpr std::size_t kMaxRestatThreads = 32;

// `full` makes every file count as changed. The cancel flag is read before each walk entry and once
// the walk has ended. With a sink the jobs go to it and `jobs` stays empty. `clock` times the
// progress reports (one a second).
core::Result<FolderScan> scan_folder_tree(const LibraryDb& db, std::int64_t folder_id, bool full,
                                          const std::atomic<bool>& cancel, ScanEvents* events,
                                          AnalysisJobSink* job_sink, const core::Clock& clock);

// The same for a folder whose row the caller has read already.
core::Result<FolderScan> scan_folder_tree(const LibraryDb& db, const FolderRow& folder, bool full,
                                          const std::atomic<bool>& cancel, ScanEvents* events,
                                          AnalysisJobSink* job_sink, const core::Clock& clock);

// After a walk that was not stopped: counts a root that is no longer a folder as a walk error;
// without walk errors marks the folder's rows not seen as missing.
core::Status mark_missing_if_folder_present(const LibraryDb& db, FolderScan& scan);

// Reads size and time again for the files that lack them, on up to 32 scoped threads.
void restat_in_parallel(std::vector<FoundFile>& files);

// Where a walk is, for "scan-progress": empty before the first file, the root's own name in the
// root, else the sub-folder below the root joined with "/".
std::string progress_place(std::string_view root, const std::optional<std::string>& current);

}  // namespace moxel::index
