// Text search: the photos whose stored CLIP vectors lie closest to the vector of a sentence
// become the library's text filter.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/search_model.hpp"
#include "core/held_mutex.hpp"
#include "core/core_error.hpp"
#include "index/analysis_results.hpp"

namespace moxel::analysis {

// Stored vectors laid out for one fast pass: rows in blocks of eight, component by component
// within a block, so that eight rows are summed side by side, each in its own component order.
class EmbeddingList {
 public:
  static constexpr std::size_t kBlock = 8;

  EmbeddingList() = default;
  // An empty list whose rows hold up to `dimensions` components.
  explicit EmbeddingList(std::size_t dimensions) : dimensions_(dimensions) {}
  // Rows keep their order; vectors shorter than the longest are padded with zeros.
  static EmbeddingList from_rows(const std::vector<std::pair<std::int64_t, std::vector<float>>>& rows);

  void reserve(std::size_t rows);
  // Appends a row; components beyond the list's dimensions are left out.
  void add(std::int64_t id, std::span<const float> vector);

  std::size_t size() const { return ids_.size(); }
  std::size_t dimensions() const { return dimensions_; }
  std::int64_t id(std::size_t row) const { return ids_[row]; }
  // The row's vector as it was added, up to the list's dimensions.
  std::vector<float> vector(std::size_t row) const;
  // The rows whose dot product with `query` (over their common length) is at least `threshold`,
  // with it, in row order. Made as the rows are scored: no score of the rows that fall short is kept.
  std::vector<std::pair<std::size_t, float>> rows_scoring_at_least(std::span<const float> query, float threshold) const;

 private:
  std::size_t scoring_threads() const;
  // The dot products handed to `take(part, row, score)` as they are made, on several threads for
  // a long list; the rows of one part come in order, on one thread.
  template <class Take>
  void score_rows(std::span<const float> query, const Take& take) const;

  std::vector<std::int64_t> ids_;
  std::vector<std::uint32_t> lengths_;
  std::size_t dimensions_ = 0;
  std::vector<float> blocks_;  // [block][component][lane]
};

struct TextHit {
  std::int64_t photo_id;
  float score;
  friend bool operator==(const TextHit&, const TextHit&) = default;
};

inline constexpr float kTextSearchThreshold = 0.2f;
inline constexpr std::size_t kTextSearchLimit = 500;

// Hits scoring at least `threshold`, best first (stable: equal scores keep list order), at most `limit`.
std::vector<TextHit> rank_text_hits(const EmbeddingList& embeddings, const ClipEmbedding& query, float threshold,
                                    std::size_t limit);

// What text search needs of the library database.
class TextSearchLibrary {
 public:
  virtual ~TextSearchLibrary() = default;
  // (photos with an embedding of this version, visible photos).
  virtual core::Result<std::pair<std::uint64_t, std::uint64_t>> count_embedded_photos(std::string_view version) = 0;
  virtual core::Result<index::StoredEmbeddings> load_embeddings(std::string_view version) = 0;
  // None when the changes since `through_change` can no longer be told: every vector is read again.
  virtual core::Result<std::optional<index::EmbeddingChanges>> embedding_changes_since(std::string_view version,
                                                                                       std::int64_t through_change) = 0;
  virtual core::Status set_text_hits(const std::vector<std::int64_t>& photo_ids) = 0;
  virtual core::Status clear_text_filter() = 0;
};

// The last loaded vectors, brought up to date when either count changes: from the photos whose
// vectors changed since, or read again in full when those can no longer be told. Either way the
// list is the one a full read would give.
class EmbeddingsCache {
 public:
  core::Result<std::shared_ptr<const EmbeddingList>> get(TextSearchLibrary& library, std::string_view version);

 private:
  void take_in(index::EmbeddingChanges changes) MOXEL_REQUIRES(mutex_);

  core::HeldMutex mutex_;  // also held while loading
  std::shared_ptr<EmbeddingList> list_ MOXEL_GUARDED_BY(mutex_);
  std::vector<std::int64_t> row_ids_ MOXEL_GUARDED_BY(mutex_);  // the stored row of each of the list's rows
  std::string version_ MOXEL_GUARDED_BY(mutex_);
  std::int64_t through_change_ MOXEL_GUARDED_BY(mutex_) = 0;
  std::pair<std::uint64_t, std::uint64_t> key_ MOXEL_GUARDED_BY(mutex_){};
};

// Scores and writes the hits of a query; a blank query clears the filter and answers 0.
core::Result<std::uint64_t> apply_text_search(TextSearchLibrary& library, SearchModel& model, std::string_view text,
                                              std::size_t limit, float threshold, const EmbeddingList& embeddings);

// The search command's work, given the loaded model if there is one.
core::Result<std::uint64_t> run_text_search(TextSearchLibrary& library, const std::shared_ptr<SearchModel>& model,
                                            EmbeddingsCache& cache, std::string_view text);

}  // namespace moxel::analysis
