/*
 * Changes whole people and keeps their faces, rejections and confirmed flags in step. Most public
 * edits hand a lambda to `in_face_transaction`, check there that the ids exist, then call the
 * shared steps, so a failure at any point undoes the whole edit. Naming can turn into a merge,
 * which moves everything to the person who already bears the name. The shared steps take a
 * connection and open no transaction of their own.
 */
#include "index/people/person_edits.hpp"

#include "core/text.hpp"
#include "index/people/face_upkeep.hpp"
#include "index/people/people_sql.hpp"

namespace moxel::index {

// NOCASE folds only ASCII letters: `ANNA` finds `Anna`, but `É` does not find `é`. Unnamed people
// never match, since a comparison with NULL is not true.
core::Result<std::optional<std::int64_t>> find_person_by_name(Connection& conn, std::string_view name,
                                                              std::int64_t excluded) {
  return query_optional_i64(
      conn, "SELECT id FROM people WHERE name = ?1 COLLATE NOCASE AND id <> ?2 ORDER BY id LIMIT 1", {name, excluded});
}

core::Status confirm_person_and_faces(Connection& conn, std::int64_t person_id) {
  MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE people SET confirmed = 1 WHERE id = ?1", {person_id}));
  return run_sql(conn, "UPDATE faces SET confirmed = 1 WHERE person_id = ?1", {person_id});
}

// The order matters: faces and rejections move first, so that nothing still refers to `from` when
// it is deleted, and the centroid comes last, over the joined faces.
core::Status merge_person_into(Connection& conn, std::int64_t from, std::int64_t into) {
  // Without this, the deletes below would remove the very person that should stay.
  if (from == into) return {};
  // Moved faces take over the target's flag, whatever their own was.
  MOXEL_ASSIGN_OR_RETURN(auto confirmed, query_i64(conn, "SELECT confirmed FROM people WHERE id = ?1", {into}));
  MOXEL_RETURN_IF_ERROR(
      run_sql(conn, "UPDATE faces SET person_id = ?2, confirmed = ?3 WHERE person_id = ?1", {from, into, confirmed}));
  // OR IGNORE skips a row that would collide with a rejection `into` already has, and leaves it
  // under `from`; the next statement clears such leftovers.
  MOXEL_RETURN_IF_ERROR(
      run_sql(conn, "UPDATE OR IGNORE face_rejections SET person_id = ?2 WHERE person_id = ?1", {from, into}));
  MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM face_rejections WHERE person_id = ?1", {from}));
  // A face of `from` may have been rejected for `into`. Say face 7 of person 3 was rejected for
  // person 5: after joining 3 into 5 it belongs to 5, so that rejection must go. This works only
  // once the faces have moved.
  MOXEL_RETURN_IF_ERROR(run_sql(conn,
                                "DELETE FROM face_rejections WHERE person_id = ?2 AND face_id IN (SELECT id FROM faces "
                                "WHERE person_id = ?2)",
                                {from, into}));
  MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM people WHERE id = ?1", {from}));
  return recompute_person_centroid(conn, into);
}

core::Result<std::int64_t> set_person_name(const LibraryDb& db, std::int64_t person_id,
                                           const std::optional<std::string>& name) {
  // An absent name and one of spaces alone both end up empty here, and so clear the name.
  const std::string trimmed(core::trim_unicode_space(name.value_or("")));
  return people_sql::in_face_transaction(db, [&](Connection& conn) -> core::Result<std::int64_t> {
    MOXEL_RETURN_IF_ERROR(people_sql::require_person(conn, person_id));
    if (trimmed.empty()) {
      // Clearing touches the name alone; the confirmed flags of the person and the faces stay.
      MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE people SET name = NULL WHERE id = ?1", {person_id}));
      return person_id;
    }
    // Leaving out the person itself lets `anna` be respelled as `Anna` without being taken for a
    // merge.
    MOXEL_ASSIGN_OR_RETURN(auto other, find_person_by_name(conn, trimmed, person_id));
    if (other) {
      // The person who already had the name survives with its own spelling, and `person_id` is
      // gone afterwards, so callers must go on with the returned id. Confirming comes after the
      // merge to cover the moved faces too.
      MOXEL_RETURN_IF_ERROR(merge_person_into(conn, person_id, *other));
      MOXEL_RETURN_IF_ERROR(confirm_person_and_faces(conn, *other));
      return *other;
    }
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE people SET name = ?2 WHERE id = ?1", {person_id, trimmed}));
    MOXEL_RETURN_IF_ERROR(confirm_person_and_faces(conn, person_id));
    return person_id;
  });
}

core::Result<std::optional<std::string>> person_name(const LibraryDb& db, std::int64_t person_id) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto stmt, guard->prepare_cached("SELECT name FROM people WHERE id = ?1"));
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({person_id}));
  MOXEL_ASSIGN_OR_RETURN(auto row, stmt->step());
  if (!row) return std::optional<std::string>();
  return stmt->read_opt_text(0);
}

core::Status mark_person_confirmed(const LibraryDb& db, std::int64_t person_id) {
  return people_sql::in_face_transaction(db, [&](Connection& conn) -> core::Status {
    MOXEL_RETURN_IF_ERROR(people_sql::require_person(conn, person_id));
    return confirm_person_and_faces(conn, person_id);
  });
}

// Joining a person to itself changes no rows, yet still moves the face revision.
core::Status join_people(const LibraryDb& db, std::int64_t from, std::int64_t into) {
  return people_sql::in_face_transaction(db, [&](Connection& conn) -> core::Status {
    MOXEL_RETURN_IF_ERROR(people_sql::require_person(conn, from));
    MOXEL_RETURN_IF_ERROR(people_sql::require_person(conn, into));
    return merge_person_into(conn, from, into);
  });
}

// Confirming along with hiding keeps the regrouping from taking the faces away, as it moves those
// of unconfirmed people.
core::Status mark_person_hidden(const LibraryDb& db, std::int64_t person_id) {
  return people_sql::in_face_transaction(db, [&](Connection& conn) -> core::Status {
    MOXEL_RETURN_IF_ERROR(people_sql::require_person(conn, person_id));
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE people SET hidden = 1 WHERE id = ?1", {person_id}));
    return confirm_person_and_faces(conn, person_id);
  });
}

core::Status mark_person_visible(const LibraryDb& db, std::int64_t person_id) {
  return people_sql::in_face_transaction(db, [&](Connection& conn) -> core::Status {
    MOXEL_RETURN_IF_ERROR(people_sql::require_person(conn, person_id));
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE people SET hidden = 0 WHERE id = ?1", {person_id}));
    // An unnamed person shown again is an unconfirmed group again, and so are its faces.
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE people SET confirmed = 0 WHERE id = ?1 AND name IS NULL", {person_id}));
    // Reads the flag the statement above may just have cleared, so it must run second. The faces
    // of a confirmed, named person keep theirs.
    return run_sql(
        conn,
        "UPDATE faces SET confirmed = 0 WHERE person_id = ?1 AND (SELECT confirmed FROM people WHERE id = ?1) "
        "= 0",
        {person_id});
  });
}

// The guard is held from the ownership check to the update, so no other user of the lock can move
// the face in between. An absent face stores NULL.
core::Status set_cover_face(const LibraryDb& db, std::int64_t person_id, std::optional<std::int64_t> face_id) {
  ConnectionGuard guard(db);
  MOXEL_RETURN_IF_ERROR(people_sql::require_person(guard.connection(), person_id));
  if (face_id) {
    MOXEL_ASSIGN_OR_RETURN(
        auto owned, query_i64(guard.connection(), "SELECT EXISTS(SELECT 1 FROM faces WHERE id = ?1 AND person_id = ?2)",
                              {*face_id, person_id}));
    if (owned == 0) return core::CoreError::invalid("That face is not one of this person's.");
  }
  return run_sql(guard.connection(), "UPDATE people SET cover_face = ?2 WHERE id = ?1", {person_id, face_id});
}

}  // namespace moxel::index
