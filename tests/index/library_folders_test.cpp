/*
 * Checks how library folders, import sources and their photo rows are added, compared, counted,
 * rescanned and removed, against a real SQLite file. Many tests seed rows through the fixture's
 * SQL helpers, call an index function and read the tables back, so paths such as "/lib" need not
 * exist. Where the identity of a folder matters, the tests build real directories, links and
 * mounts instead. The tests that make a look at a folder hang release it and wait for the probes
 * to finish before their local state goes. The scan tests share one folder row and one set of
 * media facts, which their upserts write. The last test checks the face vector arithmetic on plain
 * values.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "index/people/face_upkeep.hpp"
#include "index/people/face_vectors.hpp"
#include "index/imports/import_sources.hpp"
#include "index/library_folders.hpp"
#include "index/location_counts.hpp"
#include "index/photo_listings.hpp"
#include "index/same_folder.hpp"
#include "index/scan/scan_records.hpp"
#include "library_fixture.hpp"
#include "support/bind_mount.hpp"
#include "support/eventually.hpp"
#include "support/hanging_mount.hpp"
#include "support/library_folders.hpp"
#include "support/statement_costs.hpp"

namespace moxel::index {
namespace {

namespace fs = std::filesystem;

// The expected values are built from dir.path() unresolved, so they hold as long as the temporary
// folder's own path contains no link.
TEST(FolderPaths, PosixPathsAreMadeCanonicalFirst) {
  testing::TempDir dir;
  const auto real = dir.path() / "real";
  std::filesystem::create_directory(real);
  std::filesystem::create_directory_symlink(real, dir.path() / "link");
  const std::string base = dir.path().string();
  EXPECT_EQ(canonical_folder_path(base + "/link/"), real.string());
  // "sub" does not exist, yet "sub/.." cancels out, as do the doubled "/" and the ".".
  EXPECT_EQ(canonical_folder_path(base + "//real/./sub/../"), real.string());
  // A path that is not on disk is still tidied as text: the doubled leading "/" becomes one and
  // the trailing one goes. The root in the next check keeps its only "/".
  EXPECT_EQ(canonical_folder_path("//server/share/"), "/server/share");
  EXPECT_EQ(canonical_folder_path("/"), "/");
  // A "\" is no separator on POSIX, so this is a plain name. It comes back unchanged, trailing "\"
  // included, and is not joined to the working directory.
  EXPECT_EQ(canonical_folder_path("C:\\Pictures\\"), "C:\\Pictures\\");
}

class FoldersTest : public testing::LibraryTest {};

TEST_F(FoldersTest, AddingTwiceGivesOneRowAndCaseMatters) {
  testing::TempDir dir;
  const std::string album = (dir.path() / "Album").string();
  const std::string lower = (dir.path() / "album").string();
  const auto first = test_support::add_library_folder(db(), album);
  ASSERT_TRUE(first.ok()) << first.error().detail();
  // Both respellings are reduced to the stored path before the comparison, so the existing row's
  // id is returned and no second row is made.
  EXPECT_EQ(*test_support::add_library_folder(db(), album + "/"), *first);
  EXPECT_EQ(*test_support::add_library_folder(db(), dir.path().string() + "//./Album"), *first);
  const auto other = *test_support::add_library_folder(db(), lower);
  EXPECT_NE(other, *first);
  // Insertion order and byte order agree here, "A" (65) before "a" (97); the listing test further
  // down tells the two apart.
  EXPECT_EQ(*library_folder_paths(db()), (std::vector<FolderRow>{{*first, album}, {other, lower}}));
  EXPECT_EQ(*folder_by_id(db(), other), (FolderRow{other, lower}));
  // An unknown id is a successful result that holds nothing, not an error.
  EXPECT_EQ(*folder_by_id(db(), 999), std::nullopt);
}

TEST_F(FoldersTest, AddingAnOpenImportSourceTakesItOver) {
  testing::TempDir dir;
  const std::string card = (dir.path() / "card").string();
  std::filesystem::create_directory(card);
  const auto source = add_folder_row(card, "source");
  // Holds a higher id in the table. SQLite normally gives a new row the largest rowid plus one, so
  // with the source as the only row its id could be handed out again and the EXPECT_NE below would
  // fail.
  add_folder_row("/elsewhere");
  const auto photo = add_photo(source, card + "/a.jpg", 1);
  // A search hit on the source's photo, to see that the hit goes along with the photo row.
  sql("INSERT INTO text_hits(photo_id) VALUES (" + std::to_string(photo) + ")");
  const auto id = *test_support::add_library_folder(db(), card);
  // Taking over means a new library row, not a change of kind on the old one: the source row and
  // its photos are gone, and a caller that kept the old id holds a dead one.
  EXPECT_NE(id, source);
  EXPECT_EQ(value("SELECT COUNT(*) FROM photos"), 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM text_hits"), 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM folders WHERE kind = 'library' AND path = '" + card + "'"), 1);
}

// A row stored under another spelling of the folder (a link, as an import source keeps the path it
// was opened by, or a row of an older library) is that folder: a source there is taken over and a
// library folder there gives its id, so one folder never has two rows. A folder named with other
// capitals is another folder.
TEST_F(FoldersTest, ARowUnderAnotherSpellingIsTheFolderBeingAdded) {
  testing::TempDir dir;
  const fs::path real = dir.path() / "Album";
  fs::create_directories(real);
  fs::create_directories(dir.path() / "album");
  fs::create_directory_symlink(real, dir.path() / "link");
  const std::string link = (dir.path() / "link").string();

  // First half: the source is stored by its link while the folder is added by its real path. The
  // texts differ, so the match can come from the disk alone.
  const auto source = add_folder_row(link, "source");
  add_photo(source, link + "/a.jpg", 1);
  const auto id = *test_support::add_library_folder(db(), real);
  EXPECT_EQ(value("SELECT COUNT(*) FROM folders WHERE kind = 'source'"), 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM photos"), 0);
  // The library row carries the path it was added by, not the link the source was stored under.
  EXPECT_EQ(*library_folder_paths(db()), (std::vector<FolderRow>{{id, real.string()}}));

  // Second half: the same link, now stored as a library folder. Adding either spelling has to give
  // back that row's id.
  sql("DELETE FROM folders");
  const auto stored = add_folder_row(link);
  EXPECT_EQ(*test_support::add_library_folder(db(), real), stored);
  EXPECT_EQ(*test_support::add_library_folder(db(), link), stored);
  const auto other = *test_support::add_library_folder(db(), dir.path() / "album");
  EXPECT_NE(other, stored);
  // The stored row and "album": the two adds before it made no row of their own.
  EXPECT_EQ(value("SELECT COUNT(*) FROM folders"), 2);
}

// A row whose folder never answers (a share gone to sleep) holds no one who adds a folder or opens
// a source beside it: its look is given up at the probes' wait and the row is compared by its text.
TEST_F(FoldersTest, ARowWhoseFolderDoesNotAnswerIsComparedByItsText) {
  testing::TempDir dir;
  test_support::HangingMount asleep(dir.path() / "share");
  // The mount cannot be made on every machine; without it there is no folder that hangs, so the
  // test is skipped rather than failed.
  if (!asleep.mounted()) GTEST_SKIP() << asleep.why_not();
  // Put in as a bare row, which does not look at the folder; the first look at it comes with the
  // add below.
  const auto hung = add_folder_row(asleep.folder().string());
  const auto added = test_support::add_library_folder(db(), dir.path() / "Album");
  ASSERT_TRUE(added.ok()) << added.error().detail();
  EXPECT_NE(*added, hung);
  fs::create_directories(dir.path() / "card");
  // Opening an import source compares itself with the stored rows too, so it meets the same
  // hanging folder by a second way.
  const auto source =
      add_source_folder(db(), *test_support::checked_source((dir.path() / "card").string()), "folder:card", "Card");
  ASSERT_TRUE(source.ok()) << source.error().detail();
  // The hanging folder, "Album" and "card". None was taken for another.
  EXPECT_EQ(value("SELECT COUNT(*) FROM folders"), 3);
  // Looks that were given up are still stuck in the mount. Ending it lets them return, and the
  // wait below sees them finish before the temporary folder is removed.
  asleep.end();
  EXPECT_TRUE(test_support::eventually([] { return folder_identity_probes().running() == 0; }));
}

// What a folder is to the library folders, by text and on disk: the library folder through a link,
// a trailing "/" or a bind mount is that folder, a folder below one of those lies inside it, and a
// folder holding one reached through a link holds it. Other capitals make another folder, and a
// path whose look does not answer in time is compared as text.
TEST_F(FoldersTest, RelationsToTheLibraryFoldersAreFoundOnDisk) {
  testing::TempDir dir;
  const fs::path album = dir.path() / "Album";
  fs::create_directories(album / "2024");
  fs::create_directories(dir.path() / "album");
  fs::create_directories(dir.path() / "outer" / "inner");
  fs::create_directory_symlink(album, dir.path() / "link");
  fs::create_directory_symlink(dir.path() / "outer", dir.path() / "outer-link");
  // This link leads to Album, so a look that answered would report it as that library folder. The
  // cases below expect no relation, which shows that the look was given up.
  fs::create_directory_symlink(album, dir.path() / "asleep");
  // Making a bind mount may be refused, so its case is added further down only when the mount was
  // made.
  const test_support::BindMount bind(album, dir.path() / "bound");
  const bool bound = bind.made();
  ASSERT_TRUE(test_support::add_library_folder(db(), album.string()).ok());
  ASSERT_TRUE(test_support::add_library_folder(db(), (dir.path() / "outer" / "inner").string()).ok());

  // The look at one path is held until the test ends, as a share gone to sleep holds a stat.
  std::mutex mutex;
  // The probe function captures mutex, opened and open by reference. They are declared before
  // probes so that they are destroyed after it.
  std::condition_variable opened;
  bool open = false;
  const std::string asleep = (dir.path() / "asleep").string();
  FolderProbes probes([&](const std::string& path) {
    // Holds the look at this exact path; looks at other paths answer at once through
    // folder_identity_word.
    if (path == asleep) {
      std::unique_lock lock(mutex);
      opened.wait(lock, [&] { return open; });
    }
    return folder_identity_word(path);
  });
  const std::string a = album.string(), inner = (dir.path() / "outer" / "inner").string();
  using Relation = LibraryFolderRelation;
  // Each case gives the path asked about, then the library folder it is, the one it lies inside
  // and the one it holds. "link/new" does not exist on disk and is still placed inside Album
  // through its parent. "Album2" only shares the first letters of a library folder's path, which
  // makes no relation.
  std::vector<Relation> cases = {
      {a, a, std::nullopt, std::nullopt},
      {a + "/", a, std::nullopt, std::nullopt},
      {(dir.path() / "link").string(), a, std::nullopt, std::nullopt},
      {(dir.path() / "link").string() + "/", a, std::nullopt, std::nullopt},
      {(dir.path() / "link" / "2024").string(), std::nullopt, a, std::nullopt},
      {(dir.path() / "link" / "new").string(), std::nullopt, a, std::nullopt},
      {(dir.path() / "outer-link").string(), std::nullopt, std::nullopt, inner},
      {(dir.path() / "album").string(), std::nullopt, std::nullopt, std::nullopt},
      {(dir.path() / "Album2").string(), std::nullopt, std::nullopt, std::nullopt},
      {asleep, std::nullopt, std::nullopt, std::nullopt},
      {asleep + "/2024", std::nullopt, std::nullopt, std::nullopt},
  };
  if (bound) cases.push_back({(dir.path() / "bound").string(), a, std::nullopt, std::nullopt});
  std::vector<std::string> paths;
  paths.reserve(cases.size());
  for (const auto& c : cases) paths.push_back(c.path);
  // All paths are asked in one call, and the answers come back in the order of the paths.
  const auto relations = library_folder_relations(db(), paths, probes);
  ASSERT_TRUE(relations.ok()) << relations.error().detail();
  // Fatal on purpose: the loop below indexes relations by the position of the case.
  ASSERT_EQ(relations->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ((*relations)[i], cases[i]) << cases[i].path;
  {
    // The flag changes under the mutex the waiting look uses. Without the lock the change could
    // fall between its check of open and its sleep, and the notification would be lost.
    std::lock_guard lock(mutex);
    open = true;
  }
  opened.notify_all();
  // A released look still uses the mutex and the flag of this test, so the test has to stay until
  // none is running.
  EXPECT_TRUE(test_support::eventually([&] { return probes.running() == 0; }));
}

TEST_F(FoldersTest, ForgetSourceTouchesOnlySources) {
  const auto lib = add_folder_row("/lib");
  add_photo(lib, "/lib/a", 1);
  // Given the id of a library folder, the call succeeds, returns no photo ids and leaves the
  // folder as it was.
  EXPECT_TRUE(forget_source(db(), lib)->empty());
  EXPECT_EQ(value("SELECT COUNT(*) FROM folders"), 1);
  const auto source = add_folder_row("/src", "source");
  // "b" goes in before "a", so the expected {b, a} follows the ids and not the paths.
  const auto b = add_photo(source, "/src/b", 1);
  const auto a = add_photo(source, "/src/a", 1);
  // A text filter is active with one hit on a photo of the source. Forgetting the source removes
  // the hit but leaves the filter itself switched on, now with an empty result.
  sql("INSERT INTO filter_state(name) VALUES ('text'); INSERT INTO search_hits VALUES (" + std::to_string(a) + ")");
  EXPECT_EQ(*forget_source(db(), source), (std::vector<std::int64_t>{b, a}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM search_hits"), 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM filter_state"), 1);
  // The photo left is "/lib/a" of the library folder.
  EXPECT_EQ(value("SELECT COUNT(*) FROM photos"), 1);
}

// A folder's count is what Browse lists from it: present items, no extra copies of a file, and
// hidden ones only while Browse shows hidden items.
TEST_F(FoldersTest, ListingCountsTheItemsBrowseShowsInByteOrder) {
  // "/b" gets the lower id, yet "/B" is expected first, as "B" is byte 66 and "b" is 98. Insertion
  // order would give the reverse.
  const auto lower = add_folder_row("/b");
  const auto upper = add_folder_row("/B");
  add_folder_row("/src", "source");
  add_photo(lower, "/b/1", 1);
  const auto gone = add_photo(lower, "/b/2", 1);
  const auto hidden = add_photo(lower, "/b/3", 1);
  const auto copy = add_photo(lower, "/b/4", 1);
  // Of the four items one is now missing, one hidden and one an extra copy. With the switch off
  // only "/b/1" counts, which makes 1; with it on "/b/3" joins, which makes 2. The missing item
  // and the copy stay out in both rounds.
  sql("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(gone));
  sql("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(hidden));
  sql("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(copy));
  sql("UPDATE folders SET feeds_master = 1 WHERE id = " + std::to_string(upper));
  for (const auto& [show_hidden, count] : {std::pair{false, 1}, std::pair{true, 2}}) {
    db().set_show_hidden(show_hidden);
    // The source "/src" has a row but no place in this list. The last field of an entry is the
    // folder's feeds_master mark.
    EXPECT_EQ(*list_library_folders(db()),
              (std::vector<FolderInfo>{{upper, "/B", 0, true}, {lower, "/b", count, false}}))
        << "show hidden " << show_hidden;
    // Asks the Browse query for the same folder, so that a rule changed in one of the two counts
    // and not in the other shows up here.
    PhotoQuery browse;
    browse.folder_id = lower;
    EXPECT_EQ(*count_filtered_photos(db(), browse), count) << "as Browse counts them";
  }
  db().set_show_hidden(false);
}

// The folder list is read every few seconds while a scan or the analysis runs, and the counts of
// the missing data whenever the library changes: ten times the items cost them no more.
TEST_F(FoldersTest, TheFolderListAndTheMissingDataCountsCostTheSameInALargerLibrary) {
  const auto folder = add_folder_row("/f");
  add_folder_row("/g");
  // The recorder needs the raw SQLite handle. It is fetched under a guard that ends at once,
  // because the helpers and the measured reads take their own.
  sqlite3* raw = nullptr;
  {
    ConnectionGuard guard(db());
    raw = guard->raw();
  }
  const std::pair<const char*, std::function<void()>> reads[] = {
      {"list_library_folders", [&] { EXPECT_TRUE(list_library_folders(db()).ok()); }},
      {"location_counts_db", [&] { EXPECT_TRUE(location_counts_db(db()).ok()); }},
  };
  for (const auto& entry : reads) {
    const char* const what = entry.first;
    const std::function<void()>& read = entry.second;
    // Rebuilds the photos at the given size and measures one read. The recorder starts after the
    // inserts, so their cost is not part of the total.
    const auto cost = [&](int items) {
      sql("DELETE FROM photos");
      for (int i = 0; i < items; ++i) add_photo(folder, "/f/" + std::to_string(i), 1000 + i);
      // One item without a date at both sizes, so that there is missing data to count.
      add_photo(folder, "/f/undated", std::nullopt);
      test_support::StatementCostRecorder recorder;
      recorder.watch(raw);
      read();
      return recorder.total();
    };
    const auto small = cost(100);
    const auto large = cost(1000);
    // Allows a tenth more, for instance 550 steps where the small library took 500. A read that
    // went through the photo rows would take roughly ten times as many and fail. Virtual machine
    // steps are compared, not time, so the load of the machine has no say.
    EXPECT_LE(large.vm_steps, small.vm_steps + small.vm_steps / 10) << what << ": " << small.vm_steps;
  }
}

TEST_F(FoldersTest, RemovingTheMasterFolderClearsItsSettingMarksAndFilter) {
  const auto master = add_folder_row("/master");
  const auto other = add_folder_row("/other");
  const auto kept = add_photo(other, "/other/a", 1);
  sql("UPDATE photos SET share = 4");
  ASSERT_TRUE(set_setting(db(), core::kMasterFolder, "/master").ok());
  sql("INSERT INTO filter_state(name, value) VALUES ('share', 'new'); INSERT INTO share_hits VALUES (" +
      std::to_string(kept) + ")");
  // First a folder that is not the master: the setting and the active share filter must survive
  // its removal.
  ASSERT_TRUE(remove_folder_db(db(), other).ok());
  EXPECT_EQ(*get_setting(db(), core::kMasterFolder), "/master");
  EXPECT_EQ(value("SELECT COUNT(*) FROM filter_state WHERE name = 'share'"), 1);

  // The marked photo in "/other" left with its folder, so another marked photo is needed, in a
  // folder that outlives the master's removal.
  const auto again = add_photo(add_folder_row("/third"), "/third/a", 1);
  sql("UPDATE photos SET share = 4 WHERE id = " + std::to_string(again));
  ASSERT_TRUE(remove_folder_db(db(), master).ok());
  EXPECT_EQ(*get_setting(db(), core::kMasterFolder), std::nullopt);
  // The photo itself stays and loses its mark, though it never lay in the master folder: the
  // clearing reaches the whole library.
  EXPECT_EQ(value("SELECT share FROM photos WHERE id = " + std::to_string(again)), 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM filter_state WHERE name = 'share'"), 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM share_hits"), 0);
  // Removing an id that has no row counts as success.
  EXPECT_TRUE(remove_folder_db(db(), 999).ok());
}

TEST_F(FoldersTest, RemovingAFolderDeletesEmptyUnnamedPeopleAndRecomputesNamedOnes) {
  const auto gone = add_folder_row("/gone");
  const auto stays = add_folder_row("/stays");
  const auto a = add_photo(gone, "/gone/a", 1);
  const auto b = add_photo(stays, "/stays/b", 1);
  // Two unit vectors at right angles, so a centroid shows plainly whose face it was made from.
  const float unit_x[] = {1, 0};
  const float unit_y[] = {0, 1};
  {
    index::ConnectionGuard guard(db());
    // n = 5 and the empty centroids do not match the faces added below. Correct values after the
    // removal can therefore come only from a fresh calculation.
    ASSERT_TRUE(
        guard->execute("INSERT INTO people(id, name, centroid, n) VALUES (1, NULL, x'', 5), (2, 'Ann', x'', 5)").ok());
    // The photo in "/gone" carries a face of person 1 and one of Ann; the photo in "/stays"
    // carries a second face of Ann. Removing "/gone" leaves person 1, who has no name, without a
    // face, and Ann with the one face along unit_y.
    ASSERT_TRUE(guard
                    ->execute("INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) VALUES "
                              "(?1, 0, 0, 1, 1, 1, ?3, 1), (?1, 0, 0, 1, 1, 1, ?3, 2), (?2, 0, 0, 1, 1, 1, ?4, 2)",
                              {a, b, f32s_to_blob(unit_x), f32s_to_blob(unit_y)})
                    .ok());
  }
  ASSERT_TRUE(remove_folder_db(db(), gone).ok());
  EXPECT_EQ(ids("SELECT id FROM people"), (std::vector<std::int64_t>{2}));
  // Ann's count drops to her one remaining face, and the centroid below becomes that face's
  // vector, {0, 1}.
  EXPECT_EQ(value("SELECT n FROM people WHERE id = 2"), 1);
  index::ConnectionGuard guard(db());
  auto stmt = guard->prepare("SELECT centroid FROM people WHERE id = 2");
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(blob_to_f32s(*stmt->read_blob(0)), (std::vector<float>{0, 1}));
}

// Nested library folders: removing one keeps the rows of the files another still holds, with
// their tags and picks, under the innermost such folder; only the rest go.
TEST_F(FoldersTest, RemovingANestedFolderKeepsWhatAnotherFolderHolds) {
  // "/pics/2024 trip" begins with the same text as "/pics/2024" but lies beside it, and "/loose"
  // lies outside them all.
  const auto outer = add_folder_row("/pics");
  const auto inner = add_folder_row("/pics/2024");
  const auto deeper = add_folder_row("/pics/2024/May");
  const auto twin = add_folder_row("/pics/2024 trip");
  const auto loose = add_folder_row("/loose");
  struct Row {
    std::int64_t folder;
    const char* path;
  };
  // "/pics/2024x/c.jpg" is recorded under inner although its path is not below that folder. A new
  // owner is chosen by path, so the row has to end up with outer.
  const Row rows[] = {{inner, "/pics/2024/a.jpg"},     {inner, "/pics/2024/May/b.jpg"}, {inner, "/pics/2024x/c.jpg"},
                      {twin, "/pics/2024 trip/d.jpg"}, {outer, "/pics/e.jpg"},          {loose, "/loose/f.jpg"}};
  std::vector<std::int64_t> photo_ids;
  // Kept in the order of rows, so that photo_ids[i] belongs to rows[i] in the last check.
  for (const auto& r : rows) photo_ids.push_back(add_photo(r.folder, r.path, 1));
  for (auto id : photo_ids)
    sql("INSERT INTO user_tags(photo_id, tag) VALUES (" + std::to_string(id) +
        ", 'kept'); INSERT INTO picks(photo_id, "
        "picked_at) VALUES (" +
        std::to_string(id) + ", 1)");

  // Of the three rows inner held, "b.jpg" lies below both outer and deeper and goes to deeper, the
  // innermost. "a.jpg" and "c.jpg" lie below outer alone.
  ASSERT_TRUE(remove_folder_db(db(), inner).ok());
  const std::pair<const char*, std::int64_t> expected[] = {
      {"/pics/2024/a.jpg", outer},     {"/pics/2024/May/b.jpg", deeper}, {"/pics/2024x/c.jpg", outer},
      {"/pics/2024 trip/d.jpg", twin}, {"/pics/e.jpg", outer},           {"/loose/f.jpg", loose}};
  for (const auto& [path, folder] : expected)
    EXPECT_EQ(value(std::string("SELECT folder_id FROM photos WHERE path = '") + path + "'"), folder) << path;
  // All six tags and picks are still there, so the rows changed their folder without being deleted
  // and added again.
  EXPECT_EQ(value("SELECT COUNT(*) FROM user_tags"), 6);
  EXPECT_EQ(value("SELECT COUNT(*) FROM picks"), 6);

  // The outer one goes: what no other folder holds leaves with it.
  ASSERT_TRUE(remove_folder_db(db(), outer).ok());
  // "a.jpg", "c.jpg" and "e.jpg" had no other holder than outer. Left are positions 1, 3 and 5:
  // "b.jpg" with deeper, "d.jpg" with twin and "f.jpg" with loose.
  EXPECT_EQ(ids("SELECT id FROM photos ORDER BY id"),
            (std::vector<std::int64_t>{photo_ids[1], photo_ids[3], photo_ids[5]}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM user_tags"), 3);
}

// A "\" is a character of a file's name: the file "lib\x.jpg" of a folder lies in that folder, never
// in its folder "lib", and leaves the library with it.
TEST_F(FoldersTest, RemovingAFolderTakesItsFilesWhoseNamesHoldABackslash) {
  const auto outer = add_folder_row("/pics");
  const auto lib = add_folder_row("/pics/lib");
  add_folder_row("/pics/odd\\");  // a folder whose name ends in "\"
  // The literal's "\\" is one character, so this file is a direct child of "/pics". Read as a
  // separator, it would place the file in "/pics/lib" and wrongly keep it.
  add_photo(outer, "/pics/lib\\x.jpg", 1);
  // The folder's whole path is the beginning of this file's path, but no "/" follows it, so the
  // folder does not hold the file.
  add_photo(outer, "/pics/odd\\z.jpg", 1);
  const auto inside = add_photo(outer, "/pics/lib/y.jpg", 1);
  ASSERT_TRUE(remove_folder_db(db(), outer).ok());
  EXPECT_EQ(ids("SELECT id FROM photos ORDER BY id"), (std::vector<std::int64_t>{inside}));
  // The one file really below "/pics/lib" stays and moves to that folder's row.
  EXPECT_EQ(value("SELECT folder_id FROM photos WHERE id = " + std::to_string(inside)), lib);
}

TEST(FolderPaths, AFolderHoldsOnlyPathsBelowIt) {
  // Folder, path and whether the folder holds the path. A folder does not hold itself, and
  // matching text counts only when a "/" ends it: "/pics" fails for "/picsx/a.jpg". A folder
  // already ending in "/", such as the root, needs no second one. The empty folder holds nothing,
  // although any text begins with the empty one.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/pics", "/pics/a.jpg", true},
      {"/pics", "/pics/x/a.jpg", true},
      {"/pics", "/pics", false},
      {"/pics", "/picsx/a.jpg", false},
      {"/pics", "/Pics/a.jpg", false},
      {"/", "/a.jpg", true},
      // "/" alone separates: a "\" is a character of a name.
      {"/pics/lib", "/pics/lib\\x.jpg", false},
      {"/pics", "/pics/lib\\x.jpg", true},
      {"/pics\\", "/pics\\a.jpg", false},
      {"\\\\srv\\share", "\\\\srv\\share\\a.jpg", false},
      {"", "/a.jpg", false},
      {"/pics/", "/pics/a.jpg", true},
  };
  for (const auto& [folder, path, held] : cases)
    EXPECT_EQ(folder_holds_path(folder, path), held) << folder << " " << path;
}

// Gives the scan tests one library folder and a set of media facts. Each of them drives
// upsert_photo the way a scan would, by path, size and modification time.
class ScanRecordsTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    folder_ = add_folder_row("/lib");
    facts_.width = 640;
    facts_.height = 480;
    facts_.taken_at = 1500000000;
    facts_.camera = "Cam";
  }
  // The last argument is what lands in exif_at. On failure the test is marked failed and -1 is
  // returned, an id that matches no photo.
  std::int64_t upsert(const std::string& path, std::int64_t size, std::int64_t mtime) {
    auto id = upsert_photo(db(), folder_, path, size, mtime, facts_, 1500000000);
    EXPECT_TRUE(id.ok()) << id.error().detail();
    return id.ok() ? *id : -1;
  }
  // Derived data that a changed file loses, and user data that always stays.
  void add_derived_and_user_data(std::int64_t id) {
    // Run as one batch of several statements, so the id is joined into the text. The numbers
    // chosen for hidden, share and live are read back as one sum by the upsert test.
    const std::string p = std::to_string(id);
    sql("INSERT INTO embeddings(photo_id, model_version) VALUES (" + p +
        ", 'm');"
        "INSERT INTO photo_tags(photo_id, tag, score) VALUES (" +
        p +
        ", 'sea', 1);"
        "INSERT INTO face_scans(photo_id, version) VALUES (" +
        p +
        ", 'v');"
        "INSERT INTO faces(photo_id, x, y, w, h, score, embedding) VALUES (" +
        p +
        ", 0, 0, 1, 1, 1, x'');"
        "INSERT INTO picks(photo_id, picked_at) VALUES (" +
        p +
        ", 1);"
        "INSERT INTO user_tags(photo_id, tag) VALUES (" +
        p +
        ", 'trip');"
        "UPDATE photos SET quick_key = 'q', hash = 'h', dup = 1, keep_pick = 1, reread = 1, missing = 1, hidden = 1,"
        " share = 3, live = 1 WHERE id = " +
        p +
        ";"
        // marked again, as a copy that goes missing is shown as it goes
        "UPDATE photos SET dup = 1 WHERE id = " +
        p);
  }
  // Adds up one row from each of four tables, plus 1 while all four columns on the photo still
  // hold their values. A photo straight from add_derived_and_user_data gives 5, and one stripped
  // of it all gives 0.
  std::int64_t derived_rows(std::int64_t id) {
    const std::string p = std::to_string(id);
    return value("SELECT (SELECT COUNT(*) FROM embeddings WHERE photo_id = " + p +
                 ") + (SELECT COUNT(*) FROM photo_tags WHERE photo_id = " + p +
                 ") + (SELECT COUNT(*) FROM face_scans WHERE photo_id = " + p +
                 ") + (SELECT COUNT(*) FROM faces WHERE photo_id = " + p +
                 ") + (SELECT COUNT(*) FROM photos WHERE id = " + p +
                 " AND quick_key IS NOT NULL AND hash IS NOT NULL"
                 " AND dup = 1 AND keep_pick = 1)");
  }
  std::int64_t folder_ = 0;
  // Passed to each upsert made through the helper, so a test that changes it changes what its
  // later upserts write.
  MediaFacts facts_;
};

TEST_F(ScanRecordsTest, UpsertKeepsOrDropsDerivedDataBySizeAndMtime) {
  struct Case {
    const char* change;
    std::int64_t size, mtime;
    std::int64_t derived_left;
  };
  // Size and modification time together decide whether the file is the same: a change in either
  // one drops all five.
  const Case cases[] = {{"same file", 100, 5000, 5}, {"new mtime", 100, 6000, 0}, {"new size", 101, 5000, 0}};
  for (const auto& c : cases) {
    // A path of its own for each case, so no case starts from a row the one before has changed.
    const std::string path = std::string("/lib/") + c.change;
    const auto id = upsert(path, 100, 5000);
    add_derived_and_user_data(id);
    // The row is updated in place. The id stays even when the content changed, and picks and user
    // tags hang on that id.
    EXPECT_EQ(upsert(path, c.size, c.mtime), id) << c.change;
    EXPECT_EQ(derived_rows(id), c.derived_left) << c.change;
    const std::string p = std::to_string(id);
    // Being seen again clears both marks, also for the file that did not change.
    EXPECT_EQ(value("SELECT missing + reread FROM photos WHERE id = " + p), 0) << c.change;
    // 1 * 100 + 3 * 10 + 1 = 131: hidden, share and live come through in all three cases.
    EXPECT_EQ(value("SELECT hidden * 100 + share * 10 + live FROM photos WHERE id = " + p), 131) << c.change;
    EXPECT_EQ(value("SELECT COUNT(*) FROM picks WHERE photo_id = " + p) +
                  value("SELECT COUNT(*) FROM user_tags WHERE photo_id = " + p),
              2)
        << c.change;
  }
}

TEST_F(ScanRecordsTest, UpsertWritesFactsAndMovesRowsBetweenFolders) {
  const auto id = upsert("/lib/a.jpg", 10, 20);
  // The fields are id, size, modification time, missing and reread.
  EXPECT_EQ(*photo_scan_state(db(), "/lib/a.jpg"), (PhotoScanState{id, 10, 20, false, false}));
  // Paths are looked up with their exact capitals.
  EXPECT_EQ(*photo_scan_state(db(), "/lib/A.jpg"), std::nullopt);
  const auto other = add_folder_row("/other");
  facts_.kind = 1;
  facts_.duration_ms = 3000;
  facts_.camera.reset();
  // The path identifies the row, so the same path under another folder moves the row and keeps its
  // id. Size and time are unchanged here, yet the facts are written again, and a fact that is now
  // absent replaces the old value with NULL.
  ASSERT_EQ(*upsert_photo(db(), other, "/lib/a.jpg", 10, 20, facts_, std::nullopt), id);
  EXPECT_EQ(value("SELECT folder_id FROM photos WHERE id = " + std::to_string(id)), other);
  // 1 * 10000 + 3000 = 13000 reads the kind and the duration in one query.
  EXPECT_EQ(value("SELECT kind * 10000 + duration_ms FROM photos WHERE id = " + std::to_string(id)), 13000);
  EXPECT_EQ(maybe_value("SELECT exif_at FROM photos WHERE id = " + std::to_string(id)), std::nullopt);
  EXPECT_EQ(value("SELECT COUNT(*) FROM photos WHERE camera IS NULL"), 1);
}

TEST_F(ScanRecordsTest, BatchScanStatesAnswerInThePathsOrder) {
  const auto a = upsert("/lib/a.jpg", 10, 20);
  const auto b = upsert("/lib/b.jpg", 30, 40);
  ASSERT_TRUE(mark_photo_missing(db(), b).ok());
  // Not in the order of the rows, with one unknown path and one asked twice. The answer has an
  // entry for each position: nothing for the unknown path and the same state twice for the
  // repeated one.
  const std::vector<std::string_view> paths = {"/lib/b.jpg", "/lib/none.jpg", "/lib/a.jpg", "/lib/a.jpg"};
  auto states = photo_scan_states(db(), paths);
  ASSERT_TRUE(states.ok());
  EXPECT_EQ(*states, (std::vector<std::optional<PhotoScanState>>{PhotoScanState{b, 30, 40, true, false}, std::nullopt,
                                                                 PhotoScanState{a, 10, 20, false, false},
                                                                 PhotoScanState{a, 10, 20, false, false}}));
  // No paths give an empty answer, not an error.
  EXPECT_TRUE(photo_scan_states(db(), {})->empty());
}

TEST_F(ScanRecordsTest, TheStatesBelowAFolderAreEveryRowUnderItsPath) {
  const auto a = upsert("/lib/a.jpg", 10, 20);
  const auto deep = upsert("/lib/sub/deeper/c.jpg", 5, 6);
  const auto b = upsert("/lib/b.jpg", 30, 40);
  ASSERT_TRUE(mark_photo_missing(db(), b).ok());
  sql("UPDATE photos SET reread = 1 WHERE id = " + std::to_string(deep));
  // Beside the folder, not in it: a longer name, a name that sorts right after "/lib/", the root's
  // own name.
  for (const char* outside : {"/library/x.jpg", "/lib0/y.jpg", "/lib", "/li/z.jpg"}) upsert(outside, 1, 1);
  // The fourth field is the missing mark, set on b, and the fifth the reread mark, set on the deep
  // file. Neither mark takes a row out of the result.
  const PhotoScanState at_a{a, 10, 20, false, false}, at_b{b, 30, 40, true, false}, at_deep{deep, 5, 6, false, true};
  struct Case {
    const char* root;
    std::vector<std::pair<const char*, std::optional<PhotoScanState>>> lookups;  // asked in this order
  };
  for (const Case& c : {
           Case{"/lib", {{"/lib/a.jpg", at_a}, {"/lib/b.jpg", at_b}, {"/lib/sub/deeper/c.jpg", at_deep}}},
           // Out of order, twice, and paths it does not hold.
           Case{"/lib/",
                {{"/lib/sub/deeper/c.jpg", at_deep},
                 {"/lib/a.jpg", at_a},
                 {"/lib/a.jpg", at_a},
                 {"/lib/none.jpg", std::nullopt},
                 {"/library/x.jpg", std::nullopt},
                 {"/lib", std::nullopt}}},
           Case{"/lib/sub", {{"/lib/sub/deeper/c.jpg", at_deep}, {"/lib/a.jpg", std::nullopt}}},
       }) {
    auto known = photo_scan_states_below(db(), c.root);
    ASSERT_TRUE(known.ok()) << c.root;
    // "/lib/sub" has one row below it. "/lib" and "/lib/" both have three, so a trailing "/" makes
    // no difference and the four rows beside the folder are left out.
    EXPECT_EQ(known->size(), std::string_view(c.root).starts_with("/lib/sub") ? 1u : 3u) << c.root;
    for (const auto& [path, expected] : c.lookups) {
      // find gives a null pointer for a path that is not below the root, even when the library has
      // a row for it, as with "/library/x.jpg".
      const PhotoScanState* found = known->find(path);
      EXPECT_EQ(found ? std::optional(*found) : std::nullopt, expected) << c.root << " " << path;
    }
  }
  auto everything = photo_scan_states_below(db(), "/");
  ASSERT_TRUE(everything.ok());
  // The three rows in "/lib" and the four beside it: the root holds them all.
  EXPECT_EQ(everything->size(), 7u);
}

TEST_F(ScanRecordsTest, UpsertOfAChangedFileRecomputesItsPeople) {
  const auto id = upsert("/lib/a.jpg", 10, 20);
  // An unnamed person whose one face is on this photo, so that person lasts no longer than the
  // face.
  sql("INSERT INTO people(id, name, centroid, n) VALUES (1, NULL, x'', 1);"
      "INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) VALUES (" +
      std::to_string(id) + ", 0, 0, 1, 1, 1, x'', 1)");
  // Same size and time: the face is kept, and the person with it.
  upsert("/lib/a.jpg", 10, 20);
  EXPECT_EQ(value("SELECT COUNT(*) FROM people"), 1);
  // The size goes from 10 to 11, so the faces are dropped, and the unnamed person left without one
  // is deleted in the same call.
  upsert("/lib/a.jpg", 11, 20);
  EXPECT_EQ(value("SELECT COUNT(*) FROM people"), 0);
}

TEST_F(ScanRecordsTest, PendingTagsBecomeUserTagsOnTheFirstUpsert) {
  sql("INSERT INTO pending_tags(path, tag) VALUES ('/lib/a.jpg', 'trip'), ('/lib/b.jpg', 'Beach')");
  // The tag waits under a path until a photo row with that path appears. The upsert then turns it
  // into a user tag and takes it off the waiting list.
  const auto a = upsert("/lib/a.jpg", 1, 1);
  EXPECT_EQ(value("SELECT COUNT(*) FROM user_tags WHERE photo_id = " + std::to_string(a) + " AND tag = 'trip'"), 1);
  EXPECT_EQ(value("SELECT COUNT(*) FROM pending_tags WHERE path = '/lib/a.jpg'"), 0);
  // A tag the photo already carries stays pending.
  const auto b = upsert("/lib/b.jpg", 1, 1);
  EXPECT_EQ(value("SELECT COUNT(*) FROM user_tags WHERE photo_id = " + std::to_string(b)), 1);
  // "BEACH" differs from the photo's "Beach" only in capitals and counts as the same tag.
  sql("INSERT INTO pending_tags(path, tag) VALUES ('/lib/b.jpg', 'BEACH')");
  upsert("/lib/b.jpg", 1, 1);
  EXPECT_EQ(value("SELECT COUNT(*) FROM pending_tags WHERE path = '/lib/b.jpg'"), 1);
}

TEST_F(ScanRecordsTest, MissingMarksCompareExactPaths) {
  const auto a = upsert("/lib/a.jpg", 1, 1);
  const auto b = upsert("/lib/B.jpg", 1, 1);
  const auto c = upsert("/lib/c.jpg", 1, 1);
  // The list names the files found on disk. All three rows are in it, so none is marked.
  EXPECT_EQ(*mark_folder_missing_files(db(), folder_, {"/lib/a.jpg", "/lib/B.jpg", "/lib/c.jpg"}), 0);
  // "/lib/b.jpg" does not stand for the row "/lib/B.jpg", so that row is marked along with
  // "/lib/c.jpg", which makes 2.
  EXPECT_EQ(*mark_folder_missing_files(db(), folder_, {"/lib/a.jpg", "/lib/b.jpg"}), 2);
  EXPECT_EQ(ids("SELECT id FROM photos WHERE missing = 1 ORDER BY id"), (std::vector<std::int64_t>{b, c}));
  // An empty list marks whatever is left. The result is 1 and not 3 because it counts the rows
  // newly marked, and two were missing already.
  EXPECT_EQ(*mark_folder_missing_files(db(), folder_, {}), 1);
  // Marking a photo that is already missing succeeds.
  ASSERT_TRUE(mark_photo_missing(db(), a).ok());
  // The file turns up again unchanged: the same row comes back with its missing mark cleared.
  upsert("/lib/c.jpg", 1, 1);
  EXPECT_EQ(*photo_scan_state(db(), "/lib/c.jpg"), (PhotoScanState{c, 1, 1, false, false}));
}

TEST(FaceVectors, MeanAndMixedFollowTheirRules) {
  using Faces = std::vector<FaceEmbedding>;
  EXPECT_TRUE(mean_unit_vector(Faces{}).empty());
  // The length of {3, 4} is 5, which gives {3/5, 4/5}.
  EXPECT_EQ(mean_unit_vector(Faces{{3, 4}}), (std::vector<float>{0.6f, 0.8f}));
  // A mean of length zero is returned as it is, since there is no length to divide by.
  EXPECT_EQ(mean_unit_vector(Faces{{0, 0}}), (std::vector<float>{0, 0}));
  // The first vector sets the size to 2. {0} adds nothing to the result and the third value of {0,
  // 1, 9} is ignored, so the sum is {1, 1}, and dividing by its length, the root of 2, gives
  // 0.7071 twice.
  EXPECT_EQ(mean_unit_vector(Faces{{1, 0}, {0}, {0, 1, 9}}), (std::vector<float>{0.70710677f, 0.70710677f}));
  // One face makes no pair, and the fraction is 0 rather than a division by zero.
  EXPECT_EQ(mixed_pair_fraction(Faces{{1, 0}}), 0.0f);
  EXPECT_EQ(mixed_pair_fraction(Faces{{1, 0}, {1, 0}}), 0.0f);
  // Four faces make six pairs. The two {1, 0} are the one pair that agrees; the others join
  // vectors at right angles or include the empty one, so 5 of 6 count as mixed.
  EXPECT_EQ(mixed_pair_fraction(Faces{{1, 0}, {0, 1}, {1, 0}, {}}), 5.0f / 6.0f);
  const std::uint8_t bytes[] = {0, 0, 128, 63, 1, 2};
  // A float takes four bytes, so six bytes give one value and the two left over are dropped.
  EXPECT_EQ(blob_to_f32s(bytes), (std::vector<float>{1.0f}));
}

}  // namespace
}  // namespace moxel::index
