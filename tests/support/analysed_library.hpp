// A library as one keeps it after its first scan and analysis, made in one transaction for tests
// that compare what the program costs at two library sizes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "index/library_db.hpp"
#include "index/people/face_upkeep.hpp"
#include "index/sqlite.hpp"

namespace moxel::test_support {

inline constexpr std::int64_t kFilledPeople = 40;

// Bounded whatever the library, but not the same over a smaller library's people of a few faces:
// summing up a person that a face joins reads the faces its mixed score compares, at most 300
// however many faces it has. The most steps a run of such a statement may take: its rows at a few
// lookups each. None for any other statement.
inline std::optional<std::int64_t> bounded_read_steps(const std::string& sql) {
  constexpr std::int64_t kMostRows = 300;
  constexpr std::int64_t kStepsPerRow = 40;
  if (sql.starts_with("SELECT f.embedding FROM json_each(?2) j CROSS JOIN person_face_ranks r"))
    return kMostRows * kStepsPerRow;
  return std::nullopt;
}

// Rows as a library keeps them after its first scan and analysis: photos and some videos (short
// clips among them, which pair with no still) in a thousand folders, half below the folder the
// road scans and half in a second library folder that feeds the master folder; their keys (a
// third of them with no hash yet, which no index of unhashed rows may walk), embeddings and face
// scans; named people with faces; picks, tags and hidden photos.
inline void fill_analysed_library(index::LibraryDb& db, std::int64_t scanned, std::int64_t other, std::int64_t rows,
                                  const std::string& search_version, const std::string& face_version) {
  index::ConnectionGuard guard(db);
  index::Connection& conn = guard.connection();
  auto tx = index::Transaction::begin(conn);
  ASSERT_TRUE(tx.ok());
  const auto run = [&](const std::string& sql, std::initializer_list<index::SqlValue> values = {}) {
    auto done = conn.execute(sql, values);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error().detail();
  };
  run("UPDATE folders SET feeds_master = 1 WHERE id = ?1", {other});
  run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?3)\n"
      "INSERT INTO photos (folder_id, path, size, mtime, width, height, taken_at, exif_at, camera, gps_lat, gps_lon,\n"
      "  kind, duration_ms, quick_key, hash, hidden)\n"
      "SELECT CASE WHEN i % 2 = 0 THEN ?1 ELSE ?2 END,\n"
      "  (SELECT path FROM folders WHERE id = CASE WHEN i % 2 = 0 THEN ?1 ELSE ?2 END) || '/' || (100 + i % 1000) ||\n"
      "    'CAMERA/IMG_' || i || CASE WHEN i % 20 = 0 THEN '.MOV' ELSE '.JPG' END,\n"
      "  200000 + (i * 7919) % 4800000, 1500000000000 + i * 61000, 4000, 3000, 1500000000 + i * 61,\n"
      "  1500000000 + i * 61, 'Camera ' || (i % 7), 40 + (i % 1000) / 100.0, 8 + (i % 700) / 100.0,\n"
      "  CASE WHEN i % 20 = 0 THEN 1 ELSE 0 END, CASE WHEN i % 40 = 0 THEN 3000 WHEN i % 20 = 0 THEN 60000 END,\n"
      "  (200000 + (i * 7919) % 4800000) || ':' || lower(hex(randomblob(8))),\n"
      "  CASE WHEN i % 3 = 0 THEN NULL ELSE lower(hex(randomblob(32))) END,\n"
      "  CASE WHEN i % 97 = 0 THEN 1 ELSE 0 END\n"
      "FROM n",
      {scanned, other, rows});
  run("INSERT INTO embeddings (photo_id, model_version, vector) SELECT id, ?1, x'0000803f00000000' FROM photos",
      {search_version});
  run("INSERT INTO face_scans (photo_id, version) SELECT id, ?1 FROM photos", {face_version});
  run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1)\n"
      "INSERT INTO people (id, name, centroid, n, confirmed) SELECT i, 'Person ' || i, x'0000803f00000000', 0, 1 "
      "FROM n",
      {kFilledPeople});
  // Faces of two floats: the first person's (1, 0), as the stand-in face model finds them, the
  // others' (0, 1).
  run("INSERT INTO faces (photo_id, x, y, w, h, score, embedding, person_id, confirmed)\n"
      "SELECT id, 0.4, 0.3, 0.2, 0.2, 0.9, CASE WHEN id % ?1 = 0 THEN x'0000803f00000000' ELSE x'000000000000803f' "
      "END, 1 + id % ?1, 1 FROM photos WHERE id % 4 = 0",
      {kFilledPeople});
  // The group the clustering made of the other faces, one a hundred photos, unnamed and
  // unconfirmed: their vectors are all alike, so a regrouping keeps them together as they are.
  run("INSERT INTO people (id, centroid, n) VALUES (?1 + 1, x'000000000000803f', 0)", {kFilledPeople});
  run("INSERT INTO faces (photo_id, x, y, w, h, score, embedding, person_id)\n"
      "SELECT id, 0.1, 0.1, 0.2, 0.2, 0.8, x'000000000000803f', ?1 + 1 FROM photos WHERE id % 100 = 0",
      {kFilledPeople});
  // Every person summed up once, as the program leaves them when their faces come in.
  for (std::int64_t person = 1; person <= kFilledPeople + 1; ++person)
    ASSERT_TRUE(index::recompute_person_centroid(conn, person).ok());
  run("INSERT INTO picks (photo_id, picked_at) SELECT id, id FROM photos WHERE id % 50 = 0");
  run("INSERT INTO user_tags (photo_id, tag) SELECT id, 'tag ' || (id % 30) FROM photos WHERE id % 10 = 0");
  run("INSERT INTO photo_tags (photo_id, tag, score) SELECT id, 'beach', 0.3 FROM photos WHERE id % 3 = 0");
  // The live-photo pairing has looked at every row, as its passes leave the library's mark.
  run("INSERT INTO live_pairing_mark (id, last_id) SELECT 1, COALESCE(MAX(id), 0) FROM photos");
  ASSERT_TRUE(tx->commit().ok());
}

}  // namespace moxel::test_support
