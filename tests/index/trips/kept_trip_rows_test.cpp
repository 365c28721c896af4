/*
 * Checks two ways of reading trip rows against each other: straight from the photos table, and
 * from rows kept in the library file and brought up to date by a log of changed days. The fixture
 * fills a library with seeded random items, the tests change it with plain SQL, and after a change
 * expect_as_read compares both readings at several time bounds. A counter of full readings then
 * tells whether the kept rows followed the log or were read again from scratch. Sessions are
 * imitated by resetting db_ and calling SetUp again on the same file, so the library must be
 * closed before another connection stands in for outside work.
 */
#include "index/trips/kept_trip_rows.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "library_fixture.hpp"

namespace moxel::index {
namespace {

constexpr std::int64_t kOneDay = 86400;
// This moment is 80000 seconds into day 19675 since 1970 (19675 * 86400 = 1699920000), so a bound
// at kKeptNow cuts through a day rather than falling on its edge.
constexpr std::int64_t kKeptNow = 1'700'000'000;

// The rows with their cameras numbered by first use, so that two readings that numbered the same
// texts differently compare equal.
std::vector<TripPhotoRow> by_first_camera(std::span<const TripPhotoRow> rows) {
  // Maps a reading's own camera number to its place in order of first use. Numbers 7, 3, 7 become
  // 0, 1, 0: emplace gets the map's size from before the insertion, and for a number already there
  // it returns the old entry. Rows without a camera take no number.
  std::map<std::uint32_t, std::uint32_t> renumbered;
  std::vector<TripPhotoRow> out(rows.begin(), rows.end());
  for (TripPhotoRow& row : out)
    if (row.camera_id)
      row.camera_id = renumbered.emplace(*row.camera_id, static_cast<std::uint32_t>(renumbered.size())).first->second;
  return out;
}

// Order counts, since rows are compared index by index, and positions must be equal to the last
// bit. Both sides are renumbered first, so only the pattern of shared cameras is compared, not the
// numbers each reading chose.
bool same_rows(std::span<const TripPhotoRow> a, std::span<const TripPhotoRow> b) {
  const auto x = by_first_camera(a), y = by_first_camera(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i].position != y[i].position || x[i].camera_id != y[i].camera_id || x[i].day != y[i].day ||
        x[i].taken_at != y[i].taken_at || x[i].is_video != y[i].is_video)
      return false;
  return true;
}

class KeptTripRowsTest : public testing::LibraryTest {
 protected:
  // Opens the library file as a session does, with its folder made the first time.
  void SetUp() override {
    LibraryTest::SetUp();
    // SetUp also runs again on a file that already holds the folder row, so the row is added only
    // while folder_ is 0.
    if (folder_ == 0) folder_ = add_folder_row("/pics");
  }
  // A new library file in place of the one open, as a new session opens it.
  void fresh_library() {
    db_.reset();
    // The write-ahead log and its shared memory file belong to the old database and must go with
    // it, after the connection has closed. Removing a file that isn't there is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file().string() + suffix);
    folder_ = 0;
    SetUp();
  }
  // `count` items over `days` days before kKeptNow and a little after, some before 1990, some
  // undated; cameras, places and kinds drawn from `seed`.
  void fill(int count, int days, unsigned seed) {
    std::mt19937 random(seed);
    static const char* const kCameras[] = {"Phone", "Camera", "", nullptr};
    for (int i = 0; i < count; ++i) {
      // Of 100 draws, 0 to 2 leave the item undated, 3 to 5 date it around or before the start of
      // 1990, 6 to 9 put it up to three days after kKeptNow, and the rest fall in the `days` days
      // before. The generator's sequence is set by the standard, so a seed repeats its library.
      const int pick = static_cast<int>(random() % 100);
      SqlValue taken_at = pick < 3    ? SqlValue()
                          : pick < 6  ? SqlValue(kTripsEpoch - static_cast<std::int64_t>(random() % (3 * kOneDay)))
                          : pick < 10 ? SqlValue(kKeptNow + static_cast<std::int64_t>(random() % (3 * kOneDay)))
                                      : SqlValue(kKeptNow - static_cast<std::int64_t>(random() % (days * kOneDay)));
      const char* camera = kCameras[random() % 4];
      const bool located = random() % 3 != 0;
      ConnectionGuard guard(db());
      // The braced list is evaluated left to right, which keeps the random draws in a fixed order.
      // About a third of the items aren't located, and half of those still get a longitude alone,
      // which must not count as a position.
      auto done = guard->execute(
          "INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind, camera, gps_lat, gps_lon, missing, dup, "
          "hidden) VALUES (?1, ?2, 1, 1, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
          {folder_, "/pics/" + std::to_string(++n_) + ".jpg", taken_at, static_cast<std::int64_t>(random() % 5 == 0),
           camera ? SqlValue(camera) : SqlValue(),
           located ? SqlValue(static_cast<double>(random() % 1800) / 10.0 - 90.0) : SqlValue(),
           located || random() % 2 ? SqlValue(static_cast<double>(random() % 3600) / 10.0 - 180.0) : SqlValue(),
           static_cast<std::int64_t>(random() % 20 == 0), static_cast<std::int64_t>(random() % 20 == 0),
           static_cast<std::int64_t>(random() % 20 == 0)});
      ASSERT_TRUE(done.ok()) << done.error().detail();
    }
  }
  // The count belongs to the open library, so it starts again with a new session. Tests either
  // compare it with an earlier value or expect an exact number after SetUp.
  std::int64_t rereads() {
    ConnectionGuard guard(db());
    return db().kept_trip_rows().rereads();
  }
  // The kept rows against those read straight from the table, for bounds that cut the library in
  // the middle, just before and after the items of the days after now, and past everything.
  void expect_as_read(const std::string& step) {
    SCOPED_TRACE(step);
    // A reading takes items up to one day past its bound, so an item two days after kKeptNow is
    // absent for the bound kKeptNow but present for kKeptNow + kOneDay + 7. Each call also jumps
    // from the latest bound back to the earliest.
    for (const std::int64_t until :
         {kKeptNow - 40 * kOneDay, kKeptNow - 1, kKeptNow, kKeptNow + kOneDay + 7, kKeptNow + 30 * kOneDay}) {
      auto straight = trip_photo_rows(db(), until);
      ASSERT_TRUE(straight.ok()) << straight.error().detail();
      auto kept = kept_trip_photo_rows(db(), until);
      ASSERT_TRUE(kept.ok()) << kept.error().detail();
      EXPECT_TRUE(same_rows(kept->span(), *straight))
          << "until " << until << ": " << kept->count << " kept rows, " << straight->size() << " read";
    }
  }
  std::int64_t folder_ = 0;
  // Runs on through the whole test, so a second fill of the same library never repeats a path.
  int n_ = 0;
};

TEST_F(KeptTripRowsTest, TheKeptRowsFollowEveryChangeAndMatchTheStraightReading) {
  struct Library {
    const char* name;
    int count;
    int days;
    unsigned seed;
  };
  const Library libraries[] = {
      {"empty", 0, 1, 1}, {"one busy day", 40, 1, 2}, {"a few weeks", 200, 30, 3}, {"a year, sparse", 150, 365, 4}};
  for (const Library& library : libraries) {
    SCOPED_TRACE(library.name);
    fresh_library();
    fill(library.count, library.days, library.seed);
    expect_as_read("as filled");
    // Taken after the first comparison, because that one may have to read the whole table. From
    // here on the number must stand still.
    const std::int64_t first_reads = rereads();

    fill(30, library.days, library.seed + 100);
    expect_as_read("items added");
    // Among the ids divisible by 4, id 4 moves one day, id 8 two days and id 12 not at all, so the
    // update also covers rows written back with their old date. Undated rows stay undated.
    sql("UPDATE photos SET taken_at = taken_at + 86400 * (id % 3) WHERE id % 4 = 0");
    sql("UPDATE photos SET taken_at = taken_at + 60 WHERE id % 5 = 1");  // within the same day
    sql("UPDATE photos SET taken_at = NULL WHERE id % 17 = 0");
    sql("UPDATE photos SET taken_at = " + std::to_string(kTripsEpoch - 5) + " WHERE id % 19 = 0");
    sql("UPDATE photos SET taken_at = " + std::to_string(kKeptNow + 2 * kOneDay) + " WHERE id % 23 = 0");
    sql("UPDATE photos SET taken_at = " + std::to_string(kKeptNow - 3 * kOneDay) +
        " WHERE taken_at IS NULL AND id % 2 = 0");
    expect_as_read("dates changed");
    sql("UPDATE photos SET gps_lat = gps_lat + 1 WHERE id % 3 = 0");
    sql("UPDATE photos SET gps_lon = NULL WHERE id % 7 = 2");
    sql("UPDATE photos SET gps_lat = 10, gps_lon = 20 WHERE gps_lat IS NULL AND id % 2 = 1");
    expect_as_read("places changed");
    sql("UPDATE photos SET kind = 1 - kind WHERE id % 6 = 0");
    sql("UPDATE photos SET camera = 'Drone' WHERE id % 8 = 0");
    sql("UPDATE photos SET camera = '' WHERE id % 9 = 4");
    sql("UPDATE photos SET camera = NULL WHERE id % 10 = 5");
    expect_as_read("kinds and cameras changed");
    // Some items were filled with these marks already set, so flipping them brings rows back as
    // well as taking others out.
    sql("UPDATE photos SET missing = 1 - missing WHERE id % 11 = 0");
    sql("UPDATE photos SET hidden = 1 - hidden WHERE id % 12 = 1");
    sql("UPDATE photos SET dup = 1 - dup WHERE id % 13 = 2");
    expect_as_read("items shown and left out");
    sql("UPDATE photos SET size = size + 1, mtime = mtime + 1");  // nothing the trips read
    expect_as_read("other columns changed");
    sql("UPDATE photos SET id = id + 100000 WHERE id % 14 = 3");  // the order of two items of one second
    sql("DELETE FROM photos WHERE id % 15 = 0");
    expect_as_read("items renumbered and deleted");

    // Changes that roll back leave no log rows; the next ones take their sequence numbers.
    sql("BEGIN");
    sql("UPDATE photos SET taken_at = taken_at + 86400 WHERE id % 2 = 0");
    expect_as_read("inside a transaction that will roll back");
    sql("ROLLBACK");
    expect_as_read("rolled back");
    // Odd ids this time, where the rolled back change had even ones. A reader that only compared
    // sequence numbers could take these log rows for ones it had already followed.
    sql("UPDATE photos SET taken_at = taken_at - 86400 WHERE id % 2 = 1");
    expect_as_read("changed after the roll-back");

    // Another connection to the file: its changes are logged by the file's triggers too.
    {
      auto other = Connection::open(file().string(), kMainOpenFlags);
      ASSERT_TRUE(other.ok());
      testing::exec(*other, "UPDATE photos SET gps_lat = -gps_lat, taken_at = taken_at + 3600 WHERE id % 4 = 1");
    }
    expect_as_read("changed on another connection");

    // Every reading after the first followed the log.
    EXPECT_EQ(rereads(), first_reads);
  }
}

TEST_F(KeptTripRowsTest, ANewSessionStartsFromTheRowsKeptInTheFileAndTheDaysChangedSince) {
  fill(120, 20, 11);
  expect_as_read("first session");
  sql("UPDATE photos SET taken_at = taken_at + 86400 WHERE id % 3 = 0");
  expect_as_read("changed in the first session");

  struct Between {
    const char* name;
    const char* change;  // made on another connection while no session is open
    bool reads_every_row;
  };
  // The cases run in turn on one file, each starting from what the one before left. The last three
  // damage the kept rows, their state or the log, and must end in one full reading instead of
  // wrong rows.
  const Between cases[] = {
      {"nothing changed", "", false},
      {"dates and places changed", "UPDATE photos SET taken_at = taken_at - 7200, gps_lat = 1 WHERE id % 4 = 0", false},
      {"items deleted", "DELETE FROM photos WHERE id % 5 = 0", false},
      {"a day's kept rows spoilt",
       "UPDATE trip_day_rows SET rows = x'0102' WHERE day = (SELECT min(day) FROM "
       "trip_day_rows)",
       true},
      {"the kept rows gone", "DELETE FROM trip_rows_state", true},
      {"the log emptied", "DELETE FROM trip_day_log; UPDATE photos SET hidden = 1 WHERE id % 6 = 1", true},
  };
  for (const Between& between : cases) {
    SCOPED_TRACE(between.name);
    db_.reset();
    {
      auto other = Connection::open(file().string(), kMainOpenFlags);
      ASSERT_TRUE(other.ok());
      if (*between.change) testing::exec(*other, between.change);
    }
    SetUp();
    expect_as_read("new session");
    // One full reading at most, though expect_as_read asks for five bounds: the first rebuilds the
    // kept rows and the others use them.
    EXPECT_EQ(rereads(), between.reads_every_row ? 1 : 0);
  }
}

TEST_F(KeptTripRowsTest, AnUpgradedFileKeepsItsRowsBeforeTheFirstReading) {
  db_.reset();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file().string() + suffix);
  {
    Connection old = testing::raw_file_at(file(), 57);
    testing::exec(old, "INSERT INTO folders(id, path, kind) VALUES (1, '/pics', 'library')");
    // Forty items 20000 seconds apart reach back a little over nine days, with four or five to a
    // day. Every third has no camera and every seventh is of the other kind.
    for (int i = 0; i < 40; ++i)
      testing::exec(old,
                    "INSERT INTO photos(folder_id, path, size, mtime, taken_at, exif_at, kind, camera, gps_lat, "
                    "gps_lon) VALUES (1, '/pics/" +
                        std::to_string(i) + "', 1, 1, " + std::to_string(kKeptNow - i * 20000) + ", " +
                        std::to_string(kKeptNow - i * 20000) + ", " + std::to_string(i % 7 == 0) + ", " +
                        (i % 3 ? "'Phone'" : "NULL") + ", " + std::to_string(i % 50) + ", " + std::to_string(i * 3) +
                        ")");
  }
  // Matches the folder row inserted above, so SetUp doesn't add a second one.
  folder_ = 1;
  SetUp();
  expect_as_read("after the upgrade");
  // Not even the first reading may go through the whole table, so the upgrade itself must have
  // filled the kept rows. The count below makes sure they are really in the file.
  EXPECT_EQ(rereads(), 0);
  EXPECT_GT(value("SELECT count(*) FROM trip_day_rows"), 0);
}

TEST_F(KeptTripRowsTest, TheRowsAReadingGaveStayAsTheyWereWhileTheKeptRowsMoveOn) {
  fill(80, 10, 5);
  auto held = kept_trip_photo_rows(db(), kKeptNow + 30 * kOneDay);
  ASSERT_TRUE(held.ok());
  // A copy of its own, since comparing held with itself would not show memory being overwritten.
  const std::vector<TripPhotoRow> as_given(held->span().begin(), held->span().end());
  // Rounds of changes: the later ones fill the spare memory of the rows, never the held rows.
  for (int round = 0; round < 3; ++round) {
    sql("UPDATE photos SET taken_at = taken_at + 86400 WHERE id % 3 = " + std::to_string(round));
    expect_as_read("round " + std::to_string(round));
    EXPECT_TRUE(same_rows(held->span(), as_given));
  }
}

TEST_F(KeptTripRowsTest, ALogThatLostTheRowsAReadingNeedsReadsEveryRowAgain) {
  fill(50, 10, 7);
  expect_as_read("as filled");
  const std::int64_t first_reads = rereads();
  sql("UPDATE photos SET taken_at = taken_at + 86400 WHERE id % 2 = 0");
  // The dates have changed, but the log rows that named the changed days are gone, so only a full
  // reading can find them.
  sql("DELETE FROM trip_day_log");
  expect_as_read("log emptied");
  EXPECT_EQ(rereads(), first_reads + 1);
}

}  // namespace
}  // namespace moxel::index
