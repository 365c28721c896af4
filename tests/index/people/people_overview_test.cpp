/*
 * Checks the figures and cards of the people overview: the totals, the order of the People, Hidden
 * and Groups views, and the sample faces on a card. The tests build people whose faces lie on
 * chosen axes, so that likeness is exactly 1 or 0, then read the view and compare ids in order.
 * Hidden, missing and duplicate photos are mixed in to show which faces each figure leaves out.
 */
#include "index/people/people_overview.hpp"

#include <gtest/gtest.h>

#include "people_fixture.hpp"

namespace moxel::index {
namespace {

using testing::axis;

class OverviewTest : public testing::PeopleTest {
 protected:
  // On a failed query this records the error and returns an empty list, so the caller's comparison
  // fails without reading rows that are not there.
  std::vector<std::int64_t> card_ids(FaceView view) {
    auto rows = face_people_rows(db(), view);
    EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error().detail());
    std::vector<std::int64_t> ids;
    if (rows.ok())
      for (const auto& row : *rows) ids.push_back(row.id);
    return ids;
  }
  // `photos` faces of one group, each on a photo of its own.
  std::int64_t group_on(int photos, std::size_t axis_index) {
    const std::int64_t id = person(std::nullopt, false);
    for (int i = 0; i < photos; ++i) face({axis(axis_index), id});
    // person() writes an empty centroid and n = 0, and face() leaves both alone, so the summary is
    // rebuilt once the faces are in.
    recompute(id);
    return id;
  }
};

TEST_F(OverviewTest, CountsPeopleFacesAndTheRevision) {
  const std::int64_t ann = confirmed_person("Ann", axis(0), 2);
  face({axis(0), ann, false, photo("hidden = 1")});   // unchecked, on a hidden photo: still counted
  face({axis(0), ann, false, photo("missing = 1")});  // not on a present photo
  person(std::nullopt, false);
  person("Hid", true, true);
  person(std::nullopt, true, true);
  face({axis(1)});
  const std::int64_t art = face({axis(1)});
  // An art face belongs to nobody either, but is kept out of `unsorted`, which stays at 1.
  sql("UPDATE faces SET art = 1 WHERE id = " + std::to_string(art));
  for (int i = 0; i < 3; ++i) sql("UPDATE faces SET ignored = 1 WHERE id = " + std::to_string(face({axis(2)})));
  sql("UPDATE face_meta SET rev = 7");
  auto counts = people_counts(db());
  ASSERT_TRUE(counts.ok());
  // The group has no faces at all and is still counted.
  EXPECT_EQ(counts->groups, 1);
  EXPECT_EQ(counts->people, 1);
  EXPECT_EQ(counts->unsorted, 1);
  // Two hidden people, one named and one not, plus three ignored faces make 5.
  EXPECT_EQ(counts->hidden, 5);
  EXPECT_EQ(counts->unchecked, 1);
  EXPECT_EQ(counts->rev, 7);
}

// Bob leads because of his unchecked face. Alice and alice compare equal without case, so the
// lower id goes first, and Élise follows Zed because her first letter sorts after the plain
// letters.
TEST_F(OverviewTest, PeopleViewPutsUncheckedFirstThenLowerCaseNameThenId) {
  const std::int64_t alice = confirmed_person("Alice", axis(0));
  const std::int64_t bob = confirmed_person("bob", axis(1));
  face({axis(1), bob, false});
  const std::int64_t alice2 = confirmed_person("alice", axis(2));
  const std::int64_t elise = confirmed_person("Élise", axis(3));
  const std::int64_t zed = confirmed_person("Zed", axis(4));
  // Her only face is on a duplicate photo, so she gets no card.
  const std::int64_t unseen = confirmed_person("Unseen", axis(5), 0);
  face({axis(5), unseen, true, photo("dup = 1")});
  EXPECT_EQ(card_ids(FaceView::People), (std::vector<std::int64_t>{bob, alice, alice2, zed, elise}));
  auto rows = face_people_rows(db(), FaceView::People);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows)[0].unchecked, 1);
  EXPECT_EQ((*rows)[0].faces, 2);
}

// The hidden person with three faces precedes the one with a single face, despite the higher id.
TEST_F(OverviewTest, HiddenViewByFaceCountAndGroupsByTierThenPhotos) {
  const std::int64_t one = person("One", true, true);
  face({axis(0), one, true});
  const std::int64_t three = person(std::nullopt, true, true);
  for (int i = 0; i < 3; ++i) face({axis(1), three, true});
  EXPECT_EQ(card_ids(FaceView::Hidden), (std::vector<std::int64_t>{three, one}));

  // 1,000 visible faces make the small-group bound 5.
  sql("BEGIN");
  // The tier outranks the photo count: `big` reaches the bound with 5 photos, `small_suggested`
  // has only 2 but resembles Dora, and `small` comes last with 4 because it resembles nobody.
  const std::int64_t big = group_on(5, 2);
  const std::int64_t small_suggested = group_on(2, 3);
  const std::int64_t small = group_on(4, 4);
  confirmed_person("Dora", axis(3), 3);
  const std::int64_t filler_photo = photo();
  // Tops the table up to exactly 1000: 4 faces of hidden people, 5, 2 and 4 in the groups and
  // Dora's 3 leave 982 to add. They have no person, so they form no card.
  for (int i = 0; i < 1000 - 4 - 5 - 2 - 4 - 3; ++i) face({axis(6), std::nullopt, false, filler_photo});
  sql("COMMIT");
  EXPECT_EQ(value("SELECT COUNT(*) FROM faces"), 1000);
  EXPECT_EQ(card_ids(FaceView::Groups), (std::vector<std::int64_t>{big, small_suggested, small}));
  auto rows = face_people_rows(db(), FaceView::Groups);
  ASSERT_TRUE(rows.ok());
  ASSERT_TRUE((*rows)[1].suggestion);
  EXPECT_EQ((*rows)[1].suggestion->name, "Dora");
  EXPECT_FALSE((*rows)[0].suggestion);
}

TEST_F(OverviewTest, CardSamplesCoverAndMixedFlag) {
  const std::int64_t group = person(std::nullopt, false);
  std::vector<std::int64_t> faces;
  faces.reserve(8);
  // Eight faces use up all eight axes of the default length; a ninth index would write past the
  // vector.
  for (int i = 0; i < 8; ++i)
    faces.push_back(face(
        {axis(static_cast<std::size_t>(i)), group, false, std::nullopt, 1.0f, 0.1f + 0.01f * static_cast<float>(i)}));
  // Belongs to the group but is on a hidden photo, so the card still says 8 faces.
  const std::int64_t hidden_face = face({axis(0), group, false, photo("hidden = 1")});
  recompute(group);
  // Reads the view afresh after each change of cover. The group is the only person, so the first
  // row is its card.
  auto card = [&] {
    auto rows = face_people_rows(db(), FaceView::Groups);
    EXPECT_TRUE(rows.ok() && rows->size() == 1u);
    return rows->front();
  };
  PersonRow row = card();
  EXPECT_EQ(row.samples.size(), 6u);
  EXPECT_FALSE(row.custom_cover);
  EXPECT_EQ(row.faces, 8);
  EXPECT_TRUE(row.looks_mixed);  // eight unlike faces: every pair is far apart

  // Six samples out of eight faces leave two unpicked; either serves as a cover from outside the
  // samples.
  auto not_picked = std::find_if(faces.begin(), faces.end(), [&](std::int64_t f) {
    return std::find(row.samples.begin(), row.samples.end(), f) == row.samples.end();
  });
  ASSERT_NE(not_picked, faces.end());
  sql("UPDATE people SET cover_face = " + std::to_string(*not_picked) + " WHERE id = " + std::to_string(group));
  PersonRow covered = card();
  EXPECT_TRUE(covered.custom_cover);
  // The cover is put in front of the six automatic samples, making 7.
  EXPECT_EQ(covered.samples.size(), 7u);
  EXPECT_EQ(covered.samples.front(), *not_picked);

  // A cover already among the samples moves to the front without being repeated, so there are
  // still 6.
  sql("UPDATE people SET cover_face = " + std::to_string(row.samples[3]) + " WHERE id = " + std::to_string(group));
  PersonRow moved = card();
  EXPECT_EQ(moved.samples.size(), 6u);
  EXPECT_EQ(moved.samples.front(), row.samples[3]);

  // A cover that cannot be shown is passed over, and the card falls back to the same samples in
  // the same order as at first.
  sql("UPDATE people SET cover_face = " + std::to_string(hidden_face) + " WHERE id = " + std::to_string(group));
  PersonRow ignored = card();
  EXPECT_FALSE(ignored.custom_cover);
  EXPECT_EQ(ignored.samples, row.samples);
}

}  // namespace
}  // namespace moxel::index
