#include "index/people/faces.hpp"

#include "index/people/face_upkeep.hpp"
#include "index/photo_listings.hpp"
#include "index/people/face_loaders.hpp"

namespace moxel::index {

core::Result<FaceRow> map_face_box_row(const Statement& row) {
  FaceRow face;
  std::int64_t* ints[] = {&face.id, &face.photo_id, &face.mtime, &face.size};
  for (int column = 0; column < 4; ++column) {
    auto value = row.read_i64(column);
    if (!value.ok()) return std::move(value).error();
    *ints[column] = *value;
  }
  float* box[] = {&face.x, &face.y, &face.w, &face.h};
  for (int column = 4; column < 8; ++column) {
    auto value = row.read_f64(column);
    if (!value.ok()) return std::move(value).error();
    *box[column - 4] = static_cast<float>(*value);
  }
  return face;
}

core::Result<std::vector<std::int64_t>> replace_faces(const LibraryDb& db, std::int64_t photo_id,
                                                      std::string_view face_version,
                                                      std::span<const FoundFace> faces) {
  auto guard = db.lock();
  Connection& conn = guard.connection();
  auto tx = Transaction::begin(conn);
  if (!tx.ok()) return std::move(tx).error();
  std::vector<std::int64_t> affected;
  {
    auto ids =
        query_i64_column(conn, "SELECT DISTINCT person_id FROM faces WHERE photo_id = ?1 AND person_id IS NOT NULL", {photo_id});
    if (!ids.ok()) return std::move(ids).error();
    affected = std::move(ids).value();
  }
  auto deleted = conn.execute("DELETE FROM faces WHERE photo_id = ?1", {photo_id});
  if (!deleted.ok()) return std::move(deleted).error();
  if (!affected.empty()) {
    MOXEL_RETURN_IF_ERROR(bump_face_rev(conn));
    for (std::int64_t person : affected) MOXEL_RETURN_IF_ERROR(recompute_person_centroid(conn, person));
  }
  MOXEL_RETURN_IF_ERROR(delete_empty_people(conn));
  std::vector<std::int64_t> ids;
  ids.reserve(faces.size());
  for (const FoundFace& face : faces) {
    auto inserted = conn.execute(
        "INSERT INTO faces(photo_id, x, y, w, h, score, embedding, frame_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        {photo_id, static_cast<double>(face.x), static_cast<double>(face.y), static_cast<double>(face.w),
         static_cast<double>(face.h), static_cast<double>(face.score), f32s_to_blob(face.embedding), face.frame_ms});
    if (!inserted.ok()) return std::move(inserted).error();
    ids.push_back(conn.last_insert_rowid());
  }
  auto scanned = conn.execute("INSERT OR REPLACE INTO face_scans(photo_id, version) VALUES (?1, ?2)",
                              {photo_id, face_version});
  if (!scanned.ok()) return std::move(scanned).error();
  MOXEL_RETURN_IF_ERROR(tx->commit());
  return ids;
}

core::Result<std::vector<PhotoFace>> faces_of_photo(const LibraryDb& db, std::int64_t photo_id) {
  auto guard = db.lock();
  auto stmt = guard->prepare(
      "SELECT f.id, f.person_id, p.name, f.x, f.y, f.w, f.h FROM faces f LEFT JOIN people p ON p.id = f.person_id "
      "WHERE f.photo_id = ?1 ORDER BY f.id");
  if (!stmt.ok()) return std::move(stmt).error();
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({photo_id}));
  return collect_rows<PhotoFace>(*stmt, [](Statement& s) -> core::Result<PhotoFace> {
    PhotoFace face;
    auto id = s.read_i64(0);
    if (!id.ok()) return std::move(id).error();
    face.id = *id;
    auto person = s.read_opt_i64(1);
    if (!person.ok()) return std::move(person).error();
    face.person_id = *person;
    auto name = s.read_opt_text(2);
    if (!name.ok()) return std::move(name).error();
    face.person_name = std::move(name).value();
    float* box[] = {&face.x, &face.y, &face.w, &face.h};
    for (int column = 3; column < 7; ++column) {
      auto value = s.read_f64(column);
      if (!value.ok()) return std::move(value).error();
      *box[column - 3] = static_cast<float>(*value);
    }
    return face;
  });
}

core::Result<std::vector<NamedPerson>> list_people_db(const LibraryDb& db) {
  auto guard = db.lock();
  auto stmt = guard->prepare(
      "SELECT p.id, p.name, COUNT(DISTINCT f.photo_id) AS cnt\n"
      "FROM people p JOIN faces f ON f.person_id = p.id JOIN photos h ON h.id = f.photo_id AND h.missing = 0 AND "
      "h.dup = 0 AND h.hidden = 0\n"
      "WHERE p.hidden = 0\n"
      "GROUP BY p.id\n"
      "HAVING p.name IS NOT NULL\n"
      "ORDER BY cnt DESC, p.id");
  if (!stmt.ok()) return std::move(stmt).error();
  auto people = collect_rows<NamedPerson>(*stmt, [](Statement& s) -> core::Result<NamedPerson> {
    NamedPerson person;
    auto id = s.read_i64(0);
    if (!id.ok()) return std::move(id).error();
    person.id = *id;
    auto name = s.read_opt_text(1);
    if (!name.ok()) return std::move(name).error();
    person.name = std::move(name).value();
    auto count = s.read_i64(2);
    if (!count.ok()) return std::move(count).error();
    person.count = *count;
    return person;
  });
  if (!people.ok()) return people;
  for (NamedPerson& person : *people) {
    auto face = person_cover_face(guard.connection(), person.id);
    if (!face.ok()) return std::move(face).error();
    person.face_id = *face;
  }
  return people;
}

core::Result<std::pair<std::int64_t, std::int64_t>> count_face_scanned(const LibraryDb& db,
                                                                        std::string_view face_version) {
  // Live photos' still halves are scanned through their photo, not as videos.
  constexpr std::string_view kScanned = "(p.kind = 0 OR p.live = 0)";
  auto guard = db.lock();
  auto total = query_i64(guard.connection(),
                         "SELECT COUNT(*) FROM photos p WHERE missing = 0 AND dup = 0 AND hidden < 2 AND " +
                             std::string(kScanned));
  if (!total.ok()) return std::move(total).error();
  auto scanned = query_i64(guard.connection(),
                           "SELECT COUNT(*) FROM face_scans s JOIN photos p ON p.id = s.photo_id WHERE s.version = ?1 "
                           "AND p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND " +
                               std::string(kScanned),
                           {face_version});
  if (!scanned.ok()) return std::move(scanned).error();
  return std::pair{*scanned, *total};
}

core::Result<std::optional<std::int64_t>> face_frame_ms(const LibraryDb& db, std::int64_t face_id) {
  auto guard = db.lock();
  auto stmt = guard->prepare("SELECT frame_ms FROM faces WHERE id = ?1");
  if (!stmt.ok()) return std::move(stmt).error();
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({face_id}));
  auto row = stmt->step();
  if (!row.ok()) return std::move(row).error();
  if (!*row) return std::optional<std::int64_t>();
  return stmt->read_opt_i64(0);
}

core::Result<std::optional<FaceBox>> face_box(const LibraryDb& db, std::int64_t face_id) {
  FaceBox box;
  std::int64_t photo_id = 0;
  {
    auto guard = db.lock();
    auto stmt = guard->prepare("SELECT photo_id, x, y, w, h FROM faces WHERE id = ?1");
    if (!stmt.ok()) return std::move(stmt).error();
    MOXEL_RETURN_IF_ERROR(stmt->bind_values({face_id}));
    auto row = stmt->step();
    if (!row.ok()) return std::move(row).error();
    if (!*row) return std::optional<FaceBox>();
    auto photo = stmt->read_i64(0);
    if (!photo.ok()) return std::move(photo).error();
    photo_id = *photo;
    float* values[] = {&box.x, &box.y, &box.w, &box.h};
    for (int column = 1; column < 5; ++column) {
      auto value = stmt->read_f64(column);
      if (!value.ok()) return std::move(value).error();
      *values[column - 1] = static_cast<float>(*value);
    }
  }
  // The photo is looked up after the lock is released: it may use the reader.
  auto photo = photo_by_id(db, photo_id);
  if (!photo.ok()) return std::move(photo).error();
  if (!*photo) return std::optional<FaceBox>();
  box.photo = std::move(**photo);
  return std::optional<FaceBox>(std::move(box));
}

}  // namespace moxel::index
