/*
 * Opens library files of many ages and checks what the open makes of them: the schema, the rows
 * carried through the upgrade, the log and the progress note. Most upgrade tests follow one path:
 * raw_file_at builds a file at an older version, SQL plants rows, the block ends so that its
 * connection closes, and migrate() opens the library and returns a raw connection for the checks.
 * The expected values therefore hold after the named step, the later steps and the upkeep done at
 * each open. Statements run after migrate() test the triggers stored in the file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/start_note.hpp"
#include "core/test_points.hpp"
#include "index/scan/file_keys.hpp"
#include "index/schema.hpp"
#include "library_fixture.hpp"
#include "support/environment.hpp"

namespace moxel::index {
namespace {

using testing::exec;
using testing::optional_scalar;
using testing::raw_file_at;
using testing::scalar;
using testing::TempDir;
using testing::text_scalar;

// Gives one string per object, ordered by type and name, so the order of creation does not matter.
// The SQL text is part of the string: an upgrade step has to leave the same wording as a new file,
// not just an equivalent table. SQLite's automatic indexes have a NULL `sql`, which without
// COALESCE would turn their whole string into NULL.
std::vector<std::string> schema_objects(Connection& conn) {
  auto stmt =
      conn.prepare("SELECT type || ' ' || name || ': ' || COALESCE(sql, '') FROM sqlite_master ORDER BY type, name");
  auto rows = collect_rows<std::string>(*stmt, [](Statement& s) { return s.read_text(0); });
  EXPECT_TRUE(rows.ok());
  return *rows;
}

std::vector<std::string> columns(Connection& conn, const std::string& table) {
  auto stmt = conn.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  EXPECT_TRUE(stmt->bind_values({table}).ok());
  return *collect_rows<std::string>(*stmt, [](Statement& s) { return s.read_text(0); });
}

// Reads in binary mode, so two results are equal exactly when the bytes of the files are.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The directory belongs to the fixture, so it is still there when the connections local to a test
// body close.
class SchemaTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "moxel.db"; }
  // Opens the library on the file and hands back a raw connection to look at the result.
  Connection migrate() {
    {
      // The inner block lets go of the library before the raw connection opens, so a test looks at
      // what reached the file and not at the state of an open library.
      auto db = open_library_db(file().string());
      EXPECT_TRUE(db.ok()) << db.error().detail();
    }
    auto conn = Connection::open(file().string(), kMainOpenFlags);
    return std::move(conn).value();
  }
  TempDir dir_;
};

TEST_F(SchemaTest, NewFileHasTheWholeSchema) {
  // The file does not exist yet at this point, so this open creates it.
  Connection conn = migrate();
  EXPECT_EQ(scalar(conn, "PRAGMA user_version"), kLibrarySchemaVersion);
  // The list checks presence and not completeness: a table missing here goes unnoticed, so a step
  // that adds one should add its name too.
  for (const char* table : {"folders",
                            "photos",
                            "contacts",
                            "mail_account",
                            "embeddings",
                            "photo_tags",
                            "people",
                            "faces",
                            "face_scans",
                            "face_rejections",
                            "trip_names",
                            "face_meta",
                            "picks",
                            "settings",
                            "user_tags",
                            "master_log",
                            "tile_sigs",
                            "import_batch",
                            "import_log",
                            "pending_tags",
                            "slideshows",
                            "slideshow_photos",
                            "photo_edits",
                            "filter_sets",
                            "people_ids",
                            "duplicate_progress",
                            "facet_tally",
                            "tag_sets",
                            "tag_set_names",
                            "analysis_items",
                            "analysis_done",
                            "date_upkeep",
                            "burst_near",
                            "burst_saves",
                            "shot_sharpness",
                            "master_area",
                            "duplicate_hashes",
                            "duplicate_sets",
                            "duplicate_remarks",
                            "visible_day_counts",
                            "folder_progress",
                            "folder_done",
                            "present_hash_sets",
                            "share_remarks",
                            "colliding_keys",
                            "trip_day_rows",
                            "trip_rows_state",
                            "embedding_changes",
                            "person_sums",
                            "person_face_ranks",
                            "carry_over_due",
                            "share_tally",
                            "live_pairing_mark",
                            "live_pairing_due"})
    EXPECT_EQ(
        scalar(conn, std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '") + table + "'"),
        1)
        << table;
  // The prefix leaves out the indexes SQLite makes itself for UNIQUE and PRIMARY KEY, whose names
  // start with sqlite_autoindex. The number has to follow each step that adds or drops an index
  // named this way.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 34);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'photos_in_source'"), 1);
  // The log of the visible library's dates, kept by triggers of the file for every writer.
  EXPECT_EQ(scalar(conn,
                   "SELECT COUNT(*) FROM sqlite_master WHERE tbl_name IN ('photos', 'visible_day_log') AND "
                   "name LIKE 'visible_day_log%'"),
            5);
  // The row with id 1 has to be there from the start, with both counters at zero.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM face_meta WHERE id = 1 AND rev = 0 AND loose = 0"), 1);
  // The order counts here. ALTER TABLE ADD COLUMN puts a column last, so a column added by a new
  // step belongs at the end of this list.
  EXPECT_EQ(columns(conn, "photos"),
            (std::vector<std::string>{"id",     "folder_id",   "path",      "size",    "mtime",   "width",
                                      "height", "taken_at",    "camera",    "gps_lat", "gps_lon", "missing",
                                      "kind",   "duration_ms", "quick_key", "hash",    "dup",     "keep_pick",
                                      "reread", "exif_at",     "share",     "hidden",  "live",    "tag_set"}));
  EXPECT_EQ(columns(conn, "people"),
            (std::vector<std::string>{"id", "name", "hidden", "centroid", "n", "confirmed", "mixed", "cover_face"}));
}

TEST_F(SchemaTest, OpenCreatesTheTempTablesOnTheMainConnection) {
  auto db = open_library_db(file().string());
  ASSERT_TRUE(db.ok());
  // TEMP tables are visible only to the connection that made them. The check has to borrow the
  // library's own connection; the raw one from migrate() would find none of them.
  ConnectionGuard guard(*db);
  // Besides the filter tables, the undo journal has its own TEMP table (and AUTOINCREMENT's
  // sqlite_sequence).
  EXPECT_EQ(scalar(guard.connection(),
                   "SELECT COUNT(*) FROM sqlite_temp_master WHERE type = 'table' AND "
                   "name NOT IN ('undo_journal', 'sqlite_sequence')"),
            8);
  EXPECT_EQ(scalar(guard.connection(), "SELECT COUNT(*) FROM sqlite_temp_master WHERE name = 'undo_journal'"), 1);
  // These are the eight tables counted above. The `temp.` prefix makes sure that no table of the
  // same name in the main file answers instead, and each has to start empty.
  for (const char* table : {"search_hits", "text_hits", "tag_hits", "person_hits", "share_hits", "utag_hits",
                            "camera_norm", "filter_state"})
    EXPECT_EQ(scalar(guard.connection(), std::string("SELECT COUNT(*) FROM temp.") + table), 0) << table;
}

// Every step applies to a file built at the step before it, and the result is the schema of a new file.
TEST_F(SchemaTest, EachStepAppliesFromThePreviousVersion) {
  // The reference is read from a file created in one go in a directory of its own, after the
  // library on it has closed.
  std::vector<std::string> fresh;
  {
    TempDir other;
    { ASSERT_TRUE(open_library_db((other.path() / "moxel.db").string()).ok()); }
    auto conn = Connection::open((other.path() / "moxel.db").string(), kMainOpenFlags);
    fresh = schema_objects(*conn);
  }
  // The pass for `before` has the steps from before + 1 up to the current version to run: the
  // first pass goes through them all, the last through a single one. Each pass uses a new
  // directory, so no file is upgraded twice.
  for (int before = 0; before < kLibrarySchemaVersion; ++before) {
    TempDir folder;
    const auto path = folder.path() / "moxel.db";
    { raw_file_at(path, before); }
    { ASSERT_TRUE(open_library_db(path.string()).ok()) << "from version " << before; }
    auto conn = Connection::open(path.string(), kMainOpenFlags);
    // The version is checked on its own because the list of schema objects does not contain it.
    EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), kLibrarySchemaVersion) << "from version " << before;
    EXPECT_EQ(schema_objects(*conn), fresh) << "from version " << before;
  }
}

// While an upgrade runs, the start's note says how far it has come, for the page that waits; it
// has nothing to say once the file is up to date.
TEST_F(SchemaTest, AnUpgradeIsTheStartsNoteWhileItRuns) {
  // The hold used below works only in a build with test points. Without it the upgrade could
  // finish before the loop ever sees a note.
  if (!moxel::core::test_points_built()) GTEST_SKIP() << "this build has no test points";
  TempDir folder;
  const auto path = folder.path() / "moxel.db";
  { raw_file_at(path, 40); }
  // The upgrade stays held while this file exists, which gives the test time to read the note in
  // the middle of the run.
  const auto hold = folder.path() / "hold";
  { std::ofstream(hold) << "held"; }
  // Set before the thread starts and cleared after it is joined, because changing the environment
  // while another thread reads it is a data race.
  moxel::test_support::set_environment("MOXEL_HOLD_LIBRARY_UPDATE", hold.c_str());
  // The open blocks while it is held, so it needs a thread of its own. Up to the join the test
  // uses EXPECT and not ASSERT: an ASSERT that failed would return from the test with the thread
  // still joinable, and destroying such a thread ends the whole process.
  std::thread opening([&] { EXPECT_TRUE(open_library_db(path.string()).ok()); });
  std::optional<std::string> note;
  // Bounds the polling: if no note appears within 60 seconds, `note` stays empty and the check
  // below fails with "no note" instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The assignment inside the condition keeps the note that ended the loop. From version 40 the
  // first step is 41, so the "step 4" expected below fits both 41 and 42.
  while (!(note = moxel::core::start_note()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Held after its first step, the update names the step that comes next or the one it is at.
  EXPECT_TRUE(
      note && note->starts_with("Moxel is updating your library for this version (step 4") &&
      note->ends_with(" of " + std::to_string(kLibrarySchemaVersion) + "). A large library can take a few minutes."))
      << note.value_or("no note");
  // Has to come before the join, which would otherwise wait for an upgrade that is still held.
  std::filesystem::remove(hold);
  opening.join();
  moxel::test_support::set_environment("MOXEL_HOLD_LIBRARY_UPDATE", nullptr);
  // Read after the join, when the open has returned, so a note still set here would be one left
  // behind.
  EXPECT_EQ(moxel::core::start_note(), std::nullopt);
}

// An upgrade says in the log that it runs and when it is done; a new file and a current one say
// nothing.
TEST_F(SchemaTest, AnUpgradeSaysWhenItStartsAndEnds) {
  const std::string upgrade =
      "[library] updating the library from schema 40 to " + std::to_string(kLibrarySchemaVersion) + "\n";
  // The text stops at "after ", so whatever the log line says from there on is not compared.
  const std::string done =
      "[library] the library is up to date (schema " + std::to_string(kLibrarySchemaVersion) + ") after ";
  TempDir folder;
  const auto path = folder.path() / "moxel.db";
  { raw_file_at(path, 40); }
  ::testing::internal::CaptureStderr();
  { ASSERT_TRUE(open_library_db(path.string()).ok()); }
  // GoogleTest allows one capture of stderr at a time, so this one is ended before the next
  // begins.
  const std::string upgraded = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(upgraded.find(upgrade), std::string::npos) << upgraded;
  EXPECT_NE(upgraded.find(done), std::string::npos) << upgraded;
  ::testing::internal::CaptureStderr();
  { ASSERT_TRUE(open_library_db(path.string()).ok()); }
  { ASSERT_TRUE(open_library_db((folder.path() / "new.db").string()).ok()); }
  // One capture covers both quiet cases, the file that was just upgraded and a new one. Looking
  // for the bare "[library]" tag catches other library messages too, not just the two above.
  const std::string opened = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(opened.find("[library]"), std::string::npos) << opened;
}

TEST_F(SchemaTest, NewerFileIsRefusedAndLeftUntouched) {
  {
    Connection conn = raw_file_at(file(), kLibrarySchemaVersion);
    // One above the current version is the smallest number that counts as newer.
    exec(conn, "PRAGMA user_version = " + std::to_string(kLibrarySchemaVersion + 1));
  }
  // Read after the block has closed its connection, so nothing that connection had to write can
  // change the file between the two readings.
  const std::string before = file_bytes(file());
  auto db = open_library_db(file().string());
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().kind(), core::ErrorKind::Db);
  EXPECT_EQ(db.error().detail(), "library was created by a newer Moxel (schema " +
                                     std::to_string(kLibrarySchemaVersion + 1) + ", this build knows " +
                                     std::to_string(kLibrarySchemaVersion) + ")");
  EXPECT_EQ(file_bytes(file()), before);
  // In WAL mode a change can wait in the "-wal" file while the main file keeps its bytes. Equal
  // bytes alone would not prove that nothing was written, so the side file must be absent as well.
  EXPECT_FALSE(std::filesystem::exists(file().string() + "-wal"));
}

TEST_F(SchemaTest, FailingStepLeavesThePreviousVersionWhole) {
  {
    // The planted table makes step 33 fail halfway, after it has already changed the schema. A
    // failure on its first statement would not show whether the step is undone.
    Connection conn = raw_file_at(file(), 32);
    // Step 33 creates import_batch, then fails on import_log.
    exec(conn, "CREATE TABLE import_log (x INTEGER)");
  }
  auto db = open_library_db(file().string());
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().detail(), "table import_log already exists");
  auto conn = Connection::open(file().string(), kMainOpenFlags);
  EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), 32);
  // import_batch was created before the failure, so its absence shows that the step was rolled
  // back as a whole, with the version still at the last step that succeeded.
  EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'import_batch'"), 0);
  // A later open resumes at the failed step once its cause is gone.
  exec(*conn, "DROP TABLE import_log");
  EXPECT_TRUE(open_library_db(file().string()).ok());
}

TEST_F(SchemaTest, Step2KeepsPositionsOnlyAsValidPairs) {
  {
    Connection conn = raw_file_at(file(), 1);
    // Photos 1 to 4 each break one rule: 0/0, a latitude without longitude, a latitude above 90, a
    // longitude below -180. Photo 5 shows that a single zero is a valid coordinate, and photo 6
    // that the limits -90 and 180 themselves are allowed.
    exec(conn,
         "INSERT INTO folders(id, path) VALUES (1, '/p');"
         "INSERT INTO photos(id, folder_id, path, size, mtime, gps_lat, gps_lon) VALUES"
         " (1, 1, 'a', 1, 1, 0, 0), (2, 1, 'b', 1, 1, 10, NULL), (3, 1, 'c', 1, 1, 91, 5),"
         " (4, 1, 'd', 1, 1, 10, -181), (5, 1, 'e', 1, 1, 0, 5), (6, 1, 'f', 1, 1, -90, 180)");
  }
  Connection conn = migrate();
  EXPECT_EQ(text_scalar(conn,
                        "SELECT group_concat(id) FROM (SELECT id FROM photos WHERE gps_lat IS NOT NULL AND gps_lon "
                        "IS NOT NULL ORDER BY id)"),
            "5,6");
  // A rejected position is cleared on both sides: photo 2 had a latitude of 10 and no longitude,
  // and has to lose the 10 too.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM photos WHERE (gps_lat IS NULL) != (gps_lon IS NULL)"), 0);
}

TEST_F(SchemaTest, Step13ConfirmsNamedAndHiddenPeople) {
  {
    Connection conn = raw_file_at(file(), 12);
    // Person 1 has a name, person 2 is hidden and person 3 is neither, with one face each. A face
    // follows its person, so 1 and 2 are confirmed in both tables and 3 in neither.
    exec(conn,
         "INSERT INTO folders(id, path) VALUES (1, '/p');"
         "INSERT INTO photos(id, folder_id, path, size, mtime) VALUES (1, 1, 'a', 1, 1);"
         "INSERT INTO people(id, name, hidden, centroid) VALUES (1, 'Ann', 0, x''), (2, NULL, 1, x''), (3, NULL, 0, "
         "x'');"
         "INSERT INTO faces(id, photo_id, x, y, w, h, score, embedding, person_id) VALUES"
         " (1, 1, 0, 0, 1, 1, 1, x'', 1), (2, 1, 0, 0, 1, 1, 1, x'', 2), (3, 1, 0, 0, 1, 1, 1, x'', 3)");
  }
  Connection conn = migrate();
  EXPECT_EQ(text_scalar(conn, "SELECT group_concat(id) FROM (SELECT id FROM people WHERE confirmed = 1 ORDER BY id)"),
            "1,2");
  EXPECT_EQ(text_scalar(conn, "SELECT group_concat(id) FROM (SELECT id FROM faces WHERE confirmed = 1 ORDER BY id)"),
            "1,2");
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM face_meta"), 1);
}

TEST_F(SchemaTest, Step17DropsTheBinColumn) {
  {
    Connection conn = raw_file_at(file(), 16);
    // Proves that version 16 has the column, so its absence after the upgrade is the work of a
    // step and not of a starting file that never had it.
    EXPECT_EQ(columns(conn, "people").back(), "bin");
    exec(conn, "INSERT INTO people(id, name, centroid, bin) VALUES (1, 'Ann', x'00', 1)");
  }
  Connection conn = migrate();
  const auto people = columns(conn, "people");
  EXPECT_EQ(std::find(people.begin(), people.end(), "bin"), people.end());
  const auto faces = columns(conn, "faces");
  EXPECT_NE(std::find(faces.begin(), faces.end(), "ignored"), faces.end());
  // The person planted with a `bin` value has to outlive the column.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM people WHERE name = 'Ann'"), 1);
}

TEST_F(SchemaTest, Step21DropsPlaceholderDates) {
  struct Case {
    std::int64_t taken_at;
    bool kept;
  };
  // The values sit on the edges of what is dropped. From 0 the dropped stretch begins exactly
  // there (-1 is kept) and has ended by 86400; from 315532800 it covers one day, with second 86399
  // dropped and second 86400 kept. For 946684800 the value itself goes, while one second earlier
  // stays.
  const Case cases[] = {{3600, false},
                        {86400, true},
                        {0, false},
                        {-1, true},
                        {-2082844800, false},
                        {315532800 + 86399, false},
                        {315532800 + 86400, true},
                        {946684800, false},
                        {946684800 - 1, true}};
  {
    Connection conn = raw_file_at(file(), 20);
    exec(conn, "INSERT INTO folders(id, path) VALUES (1, '/p')");
    std::int64_t id = 1;
    for (const auto& c : cases) {
      // The file time lies five seconds after taken_at, in milliseconds: 3600 gives 3605000. The
      // two are therefore never the same second, which is the case step 24 looks for.
      auto done = conn.execute(
          "INSERT INTO photos(id, folder_id, path, size, mtime, taken_at) VALUES (?1, 1, ?2, 1, ?3 * 1000 + 5000, ?3)",
          {id, "p" + std::to_string(id), c.taken_at});
      ASSERT_TRUE(done.ok());
      ++id;
    }
  }
  Connection conn = migrate();
  // The ids were given out in the order of `cases`, so counting from 1 again pairs each row with
  // its case.
  std::int64_t id = 1;
  for (const auto& c : cases) {
    // exif_at keeps what step 21 left, whatever the date rules later chose for taken_at.
    const auto exif_at = optional_scalar(conn, "SELECT exif_at FROM photos WHERE id = " + std::to_string(id++));
    EXPECT_EQ(exif_at.has_value(), c.kept) << c.taken_at;
  }
}

TEST_F(SchemaTest, Steps22To24And39And40MarkRowsForRereading) {
  {
    Connection conn = raw_file_at(file(), 21);
    // Rows 2, 3, 4 and 6 have a negative longitude, which keeps step 40 from marking them and
    // leaves each to its own rule. Row 4 shows that file times are compared in whole seconds:
    // 1500000000999 ms is second 1500000000, equal to its taken_at.
    exec(conn,
         "INSERT INTO folders(id, path) VALUES (1, '/p');"
         "INSERT INTO photos(id, folder_id, path, size, mtime, taken_at, camera, gps_lat, gps_lon, kind) VALUES"
         // a video without camera: step 22
         " (1, 1, 'a', 1, 2000000000, 1500000000, NULL, 1, 1, 1),"
         // a complete video: untouched
         " (2, 1, 'b', 1, 2000000000, 1500000000, 'cam', 1, -1, 1),"
         // undated: step 23
         " (3, 1, 'c', 1, 2000000000, NULL, 'cam', 1, -1, 0),"
         // taken_at equal to the file time: step 24
         " (4, 1, 'd', 1, 1500000000999, 1500000000, 'cam', 1, -1, 0),"
         // a photo east of Greenwich: step 40
         " (5, 1, 'e', 1, 2000000000, 1500000000, 'cam', 1, 2, 0),"
         // a clean photo
         " (6, 1, 'f', 1, 2000000000, 1500000000, 'cam', 1, -2, 0)");
  }
  Connection conn = migrate();
  EXPECT_EQ(text_scalar(conn, "SELECT group_concat(id) FROM (SELECT id FROM photos WHERE reread = 1 ORDER BY id)"),
            "1,3,4,5");
  // `IS` also counts two NULLs as equal. Photo 3 is excepted because it has no camera date: the
  // date rules may give it a taken_at from the file while exif_at stays NULL. With it, all six
  // rows must match.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM photos WHERE exif_at IS taken_at OR id = 3"), 6);
}

TEST_F(SchemaTest, Step27ClearsRetiredShareMarks) {
  {
    Connection conn = raw_file_at(file(), 26);
    exec(
        conn,
        "INSERT INTO folders(id, path) VALUES (1, '/p');"
        "INSERT INTO photos(id, folder_id, path, size, mtime, share) VALUES (1, 1, 'a', 1, 1, 1), (2, 1, 'b', 1, 1, 2),"
        " (3, 1, 'c', 1, 1, 3), (4, 1, 'd', 1, 1, 4)");
  }
  Connection conn = migrate();
  // Marks 1 and 2 are reset to 0, while 3 and 4 stay. Ordering by id keeps each value in the place
  // of its photo.
  EXPECT_EQ(text_scalar(conn, "SELECT group_concat(share) FROM (SELECT share FROM photos ORDER BY id)"), "0,0,3,4");
}

TEST_F(SchemaTest, Step32HidesRowsBornInAnImportSource) {
  { raw_file_at(file(), 31); }
  Connection conn = migrate();
  // The rows go in after the upgrade, because the rule is about later inserts. Neither names a
  // value for `hidden`; the kind of the folder decides, giving 0 in the library and 2 in the
  // source.
  exec(conn,
       "INSERT INTO folders(id, path, kind) VALUES (1, '/lib', 'library'), (2, '/src', 'source');"
       "INSERT INTO photos(id, folder_id, path, size, mtime) VALUES (1, 1, '/lib/a', 1, 1), (2, 2, '/src/a', 1, 1)");
  EXPECT_EQ(scalar(conn, "SELECT hidden FROM photos WHERE id = 1"), 0);
  EXPECT_EQ(scalar(conn, "SELECT hidden FROM photos WHERE id = 2"), 2);
}

TEST_F(SchemaTest, Step43StartsThePersonIdMarkAtTheHighestIdInUse) {
  {
    Connection conn = raw_file_at(file(), 42);
    exec(conn, "INSERT INTO people(id, centroid) VALUES (1, x''), (5, x'')");
  }
  Connection conn = migrate();
  EXPECT_EQ(scalar(conn, "SELECT last FROM people_ids"), 5);
  // The mark only rises. Deleting person 5 and adding person 3 leaves it at 5, so the id of a
  // deleted person is still remembered as used; id 9 then lifts it to 9.
  exec(conn, "DELETE FROM people WHERE id = 5; INSERT INTO people(id, centroid) VALUES (3, x'')");
  EXPECT_EQ(scalar(conn, "SELECT last FROM people_ids"), 5);
  exec(conn, "INSERT INTO people(id, centroid) VALUES (9, x'')");
  EXPECT_EQ(scalar(conn, "SELECT last FROM people_ids"), 9);
}

TEST_F(SchemaTest, Step47CountsTheDuplicateProgressOfTheRowsAlreadyThere) {
  {
    Connection conn = raw_file_at(file(), 46);
    // The counts pass over d, which is missing, and e and h, whose `hidden` is 2 and 3. Photo b
    // has no hash either, but it has a key, the '!x', and so does not count as still to hash;
    // video g has its key 'v'.
    exec(conn,
         "INSERT INTO folders(id, path) VALUES (1, '/p');\n"
         "INSERT INTO photos(folder_id, path, size, mtime, kind, missing, hidden, quick_key, hash) VALUES "
         "(1, '/p/a', 1, 1, 0, 0, 0, NULL, NULL), (1, '/p/b', 1, 1, 0, 0, 0, '!x', NULL), "
         "(1, '/p/c', 1, 1, 0, 0, 1, 'q', 'h'), (1, '/p/d', 1, 1, 0, 1, 0, NULL, NULL), "
         "(1, '/p/e', 1, 1, 0, 0, 2, NULL, NULL), (1, '/p/f', 1, 1, 1, 0, 0, NULL, NULL), "
         "(1, '/p/g', 1, 1, 1, 0, 0, 'v', NULL), (1, '/p/h', 1, 1, 1, 0, 3, NULL, NULL)");
  }
  Connection conn = migrate();
  // Present with hidden below 2: a, b, c, f, g; photos still to hash: a; videos without a key: f.
  EXPECT_EQ(text_scalar(conn, "SELECT json_array(present, unhashed_photos, unkeyed_videos) FROM duplicate_progress"),
            "[5,1,1]");
}

TEST_F(SchemaTest, Step53CountsTheDuplicateSetsOfTheRowsAlreadyThere) {
  {
    Connection conn = raw_file_at(file(), 52);
    // The setting says '/m/' with a slash at the end while the folder row says '/m', so the two do
    // not match at first. Of the other rows, e is missing, h is alone with its hash and i has
    // none, so none of them adds to a set.
    exec(conn,
         "INSERT INTO folders(id, path) VALUES (1, '/p'), (2, '/m');\n"
         "INSERT INTO settings(key, value) VALUES ('master_folder', '/m/'), ('master_subfolder', 'sync');\n"
         "INSERT INTO photos(folder_id, path, size, mtime, missing, dup, hash) VALUES "
         "(1, '/p/a', 10, 1, 0, 0, 'h'), (1, '/p/b', 30, 1, 0, 1, 'h'), (2, '/m/c', 20, 1, 0, 1, 'h'), "
         "(2, '/m/sync/d', 90, 1, 0, 1, 'h'), (1, '/p/e', 5, 1, 1, 1, 'h'), (1, '/p/f', 5, 1, 0, 0, 'g'), "
         "(1, '/p/g', 7, 1, 0, 0, 'g'), (1, '/p/h', 5, 1, 0, 0, 'k'), (1, '/p/i', 1, 1, 0, 0, NULL)");
  }
  Connection conn = migrate();
  // The master folder's setting names no folder row, so no copy lies in the sync folder.
  EXPECT_EQ(text_scalar(conn, "SELECT json_array(folder_id, prefix) FROM master_area"), "[null,null]");
  // Sets h (a, b, c, d: 3 extra of 90 bytes) and g (f, g: 1 extra of 7); marked b, c, d.
  EXPECT_EQ(text_scalar(conn, "SELECT json_array(sets, extra_files, extra_bytes, marked) FROM duplicate_sets"),
            "[2,4,277,3]");
  // Once it does, the copy in its sync folder leaves the set: a, b, c, 2 extra of 30 bytes.
  exec(conn, "UPDATE settings SET value = '/m' WHERE key = 'master_folder'");
  EXPECT_EQ(text_scalar(conn, "SELECT json_array(folder_id, prefix) FROM master_area"), "[2,\"/m/sync/\"]");
  // Extra bytes are the number of extra copies times the largest size in the set. Before the
  // update that was 3 * 90 + 1 * 7 = 277; without d it is 2 * 30 + 7 = 67. `marked` stays at 3,
  // because d keeps its mark although it no longer belongs to the set.
  EXPECT_EQ(text_scalar(conn, "SELECT json_array(sets, extra_files, extra_bytes, marked) FROM duplicate_sets"),
            "[2,3,67,3]");
}

TEST_F(SchemaTest, Step59NamesTheContentsOfTheMasterCopyAreaForTheShareMarks) {
  {
    Connection conn = raw_file_at(file(), 58);
    // With these settings the area is everything below /m/sync/. Row c lies in the master folder
    // but outside that area, and u is inside it without a hash, so neither has a content to name.
    exec(conn,
         "INSERT INTO folders(id, path) VALUES (1, '/p'), (2, '/m');\n"
         "INSERT INTO settings(key, value) VALUES ('master_folder', '/m'), ('master_subfolder', 'sync');\n"
         "INSERT INTO photos(folder_id, path, size, mtime, missing, hash) VALUES (1, '/p/a', 1, 1, 0, 'a'), "
         "(2, '/m/sync/a', 1, 1, 0, 'a'), (2, '/m/sync/b', 1, 1, 1, 'b'), (2, '/m/c', 1, 1, 0, 'c'), "
         "(2, '/m/sync/u', 1, 1, 0, NULL)");
  }
  Connection conn = migrate();
  // The contents with a row in the area, present or missing, wait for the first recompute.
  EXPECT_EQ(text_scalar(conn, "SELECT group_concat(hash) FROM (SELECT hash FROM share_remarks ORDER BY hash)"), "a,b");
  // While there is no area, nothing is named: when one comes, all its contents are.
  exec(conn,
       "DELETE FROM share_remarks; DELETE FROM settings WHERE key = 'master_folder';\n"
       "INSERT INTO photos(folder_id, path, size, mtime, hash) VALUES (2, '/m/sync/d', 1, 1, 'd')");
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM share_remarks"), 0);
  // The setting alone names the contents, with no change to a photo: a and b come back after the
  // DELETE, and d joins them although it was added while there was no area.
  exec(conn, "INSERT INTO settings(key, value) VALUES ('master_folder', '/m')");
  EXPECT_EQ(text_scalar(conn, "SELECT group_concat(hash) FROM (SELECT hash FROM share_remarks ORDER BY hash)"),
            "a,b,d");
}

TEST_F(SchemaTest, Step60KeepsTheSharedQuickKeysWhoseItemsWaitForTheirHash) {
  {
    Connection conn = raw_file_at(file(), 59);
    // A key is listed when at least two present items of one kind share it and one of them still
    // waits. Each other key misses on one point: 'gone' has one present video, photo f is the only
    // one of its kind with 'k', '!bad' starts with '!', and i and j, which share 's', both have
    // their hash.
    exec(conn,
         "INSERT INTO folders(id, path) VALUES (1, '/p');\n"
         "INSERT INTO photos(folder_id, path, size, mtime, kind, quick_key, hash, missing, hidden) VALUES "
         "(1, '/p/a', 1, 1, 1, 'k', NULL, 0, 0), (1, '/p/b', 1, 1, 1, 'k', NULL, 0, 2), (1, '/p/c', 1, 1, 1, 'k', 'h', "
         "0, 0), (1, '/p/d', 1, 1, 1, 'gone', NULL, 0, 0), (1, '/p/e', 1, 1, 1, 'gone', NULL, 1, 0), "
         "(1, '/p/f', 1, 1, 0, 'k', NULL, 0, 0), (1, '/p/g', 1, 1, 1, '!bad', NULL, 0, 0), "
         "(1, '/p/h', 1, 1, 1, '!bad', NULL, 0, 0), (1, '/p/i', 1, 1, 0, 's', 'x', 0, 0), "
         "(1, '/p/j', 1, 1, 0, 's', 'x', 0, 0)");
  }
  Connection conn = migrate();
  // Key k: three present videos, of which a waits (b is hidden from the hasher, c has its hash).
  EXPECT_EQ(text_scalar(conn, "SELECT json_group_array(json_array(kind, quick_key, waiting)) FROM colliding_keys"),
            "[[1,\"k\",1]]");
  // With e present again, two videos share 'gone' and neither has a hash, so the key enters the
  // list with 2 waiting.
  exec(conn, "UPDATE photos SET missing = 0 WHERE path = '/p/e'");
  EXPECT_EQ(text_scalar(conn,
                        "SELECT json_group_array(json_array(kind, quick_key, waiting)) FROM (SELECT * FROM "
                        "colliding_keys ORDER BY quick_key)"),
            "[[1,\"gone\",2],[1,\"k\",1]]");
}

TEST_F(SchemaTest, Step64SetsRightTheMarksEarlierRunsLeftOutOfStep) {
  {
    Connection conn = raw_file_at(file(), 63);
    const std::string empty = "'" + std::string(kEmptyContentSha256) + "'";
    // Set h is in step: one present copy unmarked, the other marked. Photos 8 and 9 share the hash
    // in kEmptyContentSha256 and are the exception, as two copies of that content are neither
    // marked nor named. The final DELETE clears what the inserts may have noted, so the names
    // found later come from the upgrade.
    exec(conn,
         "INSERT INTO folders(id, path) VALUES (1, '/p');\n"
         "INSERT INTO photos(id, folder_id, path, size, mtime, missing, dup, hash) VALUES "
         "(1, 1, '/p/a', 1, 1, 0, 0, 'h'), (2, 1, '/p/b', 1, 1, 0, 1, 'h'), (3, 1, '/p/c', 1, 1, 1, 1, 'h'), "
         "(4, 1, '/p/d', 1, 1, 0, 1, NULL), (5, 1, '/p/e', 1, 1, 0, 0, 'g'), (6, 1, '/p/f', 1, 1, 0, 0, 'g'), "
         "(7, 1, '/p/g', 1, 1, 0, 1, 'k'), (8, 1, '/p/h', 1, 1, 0, 0, " +
             empty + "), (9, 1, '/p/i', 1, 1, 0, 0, " + empty +
             ");\n"
             "DELETE FROM duplicate_remarks;");
  }
  Connection conn = migrate();
  // The gone copy and the one without a hash are shown; h stays marked as it was.
  EXPECT_EQ(text_scalar(conn, "SELECT json_group_array(id) FROM (SELECT id FROM photos WHERE dup = 1 ORDER BY id)"),
            "[2,7]");
  // g was never marked and k's one copy is marked: both are named for re-marking.
  EXPECT_EQ(text_scalar(conn, "SELECT json_group_array(hash) FROM (SELECT hash FROM duplicate_remarks ORDER BY hash)"),
            "[\"g\",\"k\"]");
  // From now on a copy that goes is shown as it goes.
  exec(conn, "UPDATE photos SET missing = 1 WHERE id = 2");
  // The file's own trigger clears the mark, since the update goes through the raw connection.
  EXPECT_EQ(scalar(conn, "SELECT dup FROM photos WHERE id = 2"), 0);
}

TEST_F(SchemaTest, Step65NamesTheMarkedCopiesThatHoldPicksOrTags) {
  {
    Connection conn = raw_file_at(file(), 64);
    // In set h, photo 1 is the kept copy, and the marked copies 2 and 3 hold a pick and a tag for
    // it to receive. In set g the unmarked photo 4 is missing, so the pick of photo 5 has nowhere
    // to go.
    exec(conn,
         "INSERT INTO folders(id, path) VALUES (1, '/p');\n"
         "INSERT INTO photos(id, folder_id, path, size, mtime, missing, dup, hash) VALUES "
         "(1, 1, '/p/a', 1, 1, 0, 0, 'h'), (2, 1, '/p/b', 1, 1, 0, 1, 'h'), (3, 1, '/p/c', 1, 1, 0, 1, 'h'), "
         "(4, 1, '/p/d', 1, 1, 1, 0, 'g'), (5, 1, '/p/e', 1, 1, 0, 1, 'g');\n"
         "INSERT INTO picks(photo_id, picked_at) VALUES (2, 7), (5, 9);\n"
         "INSERT INTO user_tags(photo_id, tag) VALUES (3, 'Dog');");
  }
  Connection conn = migrate();
  // The open carried over what it could: g has no kept copy, so its copy stays named.
  EXPECT_EQ(scalar(conn, "SELECT picked_at FROM picks WHERE photo_id = 1"), 7);
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM user_tags WHERE photo_id = 1 AND tag = 'Dog'"), 1);
  EXPECT_EQ(text_scalar(conn, "SELECT json_group_array(photo_id) FROM carry_over_due"), "[5]");
  // From now on a copy is named as it comes to hold a pick or tag, and as a copy holding one is
  // marked; a photo that goes takes its name with it.
  exec(conn,
       "INSERT INTO picks(photo_id, picked_at) VALUES (3, 1);\n"
       "INSERT INTO photos(id, folder_id, path, size, mtime, missing, dup, hash) VALUES (6, 1, '/p/f', 1, 1, 0, 0, "
       "'h');\n"
       "INSERT INTO user_tags(photo_id, tag) VALUES (6, 'Cat');\n"
       "UPDATE photos SET dup = 1 WHERE id = 6;\n"
       "DELETE FROM photos WHERE id = 5;");
  // No library is open here to carry anything over, so the names stay. Photo 3 is named for its
  // new pick, photo 6 because it was marked while it held a tag, and 5 is gone with its photo.
  EXPECT_EQ(
      text_scalar(conn, "SELECT json_group_array(photo_id) FROM (SELECT photo_id FROM carry_over_due ORDER BY 1)"),
      "[3,6]");
}

TEST_F(SchemaTest, Step66TalliesTheItemsByFolderAndMarks) {
  {
    Connection conn = raw_file_at(file(), 65);
    exec(conn,
         "INSERT INTO folders(id, path) VALUES (1, '/p'), (2, '/q');\n"
         "INSERT INTO photos(id, folder_id, path, size, mtime, missing, dup, share) VALUES "
         "(1, 1, '/p/a', 1, 1, 0, 0, 0), (2, 1, '/p/b', 1, 1, 0, 0, 0), (3, 1, '/p/c', 1, 1, 0, 1, 0), "
         "(4, 2, '/q/d', 1, 1, 1, 0, 4), (5, 2, '/q/e', 1, 1, 0, 0, 3);");
  }
  Connection conn = migrate();
  // Each inner array reads folder, share, dup, missing, then the number of photos with that
  // combination. The ordering makes the text comparable, as the table promises no order of its
  // own.
  const auto tally = [&] {
    return text_scalar(conn,
                       "SELECT json_group_array(json_array(folder_id, share, dup, missing, n)) FROM (SELECT * FROM "
                       "share_tally ORDER BY 1, 2, 3, 4)");
  };
  EXPECT_EQ(tally(), "[[1,0,0,0,2],[1,0,1,0,1],[2,3,0,0,1],[2,4,0,1,1]]");
  // From now on each change of a counted column moves its item from one row to the other, and a
  // row left counting nothing goes.
  exec(conn,
       "UPDATE photos SET share = 4 WHERE id = 1;\n"
       "UPDATE photos SET folder_id = 2, dup = 0 WHERE id = 3;\n"
       "UPDATE photos SET path = '/q/renamed' WHERE id = 5;\n"
       "DELETE FROM photos WHERE id = 4;\n"
       "INSERT INTO photos(id, folder_id, path, size, mtime) VALUES (6, 1, '/p/f', 1, 1);");
  // In folder 1 the first row loses photo 1 and gains photo 6, so it stays at 2. Photo 3 leaves a
  // row that then counts nothing and disappears, as does the row of the deleted photo 4. Renaming
  // photo 5 changes no counted column, so its row stays as it was.
  EXPECT_EQ(tally(), "[[1,0,0,0,2],[1,4,0,0,1],[2,0,0,0,1],[2,3,0,0,1]]");
}

TEST_F(SchemaTest, CurrentFileStillGetsTheOpenTimeUpkeep) {
  {
    // The file is already at the current version, so no upgrade step runs and the changes below
    // can come only from the work done at each open.
    Connection conn = raw_file_at(file(), kLibrarySchemaVersion);
    exec(conn,
         "INSERT INTO folders(id, path) VALUES (1, '/p');"
         // no camera date: the default rules give it the file date
         "INSERT INTO photos(id, folder_id, path, size, mtime, taken_at, exif_at) VALUES (1, 1, 'a', 1, 1433160000000, "
         "NULL, NULL);"
         // a duplicate copy with a pick and a tag, and its kept copy
         "INSERT INTO photos(id, folder_id, path, size, mtime, taken_at, exif_at, hash, dup) VALUES"
         " (2, 1, 'b', 1, 1, 1500000000, 1500000000, 'h', 0), (3, 1, 'c', 1, 1, 1500000000, 1500000000, 'h', 1);"
         "INSERT INTO picks(photo_id, picked_at) VALUES (3, 77);"
         "INSERT INTO user_tags(photo_id, tag) VALUES (3, 'Beach')");
  }
  Connection conn = migrate();
  // The file time is in milliseconds and taken_at in seconds: 1433160000000 becomes 1433160000.
  EXPECT_EQ(scalar(conn, "SELECT taken_at FROM photos WHERE id = 1"), 1433160000);
  EXPECT_EQ(scalar(conn, "SELECT picked_at FROM picks WHERE photo_id = 2"), 77);
  // The pick is moved and not copied: the kept photo 2 has it with its original time 77, and the
  // duplicate has none left. The tag below goes the same way.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM picks WHERE photo_id = 3"), 0);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM user_tags WHERE photo_id = 2 AND tag = 'Beach'"), 1);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM user_tags WHERE photo_id = 3"), 0);
}

}  // namespace
}  // namespace moxel::index
