/*
 * Checks how the master folder is set, recognised and kept from feeding itself, and how its
 * settings drive the share marks of photos. The stored setting is text that must equal the path of
 * a folder row; from that match come the folder's id and, with the optional subfolder, the path
 * prefix of the copy area. Changing or clearing the master or the subfolder also resets marks that
 * no longer hold. Tests of set_master_folder_db create real directories under dir_, while others
 * write rows and settings straight into the tables to control the exact text.
 */
#include "index/master_folder.hpp"

#include "core/shown_value.hpp"
#include "support/library_folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "index/duplicates/duplicate_keys.hpp"
#include "index/duplicates/duplicate_sets.hpp"
#include "index/filter_hits.hpp"
#include "index/library_folders.hpp"
#include "index/share_marks.hpp"
#include "library_fixture.hpp"

namespace moxel::index {
namespace {

// raw_master takes the row's path and the setting separately, so a test can make them differ.
// folder_path reads the path a row really holds; it unwraps its result, so the id must exist.
class MasterFolderTest : public testing::LibraryTest {
 protected:
  // A master folder stored straight in the tables, as another writer may have left it.
  std::int64_t raw_master(const std::string& folder_path, const std::string& setting) {
    auto id = add_folder_row(folder_path);
    EXPECT_TRUE(set_setting(db(), core::kMasterFolder, setting).ok());
    return id;
  }
  std::string folder_path(std::int64_t id) { return folder_by_id(db(), id).value()->path; }
};

// A subfolder of nullopt leaves that setting unwritten. The expected prefix ends in "/", which
// keeps a folder from also taking in a sibling whose name begins the same.
struct AreaCase {
  const char* master;
  std::optional<const char*> subfolder;
  const char* prefix;
};

// A local path is its exact text: its letters keep their case and "\\" is a character of a name.
TEST_F(MasterFolderTest, MasterCopyAreaPrefixes) {
  // Separators at the joints are neither doubled nor lost: "/home/Ann/Master/" with "/Phone/Old/"
  // gets single ones, and the root with "Phone" gives "/Phone/", not "//Phone/".
  const AreaCase cases[] = {
      {"/home/Ann/Master/", "/Phone/Old/", "/home/Ann/Master/Phone/Old/"},
      {"/home/Ann/Master", "Phone", "/home/Ann/Master/Phone/"},
      {"/home/ann/back\\slash", std::nullopt, "/home/ann/back\\slash/"},
      {"/home/Bob's", std::nullopt, "/home/Bob's/"},
      {"/media/CARD", "DCIM", "/media/CARD/DCIM/"},
      {"/", std::nullopt, "/"},
      {"/", "Phone", "/Phone/"},
  };
  for (const auto& c : cases) {
    // Settings go along with the folders, since the subfolder of one case would otherwise still
    // hold in a later case that has none.
    sql("DELETE FROM folders; DELETE FROM settings WHERE key LIKE 'master%'");
    auto id = raw_master(c.master, c.master);
    if (c.subfolder) {
      ASSERT_TRUE(set_setting(db(), core::kMasterSubfolder, *c.subfolder).ok());
    }
    auto area = master_copy_area(db());
    ASSERT_TRUE(area.ok());
    ASSERT_TRUE(area->has_value()) << c.master;
    EXPECT_EQ(**area, (MasterCopyArea{id, c.prefix})) << c.master;
  }
}

TEST_F(MasterFolderTest, NoAreaWhenTheSettingMatchesNoFolderRow) {
  EXPECT_FALSE(master_copy_area(db())->has_value());
  // The row and the setting differ in their separators, and the match is by text, so there is no
  // master folder here. keeper_preference_sql then gives a condition that is false for each row
  // but still valid in a statement.
  raw_master("\\\\server\\share", "//server/share/");
  EXPECT_FALSE(master_folder_id(db())->has_value());
  EXPECT_FALSE(master_copy_area(db())->has_value());
  auto terms = keeper_preference_sql(db());
  ASSERT_TRUE(terms.ok());
  EXPECT_EQ(terms->sql, "(1 = 0)");
}

TEST_F(MasterFolderTest, AreaConditionComparesThePathsTextExactly) {
  auto master = raw_master("/m/Bob's", "/m/Bob's");
  struct Case {
    const char* path;
    bool inside;
  } cases[] = {
      {"/m/Bob's/2024/a.jpg", true},
      {"/m/Bob's/a\\b.jpg", true},
      {"/m/BOB'S/2024/a.jpg", false},    // another folder on a case-sensitive disk
      {"/m/Bob's\\2024\\a.jpg", false},  // a file of /m whose name holds "\\"
      {"/m/Bob's2/a.jpg", false},        // a sibling whose name only begins the same
      {"/m/Bob", false},
      // An apostrophe in the folder name neither breaks the statement nor widens the match.
      {"/m/Bob'", false},
  };
  std::vector<std::int64_t> expected;
  for (const Case& c : cases) {
    // All photos get the master's folder id, those outside too, so that the text of the path has
    // to decide.
    const auto id = add_photo(master, c.path, 1);
    if (c.inside) expected.push_back(id);
  }
  auto area = master_copy_area(db()).value().value();
  const SqlCondition condition = in_master_area_sql(area);
  index::ConnectionGuard guard(db());
  // ?1 stands before the condition, as the next test shows it must. Its value 0 lets each id
  // through, so the condition alone picks the rows.
  auto stmt = prepare_with_condition(
      guard.connection(), "SELECT id FROM photos WHERE id > ?1 AND " + condition.sql + " ORDER BY id", {0}, condition);
  ASSERT_TRUE(stmt.ok()) << stmt.error().detail();
  auto ids = collect_rows<std::int64_t>(*stmt, [](Statement& s) { return s.read_i64(0); });
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(*ids, expected);
}

// The same parts as in the test above, with ?1 after the condition. The failure comes when the
// statement is prepared, so this order never gets to run.
TEST_F(MasterFolderTest, PositionalParametersAfterTheConditionAreRefused) {
  const SqlCondition condition = in_master_area_sql(MasterCopyArea{1, "/m/"});
  index::ConnectionGuard guard(db());
  auto stmt = prepare_with_condition(guard.connection(),
                                     "SELECT id FROM photos WHERE " + condition.sql + " AND id > ?1", {0}, condition);
  EXPECT_FALSE(stmt.ok());
}

TEST_F(MasterFolderTest, SettingHoldsTheFolderRowsPath) {
  const auto master = dir_.path() / "Master";
  std::filesystem::create_directories(master);
  // Given with a trailing separator and a "." step, which the folder row does not keep.
  ASSERT_TRUE(set_master_folder_db(db(), *test_support::checked_folder(master.string() + "/./")).ok());
  auto id = master_folder_id(db());
  ASSERT_TRUE(id.ok() && id->has_value());
  // Setting and row must hold the same text, or master_folder_id would find no row for the
  // setting.
  EXPECT_EQ(*master_folder_setting(db()), folder_path(**id));
  EXPECT_TRUE(master_copy_area(db())->has_value());

  // So the master folder is recognised and can never be made to feed itself.
  ASSERT_TRUE(set_folder_feeds_db(db(), **id, true).ok());
  // The call above succeeded without switching anything on, so the column has to be read to see
  // it.
  EXPECT_EQ(value("SELECT feeds_master FROM folders WHERE id = " + std::to_string(**id)), 0);
}

TEST_F(MasterFolderTest, SettingTheSameMasterAgainKeepsMarks) {
  const auto master = dir_.path() / "Master";
  std::filesystem::create_directories(master);
  ASSERT_TRUE(set_master_folder_db(db(), *test_support::checked_folder(master.string())).ok());
  auto id = master_folder_id(db()).value().value();
  // Set by SQL, because set_folder_feeds_db does not switch it on for the master folder. Setting
  // the same master again has to clear it.
  sql("UPDATE folders SET feeds_master = 1 WHERE id = " + std::to_string(id));
  auto library = add_folder_row("/library");
  sql("UPDATE folders SET feeds_master = 1 WHERE id = " + std::to_string(library));
  auto photo = add_photo(library, "/library/a.jpg", 1);
  auto copy = add_photo(id, folder_path(id) + "/a.jpg", 1);
  // The shared hash makes the second photo the first one's copy in the master folder, so mark 4,
  // kShareInMaster, stays true while that folder is the master. Other holds no such copy, and
  // choosing it puts the mark back to kShareNew.
  sql("UPDATE photos SET hash = 'h' WHERE id IN (" + std::to_string(photo) + ", " + std::to_string(copy) + ")");
  sql("UPDATE photos SET share = 4 WHERE id = " + std::to_string(photo));

  ASSERT_TRUE(set_master_folder_db(db(), *test_support::checked_folder(master.string() + "/")).ok());
  EXPECT_EQ(*photo_share_mark(db(), photo), kShareInMaster);
  EXPECT_EQ(value("SELECT feeds_master FROM folders WHERE id = " + std::to_string(id)), 0);

  const auto other = dir_.path() / "Other";
  std::filesystem::create_directories(other);
  ASSERT_TRUE(set_master_folder_db(db(), *test_support::checked_folder(other.string())).ok());
  EXPECT_EQ(*photo_share_mark(db(), photo), kShareNew);  // no copy under the new master folder
}

TEST_F(MasterFolderTest, ClearingTheMasterFolder) {
  const auto master = dir_.path() / "Master";
  std::filesystem::create_directories(master);
  ASSERT_TRUE(set_master_folder_db(db(), *test_support::checked_folder(master.string())).ok());
  ASSERT_TRUE(set_setting(db(), core::kMasterSubfolder, "Phone").ok());
  auto library = add_folder_row("/library");
  auto photo = add_photo(library, "/library/a.jpg", 1);
  sql("UPDATE photos SET share = 4 WHERE id = " + std::to_string(photo));
  // Set so that there is a filter to drop: clearing the master removes the filter and its rows in
  // share_hits as well as the mark, but leaves the subfolder setting alone.
  ASSERT_TRUE(set_share_filter_db(db(), std::string("private")).ok());

  ASSERT_TRUE(set_master_folder_db(db(), std::nullopt).ok());
  EXPECT_FALSE(master_folder_setting(db())->has_value());
  EXPECT_EQ(*photo_share_mark(db(), photo), kShareNew);
  EXPECT_FALSE(share_filter_value(db())->has_value());
  EXPECT_EQ(value("SELECT count(*) FROM share_hits"), 0);
  EXPECT_EQ(*sync_subfolder_setting(db()), "Phone");
  EXPECT_EQ(value("SELECT count(*) FROM folders"), 2);  // the old master stays a library folder
}

// Three outcomes: with refused_part set, an error that quotes that part; without it, the cleaned
// name, or nullopt in stored when nothing is left of the name and it counts as no subfolder.
struct SubfolderCase {
  const char* name;
  std::optional<const char*> stored;
  const char* refused_part;  // empty when accepted
};

TEST(CheckSubfolderName, CasesAndSentence) {
  // Blanks around each part are trimmed and empty parts dropped, so "a//b" becomes "a/b" and "/"
  // leaves nothing. A part is trimmed before it is quoted too: " b:c " is reported as "b:c".
  const SubfolderCase cases[] = {
      {" Photos / 2024 / Trips ", "Photos/2024/Trips", ""},
      {"Photos\\2024", std::nullopt, "Photos\\2024"},  // "/" alone separates
      {"", std::nullopt, ""},
      {"   ", std::nullopt, ""},
      {"/", std::nullopt, ""},
      {"a//b", "a/b", ""},
      {"Photos/../x", std::nullopt, ".."},
      {"./x", std::nullopt, "."},
      {"Photos/trip.", std::nullopt, "trip."},
      {"Photos/ b:c /x", std::nullopt, "b:c"},
      {"what?", std::nullopt, "what?"},
      {"tab\there", std::nullopt, "tab\there"},
      {"Fotos \xC3\xA9t\xC3\xA9", "Fotos \xC3\xA9t\xC3\xA9", ""},
  };
  for (const auto& c : cases) {
    auto checked = check_subfolder_name(c.name);
    if (*c.refused_part == '\0') {
      ASSERT_TRUE(checked.ok()) << c.name;
      EXPECT_EQ(*checked, c.stored ? std::optional<std::string>(*c.stored) : std::nullopt) << c.name;
    } else {
      ASSERT_FALSE(checked.ok()) << c.name;
      EXPECT_EQ(checked.error().kind(), core::ErrorKind::Invalid);
      EXPECT_EQ(checked.error().detail(),
                "\"" + std::string(c.refused_part) +
                    "\" cannot be used as a folder name. Use plain names such as orchard_sync.");
    }
  }
}

// A part longer than a file system's 255 bytes would be stored and every copy would then pause on
// it: it is refused, its start quoted; 255 bytes (of two-byte letters too) are taken.
TEST(CheckSubfolderName, APartOver255BytesIsRefused) {
  const std::string longest(255, 'a');
  EXPECT_EQ(*check_subfolder_name("Photos/" + longest), "Photos/" + longest);
  // The loop stops at 127 letters, 254 bytes, as one more would make 256. That extra letter is
  // added below and refused at just 128 letters, which shows that bytes are counted.
  std::string letters;
  while (letters.size() + 2 <= 255) letters += "\xC3\xA9";
  EXPECT_EQ(*check_subfolder_name(letters), letters);
  for (const std::string& part :
       {std::string(256, 'a'), std::string(300, 'b'), std::string(1 << 20, 'c'), letters + "\xC3\xA9"}) {
    // The long part stands in the middle, so a check of the first or last part alone would miss
    // it.
    auto checked = check_subfolder_name("Photos/" + part + "/x");
    ASSERT_FALSE(checked.ok()) << part.size();
    EXPECT_EQ(
        checked.error().detail(),
        "\"" + core::shown_value(part) + "\" cannot be used as a folder name. Use plain names such as orchard_sync.");
  }
}

TEST_F(MasterFolderTest, SyncSubfolderWritesOnlyChanges) {
  ASSERT_TRUE(set_sync_subfolder_db(db(), " Phone ").ok());
  EXPECT_EQ(*sync_subfolder_setting(db()), "Phone");
  auto folder = add_folder_row("/library");
  auto photo = add_photo(folder, "/library/a.jpg", 1);
  // This mark is the probe: it stays while the subfolder is unchanged and goes back to kShareNew
  // once the subfolder differs.
  sql("UPDATE photos SET share = 4 WHERE id = " + std::to_string(photo));

  ASSERT_TRUE(set_sync_subfolder_db(db(), "Phone/").ok());  // the same name: nothing happens
  EXPECT_EQ(*photo_share_mark(db(), photo), kShareInMaster);

  ASSERT_TRUE(set_sync_subfolder_db(db(), "Other").ok());
  EXPECT_EQ(*photo_share_mark(db(), photo), kShareNew);

  EXPECT_FALSE(set_sync_subfolder_db(db(), "a/..").ok());
  EXPECT_EQ(*sync_subfolder_setting(db()), "Other");
  // Nothing is left of this name once it is cleaned, so it removes the setting, unlike "a/..",
  // which is refused and leaves "Other" in place.
  ASSERT_TRUE(set_sync_subfolder_db(db(), " / ").ok());
  EXPECT_FALSE(sync_subfolder_setting(db())->has_value());
}

TEST_F(MasterFolderTest, FeedsSwitch) {
  auto folder = add_folder_row("/library");
  ASSERT_TRUE(set_folder_feeds_db(db(), folder, true).ok());
  EXPECT_EQ(value("SELECT feeds_master FROM folders WHERE id = " + std::to_string(folder)), 1);
  ASSERT_TRUE(set_folder_feeds_db(db(), folder, false).ok());
  EXPECT_EQ(value("SELECT feeds_master FROM folders WHERE id = " + std::to_string(folder)), 0);
  EXPECT_TRUE(set_folder_feeds_db(db(), 999, true).ok());
}

// The master folder never feeds itself, under whatever name a row gives it: the same text, or a
// path that leads to the same folder on disk. Other spellings of other folders still feed it.
TEST_F(MasterFolderTest, TheMasterFolderFeedsItselfUnderNoName) {
  const auto root = dir_.path();
  std::filesystem::create_directories(root / "Master");
  // Needs a case-sensitive file system: elsewhere "master" would be the same directory as "Master"
  // and its case would fail.
  std::filesystem::create_directories(root / "master");
  std::filesystem::create_directory_symlink(root / "Master", root / "link");
  // Only the first case has a row with the master's own path text; "link" is recognised because it
  // leads to the same directory. "gone" does not exist on disk and "Master\" is another name, so
  // both may feed.
  struct Case {
    std::string path;
    bool feeds;
  } cases[] = {
      {(root / "Master").string(), false},  {(root / "link").string(), false}, {(root / "master").string(), true},
      {(root / "Master\\").string(), true}, {(root / "gone").string(), true},
  };
  const std::string master = (root / "Master").string();
  ASSERT_TRUE(set_setting(db(), core::kMasterFolder, master).ok());
  for (const Case& c : cases) {
    sql("DELETE FROM folders");
    const auto folder = add_folder_row(c.path);
    ASSERT_TRUE(set_folder_feeds_db(db(), folder, true).ok());
    EXPECT_EQ(value("SELECT feeds_master FROM folders WHERE id = " + std::to_string(folder)), c.feeds ? 1 : 0)
        << c.path;
  }
}

}  // namespace
}  // namespace moxel::index
