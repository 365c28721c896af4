/*
 * Checks how a face is given to a confirmed person, from the bare decision to the database write.
 * The first test feeds made-up scores to the decision rule. The others store faces through the
 * fixture, then check which confirmed faces are loaded for comparison, which faces get a person,
 * and when the revision moves. One test keeps a cache across calls and changes the rows beneath
 * it, so that stale comparison data would show up as a wrong placement.
 */
#include "index/people/face_placing.hpp"

#include <gtest/gtest.h>

#include "index/people/face_loaders.hpp"
#include "people_fixture.hpp"

namespace moxel::index {
namespace {

using testing::FaceSpec;
using testing::PeopleTest;

// One embedding per person: its score for the face (1, 0) is its first element, exactly.
FaceEmbedding scoring(float score) { return {score, 0.0f}; }

TEST(PlacementTest, ScoreAndMarginRule) {
  struct Case {
    const char* name;
    std::vector<float> scores;  // one candidate person (ids 1, 2, …) per score
    std::vector<std::int64_t> rejected;
    std::optional<std::int64_t> placed;
  };
  // The best score must reach 0.5 and lead the runner-up by at least 0.05. So 0.8 against 0.77
  // fails on its lead of 0.03, however high both are, while a lone person needs only the score.
  // Rejected people drop out before the comparison: with person 1 rejected, 0.6 has no rival left
  // and person 2 is chosen.
  const Case cases[] = {
      {"lone person at exactly 0.5", {0.5f}, {}, 1},
      {"lone person at 0.499", {0.499f}, {}, std::nullopt},
      {"0.5 ahead of 0.45 (margin 0.05)", {0.5f, 0.45f}, {}, 1},
      {"margin 0.049", {0.5f, 0.451f}, {}, std::nullopt},
      {"0.8 against 0.77", {0.8f, 0.77f}, {}, std::nullopt},
      {"runner-up first in the list", {0.3f, 0.9f}, {}, 2},
      {"the only person rejected", {0.9f}, {1}, std::nullopt},
      {"the better one rejected, judged against the other alone", {0.9f, 0.6f}, {1}, 2},
      {"nobody to place with", {}, {}, std::nullopt},
  };
  const FaceEmbedding face{1.0f, 0.0f};
  for (const Case& c : cases) {
    std::vector<PersonEmbeddings> candidates;
    for (std::size_t i = 0; i < c.scores.size(); ++i)
      candidates.push_back({static_cast<std::int64_t>(i + 1), {scoring(c.scores[i])}});
    RejectionMap rejections;
    // Without rejections the map has no entry for face 7 at all, so the rule also has to cope with
    // a missing key.
    if (!c.rejected.empty()) rejections[7] = c.rejected;
    rejections[8] = {1, 2};  // another face's rejections do not count
    EXPECT_EQ(confident_person_for_face(face, 7, candidates, rejections), c.placed) << c.name;
  }
}

class PlacingTest : public PeopleTest {};

TEST_F(PlacingTest, ConfirmedPeopleAreLoadedTrimmedAndThinned) {
  struct Case {
    int faces;
    std::size_t kept;
  };
  // Ten or more faces are cut to about 85 percent, then thinned to at most 200: 10 gives 8.5 and
  // keeps 9, 20 keeps 17, 236 keeps 201 and is thinned to 200. Nine faces are too few to trim.
  const Case cases[] = {{9, 9}, {10, 9}, {20, 17}, {236, 200}, {1000, 200}};
  std::vector<std::int64_t> ids;
  sql("BEGIN");  // one commit for the many rows
  for (const Case& c : cases) ids.push_back(confirmed_person("P" + std::to_string(c.faces), testing::axis(0), c.faces));
  const std::int64_t hidden = person("Hidden", true, true);
  face({testing::axis(1), hidden, true});
  const std::int64_t unnamed = person(std::nullopt, true);
  face({testing::axis(2), unnamed, true});
  face({testing::axis(2), unnamed, false});  // an unconfirmed face is never loaded
  // This face is confirmed but its person is not, and both are required, so the group must not be
  // loaded.
  const std::int64_t group = person(std::nullopt, false);
  face({testing::axis(3), group, true});
  sql("COMMIT");

  index::ConnectionGuard guard(db());
  auto all = confirmed_person_embeddings(guard.connection(), false);
  ASSERT_TRUE(all.ok());
  // The five named people, the hidden one and the unnamed one, in the order they were created.
  ASSERT_EQ(all->size(), 7u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ((*all)[i].person_id, ids[i]);
    EXPECT_EQ((*all)[i].face_embeddings.size(), cases[i].kept) << cases[i].faces;
  }
  EXPECT_EQ((*all)[5].person_id, hidden);
  EXPECT_EQ((*all)[6].person_id, unnamed);
  EXPECT_EQ((*all)[6].face_embeddings.size(), 1u);
  // With true, the hidden and the unnamed person are left out, and only the five visible named
  // people remain.
  auto named = confirmed_person_embeddings(guard.connection(), true);
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->size(), 5u);
}

TEST_F(PlacingTest, PlacesOnlyClearMatchesUnconfirmedAndMovesTheRevision) {
  const std::int64_t ann = confirmed_person("Ann", testing::axis(0), 3);
  const std::int64_t near_ann = face({testing::axis(0)});
  const std::int64_t unlike = face({testing::axis(1)});
  const std::int64_t rejected = face({testing::axis(0)});
  sql("INSERT INTO face_rejections VALUES (" + std::to_string(rejected) + ", " + std::to_string(ann) + ")");
  const std::int64_t art = face({testing::axis(0)});
  sql("UPDATE faces SET art = 1 WHERE id = " + std::to_string(art));
  const std::int64_t ignored = face({testing::axis(0)});
  sql("UPDATE faces SET ignored = 1 WHERE id = " + std::to_string(ignored));
  // As clear a match for Ann as near_ann, but left out of the list passed below, so it must stay
  // without a person until a call without a list.
  const std::int64_t not_listed = face({testing::axis(0)});
  // Read after the setup, so that only the steps made by the placing are counted.
  const std::int64_t before = rev();

  auto placed = assign_new_faces(db(), std::vector<std::int64_t>{near_ann, unlike, rejected, art, ignored});
  ASSERT_TRUE(placed.ok());
  EXPECT_EQ(*placed, 1u);
  EXPECT_EQ(person_of(near_ann), ann);
  // An automatic placement leaves the face unconfirmed, so it does not join the confirmed faces
  // that later faces are compared with.
  EXPECT_EQ(confirmed_of(near_ann), 0);
  for (std::int64_t f : {unlike, rejected, art, ignored, not_listed}) EXPECT_EQ(person_of(f), std::nullopt) << f;
  EXPECT_EQ(rev(), before + 1);
  // Ann's stored count follows the placement: three confirmed faces plus near_ann.
  EXPECT_EQ(value("SELECT n FROM people WHERE id = " + std::to_string(ann)), 4);

  // Nothing left to place: no revision step.
  auto again = assign_new_faces(db(), std::vector<std::int64_t>{unlike});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(rev(), before + 1);
  // An empty list means no faces at all, unlike std::nullopt below. Were the two treated alike,
  // this call would already place not_listed.
  EXPECT_EQ(*assign_new_faces(db(), std::vector<std::int64_t>{}), 0u);
  // Without a list every face without a person is considered.
  EXPECT_EQ(*assign_new_faces(db(), std::nullopt), 1u);
  EXPECT_EQ(person_of(not_listed), ann);
}

// The confirmed faces kept between placings are read again after any change to them or to their
// people, whoever writes it: each change below is a plain statement, as another program's would be.
TEST_F(PlacingTest, TheKeptConfirmedFacesFollowEveryChangeToThem) {
  struct Case {
    const char* name;
    std::string change;  // ANN and BOB stand for the two people's ids
    bool probe_on_new_axis;
    bool placed_with_bob;  // else with nobody
  };
  const Case cases[] = {
      {"confirmed faces of Bob's on a new axis", "", true, true},
      {"Ann no longer confirmed", "UPDATE people SET confirmed = 0 WHERE id = ANN", false, false},
      {"Ann deleted", "DELETE FROM people WHERE id = ANN", false, false},
      {"Ann's faces unconfirmed", "UPDATE faces SET confirmed = 0 WHERE person_id = ANN", false, false},
      {"Ann's faces given to Bob", "UPDATE faces SET person_id = BOB WHERE person_id = ANN", false, true},
  };
  ConfirmedPeopleCache cache;
  std::size_t next_axis = 0;
  for (const Case& c : cases) {
    const std::size_t axis = next_axis;
    // Three fresh axes for each case keep the people left over from earlier cases from matching
    // this case's probe. The five cases use axes 0 to 14 of the 32.
    next_axis += 3;
    const std::int64_t ann = confirmed_person("Ann", testing::axis(axis, 32), 3);
    const std::int64_t bob = confirmed_person("Bob", testing::axis(axis + 1, 32), 3);
    // Runs a placing with the shared cache before the change, so that the next one meets a cache
    // already used with the old rows.
    ASSERT_TRUE(assign_new_faces(db(), std::vector<std::int64_t>{}, cache).ok()) << c.name;
    if (c.change.empty()) {
      // No confirmed face lay on this axis before, so the probe can reach Bob only if these three
      // new faces are read.
      for (int i = 0; i < 3; ++i) face({testing::axis(axis + 2, 32), bob, true});
    } else {
      std::string change = c.change;
      // Replaces the first occurrence of each word, which is enough because no statement names a
      // person twice. The length 3 fits both words.
      for (const auto& [word, id] : {std::pair{"ANN", ann}, std::pair{"BOB", bob}})
        if (const auto at = change.find(word); at != std::string::npos) change.replace(at, 3, std::to_string(id));
      sql(change);
    }
    // Except in the first case, the probe lies on Ann's axis, where outdated faces would still
    // place it with her. It is added after the change, so the change itself cannot touch it.
    const std::int64_t probe = face({testing::axis(c.probe_on_new_axis ? axis + 2 : axis, 32)});
    ASSERT_TRUE(assign_new_faces(db(), std::vector<std::int64_t>{probe}, cache).ok()) << c.name;
    EXPECT_EQ(person_of(probe), c.placed_with_bob ? std::optional<std::int64_t>(bob) : std::nullopt) << c.name;
  }
}

TEST_F(PlacingTest, NoConfirmedPersonPlacesNothing) {
  const std::int64_t group = person(std::nullopt, false);
  // Identical to the loose face, but an unconfirmed face of an unconfirmed group gives nothing to
  // place with.
  face({testing::axis(0), group, false});
  const std::int64_t loose = face({testing::axis(0)});
  auto placed = assign_new_faces(db(), std::nullopt);
  ASSERT_TRUE(placed.ok());
  EXPECT_EQ(*placed, 0u);
  EXPECT_EQ(person_of(loose), std::nullopt);
}

}  // namespace
}  // namespace moxel::index
