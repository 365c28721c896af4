/*
 * Runs the edits a user can make to faces on a fixture database and reads the rows back. An edit
 * can touch faces, the people they belong to and the face_rejections that remember a refused
 * match, so the checks look at these together. Two rules recur: an unnamed, unconfirmed group goes
 * away with its last face while a named, confirmed person stays, and a moved face takes over its
 * new person's confirmed flag. Where an edit is refused or has nothing to do, rev() is compared
 * before and after to show that it did not move.
 */
#include "index/people/face_edits.hpp"

#include <gtest/gtest.h>

#include "people_fixture.hpp"

namespace moxel::index {
namespace {

using testing::axis;
using Ids = std::vector<std::int64_t>;

class FaceEditsTest : public testing::PeopleTest {
 protected:
  std::int64_t ignored_of(std::int64_t f) { return value("SELECT ignored FROM faces WHERE id = " + std::to_string(f)); }
  // Counts the face's rejections across people, so a test that drops one of two expects 1.
  std::int64_t rejections(std::int64_t f) {
    return value("SELECT COUNT(*) FROM face_rejections WHERE face_id = " + std::to_string(f));
  }
};

TEST_F(FaceEditsTest, EmptyListsChangeNothingButCannotStartAPerson) {
  const std::int64_t before = rev();
  for (auto edit : {mark_faces_ignored, unmark_faces_ignored, mark_faces_confirmed, reject_faces_from_person})
    EXPECT_TRUE(edit(db(), Ids{}).ok());
  // This test adds no person, yet the move succeeds, because an empty list leaves nothing to
  // assign. A real face sent to an unknown person is refused, as a later test shows.
  EXPECT_TRUE(move_faces_to_person(db(), Ids{}, 1).ok());
  EXPECT_EQ(rev(), before);
  auto started = start_person_from_faces(db(), Ids{}, std::string("Ann"));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), core::CoreError::db("no faces to start a person from"));
  EXPECT_EQ(core::error_display(started.error()), "database: no faces to start a person from");
}

TEST_F(FaceEditsTest, IgnoreTakeBackAndConfirm) {
  const std::int64_t group = person(std::nullopt, false);
  const std::int64_t only = face({axis(0), group, false});
  const std::int64_t named = person("Ann", true);
  const std::int64_t last = face({axis(1), named, true});
  // Stores Ann's summary while she has one face, so n is 1 before the edit and the check below can
  // tell an untouched summary from one rewritten to 0.
  recompute(named);
  // A repeated id does no harm. Ignoring also takes the faces off their people, which leaves both
  // without a face.
  ASSERT_TRUE(mark_faces_ignored(db(), Ids{only, last, only}).ok());
  EXPECT_FALSE(exists(group));
  EXPECT_TRUE(exists(named));
  EXPECT_EQ(value("SELECT n FROM people WHERE id = " + std::to_string(named)), 1);  // keeps its old summary
  EXPECT_EQ(ignored_of(last), 1);
  EXPECT_EQ(person_of(last), std::nullopt);
  // Taking the ignore back clears the flag but does not return the face to Ann; it stays without a
  // person.
  ASSERT_TRUE(unmark_faces_ignored(db(), Ids{last}).ok());
  EXPECT_EQ(ignored_of(last), 0);
  EXPECT_EQ(person_of(last), std::nullopt);

  const std::int64_t assigned = face({axis(1), named, false});
  // The face without a person is passed over, not refused, and the assigned one in the same call
  // is still confirmed.
  ASSERT_TRUE(mark_faces_confirmed(db(), Ids{assigned, last}).ok());
  EXPECT_EQ(confirmed_of(assigned), 1);
  EXPECT_EQ(confirmed_of(last), 0);
}

TEST_F(FaceEditsTest, MoveTakesTheTargetsFlagAndDropsItsRejection) {
  const std::int64_t ann = person("Ann", true);
  const std::int64_t group = person(std::nullopt, false);
  face({axis(1), group, false});
  const std::int64_t f = face({axis(0)});
  sql("UPDATE faces SET ignored = 1 WHERE id = " + std::to_string(f));
  // The face starts with two rejections, one for each person it will be moved to, so each move can
  // be seen to drop its own: 2, then 1, then 0.
  sql("INSERT INTO face_rejections VALUES (" + std::to_string(f) + ", " + std::to_string(ann) + "), (" +
      std::to_string(f) + ", " + std::to_string(group) + ")");
  ASSERT_TRUE(move_faces_to_person(db(), Ids{f}, ann).ok());
  EXPECT_EQ(person_of(f), ann);
  EXPECT_EQ(confirmed_of(f), 1);
  EXPECT_EQ(ignored_of(f), 0);
  EXPECT_EQ(rejections(f), 1);
  // The group is unconfirmed, so the flag the face took from Ann goes back from 1 to 0.
  ASSERT_TRUE(move_faces_to_person(db(), Ids{f}, group).ok());
  EXPECT_EQ(confirmed_of(f), 0);
  EXPECT_EQ(rejections(f), 0);

  const std::int64_t before = rev();
  auto refused = move_faces_to_person(db(), Ids{f}, 999);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), core::ErrorKind::NotFound);
  EXPECT_EQ(person_of(f), group);
  EXPECT_EQ(rev(), before);
}

TEST_F(FaceEditsTest, StartAPersonNewOrByName) {
  const std::int64_t ann = person("Ann", false);
  const Ids faces = {face({axis(0)}), face({axis(0)})};
  // The name is matched without regard to case or the spaces around it, so the faces join Ann and
  // no second person is started.
  auto joined = start_person_from_faces(db(), faces, std::string(" aNN "));
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(*joined, ann);
  EXPECT_EQ(confirmed_of(faces[0]), 0);  // Ann's own flag, unchanged
  EXPECT_EQ(text_value("SELECT name FROM people WHERE id = " + std::to_string(ann)), "Ann");

  // Without a name a new person is started even though the faces already belong to Ann, and it is
  // confirmed from the start, unlike a join, which keeps the existing flag.
  auto fresh = start_person_from_faces(db(), faces, std::nullopt);
  ASSERT_TRUE(fresh.ok());
  EXPECT_NE(*fresh, ann);
  EXPECT_EQ(person_of(faces[1]), *fresh);
  EXPECT_EQ(confirmed_of(faces[1]), 1);
  EXPECT_EQ(value("SELECT confirmed FROM people WHERE id = " + std::to_string(*fresh)), 1);
  // length() of NULL is NULL, while an empty name would give 0, so this shows that no name was
  // stored.
  EXPECT_EQ(maybe_value("SELECT length(name) FROM people WHERE id = " + std::to_string(*fresh)), std::nullopt);
  EXPECT_EQ(value("SELECT n FROM people WHERE id = " + std::to_string(*fresh)), 2);
}

TEST_F(FaceEditsTest, RejectTakesFacesOffAndRemembers) {
  const std::int64_t group = person(std::nullopt, false);
  const std::int64_t f = face({axis(0), group, true});
  const std::int64_t loose = face({axis(0)});
  // The loose face has no person to be rejected from, so it gets no rejection row, and the
  // repeated f is harmless.
  ASSERT_TRUE(reject_faces_from_person(db(), Ids{f, loose, f}).ok());
  EXPECT_EQ(person_of(f), std::nullopt);
  EXPECT_EQ(confirmed_of(f), 0);
  EXPECT_EQ(rejections(f), 0);  // the group went with its last face, and its rejections with it
  EXPECT_EQ(rejections(loose), 0);
  EXPECT_FALSE(exists(group));

  // Ann outlives her last face, so here the rejection row can be seen to stay.
  const std::int64_t ann = person("Ann", true);
  const std::int64_t g = face({axis(0), ann, true});
  ASSERT_TRUE(reject_faces_from_person(db(), Ids{g}).ok());
  EXPECT_EQ(rejections(g), 1);
  EXPECT_TRUE(exists(ann));
}

TEST_F(FaceEditsTest, SplitKeepsTheLargestGroupStartsPeopleAndUnassignsSmallOnes) {
  const std::int64_t group = person(std::nullopt, false);
  Ids five, four, two;
  // The three sets lie on different axes, so their similarity is 0 between sets and 1 within one,
  // and the split finds groups of 5, 4 and 2.
  for (int i = 0; i < 5; ++i) five.push_back(face({axis(0), group, false}));
  for (int i = 0; i < 4; ++i) four.push_back(face({axis(1), group, false}));
  for (int i = 0; i < 2; ++i) two.push_back(face({axis(2), group, false}));
  auto split = split_person(db(), group);
  ASSERT_TRUE(split.ok());
  // Counts the big parts, the one that keeps the old person and the one that starts a new one; the
  // pair is not counted.
  EXPECT_EQ(*split, 2u);
  for (auto f : five) {
    EXPECT_EQ(person_of(f), group);
    EXPECT_EQ(confirmed_of(f), 1);
  }
  const auto other = person_of(four[0]);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, group);
  for (auto f : four) EXPECT_EQ(person_of(f), other);
  EXPECT_EQ(value("SELECT confirmed FROM people WHERE id = " + std::to_string(*other)), 1);
  for (auto f : two) {
    EXPECT_EQ(person_of(f), std::nullopt);
    EXPECT_EQ(confirmed_of(f), 0);
  }

  // A confirmed person is never split; nor is a group that forms only one big part.
  const std::int64_t before = rev();
  EXPECT_EQ(*split_person(db(), group), 0u);
  const std::int64_t single = person(std::nullopt, false);
  // Four alike faces make one big part and the odd fifth is too small for another, so nothing is
  // written and the fifth keeps its person.
  for (int i = 0; i < 4; ++i) face({axis(3), single, false});
  face({axis(4), single, false});
  EXPECT_EQ(*split_person(db(), single), 0u);
  EXPECT_EQ(rev(), before);
  EXPECT_FALSE(split_person(db(), 999).ok());
}

TEST_F(FaceEditsTest, SplitLeavesAFaceThatChangedHandsWhereItWent) {
  const std::int64_t group = person(std::nullopt, false);
  const std::int64_t ann = person("Ann", true);
  Ids five, four;
  for (int i = 0; i < 5; ++i) five.push_back(face({axis(0), group, false}));
  for (int i = 0; i < 4; ++i) four.push_back(face({axis(1), group, false}));
  const Ids two = {face({axis(2), group, false}), face({axis(2), group, false})};
  // Stands for the user moving two faces while the split clusters: the write of the second
  // group starts a person, and before its faces are written one of them goes to Ann and one of
  // the small group's faces is ignored.
  sql("CREATE TEMP TRIGGER moved_meanwhile AFTER INSERT ON people BEGIN UPDATE faces SET person_id = " +
      std::to_string(ann) + " WHERE id = " + std::to_string(four[0]) + "; END");
  sql("CREATE TEMP TRIGGER ignored_meanwhile AFTER INSERT ON people BEGIN UPDATE faces SET person_id = NULL, "
      "ignored = 1 WHERE id = " +
      std::to_string(two[0]) + "; END");
  auto split = split_person(db(), group);
  ASSERT_TRUE(split.ok());
  // The count comes from the groups found, so the faces that moved away do not lower it.
  EXPECT_EQ(*split, 2u);
  EXPECT_EQ(person_of(four[0]), ann);
  EXPECT_EQ(person_of(two[0]), std::nullopt);
  EXPECT_EQ(ignored_of(two[0]), 1);
  const auto other = person_of(four[1]);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, group);
  // Three of the four: the one that went to Ann is not taken back.
  EXPECT_EQ(value("SELECT COUNT(*) FROM faces WHERE person_id = " + std::to_string(*other)), 3);
}

}  // namespace
}  // namespace moxel::index
