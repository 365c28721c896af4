/*
 * Checks text search at two levels: ranking an embedding list against a query vector, and the
 * whole run from typed text to the photo filter. The ranking tests build lists by hand and compare
 * scores and order with sums made in the test itself. The run tests join a fake library and a fake
 * model through run_text_search, with a cache that outlives the single search. The library's
 * counts decide whether that cache is read again, so a test that changes the rows must change the
 * counts too if the search is to see them.
 */
#include "analysis/text_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <span>

namespace moxel::analysis {
namespace {

using Rows = std::vector<std::pair<std::int64_t, std::vector<float>>>;

// Every row's score, in row order: every row passes a threshold of minus infinity.
std::vector<float> all_scores(const EmbeddingList& list, std::span<const float> query) {
  // The first of each pair is a position in the list, not a photo id, so it can index the score
  // vector directly; at() throws if a position lies outside the list.
  const auto scored = list.rows_scoring_at_least(query, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(scored.size(), list.size());
  std::vector<float> scores(list.size());
  for (const auto& [row, score] : scored) scores.at(row) = score;
  return scores;
}

TEST(RankTextHits, KeepsTheBestFiveHundredWithTiesInListOrder) {
  Rows rows;
  // Ids run from 1000 to 1699. The first hundred score 0.1 and fail the threshold of 0.2; of the
  // other 600, the odd ones score 0.5 and the even ones 0.3, 300 each. So the odd ids 1101 to 1699
  // fill places 0 to 299, and the even ones start at place 300 with 1100 and are cut at place 499
  // with 1100 + 2 × 199 = 1498.
  for (int i = 0; i < 700; ++i) rows.push_back({1000 + i, {i < 100 ? 0.1f : (i % 2 ? 0.5f : 0.3f), 0.0f}});
  const auto list = EmbeddingList::from_rows(rows);
  auto hits = rank_text_hits(list, {1.0f, 0.0f}, 0.2f, 500);
  ASSERT_EQ(hits.size(), 500u);
  EXPECT_EQ(hits[0], (TextHit{1101, 0.5f}));
  EXPECT_EQ(hits[299], (TextHit{1699, 0.5f}));
  EXPECT_EQ(hits[300], (TextHit{1100, 0.3f}));
  EXPECT_EQ(hits[499], (TextHit{1498, 0.3f}));
}

TEST(RankTextHits, ScoresOverTheCommonLength) {
  // Against the query (1, 1), row 1 gives 0.1 + 0.1 = 0.2 with its 0.9 left out, row 2 gives 0.25
  // from its single value, the empty row 3 gives 0, and row 4 gives 0.2. The longest row sets the
  // list's dimensions.
  Rows rows = {{1, {0.1f, 0.1f, 0.9f}}, {2, {0.25f}}, {3, {}}, {4, {0.2f, 0.0f, 0.0f}}};
  const auto list = EmbeddingList::from_rows(rows);
  EXPECT_EQ(list.dimensions(), 3u);
  const auto scores = all_scores(list, std::vector<float>{1.0f, 1.0f});  // the query is shorter than row 1
  EXPECT_FLOAT_EQ(scores[0], 0.2f);
  EXPECT_FLOAT_EQ(scores[1], 0.25f);
  EXPECT_EQ(scores[2], 0.0f);
  auto hits = rank_text_hits(list, {1.0f, 1.0f}, 0.2f, 500);
  ASSERT_EQ(hits.size(), 3u);  // 0.2 itself passes
  // Photos 1 and 4 tie at 0.2, so they keep their list order behind photo 2.
  EXPECT_EQ(hits[0].photo_id, 2);
  EXPECT_EQ(hits[1].photo_id, 1);
  EXPECT_EQ(hits[2].photo_id, 4);
}

TEST(RankTextHits, ManyRowsGiveTheSameScoresAsOneByOne) {
  Rows rows;
  for (int i = 0; i < 70'003; ++i) rows.push_back({i, {float(i % 97) / 97, float(i % 13) / 13, 0.5f}});
  const auto list = EmbeddingList::from_rows(rows);
  const std::vector<float> query = {0.3f, -0.2f, 0.9f};
  const auto scores = all_scores(list, query);
  // The rows looked at are the first and last of the list, the two on either side of the step from
  // 7 to 8, and the last one before 65,536.
  for (int i : {0, 7, 8, 65'535, 70'002}) {
    // Negative zero is the start that changes no sum, since -0.0 + x is x even when x is -0.0. The
    // scores are compared exactly, not nearly, so the list must add its products in an order that
    // rounds just as this loop does.
    float expected = -0.0f;
    for (int c = 0; c < 3; ++c) expected += query[c] * rows[i].second[c];
    EXPECT_EQ(scores[i], expected) << i;
  }
}

// A list long enough to be scored on several threads, in parts taken as threads come free, with a
// last block of three rows that has no partner: the rows passing the threshold are exactly those
// of a sum made one by one, in row order, and the ranking keeps list order among equal scores.
TEST(RankTextHits, ManyThreadsFindTheHitsOfOneByOneInRowOrder) {
  Rows rows;
  const int count = 4 * 65'536 + 3;
  for (int i = 0; i < count; ++i)
    rows.push_back({i, {float(i % 101) / 101, -float(i % 7) / 7, float(i % 3) / 3, 0.25f, float(i % 11) / 11}});
  const auto list = EmbeddingList::from_rows(rows);
  const std::vector<float> query = {0.6f, 0.3f, -0.5f, 0.1f, 0.4f};
  const float threshold = 0.35f;
  std::vector<std::pair<std::size_t, float>> expected;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    float sum = -0.0f;
    for (std::size_t c = 0; c < query.size(); ++c) sum += query[c] * rows[r].second[c];
    if (threshold <= sum) expected.emplace_back(r, sum);
  }
  // These bounds check the test data itself: with over 1000 hits the ranking below really has to
  // cut at 500, and with fewer than half the rows passing, the threshold really sorts rows out.
  ASSERT_GT(expected.size(), 1000u);
  ASSERT_LT(expected.size(), rows.size() / 2);
  EXPECT_EQ(list.rows_scoring_at_least(query, threshold), expected);

  // The expected rows are still in list order here, so a stable sort by falling score leaves equal
  // scores in that order, which is the rule the ranking has to follow.
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return b.second < a.second; });
  const auto hits = rank_text_hits(list, query, threshold, 500);
  ASSERT_EQ(hits.size(), 500u);
  for (std::size_t i = 0; i < hits.size(); ++i)
    EXPECT_EQ(hits[i], (TextHit{rows[expected[i].first].first, expected[i].second})) << i;
}

// A library held in memory that records what the search asks of it. The hits stay unset until a
// search writes some, which keeps "never written" apart from "written as an empty list". The
// counts are set by hand and don't follow the rows.
struct FakeLibrary : TextSearchLibrary {
  std::pair<std::uint64_t, std::uint64_t> counts{2, 2};
  Rows rows = {{10, {1.0f, 0.0f}}, {11, {0.0f, 1.0f}}};
  int loads = 0, clears = 0;
  std::optional<std::vector<std::int64_t>> hits;
  bool fail_count = false;
  core::Result<std::pair<std::uint64_t, std::uint64_t>> count_embedded_photos(std::string_view) override {
    if (fail_count) return core::db_error("disk I/O error");
    return counts;
  }
  core::Result<index::StoredEmbeddings> load_embeddings(std::string_view) override {
    ++loads;
    index::StoredEmbeddings stored{rows, {}, 0};
    // Row ids start at 1, so they differ from the positions in the list, which start at 0.
    for (std::size_t row = 0; row < rows.size(); ++row) stored.row_ids.push_back(static_cast<std::int64_t>(row) + 1);
    return stored;
  }
  // No log of changes: every change of counts reads every vector again.
  core::Result<std::optional<index::EmbeddingChanges>> embedding_changes_since(std::string_view,
                                                                               std::int64_t) override {
    return std::optional<index::EmbeddingChanges>();
  }
  core::Status set_text_hits(const std::vector<std::int64_t>& ids) override {
    hits = ids;
    return {};
  }
  core::Status clear_text_filter() override {
    ++clears;
    return {};
  }
};

// Turns the exact text "first" into the first axis and other text into the second, so in the fake
// library "first" matches photo 10 and the rest match photo 11. The text "crash" fails instead.
struct AxisModel : SearchModel {
  core::Result<ClipEmbedding> embed_image(const RasterView&) override { return model_error("no"); }
  core::Result<ClipEmbedding> embed_text(std::string_view text) override {
    if (text == "crash") return model_error("the search model crashed");
    return text == "first" ? ClipEmbedding{1.0f, 0.0f} : ClipEmbedding{0.0f, 1.0f};
  }
  std::string_view version() const override { return "clip-b32-q8-1"; }
  void add_worker_sessions(std::size_t) override {}
  void shrink_pool() override {}
  std::size_t session_count() const override { return 1; }
};

TEST(TextSearch, WritesHitsAndReloadsOnlyWhenCountsChange) {
  FakeLibrary library;
  EmbeddingsCache cache;
  auto model = std::make_shared<AxisModel>();
  // The blanks around the word matter: the model knows only the bare "first", so an untrimmed
  // query would land on the second axis and find photo 11 instead of 10.
  auto found = run_text_search(library, model, cache, "  first ");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, 1u);
  EXPECT_EQ(library.hits, std::vector<std::int64_t>{10});
  // A vector replaced without a change of counts: the cached one still counts.
  library.rows[1].second = {1.0f, 0.0f};
  ASSERT_TRUE(run_text_search(library, model, cache, "first").ok());
  EXPECT_EQ(library.hits, std::vector<std::int64_t>{10});
  EXPECT_EQ(library.loads, 1);
  // Only the second count moves, from 2 to 3, and that is enough for a second load. Both photos
  // now lie on the first axis, so both are hits.
  library.counts = {2, 3};
  ASSERT_TRUE(run_text_search(library, model, cache, "first").ok());
  EXPECT_EQ(library.hits, (std::vector<std::int64_t>{10, 11}));
  EXPECT_EQ(library.loads, 2);
}

TEST(TextSearch, BlankQueriesAndMissingModels) {
  FakeLibrary library;
  EmbeddingsCache cache;
  auto model = std::make_shared<AxisModel>();
  // The ideographic space U+3000 counts as blank along with the space and the tab. A blank query
  // clears the filter, finds 0 and loads no vectors.
  auto blank = run_text_search(library, model, cache, " \t\u3000");
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(*blank, 0u);
  EXPECT_EQ(library.clears, 1);
  EXPECT_EQ(library.loads, 0);

  auto not_ready = run_text_search(library, nullptr, cache, "dog");
  ASSERT_FALSE(not_ready.ok());
  EXPECT_EQ(not_ready.error().detail(), "The search model is not ready yet.");
  // A blank query succeeds even with no model, so clearing the filter must not depend on the model
  // being ready.
  auto blank_without_model = run_text_search(library, nullptr, cache, "");
  ASSERT_TRUE(blank_without_model.ok());
  EXPECT_EQ(library.clears, 2);

  auto nothing = run_text_search(library, model, cache, "none");  // scores 0 and 1: only id 11
  ASSERT_TRUE(nothing.ok());
  library.rows = {{10, {1.0f, 0.0f}}};
  // The counts change along with the rows; otherwise the cached pair would still be searched and
  // photo 11 found. The one row left scores 0 for this query and fails the threshold.
  library.counts = {1, 1};
  auto empty = run_text_search(library, model, cache, "none");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, 0u);
  EXPECT_EQ(library.hits, std::vector<std::int64_t>{});  // the filter is on and holds nothing
}

TEST(TextSearch, FailuresGiveTheirTexts) {
  FakeLibrary library;
  EmbeddingsCache cache;
  auto model = std::make_shared<AxisModel>();
  auto crashed = run_text_search(library, model, cache, "crash");
  ASSERT_FALSE(crashed.ok());
  // The model's own text arrives unchanged, while the database error below gains the prefix
  // "database: ".
  EXPECT_EQ(crashed.error().detail(), "the search model crashed");
  library.fail_count = true;
  auto failed = run_text_search(library, model, cache, "first");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().detail(), "database: disk I/O error");
}

}  // namespace
}  // namespace moxel::analysis
