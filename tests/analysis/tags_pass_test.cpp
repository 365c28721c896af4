/*
 * Runs the tags pass against an in-memory library and checks how it pages through untagged photos
 * and when it gives up. The pass asks for a batch of embeddings, scores each against the prompts
 * and stores the result; a stored row carries the new tags version and so drops out of the next
 * listing. The fake records the size of each successful listing, which lets the tests see the
 * rounds the pass made. Refused ids and a failing listing stand for database errors.
 */
#include "analysis/tags_pass.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace moxel::analysis {
namespace {

// A small stand-in for the library's embeddings and tags.
struct FakeTagsLibrary : TagsLibrary {
  struct Row {
    std::string model_version;
    std::vector<float> vector;
    std::string tags_version;
    std::vector<ScoredTag> tags;
  };
  std::map<std::int64_t, Row> rows;
  std::set<std::int64_t> refuse;
  std::vector<std::size_t> listings;
  bool fail_listing = false;

  core::Result<std::vector<std::pair<std::int64_t, std::vector<float>>>> embeddings_needing_tags(
      std::string_view model_version, std::string_view tags_version, std::size_t limit) override {
    // Returns before the size is recorded, so `listings` holds successful listings only.
    if (fail_listing) return core::db_error("locked");
    std::vector<std::pair<std::int64_t, std::vector<float>>> out;
    // The map walks ids in rising order, so batches are predictable and a refused low id comes up
    // again first.
    for (const auto& [id, row] : rows)
      if (row.model_version == model_version && row.tags_version != tags_version && out.size() < limit)
        out.emplace_back(id, row.vector);
    listings.push_back(out.size());
    return out;
  }
  core::Status replace_photo_tags(std::int64_t id, std::string_view, std::string_view tags_version,
                                  const std::vector<ScoredTag>& tags) override {
    // Refuses before touching the row: its old tags and version stay, and the next listing offers
    // it again.
    if (refuse.contains(id)) return core::db_error("constraint failed");
    rows[id].tags_version = tags_version;
    rows[id].tags = tags;
    return {};
  }
};

TagPrompts two_tags() {
  TagPrompts prompts;
  prompts.labels = {"dog", "cat"};
  prompts.vectors = {{1.0f, 0.0f}, {0.0f, 1.0f}};
  prompts.tag_count = 2;
  return prompts;
}

TEST(TagsPass, ListsFiveHundredAtATimeUntilNoneAreLeft) {
  FakeTagsLibrary library;
  // Odd ids score 0.9 for "dog" and even ids score 0 for both labels, so half the photos end
  // without a tag. Their "tags-4" is an outdated version, which makes them due again.
  for (int i = 0; i < 1200; ++i) library.rows[i] = {"clip-b32-q8-1", {i % 2 ? 0.9f : 0.0f, 0.0f}, "tags-4", {}};
  library.rows[5000] = {"other-model", {1.0f, 0.0f}, "", {}};
  std::atomic<bool> stopping{false};
  EXPECT_EQ(run_tags_pass(library, "clip-b32-q8-1", two_tags(), stopping), 1200u);
  // 1200 photos make batches of 500, 500 and 200; the empty listing after them ends the pass.
  EXPECT_EQ(library.listings, (std::vector<std::size_t>{500, 500, 200, 0}));
  EXPECT_EQ(library.rows[1].tags, (std::vector<ScoredTag>{{"dog", library.rows[1].tags.at(0).score}}));
  EXPECT_TRUE(library.rows[0].tags.empty());  // no tag, still recorded as done
  EXPECT_EQ(library.rows[0].tags_version, "tags-5");
  EXPECT_EQ(library.rows[5000].tags_version, "");
}

TEST(TagsPass, AFailureThatPersistsEndsThePass) {
  FakeTagsLibrary library;
  for (int i = 0; i < 3; ++i) library.rows[i] = {"clip-b32-q8-1", {0.9f, 0.0f}, "", {}};
  library.rows[1].tags = {{"cat", 0.5f}};
  library.refuse = {1};
  std::atomic<bool> stopping{false};
  EXPECT_EQ(run_tags_pass(library, "clip-b32-q8-1", two_tags(), stopping), 2u);
  // The first round stores ids 0 and 2. The second lists only the refused id 1, and the pass ends
  // there instead of asking for it forever.
  EXPECT_EQ(library.listings, (std::vector<std::size_t>{3, 1}));
  EXPECT_EQ(library.rows[1].tags, (std::vector<ScoredTag>{{"cat", 0.5f}}));  // kept its old tags
}

TEST(TagsPass, StopsWhenAskedOrWhenTheListingFails) {
  FakeTagsLibrary library;
  library.rows[1] = {"clip-b32-q8-1", {0.9f, 0.0f}, "", {}};
  std::atomic<bool> stopping{true};
  EXPECT_EQ(run_tags_pass(library, "clip-b32-q8-1", two_tags(), stopping), 0u);
  // A stop requested beforehand is seen before the first listing is made.
  EXPECT_TRUE(library.listings.empty());
  stopping = false;
  library.fail_listing = true;
  EXPECT_EQ(run_tags_pass(library, "clip-b32-q8-1", two_tags(), stopping), 0u);
}

// A photo whose tags cannot be stored is one line naming it, not logged again once the pass has
// stopped for it; a listing that fails ends the pass without a line.
TEST(TagsPass, AFailedStoreIsOneLineAndAFailedListingNone) {
  std::atomic<bool> stopping{false};
  FakeTagsLibrary refusing;
  refusing.rows[1] = {"clip-b32-q8-1", {0.9f, 0.0f}, "", {}};
  refusing.refuse = {1};
  FakeTagsLibrary locked;
  locked.fail_listing = true;
  const std::pair<FakeTagsLibrary*, std::string> cases[] = {
      {&refusing, "[analysis] cannot store tags for 1: database: constraint failed\n"},
      {&locked, ""},
  };
  for (const auto& [library, line] : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_tags_pass(*library, "clip-b32-q8-1", two_tags(), stopping), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line);
  }
}

}  // namespace
}  // namespace moxel::analysis
