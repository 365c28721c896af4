/*
 * Checks the shared text and number rules with fixed inputs and expected results: path keys,
 * percent encoding, colours, number lists, picture sizes and error wording. It then checks the
 * record of the program's own writes, which decides whether a folder change wakes a rescan. That
 * last test runs on a clock moved by hand, so expiry is reached without waiting.
 */
#include "app/runtime/text_forms.hpp"

#include <gtest/gtest.h>

#include "app/runtime/recent_writes.hpp"
#include "app/mail/percent_encoding.hpp"
#include "app/runtime/error_text.hpp"

namespace moxel::app {
namespace {

// A Linux path is its bytes: spellings that differ in case or in a '\' name two files, and a
// write the program made to one of them must not hide a change to the other.
TEST(TextFormsTest, PathKeysAreThePathsOwnBytes) {
  struct Case {
    const char* written;
    const char* changed;
    bool same;
  } cases[] = {
      {"/lib/trip/a.jpg", "/lib/trip/a.jpg", true},
      {"/lib/Trip/A.JPG", "/lib/trip/a.jpg", false},
      {"/home/\xc3\x84rger/b.png", "/home/\xc3\xa4rger/b.png", false},  // Ä and ä
      {"/lib/x\\a.jpg", "/lib/x/a.jpg", false},
      {"/lib/bad\xff.jpg", "/lib/bad\xfe.jpg", false},  // not text: each keeps its own bytes
      {"//?/lib/a.jpg", "/lib/a.jpg", false},
  };
  // Each pair goes through both the key function and RecentWrites, so the two can't drift apart on
  // what counts as the same file.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.written) + " | " + c.changed);
    EXPECT_EQ(normalise_separators(c.written) == normalise_separators(c.changed), c.same);
    RecentWrites writes(std::make_shared<core::SystemClock>());
    writes.remember(c.written);
    EXPECT_EQ(writes.all_recent({c.changed}), c.same);
  }
}

TEST(TextFormsTest, PercentEncodings) {
  EXPECT_EQ(percent_encode_url("a b~c.jpg"), "a%20b~c.jpg");
  // The two encoders part ways over '~': the URL form keeps it, the MIME form writes %7E.
  EXPECT_EQ(percent_encode_mime("a b~c.jpg"), "a%20b%7Ec.jpg");
  EXPECT_EQ(percent_encode_url("é"), "%C3%A9");
  EXPECT_EQ(percent_encode_mime("é"), "%C3%A9");
}

TEST(TextFormsTest, Colours) {
  for (const char* good : {"#ff8000", "FF8000"}) {
    auto rgb = parse_hex_colour(good);
    ASSERT_TRUE(rgb.ok()) << good;
    EXPECT_EQ(*rgb, (std::array<std::uint8_t, 3>{255, 128, 0}));
  }
  // "ff80é" is six bytes long in UTF-8, so a check of the length alone would let it through; each
  // character has to be a hex digit as well.
  for (const char* bad : {"#fff", "#ff80001", "#gg8000", "", "#", "ff80é"}) {
    auto rgb = parse_hex_colour(bad);
    ASSERT_FALSE(rgb.ok()) << bad;
    EXPECT_EQ(rgb.error().detail(), "\"" + std::string(bad) + "\" is not a colour (it should look like #rrggbb).");
  }
}

TEST(TextFormsTest, NumberLists) {
  // The items are 12, 3, x, -4, a number one above the largest int64, and the empty text after the
  // last comma; x, the overflow and the empty text each give nullopt.
  std::string_view text = " 12, +3,x, -4 ,9223372036854775808,";
  std::size_t pos = 0;
  std::vector<std::optional<std::int64_t>> items;
  while (auto item = parse_number_list_item(text, pos)) items.push_back(*item);
  EXPECT_EQ(items, (std::vector<std::optional<std::int64_t>>{12, 3, std::nullopt, -4, std::nullopt, std::nullopt}));
}

TEST(TextFormsTest, PictureSizes) {
  EXPECT_TRUE(is_large_picture(1920, 1080));
  EXPECT_TRUE(is_large_landscape(1920, 1080));
  EXPECT_TRUE(is_large_picture(1080, 1920));
  EXPECT_FALSE(is_large_landscape(1080, 1920));
  EXPECT_FALSE(is_large_picture(1799, 1000));
  EXPECT_FALSE(is_large_landscape(1799, 1000));
}

TEST(ErrorTextTest, DetailOnlyForImageAndInvalid) {
  EXPECT_EQ(error_to_text(core::CoreError::image("bad header in a.jpg")), "bad header in a.jpg");
  EXPECT_EQ(error_to_text(core::CoreError::invalid("Pick a folder.")), "Pick a folder.");
  // Two db errors with different details give the same text, which shows that the detail is left
  // out.
  EXPECT_EQ(error_to_text(core::CoreError::db("disk I/O")), core::user_message(core::CoreError::db("x")));
}

class ManualClock final : public core::Clock {
 public:
  std::int64_t now_ms() const override { return now; }
  std::int64_t now = 1'000'000;
};

TEST(RecentWritesTest, OwnWritesDoNotWakeTheRescansForSixtySeconds) {
  auto clock = std::make_shared<ManualClock>();
  RecentWrites writes(clock);
  int wakes = 0;
  auto wake = [&] { ++wakes; };
  using Kind = FolderChange::Kind;

  forget_own_writes(writes, {Kind::Create, false, {"/lib/a.jpg"}}, wake);
  EXPECT_EQ(wakes, 1);  // nothing recorded: every change counts

  remember_save_folder(writes, "/lib/collage.jpg");
  forget_own_writes(writes, {Kind::Create, false, {"/lib/collage.jpg"}}, wake);
  EXPECT_EQ(wakes, 1);
  // One path that was not recorded is enough to wake, even beside a recorded one.
  forget_own_writes(writes, {Kind::ModifyData, false, {"/lib/collage.jpg", "/lib/other.jpg"}}, wake);
  EXPECT_EQ(wakes, 2);
  // None of these paths was recorded, yet no change wakes: a text file, a change of metadata only,
  // a change with the second field true, and one without paths.
  forget_own_writes(writes, {Kind::Create, false, {"/lib/notes.txt"}}, wake);
  forget_own_writes(writes, {Kind::ModifyMetadata, false, {"/lib/b.jpg"}}, wake);
  forget_own_writes(writes, {Kind::Create, true, {"/lib/b.jpg"}}, wake);
  forget_own_writes(writes, {Kind::Create, false, {}}, wake);
  EXPECT_EQ(wakes, 2);
  forget_own_writes(writes, {Kind::Create, false, {"/lib/new-folder"}}, wake);
  EXPECT_EQ(wakes, 3);

  // The write was recorded 61,000 ms ago by this clock, past the sixty seconds, so the same change
  // that was silent above now wakes.
  clock->now += 61'000;
  forget_own_writes(writes, {Kind::Create, false, {"/lib/collage.jpg"}}, wake);
  EXPECT_EQ(wakes, 4);
}

}  // namespace
}  // namespace moxel::app
