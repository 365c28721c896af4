// The transaction frame the people edits share over the library connection (lock, begin,
// change, bump the face revision, commit; everything rolled back on the first failure).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/people/face_upkeep.hpp"
#include "index/people/face_vectors.hpp"
#include "index/sqlite.hpp"

namespace moxel::index::people_sql {

// The refusals of an edit whose ids name nothing, on the caller's locked connection: a NotFound
// error before anything changes, so the edit writes nothing and the face revision stays.
inline core::Status require_person(Connection& conn, std::int64_t person_id) {
  MOXEL_ASSIGN_OR_RETURN(auto there,
                         query_i64(conn, "SELECT EXISTS (SELECT 1 FROM people WHERE id = ?1)", {person_id}));
  if (there == 0) return core::CoreError::not_found("person " + std::to_string(person_id));
  return {};
}

// Every id of `face_ids` (as `id_list_value` binds them) must name a face.
inline core::Status require_faces(Connection& conn, const SqlValue& face_ids) {
  MOXEL_ASSIGN_OR_RETURN(auto unknown, query_i64(conn,
                                                 "SELECT COUNT(*) FROM json_each(?1) WHERE value NOT IN (SELECT id "
                                                 "FROM faces)",
                                                 {face_ids}));
  if (unknown > 0) return core::CoreError::not_found("face");
  return {};
}

// Runs `change(Connection&)` (answering a core::Result) inside one deferred transaction on the
// locked main connection, then bumps the face revision and commits.
template <class Change>
auto in_face_transaction(const LibraryDb& db, Change&& change) -> decltype(change(std::declval<Connection&>())) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(guard.connection()));
  // `change` may answer a Status, so its Result is handed back whole.
  auto result = change(guard.connection());
  if (!result.ok()) return result;
  MOXEL_RETURN_IF_ERROR(bump_face_rev(guard.connection()));
  MOXEL_RETURN_IF_ERROR(tx.commit());
  return result;
}

}  // namespace moxel::index::people_sql
