/*
 * Connects the analysis interfaces to the library database: most calls pass straight to an index
 * function, with types and counts converted on the way. The classes and the returned functions
 * each hold a shared pointer to the database, so it stays open to them for as long as they exist.
 * The people links also share a cache of confirmed faces, and the pairing function a mutex, which
 * make their callers take turns.
 */
#include "analysis/library_adapters.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/held_mutex.hpp"
#include "index/analysis_results.hpp"
#include "index/filter_hits.hpp"
#include "index/live_photos.hpp"
#include "index/people/face_grouping.hpp"
#include "index/people/face_placing.hpp"
#include "index/people/faces.hpp"
#include "index/people/people_overview.hpp"

namespace moxel::analysis {

namespace {

// Used by both text search and the model status, so the two report the same pair: photos done
// first, photos in total second.
core::Result<std::pair<std::uint64_t, std::uint64_t>> embedded_counts(const index::LibraryDb& library,
                                                                      std::string_view version) {
  auto counts = index::count_embedded_photos(library, version);
  if (!counts.ok()) return std::move(counts).error();
  return std::pair{static_cast<std::uint64_t>(counts->first), static_cast<std::uint64_t>(counts->second)};
}

core::CoreError no_face_store() { return core::CoreError::unsupported("no face store is connected"); }

}  // namespace

core::Result<std::pair<std::uint64_t, std::uint64_t>> LibraryTextSearch::count_embedded_photos(
    std::string_view version) {
  return embedded_counts(*library_, version);
}

core::Result<index::StoredEmbeddings> LibraryTextSearch::load_embeddings(std::string_view version) {
  return index::load_embeddings(*library_, version);
}

core::Result<std::optional<index::EmbeddingChanges>> LibraryTextSearch::embedding_changes_since(
    std::string_view version, std::int64_t through_change) {
  return index::embedding_changes_since(*library_, version, through_change);
}

core::Status LibraryTextSearch::set_text_hits(const std::vector<std::int64_t>& photo_ids) {
  return index::set_text_hits(*library_, photo_ids);
}

core::Status LibraryTextSearch::clear_text_filter() { return index::clear_text_filter(*library_); }

core::Result<std::vector<std::pair<std::int64_t, std::vector<float>>>> LibraryTags::embeddings_needing_tags(
    std::string_view model_version, std::string_view tags_version, std::size_t limit) {
  return index::embeddings_needing_tags(*library_, model_version, tags_version, static_cast<std::int64_t>(limit));
}

// Flattens the tags to label and score rows in the order given and hands them over as the photo's
// new set.
core::Status LibraryTags::replace_photo_tags(std::int64_t photo_id, std::string_view model_version,
                                             std::string_view tags_version, const std::vector<ScoredTag>& tags) {
  std::vector<std::pair<std::string, float>> rows;
  rows.reserve(tags.size());
  for (const auto& tag : tags) rows.emplace_back(tag.label, tag.score);
  return index::replace_photo_tags(*library_, photo_id, model_version, tags_version, rows);
}

// The lambdas capture the pointer by value, so they stay usable after the caller's own pointer is
// gone.
FaceStatusQueries library_face_status(const std::shared_ptr<index::LibraryDb>& library) {
  FaceStatusQueries faces;
  faces.count_face_scanned =
      [library](std::string_view version) -> core::Result<std::pair<std::uint64_t, std::uint64_t>> {
    auto counts = index::count_face_scanned(*library, version);
    if (!counts.ok()) return std::move(counts).error();
    // A negative count is raised to 0 before the cast; -1 would otherwise turn into
    // 18446744073709551615.
    return std::pair<std::uint64_t, std::uint64_t>{
        static_cast<std::uint64_t>(std::max<std::int64_t>(counts->first, 0)),
        static_cast<std::uint64_t>(std::max<std::int64_t>(counts->second, 0))};
  };
  faces.read_face_rev = [library]() { return index::read_face_rev(*library); };
  return faces;
}

std::shared_ptr<ModelStatusLibrary> library_model_status(std::shared_ptr<index::LibraryDb> library) {
  // Has to come before the next line, which moves the pointer away and would leave the queries
  // with a null library.
  auto faces = library_face_status(library);
  return std::make_shared<LibraryModelStatus>(std::move(library), std::move(faces));
}

core::Result<std::pair<std::uint64_t, std::uint64_t>> LibraryModelStatus::count_embedded_photos(
    std::string_view version) {
  return embedded_counts(*library_, version);
}

core::Result<std::pair<std::uint64_t, std::uint64_t>> LibraryModelStatus::count_face_scanned(std::string_view version) {
  // Calling an empty std::function throws, so a query that was not supplied is turned into an
  // error result here.
  if (!faces_.count_face_scanned) return no_face_store();
  return faces_.count_face_scanned(version);
}

core::Result<std::int64_t> LibraryModelStatus::read_face_rev() {
  if (!faces_.read_face_rev) return no_face_store();
  return faces_.read_face_rev();
}

PeopleLinks library_people_links(const std::shared_ptr<index::LibraryDb>& library) {
  PeopleLinks links;
  links.replace_faces = [library](std::int64_t photo_id, std::string_view face_version,
                                  const std::vector<FoundFace>& faces) {
    std::vector<index::FoundFace> stored;
    stored.reserve(faces.size());
    // The fields are filled by position, so their order here must match that of index::FoundFace.
    for (const auto& face : faces)
      stored.push_back({face.x, face.y, face.w, face.h, face.score, face.embedding, face.frame_ms});
    return index::replace_faces(*library, photo_id, face_version, stored);
  };
  // The confirmed faces are read again only after they changed, not for each photo's new faces nor
  // for each regrouping.
  struct Placing {
    // Held through a whole placing or regrouping, not just while the cache is looked up, because
    // the index functions work on the cache as they run. New faces therefore wait until a
    // regrouping has ended.
    core::HeldMutex mutex;
    index::ConfirmedPeopleCache cache MOXEL_GUARDED_BY(mutex);
  };
  // Both links capture this one object, so they use the same cache and lock, and it lives until
  // the last of them is gone.
  const auto placing = std::make_shared<Placing>();
  links.assign_new_faces = [library, placing](const std::vector<std::int64_t>& new_face_ids) -> core::Status {
    core::MutexLock lock(placing->mutex);
    auto placed = index::assign_new_faces(*library, new_face_ids, placing->cache);
    if (!placed.ok()) return std::move(placed).error();
    return {};
  };
  // True means the grouping ran to its end. Another outcome, which is not an error, gives false,
  // so the caller can tell unfinished work from a failure. The stop flag is handed on by address
  // and must outlive the call.
  links.group_unconfirmed_faces = [library, placing](const std::atomic<bool>& stop) -> core::Result<bool> {
    core::MutexLock lock(placing->mutex);
    auto grouped = index::group_unconfirmed_faces(*library, &stop, &placing->cache);
    if (!grouped.ok()) return std::move(grouped).error();
    return *grouped == index::GroupingOutcome::Done;
  };
  return links;
}

std::function<core::Result<std::uint64_t>()> library_live_photo_pairing(
    const std::shared_ptr<index::LibraryDb>& library) {
  // Each pass looks at what came or changed since the last, as far as the library file has noted it;
  // two passes at once would look at the same rows, so they take turns.
  auto turns = std::make_shared<core::HeldMutex>();
  return [library, turns] {
    core::MutexLock lock(*turns);
    return index::pair_new_live_photos(*library);
  };
}

}  // namespace moxel::analysis
