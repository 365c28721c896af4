// The user's edits of a whole person or face group: naming (a name another person bears joins the
// two), confirming, joining, hiding and showing again, and choosing the cover face. Each runs in
// one transaction and moves the face revision, except the cover choice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

// Answers the id of the person that bears the name afterwards. A blank or absent name clears it.
core::Result<std::int64_t> set_person_name(const LibraryDb& db, std::int64_t person_id,
                                           const std::optional<std::string>& name);
// None when the person has no name or does not exist.
core::Result<std::optional<std::string>> person_name(const LibraryDb& db, std::int64_t person_id);
core::Status mark_person_confirmed(const LibraryDb& db, std::int64_t person_id);
core::Status join_people(const LibraryDb& db, std::int64_t from, std::int64_t into);
core::Status mark_person_hidden(const LibraryDb& db, std::int64_t person_id);
core::Status mark_person_visible(const LibraryDb& db, std::int64_t person_id);
// None sets the automatic cover; a face must be the person's.
core::Status set_cover_face(const LibraryDb& db, std::int64_t person_id, std::optional<std::int64_t> face_id);

// Steps shared with the face edits, on the caller's locked connection inside its transaction.
// `excluded` -1 excludes nobody; among several matches the lowest id wins (NOCASE comparison).
core::Result<std::optional<std::int64_t>> find_person_by_name(Connection& conn, std::string_view name,
                                                              std::int64_t excluded);
// Every face and rejection of `from` goes to `into`, then `from` is deleted.
core::Status merge_person_into(Connection& conn, std::int64_t from, std::int64_t into);
core::Status confirm_person_and_faces(Connection& conn, std::int64_t person_id);

}  // namespace moxel::index
