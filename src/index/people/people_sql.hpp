// Small pieces the people operations share over the library connection: reading a stored
// embedding, and the transaction frame of an edit (lock, begin, change, bump the face revision,
// commit; everything rolled back on the first failure).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "index/face_upkeep.hpp"
#include "index/library_db.hpp"
#include "index/people/face_vectors.hpp"
#include "index/sqlite.hpp"

namespace moxel::index::people_sql {

inline core::Result<FaceEmbedding> read_embedding(const Statement& row, int column) {
  auto blob = row.read_blob(column);
  if (!blob.ok()) return std::move(blob).error();
  return blob_to_f32s(*blob);
}

// Runs `change(Connection&)` (answering a core::Result) inside one deferred transaction on the
// locked main connection, then bumps the face revision and commits.
template <class Change>
auto in_face_transaction(const LibraryDb& db, Change&& change) -> decltype(change(std::declval<Connection&>())) {
  auto guard = db.lock();
  auto tx = Transaction::begin(guard.connection());
  if (!tx.ok()) return std::move(tx).error();
  auto result = change(guard.connection());
  if (!result.ok()) return result;
  MOXEL_RETURN_IF_ERROR(bump_face_rev(guard.connection()));
  MOXEL_RETURN_IF_ERROR(tx->commit());
  return result;
}

// The ids in the order of the rows of a bound statement's first column.
inline core::Result<std::vector<std::int64_t>> id_column(Statement& stmt) {
  return collect_rows<std::int64_t>(stmt, [](Statement& s) { return s.read_i64(0); });
}

}  // namespace moxel::index::people_sql
