/*
 * Runs the library adapters for tagging, text search and model status against the fixture's photo
 * database. Photos enter through plain SQL and vectors through the index store, then an adapter is
 * asked for its view and the answer is compared with what was stored. The longest test drives one
 * cache through a series of database changes and compares it with a fresh full read after each of
 * them. Its steps build on each other: they share one list of photo ids and one running count of
 * full reads, so their order matters.
 */
#include "analysis/library_adapters.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "index/analysis_results.hpp"
#include "pipeline/pipeline_fixture.hpp"

namespace moxel::analysis {
namespace {

using testing::PipelineTest;

class LibraryAdaptersTest : public PipelineTest {
 protected:
  // Inserts a photo row under the fixture's folder and returns its row id. No image file is made
  // here; the path is just text in the row. Size and mtime are fixed at 1.
  std::int64_t add_photo(const std::string& name) {
    // The guard spans both the insert and the id lookup, because SQLite keeps the last row id per
    // connection and another insert in between would change it.
    index::ConnectionGuard guard(*library_);
    auto done = guard->execute("INSERT INTO photos(folder_id, path, size, mtime) VALUES (?1, ?2, 1, 1)",
                               {folder_id_, (pictures() / name).string()});
    // EXPECT is used because ASSERT expands to a bare return, which does not compile in a function
    // that returns a value.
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
  // Labels and vectors are matched by position. The beach photo's vector {1, 0} has a dot product
  // of 1 with the first prompt and 0 with the second, so "beach" must come out in front.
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
  // The pass marks the embedding row with its tags version. That mark has to be there for both
  // photos if the second run below is to find nothing left and return 0.
  EXPECT_EQ(text("SELECT tags_version FROM embeddings WHERE photo_id = " + std::to_string(dog)), "tags-5");
  EXPECT_EQ(run_tags_pass(tags, "clip-test", prompts, stopping), 0u);
}

constexpr std::string_view kModel = "clip-test";

// The library as text search sees it, counting the times it reads every vector.
struct CountedTextSearch : TextSearchLibrary {
  explicit CountedTextSearch(std::shared_ptr<index::LibraryDb> library) : search(std::move(library)) {}
  core::Result<std::pair<std::uint64_t, std::uint64_t>> count_embedded_photos(std::string_view version) override {
    return search.count_embedded_photos(version);
  }
  core::Result<index::StoredEmbeddings> load_embeddings(std::string_view version) override {
    // Counted before the call is passed on, so a read that fails is counted too. The other methods
    // forward without counting, which lets the test tell a full read from an incremental one.
    ++full_reads;
    return search.load_embeddings(version);
  }
  core::Result<std::optional<index::EmbeddingChanges>> embedding_changes_since(std::string_view version,
                                                                               std::int64_t through) override {
    return search.embedding_changes_since(version, through);
  }
  core::Status set_text_hits(const std::vector<std::int64_t>& ids) override { return search.set_text_hits(ids); }
  core::Status clear_text_filter() override { return search.clear_text_filter(); }
  LibraryTextSearch search;
  int full_reads = 0;
};

// After every kind of change the vectors text search keeps are those a full read gives, row for
// row, though it read them in full only at first and once its log no longer reached back.
TEST_F(LibraryAdaptersTest, TheKeptSearchVectorsMatchAFullReadAfterEveryChange) {
  CountedTextSearch library(library_);
  EmbeddingsCache cache;
  int photos = 0;
  std::vector<std::int64_t> ids;
  // Four photos at the start, two in the second step and one for the longer vector make seven.
  ids.reserve(7);
  const auto new_photo = [&] { return add_photo("p" + std::to_string(photos++) + ".jpg"); };
  // Stores or replaces a photo's vector. A failed ASSERT in here leaves just this lambda, so the
  // test goes on to the comparison, where a difference would show as well.
  const auto embed = [&](std::int64_t photo, std::vector<float> vector, std::string_view model = kModel) {
    ASSERT_TRUE(index::store_embedding(*library_, photo, model, vector).ok());
  };
  const auto run = [&](const std::string& sql) {
    index::ConnectionGuard guard(*library_);
    ASSERT_TRUE(guard->execute(sql).ok()) << sql;
  };
  for (int i = 0; i < 4; ++i) ids.push_back(new_photo());
  // Photo i gets {0.1 * i, 1.0}, so the fourth has about {0.3, 1.0}. The differing first values
  // make a row that ends up in the wrong place visible.
  for (int i = 0; i < 4; ++i) embed(ids[i], {0.1f * static_cast<float>(i), 1.0f});

  struct Step {
    const char* change;
    std::function<void()> make;
    // The running total expected after the step, not the reads made by the step itself. It stays
    // at 1 until the log is outrun and is 2 from then on.
    int full_reads;
  };
  // The lambdas hold ids by reference and run later, in list order. ids[4] and ids[5] do not exist
  // until the second step has run, and ids[6] not before the longer vector, so a step cannot be
  // moved freely.
  const std::vector<Step> steps = {
      {"the first search reads every vector", [] {}, 1},
      {"new vectors after the kept ones",
       [&] {
         ids.push_back(new_photo());
         ids.push_back(new_photo());
         embed(ids[4], {0.4f, 0.5f});
         embed(ids[5], {0.5f, 0.5f});
       },
       1},
      {"a vector stored again",
       [&] {
         embed(ids[0], {0.9f, 0.0f});
       },
       1},
      {"a photo gone missing", [&] { run("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(ids[1])); }, 1},
      {"the missing photo back in its place",
       [&] { run("UPDATE photos SET missing = 0 WHERE id = " + std::to_string(ids[1])); }, 1},
      {"a photo removed", [&] { run("DELETE FROM photos WHERE id = " + std::to_string(ids[2])); }, 1},
      {"a photo that gave nothing to embed the second time",
       [&] { ASSERT_TRUE(index::store_empty_embedding(*library_, ids[3], kModel).ok()); }, 1},
      {"hidden and duplicate photos keep their vectors",
       [&] {
         run("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(ids[4]));
         run("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(ids[5]));
       },
       1},
      {"a longer vector",
       [&] {
         ids.push_back(new_photo());
         // Three values where the others have two, so the list's dimensions must grow. The later
         // step that deletes this row must let them shrink again, which the dimensions check
         // compares with a full read.
         embed(ids[6], {0.0f, 0.5f, 0.5f});
       },
       1},
      {"another model's vector",
       [&] {
         embed(ids[1], {1.0f, 1.0f}, "clip-other");
       },
       1},
      {"a vector changed in its row",
       [&] { run("UPDATE embeddings SET vector = x'0000803f' WHERE photo_id = " + std::to_string(ids[4])); }, 1},
      {"the longest vector gone", [&] { run("DELETE FROM embeddings WHERE photo_id = " + std::to_string(ids[6])); }, 1},
      {"more changes than the log keeps",
       [&] {
         index::ConnectionGuard guard(*library_);
         auto changing = index::Transaction::begin(guard.connection());
         ASSERT_TRUE(changing.ok());
         // Setting the vector to itself leaves the values alone but still counts as a change. One
         // transaction holds the 10001 updates, which spares a commit for each.
         for (int i = 0; i < 10001; ++i)
           ASSERT_TRUE(
               guard->execute("UPDATE embeddings SET vector = vector WHERE photo_id = " + std::to_string(ids[5])).ok());
         ASSERT_TRUE(changing->commit().ok());
       },
       2},
      {"changes after the full read",
       [&] {
         embed(ids[0], {0.3f, 0.3f});
       },
       2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    step.make();
    new_photo();  // the counts move, so that the search looks at the vectors again
    auto kept = cache.get(library, kModel);
    ASSERT_TRUE(kept.ok()) << kept.error().detail();
    auto read = index::load_embeddings(*library_, kModel);
    ASSERT_TRUE(read.ok());
    const EmbeddingList full = EmbeddingList::from_rows(read->rows);
    const EmbeddingList& list = **kept;
    // Must stop the test on a mismatch, since the loop below indexes both lists up to the size of
    // the full one.
    ASSERT_EQ(list.size(), full.size());
    EXPECT_EQ(list.dimensions(), full.dimensions());
    for (std::size_t row = 0; row < full.size(); ++row) {
      EXPECT_EQ(list.id(row), full.id(row)) << row;
      EXPECT_EQ(list.vector(row), full.vector(row)) << row;
    }
    EXPECT_EQ(library.full_reads, step.full_reads);
  }
}

TEST_F(LibraryAdaptersTest, TextSearchAndStatusSeeTheSameCounts) {
  const auto photo = add_photo("a.jpg");
  add_photo("b.jpg");
  ASSERT_TRUE(index::store_embedding(*library_, photo, "clip-test", std::vector<float>{0.5f}).ok());
  LibraryTextSearch search(library_);
  LibraryModelStatus status(library_, {});
  // One photo with a vector out of two photos. Both adapters must give this same pair, embedded
  // first and total second.
  const std::pair<std::uint64_t, std::uint64_t> counts{1, 2};
  EXPECT_EQ(*search.count_embedded_photos("clip-test"), counts);
  EXPECT_EQ(*status.count_embedded_photos("clip-test"), counts);
  auto loaded = search.load_embeddings("clip-test");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->rows.size(), 1u);
  EXPECT_TRUE(search.set_text_hits({photo}).ok());
  EXPECT_TRUE(search.clear_text_filter().ok());
}

TEST_F(LibraryAdaptersTest, FaceCountsComeFromThePeopleStoreOnly) {
  // With no face queries supplied, both face reads must return an error instead of a made-up zero.
  LibraryModelStatus without(library_, {});
  EXPECT_FALSE(without.count_face_scanned("faces-test").ok());
  EXPECT_FALSE(without.read_face_rev().ok());
  FaceStatusQueries queries;
  // Just this one query is filled in, and its 7 must come back through the adapter unchanged.
  queries.read_face_rev = []() -> core::Result<std::int64_t> { return std::int64_t{7}; };
  LibraryModelStatus with(library_, queries);
  EXPECT_EQ(*with.read_face_rev(), 7);
}

}  // namespace
}  // namespace moxel::analysis
