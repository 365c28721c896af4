/*
 * Each edit binds the chosen face ids as one list value and runs its SQL over that list inside one
 * transaction, with `edit_faces` as the frame most of them share. An edit that takes faces off
 * people first reads who holds them, then changes the rows, then hands those people to
 * `tidy_people`; after the update the old holders could no longer be found. Moving faces and
 * starting a person end in the same tail, `give_faces_to`. Splitting works differently: it reads
 * the faces, clusters them with the connection released, and writes in a later transaction that
 * touches only faces still on the person.
 */
#include "index/people/face_edits.hpp"

#include <algorithm>
#include <utility>

#include "core/text.hpp"
#include "index/people/face_clustering.hpp"
#include "index/people/face_grouping.hpp"
#include "index/people/face_upkeep.hpp"
#include "index/people/people_sql.hpp"
#include "index/people/person_edits.hpp"

namespace moxel::index {
namespace {

// Recomputes each person in turn, then deletes the unnamed people left without faces.
core::Status tidy_people(Connection& conn, std::span<const std::int64_t> people) {
  for (std::int64_t person : people) MOXEL_RETURN_IF_ERROR(recompute_person_centroid(conn, person));
  // Takes no list of people, so one call after the loop covers every person the edit emptied.
  return delete_empty_people(conn);
}

// Puts the listed faces on `target` (taking its `confirmed`), forgets their rejections from it and
// tidies `affected`, the people they were on, and `target`.
core::Status give_faces_to(Connection& conn, const SqlValue& list, std::int64_t target, std::int64_t confirmed,
                           std::vector<std::int64_t> affected) {
  // Clearing `ignored` matters for a face that was ignored before: it would otherwise sit on a
  // person and still be left out of every regrouping snapshot.
  MOXEL_RETURN_IF_ERROR(run_sql(
      conn,
      "UPDATE faces SET person_id = ?1, confirmed = ?2, ignored = 0 WHERE id IN (SELECT value FROM json_each(?3))",
      {target, confirmed, list}));
  // A rejection left in place would make a later regrouping push the face out of this very
  // person's group. Rejections from other people stay.
  MOXEL_RETURN_IF_ERROR(
      run_sql(conn, "DELETE FROM face_rejections WHERE person_id = ?1 AND face_id IN (SELECT value FROM json_each(?2))",
              {target, list}));
  // The target may be in the list already, when some of the faces were on it; it is then just
  // recomputed twice.
  affected.push_back(target);
  return tidy_people(conn, affected);
}

// The frame of a face edit over a non-empty list: `change(conn, id_list_value(faces))` in one
// transaction.
template <class Change>
core::Status edit_faces(const LibraryDb& db, std::span<const std::int64_t> faces, Change&& change) {
  // Returns before a transaction is opened, so with an empty list not even an unknown person id is
  // reported.
  if (faces.empty()) return {};
  const SqlValue list = id_list_value(faces);
  return people_sql::in_face_transaction(db, [&](Connection& conn) -> core::Status {
    // Checked inside the transaction, so that the check and the change see the same rows.
    MOXEL_RETURN_IF_ERROR(people_sql::require_faces(conn, list));
    return change(conn, list);
  });
}

}  // namespace

// Faces without a person drop out and each person comes once, so the answer may be empty. Call it
// before the update that clears or changes `person_id`.
core::Result<std::vector<std::int64_t>> people_of_faces(Connection& conn, const SqlValue& face_ids) {
  return query_i64_column(
      conn,
      "SELECT DISTINCT person_id FROM faces WHERE person_id IS NOT NULL AND id IN (SELECT value FROM json_each(?1))",
      {face_ids});
}

core::Status mark_faces_ignored(const LibraryDb& db, std::span<const std::int64_t> faces) {
  return edit_faces(db, faces, [](Connection& conn, const SqlValue& list) -> core::Status {
    MOXEL_ASSIGN_OR_RETURN(auto affected, people_of_faces(conn, list));
    // The face loses its person as well as being flagged, so it no longer counts among that
    // person's faces.
    MOXEL_RETURN_IF_ERROR(run_sql(
        conn,
        "UPDATE faces SET ignored = 1, person_id = NULL, confirmed = 0 WHERE id IN (SELECT value FROM json_each(?1))",
        {list}));
    return tidy_people(conn, affected);
  });
}

// The earlier person is not restored, because ignoring cleared it: the face comes back without one
// and is a candidate for the next regrouping. No person gains or loses a face, so there is nothing
// to tidy.
core::Status unmark_faces_ignored(const LibraryDb& db, std::span<const std::int64_t> faces) {
  return edit_faces(db, faces, [](Connection& conn, const SqlValue& list) {
    return run_sql(conn, "UPDATE faces SET ignored = 0 WHERE id IN (SELECT value FROM json_each(?1))", {list});
  });
}

core::Status mark_faces_confirmed(const LibraryDb& db, std::span<const std::int64_t> faces) {
  return edit_faces(db, faces, [](Connection& conn, const SqlValue& list) {
    // Faces without a person are passed over, so a face is not marked confirmed with nobody to be
    // confirmed as.
    return run_sql(
        conn, "UPDATE faces SET confirmed = 1 WHERE person_id IS NOT NULL AND id IN (SELECT value FROM json_each(?1))",
        {list});
  });
}

core::Status move_faces_to_person(const LibraryDb& db, std::span<const std::int64_t> faces, std::int64_t person_id) {
  return edit_faces(db, faces, [&](Connection& conn, const SqlValue& list) -> core::Status {
    MOXEL_RETURN_IF_ERROR(people_sql::require_person(conn, person_id));
    // The faces take over the target's own flag: on an unconfirmed person even a face confirmed
    // earlier goes back to 0.
    MOXEL_ASSIGN_OR_RETURN(auto confirmed, query_i64(conn, "SELECT confirmed FROM people WHERE id = ?1", {person_id}));
    MOXEL_ASSIGN_OR_RETURN(auto affected, people_of_faces(conn, list));
    return give_faces_to(conn, list, person_id, confirmed, std::move(affected));
  });
}

core::Result<std::int64_t> start_person_from_faces(const LibraryDb& db, std::span<const std::int64_t> faces,
                                                   const std::optional<std::string>& name) {
  // The first face supplies a new person's centroid, so an empty list cannot be treated as a
  // harmless no-op here.
  if (faces.empty()) return core::CoreError::db("no faces to start a person from");
  // A missing name and one made only of spaces both end up empty, which skips the lookup and gives
  // an unnamed person.
  const std::string trimmed(core::trim_unicode_space(name.value_or("")));
  const SqlValue list = id_list_value(faces);
  return people_sql::in_face_transaction(db, [&](Connection& conn) -> core::Result<std::int64_t> {
    MOXEL_RETURN_IF_ERROR(people_sql::require_faces(conn, list));
    MOXEL_ASSIGN_OR_RETURN(auto affected, people_of_faces(conn, list));
    std::optional<std::int64_t> target;
    if (!trimmed.empty()) {
      MOXEL_ASSIGN_OR_RETURN(target, find_person_by_name(conn, trimmed, -1));
    }
    if (!target) {
      // The insert makes an unconfirmed, unnamed person; the update below confirms it and stores
      // the name, or NULL when there is none.
      MOXEL_ASSIGN_OR_RETURN(target, insert_person_from_face(conn, faces.front()));
      const std::optional<std::string> stored = trimmed.empty() ? std::nullopt : std::optional(trimmed);
      MOXEL_RETURN_IF_ERROR(
          run_sql(conn, "UPDATE people SET name = ?2, confirmed = 1 WHERE id = ?1", {*target, stored}));
    }
    // Read back rather than assumed: a person just made has 1, but one found by its name may still
    // have 0.
    MOXEL_ASSIGN_OR_RETURN(auto confirmed, query_i64(conn, "SELECT confirmed FROM people WHERE id = ?1", {*target}));
    MOXEL_RETURN_IF_ERROR(give_faces_to(conn, list, *target, confirmed, std::move(affected)));
    return *target;
  });
}

core::Status reject_faces_from_person(const LibraryDb& db, std::span<const std::int64_t> faces) {
  return edit_faces(db, faces, [](Connection& conn, const SqlValue& list) -> core::Status {
    // Must run before the update below, since it copies the pair out of `person_id`. A pair that
    // is already stored is skipped instead of failing the edit.
    MOXEL_RETURN_IF_ERROR(
        run_sql(conn,
                "INSERT OR IGNORE INTO face_rejections(face_id, person_id) SELECT id, person_id FROM faces "
                "WHERE person_id IS NOT NULL AND id IN (SELECT value FROM json_each(?1))",
                {list}));
    MOXEL_ASSIGN_OR_RETURN(auto affected, people_of_faces(conn, list));
    MOXEL_RETURN_IF_ERROR(
        run_sql(conn, "UPDATE faces SET person_id = NULL, confirmed = 0 WHERE id IN (SELECT value FROM json_each(?1))",
                {list}));
    return tidy_people(conn, affected);
  });
}

core::Result<std::uint64_t> split_person(const LibraryDb& db, std::int64_t person_id) {
  std::vector<std::int64_t> ids;
  std::vector<FaceEmbedding> embeddings;
  {
    // The guard ends with this block, so the connection is free while the faces are clustered.
    ConnectionGuard guard(db);
    MOXEL_RETURN_IF_ERROR(people_sql::require_person(guard.connection(), person_id));
    MOXEL_ASSIGN_OR_RETURN(auto confirmed,
                           query_i64(guard.connection(), "SELECT confirmed FROM people WHERE id = ?1", {person_id}));
    if (confirmed == 1) return std::uint64_t{0};
    MOXEL_ASSIGN_OR_RETURN(auto stmt,
                           guard->prepare_cached("SELECT id, embedding FROM faces WHERE person_id = ?1 ORDER BY id"));
    MOXEL_RETURN_IF_ERROR(stmt->bind_values({person_id}));
    for (;;) {
      MOXEL_ASSIGN_OR_RETURN(auto more, stmt->step());
      if (!more) break;
      MOXEL_ASSIGN_OR_RETURN(auto id, stmt->read_i64(0));
      MOXEL_ASSIGN_OR_RETURN(auto embedding, read_embedding(*stmt, 1));
      // `ids` and `embeddings` grow together: a position in a cluster is an index into both.
      ids.push_back(id);
      embeddings.push_back(std::move(embedding));
    }
  }

  // A split needs two clusters of at least three faces, so a person with fewer than six always
  // ends here, with nothing written.
  auto split = first_two_way_split(embeddings);
  if (!split) return std::uint64_t{0};
  std::vector<FaceCluster> groups = std::move(split).value();
  // The biggest group comes first because index 0 keeps the existing person. Sizes 2, 3 and 7
  // become 7, 3 and 2: the seven stay, the three get a new person and the two are left without
  // one.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const FaceCluster& a, const FaceCluster& b) { return a.size() > b.size(); });

  return people_sql::in_face_transaction(db, [&](Connection& conn) -> core::Result<std::uint64_t> {
    std::uint64_t people = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      std::vector<std::int64_t> faces;
      for (std::size_t p : groups[i]) faces.push_back(ids[p]);
      const SqlValue list = id_list_value(faces);
      // Only faces still on the split person: one the user moved or ignored meanwhile stays where it went.
      if (groups[i].size() < kSplitMinGroup) {
        MOXEL_RETURN_IF_ERROR(run_sql(conn,
                                      "UPDATE faces SET person_id = NULL, confirmed = 0 WHERE person_id = ?1 AND id IN "
                                      "(SELECT value FROM json_each(?2))",
                                      {person_id, list}));
        continue;
      }
      std::int64_t target = person_id;
      if (i > 0) {
        MOXEL_ASSIGN_OR_RETURN(target, insert_person_from_face(conn, faces.front()));
      }
      // For the first group the target is the person itself. The update then moves nothing, but
      // SQLite still counts the matched rows, so `moved` tells whether any face of the group is
      // left.
      MOXEL_ASSIGN_OR_RETURN(auto moved, conn.execute("UPDATE faces SET person_id = ?1 WHERE person_id = ?2 AND id IN "
                                                      "(SELECT value FROM json_each(?3))",
                                                      {target, person_id, list}));
      MOXEL_RETURN_IF_ERROR(confirm_person_and_faces(conn, target));
      MOXEL_RETURN_IF_ERROR(recompute_person_centroid(conn, target));
      // A group whose faces all went elsewhere meanwhile leaves an empty person, deleted below.
      if (moved > 0) ++people;
    }
    MOXEL_RETURN_IF_ERROR(delete_empty_people(conn));
    return people;
  });
}

}  // namespace moxel::index
