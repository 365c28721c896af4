/*
 * Tests how photos taken close together are listed as bursts, and also the sharpness scores kept
 * for shots and the counts of undated and unlocated items. The burst tests store photos with
 * chosen paths, dates and flags, then compare list_burst_groups with expected ids or with a plain
 * calculation over all candidates. That calculation is the reference for a long run of seeded
 * random changes, which also checks the rows kept in burst_near and burst_saves. One test measures
 * SQLite steps, so that the list does not grow dearer with photos that belong to no burst.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <tuple>

#include "core/date_rules.hpp"
#include "index/bursts/burst_candidates.hpp"
#include "index/bursts/burst_keys.hpp"
#include "index/bursts/shot_sharpness.hpp"
#include "index/photo_rows.hpp"
#include "support/statement_costs.hpp"
#include "index/location_counts.hpp"
#include "index/taken_at_dates.hpp"
#include "library_fixture.hpp"

namespace moxel::index {
namespace {

// A fixed present, handed to the list as an argument, so the date limits do not depend on the
// clock of the machine.
constexpr std::int64_t kNow = 1716042153;  // 2024-05-18 14:22:33 UTC
// Midnight UTC on 1 January 1990, the first second the list accepts.
constexpr std::int64_t k1990 = 631152000;

// Gives the burst tests one folder and two helpers: series stores a burst, and first_shots names
// each listed burst by its first photo.
class BurstCandidatesTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    folder_ = add_folder_row("/f");
  }
  // Three shots within one second in their own directory; returns the first id.
  std::int64_t series(const std::string& dir, std::int64_t taken_at, std::int64_t folder = 0) {
    std::int64_t first = 0;
    for (int i = 0; i < 3; ++i) {
      // All three shots get the same second, so their order comes from the path and IMG_0, the id
      // returned, leads. A folder of 0 means the fixture's own.
      const auto id = add_photo(folder ? folder : folder_, dir + "/IMG_" + std::to_string(i) + ".jpg", taken_at);
      if (i == 0) first = id;
    }
    return first;
  }
  // Returns one id for each burst, in the order of the list. An error is recorded as a failure and
  // gives no ids.
  std::vector<std::int64_t> first_shots(std::int64_t now = kNow) {
    auto bursts = list_burst_groups(db(), now);
    EXPECT_TRUE(bursts.ok()) << bursts.error().detail();
    std::vector<std::int64_t> ids;
    if (bursts.ok())
      for (const auto& burst : *bursts) ids.push_back(burst.front().id);
    return ids;
  }
  std::int64_t folder_ = 0;
};

TEST_F(BurstCandidatesTest, DatesFrom1990UpToOneDayAfterNow) {
  // One second before the lower limit falls out and the limit itself is in. At the other end 23
  // hours ahead is in, but exactly 24 hours is out, so the upper limit is exclusive.
  const auto before_1990 = series("/f/a", k1990 - 1);
  const auto at_1990 = series("/f/b", k1990);
  const auto in_23_hours = series("/f/c", kNow + 23 * 3600);
  const auto in_24_hours = series("/f/d", kNow + 24 * 3600);
  EXPECT_EQ(first_shots(), (std::vector<std::int64_t>{in_23_hours, at_1990}));
  (void)before_1990;
  (void)in_24_hours;
}

TEST_F(BurstCandidatesTest, OnlyPresentVisibleStillsThatAreNoDuplicates) {
  // One shot of a series of three changed: the series stays a burst only when the shot is still a
  // candidate.
  const std::pair<const char*, bool> cases[] = {
      {"hidden = 1", false},  {"hidden = 2", false}, {"hidden = 3", false}, {"dup = 1", false},
      {"missing = 1", false}, {"kind = 1", false},   {"share = 3", true},  // Private photos can form bursts
      {"share = 4", true},
  };
  for (const auto& [change, burst] : cases) {
    // Each case starts with a fresh series, so a change made for one cannot affect the next.
    sql("DELETE FROM photos");
    const auto first = series("/f/s", kNow - 3600);
    // Taking out one of three shots leaves two, which is below the three a burst needs. The number
    // of bursts thus tells whether the changed shot is still a candidate.
    sql(std::string("UPDATE photos SET ") + change + " WHERE id = " + std::to_string(first));
    EXPECT_EQ(first_shots().size(), burst ? 1u : 0u) << change;
  }
}

TEST_F(BurstCandidatesTest, ASeriesOnADayTheRulesCallWrongFormsNoBurst) {
  // One hour into 1 January 2000 UTC, a day the default rules reject; the second series lies
  // exactly a day later and is accepted.
  const auto new_year_2000 = series("/f/a", 946684800 + 3600);
  const auto next_day = series("/f/b", 946684800 + 86400 + 3600);
  EXPECT_EQ(first_shots(), (std::vector<std::int64_t>{next_day}));
  core::DateRules rules = core::default_date_rules();
  rules.odd_years.clear();
  // The photos are untouched between the two lists. Saving other rules is enough to change the
  // answer, so the list has to apply the rules stored at the time of the call.
  ASSERT_TRUE(save_date_rules(db(), rules).ok());
  EXPECT_EQ(first_shots(), (std::vector<std::int64_t>{next_day, new_year_2000}));
}

TEST_F(BurstCandidatesTest, NewestFirstWhateverTheFolder) {
  const auto other = add_folder_row("/g");
  const auto oldest = series("/g/a", kNow - 3000, other);
  const auto newest = series("/f/a", kNow - 1000);
  const auto middle = series("/g/b", kNow - 2000, other);
  // The two series of /g lie on either side in time of the one that should come between folders if
  // these decided the order; only the dates explain this sequence.
  EXPECT_EQ(first_shots(), (std::vector<std::int64_t>{newest, middle, oldest}));
}

TEST_F(BurstCandidatesTest, DerivedCopiesAreLeftOut) {
  add_photo(folder_, "/f/IMG_1.jpg", kNow);
  add_photo(folder_, "/f/IMG_2.jpg", kNow);
  add_photo(folder_, "/f/IMG_2-edited.jpg", kNow);
  add_photo(folder_, "/f/IMG_2.heic", kNow);
  // Four files but two shots: the edited copy is dropped, and the two saves of IMG_2 count as one.
  // A third shot is needed before there is a burst.
  EXPECT_EQ(first_shots(), std::vector<std::int64_t>{});
  add_photo(folder_, "/f/IMG_3.jpg", kNow);
  auto bursts = list_burst_groups(db(), kNow);
  ASSERT_TRUE(bursts.ok());
  ASSERT_EQ(bursts->size(), 1u);
  std::vector<std::string> paths;
  for (const auto& row : bursts->front()) paths.push_back(row.path);
  // Both saves of IMG_2 have the same date, so the path decides which is found first, and .heic
  // sorts before .jpg.
  EXPECT_EQ(paths, (std::vector<std::string>{"/f/IMG_1.jpg", "/f/IMG_2.heic", "/f/IMG_3.jpg"}));
}

// The bursts of the library worked out from every candidate photo, the plain way: what the list
// must answer, however it finds them.
std::vector<BurstGroup> bursts_from_every_photo(const LibraryDb& db, std::int64_t now) {
  // The guard below is confined to a block, so the connection is given back before load_date_rules
  // asks db for the rules.
  std::vector<PhotoRow> candidates;
  {
    ConnectionGuard guard(db);
    // The order matters to the steps that follow: of several saves the first one met is kept, and
    // shots close in time must stand next to each other within their folder.
    auto rows = query_photo_rows(guard.connection(),
                                 "SELECT " + std::string(kPhotoColumns) +
                                     " FROM photos WHERE missing = 0 AND hidden = 0 AND dup = 0 AND kind = 0 AND "
                                     "taken_at >= ?1 AND taken_at < ?2 ORDER BY folder_id, taken_at, path",
                                 {k1990, now + 86400});
    EXPECT_TRUE(rows.ok());
    if (rows.ok()) candidates = std::move(rows).value();
  }
  const core::DateRules rules = load_date_rules(db);
  // Reading taken_at without a check holds because the query compares it with both limits, which
  // no row without a date can pass.
  std::erase_if(candidates, [&](const PhotoRow& row) { return core::is_odd_date(rules, *row.taken_at); });
  // Copies go before the grouping, so they cannot help a group to reach three shots.
  auto bursts = group_bursts(drop_derived_copies(std::move(candidates)));
  std::stable_sort(bursts.begin(), bursts.end(), burst_order);
  return bursts;
}

// Reduces bursts to their ids, keeping the order of the bursts and of the shots within each, so
// one comparison covers both.
std::vector<std::vector<std::int64_t>> shot_ids(const std::vector<BurstGroup>& bursts) {
  std::vector<std::vector<std::int64_t>> out;
  for (const auto& burst : bursts) {
    out.emplace_back();
    for (const auto& row : burst) out.back().push_back(row.id);
  }
  return out;
}

// Another save of a shot (the same name under another extension or case) leaves the burst the one
// found first, however far from the burst that one lies, and whether or not it has shots beside it.
TEST_F(BurstCandidatesTest, TheFirstSaveOfAShotCountsWhereverItLies) {
  // The burst flag says whether the three later shots are still listed once the lone save has been
  // changed.
  struct Case {
    const char* name;
    const char* change;  // made to the lone save, which lies an hour before the burst
    bool burst;
  } cases[] = {
      {"an earlier save of a shot of the burst takes its place, and the burst is too short", "", false},
      {"a hidden save is no candidate", "hidden = 1", true},
      {"a save dated after the burst comes after its shot", "taken_at = taken_at + 7200", true},
      {"a save in another directory is another shot", "path = '/f/other/img_5.HEIC'", true},
      {"a save of another folder is another shot", "folder_id = (SELECT MAX(id) FROM folders)", true},
      {"a save with other digits is another shot", "path = '/f/a/IMG_50.jpg'", true},
  };
  const std::int64_t t = kNow - 86400;
  for (const auto& c : cases) {
    sql("DELETE FROM photos");
    // Adds a folder newer than the fixture's, so that MAX(id) in the folder case names a different
    // one. The case name keeps the folder paths apart.
    add_folder_row(std::string("/g") + c.name);
    const auto lone = add_photo(folder_, "/f/a/IMG_5.jpg", t - 3600);
    // The same shot as the lone save, since case and extension are ignored. If the lone save is
    // kept instead, only IMG_6 and IMG_7 remain here and the burst is gone.
    add_photo(folder_, "/f/a/img_5.HEIC", t);
    add_photo(folder_, "/f/a/IMG_6.jpg", t);
    add_photo(folder_, "/f/a/IMG_7.jpg", t + 1);
    // Moving the lone save by 7200 seconds puts it an hour after the burst instead of an hour
    // before, so the save inside the burst is found first.
    if (*c.change) sql(std::string("UPDATE photos SET ") + c.change + " WHERE id = " + std::to_string(lone));
    EXPECT_EQ(first_shots().size(), c.burst ? 1u : 0u) << c.name;
    EXPECT_EQ(shot_ids(*list_burst_groups(db(), kNow)), shot_ids(bursts_from_every_photo(db(), kNow))) << c.name;
  }
}

// Libraries of many shots close in time, with other saves, derived copies, changes of every kind
// made after the shots were stored (hidden, moved in time and between folders, marked, deleted):
// the list answers what a reading of every photo gives.
TEST_F(BurstCandidatesTest, TheListIsWhatEveryPhotoGivesThroughEveryChange) {
  const auto other = add_folder_row("/g");
  // The fixed seed repeats the same numbers at each run, so a failure can be met again.
  std::mt19937 random(7);
  // Gives a number from 0 to n - 1; n must be above 0.
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::int64_t base = kNow - 10 * 86400;
  // Two directories differ only in case, and one has a byte that is not valid UTF-8 and a dot.
  // With the empty ending below, that dot is the only one in the path and must not be taken for an
  // extension.
  const char* const dirs[] = {"/f/a", "/f/b", "/f/A", "/f/\xff.x"};
  const char* const stems[] = {"IMG_", "img_", "DSC", "20240518_1422334", "Bild ", "IMG_E"};
  const char* const ends[] = {".jpg", ".JPG", ".heic", "-edited.jpg", " (2).jpg", ""};
  // The flags appear with both values, so photos leave the candidates and come back. The camera
  // change touches nothing the bursts are made from and should leave the list as it was.
  const std::string changes[] = {"hidden = 1",
                                 "hidden = 0",
                                 "dup = 1",
                                 "dup = 0",
                                 "missing = 1",
                                 "missing = 0",
                                 "kind = 1",
                                 "kind = 0",
                                 "taken_at = NULL",
                                 "taken_at = taken_at + 1",
                                 "taken_at = taken_at - 2",
                                 "folder_id = " + std::to_string(other),
                                 "folder_id = " + std::to_string(folder_),
                                 "camera = 'X'"};
  std::size_t bursts_seen = 0;
  for (int round = 0; round < 4; ++round) {
    sql("DELETE FROM photos");
    std::set<std::string> paths;
    for (int i = 0; i < 160; ++i) {
      const std::string path =
          std::string(dirs[pick(4)]) + "/" + stems[pick(6)] + std::to_string(pick(20)) + ends[pick(6)];
      // A path drawn twice is skipped, so a round has at most 160 photos. Their dates fall within
      // 30 seconds, which makes close shots frequent, and about a quarter go into the other
      // folder.
      if (paths.insert(path).second) add_photo(pick(4) == 0 ? other : folder_, path, base + pick(30));
    }
    for (int step = 0; step < 30; ++step) {
      const std::string& change = changes[pick(static_cast<int>(std::size(changes)))];
      // The row is chosen by its position among the ids, because ids have gaps after deletions.
      // Where the library has fewer rows than the offset, the statement changes nothing.
      sql("UPDATE photos SET " + change + " WHERE id = (SELECT id FROM photos ORDER BY id LIMIT 1 OFFSET " +
          std::to_string(pick(100)) + ")");
      // Deletes after steps 9, 19 and 29, so deletion is mixed with the updates and not left to
      // the end.
      if (step % 10 == 9)
        sql("DELETE FROM photos WHERE id = (SELECT id FROM photos ORDER BY id LIMIT 1 OFFSET " +
            std::to_string(pick(90)) + ")");
      auto listed = list_burst_groups(db(), kNow);
      ASSERT_TRUE(listed.ok()) << listed.error().detail();
      bursts_seen += listed->size();
      // Compared after every step, so a failure names the last update that led to it, and it stops
      // the test before later changes blur the cause.
      ASSERT_EQ(shot_ids(*listed), shot_ids(bursts_from_every_photo(db(), kNow)))
          << "round " << round << ", after " << change;
    }
    // Those with another save, by the digits ending their stems.
    EXPECT_EQ(value("SELECT COUNT(*) FROM burst_saves"),
              value("SELECT COUNT(*) FROM photos p WHERE missing = 0 AND hidden = 0 AND dup = 0 AND kind = 0 AND "
                    "EXISTS (SELECT 1 FROM photos q WHERE q.folder_id = p.folder_id AND q.id != p.id AND "
                    "q.missing = 0 AND q.hidden = 0 AND q.dup = 0 AND q.kind = 0 AND " MOXEL_BURST_DIRECTORY("q.path") " = " MOXEL_BURST_DIRECTORY(
                        "p.path") " AND " MOXEL_BURST_STEM_DIGITS("q.path") " = " MOXEL_BURST_STEM_DIGITS("p.path") ")"));
    // A photo is near when another candidate of its folder lies at most one second away, whatever
    // its directory: shots at 100 and 101 count both, 100 and 102 alone count neither. A photo
    // without a date matches nothing.
    EXPECT_EQ(value("SELECT COUNT(*) FROM burst_near"),
              value("SELECT COUNT(*) FROM photos p WHERE missing = 0 AND hidden = 0 AND dup = 0 AND kind = 0 AND "
                    "EXISTS (SELECT 1 FROM photos q WHERE q.folder_id = p.folder_id AND q.id != p.id AND "
                    "q.missing = 0 AND q.hidden = 0 AND q.dup = 0 AND q.kind = 0 AND q.taken_at BETWEEN "
                    "p.taken_at - 1 AND p.taken_at + 1)"));
  }
  // Two empty lists would be equal as well. This makes sure that the 120 comparisons had bursts to
  // compare.
  EXPECT_GT(bursts_seen, 20u);
}

// A list of the bursts costs the shots close to one another and the other saves of those, never
// the rest of the library: ten times the photos apart from the bursts cost no more. Nor does
// keeping the near shots cost a new photo more in a larger library.
TEST_F(BurstCandidatesTest, TheListCostsTheSameInALargerLibrary) {
  sqlite3* raw = nullptr;
  {
    ConnectionGuard guard(db());
    raw = guard->raw();
  }
  // The cost of one list and of storing one photo, measured in the same library.
  struct Costs {
    test_support::StatementCost list, store;
  };
  const auto costs = [&](int lone_photos) {
    sql("DELETE FROM photos");
    // The lone photos stand five seconds apart, so none is near another. Even 2000 of them span
    // less than three hours, 400 days before the present, well away from the bursts.
    const std::int64_t first = kNow - 400 * 86400;
    for (int i = 0; i < lone_photos; ++i)
      add_photo(folder_, "/f/lone/P" + std::to_string(100000 + i) + "x.jpg", first + 5LL * i);
    for (int b = 0; b < 5; ++b) series("/f/b" + std::to_string(b), kNow - 3600 * (b + 1));
    Costs out;
    {
      // This recorder ends with its block, so the one for the new photo starts on its own and does
      // not include the list.
      test_support::StatementCostRecorder recorder;
      recorder.watch(raw);
      EXPECT_EQ(first_shots().size(), 5u);
      out.list = recorder.total();
    }
    test_support::StatementCostRecorder recorder;
    recorder.watch(raw);
    // The new photo lies one second after a lone one in the middle: with 200 photos, 501 seconds
    // after the first, beside the one at 500. Storing it therefore has a near shot to record, in
    // both libraries alike.
    add_photo(folder_, "/f/lone/new.jpg", first + 5LL * (lone_photos / 2) + 1);
    out.store = recorder.total();
    return out;
  };
  const Costs small = costs(200);
  const Costs large = costs(2000);
  for (const auto& [what, in_small, in_large] :
       {std::tuple{"the list", small.list, large.list}, std::tuple{"a new photo", small.store, large.store}}) {
    // Ten times the lone photos may add a tenth to the steps, so 1000 may become 1100. The
    // division is in whole numbers, so a count below 10 may not grow at all.
    EXPECT_LE(in_large.vm_steps, in_small.vm_steps + in_small.vm_steps / 10) << what;
    EXPECT_LE(in_large.full_scan_steps, in_small.full_scan_steps + in_small.full_scan_steps / 10) << what;
  }
}

// With a present of 0 the upper limit lies before 1990, so the range of dates is empty too; this
// must give an empty list and no error.
TEST_F(BurstCandidatesTest, AnEmptyLibraryHasNoBursts) { EXPECT_EQ(first_shots(0), std::vector<std::int64_t>{}); }

using ShotSharpnessTest = testing::LibraryTest;

// A score is kept with the version of the photo it was measured on, a later one in its place; a
// NaN comes back as NaN; nothing is kept of a photo gone from the library, and a score goes with
// its photo.
TEST_F(ShotSharpnessTest, ScoresAreKeptByPhotoWithTheirVersion) {
  const auto folder = add_folder_row("/f");
  const auto sharp = add_photo(folder, "/f/a.jpg", 1000);
  const auto blurred = add_photo(folder, "/f/b.jpg", 1000);
  // The last id belongs to no photo. The call must still succeed and keep the other two scores, so
  // a photo deleted while it was being measured does not spoil the batch.
  const ShotSharpness first[] = {
      {sharp, 10, 20, 0.5}, {blurred, 10, 20, std::numeric_limits<double>::quiet_NaN()}, {blurred + 100, 10, 20, 3.0}};
  ASSERT_TRUE(keep_shot_sharpness(db(), first).ok());
  const ShotSharpness later[] = {{sharp, 11, 21, 2.5}};
  ASSERT_TRUE(keep_shot_sharpness(db(), later).ok());
  const std::int64_t ids[] = {sharp, blurred, blurred + 100};
  auto kept = kept_shot_sharpness(db(), ids);
  ASSERT_TRUE(kept.ok()) << kept.error().detail();
  // The unknown id is simply absent from the result, which callers have to expect when they look
  // up a score.
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ(kept->at(sharp).mtime, 11);
  EXPECT_EQ(kept->at(sharp).size, 21);
  EXPECT_EQ(kept->at(sharp).score, 2.5);
  // NaN is not equal even to itself, so it needs its own check. SQLite stores a bound NaN as NULL,
  // and a plain numeric read of that would give 0.
  EXPECT_TRUE(std::isnan(kept->at(blurred).score));
  sql("DELETE FROM photos WHERE id = " + std::to_string(sharp));
  // One row is left, that of the blurred photo.
  EXPECT_EQ(value("SELECT COUNT(*) FROM shot_sharpness"), 1);
}

using LocationCountsTest = testing::LibraryTest;

TEST_F(LocationCountsTest, CountsVisiblePresentItemsOnly) {
  EXPECT_EQ(*location_counts_db(db()), (LocationCounts{0, 0, 0}));
  const auto f = add_folder_row("/f");
  const auto located = add_photo(f, "/f/located", 1000);
  const auto lat_only = add_photo(f, "/f/lat-only", 1000);
  // Has no date, and the last argument makes it an item of kind 1, so the counts are seen to cover
  // more than stills.
  const auto lon_only = add_photo(f, "/f/lon-only", std::nullopt, 1);
  add_photo(f, "/f/nothing", std::nullopt);
  // The four items to be left out have neither date nor location, so counting any of them by
  // mistake would raise all three numbers.
  const auto hidden = add_photo(f, "/f/hidden", std::nullopt);
  const auto dup = add_photo(f, "/f/dup", std::nullopt);
  const auto missing = add_photo(f, "/f/missing", std::nullopt);
  const auto source = add_photo(f, "/f/source", std::nullopt);
  sql("UPDATE photos SET gps_lat = 1, gps_lon = 2 WHERE id = " + std::to_string(located));
  sql("UPDATE photos SET gps_lat = 1 WHERE id = " + std::to_string(lat_only));
  sql("UPDATE photos SET gps_lon = 2 WHERE id = " + std::to_string(lon_only));
  sql("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(hidden));
  sql("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(dup));
  sql("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(missing));
  // Four items remain. Three count as without a location, because one coordinate alone is not
  // enough, and two have no date: lon_only and the one with nothing set.
  sql("UPDATE photos SET hidden = 2 WHERE id = " + std::to_string(source));
  //                      without a location, undated, all
  EXPECT_EQ(*location_counts_db(db()), (LocationCounts{3, 2, 4}));
}

}  // namespace
}  // namespace moxel::index
