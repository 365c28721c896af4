/*
 * Checks who is suggested for a set of faces or for a whole group, using embeddings whose scores
 * are known beforehand. Faces and people are written through the fixture, then the suggestions are
 * read back and compared by person, name and score.
 */
#include "index/people/person_suggestions.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "people_fixture.hpp"

namespace moxel::index {
namespace {

// A unit vector whose similarity to (1, 0) is exactly `cosine`.
FaceEmbedding with_cosine(float cosine) { return {cosine, std::sqrt(1.0f - cosine * cosine)}; }

class SuggestionsTest : public testing::PeopleTest {};

TEST_F(SuggestionsTest, AtMostThreeNamedVisiblePeopleAtPointFourOrMore) {
  std::vector<std::int64_t> people;
  // Against the asked (1, 0) a score is the product of the first elements. 0.39 falls under 0.4,
  // and 0.41 passes but comes fourth behind 0.6, 0.5 and 0.45.
  for (float score : {0.41f, 0.6f, 0.39f, 0.45f, 0.5f}) {
    const std::int64_t id = person("P" + std::to_string(score), true);
    face({FaceEmbedding{score, 0.0f}, id, true});
    people.push_back(id);
  }
  const std::int64_t hidden = person("Hidden", true, true);
  face({FaceEmbedding{0.9f, 0.0f}, hidden, true});
  const std::int64_t unnamed = person(std::nullopt, true);
  face({FaceEmbedding{0.9f, 0.0f}, unnamed, true});
  const std::int64_t group = person(std::nullopt, false);
  const std::int64_t asked = face({FaceEmbedding{1.0f, 0.0f}, group, false});
  face({FaceEmbedding{0.9f, 0.0f}, group, true});

  // Id 12345 is no face here and is passed over without an error.
  auto got = suggest_people_for_faces(db(), std::vector<std::int64_t>{asked, 12345});
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].person_id, people[1]);
  EXPECT_EQ((*got)[0].score, 0.6f);
  EXPECT_EQ((*got)[1].person_id, people[4]);
  EXPECT_EQ((*got)[2].person_id, people[3]);
  EXPECT_EQ((*got)[2].name, "P0.450000");

  EXPECT_TRUE(suggest_people_for_faces(db(), std::vector<std::int64_t>{})->empty());
  EXPECT_TRUE(suggest_people_for_faces(db(), std::vector<std::int64_t>{999})->empty());
}

TEST_F(SuggestionsTest, AGroupIsNeverSuggestedForItsOwnFaces) {
  const std::int64_t ann = person("Ann", true);
  for (int i = 0; i < 3; ++i) face({with_cosine(1.0f), ann, true});
  const std::int64_t bea = person("Bea", true);
  // Ann's own faces match her group at 1.0 and would come before Bea's 0.8 if the group were not
  // left out.
  face({with_cosine(0.8f), bea, true});
  auto got = suggest_people_for_group(db(), ann);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].person_id, bea);
  EXPECT_EQ((*got)[0].name, "Bea");
}

}  // namespace
}  // namespace moxel::index
