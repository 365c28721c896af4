#include "analysis/library_adapters.hpp"

#include <gtest/gtest.h>

#include "index/analysis_results.hpp"
#include "pipeline/pipeline_fixture.hpp"

namespace moxel::analysis {
namespace {

using testing::PipelineTest;

class LibraryAdaptersTest : public PipelineTest {
 protected:
  std::int64_t add_photo(const std::string& name) {
    index::ConnectionGuard guard(*library_);
    auto done = guard->execute("INSERT INTO photos(folder_id, path, size, mtime) VALUES (?1, ?2, 1, 1)",
                               {folder_id_, (pictures() / name).string()});
    EXPECT_TRUE(done.ok());
    return guard->last_insert_rowid();
  }
};

TEST_F(LibraryAdaptersTest, TheTagsPassTagsStoredVectorsOnce) {
  const auto beach = add_photo("a.jpg");
  const auto dog = add_photo("b.jpg");
  ASSERT_TRUE(index::store_embedding(*library_, beach, "clip-test", std::vector<float>{1.0f, 0.0f}).ok());
  ASSERT_TRUE(index::store_embedding(*library_, dog, "clip-test", std::vector<float>{0.0f, 1.0f}).ok());
  TagPrompts prompts;
  prompts.labels = {"beach", "dog"};
  prompts.vectors = {{1.0f, 0.0f}, {0.0f, 1.0f}};
  prompts.tag_count = 2;

  LibraryTags tags(library_);
  const std::atomic<bool> stopping{false};
  EXPECT_EQ(run_tags_pass(tags, "clip-test", prompts, stopping), 2u);
  auto stored = index::photo_tags_of_photo(*library_, beach);
  ASSERT_TRUE(stored.ok());
  ASSERT_FALSE(stored->empty());
  EXPECT_EQ(stored->front().tag, "beach");
  EXPECT_EQ(text("SELECT tags_version FROM embeddings WHERE photo_id = " + std::to_string(dog)), "tags-5");
  EXPECT_EQ(run_tags_pass(tags, "clip-test", prompts, stopping), 0u);
}

TEST_F(LibraryAdaptersTest, TextSearchAndStatusSeeTheSameCounts) {
  const auto photo = add_photo("a.jpg");
  add_photo("b.jpg");
  ASSERT_TRUE(index::store_embedding(*library_, photo, "clip-test", std::vector<float>{0.5f}).ok());
  LibraryTextSearch search(library_);
  LibraryModelStatus status(library_, {});
  const std::pair<std::uint64_t, std::uint64_t> counts{1, 2};
  EXPECT_EQ(*search.count_embedded_photos("clip-test"), counts);
  EXPECT_EQ(*status.count_embedded_photos("clip-test"), counts);
  auto loaded = search.load_embeddings("clip-test");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->size(), 1u);
  EXPECT_TRUE(search.set_text_hits({photo}).ok());
  EXPECT_TRUE(search.clear_text_filter().ok());
}

TEST_F(LibraryAdaptersTest, FaceCountsComeFromThePeopleStoreOnly) {
  LibraryModelStatus without(library_, {});
  EXPECT_FALSE(without.count_face_scanned("faces-test").ok());
  EXPECT_FALSE(without.read_face_rev().ok());
  FaceStatusQueries queries;
  queries.read_face_rev = []() -> core::Result<std::int64_t> { return std::int64_t{7}; };
  LibraryModelStatus with(library_, queries);
  EXPECT_EQ(*with.read_face_rev(), 7);
}

}  // namespace
}  // namespace moxel::analysis
