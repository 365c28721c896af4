#include "index/people/face_loaders.hpp"

#include <string>

#include "index/people/face_upkeep.hpp"

namespace moxel::index {

core::Result<std::vector<PersonEmbeddings>> confirmed_person_embeddings(Connection& conn, bool named_visible_only) {
  std::string sql =
      "SELECT f.person_id, f.embedding FROM faces f JOIN people p ON p.id = f.person_id\n"
      "              WHERE p.confirmed = 1 AND f.confirmed = 1 ";
  if (named_visible_only) sql += "AND p.name IS NOT NULL AND p.hidden = 0";
  sql += " ORDER BY f.person_id, f.id";
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return std::move(stmt).error();
  std::vector<PersonEmbeddings> people;
  for (;;) {
    auto more = stmt->step();
    if (!more.ok()) return std::move(more).error();
    if (!*more) break;
    auto person = stmt->read_i64(0);
    if (!person.ok()) return std::move(person).error();
    auto embedding = read_embedding(*stmt, 1);
    if (!embedding.ok()) return std::move(embedding).error();
    if (people.empty() || people.back().person_id != *person) people.push_back({*person, {}});
    people.back().face_embeddings.push_back(std::move(embedding).value());
  }
  for (auto& person : people) person.face_embeddings = trim_and_thin_embeddings(std::move(person.face_embeddings));
  return people;
}

core::Result<RejectionMap> rejections_by_face(Connection& conn) {
  auto stmt = conn.prepare("SELECT face_id, person_id FROM face_rejections");
  if (!stmt.ok()) return std::move(stmt).error();
  RejectionMap map;
  for (;;) {
    auto more = stmt->step();
    if (!more.ok()) return std::move(more).error();
    if (!*more) return map;
    auto face = stmt->read_i64(0);
    if (!face.ok()) return std::move(face).error();
    auto person = stmt->read_i64(1);
    if (!person.ok()) return std::move(person).error();
    map[*face].push_back(*person);
  }
}

core::Result<std::unordered_map<std::int64_t, std::string>> person_name_map(Connection& conn) {
  auto stmt = conn.prepare("SELECT id, name FROM people WHERE name IS NOT NULL");
  if (!stmt.ok()) return std::move(stmt).error();
  std::unordered_map<std::int64_t, std::string> names;
  for (;;) {
    auto more = stmt->step();
    if (!more.ok()) return std::move(more).error();
    if (!*more) return names;
    auto id = stmt->read_i64(0);
    if (!id.ok()) return std::move(id).error();
    auto name = stmt->read_text(1);
    if (!name.ok()) return std::move(name).error();
    names.emplace(*id, std::move(name).value());
  }
}

core::Result<std::optional<std::int64_t>> chosen_cover_face(Connection& conn, std::int64_t person_id) {
  std::string sql =
      "SELECT f.id FROM people p JOIN faces f ON f.id = p.cover_face AND f.person_id = p.id JOIN photos h ON h.id = "
      "f.photo_id AND ";
  sql += VISIBLE_PHOTO_TERMS;
  sql += " WHERE p.id = ?1";
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return std::move(stmt).error();
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({person_id}));
  auto row = stmt->step();
  if (!row.ok()) return std::move(row).error();
  if (!*row) return std::optional<std::int64_t>();
  auto id = stmt->read_i64(0);
  if (!id.ok()) return std::move(id).error();
  return std::optional<std::int64_t>(*id);
}

core::Result<WeightedFaces> person_weighted_embeddings(Connection& conn, std::int64_t person_id) {
  std::string sql = "SELECT f.id, f.embedding, f.score * f.w * f.h FROM faces f JOIN photos h ON h.id = f.photo_id AND ";
  sql += VISIBLE_PHOTO_TERMS;
  sql += " WHERE f.person_id = ?1 ORDER BY f.id";
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return std::move(stmt).error();
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({person_id}));
  WeightedFaces faces;
  for (;;) {
    auto more = stmt->step();
    if (!more.ok()) return std::move(more).error();
    if (!*more) return faces;
    auto id = stmt->read_i64(0);
    if (!id.ok()) return std::move(id).error();
    auto embedding = read_embedding(*stmt, 1);
    if (!embedding.ok()) return std::move(embedding).error();
    auto weight = stmt->read_f64(2);
    if (!weight.ok()) return std::move(weight).error();
    faces.face_ids.push_back(*id);
    faces.embeddings.push_back(std::move(embedding).value());
    faces.weights.push_back(static_cast<float>(*weight));
  }
}

core::Result<std::optional<std::int64_t>> person_cover_face(Connection& conn, std::int64_t person_id) {
  auto chosen = chosen_cover_face(conn, person_id);
  if (!chosen.ok() || chosen->has_value()) return chosen;
  auto faces = person_weighted_embeddings(conn, person_id);
  if (!faces.ok()) return std::move(faces).error();
  return representative_face(*faces);
}

}  // namespace moxel::index
