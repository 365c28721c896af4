/*
 * Builds pages of face rows in two ways. Where SQL can express the order, the statement sorts and
 * cuts the page itself; where the order depends on comparing embeddings, the matching rows are all
 * loaded, ranked in memory and cut by page_of as the last step. Each public function holds one
 * ConnectionGuard from start to end, so the loaders it calls run on that same connection. Sorts
 * end in the face id, which keeps neighbouring pages from overlapping while the data stays the
 * same.
 */
#include "index/people/face_lists.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "core/sort_orders.hpp"
#include "index/people/face_loaders.hpp"
#include "index/people/people_overview.hpp"
#include "index/people/face_upkeep.hpp"

namespace moxel::index {
namespace {

// A face row and the embedding read after its eight columns.
struct FaceWithEmbedding {
  FaceRow row;
  FaceEmbedding embedding;
};

core::Result<std::vector<FaceWithEmbedding>> faces_with_embeddings(Statement& stmt) {
  return collect_rows<FaceWithEmbedding>(stmt, [](Statement& s) -> core::Result<FaceWithEmbedding> {
    MOXEL_ASSIGN_OR_RETURN(auto row, map_face_box_row(s));
    // Index 8 is the column right after kFaceRowColumns, where both callers select f.embedding; a
    // column added to that list would shift it.
    MOXEL_ASSIGN_OR_RETURN(auto embedding, read_embedding(s, 8));
    return FaceWithEmbedding{row, std::move(embedding)};
  });
}

// Entries offset … offset + limit of a list held in memory.
template <class T>
std::vector<T> page_of(std::vector<T> all, std::int64_t offset, std::int64_t limit) {
  // The sign is checked before the cast, so a negative offset starts at the front instead of
  // turning into a huge unsigned number. With 10 entries, offset 8 and limit 5, first is 8 and
  // count is min(2, 5) = 2; an offset past the end gives an empty page.
  const std::size_t first = offset < 1 ? 0 : std::min(all.size(), static_cast<std::size_t>(offset));
  const std::size_t count = limit < 1 ? 0 : std::min(all.size() - first, static_cast<std::size_t>(limit));
  std::vector<T> page;
  page.reserve(count);
  for (std::size_t i = first; i < first + count; ++i) page.push_back(std::move(all[i]));
  return page;
}

core::Result<std::vector<FaceRow>> face_rows(Statement& stmt) {
  return collect_rows<FaceRow>(stmt, [](Statement& s) { return map_face_box_row(s); });
}

}  // namespace

core::Result<std::vector<FaceRow>> person_faces(const LibraryDb& db, std::int64_t person_id, std::int64_t offset,
                                                std::int64_t limit, FaceOrder order) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  const std::string head = "SELECT " + std::string(kFaceRowColumns);
  const std::string photos = " FROM faces f JOIN photos h ON h.id = f.photo_id AND " + std::string(kVisiblePhotoTerms);
  if (order == FaceOrder::Best) {
    // The weight is the detection score times the box area, so a score of 0.5 on a 4 by 3 box
    // weighs 6. SQL has all it needs for this order and reads only the page.
    MOXEL_ASSIGN_OR_RETURN(
        auto stmt,
        conn.prepare_cached(head + photos +
                            "\n                      WHERE f.person_id = ?1 ORDER BY f.score * f.w * f.h DESC, f.id "
                            "LIMIT ?2 OFFSET ?3"));
    MOXEL_RETURN_IF_ERROR(stmt->bind_values({person_id, limit, offset}));
    return face_rows(*stmt);
  }
  // Stays empty when the person has no row or a null centroid; neither case is an error, and the
  // ranking below still runs.
  FaceEmbedding centroid;
  {
    MOXEL_ASSIGN_OR_RETURN(auto stmt, conn.prepare_cached("SELECT centroid FROM people WHERE id = ?1"));
    MOXEL_RETURN_IF_ERROR(stmt->bind_values({person_id}));
    MOXEL_ASSIGN_OR_RETURN(auto row, stmt->step());
    if (row && stmt->column_type(0) != ColumnType::Null) {
      MOXEL_ASSIGN_OR_RETURN(centroid, read_embedding(*stmt, 0));
    }
  }
  // No LIMIT here: closeness is computed outside SQL, so the page can be cut only after the whole
  // list is ranked.
  MOXEL_ASSIGN_OR_RETURN(auto stmt, conn.prepare_cached(head + ", f.embedding" + photos + " WHERE f.person_id = ?1 " +
                                                        (order == FaceOrder::Unchecked ? "AND f.confirmed = 0" : "")));
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({person_id}));
  MOXEL_ASSIGN_OR_RETURN(auto faces, faces_with_embeddings(*stmt));
  struct Ranked {
    FaceRow row;
    std::int32_t closeness;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(faces.size());
  for (const auto& face : faces)
    ranked.push_back({face.row, core::float_total_order_key(similarity(face.embedding, centroid))});
  // Smallest similarity first, with the id deciding between equal keys. Comparing integer keys
  // instead of floats keeps this a valid sort order even if a similarity is NaN.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.closeness != b.closeness) return a.closeness < b.closeness;
    return a.row.id < b.row.id;
  });
  std::vector<FaceRow> rows;
  rows.reserve(ranked.size());
  for (const auto& r : ranked) rows.push_back(r.row);
  return page_of(std::move(rows), offset, limit);
}

core::Result<std::vector<UnsortedFace>> list_unsorted_faces(const LibraryDb& db, std::int64_t offset,
                                                            std::int64_t limit) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  // Passing true leaves out unnamed and hidden people, so the candidates are people whose names
  // person_name_map can supply.
  MOXEL_ASSIGN_OR_RETURN(auto candidates, confirmed_person_embeddings(conn, true));
  const bool scoring = !candidates.empty();
  // `unsure_rank IS NULL` is 0 for ranked faces and 1 for the others, so ranked faces come first
  // by rank, and the rest follow by weight, then id.
  MOXEL_ASSIGN_OR_RETURN(
      auto stmt,
      conn.prepare_cached(
          "SELECT " + std::string(kFaceRowColumns) +
          ", f.embedding FROM faces f JOIN photos h ON h.id = f.photo_id AND " + std::string(kPresentPhotoTerms) +
          "\n                  WHERE f.person_id IS NULL AND " + std::string(kUsableFaceTerms) +
          " ORDER BY f.unsure_rank IS NULL, f.unsure_rank, f.score * f.w * f.h DESC, f.id LIMIT ?1 OFFSET ?2"));
  // While suggestions reorder the list, every row is needed for every page.
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({scoring ? std::int64_t{-1} : limit, scoring ? std::int64_t{0} : offset}));
  MOXEL_ASSIGN_OR_RETURN(auto faces, faces_with_embeddings(*stmt));
  if (!scoring) {  // no suggestion for anyone: the page as the statement gave it
    std::vector<UnsortedFace> rest;
    rest.reserve(faces.size());
    for (const auto& face : faces) rest.push_back({face.row, std::nullopt});
    return rest;
  }
  MOXEL_ASSIGN_OR_RETURN(auto rejections, rejections_by_face(conn));
  MOXEL_ASSIGN_OR_RETURN(auto names, person_name_map(conn));
  // Two lists keep the statement's order inside each group: if only B of A, B, C gets a
  // suggestion, the result is B, A, C.
  std::vector<UnsortedFace> suggested, rest;
  for (const auto& face : faces) {
    UnsortedFace entry{face.row, std::nullopt};
    std::span<const std::int64_t> excluded;
    // The span points into the vector held by the map, so `rejections` must stay unchanged while
    // it is in use. A face without rejections keeps an empty span.
    if (auto it = rejections.find(face.row.id); it != rejections.end()) excluded = it->second;
    entry.suggestion = suggestion_from_match(best_person_for_face(face.embedding, candidates, excluded, 3), names);
    (entry.suggestion ? suggested : rest).push_back(std::move(entry));
  }
  for (auto& entry : rest) suggested.push_back(std::move(entry));
  return page_of(std::move(suggested), offset, limit);
}

core::Result<std::vector<FaceRow>> list_ignored_faces(const LibraryDb& db, std::int64_t offset, std::int64_t limit) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(
      auto stmt,
      guard->prepare_cached("SELECT " + std::string(kFaceRowColumns) +
                            " FROM faces f JOIN photos h ON h.id = f.photo_id AND " + std::string(kPresentPhotoTerms) +
                            "\n                  WHERE f.ignored = 1 ORDER BY f.id DESC LIMIT ?1 OFFSET ?2"));
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({limit, offset}));
  return face_rows(*stmt);
}

}  // namespace moxel::index
