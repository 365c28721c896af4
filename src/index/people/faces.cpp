/*
 * Writes and reads the faces found on photos in the library's SQLite database. One function swaps
 * a photo's face rows in a transaction and repairs the people who lose faces by it; the others
 * only read. Functions given a LibraryDb first create a ConnectionGuard, and helpers that take a
 * Connection run under it.
 */
#include "index/people/faces.hpp"
#include "index/analysis_results.hpp"

#include "index/people/face_upkeep.hpp"
#include "index/photo_listings.hpp"
#include "index/people/face_loaders.hpp"

namespace moxel::index {

// The query must select four integers and then the four box values, in the field order of FaceRow.
core::Result<FaceRow> map_face_box_row(const Statement& row) {
  // The box is stored as doubles and kept as floats.
  return row
      .read_row_as<FaceRow, std::int64_t, std::int64_t, std::int64_t, std::int64_t, double, double, double, double>();
}

// The new rows carry no person, so a rescan drops the photo's earlier assignments. Ids come back
// in the order of `faces`. The commit is the last step, and a step that fails returns before it.
core::Result<std::vector<std::int64_t>> replace_faces(const LibraryDb& db, std::int64_t photo_id,
                                                      std::string_view face_version, std::span<const FoundFace> faces) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  std::vector<std::int64_t> affected;
  // Read before the DELETE, since afterwards no row tells who had a face here.
  MOXEL_ASSIGN_OR_RETURN(
      affected,
      query_i64_column(conn, "SELECT DISTINCT person_id FROM faces WHERE photo_id = ?1 AND person_id IS NOT NULL",
                       {photo_id}));
  MOXEL_RETURN_IF_ERROR(conn.execute("DELETE FROM faces WHERE photo_id = ?1", {photo_id}));
  if (!affected.empty()) {
    MOXEL_RETURN_IF_ERROR(bump_face_rev(conn));
    // Runs after the DELETE so that each centroid is computed from the faces that remain.
    for (std::int64_t person : affected) MOXEL_RETURN_IF_ERROR(recompute_person_centroid(conn, person));
  }
  MOXEL_RETURN_IF_ERROR(delete_empty_people(conn, affected));
  std::vector<std::int64_t> ids;
  ids.reserve(faces.size());
  for (const FoundFace& face : faces) {
    MOXEL_RETURN_IF_ERROR(conn.execute(
        "INSERT INTO faces(photo_id, x, y, w, h, score, embedding, frame_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        {photo_id, static_cast<double>(face.x), static_cast<double>(face.y), static_cast<double>(face.w),
         static_cast<double>(face.h), static_cast<double>(face.score), f32s_to_blob(face.embedding), face.frame_ms}));
    // Must be read before the next INSERT on this connection replaces it.
    ids.push_back(conn.last_insert_rowid());
  }
  // Written even when `faces` is empty, so that a photo without faces also has its scan recorded.
  MOXEL_RETURN_IF_ERROR(
      conn.execute("INSERT OR REPLACE INTO face_scans(photo_id, version) VALUES (?1, ?2)", {photo_id, face_version}));
  MOXEL_RETURN_IF_ERROR(tx.commit());
  return ids;
}

core::Result<std::vector<PhotoFace>> faces_of_photo(const LibraryDb& db, std::int64_t photo_id) {
  ConnectionGuard guard(db);
  // The LEFT JOIN keeps faces that belong to nobody; their person id and name come back empty.
  return query_rows_as<PhotoFace, std::int64_t, std::optional<std::int64_t>, std::optional<std::string>, double, double,
                       double, double>(
      guard.connection(),
      "SELECT f.id, f.person_id, p.name, f.x, f.y, f.w, f.h FROM faces f LEFT JOIN people p ON p.id = f.person_id "
      "WHERE f.photo_id = ?1 ORDER BY f.id",
      {photo_id});
}

core::Result<std::vector<NamedPerson>> list_people_db(const LibraryDb& db) {
  ConnectionGuard guard(db);
  // Two faces of a person on one photo count once. The joins drop people with no visible photo,
  // and in SQLite CROSS JOIN also fixes the order in which the tables are visited, people first.
  MOXEL_ASSIGN_OR_RETURN(
      auto people,
      query_rows_as<NamedPerson, std::int64_t, std::optional<std::string>, std::int64_t>(
          guard.connection(),
          "SELECT p.id, p.name, COUNT(DISTINCT f.photo_id) AS cnt\n"
          "FROM people p CROSS JOIN faces f ON f.person_id = p.id CROSS JOIN photos h ON h.id = f.photo_id AND "
          "h.missing = 0 AND h.dup = 0 AND h.hidden = 0\n"
          "WHERE p.hidden = 0\n"
          "GROUP BY p.id\n"
          "HAVING p.name IS NOT NULL\n"
          "ORDER BY cnt DESC, p.id"));
  for (NamedPerson& person : people) {
    // One more query per person, on the connection still held by the guard above.
    MOXEL_ASSIGN_OR_RETURN(person.face_id, person_cover_face(guard.connection(), person.id));
  }
  return people;
}

core::Result<std::pair<std::int64_t, std::int64_t>> count_face_scanned(const LibraryDb& db,
                                                                       std::string_view face_version) {
  ConnectionGuard guard(db);
  return analysis_progress(guard.connection(), "faces", face_version);
}

core::Result<std::optional<std::int64_t>> face_frame_ms(const LibraryDb& db, std::int64_t face_id) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto row, query_row<std::optional<std::int64_t>>(
                                       guard.connection(), "SELECT frame_ms FROM faces WHERE id = ?1", {face_id}));
  // An unknown face and a face with a NULL frame_ms both end as an empty optional, so callers
  // can't tell them apart.
  if (!row) return std::optional<std::int64_t>();
  return std::get<0>(*row);
}

core::Result<std::optional<FaceOnPhoto>> face_box(const LibraryDb& db, std::int64_t face_id) {
  FaceOnPhoto box;
  std::int64_t photo_id = 0;
  {
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(auto row,
                           (query_row<std::int64_t, double, double, double, double>(
                               guard.connection(), "SELECT photo_id, x, y, w, h FROM faces WHERE id = ?1", {face_id})));
    if (!row) return std::optional<FaceOnPhoto>();
    std::tie(photo_id, box.x, box.y, box.w, box.h) = *row;
  }
  // The photo is looked up after the lock is released: it may use the reader.
  MOXEL_ASSIGN_OR_RETURN(auto photo, photo_by_id(db, photo_id));
  // Empty as well when the face exists but its photo isn't found.
  if (!photo) return std::optional<FaceOnPhoto>();
  box.photo = std::move(*photo);
  return std::optional<FaceOnPhoto>(std::move(box));
}

}  // namespace moxel::index
