// Duplicate sets as the user sees them: the re-marking of every content, the user's choice of the
// copy to keep, the two listings of sets, the copies that may be deleted and the progress counts.
#pragma once

#include <cstdint>
#include <vector>

#include "core/core_error.hpp"
#include "index/duplicates/duplicate_keys.hpp"
#include "index/library_db.hpp"
#include "index/photo_rows.hpp"

namespace moxel::index {

// Progress of duplicate finding.
struct DuplicateStatus {
  std::int64_t done = 0;         // total less the items still waiting for a key or hash
  std::int64_t total = 0;        // present items with hidden below 2
  std::int64_t groups = 0;       // sets, counting only copies outside the master copy area
  std::int64_t extra_files = 0;  // copies beyond the first in those sets
  std::int64_t extra_bytes = 0;  // per set, (copies - 1) x the largest size
  std::int64_t hidden = 0;       // present items marked as duplicates
  bool paused = false;           // the worker's switch; the counts leave it false
  bool held = false;             // the worker waits for a scan; the counts leave it false
  friend bool operator==(const DuplicateStatus&, const DuplicateStatus&) = default;

  static constexpr std::string_view json_name = "DuplicateStatus";
  static constexpr auto json_fields() {
    using R = DuplicateStatus;
    return std::tuple{core::json_field("done", &R::done),
                      core::json_field("total", &R::total),
                      core::json_field("groups", &R::groups),
                      core::json_field("extra_files", &R::extra_files),
                      core::json_field("extra_bytes", &R::extra_bytes),
                      core::json_field("hidden", &R::hidden),
                      core::json_field("paused", &R::paused),
                      core::json_field("held", &R::held)};
  }
};

// Re-marks every content from the stored hashes, writing only the differences in one
// transaction, then carries picks and tags over; returns how many marks changed.
core::Result<std::int64_t> mark_duplicates(const LibraryDb& db);

// Makes the copy the one kept of its content (both writes in one transaction), then re-marks.
core::Status set_duplicate_keeper_db(const LibraryDb& db, std::int64_t id);

// The sets without the copies in the master copy area other than the keeper; sets left with one
// copy are dropped.
core::Result<std::vector<DuplicateGroup>> duplicate_group_records(const LibraryDb& db);
// Every set whole, with `synced` naming the copies in the master copy area.
core::Result<std::vector<DuplicateGroup>> duplicate_group_ids(const LibraryDb& db);

// Those of the given copies that can go without losing a content: present, hashed, outside the
// master copy area, and with a present copy that is not among the given ones. In the given order.
core::Result<std::vector<PhotoRow>> same_hash_photos(const LibraryDb& db, const std::vector<std::int64_t>& ids);

core::Result<DuplicateStatus> duplicate_counts(const LibraryDb& db);

}  // namespace moxel::index
