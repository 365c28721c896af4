#include "index/people/people_repair.hpp"

#include <gtest/gtest.h>

#include "index/people/face_edits.hpp"
#include "index/people/face_grouping.hpp"
#include "index/people/person_edits.hpp"
#include "index/undo/undo_journal.hpp"
#include "index/undo/undo_recording.hpp"
#include "index/undo/undo_replay.hpp"
#include "people_fixture.hpp"

namespace moxel::index {
namespace {

using testing::axis;

class PeopleRepairTest : public testing::PeopleTest {
 protected:
  void SetUp() override {
    set_undo_journal_installer(undo_journal_installer());
    PeopleTest::SetUp();
  }
  core::Status hook(const std::vector<RowImagePair>& rows) {
    index::ConnectionGuard guard(db());
    return after_undo_people(guard.connection(), rows);
  }
  std::int64_t n_of(std::int64_t person_id) {
    return value("SELECT n FROM people WHERE id = " + std::to_string(person_id));
  }
};

TEST_F(PeopleRepairTest, RecomputesEveryPersonTheImagesNameAndBumpsTheRevision) {
  const std::int64_t a = person(std::nullopt, false);
  const std::int64_t b = person("Bea", true);
  face({axis(0), a});
  face({axis(0), b});
  face({axis(1), b});
  const std::int64_t before = rev();
  const std::string ida = std::to_string(a), idb = std::to_string(b);
  ASSERT_TRUE(hook({
                       {R"({"id":5,"person_id":)" + ida + "}", R"({"id":5,"person_id":null})"},
                       {std::nullopt, R"( {"id":)" + idb + R"(,"name":null} )"},
                       {"not json", R"({"person_id":"7"})"},
                       {R"({"person_id":99999999999999999999})", std::nullopt},
                   })
                  .ok());
  EXPECT_EQ(n_of(a), 1);
  EXPECT_EQ(n_of(b), 2);
  EXPECT_EQ(rev(), before + 1);
  ASSERT_TRUE(hook({}).ok());
  EXPECT_EQ(rev(), before + 2);
}

TEST_F(PeopleRepairTest, UndoingAMergeGivesBothPeopleFreshSummaries) {
  const std::int64_t a = person("Al", true);
  const std::int64_t b = person("Bea", true);
  for (int i = 0; i < 2; ++i) face({axis(0), a, true});
  face({axis(1), b, true});
  recompute(a);
  recompute(b);
  ASSERT_TRUE(with_undo(db(), label_assign_group(std::string("Al"), std::string("Bea")), false, [&] {
                return join_people(db(), a, b);
              }).ok());
  EXPECT_FALSE(exists(a));
  EXPECT_EQ(n_of(b), 3);
  const std::int64_t before = rev();
  auto undone = undo_last_action(db());
  ASSERT_TRUE(undone.ok()) << undone.error().detail();
  ASSERT_TRUE(*undone);
  EXPECT_TRUE(exists(a));
  EXPECT_EQ(n_of(a), 2);
  EXPECT_EQ(n_of(b), 1);
  EXPECT_GT(value("SELECT length(centroid) FROM people WHERE id = " + std::to_string(a)), 0);
  // The step touched people, faces and rejections' neighbours: one bump per table replayed.
  EXPECT_GE(rev(), before + 2);
}

// A split by naming chosen faces, then a merge by giving the new person her name: each edit is
// followed by a regroup outside its undo step, which here also places a face found meanwhile. The
// merge's regroup may run before its undo (the usual order) or after it (an Undo clicked at once);
// either way both undos go through and she has her faces again.
TEST_F(PeopleRepairTest, SplitAndMergeByNameUndoWhereverTheMergesRegroupFalls) {
  for (const bool regroup_after_undo : {false, true}) {
    SCOPED_TRACE(regroup_after_undo ? "the regroup after the merge's undo" : "the regroup before the merge's undo");
    sql("DELETE FROM faces; DELETE FROM people;");
    const std::int64_t mary = person("Mary", true);
    std::vector<std::int64_t> hers;
    hers.reserve(5);
    for (int i = 0; i < 5; ++i) hers.push_back(face({axis(0), mary, true}));
    recompute(mary);
    const std::int64_t lone = face({axis(0)});  // placed on her, unconfirmed, by the first regroup
    const std::int64_t other = face({axis(1)});
    for (int i = 0; i < 2; ++i) face({axis(1)});  // a group of its own
    auto regroup = [&] {
      auto grouped = group_unconfirmed_faces(db());
      ASSERT_TRUE(grouped.ok()) << grouped.error().detail();
      EXPECT_EQ(*grouped, GroupingOutcome::Done);
    };
    auto faces_of = [&](std::int64_t who) {
      return text_value(
          "SELECT json_group_array(json_array(id, confirmed)) FROM (SELECT * FROM faces WHERE "
          "person_id = " +
          std::to_string(who) + " ORDER BY id)");
    };
    regroup();
    ASSERT_EQ(person_of(lone), mary);
    const std::optional<std::int64_t> group = person_of(other);
    ASSERT_TRUE(group);
    const std::string whole = faces_of(mary);

    const std::vector<std::int64_t> chosen = {hers[0], hers[1]};
    auto bob = with_undo(db(), "split", false, [&] { return start_person_from_faces(db(), chosen, "Bob"); });
    ASSERT_TRUE(bob.ok()) << bob.error().detail();
    regroup();
    auto merged = with_undo(db(), "merge", false, [&] { return set_person_name(db(), *bob, "mary"); });
    ASSERT_TRUE(merged.ok()) << merged.error().detail();
    EXPECT_EQ(*merged, mary);
    const std::int64_t found = face({axis(1)});
    if (!regroup_after_undo) regroup();
    auto unmerged = undo_last_action(db());
    ASSERT_TRUE(unmerged.ok()) << unmerged.error().detail();
    ASSERT_TRUE(*unmerged);
    EXPECT_EQ((*unmerged)->label, "merge");
    EXPECT_EQ(person_of(hers[0]), *bob);
    if (regroup_after_undo) regroup();
    EXPECT_EQ(person_of(found), group);
    auto unsplit = undo_last_action(db());
    ASSERT_TRUE(unsplit.ok()) << unsplit.error().detail();
    ASSERT_TRUE(*unsplit);
    EXPECT_EQ((*unsplit)->label, "split");
    EXPECT_FALSE(exists(*bob));
    EXPECT_EQ(faces_of(mary), whole);
  }
}

// A merge takes the newest person away; a group the analysis finds before the merge is undone must
// not be given that person's id, or the undo would find the id taken and refuse.
TEST_F(PeopleRepairTest, AGroupFoundAfterAMergeLeavesTheMergedPersonsIdToItsUndo) {
  const std::int64_t mary = person("Mary", true);
  for (int i = 0; i < 2; ++i) face({axis(0), mary, true});
  const std::int64_t bob = person("Bob", true);
  face({axis(1), bob, true});
  recompute(mary);
  recompute(bob);
  ASSERT_TRUE(with_undo(db(), "merge", false, [&] { return join_people(db(), bob, mary); }).ok());
  ASSERT_FALSE(exists(bob));
  const std::int64_t stranger = face({axis(2)});
  for (int i = 0; i < 2; ++i) face({axis(2)});
  auto grouped = group_unconfirmed_faces(db());
  ASSERT_TRUE(grouped.ok()) << grouped.error().detail();
  const std::optional<std::int64_t> found = person_of(stranger);
  ASSERT_TRUE(found);
  EXPECT_NE(*found, bob);
  auto undone = undo_last_action(db());
  ASSERT_TRUE(undone.ok()) << undone.error().detail();
  ASSERT_TRUE(*undone);
  EXPECT_TRUE(exists(bob));
  EXPECT_TRUE(exists(*found));
}

}  // namespace
}  // namespace moxel::index
