/*
 * Checks keep_import_items, which copies chosen items of an open source into a library folder and
 * logs each copy. The fixture opens a fresh library, and its helpers write real files and record
 * them as a scan would, because what counts as kept before depends on a file's size and time
 * matching the log. A test opens a source, adds items, runs a keep, then looks at the report, the
 * files on disk and source_summary. Sources and library folders are both rows with ids of one
 * kind, so a request can name the wrong one, and that is tested too.
 */
#include "index/imports/keep_items.hpp"
#include "support/library_folders.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../library_fixture.hpp"
#include "index/imports/import_sources.hpp"
#include "index/imports/source_contents.hpp"
#include "index/library_folders.hpp"
#include "index/scan/folder_walk.hpp"
#include "index/scan/scan_records.hpp"
#include "support/files.hpp"

namespace moxel::index {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Uses modified_ms_of to turn the file's time into milliseconds, the unit the log holds:
// 1700000000 s and 250000000 ns become 1700000000250.
std::int64_t file_mtime_ms(const fs::path& path) {
  struct stat facts {};
  EXPECT_EQ(::stat(path.c_str(), &facts), 0) << path;
  return modified_ms_of(facts);
}

class KeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_library_db((dir.path() / "moxel.db").string());
    ASSERT_TRUE(opened.ok());
    db.emplace(std::move(opened).value());
    library = dir.path() / "Photos";
    fs::create_directories(library);
    auto id = test_support::add_library_folder(*db, library.string());
    ASSERT_TRUE(id.ok());
    dest_id = *id;
  }
  // The folder need not exist yet: the tests open the source first and add_item makes its folders.
  // A failure is recorded and gives 0, because ASSERT cannot be used in a function that returns a
  // value.
  std::int64_t open_source(const fs::path& root, const std::string& key) {
    auto id = add_source_folder(*db, *test_support::checked_source(root.string()), key, "Card");
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : 0;
  }
  std::int64_t add_item(std::int64_t source, const fs::path& path, const std::string& bytes,
                        std::optional<std::int64_t> taken_at) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the size and time are recorded below.
    std::ofstream(path, std::ios::binary) << bytes;
    MediaFacts facts;
    facts.width = 10;
    facts.height = 10;
    facts.taken_at = taken_at;
    // As the scan records it: the file's own size and time.
    auto id = upsert_photo(*db, source, path.string(), static_cast<std::int64_t>(bytes.size()), file_mtime_ms(path),
                           facts, taken_at);
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : 0;
  }
  // Runs a keep that is never stopped. Progress is appended and not cleared between calls, so
  // progress.back() belongs to the latest keep that reported any.
  ImportReport keep(const KeepRequest& request) {
    std::atomic<bool> stop{false};
    auto report = keep_import_items(*db, request, stop, [&](const KeepProgress& p) { progress.push_back(p); });
    EXPECT_TRUE(report.ok()) << (report.ok() ? "" : report.error().detail());
    return report.ok() ? *report : ImportReport{};
  }
  // Declared before db, so it is destroyed after it and the database is closed while its folder
  // still exists.
  TempDir dir;
  std::optional<LibraryDb> db;
  fs::path library;
  std::int64_t dest_id = 0;
  std::vector<KeepProgress> progress;
};

TEST(KeepRules, LayoutsAndFolderNames) {
  const fs::path d = "/lib";
  EXPECT_EQ(keep_target_folder(FilingLayout::YearMonth, d, std::nullopt), d / "Undated");
  // -1 is the last second of 1969, so times before 1970 have to round down and not towards zero.
  EXPECT_EQ(keep_target_folder(FilingLayout::YearMonth, d, -1), d / "1969" / "1969-12");
  // 1683158400 is exactly midnight UTC on 4 May 2023, so a shift to any zone west of UTC would
  // file it under 2023-05-03.
  EXPECT_EQ(keep_target_folder(FilingLayout::YearDate, d, 1683158400), d / "2023" / "2023-05-04");
  EXPECT_EQ(keep_target_folder(FilingLayout::Flat, d, 1683158400), d);

  // Spaces around a name are trimmed. A name of spaces alone is no error but means no subfolder.
  EXPECT_EQ(*validate_folder_name(std::string("  trip  ")), std::optional<std::string>("trip"));
  EXPECT_EQ(*validate_folder_name(std::string("   ")), std::nullopt);
  for (const std::string& bad : std::vector<std::string>{".trip", "a/b", "x.", std::string(81, 'a')})
    EXPECT_FALSE(validate_folder_name(bad).ok()) << bad;
  // 80 letters of two bytes each make 160 bytes and still pass, so the limit of 80 counts
  // characters, not bytes.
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
  // A file that was there before and happens to fit the numbering pattern. The keep needs only
  // IMG_1.JPG and IMG_1-1.JPG and must leave this one as it is.
  std::ofstream(library / "2023" / "2023-05-04" / "IMG_1-2.JPG") << "not ours";

  // 999999 is the id of no item. It is passed over without counting as failed, and the progress
  // total below is 2, not 3.
  KeepRequest request{source,       {a, b, 999999}, dest_id,     FilingLayout::YearDate,
                      std::nullopt, std::nullopt,   std::nullopt};
  ImportReport report = keep(request);
  EXPECT_EQ(report.copied, 2u);
  EXPECT_EQ(report.failed, 0u);
  const fs::path day = library / "2023" / "2023-05-04";
  EXPECT_EQ(test_support::read_whole_file(day / "IMG_1.JPG"), "first photo");
  EXPECT_EQ(test_support::read_whole_file(day / "IMG_1-1.JPG"), "other photo");
  EXPECT_EQ(test_support::read_whole_file(day / "IMG_1-2.JPG"), "not ours");
  EXPECT_EQ(test_support::read_whole_file(card / "DCIM" / "100" / "IMG_1.JPG"), "first photo");
  EXPECT_EQ(test_support::read_whole_file(card / "DCIM" / "101" / "IMG_1.JPG"), "other photo");
  ASSERT_FALSE(progress.empty());
  // Two items of 11 bytes each give 22 bytes.
  EXPECT_EQ(progress.back(), (KeepProgress{2, 2, 22, 22}));

  auto summary = source_summary(*db, source);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->kept_before, 2);
  EXPECT_EQ(summary->new_files, 0);

  // Keeping again finds both already there.
  ImportReport again = keep(request);
  EXPECT_EQ(again.already, 2u);
  EXPECT_EQ(again.copied, 0u);
}

// The log tells later keeps what is already in the library, so it holds the file as it was
// copied: a card file cut short (or rewritten) after the scan is not "kept before" at the size and
// time the scan saw.
TEST_F(KeepTest, TheLogHoldsTheFileAsItWasCopiedNotAsTheScanSawIt) {
  const fs::path card = dir.path() / "card";
  const std::int64_t source = open_source(card, "vol:abcd1234");
  const fs::path cut = card / "DCIM" / "CUT.JPG";
  const fs::path whole = card / "DCIM" / "WHOLE.JPG";
  const std::int64_t a = add_item(source, cut, std::string(150, 'c'), 1683158400);
  const std::int64_t b = add_item(source, whole, "whole photo", 1683158400);
  // From here the row still says 150 bytes while the file has 100. The time is set after the
  // resize, because resizing changes it; UTIME_OMIT leaves the access time alone.
  fs::resize_file(cut, 100);
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 250'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, cut.c_str(), times, 0), 0);

  KeepRequest request{source, {a, b}, dest_id, FilingLayout::Flat, std::nullopt, std::nullopt, std::nullopt};
  ImportReport report = keep(request);
  EXPECT_EQ(report.copied, 2u);
  EXPECT_EQ(fs::file_size(library / "CUT.JPG"), 100u);
  struct Logged {
    std::string path;
    std::int64_t size, mtime;
    bool operator==(const Logged&) const = default;
  };
  std::vector<Logged> logged;
  {
    // The guard lives only in this block, so the connection is given back before source_summary
    // uses the database.
    index::ConnectionGuard guard(*db);
    auto rows = guard->prepare("SELECT path, size, mtime FROM import_log ORDER BY path");
    ASSERT_TRUE(rows.ok());
    // A failed step ends the loop like the last row does; the comparison below then fails on the
    // rows that are absent.
    while (rows->step().value_or(false))
      logged.push_back({rows->read_text(0).value(), rows->read_i64(1).value(), rows->read_i64(2).value()});
  }
  EXPECT_EQ(logged, (std::vector<Logged>{{"DCIM/CUT.JPG", 100, 1'700'000'000'250},
                                         {"DCIM/WHOLE.JPG", 11, file_mtime_ms(whole)}}));
  // The whole file counts as kept; the cut one, whose row still tells of 150 bytes, does not.
  auto summary = source_summary(*db, source);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->kept_before, 1);
}

TEST_F(KeepTest, FromTheInboxTheOriginalsGoAndTheirRowsWith) {
  const fs::path inbox = dir.path() / "inbox";
  const fs::path folder = inbox / "1-trip";
  const std::int64_t source = open_source(folder, "zip:1:2:trip.zip");
  const std::int64_t a = add_item(source, folder / "a.jpg", "aaa", std::nullopt);
  // The sixth field is what makes this keep remove the originals; the other keeps leave it empty
  // and the source files stay. The fifth is the subfolder and the last the tag. An item without a
  // date goes to Undated below the subfolder.
  KeepRequest request{source, {a}, dest_id, FilingLayout::YearDate, std::string("frame1"), inbox, std::string("trip")};
  ImportReport report = keep(request);
  EXPECT_EQ(report.copied, 1u);
  EXPECT_EQ(test_support::read_whole_file(library / "frame1" / "Undated" / "a.jpg"), "aaa");
  EXPECT_FALSE(fs::exists(folder / "a.jpg"));
  auto sources = list_sources(*db);
  ASSERT_TRUE(sources.ok());
  // The source itself stays listed, but the row of the kept item has gone from it.
  EXPECT_EQ((*sources)[0].photos, 0);
}

TEST_F(KeepTest, RefusalsComeBeforeAnyCopy) {
  const fs::path card = dir.path() / "card";
  const std::int64_t source = open_source(card, "k");
  std::atomic<bool> stop{false};
  // The item list stays empty in all three requests, so each refusal comes from the request itself
  // and not from an item.
  KeepRequest request{source + 100, {}, dest_id, FilingLayout::Flat, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(keep_import_items(*db, request, stop, nullptr).error().detail(), "That is not an open source.");
  request.source_id = source;
  // A source has a folder row too, so its id exists but is not that of a library folder.
  request.dest_folder_id = source;
  EXPECT_EQ(keep_import_items(*db, request, stop, nullptr).error().detail(),
            "Choose one of your library folders to keep into.");
  request.dest_folder_id = dest_id;
  // A blank tag is refused, unlike a blank subfolder name, which validate_folder_name takes as
  // none.
  request.tag = "   ";
  EXPECT_EQ(keep_import_items(*db, request, stop, nullptr).error().detail(),
            "Type a name for the tag, up to 60 characters.");
}

// A library folder that is gone is not made again by a keep (on an unplugged drive the files would
// land on this computer's disk under the empty mount point); folders below one that is there are.
TEST_F(KeepTest, AKeepIntoALibraryFolderThatIsGoneIsRefusedAndMakesNothing) {
  const fs::path card = dir.path() / "card";
  const std::int64_t source = open_source(card, "vol:1234abcd");
  const std::int64_t photo = add_item(source, card / "DCIM" / "IMG_1.JPG", "photo", 1683158400);
  struct Case {
    const char* folder;
    const char* made_as;  // what stands at the folder's path before the keep
    std::optional<std::string> subfolder;
    const char* outcome;
  };
  // The same photo is kept into There and then into Below, and both count as copied: having been
  // kept into one library folder does not make it already there in another.
  const Case cases[] = {
      {"There", "folder", std::nullopt, "copied"},
      {"Below", "folder", std::string("Trip"), "copied"},
      {"Gone", "nothing", std::nullopt, "Moxel can't find {}. It may have been moved, renamed or deleted."},
      {"GoneBelow", "nothing", std::string("Trip"), "Moxel can't find {}. It may have been moved, renamed or deleted."},
      {"AFile", "file", std::nullopt, "Moxel can't find {}. It may have been moved, renamed or deleted."},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir.path() / c.folder;
    // The folder stands while it is added to the library and is taken away only afterwards, as
    // with a drive unplugged later. It is still empty then, which fs::remove needs.
    fs::create_directories(folder);
    auto id = test_support::add_library_folder(*db, folder.string());
    ASSERT_TRUE(id.ok());
    if (std::string_view(c.made_as) != "folder") fs::remove(folder);
    if (std::string_view(c.made_as) == "file") std::ofstream(folder) << "x";
    std::atomic<bool> stop{false};
    KeepRequest request{source, {photo}, *id, FilingLayout::Flat, c.subfolder, std::nullopt, std::nullopt};
    auto kept = keep_import_items(*db, request, stop, nullptr);
    std::string expected = c.outcome;
    // Only the refusals contain {}, so the outcome "copied" stays as it is.
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, folder.string());
    EXPECT_EQ(kept.ok() ? (kept->copied == 1 ? "copied" : "not copied") : kept.error().detail(), expected) << c.folder;
    const fs::path target = c.subfolder ? folder / *c.subfolder : folder;
    EXPECT_EQ(fs::exists(target / "IMG_1.JPG"), kept.ok()) << c.folder;
    if (!kept.ok()) {
      // Asks for a folder rather than for any entry, because in the AFile case a plain file still
      // stands at that path.
      EXPECT_FALSE(fs::is_directory(folder)) << c.folder;
    }
  }
  // A folder of a drive that is not plugged in is named by its drive, as the scan names it.
  const std::string unplugged = "/media/moxel-test-nobody/CARD7/Photos";
  // The case means nothing on a machine where this path exists, so that is ruled out first.
  ASSERT_FALSE(fs::exists("/media/moxel-test-nobody"));
  // Its row was made while the drive was there.
  auto id = [&]() -> core::Result<std::int64_t> {
    index::ConnectionGuard guard(*db);
    // Inserted directly, since the folder was never on this machine. CARD7, the part after the
    // user's name under /media, is what the message has to name.
    MOXEL_RETURN_IF_ERROR(guard->execute("INSERT INTO folders(path) VALUES (?1)", {unplugged}));
    return guard->last_insert_rowid();
  }();
  ASSERT_TRUE(id.ok());
  std::atomic<bool> stop{false};
  KeepRequest request{source, {photo}, *id, FilingLayout::Flat, std::nullopt, std::nullopt, std::nullopt};
  auto kept = keep_import_items(*db, request, stop, nullptr);
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().detail(), "Moxel can't reach " + unplugged + ": CARD7 is not connected.");
  EXPECT_FALSE(fs::exists("/media/moxel-test-nobody"));
}

// Copies run side by side, yet files of one name are numbered in the order they were asked for,
// and every copy that ended is logged, also when a stop came in between.
TEST_F(KeepTest, SideBySideCopiesNumberInOrderAndLogWhatEnded) {
  const fs::path card = dir.path() / "card";
  const std::int64_t source = open_source(card, "vol:abcd1234");
  std::vector<std::int64_t> ids;
  // Files sharing the name IMG.JPG alternate with larger ones of their own names, so the numbering
  // has to come from the order of ids and not from which copy ends first. Each IMG.JPG has its own
  // text, so the item with i = 3 can be recognised in IMG-3.JPG.
  for (int i = 0; i < 10; ++i) {
    ids.push_back(add_item(source, card / std::to_string(100 + i) / "IMG.JPG", "same name " + std::to_string(i), 1));
    ids.push_back(add_item(source, card / "other" / ("P" + std::to_string(i) + ".JPG"), std::string(3000, 'a' + i), 1));
  }
  KeepRequest request{source, ids, dest_id, FilingLayout::Flat, std::nullopt, std::nullopt, std::nullopt};
  ImportReport report = keep(request);
  EXPECT_EQ(report.copied, 20u);
  EXPECT_FALSE(report.stopped);
  EXPECT_EQ(test_support::read_whole_file(library / "IMG.JPG"), "same name 0");
  for (int i = 1; i < 10; ++i)
    EXPECT_EQ(test_support::read_whole_file(library / ("IMG-" + std::to_string(i) + ".JPG")),
              "same name " + std::to_string(i));
  // Although copies overlap, the reported count of finished items may never go back, nor the bytes
  // exceed their total.
  for (std::size_t k = 1; k < progress.size(); ++k) {
    EXPECT_GE(progress[k].done, progress[k - 1].done);
    EXPECT_LE(progress[k].bytes_done, progress[k].bytes_total);
  }

  // A stop asked after the first item: the copies that ended are logged, none is left unlogged.
  const fs::path card2 = dir.path() / "card2";
  const std::int64_t second = open_source(card2, "vol:ffff0000");
  std::vector<std::int64_t> more;
  more.reserve(30);
  // The letter repeats after 26 files, so the number at the end keeps all 30 contents different: 0
  // and 26 both start with A.
  for (int i = 0; i < 30; ++i)
    more.push_back(add_item(second, card2 / ("Q" + std::to_string(i) + ".JPG"),
                            std::string(5000, 'A' + i % 26) + std::to_string(i), 1));
  // A subfolder of its own keeps these files apart from the 20 above, so they can be counted on
  // disk.
  fs::create_directories(library / "second");
  std::atomic<bool> stop{false};
  KeepRequest stopped_request{second,       more,        dest_id, FilingLayout::Flat, std::string("second"),
                              std::nullopt, std::nullopt};
  // The stop is set from within the callback, so at least one item has ended before the keep can
  // see it. A stopped keep still returns a report, not an error.
  auto stopped = keep_import_items(*db, stopped_request, stop, [&](const KeepProgress& p) {
    if (p.done >= 1) stop.store(true);
  });
  ASSERT_TRUE(stopped.ok());
  // On a busy machine the lanes may have copied every file before the stop reached them: the keep
  // then ends whole and says so.
  if (!stopped->stopped) {
    EXPECT_EQ(stopped->copied, more.size());
  }
  // How many files get copied depends on timing, so no fixed number is expected. Instead the
  // report, the files on disk and the log, read through source_summary, have to agree.
  std::uint64_t files = 0;
  for (const auto& entry : fs::directory_iterator(library / "second")) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(stopped->copied, files);
  auto summary = source_summary(*db, second);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->kept_before, static_cast<std::int64_t>(files));
}

}  // namespace
}  // namespace moxel::index
