#include "analysis/text_search.hpp"

#include <algorithm>
#include <thread>

#include "analysis/tags.hpp"
#include "core/text.hpp"

namespace moxel::analysis {

namespace {

// Below this many rows one thread is quicker than starting more.
constexpr std::size_t kRowsPerThread = 1 << 16;

}  // namespace

EmbeddingList EmbeddingList::from_rows(const std::vector<std::pair<std::int64_t, std::vector<float>>>& rows) {
  std::size_t dimensions = 0;
  for (const auto& row : rows) dimensions = std::max(dimensions, row.second.size());
  EmbeddingList list(dimensions);
  list.reserve(rows.size());
  for (const auto& [id, vector] : rows) list.add(id, vector);
  return list;
}

void EmbeddingList::reserve(std::size_t rows) {
  ids_.reserve(rows);
  lengths_.reserve(rows);
  blocks_.reserve((rows + kBlock - 1) / kBlock * dimensions_ * kBlock);
}

void EmbeddingList::add(std::int64_t id, std::span<const float> vector) {
  const std::size_t row = ids_.size();
  if (row % kBlock == 0) blocks_.resize(blocks_.size() + dimensions_ * kBlock, 0.0f);
  ids_.push_back(id);
  const std::size_t length = std::min(vector.size(), dimensions_);
  lengths_.push_back(static_cast<std::uint32_t>(length));
  float* block = blocks_.data() + (row / kBlock) * dimensions_ * kBlock;
  for (std::size_t c = 0; c < length; ++c) block[c * kBlock + row % kBlock] = vector[c];
}

void EmbeddingList::score_all(std::span<const float> query, std::vector<float>& scores) const {
  scores.assign(ids_.size(), 0.0f);
  const std::size_t common = std::min(query.size(), dimensions_);
  const std::size_t blocks = (ids_.size() + kBlock - 1) / kBlock;
  auto score_blocks = [&](std::size_t first, std::size_t last) {
    for (std::size_t b = first; b < last; ++b) {
      const float* block = blocks_.data() + b * dimensions_ * kBlock;
      float sum[kBlock];
      for (auto& s : sum) s = -0.0f;
      for (std::size_t c = 0; c < common; ++c) {
        const float q = query[c];
        const float* lanes = block + c * kBlock;
        for (std::size_t lane = 0; lane < kBlock; ++lane) sum[lane] += q * lanes[lane];
      }
      const std::size_t rows = std::min(kBlock, ids_.size() - b * kBlock);
      for (std::size_t lane = 0; lane < rows; ++lane) scores[b * kBlock + lane] = sum[lane];
    }
  };
  const std::size_t threads =
      std::clamp<std::size_t>(ids_.size() / kRowsPerThread, 1, std::max(1u, std::thread::hardware_concurrency()));
  if (threads == 1) {
    score_blocks(0, blocks);
    return;
  }
  std::vector<std::thread> workers;
  const std::size_t per = (blocks + threads - 1) / threads;
  for (std::size_t t = 0; t < threads; ++t)
    workers.emplace_back(score_blocks, std::min(blocks, t * per), std::min(blocks, (t + 1) * per));
  for (auto& worker : workers) worker.join();
}

std::vector<TextHit> rank_text_hits(const EmbeddingList& embeddings, const ClipEmbedding& query, float threshold,
                                    std::size_t limit) {
  std::vector<float> scores;
  embeddings.score_all(query, scores);
  std::vector<TextHit> hits;
  for (std::size_t r = 0; r < scores.size(); ++r)
    if (threshold <= scores[r]) hits.push_back({embeddings.id(r), scores[r]});
  std::stable_sort(hits.begin(), hits.end(),
                   [](const TextHit& a, const TextHit& b) { return total_order_less(b.score, a.score); });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

core::Result<std::shared_ptr<const EmbeddingList>> EmbeddingsCache::get(TextSearchLibrary& library,
                                                                        std::string_view version) {
  auto counts = library.count_embedded_photos(version);
  if (!counts.ok()) return model_error(core::error_display(counts.error()));
  std::lock_guard lock(mutex_);
  if (list_ && key_ == *counts) return list_;
  auto rows = library.load_embeddings(version);
  if (!rows.ok()) return model_error(core::error_display(rows.error()));
  list_ = std::make_shared<const EmbeddingList>(EmbeddingList::from_rows(*rows));
  key_ = *counts;
  return list_;
}

core::Result<std::uint64_t> apply_text_search(TextSearchLibrary& library, SearchModel& model, std::string_view text,
                                              std::size_t limit, float threshold, const EmbeddingList& embeddings) {
  const auto query = core::trim_unicode_space(text);
  if (query.empty()) {
    if (auto cleared = library.clear_text_filter(); !cleared.ok()) return model_error(core::error_display(cleared.error()));
    return std::uint64_t{0};
  }
  auto vector = model.embed_text(query);
  if (!vector.ok()) return std::move(vector).error();
  std::vector<std::int64_t> ids;
  for (const auto& hit : rank_text_hits(embeddings, *vector, threshold, limit)) ids.push_back(hit.photo_id);
  if (auto stored = library.set_text_hits(ids); !stored.ok()) return model_error(core::error_display(stored.error()));
  return static_cast<std::uint64_t>(ids.size());
}

core::Result<std::uint64_t> run_text_search(TextSearchLibrary& library, const std::shared_ptr<SearchModel>& model,
                                            EmbeddingsCache& cache, std::string_view text) {
  const bool blank = core::trim_unicode_space(text).empty();
  if (!model) {
    if (!blank) return model_error("The search model is not ready yet.");
    if (auto cleared = library.clear_text_filter(); !cleared.ok()) return model_error(core::error_display(cleared.error()));
    return std::uint64_t{0};
  }
  if (blank) return apply_text_search(library, *model, text, kTextSearchLimit, kTextSearchThreshold, EmbeddingList{});
  auto list = cache.get(library, model->version());
  if (!list.ok()) return std::move(list).error();
  return apply_text_search(library, *model, text, kTextSearchLimit, kTextSearchThreshold, **list);
}

}  // namespace moxel::analysis
