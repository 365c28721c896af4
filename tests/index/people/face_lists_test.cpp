/*
 * Checks the queries that list faces for display: one person's faces in three orders, unsorted
 * faces led by those with a suggested person, and ignored faces. Each test fills the fixture's
 * database with a few faces of chosen similarity, sets further columns by plain SQL, and compares
 * the returned ids in order. Exact id lists catch a wrong order, a missing face and a face that
 * should have been left out alike.
 */
#include "index/people/face_lists.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "people_fixture.hpp"

namespace moxel::index {
namespace {

using testing::axis;

// A unit vector whose similarity to (1, 0) is exactly `cosine`.
FaceEmbedding with_cosine(float cosine) { return {cosine, std::sqrt(1.0f - cosine * cosine)}; }

std::vector<std::int64_t> ids_of(const std::vector<FaceRow>& rows) {
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

class FaceListsTest : public testing::PeopleTest {
 protected:
  // A failed read is recorded as a test failure and comes back as an empty list. An expected empty
  // result therefore also proves that the read itself succeeded.
  std::vector<std::int64_t> faces_of(std::int64_t person_id, FaceOrder order, std::int64_t offset = 0,
                                     std::int64_t limit = 100) {
    auto rows = person_faces(db(), person_id, offset, limit, order);
    EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error().detail());
    return rows.ok() ? ids_of(*rows) : std::vector<std::int64_t>{};
  }
};

TEST_F(FaceListsTest, PersonFacesInTheThreeOrders) {
  const std::int64_t p = person("Pat", true);
  // Closeness to the centroid (1, 0): 0.9, 0.2, 0.2, 0.5 for faces a, b, c, d.
  const std::int64_t a = face({with_cosine(0.9f), p, true, std::nullopt, 1.0f, 0.1f});
  const std::int64_t b = face({with_cosine(0.2f), p, false, std::nullopt, 1.0f, 0.4f});
  const std::int64_t c = face({with_cosine(0.2f), p, true, std::nullopt, 1.0f, 0.3f});
  const std::int64_t d = face({with_cosine(0.5f), p, false, std::nullopt, 1.0f, 0.2f});
  // At closeness 0 this face would lead the doubtful order and, being unconfirmed, would show
  // among the unchecked ones. Its hidden photo keeps it out of all the lists below.
  face({with_cosine(0.0f), p, false, photo("hidden = 1")});
  {
    index::ConnectionGuard guard(db());
    ASSERT_TRUE(guard->execute("UPDATE people SET centroid = ?1", {f32s_to_blob(FaceEmbedding{1.0f, 0.0f})}).ok());
  }
  // Best sorts by the last number given to each face, highest first: b 0.4, c 0.3, d 0.2, a 0.1.
  EXPECT_EQ(faces_of(p, FaceOrder::Best), (std::vector<std::int64_t>{b, c, d, a}));
  EXPECT_EQ(faces_of(p, FaceOrder::Best, 1, 2), (std::vector<std::int64_t>{c, d}));
  // Doubtful starts with the face farthest from the centroid; b and c tie at 0.2, and b comes
  // first.
  EXPECT_EQ(faces_of(p, FaceOrder::Doubtful), (std::vector<std::int64_t>{b, c, d, a}));
  EXPECT_EQ(faces_of(p, FaceOrder::Doubtful, 2, 1), (std::vector<std::int64_t>{d}));
  // Only the unconfirmed faces b and d remain here, again with the less close one first.
  EXPECT_EQ(faces_of(p, FaceOrder::Unchecked), (std::vector<std::int64_t>{b, d}));
  // An offset past the end and an unknown person both give an empty list, not an error.
  EXPECT_EQ(faces_of(p, FaceOrder::Doubtful, 10), (std::vector<std::int64_t>{}));
  EXPECT_EQ(faces_of(999, FaceOrder::Doubtful), (std::vector<std::int64_t>{}));
}

TEST_F(FaceListsTest, UnsortedFacesWithSuggestionsFirstAtScoresOfAtLeastPointFour) {
  const std::int64_t ann = person("Ann", true);
  // Ann's only confirmed face is (1, 0), so each face's score for her is the cosine it is made
  // with.
  face({FaceEmbedding{1.0f, 0.0f}, ann, true});
  const std::int64_t at_point_four = face({with_cosine(0.4f)});
  const std::int64_t below = face({with_cosine(0.39f)});
  const std::int64_t rejected = face({with_cosine(0.9f)});
  sql("INSERT INTO face_rejections VALUES (" + std::to_string(rejected) + ", " + std::to_string(ann) + ")");
  const std::int64_t ranked_first = face({with_cosine(0.0f)});
  sql("UPDATE faces SET unsure_rank = 0 WHERE id = " + std::to_string(ranked_first));
  const std::int64_t on_hidden = face({with_cosine(0.95f), std::nullopt, false, photo("hidden = 1")});
  const std::int64_t art = face({with_cosine(0.95f)});
  sql("UPDATE faces SET art = 1 WHERE id = " + std::to_string(art));

  auto all = list_unsorted_faces(db(), 0, 100);
  ASSERT_TRUE(all.ok());
  std::vector<std::int64_t> ids;
  for (const auto& u : *all) ids.push_back(u.tile.id);
  // Faces with a suggestion move to the front but are not sorted by score: 0.4 stays ahead of
  // 0.95. The rest follow with rank 0 first. The rejected face gets no suggestion despite its 0.9,
  // a hidden photo does not exclude a face, and the art face is absent.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{at_point_four, on_hidden, ranked_first, below, rejected}));
  ASSERT_TRUE((*all)[0].suggestion);
  EXPECT_EQ((*all)[0].suggestion->person_id, ann);
  EXPECT_EQ((*all)[0].suggestion->name, "Ann");
  EXPECT_FALSE((*all)[3].suggestion);
  EXPECT_FALSE((*all)[4].suggestion);
  // The second page continues the same reordered list.
  auto page = list_unsorted_faces(db(), 1, 2);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->size(), 2u);
  // Paging has to come after the reordering: ranked_first leads the statement's own order, so an
  // offset of 1 applied there would drop it from this page.
  EXPECT_EQ((*page)[0].tile.id, on_hidden);
  EXPECT_EQ((*page)[1].tile.id, ranked_first);

  // With nobody to suggest, the statement's order and paging hold.
  sql("UPDATE people SET hidden = 1");
  auto plain = list_unsorted_faces(db(), 0, 2);
  ASSERT_TRUE(plain.ok());
  ASSERT_EQ(plain->size(), 2u);
  EXPECT_EQ((*plain)[0].tile.id, ranked_first);
  EXPECT_FALSE((*plain)[1].suggestion);
}

TEST_F(FaceListsTest, IgnoredFacesNewestFirst) {
  const std::int64_t first = face({axis(0)});
  const std::int64_t second = face({axis(0), std::nullopt, false, photo("hidden = 1")});
  const std::int64_t on_dup = face({axis(0), std::nullopt, false, photo("dup = 1")});
  sql("UPDATE faces SET ignored = 1");
  auto rows = list_ignored_faces(db(), 0, 60);
  ASSERT_TRUE(rows.ok());
  // The face on the hidden photo is listed, while the one on the photo marked dup is left out.
  EXPECT_EQ(ids_of(*rows), (std::vector<std::int64_t>{second, first}));
  EXPECT_NE(on_dup, 0);
  EXPECT_FLOAT_EQ((*rows)[0].w, 0.1f);
  EXPECT_EQ((*rows)[0].size, 100);
}

}  // namespace
}  // namespace moxel::index
