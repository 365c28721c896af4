#include "index/people/people_repair.hpp"

#include <gtest/gtest.h>

#include "index/people/face_edits.hpp"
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
    auto guard = db().lock();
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

}  // namespace
}  // namespace moxel::index
