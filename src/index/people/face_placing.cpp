/*
 * Matches faces without a person against the confirmed people and stores the confident matches.
 * The work runs in three steps: candidates, faces and rejections are read under the lock, scoring
 * runs on those copies with the lock released, and the results are written under a second lock in
 * one transaction. Because the library can change between the two locks, each update checks its
 * conditions again. A ConfirmedPeopleCache passed by the caller carries the candidates from one
 * call to the next.
 */
#include "index/people/face_placing.hpp"

#include <string>
#include <unordered_set>
#include <utility>

#include "index/people/face_loaders.hpp"
#include "index/people/face_upkeep.hpp"

namespace moxel::index {

std::optional<std::int64_t> confident_person_for_face(std::span<const float> embedding, std::int64_t face_id,
                                                      std::span<const PersonEmbeddings> candidates,
                                                      const RejectionMap& rejections) {
  std::span<const std::int64_t> excluded;
  if (auto it = rejections.find(face_id); it != rejections.end()) excluded = it->second;
  const auto match = best_person_for_face(embedding, candidates, excluded, kPlaceTopK);
  // Both limits are inclusive and both must hold: a score of 0.62 with a margin of 0.08 places the
  // face, while 0.62 with 0.03 leaves it without a person.
  if (match && match->score >= kPlaceMinScore && match->margin >= kPlaceMinMargin) return match->person_id;
  return std::nullopt;
}

core::Result<std::shared_ptr<const std::vector<PersonEmbeddings>>> kept_confirmed_people(Connection& conn,
                                                                                         ConfirmedPeopleCache& cache) {
  // The count is read before the people. If a change lands between the two reads, the cache holds
  // the older count and the next call simply loads again; the other order could keep old people
  // under a new count.
  MOXEL_ASSIGN_OR_RETURN(auto revision, query_i64(conn, "SELECT rev FROM confirmed_faces_rev WHERE id = 1"));
  if (!cache.people || cache.revision != revision) {
    MOXEL_ASSIGN_OR_RETURN(auto loaded, confirmed_person_embeddings(conn, false));
    // A reload swaps in a new list rather than editing the old one, so a caller still scoring with
    // the earlier pointer keeps its data. The cache is touched only after the load has succeeded.
    cache.people = std::make_shared<const std::vector<PersonEmbeddings>>(std::move(loaded));
    cache.revision = revision;
  }
  return cache.people;
}

core::Result<std::uint64_t> assign_new_faces(const LibraryDb& db,
                                             const std::optional<std::vector<std::int64_t>>& face_ids) {
  ConfirmedPeopleCache cache;
  return assign_new_faces(db, face_ids, cache);
}

core::Result<std::uint64_t> assign_new_faces(const LibraryDb& db,
                                             const std::optional<std::vector<std::int64_t>>& face_ids,
                                             ConfirmedPeopleCache& cache) {
  // Declared outside the locked block because scoring uses them after the guard is gone.
  std::shared_ptr<const std::vector<PersonEmbeddings>> people;
  std::vector<std::pair<std::int64_t, FaceEmbedding>> faces;
  RejectionMap rejections;
  {
    ConnectionGuard guard(db);
    Connection& conn = guard.connection();
    MOXEL_ASSIGN_OR_RETURN(people, kept_confirmed_people(conn, cache));
    if (people->empty()) return std::uint64_t{0};
    if (face_ids && face_ids->empty()) return std::uint64_t{0};
    // `art IS NOT 1` also accepts a null art value, which `art <> 1` would drop.
    std::string sql = "SELECT id, embedding FROM faces WHERE person_id IS NULL AND art IS NOT 1 AND ignored = 0";
    std::vector<SqlValue> values;
    if (face_ids) {
      sql += " AND id IN (SELECT value FROM json_each(?1))";
      // The whole id list is bound as one JSON value, so the SQL text is the same for any number
      // of ids.
      values.push_back(id_list_value(*face_ids));
    }
    MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_bound(conn, sql, values));
    for (;;) {
      MOXEL_ASSIGN_OR_RETURN(const bool more, stmt->step());
      if (!more) break;
      MOXEL_ASSIGN_OR_RETURN(auto id, stmt->read_i64(0));
      MOXEL_ASSIGN_OR_RETURN(auto embedding, read_embedding(*stmt, 1));
      faces.emplace_back(id, std::move(embedding));
    }
    // The rejections of the faces being placed, through the key's first column; all of them when
    // every unplaced face is.
    if (face_ids) {
      MOXEL_ASSIGN_OR_RETURN(auto rows, (query_rows<std::int64_t, std::int64_t>(
                                            conn,
                                            "SELECT face_id, person_id FROM face_rejections WHERE face_id IN (SELECT "
                                            "value FROM json_each(?1))",
                                            {id_list_value(*face_ids)})));
      for (const auto& [face, person] : rows) rejections[face].push_back(person);
    } else {
      MOXEL_ASSIGN_OR_RETURN(auto loaded, rejections_by_face(conn));
      rejections.swap(loaded);
    }
  }
  const std::vector<PersonEmbeddings>& candidates = *people;

  std::vector<std::pair<std::int64_t, std::int64_t>> placements;
  for (const auto& [id, embedding] : faces)
    if (auto person = confident_person_for_face(embedding, id, candidates, rejections))
      placements.emplace_back(id, *person);
  // With nothing to store, the second lock and the transaction are skipped.
  if (placements.empty()) return std::uint64_t{0};

  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  std::uint64_t total = 0;
  std::unordered_set<std::int64_t> touched;
  // The conditions turn a placement made stale by another writer since the read into a no-op.
  for (const auto& [face, person] : placements) {
    // Placed faces are stored as unconfirmed, and confirmed_person_embeddings reads only confirmed
    // ones, so an automatic placement does not become evidence for later matches.
    MOXEL_ASSIGN_OR_RETURN(auto changed, conn.execute("UPDATE faces SET person_id = ?2, confirmed = 0 WHERE id = ?1 "
                                                      "AND person_id IS NULL AND EXISTS (SELECT 1 FROM "
                                                      "people WHERE id = ?2)",
                                                      {face, person}));
    if (changed > 0) {
      // A set, so a person who gains several faces is recomputed once.
      touched.insert(person);
      total += static_cast<std::uint64_t>(changed);
    }
  }
  // Centroids follow after all the updates, so each covers every face its person gained, and they
  // commit together with the faces. An error on the way returns before the commit.
  for (std::int64_t person : touched) MOXEL_RETURN_IF_ERROR(recompute_person_centroid(conn, person));
  if (total > 0) MOXEL_RETURN_IF_ERROR(bump_face_rev(conn));
  MOXEL_RETURN_IF_ERROR(tx.commit());
  return total;
}

}  // namespace moxel::index
