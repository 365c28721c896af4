// What an open import source holds, as the user decides what to keep: each present item is new,
// kept before (the import log of the same source key has it) or looks the same as a visible
// library photo (same file name ignoring case, same size). The source's view shows the new ones.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

enum class SourceFileClass : std::uint8_t { New, KeptBefore, LooksSame };

struct SourceSummary {
  std::int64_t photos = 0;
  std::int64_t videos = 0;
  std::int64_t bytes = 0;
  std::int64_t new_files = 0;
  std::int64_t kept_before = 0;
  std::int64_t looks_same = 0;
  std::optional<std::int64_t> first;
  std::optional<std::int64_t> last;
  friend bool operator==(const SourceSummary&, const SourceSummary&) = default;
};

// One pair per present item, by ascending photo id. "That is not a source." for another folder.
core::Result<std::vector<std::pair<std::int64_t, SourceFileClass>>> classify_source_files(const LibraryDb& db,
                                                                                          std::int64_t source_id);
// New items get `hidden` 2 (shown in the source's view), the others 3; rows at 0 or 1 stay.
core::Status refresh_source_marks(const LibraryDb& db, std::int64_t source_id);
core::Result<std::vector<std::int64_t>> new_ids_in_source(const LibraryDb& db, std::int64_t source_id);
// The picked present items, in the order they were picked.
core::Result<std::vector<std::int64_t>> picked_ids_in_source(const LibraryDb& db, std::int64_t source_id);
core::Result<SourceSummary> source_summary(const LibraryDb& db, std::int64_t source_id);

}  // namespace moxel::index
