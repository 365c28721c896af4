// The CLIP model as the rest of the program sees it: pictures and sentences turned into unit
// vectors of one space, so that their dot product is their cosine similarity.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "analysis/raster.hpp"
#include "analysis/session_pool.hpp"
#include "analysis/tokenizer.hpp"
#include "core/held_mutex.hpp"
#include "core/core_error.hpp"
#include "index/people/face_vectors.hpp"

namespace moxel::analysis {

// A model output scaled to unit length (a vector of zeros stays zeros).
using ClipEmbedding = std::vector<float>;

inline void scale_to_unit_length(std::vector<float>& vector) { index::scale_to_unit_length(vector); }
// The dot product over the common length, summed in index order.
inline float dot_common(const std::vector<float>& a, const std::vector<float>& b) { return index::similarity(a, b); }

// Shared by reference counting; every operation may be called from any thread.
class SearchModel {
 public:
  virtual ~SearchModel() = default;
  virtual core::Result<ClipEmbedding> embed_image(const RasterView& picture) = 0;
  virtual core::Result<ClipEmbedding> embed_text(std::string_view text) = 0;
  virtual std::string_view version() const = 0;
  // Makes the vision pool hold sessions for `count` workers; a failure is logged.
  virtual void add_worker_sessions(std::size_t count) = 0;
  virtual void shrink_pool() = 0;
#ifdef MOXEL_TEST_SEAMS
  virtual std::size_t session_count() const = 0;
#endif
};

class ClipModel : public SearchModel {
 public:
  core::Result<ClipEmbedding> embed_image(const RasterView& picture) override;
  core::Result<ClipEmbedding> embed_text(std::string_view text) override;
  std::string_view version() const override;
  void add_worker_sessions(std::size_t count) override;
  void shrink_pool() override;
#ifdef MOXEL_TEST_SEAMS
  std::size_t session_count() const override { return vision_->active(); }
#endif

  // The ids handed to the text model for a text.
  core::Result<std::vector<std::int64_t>> text_ids(std::string_view text) const;

 private:
  friend core::Result<std::shared_ptr<ClipModel>> load_clip_model(const std::filesystem::path&, std::size_t);
  ClipModel(Tokenizer tokenizer, std::unique_ptr<SessionPool> vision, std::unique_ptr<ModelSession> text)
      : tokenizer_(std::move(tokenizer)), vision_(std::move(vision)), text_(std::move(text)) {}

  Tokenizer tokenizer_;
  std::unique_ptr<SessionPool> vision_;
  std::atomic<std::uint64_t> image_calls_{0};
  core::HeldMutex text_mutex_;
  std::unique_ptr<ModelSession> text_ MOXEL_GUARDED_BY(text_mutex_);
};

// Opens `tokenizer.json`, `count` vision sessions (1 to 12) and the text session of `folder`.
core::Result<std::shared_ptr<ClipModel>> load_clip_model(const std::filesystem::path& folder, std::size_t count);
// The same with as many vision sessions as the current performance preset runs workers.
core::Result<std::shared_ptr<ClipModel>> load_search_model(const std::filesystem::path& folder);

}  // namespace moxel::analysis
