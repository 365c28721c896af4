/*
 * Checks how photos taken close together are grouped into bursts: which file names count as
 * derived copies, how milliseconds are read from a phone-camera name, where a run of shots is cut,
 * and how two bursts are ordered. The rows are built in memory and dated around one base second,
 * and the phone names carry digits that agree with that second, so a name can refine a date that
 * knows whole seconds. Grouping results are reduced to lists of ids before they are compared.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "index/bursts/burst_grouping.hpp"

namespace moxel::index {
namespace {

// phone_name spells out the same day and time of day as literals, so the two must change together.
constexpr std::int64_t kBase = 1716042153;  // 2024-05-18 14:22:33 UTC

PhotoRow shot(std::int64_t id, std::string path, std::optional<std::int64_t> taken_at,
              std::optional<std::string> camera = "Pixel 7", std::int64_t folder = 1) {
  PhotoRow row;
  row.id = id;
  row.folder_id = folder;
  row.path = std::move(path);
  row.taken_at = taken_at;
  row.camera = std::move(camera);
  return row;
}

// A phone-camera name for `seconds` after kBase and `millis`.
std::string phone_name(std::int64_t seconds, int millis) {
  // Seconds since midnight at kBase plus the offset: 40 s later is 51793, which prints as
  // 14:23:13. The day in the name is fixed, so an offset must not reach midnight.
  const std::int64_t t = 14 * 3600 + 22 * 60 + 33 + seconds;
  char name[64];
  std::snprintf(name, sizeof name, "/f/20240518_%02lld%02lld%02lld%03d.jpg", static_cast<long long>(t / 3600),
                static_cast<long long>(t / 60 % 60), static_cast<long long>(t % 60), millis);
  return name;
}

// Keeps the order of the bursts and of the shots inside each, so comparing ids checks sorting as
// well as membership.
std::vector<std::vector<std::int64_t>> ids_of(const std::vector<BurstGroup>& bursts) {
  std::vector<std::vector<std::int64_t>> ids;
  for (const auto& burst : bursts) {
    ids.emplace_back();
    for (const auto& row : burst) ids.back().push_back(row.id);
  }
  return ids;
}

TEST(BurstNames, DerivedCopyNames) {
  // The stems come without an extension and mostly in lower case. Near misses stand beside the
  // matches: "holiday (2)" needs its space, and "photocopy" needs a separator before "copy".
  const std::pair<const char*, bool> cases[] = {
      {"img_e0001", true},       {"img_e", false},        {"img_e12a", false},           {"holiday (2)", true},
      {"holiday (12)", true},    {"holiday(2)", false},   {"holiday (x)", false},        {"holiday ()", false},
      {"beach-edited", true},    {"beach_edited", true},  {"beach-edit", true},          {"beach (edited 2)", true},
      {"beach (edit)", true},    {"beach-effects", true}, {"beach-collage", true},       {"beach-mix", true},
      {"beach-animation", true}, {"photo copy", true},    {"photo-copy", true},          {"photo_copy", true},
      {"photocopy", false},      {"pxl_1-e12ab3z", true}, {"a-e12ab3", false},           {"pxl_1-e12AB3z", false},
      {"pxl_1-e12ab3", false},   {"img_0001", false},     {"20240518_142233417", false},
  };
  for (const auto& [stem, derived] : cases) EXPECT_EQ(is_derived_copy_name(stem), derived) << stem;
}

TEST(BurstNames, MillisecondsFromPhoneCameraNames) {
  // The pattern is eight digits, an underscore and nine digits, the last three being the
  // milliseconds: 142233009 gives 9.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"20240518_142233417.jpg", 417},
      {"/photos/PXL_20240518_142233009.MP.jpg", 9},
      {"/photos/20240518_142233417.jpg", 417},
      {"20240518_142233417", std::nullopt},  // nothing after the run
      {"20240518_142233417x", 417},
      {"20240518-142233417.jpg", std::nullopt},
      {"2024051_8142233417.jpg", std::nullopt},
      {"/20240518_142233417/IMG_1.jpg", std::nullopt},  // only the file name counts
      {"IMG_1234.jpg", std::nullopt},
  };
  for (const auto& [path, millis] : cases) EXPECT_EQ(millis_from_name(path), millis) << path;
}

TEST(BurstNames, DropsDerivedCopiesAndSecondSavesOfOneShot) {
  // Shot 7 goes because its name equals that of shot 6 once case and extension are ignored. Shots
  // 8 and 10 stay because directories are compared with their case, and shot 5 because "img_e" has
  // no digits after the "e".
  const std::vector<PhotoRow> candidates = {
      shot(1, "/f/IMG_E0001.JPG", kBase),
      shot(2, "/f/holiday (2).jpg", kBase),
      shot(3, "/f/beach-edited.jpg", kBase),
      shot(4, "/f/Photo Copy.png", kBase),
      shot(5, "/f/img_e.jpg", kBase),
      shot(6, "/f/IMG_0001.JPG", kBase),
      shot(7, "/f/img_0001.heic", kBase),
      shot(8, "/g/img_0001.heic", kBase),
      shot(10, "/F/img_0001.heic", kBase),              // another directory
      shot(9, "/f/IMG_0001.JPG", kBase, "Pixel 7", 2),  // another folder
  };
  std::vector<std::int64_t> kept;
  for (const auto& row : drop_derived_copies(candidates)) kept.push_back(row.id);
  // Survivors keep the order of the input, hence 10 before 9.
  EXPECT_EQ(kept, (std::vector<std::int64_t>{5, 6, 8, 10, 9}));
}

TEST(BurstGrouping, CutsRunsByGapLengthAndDensity) {
  struct Case {
    const char* what;
    std::vector<PhotoRow> candidates;
    std::vector<std::vector<std::int64_t>> bursts;
  };
  std::vector<PhotoRow> every_second, every_half_second;
  for (int i = 0; i < 40; ++i) every_second.push_back(shot(i + 1, phone_name(i, 0), kBase + i));
  // Two shots share each whole second, told apart by 000 and 500 in the name. Shot 62 (i = 61) is
  // named 30.5 s after the first but dated 30 s after it, so it still belongs to the first burst;
  // shot 63, dated 31 s, opens the second.
  for (int i = 0; i < 80; ++i) every_half_second.push_back(shot(i + 1, phone_name(i / 2, i % 2 * 500), kBase + i / 2));
  std::vector<std::int64_t> first_half, second_half;
  for (int i = 1; i <= 62; ++i) first_half.push_back(i);  // up to 30 s after the first shot
  for (int i = 63; i <= 80; ++i) second_half.push_back(i);
  // Rows named by phone_name are judged by milliseconds, the plain names by whole seconds. Two
  // shots alone make no burst: the 1101 ms gap leaves shots 1 and 2 together, yet nothing is
  // expected. With whole seconds the density decides: 3 shots over 2 s pass, 4 over 3 s do not.
  const Case cases[] = {
      {"gaps of 400 and 550 ms",
       {shot(1, phone_name(0, 100), kBase), shot(2, phone_name(0, 500), kBase), shot(3, phone_name(1, 50), kBase + 1)},
       {{1, 2, 3}}},
      {"a gap of 1101 ms",
       {shot(1, phone_name(0, 100), kBase), shot(2, phone_name(0, 500), kBase), shot(3, phone_name(1, 601), kBase + 1)},
       {}},
      {"4 shots in 3 s",
       {shot(1, "/f/a.jpg", kBase), shot(2, "/f/b.jpg", kBase + 1), shot(3, "/f/c.jpg", kBase + 1),
        shot(4, "/f/d.jpg", kBase + 2)},
       {}},
      {"3 shots in 2 s",
       {shot(1, "/f/a.jpg", kBase), shot(2, "/f/b.jpg", kBase), shot(3, "/f/c.jpg", kBase + 1)},
       {{1, 2, 3}}},
      {"a gap of 2 s", {shot(1, "/f/a.jpg", kBase), shot(2, "/f/b.jpg", kBase), shot(3, "/f/c.jpg", kBase + 2)}, {}},
      {"one shot a second for 40 s", every_second, {}},
      {"one shot every 500 ms for 40 s", every_half_second, {first_half, second_half}},
      {"two cameras",
       {shot(1, "/f/a.jpg", kBase), shot(2, "/f/b.jpg", kBase, "iPhone 12"), shot(3, "/f/c.jpg", kBase)},
       {}},
      {"a camera and none",
       {shot(1, "/f/a.jpg", kBase), shot(2, "/f/b.jpg", kBase, std::nullopt), shot(3, "/f/c.jpg", kBase)},
       {}},
      {"no camera at all",
       {shot(1, "/f/a.jpg", kBase, std::nullopt), shot(2, "/f/b.jpg", kBase, std::nullopt),
        shot(3, "/f/c.jpg", kBase, std::nullopt)},
       {{1, 2, 3}}},
      {"two directories", {shot(1, "/f/a.jpg", kBase), shot(2, "/g/b.jpg", kBase), shot(3, "/f/c.jpg", kBase)}, {}},
      {"directories differing in case are two directories",
       {shot(1, "/F/a.jpg", kBase), shot(2, "/f/b.jpg", kBase), shot(3, "/F/c.jpg", kBase)},
       {}},
      {"a '\\' is part of a directory's name",
       {shot(1, "/f\\x/a.jpg", kBase), shot(2, "/f/x/b.jpg", kBase), shot(3, "/f\\x/c.jpg", kBase)},
       {}},
      {"two folders",
       {shot(1, "/f/a.jpg", kBase), shot(2, "/f/b.jpg", kBase, "Pixel 7", 2), shot(3, "/f/c.jpg", kBase)},
       {}},
      {"an undated shot is skipped",
       {shot(1, "/f/a.jpg", kBase), shot(2, "/f/b.jpg", std::nullopt), shot(3, "/f/c.jpg", kBase),
        shot(4, "/f/d.jpg", kBase)},
       {{1, 3, 4}}},
      {"out of order input is sorted",
       {shot(3, "/f/c.jpg", kBase + 1), shot(1, "/f/a.jpg", kBase), shot(2, "/f/b.jpg", kBase)},
       {{1, 2, 3}}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(group_bursts(c.candidates)), c.bursts) << c.what;
}

TEST(BurstGrouping, NewestBurstFirstAndUndatedLast) {
  const BurstGroup old_burst{shot(1, "/f/a.jpg", kBase)};
  const BurstGroup new_burst{shot(2, "/f/b.jpg", kBase + 100)};
  const BurstGroup undated{shot(3, "/f/c.jpg", std::nullopt)};
  EXPECT_TRUE(burst_order(new_burst, old_burst));
  EXPECT_FALSE(burst_order(old_burst, new_burst));
  // A burst must not come before itself, as a comparison handed to std::sort requires; two undated
  // bursts follow the same rule.
  EXPECT_FALSE(burst_order(old_burst, old_burst));
  EXPECT_TRUE(burst_order(old_burst, undated));
  EXPECT_FALSE(burst_order(undated, old_burst));
  EXPECT_FALSE(burst_order(undated, undated));
}

}  // namespace
}  // namespace moxel::index
