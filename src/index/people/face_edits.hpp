// The user's edits of chosen faces: ignoring them and taking that back, confirming them, moving
// them to a person, starting a person from them, taking them off their person for good, and
// splitting an unconfirmed group by clustering its faces again. A face list of any length costs
// one statement per step. An empty list changes nothing (starting a person from it fails).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

core::Status mark_faces_ignored(const LibraryDb& db, std::span<const std::int64_t> faces);
core::Status unmark_faces_ignored(const LibraryDb& db, std::span<const std::int64_t> faces);
core::Status mark_faces_confirmed(const LibraryDb& db, std::span<const std::int64_t> faces);
core::Status move_faces_to_person(const LibraryDb& db, std::span<const std::int64_t> faces, std::int64_t person_id);
// Answers the person that holds the faces: the one bearing the name, or a new confirmed one.
core::Result<std::int64_t> start_person_from_faces(const LibraryDb& db, std::span<const std::int64_t> faces,
                                                   const std::optional<std::string>& name);
core::Status reject_faces_from_person(const LibraryDb& db, std::span<const std::int64_t> faces);
// Answers how many confirmed people the group became; 0 when it was not split.
core::Result<std::uint64_t> split_person(const LibraryDb& db, std::int64_t person_id);

// The people the listed faces belong to now (`face_ids` as `id_list_value` binds them).
core::Result<std::vector<std::int64_t>> people_of_faces(Connection& conn, const SqlValue& face_ids);

}  // namespace moxel::index
