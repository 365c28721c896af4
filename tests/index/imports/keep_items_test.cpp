#include "index/imports/keep_items.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../library_fixture.hpp"
#include "index/imports/import_sources.hpp"
#include "index/imports/source_contents.hpp"
#include "index/library_folders.hpp"
#include "index/scan/scan_records.hpp"

namespace moxel::index {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class KeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_library_db((dir.path() / "moxel.db").string());
    ASSERT_TRUE(opened.ok());
    db.emplace(std::move(opened).value());
    library = dir.path() / "Photos";
    fs::create_directories(library);
    auto id = add_library_folder(*db, library.string());
    ASSERT_TRUE(id.ok());
    dest_id = *id;
  }
  std::int64_t open_source(const fs::path& root, const std::string& key) {
    auto id = add_source_folder(*db, root.string(), key, "Card");
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : 0;
  }
  std::int64_t add_item(std::int64_t source, const fs::path& path, const std::string& bytes,
                        std::optional<std::int64_t> taken_at) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    MediaFacts facts;
    facts.width = 10;
    facts.height = 10;
    facts.taken_at = taken_at;
    auto id = upsert_photo(*db, source, path.string(), static_cast<std::int64_t>(bytes.size()), 1000, facts, taken_at);
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : 0;
  }
  KeepReport keep(KeepRequest request) {
    std::atomic<bool> stop{false};
    auto report = keep_import_items(*db, request, stop, [&](const KeepProgress& p) { progress.push_back(p); });
    EXPECT_TRUE(report.ok()) << (report.ok() ? "" : report.error().detail());
    return report.ok() ? *report : KeepReport{};
  }
  TempDir dir;
  std::optional<LibraryDb> db;
  fs::path library;
  std::int64_t dest_id = 0;
  std::vector<KeepProgress> progress;
};

TEST(KeepRules, LayoutsAndFolderNames) {
  const fs::path d = "/lib";
  EXPECT_EQ(keep_target_folder(FilingLayout::YearMonth, d, std::nullopt), d / "Undated");
  EXPECT_EQ(keep_target_folder(FilingLayout::YearMonth, d, -1), d / "1969" / "1969-12");
  EXPECT_EQ(keep_target_folder(FilingLayout::YearDate, d, 1683158400), d / "2023" / "2023-05-04");
  EXPECT_EQ(keep_target_folder(FilingLayout::Flat, d, 1683158400), d);
  EXPECT_EQ(parse_filing_layout("Flat"), std::nullopt);

  EXPECT_EQ(*validate_folder_name(std::string("  trip  ")), std::optional<std::string>("trip"));
  EXPECT_EQ(*validate_folder_name(std::string("   ")), std::nullopt);
  for (const std::string& bad : std::vector<std::string>{".trip", "a/b", "x.", std::string(81, 'a')})
    EXPECT_FALSE(validate_folder_name(bad).ok()) << bad;
  std::string accented;
  for (int i = 0; i < 80; ++i) accented += "é";
  EXPECT_TRUE(validate_folder_name(accented).ok());
}

// Two files of one name from different card folders keep both; nothing on the card changes and
// what was kept counts as kept before afterwards.
TEST_F(KeepTest, SameNamesKeepBothAndTheCardStaysAsItWas) {
  const fs::path card = dir.path() / "card";
  const std::int64_t source = open_source(card, "vol:abcd1234");
  const std::int64_t a = add_item(source, card / "DCIM" / "100" / "IMG_1.JPG", "first photo", 1683158400);
  const std::int64_t b = add_item(source, card / "DCIM" / "101" / "IMG_1.JPG", "other photo", 1683158400);
  fs::create_directories(library / "2023" / "2023-05-04");
  std::ofstream(library / "2023" / "2023-05-04" / "IMG_1-2.JPG") << "not ours";

  KeepRequest request{source, {a, b, 999999}, dest_id, FilingLayout::YearDate, std::nullopt, std::nullopt, std::nullopt};
  KeepReport report = keep(request);
  EXPECT_EQ(report.copied, 2u);
  EXPECT_EQ(report.failed, 0u);
  const fs::path day = library / "2023" / "2023-05-04";
  EXPECT_EQ(read_file(day / "IMG_1.JPG"), "first photo");
  EXPECT_EQ(read_file(day / "IMG_1-1.JPG"), "other photo");
  EXPECT_EQ(read_file(day / "IMG_1-2.JPG"), "not ours");
  EXPECT_EQ(read_file(card / "DCIM" / "100" / "IMG_1.JPG"), "first photo");
  EXPECT_EQ(read_file(card / "DCIM" / "101" / "IMG_1.JPG"), "other photo");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (KeepProgress{2, 2, 22, 22}));

  auto summary = source_summary(*db, source);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->kept_before, 2);
  EXPECT_EQ(summary->new_files, 0);

  // Keeping again finds both already there.
  KeepReport again = keep(request);
  EXPECT_EQ(again.already, 2u);
  EXPECT_EQ(again.copied, 0u);
}

TEST_F(KeepTest, FromTheInboxTheOriginalsGoAndTheirRowsWith) {
  const fs::path inbox = dir.path() / "inbox";
  const fs::path folder = inbox / "1-trip";
  const std::int64_t source = open_source(folder, "zip:1:2:trip.zip");
  const std::int64_t a = add_item(source, folder / "a.jpg", "aaa", std::nullopt);
  KeepRequest request{source, {a}, dest_id, FilingLayout::YearDate, std::string("frame1"), inbox, std::string("trip")};
  KeepReport report = keep(request);
  EXPECT_EQ(report.copied, 1u);
  EXPECT_EQ(read_file(library / "frame1" / "Undated" / "a.jpg"), "aaa");
  EXPECT_FALSE(fs::exists(folder / "a.jpg"));
  auto sources = list_sources(*db);
  ASSERT_TRUE(sources.ok());
  EXPECT_EQ((*sources)[0].photos, 0);
}

TEST_F(KeepTest, RefusalsComeBeforeAnyCopy) {
  const fs::path card = dir.path() / "card";
  const std::int64_t source = open_source(card, "k");
  std::atomic<bool> stop{false};
  KeepRequest request{source + 100, {}, dest_id, FilingLayout::Flat, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(keep_import_items(*db, request, stop, nullptr).error().detail(), "That is not an open source.");
  request.source_id = source;
  request.dest_folder_id = source;
  EXPECT_EQ(keep_import_items(*db, request, stop, nullptr).error().detail(),
            "Choose one of your library folders to keep into.");
  request.dest_folder_id = dest_id;
  request.tag = "   ";
  EXPECT_EQ(keep_import_items(*db, request, stop, nullptr).error().detail(),
            "Type a name for the tag, up to 60 characters.");
}

}  // namespace
}  // namespace moxel::index
