#include "index/analysis_results.hpp"

#include "index/people/face_upkeep.hpp"

namespace moxel::index {

namespace {

constexpr std::string_view kVisible = "(p.kind = 0 OR p.live = 0)";

core::Result<Statement> prepare_bound(Connection& conn, std::string_view sql, std::span<const SqlValue> values) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return std::move(stmt).error();
  if (auto bound = stmt->bind_values(values); !bound.ok()) return std::move(bound).error();
  return stmt;
}

core::Result<std::vector<EmbeddingRow>> read_embedding_rows(Statement& stmt) {
  return collect_rows<EmbeddingRow>(stmt, [](Statement& row) -> core::Result<EmbeddingRow> {
    auto id = row.read_i64(0);
    if (!id.ok()) return std::move(id).error();
    auto blob = row.read_blob(1);
    if (!blob.ok()) return std::move(blob).error();
    return EmbeddingRow{*id, blob_to_f32s(*blob)};
  });
}

}  // namespace

core::Result<std::vector<AnalysisCandidate>> photos_needing_analysis(const LibraryDb& db,
                                                                     const std::optional<std::string>& embed_version,
                                                                     const std::optional<std::string>& face_version,
                                                                     bool art_checks, std::int64_t limit, bool hashing) {
  const std::string sql =
      "SELECT " + std::string(PHOTO_COLUMNS) +
      ", need_hash, need_embed, need_faces, need_art FROM ("
      "SELECT p.*,"
      "(?5 AND p.kind = 0 AND p.hash IS NULL AND coalesce(substr(p.quick_key, 1, 1), '') != '!') AS need_hash,"
      "(?1 IS NOT NULL AND NOT EXISTS (SELECT 1 FROM embeddings e WHERE e.photo_id = p.id AND e.model_version = ?1))"
      " AS need_embed,"
      "(?2 IS NOT NULL AND NOT EXISTS (SELECT 1 FROM face_scans s WHERE s.photo_id = p.id AND s.version = ?2))"
      " AS need_faces,"
      "(?3 AND p.kind = 0 AND EXISTS (SELECT 1 FROM faces f WHERE f.photo_id = p.id AND f.art IS NULL)) AS need_art"
      " FROM photos p WHERE p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND " +
      std::string(kVisible) +
      ")"
      "WHERE need_hash OR need_embed OR need_faces OR need_art "
      "ORDER BY id DESC LIMIT ?4";
  const SqlValue values[] = {SqlValue(embed_version), SqlValue(face_version), SqlValue(art_checks), SqlValue(limit),
                             SqlValue(hashing)};
  auto guard = db.lock();
  auto stmt = prepare_bound(guard.connection(), sql, values);
  if (!stmt.ok()) return std::move(stmt).error();
  return collect_rows<AnalysisCandidate>(*stmt, [](Statement& row) -> core::Result<AnalysisCandidate> {
    auto photo = map_photo_row(row);
    if (!photo.ok()) return std::move(photo).error();
    AnalysisCandidate candidate{std::move(photo).value()};
    bool* flags[] = {&candidate.need_hash, &candidate.need_embed, &candidate.need_faces, &candidate.need_art};
    for (int i = 0; i < 4; ++i) {
      auto flag = row.read_bool(14 + i);
      if (!flag.ok()) return std::move(flag).error();
      *flags[i] = *flag;
    }
    return candidate;
  });
}

core::Result<std::vector<FaceBox>> faces_without_art_check(const LibraryDb& db, std::int64_t photo_id) {
  const SqlValue values[] = {SqlValue(photo_id)};
  auto guard = db.lock();
  auto stmt = prepare_bound(guard.connection(),
                            "SELECT id, x, y, w, h FROM faces WHERE photo_id = ?1 AND art IS NULL ORDER BY id", values);
  if (!stmt.ok()) return std::move(stmt).error();
  return collect_rows<FaceBox>(*stmt, [](Statement& row) -> core::Result<FaceBox> {
    FaceBox box;
    auto id = row.read_i64(0);
    if (!id.ok()) return std::move(id).error();
    box.id = *id;
    float* sides[] = {&box.x, &box.y, &box.w, &box.h};
    for (int i = 0; i < 4; ++i) {
      auto value = row.read_f64(1 + i);
      if (!value.ok()) return std::move(value).error();
      *sides[i] = static_cast<float>(*value);
    }
    return box;
  });
}

core::Status set_face_art(const LibraryDb& db, std::int64_t face_id, bool is_art) {
  auto guard = db.lock();
  return run_sql(guard.connection(), "UPDATE faces SET art = ?2 WHERE id = ?1", {face_id, is_art});
}

core::Status clear_face_art_pending(const LibraryDb& db, std::int64_t photo_id) {
  auto guard = db.lock();
  return run_sql(guard.connection(), "UPDATE faces SET art = 0 WHERE photo_id = ?1 AND art IS NULL", {photo_id});
}

core::Status store_embedding(const LibraryDb& db, std::int64_t photo_id, std::string_view model_version,
                             std::span<const float> vector) {
  auto guard = db.lock();
  return run_sql(guard.connection(),
                 "INSERT OR REPLACE INTO embeddings(photo_id, model_version, vector) VALUES (?1, ?2, ?3)",
                 {photo_id, model_version, f32s_to_blob(vector)});
}

core::Status store_empty_embedding(const LibraryDb& db, std::int64_t photo_id, std::string_view model_version) {
  auto guard = db.lock();
  return run_sql(guard.connection(),
                 "INSERT OR REPLACE INTO embeddings(photo_id, model_version, vector) VALUES (?1, ?2, NULL)",
                 {photo_id, model_version});
}

core::Result<std::pair<std::int64_t, std::int64_t>> count_embedded_photos(const LibraryDb& db,
                                                                         std::string_view model_version) {
  auto guard = db.lock();
  auto total = query_i64(guard.connection(),
                         "SELECT COUNT(*) FROM photos p WHERE missing = 0 AND dup = 0 AND hidden < 2 AND " +
                             std::string(kVisible));
  if (!total.ok()) return std::move(total).error();
  auto embedded = query_i64(guard.connection(),
                            "SELECT COUNT(*) FROM embeddings e JOIN photos p ON p.id = e.photo_id "
                            "WHERE e.model_version = ?1 AND p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND " +
                                std::string(kVisible),
                            {model_version});
  if (!embedded.ok()) return std::move(embedded).error();
  return std::pair{*embedded, *total};
}

core::Result<std::vector<EmbeddingRow>> load_embeddings(const LibraryDb& db, std::string_view model_version) {
  const SqlValue values[] = {SqlValue(model_version)};
  auto guard = db.lock();
  auto stmt = prepare_bound(guard.connection(),
                            "SELECT e.photo_id, e.vector FROM embeddings e JOIN photos p ON p.id = e.photo_id "
                            "WHERE e.model_version = ?1 AND e.vector IS NOT NULL AND p.missing = 0",
                            values);
  if (!stmt.ok()) return std::move(stmt).error();
  return read_embedding_rows(*stmt);
}

core::Status replace_photo_tags(const LibraryDb& db, std::int64_t photo_id, std::string_view model_version,
                                std::string_view tags_version, std::span<const std::pair<std::string, float>> tags) {
  auto guard = db.lock();
  Connection& conn = guard.connection();
  auto transaction = Transaction::begin(conn);
  if (!transaction.ok()) return std::move(transaction).error();
  if (auto deleted = conn.execute("DELETE FROM photo_tags WHERE photo_id = ?1", {photo_id}); !deleted.ok())
    return std::move(deleted).error();
  auto insert = conn.prepare("INSERT INTO photo_tags(photo_id, tag, score) VALUES (?1, ?2, ?3)");
  if (!insert.ok()) return std::move(insert).error();
  for (const auto& [tag, score] : tags) {
    insert->reset();
    if (auto bound = insert->bind_values({photo_id, tag, static_cast<double>(score)}); !bound.ok()) return bound;
    if (auto ran = insert->run(); !ran.ok()) return ran;
  }
  if (auto updated = conn.execute("UPDATE embeddings SET tags_version = ?3 WHERE photo_id = ?1 AND model_version = ?2",
                                  {photo_id, model_version, tags_version});
      !updated.ok())
    return std::move(updated).error();
  return transaction->commit();
}

core::Result<std::vector<EmbeddingRow>> embeddings_needing_tags(const LibraryDb& db, std::string_view model_version,
                                                                std::string_view tags_version, std::int64_t limit) {
  const SqlValue values[] = {SqlValue(model_version), SqlValue(tags_version), SqlValue(limit)};
  auto guard = db.lock();
  auto stmt = prepare_bound(guard.connection(),
                            "SELECT e.photo_id, e.vector FROM embeddings e JOIN photos p ON p.id = e.photo_id "
                            "WHERE e.model_version = ?1 AND e.vector IS NOT NULL AND p.missing = 0 "
                            "AND (e.tags_version IS NULL OR e.tags_version != ?2) LIMIT ?3",
                            values);
  if (!stmt.ok()) return std::move(stmt).error();
  return read_embedding_rows(*stmt);
}

core::Result<std::vector<StoredTag>> photo_tags_of_photo(const LibraryDb& db, std::int64_t photo_id) {
  const SqlValue values[] = {SqlValue(photo_id)};
  auto guard = db.lock();
  auto stmt = prepare_bound(guard.connection(),
                            "SELECT tag, score FROM photo_tags WHERE photo_id = ?1 ORDER BY score DESC, tag", values);
  if (!stmt.ok()) return std::move(stmt).error();
  return collect_rows<StoredTag>(*stmt, [](Statement& row) -> core::Result<StoredTag> {
    auto tag = row.read_text(0);
    if (!tag.ok()) return std::move(tag).error();
    auto score = row.read_f64(1);
    if (!score.ok()) return std::move(score).error();
    return StoredTag{std::move(tag).value(), *score};
  });
}

core::Result<std::int64_t> count_photos_with_tags(const LibraryDb& db, std::span<const std::string> tags) {
  if (tags.empty()) return std::int64_t{0};
  std::string sql =
      "SELECT COUNT(DISTINCT t.photo_id) FROM photo_tags t JOIN photos p ON p.id = t.photo_id "
      "WHERE p.missing = 0 AND p.dup = 0 AND p.hidden = 0 AND t.tag IN (";
  std::vector<SqlValue> values;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    sql += i == 0 ? "?" : ",?";
    values.emplace_back(tags[i]);
  }
  sql += ")";
  auto guard = db.lock();
  auto stmt = prepare_bound(guard.connection(), sql, values);
  if (!stmt.ok()) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row.ok()) return std::move(row).error();
  return stmt->read_i64(0);
}

core::Result<std::vector<TagCount>> tag_counts(const LibraryDb& db) {
  auto guard = db.lock();
  auto stmt = guard->prepare(
      "SELECT t.tag, COUNT(*) AS n FROM photo_tags t JOIN photos p ON p.id = t.photo_id "
      "WHERE p.missing = 0 AND p.dup = 0 AND p.hidden = 0 GROUP BY t.tag ORDER BY n DESC, t.tag");
  if (!stmt.ok()) return std::move(stmt).error();
  return collect_rows<TagCount>(*stmt, [](Statement& row) -> core::Result<TagCount> {
    auto tag = row.read_text(0);
    if (!tag.ok()) return std::move(tag).error();
    auto count = row.read_i64(1);
    if (!count.ok()) return std::move(count).error();
    return TagCount{std::move(tag).value(), *count};
  });
}

}  // namespace moxel::index
