// The share marks of `photos`.share, the one condition for photos waiting for the master copy, the
// marks and counts the copier and the Sync facet read, and the copier's log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "core/json_record.hpp"
#include "index/library_db.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

inline constexpr std::int64_t kShareNew = 0;
inline constexpr std::int64_t kSharePrivate = 3;
inline constexpr std::int64_t kShareInMaster = 4;

// The condition on `photos` of a photo waiting for the master copy.
std::string waiting_for_master_sql();

// Brings the in-master marks in line with the copies present in the master copy area; returns how
// many marks changed. Without a master copy area nothing changes. It looks only at the contents the
// file's triggers named since the last recompute (`share_remarks`), so its cost follows the changes,
// not the library; the marks are those that recomputing every content would give.
core::Result<std::int64_t> recompute_share_marks(const LibraryDb& db);

// Refills the share filter's hits from its stored kind, inside the caller's transaction; nothing
// when no share filter is set.
core::Status refresh_share_hits(Connection& conn);

// The share filter's hits of `ids` alone, after a change to their rows, inside the caller's
// transaction: a change to a few photos costs the same in any library, where refilling the hits
// reads every photo.
core::Status refresh_share_hits_of(Connection& conn, const std::vector<std::int64_t>& ids);

// Make Private (0 or 4 become 3) and release Private (3 becomes 0), in one transaction; the count
// of rows changed. Ids of no photo, or with another mark, count 0.
core::Result<std::int64_t> set_photo_share_either(const LibraryDb& db, const std::vector<std::int64_t>& ids);
core::Result<std::int64_t> set_photo_share_from(const LibraryDb& db, const std::vector<std::int64_t>& ids);

// 0 when no such photo.
core::Result<std::int64_t> photo_share_mark(const LibraryDb& db, std::int64_t photo_id);

struct ShareCounts {
  std::int64_t unsynced = 0;       // present, not duplicates, waiting for the master copy
  std::int64_t private_count = 0;  // present, not duplicates, Private
  friend bool operator==(const ShareCounts&, const ShareCounts&) = default;

  static constexpr std::string_view json_name = "ShareCounts";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("unsynced", &ShareCounts::unsynced),
                      core::json_field("private", &ShareCounts::private_count)};
  }
};
core::Result<ShareCounts> share_counts_db(const LibraryDb& db);

struct MasterCopyCounts {
  std::int64_t pending = 0;
  std::int64_t copied = 0;  // every row marked in-master, missing and duplicates included
  friend bool operator==(const MasterCopyCounts&, const MasterCopyCounts&) = default;
};
core::Result<MasterCopyCounts> master_copy_counts(const LibraryDb& db);

struct MasterCopyItem {
  std::int64_t id = 0;
  std::string path;
  std::optional<std::int64_t> taken_at;  // seconds
  std::int64_t size = 0;
  std::int64_t folder_id = 0;  // its library folder, from which it is opened
  friend bool operator==(const MasterCopyItem&, const MasterCopyItem&) = default;
};
// The copier's work list, by id.
core::Result<std::vector<MasterCopyItem>> photos_waiting_for_master(const LibraryDb& db);

// The copier's log. A copy marks its photo in-master (unless Private) and logs the outcome; a
// problem is logged with its detail and leaves the mark.
core::Status record_master_copy(const LibraryDb& db, std::int64_t photo_id, std::string_view source,
                                std::string_view dest, std::string_view outcome);
core::Status log_master_problem(const LibraryDb& db, std::int64_t photo_id, std::string_view source,
                                std::string_view outcome, std::string_view detail);

// Makes a fresh copy in the master folder known as a photo of that folder, with the source's facts
// and the given content hash, and re-marks that content's duplicates. Registers nothing, and
// succeeds, when there is no master folder row, no such source photo, or the copy cannot be read.
core::Status add_master_copy_photo(const LibraryDb& db, std::int64_t source_id, std::string_view copy_path,
                                   std::string_view hash);

}  // namespace moxel::index
