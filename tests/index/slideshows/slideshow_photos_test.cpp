/*
 * Edits the photo list of a slideshow and checks what it plays. Changes go through the slideshow
 * calls, while the results are mostly read straight from the slideshow_photos table, so gaps in
 * the positions and photos that are not played remain visible. A slideshow made by hand plays its
 * stored list; a live one plays the newest matches in the library at the moment it is asked. Each
 * test starts with an empty slideshow, five photos and a video.
 */
#include "index/slideshows/slideshow_photos.hpp"

#include <gtest/gtest.h>

#include <map>

#include "library_fixture.hpp"

namespace moxel::index {
namespace {

using Ids = std::vector<std::int64_t>;

class SlideshowPhotosTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    lib_ = add_folder_row("/lib");
    // All photos share one date, so date order cannot explain an expected list; the live test
    // gives them distinct dates itself.
    for (const char* name : {"x", "y", "z", "a", "b"}) photo_[name] = add_photo(lib_, std::string("/lib/") + name, 100);
    video_ = add_photo(lib_, "/lib/v.mp4", 100, 1);
    show_ = create_slideshow_db(db(), "Show", false, std::nullopt, Ids{})->id;
  }
  std::int64_t p(const char* name) { return photo_.at(name); }
  Ids ps(std::initializer_list<const char*> names) {
    Ids out;
    for (const char* n : names) out.push_back(p(n));
    return out;
  }
  // Reads the table directly, so missing photos that slideshow_photo_ids skips are still listed.
  Ids listed() {
    return ids("SELECT photo_id FROM slideshow_photos WHERE slideshow_id = " + std::to_string(show_) +
               " ORDER BY position");
  }
  // Kept apart from listed() because two lists with the same order can differ in their gaps, such
  // as 0, 2 against 0, 1.
  Ids positions() {
    return ids("SELECT position FROM slideshow_photos WHERE slideshow_id = " + std::to_string(show_) +
               " ORDER BY position");
  }
  // Replaces the whole list, so each case starts afresh. A failed ASSERT here leaves this helper
  // but does not stop the calling test.
  void set_list(std::initializer_list<const char*> names) {
    ASSERT_TRUE(slideshow_replace_db(db(), show_, ps(names)).ok());
  }

  std::int64_t lib_ = 0, video_ = 0, show_ = 0;
  std::map<std::string, std::int64_t> photo_;
};

TEST_F(SlideshowPhotosTest, AddAtAPosition) {
  struct Case {
    std::initializer_list<const char*> before;
    std::initializer_list<const char*> added;
    std::optional<std::uint64_t> at;
    std::initializer_list<const char*> after;
  };
  // A position past the end, 10 in a list of three, means the end. In the third row y is already
  // listed and keeps its place, so just a goes in at 0. Without a position the photos are appended
  // in the order given, b before a.
  const Case cases[] = {
      {{"x", "y", "z"}, {"a", "b"}, 1, {"x", "a", "b", "y", "z"}},
      {{"x", "y", "z"}, {"a"}, 10, {"x", "y", "z", "a"}},
      {{"x", "y"}, {"y", "a"}, 0, {"a", "x", "y"}},
      {{"x", "y"}, {"b", "a"}, std::nullopt, {"x", "y", "b", "a"}},
  };
  for (const auto& c : cases) {
    set_list(c.before);
    ASSERT_TRUE(slideshow_add_db(db(), show_, ps(c.added), c.at).ok());
    EXPECT_EQ(listed(), ps(c.after));
    // Positions must run from 0 without gaps after each case, whether the photos were inserted or
    // appended.
    Ids consecutive;
    for (std::size_t i = 0; i < c.after.size(); ++i) consecutive.push_back(static_cast<std::int64_t>(i));
    EXPECT_EQ(positions(), consecutive);
  }
}

TEST_F(SlideshowPhotosTest, VideosAndUnknownIdsAreNeverAddedButAPositionStillRenumbers) {
  set_list({"x", "y", "z"});
  // Removing a photo leaves its position unused; the rows after it are not moved up.
  ASSERT_TRUE(slideshow_remove_db(db(), show_, ps({"y"})).ok());
  EXPECT_EQ(positions(), (Ids{0, 2}));
  // The call succeeds although nothing can be added, and without a position the gap stays.
  ASSERT_TRUE(slideshow_add_db(db(), show_, Ids{video_, 9999}, std::nullopt).ok());
  EXPECT_EQ(positions(), (Ids{0, 2}));
  ASSERT_TRUE(slideshow_add_db(db(), show_, ps({"a"}), std::nullopt).ok());  // after the highest position
  EXPECT_EQ(positions(), (Ids{0, 2, 3}));
  // Nothing is added here either, but giving a position renumbers the list, 0, 2, 3 becoming 0, 1,
  // 2.
  ASSERT_TRUE(slideshow_add_db(db(), show_, Ids{video_}, 0).ok());
  EXPECT_EQ(listed(), ps({"x", "z", "a"}));
  EXPECT_EQ(positions(), (Ids{0, 1, 2}));
}

TEST_F(SlideshowPhotosTest, ReorderReplaceAndRemove) {
  set_list({"x", "y", "z"});
  // y is not named, so it follows the named photos instead of dropping out.
  ASSERT_TRUE(slideshow_reorder_db(db(), show_, ps({"z", "x"})).ok());
  EXPECT_EQ(listed(), ps({"z", "x", "y"}));
  // Spreads the positions to 0, 10, 20 so that the renumbering by the next call can be seen. Its
  // id is not in the list, so the order stays.
  sql("UPDATE slideshow_photos SET position = position * 10");
  ASSERT_TRUE(slideshow_reorder_db(db(), show_, Ids{9999}).ok());
  EXPECT_EQ(listed(), ps({"z", "x", "y"}));
  EXPECT_EQ(positions(), (Ids{0, 1, 2}));
  ASSERT_TRUE(slideshow_replace_db(db(), show_, Ids{}).ok());
  EXPECT_TRUE(listed().empty());
}

TEST_F(SlideshowPhotosTest, AChangeToASlideshowThatIsGoneIsRefusedAndChangesNothing) {
  set_list({"x"});
  sql("DELETE FROM slideshows");
  // Every change of the list is refused, also one that would have changed no row.
  const core::Status changes[] = {
      slideshow_add_db(db(), show_, ps({"a"}), std::nullopt),
      slideshow_add_db(db(), show_, Ids{video_}, 0),
      slideshow_reorder_db(db(), show_, ps({"a"})),
      slideshow_remove_db(db(), show_, ps({"a"})),
      slideshow_replace_db(db(), show_, Ids{}),
  };
  // The five calls have already run, in order, while the array was filled; this loop just looks at
  // their results.
  for (const auto& change : changes) {
    ASSERT_FALSE(change.ok());
    EXPECT_EQ(core::user_message(change.error()), "That slideshow is gone.");
  }
  // The row for x went with its slideshow, and the refused calls put none in its place.
  EXPECT_EQ(value("SELECT COUNT(*) FROM slideshow_photos"), 0);
  // Reading differs from changing: a slideshow that is gone gives an empty list and no error.
  EXPECT_TRUE(slideshow_photo_ids(db(), show_)->empty());
  EXPECT_TRUE(slideshow_play_photos(db(), show_)->empty());
}

TEST_F(SlideshowPhotosTest, PlayedPhotosSkipMissingFilesButKeepHiddenOnes) {
  set_list({"x", "y", "z"});
  sql("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(p("y")));
  sql("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(p("z")));
  EXPECT_EQ(*slideshow_photo_ids(db(), show_), ps({"x", "z"}));
  // The missing photo keeps its row; it is skipped when the list is read for playing.
  EXPECT_EQ(listed(), ps({"x", "y", "z"}));
  auto rows = slideshow_play_photos(db(), show_);
  ASSERT_TRUE(rows.ok()) << rows.error().detail();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].path, "/lib/x");
  EXPECT_EQ((*rows)[1].id, p("z"));
  // Deleting the photo itself does take it out of the list, unlike marking it missing.
  sql("DELETE FROM photos WHERE id = " + std::to_string(p("x")));
  EXPECT_EQ(listed(), ps({"y", "z"}));
}

TEST_F(SlideshowPhotosTest, LiveSlideshowsPlayTheirNewestMatchesAndFollowTheLibrary) {
  // Gives each photo its own date, rising with its id, so b is newest, then a. The video was added
  // last and would be newer still, but it is never selected.
  sql("UPDATE photos SET taken_at = id * 1000");
  auto live = create_slideshow_db(db(), "Live", true, std::nullopt, Ids{});
  ASSERT_TRUE(live.ok());
  Slideshow capped = *live;
  capped.cap = 2;
  ASSERT_TRUE(save_slideshow_db(db(), capped).ok());
  EXPECT_EQ(*slideshow_photo_ids(db(), live->id), ps({"b", "a"}));
  // Photos added to a live slideshow's list are kept but never played.
  ASSERT_TRUE(slideshow_add_db(db(), live->id, ps({"x"}), std::nullopt).ok());
  EXPECT_EQ(*slideshow_photo_ids(db(), live->id), ps({"b", "a"}));
  // Later than id * 1000 for the few ids used here, so with a cap of 2 it pushes a out.
  const std::int64_t newer = add_photo(lib_, "/lib/new.jpg", 1'000'000);
  EXPECT_EQ(*slideshow_photo_ids(db(), live->id), (Ids{newer, p("b")}));
  // A live slideshow leaves hidden photos out, where a hand-made list keeps them, so a moves back
  // within the cap.
  sql("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(newer));
  EXPECT_EQ(*slideshow_photo_ids(db(), live->id), ps({"b", "a"}));
}

}  // namespace
}  // namespace moxel::index
