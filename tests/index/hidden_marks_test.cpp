/*
 * Checks how hiding and unhiding photos changes their hidden mark, their picks and the active
 * filters. Each test starts with two visible photos in a library folder and one in a source
 * folder, whose mark is a separate value that neither call may change. All three are picked, so a
 * test can see which picks a call removes.
 */
#include <gtest/gtest.h>

#include "index/hidden_marks.hpp"
#include "library_fixture.hpp"

namespace moxel::index {
namespace {

class HiddenMarksTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    const auto lib = add_folder_row("/lib");
    const auto source = add_folder_row("/src", "source");
    visible_ = add_photo(lib, "/lib/a", 1);
    second_ = add_photo(lib, "/lib/b", 1);
    in_source_ = add_photo(source, "/src/a", 1);
    for (auto id : {visible_, second_, in_source_})
      sql("INSERT INTO picks(photo_id, picked_at) VALUES (" + std::to_string(id) + ", 1)");
  }
  std::int64_t mark(std::int64_t id) { return value("SELECT hidden FROM photos WHERE id = " + std::to_string(id)); }
  std::int64_t picks() { return value("SELECT COUNT(*) FROM picks"); }

  std::int64_t visible_ = 0, second_ = 0, in_source_ = 0;
};

TEST_F(HiddenMarksTest, HidingCountsOnlyVisiblePhotosAndDropsEveryPick) {
  // The source photo loses its pick too, though it is not counted and keeps its mark: 3 picks
  // become 1.
  EXPECT_EQ(*mark_photos_hidden(db(), {visible_, in_source_}), 1);
  EXPECT_EQ(mark(visible_), kHiddenByUser);
  EXPECT_EQ(mark(in_source_), kHiddenSourceNew);
  EXPECT_EQ(picks(), 1);
  sql("INSERT INTO picks(photo_id, picked_at) VALUES (" + std::to_string(visible_) + ", 2)");
  // Hiding a photo that is hidden already returns 0, yet still removes the pick added since.
  EXPECT_EQ(*mark_photos_hidden(db(), {visible_}), 0);
  EXPECT_EQ(picks(), 1);
  EXPECT_EQ(*mark_photos_hidden(db(), {}), 0);
}

TEST_F(HiddenMarksTest, UnhidingMovesOnlyUserHiddenPhotosAndPicksStayGone) {
  ASSERT_TRUE(mark_photos_hidden(db(), {visible_}).ok());
  // Of the three, only visible_ was hidden by the user; second_ was never hidden and in_source_
  // has the source mark.
  EXPECT_EQ(*mark_photos_unhidden(db(), {visible_, second_, in_source_}), 1);
  EXPECT_EQ(mark(visible_), kHiddenVisible);
  EXPECT_EQ(mark(in_source_), kHiddenSourceNew);
  EXPECT_EQ(value("SELECT COUNT(*) FROM picks WHERE photo_id = " + std::to_string(visible_)), 0);
}

TEST_F(HiddenMarksTest, CountLeavesOutMissingFilesButTheTestReportsThem) {
  ASSERT_TRUE(mark_photos_hidden(db(), {visible_, second_}).ok());
  sql("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(second_));
  EXPECT_EQ(*count_hidden(db()), 1);
  // The result leaves out the source photo and does not follow the order of the ids passed in.
  EXPECT_EQ(*hidden_ids_among(db(), {second_, in_source_, visible_}), (std::vector<std::int64_t>{visible_, second_}));
  EXPECT_TRUE(hidden_ids_among(db(), {})->empty());
}

TEST_F(HiddenMarksTest, HidingTheLastTaggedPhotoDropsTheUserTagFilter) {
  sql("INSERT INTO user_tags(photo_id, tag) VALUES (" + std::to_string(visible_) + ", 'trip')");
  // Two filters are active. Once the tag filter goes, search_hits holds both text hits, the hidden
  // photo included.
  sql("INSERT INTO filter_state(name, value) VALUES ('utag', 'tag:trip'), ('text', NULL)");
  sql("INSERT INTO utag_hits(photo_id) VALUES (" + std::to_string(visible_) + ")");
  sql("INSERT INTO text_hits(photo_id) VALUES (" + std::to_string(visible_) + "), (" + std::to_string(second_) + ")");
  ASSERT_TRUE(mark_photos_hidden(db(), {visible_}).ok());
  EXPECT_EQ(value("SELECT COUNT(*) FROM filter_state WHERE name = 'utag'"), 0);
  EXPECT_EQ(ids("SELECT photo_id FROM search_hits ORDER BY photo_id"), (std::vector<std::int64_t>{visible_, second_}));
}

TEST_F(HiddenMarksTest, SwitchIsSharedAndStartsOff) {
  EXPECT_FALSE(db().show_hidden());
  set_show_hidden_db(db(), true);
  EXPECT_TRUE(db().show_hidden());
}

}  // namespace
}  // namespace moxel::index
