/*
 * Turns the people tables into the forms that matching and cover selection work on: embeddings
 * grouped by person, rejections keyed by face and names keyed by person id. The functions take no
 * lock and open no transaction; they run on the connection passed in, so a caller that needs
 * several results to agree must hold it across the calls. For a cover, the cheap lookup of the
 * chosen face comes first, and the person's embeddings are loaded only when it finds nothing.
 */
#include "index/people/face_loaders.hpp"

#include <string>

#include "index/people/face_upkeep.hpp"

namespace moxel::index {

core::Result<std::vector<PersonEmbeddings>> confirmed_person_embeddings(Connection& conn, bool named_visible_only) {
  std::string sql =
      "SELECT f.person_id, f.embedding FROM faces f JOIN people p ON p.id = f.person_id\n"
      "              WHERE p.confirmed = 1 AND f.confirmed = 1 ";
  if (named_visible_only) sql += "AND p.name IS NOT NULL AND p.hidden = 0";
  // The grouping below depends on this order: it looks only at the last person added, so rows out
  // of order would split one person into several entries.
  sql += " ORDER BY f.person_id, f.id";
  MOXEL_ASSIGN_OR_RETURN(auto stmt, conn.prepare_cached(sql));
  std::vector<PersonEmbeddings> people;
  for (;;) {
    MOXEL_ASSIGN_OR_RETURN(const bool more, stmt->step());
    if (!more) break;
    MOXEL_ASSIGN_OR_RETURN(auto person, stmt->read_i64(0));
    MOXEL_ASSIGN_OR_RETURN(auto embedding, read_embedding(*stmt, 1));
    // Rows for persons 4, 4 and 9 give two entries, the first with two embeddings and the second
    // with one.
    if (people.empty() || people.back().person_id != person) people.push_back({person, {}});
    people.back().face_embeddings.push_back(std::move(embedding));
  }
  for (auto& person : people) person.face_embeddings = trim_and_thin_embeddings(std::move(person.face_embeddings));
  return people;
}

core::Result<RejectionMap> rejections_by_face(Connection& conn) {
  MOXEL_ASSIGN_OR_RETURN(
      auto rows, (query_rows<std::int64_t, std::int64_t>(conn, "SELECT face_id, person_id FROM face_rejections")));
  RejectionMap map;
  // Only faces with at least one rejection get an entry, so readers look faces up with find and
  // treat a miss as no exclusions.
  for (const auto& [face, person] : rows) map[face].push_back(person);
  return map;
}

core::Result<std::unordered_map<std::int64_t, std::string>> person_name_map(Connection& conn) {
  MOXEL_ASSIGN_OR_RETURN(
      auto rows, (query_rows<std::int64_t, std::string>(conn, "SELECT id, name FROM people WHERE name IS NOT NULL")));
  std::unordered_map<std::int64_t, std::string> names;
  for (auto& [id, name] : rows) names.emplace(id, std::move(name));
  return names;
}

core::Result<std::optional<std::int64_t>> chosen_cover_face(Connection& conn, std::int64_t person_id) {
  std::string sql =
      "SELECT f.id FROM people p JOIN faces f ON f.id = p.cover_face AND f.person_id = p.id JOIN photos h ON h.id = "
      "f.photo_id AND ";
  sql += kVisiblePhotoTerms;
  sql += " WHERE p.id = ?1";
  return query_optional_i64(conn, sql, {person_id});
}

core::Result<WeightedFaces> person_weighted_embeddings(Connection& conn, std::int64_t person_id) {
  std::string sql =
      "SELECT f.id, f.embedding, f.score * f.w * f.h FROM faces f JOIN photos h ON h.id = f.photo_id AND ";
  sql += kVisiblePhotoTerms;
  sql += " WHERE f.person_id = ?1 ORDER BY f.id";
  MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_bound(conn, sql, std::vector<SqlValue>{person_id}));
  WeightedFaces faces;
  for (;;) {
    MOXEL_ASSIGN_OR_RETURN(const bool more, stmt->step());
    if (!more) return faces;
    MOXEL_ASSIGN_OR_RETURN(auto id, stmt->read_i64(0));
    MOXEL_ASSIGN_OR_RETURN(auto embedding, read_embedding(*stmt, 1));
    MOXEL_ASSIGN_OR_RETURN(auto weight, stmt->read_f64(2));
    // The three vectors are parallel: index i means the same face in each. They grow together,
    // after all three columns have been read.
    faces.face_ids.push_back(id);
    faces.embeddings.push_back(std::move(embedding));
    faces.weights.push_back(static_cast<float>(weight));
  }
}

core::Result<std::optional<std::int64_t>> person_cover_face(Connection& conn, std::int64_t person_id) {
  auto chosen = chosen_cover_face(conn, person_id);
  // An error is returned here too, so a failed read is not mistaken for a person without a chosen
  // cover.
  if (!chosen.ok() || chosen->has_value()) return chosen;
  MOXEL_ASSIGN_OR_RETURN(auto faces, person_weighted_embeddings(conn, person_id));
  return representative_face(faces);
}

}  // namespace moxel::index
