// What happens to one item of a batch: its bytes are read, its row is stored when it is new or
// changed, and a photo gets its duplicate keys, its decode, its grid thumbnail, its announcement
// and whatever the lent models find in it. Only the row, the keys and the thumbnail are written
// here; the outcome goes to the storing stage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/pipeline/batch.hpp"
#include "core/core_error.hpp"

namespace moxel::analysis {

using FileBytes = std::vector<std::uint8_t>;

struct NotRun {
  friend bool operator==(const NotRun&, const NotRun&) = default;
};

enum class OutcomeKind : std::uint8_t {
  Analysed,
  Skipped,     // nothing to do, or the row could not be stored
  Unreadable,  // the content cannot be decoded: final, the analyses are recorded as done
  Duplicate,   // a copy of a photo the library keeps
  ReadFailed,  // the file could not be read this time: nothing is recorded, it is read again later
};

struct ItemOutcome {
  OutcomeKind kind = OutcomeKind::Skipped;
  std::variant<NotRun, ClipEmbedding, std::string> embedding;
  std::variant<NotRun, std::vector<FoundFace>, std::string> faces;
  std::vector<ClipEmbedding> frame_vectors;
  std::vector<std::uint8_t> new_face_art;  // 0 real, 1 artwork, 2 the check failed
  std::vector<std::pair<std::int64_t, bool>> old_face_art;
};

// The models one item is analysed with; null where the item does not ask or the batch has none.
struct ItemModels {
  SearchModel* search_model = nullptr;
  FaceAnalyzer* face_models = nullptr;
  SearchModel* art_model = nullptr;
  const ArtVectors* art_vectors = nullptr;
};

core::Result<FileBytes> read_item_bytes(const std::string& path);

// (photo id, outcome); the id is 0 when the row could not be stored.
std::pair<std::int64_t, ItemOutcome> analyse_item(AnalysisPipeline& pipeline, WorkItem item,
                                                  std::optional<core::Result<FileBytes>> bytes,
                                                  const ItemModels& models);

// Faces in detection order, each with its vector; the first failure drops them all.
std::variant<std::vector<FoundFace>, std::string> detect_and_embed_faces(FaceAnalyzer& models,
                                                                        const RasterView& picture);

// The size the search model is handed a picture at: shorter side 256, never enlarged.
std::pair<std::uint32_t, std::uint32_t> embedding_input_size(std::uint32_t width, std::uint32_t height);

}  // namespace moxel::analysis
