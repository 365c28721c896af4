/*
 * Checks the slideshow store against a small library of one folder, two photos and one video. The
 * tests mostly create a slideshow, change the returned copy, save it and read the row again, so
 * that what is compared is the stored state and not the copy in hand. Plain SQL is used to look at
 * the photo list behind a slideshow and to put rows into states the tests do not reach through the
 * store calls, such as old use times or unreadable texts.
 */
#include "index/slideshows/slideshow_store.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"

#include "index/slideshows/slideshow_photos.hpp"
#include "library_fixture.hpp"

namespace moxel::index {
namespace {

using Ids = std::vector<std::int64_t>;

class SlideshowStoreTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, as the rows below go into the library it prepares.
    LibraryTest::SetUp();
    lib_ = add_folder_row("/lib");
    a_ = add_photo(lib_, "/lib/a.jpg", 300);
    b_ = add_photo(lib_, "/lib/b.jpg", 200);
    // The video is here to be left out: a live slideshow with an empty filter counts 2 of these
    // three rows.
    video_ = add_photo(lib_, "/lib/v.mp4", 100, 1);
  }
  // A failed creation is recorded with its detail and an empty Slideshow is returned, so the test
  // goes on without reading a result that holds no value. ASSERT macros cannot be used here, since
  // they need a function that returns void.
  Slideshow create(const std::string& name, bool live = false, const Ids& ids = {}) {
    auto show = create_slideshow_db(db(), name, live, std::nullopt, ids);
    EXPECT_TRUE(show.ok()) << show.error().detail();
    return show.ok() ? *show : Slideshow{};
  }
  // Two things can go wrong: the query can fail, or it can succeed and find no row. Both are
  // checked before the double dereference.
  Slideshow read(std::int64_t id) {
    auto show = slideshow_by_id(db(), id);
    EXPECT_TRUE(show.ok() && *show);
    return show.ok() && *show ? **show : Slideshow{};
  }
  // Keeps the order the store gives, so the tests can compare the sort order as well as the names.
  std::vector<std::string> listed_names() {
    std::vector<std::string> names;
    auto shows = list_slideshows_db(db());
    EXPECT_TRUE(shows.ok());
    if (shows.ok()) {
      for (const auto& show : *shows) names.push_back(show.name);
    }
    return names;
  }
  std::int64_t lib_ = 0, a_ = 0, b_ = 0, video_ = 0;
};

TEST(SlideshowNames, TrimRefuseAndCutByCharacters) {
  EXPECT_EQ(*slideshow_name("  Beach \t"), "Beach");
  std::string accented;
  for (int i = 0; i < 100; ++i) accented += "é";
  // Each "é" is two bytes in UTF-8, so 100 of them make 200 bytes and the 160 kept are 80 whole
  // characters. A limit counted in bytes would give another length.
  EXPECT_EQ(*slideshow_name(accented), accented.substr(0, 160));
  // The last text holds a no-break space and an ideographic space, so blank means more than ASCII
  // spaces and tabs.
  for (const char* blank : {"", "   ", "\u00a0\u3000"}) {
    auto refused = slideshow_name(blank);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), core::ErrorKind::Invalid);
    EXPECT_EQ(core::user_message(refused.error()), "Type a name for the slideshow.");
  }
  // The euro sign takes three bytes, so two characters are four bytes here. A count beyond the end
  // gives the whole text.
  EXPECT_EQ(core::first_chars("a€b", 2), "a€");
  EXPECT_EQ(core::first_chars("ab", 5), "ab");
}

TEST_F(SlideshowStoreTest, NewSlideshowsTakeTheStoredDefaults) {
  const Slideshow live = create("  Beach  ", true);
  EXPECT_EQ(live.name, "Beach");
  EXPECT_EQ(live.kind, SlideshowKind::Live);
  // No filter was passed, yet a live slideshow stores an empty one; the fixed one below has none
  // at all.
  EXPECT_EQ(live.filter, LiveFilter{});
  EXPECT_EQ(live.cap, 30);
  EXPECT_EQ(live.seconds, 5);
  EXPECT_EQ(live.order, SlideshowOrder::Shuffle);
  EXPECT_EQ(live.transition, SlideshowTransition::Fade);
  EXPECT_EQ(live.fit, SlideshowFit::Fit);
  EXPECT_TRUE(live.caption);
  EXPECT_FALSE(live.screen_saver || live.daily_desktop || live.daily_lock);
  // Only a lower bound, because the stamp depends on when the test runs.
  EXPECT_GT(live.last_used, 1'600'000'000);
  EXPECT_EQ(live.count, 2);  // both photos, not the video

  // A fixed slideshow keeps the photos in the given order, skipping videos, unknown and repeated ids.
  const Slideshow fixed = create("Chosen", false, {b_, video_, a_, 9999, b_});
  EXPECT_EQ(fixed.filter, std::nullopt);
  EXPECT_EQ(fixed.count, 2);
  EXPECT_EQ(ids("SELECT photo_id FROM slideshow_photos WHERE slideshow_id = " + std::to_string(fixed.id) +
                " ORDER BY position"),
            (Ids{b_, a_}));
  // Positions are packed: of the five ids given, b gets 0 and a gets 1, with no gaps for the three
  // skipped. The query needs no slideshow id because the live slideshow wrote no list rows.
  EXPECT_EQ(ids("SELECT position FROM slideshow_photos ORDER BY position"), (Ids{0, 1}));
  EXPECT_FALSE(create_slideshow_db(db(), " ", false, std::nullopt, Ids{}).ok());
}

TEST_F(SlideshowStoreTest, SaveClampsNumbersKeepsKindAndFilterAndMovesFlags) {
  Slideshow one = create("One", true);
  Slideshow two = create("Two");
  // Two takes both flags first, so that the later save of One has a flag to take away and another
  // to leave.
  two.screen_saver = true;
  two.daily_lock = true;
  ASSERT_TRUE(save_slideshow_db(db(), two).ok());

  one.name = " Renamed ";
  one.seconds = 0;
  one.cap = -3;
  one.order = SlideshowOrder::Arranged;
  one.transition = SlideshowTransition::Cut;
  one.fit = SlideshowFit::Fill;
  one.caption = false;
  one.screen_saver = true;
  // Kind and filter are changed in the copy only to show that a save ignores them; the row stays
  // live with its empty filter.
  one.kind = SlideshowKind::Fixed;
  one.filter = LiveFilter{.tag = "x"};
  ASSERT_TRUE(save_slideshow_db(db(), one).ok());
  const Slideshow saved = read(one.id);
  EXPECT_EQ(saved.name, "Renamed");
  // The seconds are held between 1 and 3600, so 0 becomes 1 here and 5000 becomes 3600 below. A
  // negative cap becomes 0.
  EXPECT_EQ(saved.seconds, 1);
  EXPECT_EQ(saved.cap, 0);
  EXPECT_EQ(saved.order, SlideshowOrder::Arranged);
  EXPECT_EQ(saved.transition, SlideshowTransition::Cut);
  EXPECT_EQ(saved.fit, SlideshowFit::Fill);
  EXPECT_FALSE(saved.caption);
  EXPECT_EQ(saved.kind, SlideshowKind::Live);
  EXPECT_EQ(saved.filter, LiveFilter{});
  EXPECT_TRUE(saved.screen_saver);
  EXPECT_FALSE(read(two.id).screen_saver);  // moved to one
  EXPECT_TRUE(read(two.id).daily_lock);     // not asked for, left alone

  one.seconds = 5000;
  one.screen_saver = false;
  ASSERT_TRUE(save_slideshow_db(db(), one).ok());
  EXPECT_EQ(read(one.id).seconds, 3600);
}

TEST_F(SlideshowStoreTest, SavingASlideshowThatIsGoneSaysSoAndChangesNothing) {
  Slideshow kept = create("Kept");
  // Kept holds the flag that the deleted slideshow asks for. If the failed save cleared other
  // holders before finding its own row gone, Kept would lose it.
  kept.screen_saver = true;
  ASSERT_TRUE(save_slideshow_db(db(), kept).ok());
  Slideshow gone = create("Gone");
  ASSERT_TRUE(delete_slideshow_db(db(), gone.id).ok());
  gone.screen_saver = true;
  auto saved = save_slideshow_db(db(), gone);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(core::user_message(saved.error()), "That slideshow is gone.");
  EXPECT_TRUE(read(kept.id).screen_saver);
}

TEST_F(SlideshowStoreTest, DuplicateCopiesSettingsAndListButNoFlags) {
  Slideshow source = create("Trip", false, {a_, b_});
  source.seconds = 8;
  source.transition = SlideshowTransition::Zoom;
  source.daily_desktop = true;
  ASSERT_TRUE(save_slideshow_db(db(), source).ok());
  sql("UPDATE slideshows SET last_used = 10 WHERE id = " + std::to_string(source.id));
  // Marked missing after the list was stored, so the copy has to be made from the list rows and
  // not from the photos that can be shown now.
  sql("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(a_));

  auto copy = duplicate_slideshow_db(db(), source.id, "Trip copy");
  ASSERT_TRUE(copy.ok()) << copy.error().detail();
  EXPECT_EQ(copy->name, "Trip copy");
  EXPECT_EQ(copy->seconds, 8);
  EXPECT_EQ(copy->transition, SlideshowTransition::Zoom);
  EXPECT_FALSE(copy->daily_desktop);
  EXPECT_EQ(copy->count, 1);  // the missing photo is copied but not counted
  EXPECT_EQ(ids("SELECT photo_id FROM slideshow_photos WHERE slideshow_id = " + std::to_string(copy->id) +
                " ORDER BY position"),
            (Ids{a_, b_}));
  // Latest use comes first, and on equal stamps the higher id, which is the copy's.
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"Trip copy", "Trip"}));

  auto gone = duplicate_slideshow_db(db(), 9999, "x");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(core::user_message(gone.error()), "That slideshow is gone.");
}

TEST_F(SlideshowStoreTest, ListOrderTouchAndDelete) {
  const Slideshow first = create("First", false, {a_});
  const Slideshow second = create("Second");
  // Equal stamps leave only the id to decide the order; the touch below then moves First ahead
  // with a current time.
  sql("UPDATE slideshows SET last_used = 100");
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"Second", "First"}));  // same second: higher id first
  ASSERT_TRUE(touch_slideshow_db(db(), first.id).ok());
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"First", "Second"}));
  // Touching or deleting an unknown id succeeds quietly, unlike saving or duplicating one, which
  // reports it as gone.
  EXPECT_TRUE(touch_slideshow_db(db(), 9999).ok());
  ASSERT_TRUE(delete_slideshow_db(db(), first.id).ok());
  // First owned the only list row, so the table is empty once it is deleted, while the photo
  // itself stays in the library.
  EXPECT_EQ(value("SELECT COUNT(*) FROM slideshow_photos"), 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM photos WHERE id = " + std::to_string(a_)), 1);
  EXPECT_TRUE(delete_slideshow_db(db(), 9999).ok());
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"Second"}));
}

TEST_F(SlideshowStoreTest, UnreadableStoredTextsFallBack) {
  const Slideshow live = create("Live", true);
  // Each column gets a text the store does not know. The read must still succeed, with each field
  // falling back by itself.
  sql("UPDATE slideshows SET filter = 'not json', play_order = 'random', transition = 'wipe', fit = 'stretch', "
      "kind = 'other' WHERE id = " +
      std::to_string(live.id));
  const Slideshow read_back = read(live.id);
  EXPECT_EQ(read_back.filter, std::nullopt);
  EXPECT_EQ(read_back.kind, SlideshowKind::Fixed);
  EXPECT_EQ(read_back.order, SlideshowOrder::Shuffle);
  EXPECT_EQ(read_back.transition, SlideshowTransition::Fade);
  EXPECT_EQ(read_back.fit, SlideshowFit::Fit);

  // The filter text is still "not json", so the live count has to treat an unreadable filter as an
  // empty one.
  sql("UPDATE slideshows SET kind = 'live' WHERE id = " + std::to_string(live.id));
  EXPECT_EQ(read(live.id).count, 2);  // the empty filter's selection
}

TEST_F(SlideshowStoreTest, FlaggedSlideshowsAndClearingFlags) {
  // The outer dereference opens the result and the inner value is the optional: having no flagged
  // slideshow is a success, not an error.
  EXPECT_EQ(*screen_saver_slideshow(db()), std::nullopt);
  auto none = *daily_slideshows(db());
  EXPECT_EQ(none.first, std::nullopt);
  EXPECT_EQ(none.second, std::nullopt);

  Slideshow saver = create("Saver");
  // One slideshow may hold several flags, and saving Desk with a different flag takes none of them
  // away.
  saver.screen_saver = true;
  saver.daily_lock = true;
  ASSERT_TRUE(save_slideshow_db(db(), saver).ok());
  Slideshow desk = create("Desk");
  desk.daily_desktop = true;
  ASSERT_TRUE(save_slideshow_db(db(), desk).ok());

  EXPECT_EQ((*screen_saver_slideshow(db()))->id, saver.id);
  auto daily = *daily_slideshows(db());
  EXPECT_EQ(daily.first->id, desk.id);
  EXPECT_EQ(daily.second->id, saver.id);
  EXPECT_EQ((*flagged_slideshow(db(), DailyFlag::DailyLock))->id, saver.id);

  // The middle argument belongs to the daily lock flag, the one that stays set; the other two
  // flags are cleared.
  ASSERT_TRUE(clear_slideshow_flags(db(), true, false, true).ok());
  EXPECT_EQ(*screen_saver_slideshow(db()), std::nullopt);
  EXPECT_EQ(*flagged_slideshow(db(), DailyFlag::DailyDesktop), std::nullopt);
  EXPECT_EQ((*flagged_slideshow(db(), DailyFlag::DailyLock))->id, saver.id);
}

}  // namespace
}  // namespace moxel::index
