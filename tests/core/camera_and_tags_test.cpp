/*
 * Runs tables of camera texts and user tags through their cleaning functions and compares whole
 * results. A raw camera text is turned into a display name, and the maker is then looked up either
 * from that name or straight from the raw text. Tags have two separate paths: cleaning, which may
 * refuse the text, and the filter form, which is written and parsed back without cleaning.
 */
#include <gtest/gtest.h>

#include "core/camera_names.hpp"
#include "core/user_tags.hpp"

namespace moxel::core {
namespace {

TEST(CameraNames, DisplayNamesAndVendors) {
  struct Case {
    const char* raw;
    const char* name;
    std::optional<std::string> vendor;
  };
  const Case cases[] = {
      {"NIKON CORPORATION NIKON D750", "Nikon D750", "Nikon"},
      {"Canon Canon EOS 5D Mark IV", "Canon EOS 5D Mark IV", "Canon"},
      {"OLYMPUS IMAGING CORP. E-M10", "Olympus E-M10", "Olympus"},
      {"Apple iPhone 12", "iPhone 12", "Apple"},
      {"Google Pixel 7", "Pixel 7", "Google"},
      {"Apple", "Apple", "Apple"},
      {"HUAWEI-P30", "Huawei P30", "Huawei"},
      {"HUAWEI-VOG-L29", "Huawei VOG-L29", "Huawei"},
      {"SM-G991B", "SM-G991B", "Samsung"},
      {"COOLPIX P900", "COOLPIX P900", "Nikon"},
      {"DJI FC7303", "DJI FC7303", "DJI"},
      {"NIKON_D750", "Nikon D750", "Nikon"},
      {"samsung SM-G991B", "samsung SM-G991B", "Samsung"},
      {"LG G6", "LG G6", "LG"},
      {"LGE", "LGE", std::nullopt},
      {"SONY ILCE-7M3", "Sony ILCE-7M3", "Sony"},
      {"  FUJIFILM   X-T3 ", "Fujifilm X-T3", "Fujifilm"},
      {"EASTMAN KODAK COMPANY KODAK Z981", "Eastman KODAK KODAK Z981", std::nullopt},
      {" _ __ ", "", std::nullopt},
      {"Inc.", "", std::nullopt},
  };
  // The vendor lookup takes the cleaned name, not the raw text: "HUAWEI-P30" becomes "Huawei P30"
  // first, and that gives Huawei. A text cleaned to nothing has no vendor.
  for (const auto& c : cases) {
    std::string name = normalize_camera_name(c.raw);
    EXPECT_EQ(name, c.name) << c.raw;
    EXPECT_EQ(camera_vendor_of(name), c.vendor) << c.raw;
  }
  // This lookup also works on text that was never normalised, leading blanks included.
  EXPECT_EQ(camera_vendor_of("  iPad Pro"), "Apple");
}

// The vendor of what a file holds: a model written with its maker's prefix alone is shown split
// ("Ilce 6000"), and still has its maker.
TEST(CameraNames, TheVendorOfARawTextIsFoundWhereItsDisplayNameHasNone) {
  struct Case {
    const char* raw;
    const char* name;
    std::optional<std::string> vendor;
  };
  const Case cases[] = {
      {"ILCE-6000", "Ilce 6000", "Sony"},        {"ILCE-7M3", "Ilce 7M3", "Sony"},
      {"ILCA-77M2", "Ilca 77M2", "Sony"},        {"NIKON CORPORATION NIKON D750", "Nikon D750", "Nikon"},
      {"Canon EOS 5D", "Canon EOS 5D", "Canon"}, {"iPhone 12", "iPhone 12", "Apple"},
      {"HUAWEI-P30", "Huawei P30", "Huawei"},    {"LGE", "LGE", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_camera_name(c.raw), c.name) << c.raw;
    EXPECT_EQ(camera_vendor_of_raw(c.raw), c.vendor) << c.raw;
  }
}

TEST(UserTags, Normalised) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  std::string sixty;
  // Each turn adds one two-byte UTF-8 letter, so the text is 60 characters but 120 bytes. It
  // passes and one more letter is refused, so the limit counts characters, not bytes.
  for (int i = 0; i < 60; ++i) sixty += "\xc3\xa9";
  const Case cases[] = {
      {"  #  beach   day ", "beach day"},
      {"Beach\tDay", "Beach Day"},
      {"##a", "#a"},
      {"#", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {sixty, sixty},
      {sixty + "x", std::nullopt},
      {"\xe2\x80\x83"
       "tag\xe2\x80\x83"
       "two",
       "tag two"},  // em spaces are white space too
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_user_tag(c.in), c.out) << c.in;
}

TEST(UserTags, FilterTextForm) {
  EXPECT_EQ(utag_filter_value(UserTagFilter::picked()), "picked");
  EXPECT_EQ(utag_filter_value(UserTagFilter::with_tag("beach day")), "tag:beach day");
  EXPECT_EQ(parse_utag_filter_value("tag:beach day"), UserTagFilter::with_tag("beach day"));
  EXPECT_EQ(parse_utag_filter_value("picked"), UserTagFilter::picked());
  // Parsing keeps the blank after the colon, so a tag that was not normalised stays different from
  // its clean form.
  EXPECT_EQ(parse_utag_filter_value("tag: x"), UserTagFilter::with_tag(" x"));
  // Both forms are matched by exact case, and the tag part may not be empty.
  for (const char* bad : {"tag:", "", "Picked", "tags:x", "TAG:x"})
    EXPECT_EQ(parse_utag_filter_value(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace moxel::core
