// Duplicate keys and keepers: the queries that feed the hashers and store what they found, the
// re-marking of the copies of one content, and the loading of every duplicate set in keeper order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/photo_rows.hpp"

namespace moxel::index {

struct PathItem {
  std::int64_t id = 0;
  std::string path;
  friend bool operator==(const PathItem&, const PathItem&) = default;
};

// Other present, unhashed stills (hidden below 2) of exactly `size` whose mtime lies within 2 s.
core::Result<std::vector<PathItem>> same_size_candidates(const LibraryDb& db, std::int64_t id, std::int64_t size,
                                                         std::int64_t mtime);
core::Status set_photo_keys(const LibraryDb& db, std::int64_t id, std::string_view quick_key,
                            const std::optional<std::string>& hash);
// False for an id of no photo.
core::Result<bool> photo_dup_flag(const LibraryDb& db, std::int64_t id);

// Work lists of the hashers, newest first: present items (hidden below 2) of the kind without a
// quick key, and those without a hash whose quick key (not a marker) another present item shares.
core::Result<std::vector<PathItem>> photos_without_quick_key(const LibraryDb& db, std::int64_t kind,
                                                             std::int64_t limit);
core::Result<std::vector<PathItem>> photos_to_hash(const LibraryDb& db, std::int64_t kind, std::int64_t limit);
core::Status set_quick_key(const LibraryDb& db, std::int64_t id, std::string_view quick_key);
core::Status set_photo_hash(const LibraryDb& db, std::int64_t id, std::string_view hash);
// Shows every copy again; keys, hashes and keeper choices stay, and the contents it showed whole are
// named for re-marking once detection is on again.
core::Status clear_dup_flags(const LibraryDb& db);

// Marks every present copy of the content but its keeper, then carries picks and user tags over,
// in one transaction.
core::Status mark_hash_group(const LibraryDb& db, std::string_view hash);

// One content with at least two present copies.
struct DuplicateGroup {
  std::string hash;
  std::vector<PhotoRow> photos;      // in keeper order
  std::int64_t keeper = 0;           // the first copy the user chose to keep, else the first copy
  std::vector<std::int64_t> synced;  // copies other than the keeper in the master copy area, when asked for
  friend bool operator==(const DuplicateGroup&, const DuplicateGroup&) = default;

  static constexpr std::string_view json_name = "DuplicateGroup";
  static constexpr auto json_fields() {
    using R = DuplicateGroup;
    return std::tuple{core::json_field("hash", &R::hash), core::json_field("photos", &R::photos),
                      core::json_field("keeper", &R::keeper), core::json_field("synced", &R::synced)};
  }
};

// Re-marks, as `mark_hash_group` does, up to `limit` of the contents the file's triggers named as
// changed since they were last marked, each taken off that list in the transaction that marks it;
// answers how many it marked.
core::Result<std::int64_t> mark_changed_hash_groups(const LibraryDb& db, std::int64_t limit);

// Every duplicate set, the ones whose extra copies take most bytes first.
core::Result<std::vector<DuplicateGroup>> load_duplicate_groups(const LibraryDb& db);

// A copy for a LIKE pattern with ESCAPE '\': every "%", "_" and "\" gets a "\" in front.
std::string escape_like(std::string_view text);

}  // namespace moxel::index
