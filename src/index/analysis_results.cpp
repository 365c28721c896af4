/*
 * Reads and writes the results of photo analysis in the library database, which holds all the
 * state these functions share. A caller asks which items lack a result and stores what it works
 * out; the stored row or verdict is what keeps the item out of the next answer. Embeddings then
 * feed a second round: vectors not yet tagged under a given tags version are listed, and storing
 * their tags stamps that version on the embedding row. A caller that keeps vectors in memory loads
 * them together with a change number, and later passes that number back to read just what changed
 * after it.
 */
#include "index/analysis_results.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "index/people/face_upkeep.hpp"

namespace moxel::index {

namespace {

// An item of another kind than 0 passes only with live = 0; a null there fails the test too, as
// SQL treats the unknown result as no match.
constexpr std::string_view kVisible = "(p.kind = 0 OR p.live = 0)";

// Photo ids with their stored vectors, from a statement that selects the two.
core::Result<std::vector<EmbeddingRow>> query_embedding_rows(Connection& conn, std::string_view sql,
                                                             std::span<const SqlValue> values) {
  MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_bound(conn, sql, values));
  return collect_rows<EmbeddingRow>(*stmt, [](const Statement& row) -> core::Result<EmbeddingRow> {
    MOXEL_ASSIGN_OR_RETURN(auto read, (row.read_row<std::int64_t, std::vector<std::uint8_t>>()));
    return EmbeddingRow{std::get<0>(read), blob_to_f32s(std::get<1>(read))};
  });
}

// The analyses a look asks about, in the order of the walk's flag columns.
enum class Analysis : std::uint8_t { Hash, Embed, Faces, Art };

// How many items wait for each analysis asked for, from the counts the file keeps.
core::Result<std::vector<std::pair<Analysis, std::int64_t>>> waiting_by_analysis(
    Connection& conn, const std::optional<std::string>& embed_version, const std::optional<std::string>& face_version,
    bool art_checks, bool hashing) {
  std::vector<std::pair<Analysis, std::int64_t>> waiting;
  // The versions are taken by pointer so that the table of both does not copy the strings; the
  // kinds are the keys analysis_progress looks up.
  for (const auto& [analysis, kind, version] :
       {std::tuple{Analysis::Embed, "search", &embed_version}, std::tuple{Analysis::Faces, "faces", &face_version}}) {
    // An analysis without a version was not asked for. Leaving it out of the list means that no
    // walk is run for it.
    if (!*version) continue;
    MOXEL_ASSIGN_OR_RETURN(auto progress, analysis_progress(conn, kind, **version));
    // Items minus those done: with 1000 items and 940 results, 60 wait. Should the two counts
    // disagree, this can fall to zero or below, which the caller takes as nothing to look for.
    waiting.emplace_back(analysis, progress.second - progress.first);
  }
  if (hashing) {
    MOXEL_ASSIGN_OR_RETURN(auto unhashed, query_i64(conn, "SELECT unhashed_photos FROM duplicate_progress"));
    waiting.emplace_back(Analysis::Hash, unhashed);
  }
  // The count is of photos, not faces: one with three unchecked faces counts once, as the walk
  // returns it once. CROSS JOIN makes SQLite start from the pending faces, and INDEXED BY makes
  // the statement fail rather than fall back to another plan if that index cannot be used.
  if (art_checks) {
    MOXEL_ASSIGN_OR_RETURN(
        auto unchecked,
        query_i64(
            conn,
            "SELECT count(DISTINCT f.photo_id) FROM faces f INDEXED BY idx_faces_art_pending CROSS JOIN photos p ON "
            "p.id = f.photo_id WHERE f.art IS NULL AND p.kind = 0 AND p.missing = 0 AND p.dup = 0 AND "
            "p.hidden < 2"));
    waiting.emplace_back(Analysis::Art, unchecked);
  }
  return waiting;
}

}  // namespace

// Runs the same statement once for each analysis with items waiting, then merges the answers.
// Every walk gives its newest matches, so the newest of the merged rows are the newest overall.
// With limit 10, set_aside 5, 3 items waiting for an embedding and 40 for faces, the walks stop at
// 3 and 15 rows, and the at most 18 merged rows are cut to 15. The result may therefore hold more
// than limit items: the caller passes over those it has set aside.
core::Result<std::vector<AnalysisCandidate>> photos_needing_analysis(const LibraryDb& db,
                                                                     const std::optional<std::string>& embed_version,
                                                                     const std::optional<std::string>& face_version,
                                                                     bool art_checks, std::int64_t limit, bool hashing,
                                                                     std::int64_t set_aside) {
  // Newest first along the rows themselves, so that the walk ends at the last item it needs: through
  // an index of the filter's columns, every item would be weighed and sorted first. One walk for each
  // analysis, which stops once it has found as many as the file counts waiting for it: a walk for
  // items of any analysis could not know when it had found them all, and would read the whole
  // library whenever those set aside were among the items it found.
  const std::string sql =
      "SELECT " + std::string(kPhotoColumns) +
      ", need_hash, need_embed, need_faces, need_art FROM ("
      "SELECT p.*,"
      "(?5 AND p.kind = 0 AND p.hash IS NULL AND coalesce(substr(p.quick_key, 1, 1), '') != '!') AS need_hash,"
      "(?1 IS NOT NULL AND NOT EXISTS (SELECT 1 FROM embeddings e WHERE e.photo_id = p.id AND e.model_version = ?1))"
      " AS need_embed,"
      "(?2 IS NOT NULL AND NOT EXISTS (SELECT 1 FROM face_scans s WHERE s.photo_id = p.id AND s.version = ?2))"
      " AS need_faces,"
      "(?3 AND p.kind = 0 AND EXISTS (SELECT 1 FROM faces f WHERE f.photo_id = p.id AND f.art IS NULL)) AS need_art"
      " FROM photos p NOT INDEXED WHERE p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND " +
      std::string(kVisible) +
      ")"
      "WHERE CASE ?6 WHEN 0 THEN need_hash WHEN 1 THEN need_embed WHEN 2 THEN need_faces ELSE need_art END "
      "ORDER BY id DESC LIMIT ?4";
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(const auto waiting,
                         waiting_by_analysis(guard.connection(), embed_version, face_version, art_checks, hashing));
  std::vector<AnalysisCandidate> found;
  std::unordered_set<std::int64_t> listed;
  for (const auto& [analysis, count] : waiting) {
    if (count <= 0) continue;
    // The values stand in the order of ?1 to ?6. The last one picks the branch of the CASE, so the
    // numbering of Analysis, the CASE and the order of the need_ columns must change together.
    const SqlValue values[] = {SqlValue(embed_version), SqlValue(face_version),
                               SqlValue(art_checks),    SqlValue(std::min(limit + set_aside, count)),
                               SqlValue(hashing),       SqlValue(static_cast<std::int64_t>(analysis))};
    MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_bound(guard.connection(), sql, values));
    MOXEL_ASSIGN_OR_RETURN(
        auto rows, collect_rows<AnalysisCandidate>(*stmt, [](const Statement& row) -> core::Result<AnalysisCandidate> {
          MOXEL_ASSIGN_OR_RETURN(auto photo, map_photo_row(row));
          AnalysisCandidate candidate{std::move(photo)};
          // In the order of the four columns the statement adds after the photo columns, which
          // fill 0 to 13. A column added to kPhotoColumns moves the 14 below.
          bool* flags[] = {&candidate.need_hash, &candidate.need_embed, &candidate.need_faces, &candidate.need_art};
          for (int i = 0; i < 4; ++i) {
            MOXEL_ASSIGN_OR_RETURN(*flags[i], row.read_bool(14 + i));
          }
          return candidate;
        }));
    // An item that lacks several results is found by several walks. Each of its rows carries all
    // four flags, whichever walk found it, so the first is kept and nothing needs to be merged.
    for (auto& row : rows)
      if (listed.insert(row.photo.id).second) found.push_back(std::move(row));
  }
  // The walks are each in order, but joined one after another they are not; the cut below must
  // drop the oldest.
  std::sort(found.begin(), found.end(),
            [](const AnalysisCandidate& a, const AnalysisCandidate& b) { return a.photo.id > b.photo.id; });
  if (static_cast<std::int64_t>(found.size()) > limit + set_aside)
    found.resize(static_cast<std::size_t>(limit + set_aside));
  return found;
}

// A null art means no verdict yet. A photo whose faces all have one gives an empty list.
core::Result<std::vector<FaceBox>> faces_without_art_check(const LibraryDb& db, std::int64_t photo_id) {
  const SqlValue values[] = {SqlValue(photo_id)};
  ConnectionGuard guard(db);
  // The box is stored as doubles and kept as floats.
  return query_rows_as<FaceBox, std::int64_t, double, double, double, double>(
      guard.connection(), "SELECT id, x, y, w, h FROM faces WHERE photo_id = ?1 AND art IS NULL ORDER BY id", values);
}

// Either verdict makes art non-null, which takes the face out of faces_without_art_check. An id
// with no row changes nothing and is not an SQL error.
core::Status set_face_art(const LibraryDb& db, std::int64_t face_id, bool is_art) {
  ConnectionGuard guard(db);
  return run_sql(guard.connection(), "UPDATE faces SET art = ?2 WHERE id = ?1", {face_id, is_art});
}

// Verdicts already given are kept, since only null ones are touched. A face left null would keep
// its photo among those needing an art check.
core::Status clear_face_art_pending(const LibraryDb& db, std::int64_t photo_id) {
  ConnectionGuard guard(db);
  return run_sql(guard.connection(), "UPDATE faces SET art = 0 WHERE photo_id = ?1 AND art IS NULL", {photo_id});
}

// The replaced row is deleted and inserted anew, so a column not named here, such as tags_version,
// returns to its default instead of keeping the old value.
core::Status store_embedding(const LibraryDb& db, std::int64_t photo_id, std::string_view model_version,
                             std::span<const float> vector) {
  ConnectionGuard guard(db);
  return run_sql(guard.connection(),
                 "INSERT OR REPLACE INTO embeddings(photo_id, model_version, vector) VALUES (?1, ?2, ?3)",
                 {photo_id, model_version, f32s_to_blob(vector)});
}

// The row with a null vector still counts as a result of this version, so the walk does not offer
// the photo again. The readers of vectors here skip it by testing for null.
core::Status store_empty_embedding(const LibraryDb& db, std::int64_t photo_id, std::string_view model_version) {
  ConnectionGuard guard(db);
  return run_sql(guard.connection(),
                 "INSERT OR REPLACE INTO embeddings(photo_id, model_version, vector) VALUES (?1, ?2, NULL)",
                 {photo_id, model_version});
}

// Done comes first and the total second. A version that has no count yet gives 0 done rather than
// an error.
core::Result<std::pair<std::int64_t, std::int64_t>> analysis_progress(Connection& conn, std::string_view kind,
                                                                      std::string_view version) {
  MOXEL_ASSIGN_OR_RETURN(auto row,
                         (query_row<std::int64_t, std::int64_t>(
                             conn,
                             "SELECT coalesce((SELECT n FROM analysis_done WHERE kind = ?1 AND version = ?2), 0), "
                             "coalesce((SELECT n FROM analysis_items), 0)",
                             {kind, version})));
  if (!row) return std::pair<std::int64_t, std::int64_t>{0, 0};
  return std::pair{std::get<0>(*row), std::get<1>(*row)};
}

core::Result<std::pair<std::int64_t, std::int64_t>> count_embedded_photos(const LibraryDb& db,
                                                                          std::string_view model_version) {
  ConnectionGuard guard(db);
  return analysis_progress(guard.connection(), "search", model_version);
}

namespace {

// The first and last change the log holds, 0 for each when it holds none.
core::Result<std::pair<std::int64_t, std::int64_t>> logged_changes(Connection& conn) {
  // min and max over an empty table give null, which coalesce turns into 0.
  MOXEL_ASSIGN_OR_RETURN(
      auto row, (query_row<std::int64_t, std::int64_t>(conn,
                                                       "SELECT coalesce((SELECT min(seq) FROM embedding_changes), 0), "
                                                       "coalesce((SELECT max(seq) FROM embedding_changes), 0)")));
  if (!row) return std::pair<std::int64_t, std::int64_t>{0, 0};
  return std::pair{std::get<0>(*row), std::get<1>(*row)};
}

// Listed rows from a statement that selects the photo id, the vector and the row number.
core::Status read_stored_rows(Connection& conn, std::string_view sql, std::span<const SqlValue> values,
                              StoredEmbeddings& into) {
  MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_bound(conn, sql, values));
  while (true) {
    MOXEL_ASSIGN_OR_RETURN(bool row, stmt->step());
    if (!row) return {};
    MOXEL_ASSIGN_OR_RETURN(auto read, (stmt->read_row<std::int64_t, std::vector<std::uint8_t>, std::int64_t>()));
    // Both lists grow by one in the same step, so that an index means the same row in each. Their
    // ascending order comes from the ORDER BY of the statement passed in.
    into.rows.emplace_back(std::get<0>(read), blob_to_f32s(std::get<1>(read)));
    into.row_ids.push_back(std::get<2>(read));
  }
}

}  // namespace

// The change number returned belongs to exactly these rows, so it can be handed to
// embedding_changes_since as the point to go on from.
core::Result<StoredEmbeddings> load_embeddings(const LibraryDb& db, std::string_view model_version) {
  const SqlValue values[] = {SqlValue(model_version)};
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  // One read, so that the rows are those of the last change noted.
  MOXEL_ASSIGN_OR_RETURN(auto reading, Transaction::begin(conn));
  StoredEmbeddings stored;
  MOXEL_ASSIGN_OR_RETURN(auto logged, logged_changes(conn));
  stored.through_change = logged.second;
  MOXEL_RETURN_IF_ERROR(read_stored_rows(conn,
                                         "SELECT e.photo_id, e.vector, e.rowid FROM embeddings e JOIN photos p ON "
                                         "p.id = e.photo_id WHERE e.model_version = ?1 AND e.vector IS NOT NULL AND "
                                         "p.missing = 0 ORDER BY e.rowid",
                                         values, stored));
  MOXEL_RETURN_IF_ERROR(reading.commit());
  return stored;
}

// An empty optional tells the caller that its copy cannot be brought up to date from the log and
// has to be loaded again; a value with no photos means that nothing changed.
core::Result<std::optional<EmbeddingChanges>> embedding_changes_since(const LibraryDb& db,
                                                                      std::string_view model_version,
                                                                      std::int64_t through_change) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto reading, Transaction::begin(conn));
  MOXEL_ASSIGN_OR_RETURN(auto logged, logged_changes(conn));
  // With through_change 50, a log starting at 51 still joins up, one starting at 52 has lost
  // change 51, and one ending at 40 cannot be the log that gave 50. An empty log reads as 0 and 0,
  // which is accepted for a through_change of 0 but not for 50.
  const auto [first, last] = logged;
  // The changes right after the one taken in were let go, or the log is not the one read before.
  if (last < through_change || (first != 0 && first > through_change + 1)) return std::optional<EmbeddingChanges>();
  EmbeddingChanges changes;
  changes.now.through_change = last;
  {
    const SqlValue since[] = {SqlValue(through_change)};
    MOXEL_ASSIGN_OR_RETURN(
        changes.photos,
        query_column<std::int64_t>(conn, "SELECT DISTINCT photo_id FROM embedding_changes WHERE seq > ?1", since));
  }
  // A photo listed here without a row in the answer below has no usable vector of this version
  // now, so the caller must drop any it holds. That is why the photos are returned beside the
  // rows.
  if (!changes.photos.empty()) {
    const SqlValue values[] = {SqlValue(model_version), id_list_value(changes.photos)};
    MOXEL_RETURN_IF_ERROR(read_stored_rows(conn,
                                           "SELECT e.photo_id, e.vector, e.rowid FROM embeddings e JOIN photos p ON "
                                           "p.id = e.photo_id WHERE e.photo_id IN (SELECT value FROM json_each(?2)) "
                                           "AND e.model_version = ?1 AND e.vector IS NOT NULL AND p.missing = 0 "
                                           "ORDER BY e.rowid",
                                           values, changes.now));
  }
  MOXEL_RETURN_IF_ERROR(reading.commit());
  return std::optional<EmbeddingChanges>(std::move(changes));
}

// Deletes, inserts and stamps in one transaction, so the version on the embedding never vouches
// for tags that were not written.
core::Status replace_photo_tags(const LibraryDb& db, std::int64_t photo_id, std::string_view model_version,
                                std::string_view tags_version, std::span<const std::pair<std::string, float>> tags) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto transaction, Transaction::begin(conn));
  MOXEL_RETURN_IF_ERROR(conn.execute("DELETE FROM photo_tags WHERE photo_id = ?1", {photo_id}));
  for (const auto& [tag, score] : tags)
    MOXEL_RETURN_IF_ERROR(conn.execute("INSERT INTO photo_tags(photo_id, tag, score) VALUES (?1, ?2, ?3)",
                                       {photo_id, tag, static_cast<double>(score)}));
  // Done for an empty tag list as well: without the stamp, a photo that earned no tags would be
  // returned by embeddings_needing_tags again and again.
  MOXEL_RETURN_IF_ERROR(
      conn.execute("UPDATE embeddings SET tags_version = ?3 WHERE photo_id = ?1 AND model_version = ?2",
                   {photo_id, model_version, tags_version}));
  return transaction.commit();
}

// Gives at most limit rows in no promised order; storing their tags is what lets the next call
// move on to others.
core::Result<std::vector<EmbeddingRow>> embeddings_needing_tags(const LibraryDb& db, std::string_view model_version,
                                                                std::string_view tags_version, std::int64_t limit) {
  const SqlValue values[] = {SqlValue(model_version), SqlValue(tags_version), SqlValue(limit)};
  ConnectionGuard guard(db);
  // Three seeks of the tags index, one for the untagged and one on each side of the version asked
  // for, so that the embeddings tagged already are never read.
  std::string sql;
  // The three conditions cannot overlap, so UNION ALL repeats no row. Asked for version b, they
  // take null, a and c but not b; a plain inequality would miss the null ones.
  for (const char* tags : {"IS NULL", "< ?2", "> ?2"}) {
    if (!sql.empty()) sql += " UNION ALL ";
    sql += std::string(
               "SELECT e.photo_id, e.vector FROM embeddings e INDEXED BY idx_embeddings_tags JOIN photos p ON "
               "p.id = e.photo_id WHERE e.model_version = ?1 AND e.tags_version ") +
           tags + " AND e.vector IS NOT NULL AND p.missing = 0";
  }
  // Placed after the last part, the LIMIT holds for the whole union and not for each part.
  return query_embedding_rows(guard.connection(), sql + " LIMIT ?3", values);
}

// Best score first; equal scores are ordered by tag, so the list comes out the same on each read.
core::Result<std::vector<StoredTag>> photo_tags_of_photo(const LibraryDb& db, std::int64_t photo_id) {
  const SqlValue values[] = {SqlValue(photo_id)};
  ConnectionGuard guard(db);
  return query_rows_as<StoredTag, std::string, double>(
      guard.connection(), "SELECT tag, score FROM photo_tags WHERE photo_id = ?1 ORDER BY score DESC, tag", values);
}

}  // namespace moxel::index
