#include "analysis/text_search.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <limits>

#include "analysis/tags.hpp"
#include "core/text.hpp"

namespace moxel::analysis {

namespace {

// Below this many rows one thread is quicker than starting more.
constexpr std::size_t kRowsPerThread = 1 << 16;
// Blocks a scoring thread takes at a time. A thread takes the next part once it is done with
// its own, so one held up by other work on the machine leaves the rest to the others.
constexpr std::size_t kBlocksPerPart = 128;

// Rows' sums side by side, one lane a row: four as every x86-64 processor adds them, eight
// where AVX adds them at once.
using Lanes4 = float __attribute__((vector_size(4 * sizeof(float))));
using Lanes8 = float __attribute__((vector_size(8 * sizeof(float))));

// The dot products of the rows of blocks [first, last) with the query's first `common`
// components, handed to `take(block, sums)` as kBlock floats. Two blocks are summed at once: each
// row still adds its components in their order, while the processor overlaps the additions of
// the two blocks. Vectors never pass by value here: wider than the target's own, they have no
// settled way to.
template <class Lanes, class Take>
[[gnu::always_inline]] inline void score_blocks_as(const float* blocks, std::size_t stride, const float* query,
                                                   std::size_t common, std::size_t first, std::size_t last,
                                                   const Take& take) {
  constexpr std::size_t kBlock = EmbeddingList::kBlock;
  constexpr std::size_t kWidth = sizeof(Lanes) / sizeof(float);
  constexpr std::size_t kSets = kBlock / kWidth;  // sets of lanes in a block
  static_assert(kSets * kWidth == kBlock);
  for (std::size_t b = first; b < last; b += 2) {
    const bool pair = b + 1 < last;
    const float* one = blocks + b * stride;
    const float* two = pair ? one + stride : one;  // a lone last block is summed twice
    Lanes sum[2][kSets];
    for (auto& block : sum)
      for (auto& set : block) set = -Lanes{};  // -0.0: adding x to it gives x, as a sum of one term should
    for (std::size_t c = 0; c < common; ++c) {
      const float q = query[c];
      for (std::size_t k = 0; k < kSets; ++k) {
        Lanes of_one, of_two;
        std::memcpy(&of_one, one + c * kBlock + k * kWidth, sizeof of_one);
        std::memcpy(&of_two, two + c * kBlock + k * kWidth, sizeof of_two);
        sum[0][k] += q * of_one;
        sum[1][k] += q * of_two;
      }
    }
    alignas(32) float sums[2][kBlock];
    std::memcpy(sums, sum, sizeof sums);
    take(b, sums[0]);
    if (pair) take(b + 1, sums[1]);
  }
}

// The same with eight lanes at once, for processors with AVX. Without FMA: every lane adds and
// multiplies exactly as the four-lane form does, so both give the same scores.
template <class Take>
[[gnu::target("avx")]] void score_blocks_avx(const float* blocks, std::size_t stride, const float* query,
                                             std::size_t common, std::size_t first, std::size_t last,
                                             const Take& take) {
  score_blocks_as<Lanes8>(blocks, stride, query, common, first, last, take);
}

template <class Take>
void score_block_range(const float* blocks, std::size_t stride, const float* query, std::size_t common,
                       std::size_t first, std::size_t last, const Take& take) {
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) score_blocks_avx(blocks, stride, query, common, first, last, take);
  else score_blocks_as<Lanes4>(blocks, stride, query, common, first, last, take);
}

// Runs `work(part, first, last)` over the blocks [0, blocks) in parts of kBlocksPerPart, on this
// thread and up to `threads - 1` more, each taking the next part not yet taken.
template <class Work>
void run_in_parts(std::size_t blocks, std::size_t threads, const Work& work) {
  const std::size_t parts = (blocks + kBlocksPerPart - 1) / kBlocksPerPart;
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t part = next.fetch_add(1, std::memory_order_relaxed); part < parts;
         part = next.fetch_add(1, std::memory_order_relaxed))
      work(part, part * kBlocksPerPart, std::min(blocks, (part + 1) * kBlocksPerPart));
  };
  std::vector<std::jthread> helpers;
  helpers.reserve(threads > 0 ? threads - 1 : 0);
  for (std::size_t t = 1; t < threads && t < parts; ++t) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // fewer helpers: the parts left are taken by those there are
    }
  }
  run();
}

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

std::vector<float> EmbeddingList::vector(std::size_t row) const {
  std::vector<float> vector(lengths_[row]);
  const float* block = blocks_.data() + (row / kBlock) * dimensions_ * kBlock;
  for (std::size_t c = 0; c < vector.size(); ++c) vector[c] = block[c * kBlock + row % kBlock];
  return vector;
}

std::size_t EmbeddingList::scoring_threads() const {
  return std::clamp<std::size_t>(ids_.size() / kRowsPerThread, 1, std::max(1u, std::thread::hardware_concurrency()));
}

template <class Take>
void EmbeddingList::score_rows(std::span<const float> query, const Take& take) const {
  const std::size_t common = std::min(query.size(), dimensions_);
  const std::size_t blocks = (ids_.size() + kBlock - 1) / kBlock;
  run_in_parts(blocks, scoring_threads(), [&](std::size_t part, std::size_t first, std::size_t last) {
    score_block_range(blocks_.data(), dimensions_ * kBlock, query.data(), common, first, last,
                      [&](std::size_t block, const float* sums) {
                        const std::size_t rows = std::min(kBlock, ids_.size() - block * kBlock);
                        for (std::size_t lane = 0; lane < rows; ++lane) take(part, block * kBlock + lane, sums[lane]);
                      });
  });
}

std::vector<std::pair<std::size_t, float>> EmbeddingList::rows_scoring_at_least(std::span<const float> query,
                                                                                float threshold) const {
  // Each part's rows gathered as it is scored: the parts joined in their order are in row order.
  const std::size_t blocks = (ids_.size() + kBlock - 1) / kBlock;
  std::vector<std::vector<std::pair<std::size_t, float>>> parts((blocks + kBlocksPerPart - 1) / kBlocksPerPart);
  score_rows(query, [&](std::size_t part, std::size_t row, float score) {
    if (threshold <= score) parts[part].emplace_back(row, score);
  });
  std::vector<std::pair<std::size_t, float>> rows;
  for (const auto& part : parts) rows.insert(rows.end(), part.begin(), part.end());
  return rows;
}

std::vector<TextHit> rank_text_hits(const EmbeddingList& embeddings, const ClipEmbedding& query, float threshold,
                                    std::size_t limit) {
  std::vector<TextHit> hits;
  for (const auto& [row, score] : embeddings.rows_scoring_at_least(query, threshold))
    hits.push_back({embeddings.id(row), score});
  std::stable_sort(hits.begin(), hits.end(),
                   [](const TextHit& a, const TextHit& b) { return total_order_less(b.score, a.score); });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

core::Result<std::shared_ptr<const EmbeddingList>> EmbeddingsCache::get(TextSearchLibrary& library,
                                                                        std::string_view version) {
  auto counts = library.count_embedded_photos(version);
  if (!counts.ok()) return model_error(core::error_display(counts.error()));
  core::MutexLock lock(mutex_);
  const bool loaded = list_ && version_ == version;
  if (loaded && key_ == *counts) return std::shared_ptr<const EmbeddingList>(list_);
  if (loaded) {
    auto changes = library.embedding_changes_since(version, through_change_);
    if (!changes.ok()) return model_error(core::error_display(changes.error()));
    if (*changes) {
      take_in(std::move(**changes));
      key_ = *counts;
      return std::shared_ptr<const EmbeddingList>(list_);
    }
  }
  auto stored = library.load_embeddings(version);
  if (!stored.ok()) return model_error(core::error_display(stored.error()));
  list_ = std::make_shared<EmbeddingList>(EmbeddingList::from_rows(stored->rows));
  row_ids_ = std::move(stored->row_ids);
  through_change_ = stored->through_change;
  version_ = std::string(version);
  key_ = *counts;
  return std::shared_ptr<const EmbeddingList>(list_);
}

void EmbeddingsCache::take_in(index::EmbeddingChanges changes) {
  const std::unordered_set<std::int64_t> noted(changes.photos.begin(), changes.photos.end());
  index::StoredEmbeddings& now = changes.now;
  through_change_ = now.through_change;
  bool unchanged = true;
  for (std::size_t row = 0; row < list_->size() && unchanged; ++row) unchanged = !noted.contains(list_->id(row));
  std::size_t longest = 0;
  for (const auto& row : now.rows) longest = std::max(longest, row.second.size());
  // New rows after every kept one, no longer than the list's: added in place, as a full read
  // would lay them out. A list a running search still holds is copied first.
  if (unchanged && longest <= list_->dimensions() &&
      (row_ids_.empty() || now.row_ids.empty() || now.row_ids.front() > row_ids_.back())) {
    if (now.rows.empty()) return;
    if (list_.use_count() != 1) list_ = std::make_shared<EmbeddingList>(*list_);
    list_->reserve(list_->size() + now.rows.size());
    for (const auto& [id, vector] : now.rows) list_->add(id, vector);
    row_ids_.insert(row_ids_.end(), now.row_ids.begin(), now.row_ids.end());
    return;
  }
  // Otherwise the kept rows and the photos' rows of now, merged in row order, laid out afresh.
  std::vector<std::pair<std::int64_t, std::vector<float>>> rows;
  std::vector<std::int64_t> row_ids;
  rows.reserve(list_->size() + now.rows.size());
  row_ids.reserve(rows.capacity());
  std::size_t fresh = 0;
  const auto take_fresh_before = [&](std::int64_t row_id) {
    for (; fresh < now.rows.size() && now.row_ids[fresh] < row_id; ++fresh) {
      rows.push_back(std::move(now.rows[fresh]));
      row_ids.push_back(now.row_ids[fresh]);
    }
  };
  for (std::size_t row = 0; row < list_->size(); ++row) {
    if (noted.contains(list_->id(row))) continue;
    take_fresh_before(row_ids_[row]);
    rows.emplace_back(list_->id(row), list_->vector(row));
    row_ids.push_back(row_ids_[row]);
  }
  take_fresh_before(std::numeric_limits<std::int64_t>::max());
  list_ = std::make_shared<EmbeddingList>(EmbeddingList::from_rows(rows));
  row_ids_ = std::move(row_ids);
}

core::Result<std::uint64_t> apply_text_search(TextSearchLibrary& library, SearchModel& model, std::string_view text,
                                              std::size_t limit, float threshold, const EmbeddingList& embeddings) {
  const auto query = core::trim_unicode_space(text);
  if (query.empty()) {
    if (auto cleared = library.clear_text_filter(); !cleared.ok())
      return model_error(core::error_display(cleared.error()));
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
    if (auto cleared = library.clear_text_filter(); !cleared.ok())
      return model_error(core::error_display(cleared.error()));
    return std::uint64_t{0};
  }
  if (blank) return apply_text_search(library, *model, text, kTextSearchLimit, kTextSearchThreshold, EmbeddingList{});
  auto list = cache.get(library, model->version());
  if (!list.ok()) return std::move(list).error();
  return apply_text_search(library, *model, text, kTextSearchLimit, kTextSearchThreshold, **list);
}

}  // namespace moxel::analysis
