// Reading an import source into the catalogue: the folder scanner's walk decides which files are
// new or changed, then a pool of readers takes each file's facts and the scanning thread stores
// the rows itself (a source's files never go to the analysis pipeline). Progress is the
// "import-scan" event of the source.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/clock.hpp"
#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/scan/folder_scanner.hpp"
#include "index/scan/scan_records.hpp"

namespace moxel::index {

struct SourceScanProgress {
  std::int64_t source = 0;
  std::uint64_t seen = 0;
  std::uint64_t indexed = 0;
  std::uint64_t to_index = 0;
  friend bool operator==(const SourceScanProgress&, const SourceScanProgress&) = default;
};
using SourceScanSink = std::function<void(const SourceScanProgress&)>;

// What a reader found in one file: its facts (`taken_at` not yet chosen) and its camera date.
struct SourceFileFacts {
  MediaFacts facts;
  std::optional<std::int64_t> camera_at;
};
using SourceFactsReader = std::function<SourceFileFacts(const std::filesystem::path& path, bool is_video)>;

// Twice the processors, 4 to 32; 8 when the count is unknown.
unsigned import_worker_count();

// "That folder is in your library, not a source." for a folder that is no source.
core::Result<ScanCounts> scan_import_source(const LibraryDb& db, std::int64_t folder_id, const std::atomic<bool>& stop,
                                            const SourceFactsReader& reader, const SourceScanSink& progress,
                                            const core::Clock& clock);

}  // namespace moxel::index
