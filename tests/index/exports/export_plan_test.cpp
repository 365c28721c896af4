/*
 * Checks what an export decides before any photo is written: which photos go, under which names,
 * in which form, at what estimated size, and the text of the CSV list. Tests build photo records
 * in memory, hand them to plan_export with options, and compare the ordered targets, the counts of
 * what was left out and the byte totals. The name and CSV helpers are also tested alone. The last
 * test fills a library database to check how those records are loaded.
 */
#include "index/exports/export_plan.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "library_fixture.hpp"
#include "support/made_once.hpp"
#include "support/temp_folder.hpp"

namespace moxel::index {
namespace {

// Each photo is 1000 bytes unless a test changes it, which the byte totals rely on. The folder is
// not derived from the path, so a test can place a photo outside its folder.
ExportPhotoInfo info(std::int64_t id, std::string path, std::string folder = "/lib") {
  ExportPhotoInfo out;
  out.photo.id = id;
  out.photo.path = std::move(path);
  out.photo.size = 1000;
  out.folder_path = std::move(folder);
  return out;
}

std::vector<std::string> targets(const ExportPlan& plan) {
  std::vector<std::string> out;
  for (const auto& item : plan.items) out.push_back(item.target);
  return out;
}

TEST(ExportNames, CleanNameCases) {
  // With .jpeg the name is 135 characters; it is cut to 120 by shortening the stem to 115 and
  // keeping the extension.
  const std::string stem130(130, 'a');
  // Windows device names are caught whatever their case and extension, so aux.jpg becomes
  // aux_.jpg, while COM10 is no device and stays. The bytes C2 85 are one control character in
  // UTF-8 and give one underscore, not two. A name with nothing left after trimming becomes file.
  const struct {
    std::string in, out;
  } cases[] = {
      {"a?b:c.png", "a_b_c.png"},
      {". . ..", "file"},
      {"aux.jpg", "aux_.jpg"},
      {"con.txt", "con_.txt"},
      {"COM0.jpg", "COM0_.jpg"},
      {"COM10.jpg", "COM10.jpg"},
      {"tab\there.jpg", "tab_here.jpg"},
      {"x\xC2\x85y.jpg", "x_y.jpg"},
      {"trailing. ", "trailing"},
      {".profile", ".profile"},
      {stem130 + ".jpeg", std::string(115, 'a') + ".jpeg"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_export_name(c.in), c.out) << c.in;
  // Dot parts turn into file instead of being followed, so the path does not climb to a parent,
  // and the empty part between two slashes is dropped.
  EXPECT_EQ(clean_export_folder("a/./../b:c//d"), "a/file/file/b_c/d");
}

TEST(ExportNames, CsvFields) {
  EXPECT_EQ(csv_field("plain"), "plain");
  EXPECT_EQ(csv_field("a,b; q\"x"), "\"a,b; q\"\"x\"");
  EXPECT_EQ(csv_field("line\nbreak"), "\"line\nbreak\"");
  EXPECT_EQ(csv_field("=1+1"), "'=1+1");
  // The apostrophe is added first and the quoting wraps it, since the carriage return needs quotes
  // as well.
  EXPECT_EQ(csv_field("\r=A1"), "\"'\r=A1\"");
}

// The list file as a spreadsheet program's CSV reader sees it (Python's csv): a text cell that a
// spreadsheet would run as a formula keeps every byte behind a leading ', every other cell is as
// it was, and the coordinates we write stay numbers, a negative one too.
TEST(ExportPlanTest, AListFileCellNeverStartsAFormula) {
  const struct {
    const char* file;
    const char* tag;
    const char* person;
    const char* file_cell;
    const char* tag_cell;
    const char* person_cell;
  } cases[] = {
      {"/lib/=HYPERLINK(A1,B1).jpg", "=1+1", "Ann", "'=HYPERLINK(A1,B1).jpg", "'=1+1", "Ann"},
      {"/lib/+cmd.jpg", "+tag", "@Bo", "'+cmd.jpg", "'+tag", "'@Bo"},
      {"/lib/@SUM(A1).jpg", "-2+3", "\tTab", "'@SUM(A1).jpg", "'-2+3", "'\tTab"},
      {"/lib/-2+3.jpg", "\rcr", "x=1", "'-2+3.jpg", "'\rcr", "x=1"},
      {"/lib/plain 'quoted'.jpg", "a,b", "Zo\u00eb", "plain 'quoted'.jpg", "a,b", "Zo\u00eb"},
  };
  std::vector<ExportPhotoInfo> infos;
  for (const auto& c : cases) {
    auto item = info(static_cast<std::int64_t>(infos.size() + 1), c.file);
    item.photo.gps_lat = -33.5;
    item.photo.gps_lon = -70.25;
    item.tags = {c.tag};
    item.people = {c.person};
    infos.push_back(std::move(item));
  }
  ExportPlanOptions options;
  options.list_file = true;
  options.layout = FilingLayout::Flat;
  const ExportPlan plan = plan_export(infos, options);
  ASSERT_TRUE(plan.list_text);

  const test_support::TempFolder temp{"list-file"};
  const auto list = temp.path() / "moxel-list.csv";
  const auto rows_file = temp.path() / "rows.json";
  std::ofstream(list, std::ios::binary) << *plan.list_text;
  // newline='' hands the csv module the raw line ends; otherwise the carriage return inside a cell
  // would be changed on reading.
  const std::string read_rows =
      "import csv, json, sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8') as f: rows = list(csv.reader(f))\n"
      "with open(sys.argv[2], 'w', encoding='utf-8') as f: json.dump(rows, f)\n";
  ASSERT_TRUE(test_support::run_tool({"python3", "-c", read_rows, list.string(), rows_file.string()}));
  std::ifstream in(rows_file);
  const auto rows = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_EQ(rows.size(), std::size(cases) + 1);
  EXPECT_EQ(rows[0], nlohmann::json::parse(R"(["file","folder","taken","latitude","longitude","tags","people"])"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const nlohmann::json want = {c.file_cell, "/lib", "", "-33.500000", "-70.250000", c.tag_cell, c.person_cell};
    EXPECT_EQ(rows[i + 1], want) << c.file;
  }
}

TEST(ExportPlanTest, WhatGoesOutAndWhy) {
  // A photo left out is counted under one reason: the private and hidden one as private, the
  // missing duplicate as missing. That is why each count below is 1.
  std::vector<ExportPhotoInfo> infos;
  auto private_hidden = info(1, "/lib/p.jpg");
  private_hidden.is_private = private_hidden.hidden = true;
  infos.push_back(private_hidden);
  auto missing_dup = info(2, "/lib/m.jpg");
  missing_dup.photo.missing = missing_dup.duplicate = true;
  infos.push_back(missing_dup);
  auto dup = info(3, "/lib/d.jpg");
  dup.duplicate = true;
  infos.push_back(dup);
  auto hidden = info(4, "/lib/h.jpg");
  hidden.hidden = true;
  infos.push_back(hidden);
  infos.push_back(info(5, "/lib/ok.jpg"));

  ExportPlanOptions neither;
  neither.layout = FilingLayout::Flat;
  ExportPlan plan = plan_export(infos, neither);
  EXPECT_EQ(targets(plan), std::vector<std::string>{"ok.jpg"});
  EXPECT_EQ(plan.private_count, 1u);
  EXPECT_EQ(plan.missing, 1u);
  EXPECT_EQ(plan.extra_copies, 1u);
  EXPECT_EQ(plan.hidden, 1u);
  EXPECT_EQ(plan.bytes, 1000u);

  ExportPlanOptions with_private = neither;
  with_private.include_private = true;
  plan = plan_export(infos, with_private);
  EXPECT_EQ(targets(plan), (std::vector<std::string>{"p.jpg", "ok.jpg"}));
  EXPECT_EQ(plan.hidden, 1u);
}

TEST(ExportPlanTest, NamesModesAndEstimates) {
  // The first three names differ only in case and would collide on a file system that ignores it,
  // so the later two are numbered (2) and (3). The fourth loses its plain name to the list file.
  std::vector<ExportPhotoInfo> infos{info(1, "/a/IMG_1.JPG", "/a"), info(2, "/b/img_1.jpg", "/b"),
                                     info(3, "/c/IMG_1.jpg", "/c"), info(4, "/lib/moxel-list.csv"),
                                     info(5, "/lib/photo.HEIC"),    info(6, "/lib/clip.mov")};
  infos[5].photo.kind = core::MediaKind::Video;
  ExportPlanOptions options;
  options.layout = FilingLayout::Flat;
  options.list_file = true;
  options.to_jpg = true;
  ExportPlan plan = plan_export(infos, options);
  EXPECT_EQ(targets(plan), (std::vector<std::string>{"IMG_1.JPG", "img_1 (2).jpg", "IMG_1 (3).jpg",
                                                     "moxel-list (2).csv", "photo.jpg", "clip.mov"}));
  EXPECT_EQ(plan.items[4].mode, ExportMode::ConvertToJpeg);
  // The estimate is one and a half times the source: 1000 bytes give 1500.
  EXPECT_EQ(plan.items[4].estimated_bytes, 1500u);

  // Smaller wins over to_jpg when both are set. Its estimate is far below the 75,000,000 bytes
  // that the factor above would give for this source, and a video is still copied as it is.
  options.smaller = true;
  infos[4].photo.size = 50'000'000;
  plan = plan_export(infos, options);
  EXPECT_EQ(plan.items[4].mode, ExportMode::Smaller);
  EXPECT_EQ(plan.items[4].estimated_bytes, 1'468'006u);
  EXPECT_EQ(plan.items[0].target, "IMG_1.JPG");
  EXPECT_EQ(plan.items[5].mode, ExportMode::Copy);
  EXPECT_EQ(plan.items[5].target, "clip.mov");
}

TEST(ExportPlanTest, FoldersByLayoutAndLibrary) {
  auto dated = info(1, "/lib/2020/trip/a.jpg");
  // In UTC+2 or further east this moment is already the 15th, so the expected folders hold only if
  // the date is read as UTC.
  dated.photo.taken_at = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
  auto undated = info(2, "/lib/b.jpg");
  // This path is not below /lib, so no relative folder can be kept and the file goes to the top.
  auto outside = info(3, "/elsewhere/c.jpg");
  std::vector<ExportPhotoInfo> infos{dated, undated, outside};

  ExportPlanOptions options;
  EXPECT_EQ(targets(plan_export(infos, options)), (std::vector<std::string>{"2020/trip/a.jpg", "b.jpg", "c.jpg"}));
  options.layout = FilingLayout::YearMonth;
  EXPECT_EQ(targets(plan_export(infos, options)),
            (std::vector<std::string>{"2023/2023-11/a.jpg", "Undated/b.jpg", "Undated/c.jpg"}));
  options.layout = FilingLayout::YearDate;
  options.date_first = true;
  EXPECT_EQ(targets(plan_export(infos, options)),
            (std::vector<std::string>{"2023/2023-11-14/2023-11-14 a.jpg", "Undated/b.jpg", "Undated/c.jpg"}));
}

TEST(ExportPlanTest, ListFileText) {
  auto full = info(1, "/lib/x,y.jpg");
  full.photo.taken_at = 1'700'000'000;
  full.photo.gps_lat = 48.85837;
  full.photo.gps_lon = -2.5;
  full.tags = {"a,b", "q\"x"};
  full.people = {"Ann", "Bo"};
  auto bare = info(2, "/lib/sub/plain.jpg");
  ExportPlanOptions options;
  options.list_file = true;
  ExportPlan plan = plan_export({full, bare}, options);
  ASSERT_TRUE(plan.list_text);
  // The first column is the exported target, the second the photo's original folder. Tags are
  // joined with a semicolon and a space before quoting, so the two become one quoted cell. The
  // bare photo ends in five empty cells.
  EXPECT_EQ(*plan.list_text,
            "file,folder,taken,latitude,longitude,tags,people\r\n"
            "\"x,y.jpg\",/lib,2023-11-14 22:13:20,48.858370,-2.500000,\"a,b; q\"\"x\",Ann; Bo\r\n"
            "sub/plain.jpg,/lib/sub,,,,,\r\n");
  EXPECT_EQ(plan.bytes, 2000u + plan.list_text->size());

  ExportPlan empty = plan_export({}, options);
  // The header alone is 48 characters plus the two of the line end.
  EXPECT_EQ(empty.bytes, 50u);
  options.list_file = false;
  EXPECT_EQ(plan_export({}, options).bytes, 0u);
}

class ExportPhotoInfoTest : public testing::LibraryTest {};

TEST_F(ExportPhotoInfoTest, ReadsMarksTagsAndPeopleInOrder) {
  const auto folder = add_folder_row("/lib");
  const auto first = add_photo(folder, "/lib/a.jpg", 10);
  const auto second = add_photo(folder, "/lib/b.jpg", 20);
  sql("UPDATE photos SET share = 3, hidden = 1 WHERE id = " + std::to_string(first));
  sql("INSERT INTO user_tags(photo_id, tag) VALUES (" + std::to_string(first) + ", 'zoo'), (" + std::to_string(first) +
      ", 'beach')");
  // Person 9 has no name and is left out; person 8 has two faces on the photo but is named once.
  sql("INSERT INTO people(id, name, centroid) VALUES (7, 'Zed', x''), (8, 'Amy', x''), (9, NULL, x'')");
  for (int person : {7, 8, 8, 9})
    sql("INSERT INTO faces(photo_id, person_id, x, y, w, h, score, embedding) VALUES (" + std::to_string(first) + ", " +
        std::to_string(person) + ", 0, 0, 1, 1, 1, x'')");
  // The result follows the order of the ids asked for, and 999, which has no photo, is skipped
  // without an error.
  auto infos = export_photo_info(db(), {second, 999, first});
  ASSERT_TRUE(infos.ok()) << infos.error().detail();
  ASSERT_EQ(infos->size(), 2u);
  EXPECT_EQ((*infos)[0].photo.id, second);
  EXPECT_FALSE((*infos)[0].is_private);
  EXPECT_TRUE((*infos)[1].is_private);
  EXPECT_TRUE((*infos)[1].hidden);
  EXPECT_EQ((*infos)[1].folder_path, "/lib");
  EXPECT_EQ((*infos)[1].tags, (std::vector<std::string>{"beach", "zoo"}));
  EXPECT_EQ((*infos)[1].people, (std::vector<std::string>{"Amy", "Zed"}));
}

}  // namespace
}  // namespace moxel::index
