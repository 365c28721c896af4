/*
 * Checks the tag taxonomy, the scoring that turns a photo vector into tags, and the embedding of
 * the prompts it is compared with. Scoring takes one score per label, turns the scores into
 * probabilities with a softmax, and picks labels by a score limit, a probability limit and a
 * maximum count. Background labels follow the real tags in the prompt list: they compete for
 * probability but are not given out as tags. Most scoring tests feed in scores directly or through
 * basis vectors, so the expected picks can be worked out by hand.
 */
#include "analysis/tags.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace moxel::analysis {
namespace {
using namespace std::string_view_literals;

// Prompts whose vectors are basis vectors, so a photo vector's components are its scores.
TagPrompts basis_prompts(std::vector<std::string> labels, std::size_t tag_count) {
  TagPrompts prompts;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Each vector is as long as the label list, so a photo vector needs one component per label,
    // background included.
    ClipEmbedding v(labels.size(), 0.0f);
    v[i] = 1.0f;
    prompts.vectors.push_back(v);
  }
  // Moved only after the loop, which still reads the size of `labels`.
  prompts.labels = std::move(labels);
  prompts.tag_count = tag_count;
  return prompts;
}

TEST(TagTaxonomy, HasItsGroupsAndLabels) {
  ASSERT_EQ(tag_taxonomy().size(), 14u);
  EXPECT_EQ(taxonomy_labels().size(), 202u);
  EXPECT_EQ(background_labels().size(), 48u);
  std::set<std::string> seen;
  for (const auto& label : taxonomy_labels()) EXPECT_TRUE(seen.insert(label).second) << label;
  // Background labels must stay outside every group, since they are not tags.
  for (auto label : background_labels()) EXPECT_FALSE(tag_group_of(label)) << label;
  EXPECT_EQ(tag_taxonomy()[13].name, "Photo style");
  EXPECT_EQ(taxonomy_labels().front(), "people");
  EXPECT_EQ(taxonomy_labels().back(), "blurry photo");
}

TEST(TagTaxonomy, GroupOfIsAnExactLookup) {
  struct Case {
    const char* label;
    std::optional<std::pair<std::string_view, std::size_t>> group;
  };
  for (const auto& c : {Case{"dog", std::pair{"Animals"sv, std::size_t{6}}}, Case{"Dog", std::nullopt},
                        Case{"a dark photo", std::nullopt}, Case{" dog", std::nullopt},
                        Case{"people", std::pair{"People"sv, std::size_t{0}}},
                        Case{"blurry photo", std::pair{"Photo style"sv, std::size_t{13}}}})
    EXPECT_EQ(tag_group_of(c.label), c.group) << c.label;
}

TEST(TagScoring, PicksByScoreAndProbability) {
  const std::vector<std::string> labels = {"dog", "cat", "beach", "sea", "a dark photo"};
  const auto prompts = basis_prompts(labels, 4);
  struct Case {
    const char* what;
    std::vector<float> photo;
    std::vector<std::string> expected;
  };
  // Scores are multiplied by 100 before the softmax, so small gaps decide. For "two close" the gap
  // of 0.005 gives about 0.62 and 0.38, both above 0.15. A background lead of 0.01 leaves "dog"
  // about 0.27, which passes, but a lead of 0.05 leaves it under 0.01, and it is dropped although
  // its score is above 0.22.
  const std::vector<Case> cases = {
      {"all below 0.22", {0.21f, 0.2f, 0.1f, 0.0f, 0.0f}, {}},
      {"one clear best", {0.30f, 0.2f, 0.1f, 0.0f, 0.0f}, {"dog"}},
      {"two close", {0.30f, 0.295f, 0.1f, 0.0f, 0.0f}, {"dog", "cat"}},
      {"best is background", {0.25f, 0.0f, 0.0f, 0.0f, 0.26f}, {"dog"}},
      {"background far ahead", {0.25f, 0.0f, 0.0f, 0.0f, 0.30f}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& tag : score_photo_tags(prompts, c.photo)) got.push_back(tag.label);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(TagScoring, BestPassesOnItsScoreAlone) {
  // Ten near-equal labels: none reaches 0.15, the best still passes.
  std::vector<std::string> labels;
  std::vector<float> photo;
  for (int i = 0; i < 10; ++i) {
    labels.push_back("label " + std::to_string(i));
    photo.push_back(i == 4 ? 0.2301f : 0.23f);
  }
  auto tags = score_photo_tags(basis_prompts(labels, 10), photo);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].label, "label 4");
  // The reported score is the softmax probability, here about 0.101, and not the 0.2301 that let
  // the label through.
  EXPECT_LT(tags[0].score, 0.15f);
}

TEST(TagScoring, AtMostFiveInFallingProbability) {
  std::vector<float> scores = {0.30f, 0.31f, 0.32f, 0.33f, 0.34f, 0.35f, 0.36f};
  // A probability limit of 0 lets all seven through, so only the maximum of five cuts the list,
  // and it drops the two lowest scores.
  auto picked = select_tag_candidates(scores, 5, 0.22f, 0.0f);
  EXPECT_EQ(picked, (std::vector<std::size_t>{6, 5, 4, 3, 2}));
}

TEST(TagScoring, EqualProbabilitiesKeepLabelOrderAndLimitsAreInclusive) {
  EXPECT_EQ(select_tag_candidates({0.3f, 0.3f, 0.1f}, 5, 0.22f, 0.15f), (std::vector<std::size_t>{0, 1}));
  const std::vector<float> scores = {0.22f, 0.221f, 0.0f};
  // Taking the limit from the softmax itself puts index 0 exactly on both limits, 0.22 and p0, so
  // it must still be picked.
  const float p0 = tag_softmax(scores)[0];
  EXPECT_EQ(select_tag_candidates(scores, 5, 0.22f, p0), (std::vector<std::size_t>{1, 0}));
  EXPECT_TRUE(select_tag_candidates({}, 5, 0.22f, 0.15f).empty());
  EXPECT_TRUE(select_tag_candidates({NAN, 0.1f}, 5, 0.22f, 0.15f).empty());
}

TEST(TagScoring, SoftmaxUsesScaleHundred) {
  auto p = tag_softmax({0.3f, 0.29f});
  // A gap of 0.01 times 100 is 1, so the first probability is 1 / (1 + e^-1), about 0.73.
  EXPECT_NEAR(p[0], 1.0f / (1.0f + std::exp(-1.0f)), 1e-5);
  EXPECT_NEAR(p[0] + p[1], 1.0f, 1e-6);
  EXPECT_TRUE(tag_softmax({}).empty());
}

TEST(TagScoring, EmptyPromptsGiveNoTags) { EXPECT_TRUE(score_photo_tags(TagPrompts{}, {1.0f, 0.0f}).empty()); }

TEST(TagScoring, TotalOrderPlacesNaNsOutside) {
  // A plain < is false for any NaN and for -0.0 against 0.0; this order still separates them, by
  // sign.
  EXPECT_TRUE(total_order_less(-NAN, -INFINITY));
  EXPECT_TRUE(total_order_less(INFINITY, NAN));
  EXPECT_TRUE(total_order_less(-0.0f, 0.0f));
  EXPECT_TRUE(total_order_less(-2.0f, -1.0f));
}

struct ScriptedModel : SearchModel {
  std::vector<std::string> asked;
  core::Result<ClipEmbedding> embed_image(const RasterView&) override { return model_error("no"); }
  core::Result<ClipEmbedding> embed_text(std::string_view text) override {
    // Recorded before the scripted failure, so `asked` includes a prompt that fails.
    asked.emplace_back(text);
    if (text == "a photo of cat") return model_error("the search model crashed");
    return ClipEmbedding{1.0f, 0.0f};
  }
  std::string_view version() const override { return "test"; }
  void add_worker_sessions(std::size_t) override {}
  void shrink_pool() override {}
  std::size_t session_count() const override { return 1; }
};

TEST(TagPromptsTest, EmbedsEveryPromptOrFailsWhole) {
  ScriptedModel model;
  auto prompts = prepare_tag_prompts(model, {"dog", "sea"}, {"a dark photo"});
  ASSERT_TRUE(prompts.ok());
  EXPECT_EQ(model.asked, (std::vector<std::string>{"a photo of dog", "a photo of sea", "a photo of a dark photo"}));
  // Three vectors but a tag count of 2: the count marks where the background prompts begin.
  EXPECT_EQ(prompts->tag_count, 2u);
  EXPECT_EQ(prompts->vectors.size(), 3u);
  auto failed = prepare_tag_prompts(model, {"dog", "cat", "sea"}, {});
  ASSERT_FALSE(failed.ok());
  // The error names the bare label, not the full prompt sent to the model, and the "dog" vector
  // made before it is not returned.
  EXPECT_EQ(failed.error().detail(), "cannot embed \"cat\": the search model crashed");
}

}  // namespace
}  // namespace moxel::analysis
