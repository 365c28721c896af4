// Automatic tags: zero-shot CLIP classification of each photo over a fixed vocabulary of 14
// groups and 202 labels, with 48 background labels that compete but are never given.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/search_model.hpp"
#include "core/core_error.hpp"

namespace moxel::analysis {

inline constexpr std::string_view kTagsVersion = "tags-5";

struct TagGroup {
  std::string_view name;
  std::span<const std::string_view> tags;
};

std::span<const TagGroup> tag_taxonomy();
std::span<const std::string_view> background_labels();
// The 202 tag labels, group by group in table order.
std::vector<std::string> taxonomy_labels();
// The labels of each group, the groups in table order.
std::vector<std::vector<std::string>> taxonomy_group_labels();

// The group of a label (exact bytes), as (name, index).
std::optional<std::pair<std::string_view, std::size_t>> tag_group_of(std::string_view label);

struct TagPrompts {
  std::vector<std::string> labels;     // the tags, then the extras
  std::vector<ClipEmbedding> vectors;  // one per label
  std::size_t tag_count = 0;           // labels at or after this index are background labels
};

struct ScoredTag {
  std::string label;
  float score = 0;  // the label's softmax probability
  friend bool operator==(const ScoredTag&, const ScoredTag&) = default;
};

// Embeds "a photo of " + label for every label; the first failure reads
// "cannot embed \"label\": " and the model's text.
core::Result<TagPrompts> prepare_tag_prompts(SearchModel& model, const std::vector<std::string>& tags,
                                             const std::vector<std::string>& extras);

// At most five tags, best first.
std::vector<ScoredTag> score_photo_tags(const TagPrompts& prompts, const ClipEmbedding& photo);

// Softmax with CLIP's logit scale 100.
std::vector<float> tag_softmax(const std::vector<float>& scores);

// Indices of the labels that pass, by falling probability: a score of at least `min_score`, and
// a probability of at least `min_probability` unless it is the best score.
std::vector<std::size_t> select_tag_candidates(const std::vector<float>& scores, std::size_t limit, float min_score,
                                               float min_probability);

// The total order of floats: -NaN below -inf, +NaN above +inf.
bool total_order_less(float a, float b);

}  // namespace moxel::analysis
