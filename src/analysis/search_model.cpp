/*
 * Turns pictures and texts into unit vectors through two models loaded from one folder. A picture
 * becomes a pixel tensor and runs on a vision session leased from a pool, so several can run at
 * once; a text becomes token ids and runs on the single text session, one at a time under a mutex.
 * Both paths take the first output and scale it, which lets callers compare the results by dot
 * product.
 */
#include "analysis/search_model.hpp"

#include "analysis/clip_pixels.hpp"
#include "analysis/model_store.hpp"
#include "core/log.hpp"
#include "core/perf_presets.hpp"

namespace moxel::analysis {

core::Result<ClipEmbedding> ClipModel::embed_image(const RasterView& picture) {
  std::vector<float> pixels = prepare_clip_pixels(picture);
  // The ticket only spreads calls over the slots: with 4 active sessions, tickets 0 to 4 start
  // their search at slots 0, 1, 2, 3 and 0.
  const std::uint64_t ticket = image_calls_.fetch_add(1);
  auto lease = vision_->lease_session(static_cast<std::size_t>(ticket));
  auto out = lease.session().run({{"pixel_values",
                                   TensorElement::Float,
                                   pixels.data(),
                                   pixels.size() * sizeof(float),
                                   {1, 3, kClipSide, kClipSide}}},
                                 {"image_embeds"});
  if (!out.ok()) return std::move(out).error();
  ClipEmbedding embedding = std::move((*out)[0].values);
  scale_to_unit_length(embedding);
  return embedding;
}

core::Result<std::vector<std::int64_t>> ClipModel::text_ids(std::string_view text) const {
  auto ids = tokenizer_.encode(text);
  if (!ids.ok()) return std::move(ids).error();
  return fit_clip_text_ids(*ids);
}

core::Result<ClipEmbedding> ClipModel::embed_text(std::string_view text) {
  auto ids = text_ids(text);
  if (!ids.ok()) return std::move(ids).error();
  // Result needs a value before the locked block assigns it. Declared out here it outlives the
  // lock, so scaling does not hold up other texts.
  core::Result<std::vector<FloatTensor>> out = model_error("not run");
  {
    core::MutexLock lock(text_mutex_);
    out = text_->run({{"input_ids",
                       TensorElement::Int64,
                       ids->data(),
                       ids->size() * sizeof(std::int64_t),
                       {1, static_cast<std::int64_t>(kClipTextLength)}}},
                     {"text_embeds"});
  }
  if (!out.ok()) return std::move(out).error();
  ClipEmbedding embedding = std::move((*out)[0].values);
  scale_to_unit_length(embedding);
  return embedding;
}

std::string_view ClipModel::version() const { return kSearchModelVersion; }

void ClipModel::add_worker_sessions(std::size_t count) {
  core::log_if_failed(vision_->add_sessions(count), "[analysis] adding a search model for another worker");
}

// A session on lease at this moment is kept, and the active count rises again to include it.
void ClipModel::shrink_pool() { vision_->shrink_sessions(1); }

core::Result<std::shared_ptr<ClipModel>> load_clip_model(const std::filesystem::path& folder, std::size_t count) {
  auto tokenizer = Tokenizer::load(folder / "tokenizer.json");
  if (!tokenizer.ok()) return std::move(tokenizer).error();
  auto vision = new_named_session_pool(folder, "vision.onnx", count);
  if (!vision.ok()) return std::move(vision).error();
  auto text = open_model_session(folder, "text.onnx");
  if (!text.ok()) return std::move(text).error();
  // The constructor is private and open to this friend, so std::make_shared could not call it.
  return std::shared_ptr<ClipModel>(new ClipModel(std::move(*tokenizer), std::move(*vision), std::move(*text)));
}

core::Result<std::shared_ptr<ClipModel>> load_search_model(const std::filesystem::path& folder) {
  return load_clip_model(folder, core::workers_for_preset());
}

}  // namespace moxel::analysis
