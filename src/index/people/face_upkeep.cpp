#include "index/people/face_upkeep.hpp"

#include "index/people/face_vectors.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace moxel::index {

std::vector<float> blob_to_f32s(std::span<const std::uint8_t> bytes) {
  std::vector<float> values(bytes.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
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
  sql += condition;
  return query_column<std::int64_t>(conn, sql, params);
}

core::Status recompute_person_centroid(Connection& conn, std::int64_t person_id) {
  std::vector<std::vector<float>> vectors;
  {
    MOXEL_ASSIGN_OR_RETURN(auto stmt, conn.prepare_cached("SELECT embedding FROM faces WHERE person_id = ?1"));
    MOXEL_RETURN_IF_ERROR(stmt->bind_values({person_id}));
    MOXEL_ASSIGN_OR_RETURN(auto rows,
                           collect_rows<std::vector<float>>(*stmt, [](Statement& s) { return read_embedding(s, 0); }));
    vectors = std::move(rows);
  }
  // A person without faces keeps the summary it had.
  if (vectors.empty()) return {};
  const float mixed = mixed_pair_fraction(vectors);
  const auto centroid = mean_unit_vector(vectors);
  return run_sql(
      conn, "UPDATE people SET centroid = ?2, n = ?3, mixed = ?4 WHERE id = ?1",
      {person_id, f32s_to_blob(centroid), static_cast<long long>(vectors.size()), static_cast<double>(mixed)});
}

core::Status bump_face_rev(Connection& conn) { return run_sql(conn, "UPDATE face_meta SET rev = rev + 1"); }

core::Status delete_empty_people(Connection& conn) {
  return run_sql(
      conn, "DELETE FROM people WHERE name IS NULL AND NOT EXISTS (SELECT 1 FROM faces WHERE person_id = people.id)");
}

core::Status delete_empty_people(Connection& conn, std::span<const std::int64_t> people) {
  if (people.empty()) return {};
  MOXEL_RETURN_IF_ERROR(
      conn.execute("DELETE FROM people WHERE id IN (SELECT value FROM json_each(?1)) AND name IS "
                   "NULL AND NOT EXISTS (SELECT 1 FROM faces WHERE person_id = people.id)",
                   {id_list_value(people)}));
  return {};
}

}  // namespace moxel::index
