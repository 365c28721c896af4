#include "index/analysis_results.hpp"
#include "index/facet_counts.hpp"

#include <gtest/gtest.h>

#include "library_fixture.hpp"

namespace moxel::index {
namespace {

using testing::LibraryTest;

const std::optional<std::string> kClip = std::string("clip-b32-q8-1");
const std::optional<std::string> kFaces = std::string("yunet2023mar-sface2021dec-1");

class AnalysisResultsTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    folder_ = add_folder_row("/pictures");
  }
  std::vector<std::int64_t> needing(const std::optional<std::string>& embed, const std::optional<std::string>& faces,
                                    bool art, bool hashing) {
    auto rows = photos_needing_analysis(db(), embed, faces, art, 100, hashing);
    EXPECT_TRUE(rows.ok()) << rows.error().detail();
    std::vector<std::int64_t> found;
    if (rows.ok())
      for (const auto& row : *rows) found.push_back(row.photo.id);
    return found;
  }
  std::int64_t add_face(std::int64_t photo) {
    sql("INSERT INTO faces(photo_id, x, y, w, h, score, embedding) VALUES (" + std::to_string(photo) +
        ", 0.1, 0.2, 0.3, 0.4, 0.9, x'00000000')");
    return value("SELECT max(id) FROM faces");
  }
  std::string text_scalar_of(const std::string& text) {
    index::ConnectionGuard guard(db());
    return testing::text_scalar(guard.connection(), text);
  }
  std::int64_t folder_ = 0;
};

TEST_F(AnalysisResultsTest, NothingIsNeededWhenNothingIsAsked) {
  add_photo(folder_, "/pictures/a.jpg", 1);
  EXPECT_TRUE(needing(std::nullopt, std::nullopt, false, false).empty());
}

TEST_F(AnalysisResultsTest, HashingSkipsMarkedKeysAndVideos) {
  const auto plain = add_photo(folder_, "/pictures/a.jpg", 1);
  const auto marked = add_photo(folder_, "/pictures/b.jpg", 1);
  const auto hashed = add_photo(folder_, "/pictures/c.jpg", 1);
  add_photo(folder_, "/pictures/d.mp4", 1, 1);
  sql("UPDATE photos SET quick_key = '!unreadable' WHERE id = " + std::to_string(marked));
  sql("UPDATE photos SET quick_key = '1:ab', hash = 'ab' WHERE id = " + std::to_string(hashed));
  EXPECT_EQ(needing(std::nullopt, std::nullopt, false, true), (std::vector<std::int64_t>{plain}));
}

TEST_F(AnalysisResultsTest, CandidatesAreNewestFirstAndCarryTheirWishes) {
  const auto photo = add_photo(folder_, "/pictures/a.jpg", 1);
  const auto video = add_photo(folder_, "/pictures/b.mp4", 1, 1);
  const auto clip = add_photo(folder_, "/pictures/c.mov", 1, 1);
  sql("UPDATE photos SET live = 1 WHERE id = " + std::to_string(clip));
  add_face(photo);
  auto rows = photos_needing_analysis(db(), kClip, kFaces, true, 10, true);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].photo.id, video);
  EXPECT_FALSE((*rows)[0].need_hash);
  EXPECT_TRUE((*rows)[0].need_embed);
  EXPECT_TRUE((*rows)[0].need_faces);
  EXPECT_FALSE((*rows)[0].need_art);
  EXPECT_EQ((*rows)[1].photo.id, photo);
  EXPECT_TRUE((*rows)[1].need_hash && (*rows)[1].need_embed && (*rows)[1].need_faces && (*rows)[1].need_art);
}

TEST_F(AnalysisResultsTest, DuplicatesMissingAndDeeplyHiddenPhotosAreLeftOut) {
  const auto kept = add_photo(folder_, "/pictures/a.jpg", 1);
  const auto user_hidden = add_photo(folder_, "/pictures/b.jpg", 1);
  for (const auto& change : {"dup = 1", "missing = 1", "hidden = 2"}) {
    const auto id = add_photo(folder_, std::string("/pictures/") + change + ".jpg", 1);
    sql(std::string("UPDATE photos SET ") + change + " WHERE id = " + std::to_string(id));
  }
  sql("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(user_hidden));
  EXPECT_EQ(needing(std::nullopt, std::nullopt, false, true), (std::vector<std::int64_t>{user_hidden, kept}));
}

TEST_F(AnalysisResultsTest, AnEmptyEmbeddingCountsAsDoneButHoldsNoVector) {
  const auto empty = add_photo(folder_, "/pictures/a.jpg", 1);
  const auto full = add_photo(folder_, "/pictures/b.jpg", 1);
  ASSERT_TRUE(store_empty_embedding(db(), empty, *kClip).ok());
  const std::vector<float> vector{0.5f, -0.25f};
  ASSERT_TRUE(store_embedding(db(), full, *kClip, vector).ok());

  EXPECT_TRUE(needing(kClip, std::nullopt, false, false).empty());
  auto counts = count_embedded_photos(db(), *kClip);
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(*counts, (std::pair<std::int64_t, std::int64_t>{2, 2}));
  auto loaded = load_embeddings(db(), *kClip);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, (std::vector<EmbeddingRow>{{full, vector}}));
  auto untagged = embeddings_needing_tags(db(), *kClip, "tags-5", 10);
  ASSERT_TRUE(untagged.ok());
  EXPECT_EQ(*untagged, (std::vector<EmbeddingRow>{{full, vector}}));
}

TEST_F(AnalysisResultsTest, ANewVectorAsksForItsTagsAgain) {
  const auto photo = add_photo(folder_, "/pictures/a.jpg", 1);
  const std::vector<float> vector{1.0f};
  ASSERT_TRUE(store_embedding(db(), photo, *kClip, vector).ok());
  const std::vector<std::pair<std::string, float>> tags{{"beach", 0.5f}};
  ASSERT_TRUE(replace_photo_tags(db(), photo, *kClip, "tags-5", tags).ok());
  EXPECT_TRUE(embeddings_needing_tags(db(), *kClip, "tags-5", 10)->empty());
  EXPECT_EQ(embeddings_needing_tags(db(), *kClip, "tags-6", 10)->size(), 1u);
  ASSERT_TRUE(store_embedding(db(), photo, *kClip, vector).ok());
  EXPECT_EQ(embeddings_needing_tags(db(), *kClip, "tags-5", 10)->size(), 1u);
}

TEST_F(AnalysisResultsTest, ReplacingTagsIsAllOrNothing) {
  const auto photo = add_photo(folder_, "/pictures/a.jpg", 1);
  ASSERT_TRUE(store_embedding(db(), photo, *kClip, std::vector<float>{1.0f}).ok());
  const std::vector<std::pair<std::string, float>> first{{"dog", 0.25f}, {"beach", 0.75f}};
  ASSERT_TRUE(replace_photo_tags(db(), photo, *kClip, "tags-5", first).ok());
  const std::vector<std::pair<std::string, float>> twice{{"cat", 0.5f}, {"cat", 0.5f}};
  EXPECT_FALSE(replace_photo_tags(db(), photo, *kClip, "tags-6", twice).ok());

  auto kept = photo_tags_of_photo(db(), photo);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, (std::vector<StoredTag>{{"beach", 0.75}, {"dog", 0.25}}));
  EXPECT_EQ(text_scalar_of("SELECT tags_version FROM embeddings"), "tags-5");
}

TEST_F(AnalysisResultsTest, TagCountsCountShownPhotosOnce) {
  const auto a = add_photo(folder_, "/pictures/a.jpg", 1);
  const auto b = add_photo(folder_, "/pictures/b.jpg", 1);
  const auto hidden = add_photo(folder_, "/pictures/c.jpg", 1);
  sql("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(hidden));
  for (auto [photo, tag] : {std::pair{a, "dog"}, {a, "beach"}, {b, "beach"}, {b, "cat"}, {hidden, "dog"}})
    sql("INSERT INTO photo_tags(photo_id, tag, score) VALUES (" + std::to_string(photo) + ", '" + tag + "', 0.5)");

  // The groups of no label, of two labels one photo has both of, and of a label nobody has.
  auto counts = tag_counts(db(), {{}, {"dog", "beach"}, {"owl"}});
  ASSERT_TRUE(counts.ok()) << counts.error().detail();
  EXPECT_EQ(counts->groups, (std::vector<std::int64_t>{0, 2, 0}));
  EXPECT_EQ(counts->tags, (std::vector<std::pair<std::string, std::int64_t>>{{"beach", 2}, {"cat", 1}, {"dog", 1}}));
}

TEST_F(AnalysisResultsTest, ClearingPendingArtChecksEndsTheNeed) {
  const auto photo = add_photo(folder_, "/pictures/a.jpg", 1);
  const auto checked = add_face(photo);
  const auto pending = add_face(photo);
  ASSERT_TRUE(set_face_art(db(), checked, true).ok());
  auto boxes = faces_without_art_check(db(), photo);
  ASSERT_TRUE(boxes.ok());
  EXPECT_EQ(*boxes, (std::vector<FaceBox>{{pending, 0.1f, 0.2f, 0.3f, 0.4f}}));

  ASSERT_TRUE(clear_face_art_pending(db(), photo).ok());
  EXPECT_TRUE(faces_without_art_check(db(), photo)->empty());
  EXPECT_TRUE(needing(std::nullopt, std::nullopt, true, false).empty());
  EXPECT_EQ(value("SELECT art FROM faces WHERE id = " + std::to_string(checked)), 1);
  EXPECT_EQ(value("SELECT art FROM faces WHERE id = " + std::to_string(pending)), 0);
}

TEST_F(AnalysisResultsTest, AnEmbeddingOfAnUnknownPhotoFails) {
  EXPECT_FALSE(store_embedding(db(), 999, *kClip, std::vector<float>{1.0f}).ok());
}

}  // namespace
}  // namespace moxel::index
