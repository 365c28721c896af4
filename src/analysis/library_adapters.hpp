// The library database as text search, the tags pass and the model statuses see it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/model_services.hpp"
#include "analysis/pipeline/pipeline_links.hpp"
#include "analysis/tags_pass.hpp"
#include "analysis/text_search.hpp"
#include "index/library_db.hpp"

namespace moxel::analysis {

class LibraryTextSearch final : public TextSearchLibrary {
 public:
  explicit LibraryTextSearch(std::shared_ptr<index::LibraryDb> library) : library_(std::move(library)) {}
  core::Result<std::pair<std::uint64_t, std::uint64_t>> count_embedded_photos(std::string_view version) override;
  core::Result<index::StoredEmbeddings> load_embeddings(std::string_view version) override;
  core::Result<std::optional<index::EmbeddingChanges>> embedding_changes_since(std::string_view version,
                                                                               std::int64_t through_change) override;
  core::Status set_text_hits(const std::vector<std::int64_t>& photo_ids) override;
  core::Status clear_text_filter() override;

 private:
  std::shared_ptr<index::LibraryDb> library_;
};

class LibraryTags final : public TagsLibrary {
 public:
  explicit LibraryTags(std::shared_ptr<index::LibraryDb> library) : library_(std::move(library)) {}
  core::Result<std::vector<std::pair<std::int64_t, std::vector<float>>>> embeddings_needing_tags(
      std::string_view model_version, std::string_view tags_version, std::size_t limit) override;
  core::Status replace_photo_tags(std::int64_t photo_id, std::string_view model_version, std::string_view tags_version,
                                  const std::vector<ScoredTag>& tags) override;

 private:
  std::shared_ptr<index::LibraryDb> library_;
};

// The face counts live with the people store, which set-up hands in; a query left empty fails.
struct FaceStatusQueries {
  std::function<core::Result<std::pair<std::uint64_t, std::uint64_t>>(std::string_view version)> count_face_scanned;
  std::function<core::Result<std::int64_t>()> read_face_rev;
};

// The face counts as the library's people store keeps them.
FaceStatusQueries library_face_status(const std::shared_ptr<index::LibraryDb>& library);

class LibraryModelStatus final : public ModelStatusLibrary {
 public:
  LibraryModelStatus(std::shared_ptr<index::LibraryDb> library, FaceStatusQueries faces)
      : library_(std::move(library)), faces_(std::move(faces)) {}
  core::Result<std::pair<std::uint64_t, std::uint64_t>> count_embedded_photos(std::string_view version) override;
  core::Result<std::pair<std::uint64_t, std::uint64_t>> count_face_scanned(std::string_view version) override;
  core::Result<std::int64_t> read_face_rev() override;

 private:
  std::shared_ptr<index::LibraryDb> library_;
  FaceStatusQueries faces_;
};

// The embedding and face counts of the library, for the model status records.
std::shared_ptr<ModelStatusLibrary> library_model_status(std::shared_ptr<index::LibraryDb> library);

// The library's people store and its Live Photo pairing, as the analysis pipeline calls them.
PeopleLinks library_people_links(const std::shared_ptr<index::LibraryDb>& library);
std::function<core::Result<std::uint64_t>()> library_live_photo_pairing(
    const std::shared_ptr<index::LibraryDb>& library);

}  // namespace moxel::analysis
