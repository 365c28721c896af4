// The transaction frame the people edits share over the library connection (lock, begin,
// change, bump the face revision, commit; everything rolled back on the first failure).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/people/face_upkeep.hpp"
#include "index/people/face_vectors.hpp"
#include "index/sqlite.hpp"

namespace moxel::index::people_sql {

// Runs `change(Connection&)` (answering a core::Result) inside one deferred transaction on the
// locked main connection, then bumps the face revision and commits.
template <class Change>
auto in_face_transaction(const LibraryDb& db, Change&& change) -> decltype(change(std::declval<Connection&>())) {
  auto guard = db.lock();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(guard.connection()));
  // `change` may answer a Status, so its Result is handed back whole.
  auto result = change(guard.connection());
  if (!result.ok()) return result;
  MOXEL_RETURN_IF_ERROR(bump_face_rev(guard.connection()));
  MOXEL_RETURN_IF_ERROR(tx.commit());
  return result;
}

}  // namespace moxel::index::people_sql
