/*
 * Keeps each person's stored centroid, face count and mixed score in step with their faces, and
 * converts embeddings to and from blobs. To avoid rereading every face, person_sums holds the
 * unscaled sum with its count and last face id, and person_face_ranks maps each position in face
 * order to a face. recompute_person_centroid extends this kept state with faces of higher id, or
 * rebuilds it from all faces when the sum row or a needed rank is absent. Extending is right only
 * while the kept state still describes exactly the person's faces up to last_face.
 */
#include "index/people/face_upkeep.hpp"

#include "index/people/face_vectors.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <optional>

namespace moxel::index {

std::vector<float> blob_to_f32s(std::span<const std::uint8_t> bytes) {
  // Whole floats only: 10 bytes give 2 values and the last 2 bytes are ignored.
  std::vector<float> values(bytes.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Bytes are joined lowest first by shifting, so the result does not depend on the machine's
    // byte order or on alignment. The bytes 00 00 80 3F become 0x3F800000, which is 1.0.
    std::uint32_t bits = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
                         std::uint32_t{bytes[4 * i + 2]} << 16 | std::uint32_t{bytes[4 * i + 3]} << 24;
    values[i] = std::bit_cast<float>(bits);
  }
  return values;
}

Blob f32s_to_blob(std::span<const float> values) {
  Blob blob;
  blob.bytes.reserve(values.size() * 4);
  for (float value : values) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    // The cast keeps the low eight bits, so the lowest byte is written first, as blob_to_f32s
    // expects; values survive the round trip bit for bit.
    for (int shift = 0; shift < 32; shift += 8) blob.bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  return blob;
}

core::Result<std::vector<float>> read_embedding(const Statement& row, int column) {
  MOXEL_ASSIGN_OR_RETURN(auto blob, row.read_blob(column));
  return blob_to_f32s(blob);
}

core::Result<std::vector<std::int64_t>> people_on_matching_photos(Connection& conn, std::string_view condition,
                                                                  std::span<const SqlValue> params) {
  std::string sql =
      "SELECT DISTINCT f.person_id FROM faces f JOIN photos p ON p.id = f.photo_id WHERE f.person_id IS NOT NULL AND ";
  // The condition joins the statement as SQL text after an AND and can use the aliases f and p. A
  // top-level OR in it needs parentheses, or it would also let in rows without a person. Its
  // values belong in `params`.
  sql += condition;
  return query_column<std::int64_t>(conn, sql, params);
}

namespace {

struct PersonFaces {
  std::vector<std::int64_t> ids;
  std::vector<std::vector<float>> embeddings;
};

// The person's faces in face order: all of them, or those after `after`.
core::Result<PersonFaces> faces_after(Connection& conn, std::int64_t person_id, std::optional<std::int64_t> after) {
  // The 0 is only a filler: without `after`, the second statement binds just the first value.
  const SqlValue values[] = {SqlValue(person_id), SqlValue(after.value_or(0))};
  MOXEL_ASSIGN_OR_RETURN(
      auto stmt,
      after
          ? prepare_bound(conn, "SELECT id, embedding FROM faces WHERE person_id = ?1 AND id > ?2 ORDER BY id", values)
          : prepare_bound(conn, "SELECT id, embedding FROM faces WHERE person_id = ?1 ORDER BY id",
                          std::span(values, 1)));
  PersonFaces faces;
  while (true) {
    MOXEL_ASSIGN_OR_RETURN(bool row, stmt->step());
    if (!row) return faces;
    MOXEL_ASSIGN_OR_RETURN(auto id, stmt->read_i64(0));
    MOXEL_ASSIGN_OR_RETURN(auto embedding, read_embedding(*stmt, 1));
    faces.ids.push_back(id);
    faces.embeddings.push_back(std::move(embedding));
  }
}

// The faces, in face order, take the places from `first` on.
core::Status add_ranks(Connection& conn, std::int64_t person_id, std::int64_t first,
                       std::span<const std::int64_t> faces) {
  // json_each numbers array entries from 0, so faces 40 and 42 with `first` 5 take ranks 5 and 6.
  // An empty list inserts nothing.
  return run_sql(
      conn, "INSERT INTO person_face_ranks(person_id, rank, face_id) SELECT ?1, ?2 + key, value FROM json_each(?3)",
      {person_id, first, id_list_value(faces)});
}

// The embeddings the mixed score of `n` faces samples, in face order; none when a rank is not kept.
core::Result<std::optional<std::vector<std::vector<float>>>> sampled_embeddings(Connection& conn,
                                                                                std::int64_t person_id, std::size_t n) {
  std::vector<std::int64_t> ranks;
  for (const std::size_t position : mixed_sample_positions(n)) ranks.push_back(static_cast<std::int64_t>(position));
  const SqlValue values[] = {SqlValue(person_id), id_list_value(ranks)};
  // SQLite keeps the table order of a CROSS JOIN, so the query starts from the few sampled
  // positions and looks up each rank, instead of walking the person's faces. Sorting by j.key
  // returns the embeddings in the order of the positions.
  MOXEL_ASSIGN_OR_RETURN(auto stmt,
                         prepare_bound(conn,
                                       "SELECT f.embedding FROM json_each(?2) j CROSS JOIN person_face_ranks r ON "
                                       "r.person_id = ?1 AND r.rank = j.value CROSS JOIN faces f ON f.id = r.face_id "
                                       "ORDER BY j.key",
                                       values));
  MOXEL_ASSIGN_OR_RETURN(
      auto embeddings, collect_rows<std::vector<float>>(*stmt, [](Statement& row) { return read_embedding(row, 0); }));
  // A position whose rank or face is gone drops out of the joins. A short result therefore means
  // an incomplete sample, and the caller rebuilds instead of scoring part of it.
  if (embeddings.size() != ranks.size()) return std::optional<std::vector<std::vector<float>>>();
  return std::optional(std::move(embeddings));
}

core::Status write_summary(Connection& conn, std::int64_t person_id, std::int64_t n, std::int64_t last_face,
                           std::vector<float> sum, float mixed) {
  // The sum must be stored before it is scaled in place below, because later faces are added to
  // the unscaled one. Embeddings (1, 0) and (0, 1) store the sum (1, 1), while the centroid
  // becomes about (0.71, 0.71).
  MOXEL_RETURN_IF_ERROR(
      run_sql(conn, "INSERT OR REPLACE INTO person_sums(person_id, n, last_face, sum) VALUES (?1, ?2, ?3, ?4)",
              {person_id, static_cast<long long>(n), last_face, f32s_to_blob(sum)}));
  scale_to_unit_length(sum);
  return run_sql(conn, "UPDATE people SET centroid = ?2, n = ?3, mixed = ?4 WHERE id = ?1",
                 {person_id, f32s_to_blob(sum), static_cast<long long>(n), static_cast<double>(mixed)});
}

// From every face of the person, keeping the sum and the ranks for the faces that join later.
core::Status recompute_from_all_faces(Connection& conn, std::int64_t person_id) {
  MOXEL_ASSIGN_OR_RETURN(auto faces, faces_after(conn, person_id, std::nullopt));
  // A person without faces keeps the summary it had.
  if (faces.ids.empty()) return {};
  // Old ranks go first because numbering restarts at 0. This also clears the ranks
  // recompute_person_centroid may have just added before falling back to here.
  MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM person_face_ranks WHERE person_id = ?1", {person_id}));
  MOXEL_RETURN_IF_ERROR(add_ranks(conn, person_id, 0, faces.ids));
  // The first embedding sets the length of the sum; the empty case has already returned, so
  // front() is valid.
  std::vector<float> sum(faces.embeddings.front().size(), 0.0f);
  for (const auto& embedding : faces.embeddings) add_to_sum(sum, embedding);
  return write_summary(conn, person_id, static_cast<std::int64_t>(faces.ids.size()), faces.ids.back(), std::move(sum),
                       mixed_pair_fraction(faces.embeddings));
}

}  // namespace

// Extends the kept summary where it can. With 3 faces kept up to id 20 and faces 25 and 31
// joining, the new faces take ranks 3 and 4, n becomes 5 and last_face becomes 31.
core::Status recompute_person_centroid(Connection& conn, std::int64_t person_id) {
  MOXEL_ASSIGN_OR_RETURN(auto kept,
                         (query_row<std::int64_t, std::int64_t, std::vector<std::uint8_t>>(
                             conn, "SELECT n, last_face, sum FROM person_sums WHERE person_id = ?1", {person_id})));
  if (!kept) return recompute_from_all_faces(conn, person_id);
  auto& [kept_n, last_face, sum_bytes] = *kept;
  // Faces that joined after all of the kept ones: the sum goes on adding in face order, as a
  // sum of every face would.
  MOXEL_ASSIGN_OR_RETURN(auto joined, faces_after(conn, person_id, last_face));
  std::vector<float> sum = blob_to_f32s(sum_bytes);
  for (const auto& embedding : joined.embeddings) add_to_sum(sum, embedding);
  const auto n = kept_n + static_cast<std::int64_t>(joined.ids.size());
  // Ranks count from 0, so the first new face takes rank kept_n. They must be stored before
  // sampling, since the sampled positions are chosen from all n faces and may fall on a new one.
  MOXEL_RETURN_IF_ERROR(add_ranks(conn, person_id, kept_n, joined.ids));
  MOXEL_ASSIGN_OR_RETURN(auto sampled, sampled_embeddings(conn, person_id, static_cast<std::size_t>(n)));
  if (!sampled) return recompute_from_all_faces(conn, person_id);
  // When no face joined, last_face stays as it was and the summary is written again from the kept
  // sum.
  return write_summary(conn, person_id, n, joined.ids.empty() ? last_face : joined.ids.back(), std::move(sum),
                       mixed_pair_fraction(*sampled));
}

// The increment happens inside the statement, so no value read earlier can overwrite a newer
// count.
core::Status bump_face_rev(Connection& conn) { return run_sql(conn, "UPDATE face_meta SET rev = rev + 1"); }

// Only unnamed people are removed; a named person stays even without a face.
core::Status delete_empty_people(Connection& conn) {
  return run_sql(
      conn, "DELETE FROM people WHERE name IS NULL AND NOT EXISTS (SELECT 1 FROM faces WHERE person_id = people.id)");
}

core::Status delete_empty_people(Connection& conn, std::span<const std::int64_t> people) {
  // An empty list means nobody to check, not everybody, so it returns without running a statement.
  if (people.empty()) return {};
  MOXEL_RETURN_IF_ERROR(
      conn.execute("DELETE FROM people WHERE id IN (SELECT value FROM json_each(?1)) AND name IS "
                   "NULL AND NOT EXISTS (SELECT 1 FROM faces WHERE person_id = people.id)",
                   {id_list_value(people)}));
  return {};
}

}  // namespace moxel::index
