#include "index/imports/import_sources.hpp"
#include "support/library_folders.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../library_fixture.hpp"
#include "index/imports/import_log.hpp"
#include "index/library_folders.hpp"
#include "support/bind_mount.hpp"
#include "support/temp_folder.hpp"

namespace moxel::index {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Linux paths are compared as they are spelt: folders that differ in case, or in a '\' that is a
// character of a name, are other folders.
TEST(ImportSourcePaths, ComparisonFormsOverlapInsideAndPrefixes) {
  struct Case {
    const char* a;
    const char* b;
    bool same, overlap, inside;  // inside: b strictly inside a
  } cases[] = {
      {"/home/u/photos", "/home/u/photos/", true, true, false},
      {"/home/u/photos", "/home/u/Photos", false, false, false},
      {"/home/u/photos", "/home/u/PHOTOS/2024", false, false, false},
      {"/home/u/photos", "/home/u/photos/2024", false, true, true},
      {"/home/u/photos", "/home/u/photos 2", false, false, false},
      {"/home/u/photos", "/home/u/photos\\2024", false, false, false},
      {"/home/u/\xc3\x84rger", "/home/u/\xc3\xa4rger", false, false, false},  // Ä and ä
      {"/d/app.moxel.desktop/inbox", "/D/app.moxel.desktop/INBOX/1-a", false, false, false},
      {"/d/inbox", "/d/inbox/1-a", false, true, true},
      {"/d/inbox", "/d/inbox/1-a/../../etc", false, true, false},
      {"/", "/d/inbox", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(folder_path_key(c.a) == folder_path_key(c.b), c.same);
    EXPECT_EQ(paths_overlap(c.a, c.b), c.overlap);
    EXPECT_EQ(paths_overlap(c.b, c.a), c.overlap);
    EXPECT_EQ(path_is_inside(c.a, c.b), c.inside);
  }
  struct Strip {
    const char* folder;
    const char* path;
    const char* rest;
  } strips[] = {
      {"/cards/A", "/cards/A/DCIM/x.jpg", "DCIM/x.jpg"},           {"/cards/A/", "/cards/A/DCIM/x.jpg", "DCIM/x.jpg"},
      {"/cards/A", "/cards/AB/x.jpg", "/cards/AB/x.jpg"},          {"/cards/a", "/cards/A/x.jpg", "/cards/A/x.jpg"},
      {"/cards/A", "/cards/A/back\\slash.jpg", "back\\slash.jpg"},
  };
  for (const Strip& c : strips) EXPECT_EQ(strip_folder_prefix(c.folder, c.path), c.rest) << c.folder << " " << c.path;
}

// The check that guards every delete, asked of real folders (links resolved), the root among them.
TEST(ImportSourcePaths, InsideOnDiskResolvesLinksAndTakesTheRoot) {
  const test_support::TempFolder temp("inside-on-disk");
  const fs::path inbox = temp / "inbox";
  fs::create_directories(inbox / "1-a");
  fs::create_directory_symlink(inbox, temp / "link");
  struct Case {
    fs::path folder, path;
    bool inside;
  };
  const Case cases[] = {
      {inbox, inbox / "1-a", true},
      {temp / "link", inbox / "1-a", true},
      {inbox, inbox, false},
      {inbox / "1-a", inbox, false},
      {"/", inbox, true},
      {"/", "/", false},
      {inbox, temp / "missing", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_is_inside_on_disk(c.folder, c.path), c.inside) << c.folder << " " << c.path;
  EXPECT_EQ(inbox_entry_number("12-trip"), 12u);
  EXPECT_EQ(inbox_entry_number("+3"), 3u);
  EXPECT_EQ(inbox_entry_number("x-7"), std::nullopt);
  EXPECT_EQ(inbox_entry_number("+"), std::nullopt);
  EXPECT_EQ(inbox_entry_number("4294967296-big"), 4294967296u);  // no 32-bit wrap
}

class ImportSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_library_db((dir.path() / "moxel.db").string());
    ASSERT_TRUE(opened.ok());
    db.emplace(std::move(opened).value());
    library = dir.path() / "Photos";
    fs::create_directories(library / "2024");
    auto id = test_support::add_library_folder(*db, library.string());
    ASSERT_TRUE(id.ok());
  }
  std::string open_error(const fs::path& path) {
    auto id = add_source_folder(*db, *test_support::checked_source(path.string()), "folder:" + path.string(), "x");
    return id.ok() ? std::string() : id.error().detail();
  }
  TempDir dir;
  std::optional<LibraryDb> db;
  fs::path library;
};

TEST_F(ImportSourcesTest, OpeningRefusesTheLibraryAndOverlapsAndFindsTheSameSource) {
  EXPECT_EQ(open_error(library), library.string() + " is already in your library. Look at it in Browse instead.");
  EXPECT_EQ(open_error(library.string() + "/"),
            library.string() + " is already in your library. Look at it in Browse instead.");
  EXPECT_EQ(open_error(library / "2024"), "That folder is inside " + library.string() +
                                              ", which is already in your library. Look at it in Browse instead.");
  EXPECT_EQ(open_error(dir.path()), "That folder holds " + library.string() +
                                        ", which is already in your library, so it cannot be opened as a source.");

  const fs::path card = dir.path() / "card";
  auto first = add_source_folder(*db, *test_support::checked_source(card.string()), "vol:abcd1234", "Card");
  auto again = add_source_folder(*db, *test_support::checked_source(card.string()), "other", "Other");
  ASSERT_TRUE(first.ok() && again.ok());
  EXPECT_EQ(*first, *again);
  EXPECT_EQ(open_error(card / "DCIM"), "Card is already open (it overlaps this folder). Close it first.");
  auto sources = list_sources(*db);
  ASSERT_TRUE(sources.ok());
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ((*sources)[0].source_key, "vol:abcd1234");
}

// One folder under another spelling is that folder: the library folder reached through a link, or
// bound at a second place, is refused as the library folder itself is, a folder inside it or one
// holding it reached through a link as those are, and an open source reached another way is that
// source. Folders whose names differ only in case stay two.
TEST_F(ImportSourcesTest, AFolderUnderAnotherSpellingIsThatFolder) {
  fs::create_directory_symlink(library, dir.path() / "link");
  fs::create_directory_symlink(dir.path(), dir.path() / "up");
  fs::create_directories(dir.path() / "photos");
  const std::string in_library = library.string() + " is already in your library. Look at it in Browse instead.";
  struct Case {
    fs::path path;
    std::string sentence;
  };
  std::vector<Case> cases = {
      {dir.path() / "link", in_library},
      {dir.path() / "link/", in_library},
      {dir.path() / "link" / "2024", "That folder is inside " + library.string() +
                                         ", which is already in your library. Look at it in Browse instead."},
      {dir.path() / "up", "That folder holds " + library.string() +
                              ", which is already in your library, so it cannot be opened as a source."},
  };
  const fs::path bound = dir.path() / "bound";
  {
    const test_support::BindMount bind(library, bound);
    if (bind.made()) cases.push_back({bound, in_library});
    for (const auto& c : cases) EXPECT_EQ(open_error(c.path), c.sentence) << c.path;
  }

  const fs::path card = dir.path() / "card";
  fs::create_directories(card);
  fs::create_directory_symlink(card, dir.path() / "card-link");
  auto first =
      add_source_folder(*db, *test_support::checked_source((dir.path() / "card-link").string()), "folder:link", "Card");
  auto again = add_source_folder(*db, *test_support::checked_source(card.string()), "folder:card", "Other");
  ASSERT_TRUE(first.ok() && again.ok()) << (first.ok() ? again.error().detail() : first.error().detail());
  EXPECT_EQ(*first, *again);
  EXPECT_EQ(open_error(dir.path() / "photos"), "") << "a folder named with other capitals is another folder";
}

TEST_F(ImportSourcesTest, InboxFoldersDiscardAndSweep) {
  const fs::path inbox = dir.path() / "inbox";
  fs::create_directories(inbox / "3-holiday");
  fs::create_directories(inbox / "12");
  auto made = make_inbox_folder_for_zip(inbox, "Trip.Zip");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->filename(), "13-Trip");
  auto dotted = make_inbox_folder_for_zip(inbox, ".zip");
  ASSERT_TRUE(dotted.ok());
  EXPECT_EQ(dotted->filename(), "14-zip");

  auto id = add_source_folder(*db, *check_inbox_folder(*made, inbox), "zip:1:2:trip.zip", "Trip.Zip");
  ASSERT_TRUE(id.ok());
  std::ofstream(inbox / "loose.txt") << "a file directly in the Inbox";
  auto swept = sweep_inbox_leftovers(*db, inbox);
  ASSERT_TRUE(swept.ok());
  EXPECT_EQ(*swept, 3u);  // 3-holiday, 12, 14-zip
  EXPECT_TRUE(fs::exists(*made));
  EXPECT_TRUE(fs::exists(inbox / "loose.txt"));

  // A source outside the Inbox is never deleted.
  const fs::path card = dir.path() / "card";
  fs::create_directories(card);
  auto card_id = add_source_folder(*db, *test_support::checked_source(card.string()), "zip:1:2:trip.zip", "card");
  ASSERT_TRUE(card_id.ok());
  auto refused = discard_inbox_source(*db, inbox, *card_id);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail(), "That is not in the Inbox, so Moxel will not delete it.");
  EXPECT_TRUE(fs::exists(card));

  auto discarded = discard_inbox_source(*db, inbox, *id);
  ASSERT_TRUE(discarded.ok());
  EXPECT_FALSE(fs::exists(*made));
  auto gone = discard_inbox_source(*db, inbox, *id);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().detail(), "That is not an open source.");
}

// A zip is keyed by its name as written: two zips whose names differ only in case are two sources.
// History that earlier runs kept under the lower-cased name is taken up by the zip it was kept for
// (its label is that zip's name) and stays where it was for any other.
TEST_F(ImportSourcesTest, AZipIsKeyedByItsNameAsWrittenAndKeepsItsHistory) {
  const fs::path inbox = dir.path() / "inbox";
  const auto zip_at = [&](const std::string& name) {
    fs::path zip = dir.path() / name;
    std::ofstream(zip) << "0123456789";
    const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, zip.c_str(), times, 0), 0);
    return zip;
  };
  const std::string prefix = "zip:10:1700000000000:";
  for (const char* name : {"A.zip", "a.zip"}) {
    auto key = zip_source_key(zip_at(name));
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*key, prefix + name);
  }

  struct Case {
    std::string zip;         // the zip opened now
    std::string stored_key;  // as an earlier run kept it
    std::string label;       // the zip's name as that run wrote it
    bool taken_up;
  };
  const Case cases[] = {
      {"Trip.zip", prefix + "trip.zip", "Trip.zip", true},
      {"b.zip", prefix + "b.zip", "b.zip", true},   // a lower-case name kept the same key
      {"C.zip", prefix + "c.zip", "c.zip", false},  // c.zip's history is not C.zip's
      {"\xc3\x89t\xc3\xa9.zip", prefix + "\xc3\xa9t\xc3\xa9.zip", "\xc3\x89t\xc3\xa9.zip", true},  // Été
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zip);
    const fs::path folder = inbox / std::to_string(++n);
    fs::create_directories(folder);
    ASSERT_TRUE(add_source_folder(*db, *test_support::checked_source(folder.string()), c.stored_key, c.label).ok());
    auto batch = start_import_batch(*db, c.stored_key, c.label, 1);
    ASSERT_TRUE(batch.ok());
    ASSERT_TRUE(log_imported_file(*db, *batch, c.stored_key, "DCIM/a.jpg", 5, 6, std::nullopt, "/d/a.jpg").ok());

    auto key = zip_source_key(zip_at(c.zip));
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(take_up_lower_cased_zip_key(*db, *key).ok());
    ASSERT_TRUE(take_up_lower_cased_zip_key(*db, *key).ok());  // a second time changes nothing
    const auto rows_under = [&](const std::string& wanted) {
      index::ConnectionGuard guard(*db);
      std::int64_t rows = 0;
      for (const char* sql : {"SELECT COUNT(*) FROM folders WHERE source_key = ?1",
                              "SELECT COUNT(*) FROM import_batch WHERE source_key = ?1",
                              "SELECT COUNT(*) FROM import_log WHERE source_key = ?1"})
        rows += query_i64(guard.connection(), sql, {wanted}).value_or(-100);
      return rows;
    };
    EXPECT_EQ(rows_under(*key), c.taken_up ? 3 : 0);
    if (!c.taken_up) {
      EXPECT_EQ(rows_under(c.stored_key), 3);
    }
  }
}

// An Inbox source whose path reaches outside the Inbox through a link is not deleted.
TEST_F(ImportSourcesTest, DiscardFollowsNoLinkOutOfTheInbox) {
  const fs::path inbox = dir.path() / "inbox";
  const fs::path outside = dir.path() / "precious";
  fs::create_directories(inbox);
  fs::create_directories(outside);
  std::ofstream(outside / "keep.jpg") << "x";
  fs::create_directory_symlink(outside, inbox / "1-link");
  // No source is opened through the link now; a row an earlier run stored under it is still not followed.
  EXPECT_FALSE(check_inbox_folder(inbox / "1-link", inbox).ok());
  std::int64_t id = 0;
  {
    index::ConnectionGuard guard(*db);
    ASSERT_TRUE(guard
                    ->execute("INSERT INTO folders(path, kind, source_key, label) VALUES (?1, 'source', 'k', 'link')",
                              {(inbox / "1-link").string()})
                    .ok());
    id = guard->last_insert_rowid();
  }
  EXPECT_FALSE(discard_inbox_source(*db, inbox, id).ok());
  EXPECT_TRUE(fs::exists(outside / "keep.jpg"));
}

}  // namespace
}  // namespace moxel::index
