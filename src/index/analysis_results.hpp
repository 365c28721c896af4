// What the background analysis stores about each photo: which photos still need work, the search
// model's embeddings, the automatic tags computed from them and the artwork verdict of each face.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/photo_rows.hpp"

namespace moxel::index {

// A photo with the analyses it still lacks.
struct AnalysisCandidate {
  PhotoRow photo;
  bool need_hash = false;
  bool need_embed = false;
  bool need_faces = false;
  bool need_art = false;
  friend bool operator==(const AnalysisCandidate&, const AnalysisCandidate&) = default;
};

struct FaceBox {
  std::int64_t id = 0;
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  friend bool operator==(const FaceBox&, const FaceBox&) = default;
};

struct StoredTag {
  std::string tag;
  double score = 0;
  friend bool operator==(const StoredTag&, const StoredTag&) = default;
};

using EmbeddingRow = std::pair<std::int64_t, std::vector<float>>;

// Present, non-duplicate photos (hidden below 2, no Live Photo clips) that need a full hash, an
// embedding of `embed_version`, a face scan of `face_version` or an artwork check; newest first.
// `set_aside` is how many of them the caller will leave for now (those in work or waiting to be
// tried again), which the walk looks past.
core::Result<std::vector<AnalysisCandidate>> photos_needing_analysis(const LibraryDb& db,
                                                                     const std::optional<std::string>& embed_version,
                                                                     const std::optional<std::string>& face_version,
                                                                     bool art_checks, std::int64_t limit, bool hashing,
                                                                     std::int64_t set_aside = 0);

core::Result<std::vector<FaceBox>> faces_without_art_check(const LibraryDb& db, std::int64_t photo_id);
core::Status set_face_art(const LibraryDb& db, std::int64_t face_id, bool is_art);
// Faces of the photo still without a verdict count as real people.
core::Status clear_face_art_pending(const LibraryDb& db, std::int64_t photo_id);

// A new vector always comes with its tags version cleared, so the tags are made again.
core::Status store_embedding(const LibraryDb& db, std::int64_t photo_id, std::string_view model_version,
                             std::span<const float> vector);
// The photo was tried and gave nothing to embed.
core::Status store_empty_embedding(const LibraryDb& db, std::int64_t photo_id, std::string_view model_version);

// (items with a result of `kind` ("search" or "faces") and model version, all items the models look
// at), from the counts the file keeps as rows change: a status can be read on every store.
core::Result<std::pair<std::int64_t, std::int64_t>> analysis_progress(Connection& conn, std::string_view kind,
                                                                      std::string_view version);
// (photos with an embedding row of the version, all such photos); both visible as the status counts.
core::Result<std::pair<std::int64_t, std::int64_t>> count_embedded_photos(const LibraryDb& db,
                                                                          std::string_view model_version);

// Stored vectors of one version as text search keeps them: those of present photos, in the order
// of their rows, with each row's number, and the last change of the file's log they take in.
struct StoredEmbeddings {
  std::vector<EmbeddingRow> rows;
  std::vector<std::int64_t> row_ids;  // ascending, one a row
  std::int64_t through_change = 0;
};

// What the vectors of a version went through after the change `through_change`: every photo
// whose vector may have come, gone or changed since, and the rows those photos have now.
struct EmbeddingChanges {
  std::vector<std::int64_t> photos;
  StoredEmbeddings now;
};

core::Result<StoredEmbeddings> load_embeddings(const LibraryDb& db, std::string_view model_version);
// Reads the noted photos alone; none when the log no longer reaches back to `through_change`.
core::Result<std::optional<EmbeddingChanges>> embedding_changes_since(const LibraryDb& db,
                                                                      std::string_view model_version,
                                                                      std::int64_t through_change);

// All or nothing: the photo keeps its old tags when any step fails.
core::Status replace_photo_tags(const LibraryDb& db, std::int64_t photo_id, std::string_view model_version,
                                std::string_view tags_version, std::span<const std::pair<std::string, float>> tags);
core::Result<std::vector<EmbeddingRow>> embeddings_needing_tags(const LibraryDb& db, std::string_view model_version,
                                                                std::string_view tags_version, std::int64_t limit);

core::Result<std::vector<StoredTag>> photo_tags_of_photo(const LibraryDb& db, std::int64_t photo_id);
// Distinct shown photos carrying at least one of the tags.

}  // namespace moxel::index
