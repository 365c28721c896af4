/*
 * Checks duplicate handling over a whole library: marking the sets, choosing a keeper, listing
 * sets that reach into the master folder, telling which chosen copies may go, and the status
 * counts. Much of it works by comparison: the fixture recounts from the photo, folder and settings
 * rows what duplicate_counts reports, and tests compare the two after each change. Others measure
 * SQLite's steps at two library sizes, so that a read which starts to scan the rows fails. Marking
 * is a separate call after rows are written by SQL, and the master folder has to be set before its
 * id or path is used.
 */
#include "index/duplicates/duplicate_sets.hpp"
#include "support/library_folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "index/master_folder.hpp"
#include "index/scan/file_keys.hpp"
#include "index/scan/scan_records.hpp"
#include "index/undo/undo_recording.hpp"
#include "index/undo/undo_replay.hpp"
#include "library_fixture.hpp"
#include "support/statement_costs.hpp"

namespace moxel::index {
namespace {

class DuplicateSetsTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    folder_ = add_folder_row("/pics");
  }
  // Copies are ranked by their date: the lower `taken_at`, the likelier kept.
  std::int64_t copy(const std::string& name, std::int64_t taken_at, const std::string& hash = "h",
                    std::int64_t folder = 0) {
    // 0 stands for the fixture's own folder, because a default argument cannot name a non-static
    // member.
    auto id = add_photo(folder ? folder : folder_, name, taken_at);
    index::ConnectionGuard guard(db());
    EXPECT_TRUE(guard->execute("UPDATE photos SET hash = ?2, quick_key = '100:q' WHERE id = ?1", {id, hash}).ok());
    return id;
  }
  std::vector<std::int64_t> marked() { return ids("SELECT id FROM photos WHERE dup = 1 ORDER BY id"); }
  // Sets a real directory as the master folder and fills master_ and master_path_. A failed ASSERT
  // here leaves this method but not the test that called it.
  void make_master() {
    std::filesystem::create_directories(dir_.path() / "Master");
    ASSERT_TRUE(set_master_folder_db(db(), *test_support::checked_folder((dir_.path() / "Master").string())).ok());
    master_ = master_folder_id(db()).value().value();
    // Read back from the setting instead of built again from dir_, so paths made from it begin
    // with the stored spelling, the one area_prefix_afresh works from.
    master_path_ = *master_folder_setting(db()).value();
  }
  // The sync's log of a copy it wrote into the master folder, as the sync keeps it.
  void log_sync_copy(std::int64_t source_id, const std::string& dest) {
    index::ConnectionGuard guard(db());
    EXPECT_TRUE(
        guard
            ->execute("INSERT INTO master_log(at, photo_id, source, dest, outcome) VALUES (0, ?1, 'src', ?2, 'copied')",
                      {source_id, dest})
            .ok());
  }
  static std::vector<std::int64_t> photo_ids(const DuplicateGroup& group) {
    std::vector<std::int64_t> out;
    for (const auto& p : group.photos) out.push_back(p.id);
    return out;
  }

  // The progress counts straight from the rows, as every status once counted them.
  std::pair<std::int64_t, std::int64_t> counted_progress() {
    const std::int64_t total = value("SELECT count(*) FROM photos WHERE missing = 0 AND hidden < 2");
    // A still waits while it has no hash, unless its key is a '!' marker; coalesce lets a still
    // with no key at all count as waiting. A video waits while it has no quick key, or while it
    // has no hash and shares its key with another present video. A video with a key of its own is
    // therefore done without being hashed.
    const std::int64_t waiting =
        value(
            "SELECT count(*) FROM photos p WHERE p.kind = 0 AND p.missing = 0 AND p.hidden < 2 AND p.hash IS NULL "
            "AND coalesce(substr(p.quick_key, 1, 1), '') != '!'") +
        value(
            "SELECT count(*) FROM photos p WHERE p.kind = 1 AND p.missing = 0 AND p.hidden < 2 AND (p.quick_key IS "
            "NULL OR (p.hash IS NULL AND substr(p.quick_key, 1, 1) != '!' AND p.quick_key IN (SELECT quick_key FROM "
            "photos WHERE kind = 1 AND missing = 0 AND quick_key IS NOT NULL GROUP BY quick_key HAVING count(*) > "
            "1)))");
    return {total - waiting, total};
  }
  // The master copy area's prefix worked out afresh from the settings and the folder rows: none
  // while the master folder setting names no folder row.
  std::optional<std::string> area_prefix_afresh() {
    index::ConnectionGuard guard(db());
    Connection& conn = guard.connection();
    const auto master = query_value<std::string>(conn, "SELECT value FROM settings WHERE key = 'master_folder'");
    EXPECT_TRUE(master.ok());
    if (!master.ok() || !*master) return std::nullopt;
    // The lookup uses the setting exactly as stored, before slashes are trimmed. A setting of
    // "/m/" beside a folder row "/m" thus names no folder and gives no area.
    if (!query_value<std::int64_t>(conn, "SELECT id FROM folders WHERE path = ?1", {**master}).value())
      return std::nullopt;
    std::string prefix = **master;
    while (prefix.ends_with('/')) prefix.pop_back();
    const auto subfolder =
        query_value<std::string>(conn, "SELECT value FROM settings WHERE key = 'master_subfolder'").value();
    // Slashes around the sub-folder do not count: "/m" with "/Phone/" gives "/m/Phone/", the same
    // as with "Phone".
    if (subfolder && !subfolder->empty()) {
      std::string inner = *subfolder;
      while (inner.ends_with('/')) inner.pop_back();
      while (inner.starts_with('/')) inner.erase(0, 1);
      prefix += "/" + inner;
    }
    // The closing slash keeps a neighbour such as "/m/Phone2" out of the area "/m/Phone/".
    return prefix + "/";
  }
  // The sets, their copies beyond the first and those copies' bytes, and the marked copies,
  // counted over the whole library as the status once counted them.
  std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t> sets_afresh() {
    const auto prefix = area_prefix_afresh();
    const SqlCondition area = in_sync_folder_sql(prefix ? std::optional(MasterCopyArea{0, *prefix}) : std::nullopt);
    index::ConnectionGuard guard(db());
    // A set of n copies outside the area counts n - 1 extra files, each at the size of the
    // largest: sizes 5, 5 and 9 give 2 files and 18 bytes. coalesce is needed because sum over no
    // sets is NULL. The count of marked copies is a query of its own over the present rows, so it
    // takes in copies inside the area and flags that belong to no set.
    auto stmt = prepare_with_condition(
        guard.connection(),
        "SELECT count(*), coalesce(sum(n - 1), 0), coalesce(sum((n - 1) * sz), 0), (SELECT count(*) FROM photos "
        "WHERE missing = 0 AND dup = 1) FROM (SELECT count(*) AS n, max(size) AS sz FROM photos WHERE missing = 0 "
        "AND hash IS NOT NULL AND hash != '" +
            std::string(kEmptyContentSha256) + "' AND NOT " + area.sql + " GROUP BY hash HAVING count(*) > 1)",
        {}, area);
    EXPECT_TRUE(stmt.ok() && *(*stmt)->step());
    return (*stmt)->read_row<std::int64_t, std::int64_t, std::int64_t, std::int64_t>().value();
  }
  // The status says what counting the rows afresh says, and the kept area is the one the settings give.
  void expect_status_as_counted() {
    const auto status = duplicate_counts(db());
    ASSERT_TRUE(status.ok()) << status.error().detail();
    EXPECT_EQ(std::tuple(status->groups, status->extra_files, status->extra_bytes, status->hidden), sets_afresh());
    EXPECT_EQ(std::pair(status->done, status->total), counted_progress());
    const auto area = master_copy_area(db());
    ASSERT_TRUE(area.ok());
    // Optionals are compared, so a library without an area must also be reported as having none.
    EXPECT_EQ(*area ? std::optional((*area)->prefix) : std::nullopt, area_prefix_afresh());
    if (*area) {
      EXPECT_EQ((*area)->folder_id, master_folder_id(db()).value());
    }
  }
  // What reading the progress costs, in SQLite's steps.
  std::int64_t status_steps() {
    test_support::StatementCostRecorder recorder;
    // The temporary guard ends with this statement, so duplicate_counts can take the connection
    // itself while the recorder goes on watching it.
    recorder.watch(index::ConnectionGuard(db())->raw());
    EXPECT_TRUE(duplicate_counts(db()).ok());
    return recorder.total().vm_steps;
  }

  std::int64_t folder_ = 0;
  // Stays 0, and the path below empty, until make_master has run.
  std::int64_t master_ = 0;
  std::string master_path_;
};

TEST_F(DuplicateSetsTest, MarkDuplicatesWritesOnlyDifferences) {
  auto kept = copy("/pics/a.jpg", 1);
  auto second = copy("/pics/b.jpg", 2);
  auto third = copy("/pics/c.jpg", 3);
  auto lone = copy("/pics/lone.jpg", 1, "lone");
  sql("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(lone));  // marked out of step
  // Three rows change: the lone copy loses its flag, and the second and third copies gain one. The
  // second run below finds nothing to write and returns 0.
  EXPECT_EQ(*mark_duplicates(db()), 3);
  EXPECT_EQ(marked(), (std::vector<std::int64_t>{second, third}));
  EXPECT_EQ(*mark_duplicates(db()), 0);

  // A copy that goes missing is unmarked as it goes, and the last present copy of its content here.
  sql("UPDATE photos SET missing = 1 WHERE id IN (" + std::to_string(kept) + ", " + std::to_string(second) + ")");
  EXPECT_EQ(marked(), (std::vector<std::int64_t>{third}));
  // The third copy is now the last one present, so its flag is the single difference left.
  EXPECT_EQ(*mark_duplicates(db()), 1);
  EXPECT_TRUE(marked().empty());
  EXPECT_TRUE(load_duplicate_groups(db())->empty());
  EXPECT_EQ(duplicate_counts(db())->groups, 0);
}

TEST_F(DuplicateSetsTest, MarkDuplicatesCarriesPicksOver) {
  auto kept = copy("/pics/a.jpg", 1);
  auto other = copy("/pics/b.jpg", 2);
  sql("INSERT INTO picks(photo_id, picked_at) VALUES (" + std::to_string(other) + ", 42)");
  ASSERT_TRUE(mark_duplicates(db()).ok());
  EXPECT_EQ(ids("SELECT photo_id FROM picks"), std::vector<std::int64_t>{kept});
}

TEST_F(DuplicateSetsTest, ChosenKeeper) {
  auto first = copy("/pics/a.jpg", 1);
  auto second = copy("/pics/b.jpg", 2);
  // The choice outweighs the dates, by which the first copy would be kept, and it marks the set
  // without a call to mark_duplicates.
  ASSERT_TRUE(set_duplicate_keeper_db(db(), second).ok());
  EXPECT_EQ(marked(), std::vector<std::int64_t>{first});
  // Choosing again must take keep_pick off the earlier choice, so that one copy of a content holds
  // it.
  ASSERT_TRUE(set_duplicate_keeper_db(db(), first).ok());
  EXPECT_EQ(marked(), std::vector<std::int64_t>{second});
  EXPECT_EQ(ids("SELECT id FROM photos WHERE keep_pick = 1"), std::vector<std::int64_t>{first});
  // A photo without a hash belongs to no set: the call succeeds and the earlier choice stays.
  auto unhashed = add_photo(folder_, "/pics/u.jpg", 1);
  ASSERT_TRUE(set_duplicate_keeper_db(db(), unhashed).ok());
  EXPECT_EQ(ids("SELECT id FROM photos WHERE keep_pick = 1"), std::vector<std::int64_t>{first});
}

TEST_F(DuplicateSetsTest, FailedKeeperChoiceKeepsTheEarlierOne) {
  auto first = copy("/pics/a.jpg", 1);
  auto second = copy("/pics/b.jpg", 2);
  ASSERT_TRUE(set_duplicate_keeper_db(db(), second).ok());
  // The trigger refuses setting keep_pick to 1 but lets it be cleared, so the earlier choice can
  // already be cleared when the error comes. Clearing and setting must stand or fall together, or
  // the set would be left with no chosen copy.
  sql("CREATE TEMP TRIGGER refuse_keeper BEFORE UPDATE OF keep_pick ON photos WHEN NEW.keep_pick = 1 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(set_duplicate_keeper_db(db(), first).ok());
  EXPECT_EQ(ids("SELECT id FROM photos WHERE keep_pick = 1"), std::vector<std::int64_t>{second});
}

TEST_F(DuplicateSetsTest, ListingsWithAMasterCopyArea) {
  make_master();
  auto kept = copy("/pics/a.jpg", 1);
  // Dated before the library copy on purpose: by date alone this one would be kept.
  auto synced = copy(master_path_ + "/a.jpg", 0, "h", master_);
  log_sync_copy(kept, master_path_ + "/a.jpg");
  auto b1 = copy("/pics/b1.jpg", 1, "b");
  auto b2 = copy("/pics/b2.jpg", 2, "b");
  // A file of the user's own that lay in the sync folder before: in the sync folder all the same.
  auto own_library = copy("/pics/o.jpg", 1, "o");
  // No sync log entry is written for this file; lying in the folder is enough.
  auto own = copy(master_path_ + "/o.jpg", 2, "o", master_);
  ASSERT_TRUE(mark_duplicates(db()).ok());
  EXPECT_EQ(marked(),
            (std::vector<std::int64_t>{synced, b2, own}));  // the master copy ranks last, dated earlier or not

  // This listing leaves out copies in the sync folder. "h" and "o" are then down to one copy each
  // and are no sets, so "b" alone remains.
  auto records = duplicate_group_records(db());
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(photo_ids(records->front()), (std::vector<std::int64_t>{b1, b2}));

  // This listing keeps the copies in the sync folder and names them in synced as well, so all
  // three sets appear, and the keeper is the library's copy.
  auto with_synced = duplicate_group_ids(db());
  ASSERT_TRUE(with_synced.ok());
  ASSERT_EQ(with_synced->size(), 3u);
  for (const DuplicateGroup& group : *with_synced) {
    if (group.hash == "h") {
      EXPECT_EQ(photo_ids(group), (std::vector<std::int64_t>{kept, synced}));
      EXPECT_EQ(group.keeper, kept);
      EXPECT_EQ(group.synced, std::vector<std::int64_t>{synced});
    } else if (group.hash == "o") {
      EXPECT_EQ(group.keeper, own_library);
      EXPECT_EQ(group.synced, std::vector<std::int64_t>{own});
    } else {
      EXPECT_TRUE(group.synced.empty()) << group.hash;
    }
  }

  auto counts = duplicate_counts(db());
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(counts->groups, 1);  // the copies in the sync folder are left out of the set counts
  EXPECT_EQ(counts->extra_files, 1);
  EXPECT_EQ(counts->extra_bytes, 100);
  // Marked copies are counted wherever they lie: the two in the sync folder and b2.
  EXPECT_EQ(counts->hidden, 3);
}

TEST_F(DuplicateSetsTest, WhichChosenCopiesMayGo) {
  make_master();
  auto a1 = copy("/pics/a1.jpg", 1, "a");
  auto a2 = copy("/pics/a2.jpg", 2, "a");
  auto b1 = copy("/pics/b1.jpg", 1, "b");
  // Not named in any case below, but its row is what lets b1 and b3 go: one copy has to remain.
  auto b2 = copy("/pics/b2.jpg", 2, "b");
  auto b3 = copy("/pics/b3.jpg", 3, "b");
  auto in_master = copy(master_path_ + "/c.jpg", 1, "c", master_);
  auto c = copy("/pics/c.jpg", 1, "c");
  log_sync_copy(c, master_path_ + "/c.jpg");
  auto own = copy(master_path_ + "/d.jpg", 1, "d", master_);
  copy("/pics/d.jpg", 1, "d");
  auto gone = copy("/pics/gone.jpg", 1, "a");
  // Shares the content of a1 and a2, yet being missing it does not count as a copy that remains,
  // so choosing both of those yields nothing.
  sql("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(gone));

  struct Case {
    const char* name;
    std::vector<std::int64_t> given;
    std::vector<std::int64_t> deletable;
  };
  // The answer keeps the order of the ids given, b3 before b1. The library copy "c" may go because
  // its twin in the master folder remains, while the copies inside that folder are not offered,
  // logged by the sync or not. An unknown id is passed over without an error.
  const Case cases[] = {
      {"both copies of one content", {a1, a2}, {}},   {"two of three copies", {b3, b1}, {b3, b1}},
      {"a copy in the master area", {in_master}, {}}, {"the library copy of a synced photo", {c}, {c}},
      {"unknown and missing ids", {999, gone}, {}},   {"a file of the user's own in the sync folder", {own}, {}},
  };
  for (const auto& k : cases) {
    auto rows = same_hash_photos(db(), k.given);
    ASSERT_TRUE(rows.ok()) << k.name;
    std::vector<std::int64_t> got;
    for (const auto& r : *rows) got.push_back(r.id);
    EXPECT_EQ(got, k.deletable) << k.name;
  }
  (void)b2;
}

TEST_F(DuplicateSetsTest, CountsOfProgress) {
  // A library without photos reports zero everywhere, which is what a default status holds.
  EXPECT_EQ(*duplicate_counts(db()), DuplicateStatus{});
  auto still = add_photo(folder_, "/pics/s.jpg", 1);
  auto unreadable = add_photo(folder_, "/pics/u.jpg", 1);
  auto video_unkeyed = add_photo(folder_, "/pics/v1.mp4", 1, 1);
  auto video_alone = add_photo(folder_, "/pics/v2.mp4", 1, 1);
  auto video_shared_a = add_photo(folder_, "/pics/v3.mp4", 1, 1);
  auto video_shared_b = add_photo(folder_, "/pics/v4.mp4", 1, 1);
  auto import_only = add_photo(folder_, "/pics/i.jpg", 1);
  sql("UPDATE photos SET quick_key = '!unreadable' WHERE id = " + std::to_string(unreadable));
  sql("UPDATE photos SET quick_key = '1:x' WHERE id = " + std::to_string(video_alone));
  sql("UPDATE photos SET quick_key = '2:y' WHERE id IN (" + std::to_string(video_shared_a) + ", " +
      std::to_string(video_shared_b) + ")");
  // Takes this row out of the total, leaving 6 of the 7. The unreadable still and the video with a
  // key of its own are the 2 that are done.
  sql("UPDATE photos SET hidden = 2 WHERE id = " + std::to_string(import_only));
  // Waiting: the still, the unkeyed video and both videos of the shared key.
  EXPECT_EQ(*duplicate_counts(db()), (DuplicateStatus{2, 6, 0, 0, 0, 0, false, false}));
  // With both shared videos hashed, 2 of the 6 still wait. The pair is one set with one extra copy
  // of 100 bytes, and the marking below adds the one marked copy.
  sql("UPDATE photos SET hash = 'v' WHERE id IN (" + std::to_string(video_shared_a) + ", " +
      std::to_string(video_shared_b) + ")");
  ASSERT_TRUE(mark_duplicates(db()).ok());
  EXPECT_EQ(*duplicate_counts(db()), (DuplicateStatus{4, 6, 1, 1, 100, 1, false, false}));
  (void)still;
  (void)video_unkeyed;
}

}  // namespace
}  // namespace moxel::index

namespace moxel::index {
namespace {

// The kept counts follow every way an item enters, changes and leaves them, and say what counting
// the rows says.
TEST_F(DuplicateSetsTest, KeptProgressCountsAreTheCountsOfTheRows) {
  const auto source = add_folder_row("/inbox", "source");
  const auto other = add_folder_row("/other");
  // Thirty rows, every third of them a video.
  const std::string fill =
      "WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM n WHERE value < 30) INSERT INTO "
      "photos(folder_id, path, size, mtime, kind) SELECT {f}, '/pics/p' || value, 100, 1, value % 3 = 0 FROM n";
  const std::string into_source =
      "INSERT INTO photos(folder_id, path, size, mtime) VALUES ({s}, '/inbox/a.jpg', 1, 1), ({s}, '/inbox/b.mp4', 1, "
      "1)";
  // The changes build on one another and name rows by id. They rely on an empty table at the
  // start, where fill takes ids 1 to 30 and the rows of the source folder follow, so neither the
  // order nor the number of rows can change freely.
  const std::string changes[] = {
      fill,
      into_source,
      "UPDATE photos SET quick_key = '!bad' WHERE id IN (1, 2)",
      "UPDATE photos SET quick_key = 'k' || (id % 4) WHERE kind = 1",
      "UPDATE photos SET quick_key = 's' || (id % 7) WHERE kind = 0 AND id > 20",
      "UPDATE photos SET quick_key = 'solo' WHERE id = 3",
      "UPDATE photos SET hash = 'h' || (id % 5) WHERE id BETWEEN 4 AND 14",
      "UPDATE photos SET missing = 1 WHERE id IN (4, 6, 9)",
      "UPDATE photos SET hidden = 1 WHERE id IN (5, 7)",
      "UPDATE photos SET hidden = 3 WHERE id IN (8, 12)",
      "UPDATE photos SET kind = 1 - kind WHERE id IN (10, 11, 15)",
      "UPDATE photos SET hidden = 0 WHERE id IN (7, 8)",
      "UPDATE photos SET missing = 0 WHERE id = 6",
      "UPDATE photos SET quick_key = NULL, hash = NULL WHERE id IN (12, 13)",
      "UPDATE photos SET folder_id = {o} WHERE id BETWEEN 20 AND 25",
      "UPDATE photos SET taken_at = 5, dup = 1 WHERE id = 16",
      "DELETE FROM photos WHERE id IN (3, 17, 18)",
      "DELETE FROM folders WHERE id = {o}",
  };
  const auto filled = [&](std::string text) {
    // The replace relies on each name being three characters long. The search may begin again at
    // the front because the digits put in cannot form a name.
    for (const auto& [name, id] : {std::pair{"{f}", folder_}, {"{s}", source}, {"{o}", other}})
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name))
        text.replace(at, 3, std::to_string(id));
    return text;
  };
  // The hashers' work list as it was read from every keyed item.
  const auto listed_afresh = [&](int kind) {
    // Stills need a shared quick key here as well, so this list can be shorter than the number
    // waiting: an unhashed still whose key nobody shares waits in the progress but is not listed.
    return ids("SELECT p.id FROM photos p WHERE p.missing = 0 AND p.hidden < 2 AND p.kind = " + std::to_string(kind) +
               " AND p.hash IS NULL AND p.quick_key IS NOT NULL AND substr(p.quick_key, 1, 1) != '!' AND p.quick_key "
               "IN (SELECT quick_key FROM photos WHERE kind = " +
               std::to_string(kind) +
               " AND missing = 0 AND quick_key IS NOT NULL GROUP BY quick_key HAVING count(*) > 1) ORDER BY p.id DESC");
  };
  const auto listed = [&](int kind) {
    // The limit lies far above the number of rows, so it cannot cut the list short and hide a
    // difference.
    const auto items = photos_to_hash(db(), kind, 1000);
    EXPECT_TRUE(items.ok());
    std::vector<std::int64_t> out;
    if (items.ok())
      for (const auto& item : *items) out.push_back(item.id);
    return out;
  };
  for (const std::string& change : changes) {
    SCOPED_TRACE(change);
    sql(filled(change));
    const auto status = *duplicate_counts(db());
    // Compared after every single change, with the statement in the trace, so a failure names the
    // change that put the counts out of step.
    EXPECT_EQ(std::pair(status.done, status.total), counted_progress());
    for (int kind : {0, 1}) EXPECT_EQ(listed(kind), listed_afresh(kind)) << "kind " << kind;
  }
  // The scan's own store: a new file, and a known one whose size changed, which loses its keys.
  ASSERT_TRUE(upsert_photo(db(), folder_, "/pics/new.jpg", 10, 10, MediaFacts{}, std::nullopt).ok());
  ASSERT_TRUE(upsert_photo(db(), folder_, "/pics/p5", 999, 1, MediaFacts{}, std::nullopt).ok());
  const auto status = *duplicate_counts(db());
  EXPECT_EQ(std::pair(status.done, status.total), counted_progress());
  // Something must still be waiting here, so the equality above is not just that of a library with
  // all its work done.
  EXPECT_GT(status.total, status.done);
}

// The kept sets and marked copies follow every way an item enters, changes and leaves them, and
// every change of the master copy area, and say what counting the rows afresh says.
TEST_F(DuplicateSetsTest, KeptSetCountsFollowEveryChangeAndMatchTheStraightCount) {
  const std::string empty_sha(kEmptyContentSha256);
  const auto filled = [&](std::string text) {
    // Built anew at each call, because master_ and master_path_ change when make_master runs.
    // "{m}" cannot match inside "{mp}", as its closing brace is part of the name.
    const std::pair<std::string, std::string> names[] = {
        {"{f}", std::to_string(folder_)}, {"{m}", std::to_string(master_)}, {"{mp}", master_path_}};
    // The search goes on behind the text just put in, so a path that happened to hold a name could
    // not keep the loop running.
    for (const auto& [name, with] : names)
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + with.size()))
        text.replace(at, name.size(), with);
    return text;
  };
  const auto change = [&](const std::string& text) {
    SCOPED_TRACE(filled(text));
    sql(filled(text));
    expect_status_as_counted();
  };
  // The counterpart of change for library calls. An ASSERT inside the action leaves just that
  // lambda, and the counts are still compared afterwards.
  const auto step = [&](const char* name, const auto& act) {
    SCOPED_TRACE(name);
    act();
    expect_status_as_counted();
  };
  expect_status_as_counted();
  // Of the 60 rows, 6 have no hash, 6 carry the hash of empty content, and the other 48 share the
  // nine hashes h0 to h8. The sizes run from 10 to 70 on another cycle than the hashes, so copies
  // in one set differ in size and the largest matters.
  change(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) INSERT INTO photos(folder_id, "
      "path, size, mtime, quick_key, hash) SELECT {f}, '/pics/p' || i, 10 * (i % 7 + 1), 1, '1:q', CASE i % 10 "
      "WHEN 0 THEN NULL WHEN 1 THEN '" +
      empty_sha + "' ELSE 'h' || (i % 9) END FROM n");
  step("master folder set", [&] { make_master(); });
  // The same nine hashes again, now inside the master folder, half of the rows directly in it and
  // half under Phone.
  change(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 24) INSERT INTO photos(folder_id, "
      "path, size, mtime, quick_key, hash) SELECT {m}, CASE i % 2 WHEN 0 THEN '{mp}/c' ELSE '{mp}/Phone/c' END || "
      "i, 5 * i, 1, '1:q', 'h' || (i % 9) FROM n");
  // The area shrinks to Phone, so the copies lying directly in the master folder join the set
  // counts although their rows did not change.
  step("sub-folder set", [&] { ASSERT_TRUE(set_sync_subfolder_db(db(), "Phone").ok()); });
  change("UPDATE photos SET hash = 'h3' WHERE hash IS NULL AND id % 3 = 0");
  change("UPDATE photos SET hash = 'h' || (id % 4) WHERE id % 5 = 2");
  change("UPDATE photos SET hash = NULL WHERE id % 11 = 0");
  change("UPDATE photos SET missing = 1 WHERE id % 7 = 3");
  // Brings back part of what the line before took away: id 3 returns, id 10 stays missing.
  change("UPDATE photos SET missing = 0 WHERE id % 14 = 3");
  change("UPDATE photos SET hidden = 1 WHERE id % 6 = 1");
  step("marked", [&] { ASSERT_TRUE(mark_duplicates(db()).ok()); });
  // Puts the flags out of step with the sets on purpose. The count of marked copies has to follow
  // the flags as they are, not as marking would set them.
  change("UPDATE photos SET dup = 1 - dup WHERE id % 8 = 0");
  // Raises sizes, and so the largest of some sets; the next change lowers sizes, where a set that
  // loses its largest copy has to fall back to the next one.
  change("UPDATE photos SET size = size * 3 + id WHERE id % 4 = 1");
  change("UPDATE photos SET size = 1 WHERE id % 9 = 2");
  // Changes the path and leaves folder_id alone: a copy enters the area by where its path lies.
  change("UPDATE photos SET path = '{mp}/Phone/moved' || id WHERE id % 9 = 4");
  change("UPDATE photos SET path = '/pics/back' || id WHERE path LIKE '{mp}/Phone/c%' AND id % 2 = 0");
  change("UPDATE photos SET folder_id = {m} WHERE id % 10 = 5");
  // Without a sub-folder the area widens to the whole master folder; the step after it leaves no
  // area at all.
  step("sub-folder cleared", [&] { ASSERT_TRUE(set_sync_subfolder_db(db(), "").ok()); });
  step("master folder cleared", [&] { ASSERT_TRUE(set_master_folder_db(db(), std::nullopt).ok()); });
  step("master folder set again", [&] { make_master(); });
  // Written past the setter, with slashes around the name, and must give the same area as a plain
  // "Phone".
  change("INSERT OR REPLACE INTO settings(key, value) VALUES ('master_subfolder', '/Phone/')");
  // With the added slash the setting matches no folder row, so there is no area until the next
  // change trims it.
  change("UPDATE settings SET value = value || '/' WHERE key = 'master_folder'");
  change("UPDATE settings SET value = rtrim(value, '/') WHERE key = 'master_folder'");
  // The same break from the other side: the folder row is renamed while the setting still holds
  // the old path.
  change("UPDATE folders SET path = path || 'X' WHERE id = {m}");
  change("UPDATE folders SET path = rtrim(path, 'X') WHERE id = {m}");
  change("DELETE FROM settings WHERE key = 'master_subfolder'");

  // A keeper chosen through the undo journal, undone and done again.
  const auto marked_copies = ids("SELECT id FROM photos WHERE dup = 1 AND missing = 0 ORDER BY id");
  // Must come before front(), which is undefined on an empty list.
  ASSERT_FALSE(marked_copies.empty());
  const auto keeper = marked_copies.front();
  // Recorded by with_undo so that the two steps below have an action to take back and to do again;
  // the counts are compared after each of the three.
  step("keeper chosen", [&] {
    ASSERT_TRUE(
        with_undo(db(), "Chose the copy to keep", false, [&] { return set_duplicate_keeper_db(db(), keeper); }).ok());
  });
  step("undone", [&] { ASSERT_TRUE(undo_last_action(db()).ok()); });
  step("redone", [&] { ASSERT_TRUE(redo_last_action(db()).ok()); });

  change("DELETE FROM photos WHERE id % 5 = 0");
  // The set "h2" gets a 700-byte copy inside the master folder, which must not become its largest
  // size. The "solo" row is alone with its hash and makes no set, and n1 arrives already marked.
  change(
      "INSERT INTO photos(folder_id, path, size, mtime, hash, dup) VALUES ({f}, '/pics/n1', 5, 1, 'h2', 1), ({m}, "
      "'{mp}/n2', 700, 1, 'h2', 0), ({f}, '/pics/n3', 9, 1, 'solo', 0)");
  step("the scan's store of a changed file",
       [&] { ASSERT_TRUE(upsert_photo(db(), folder_, "/pics/p5", 999, 1, MediaFacts{}, std::nullopt).ok()); });
  // The setting still names the folder, but its row is gone, so there is no area any more.
  change("DELETE FROM folders WHERE id = {m}");
  change("DELETE FROM photos");
  // Counts of zero could hide rows left behind for hashes nobody has, so the table itself is
  // looked at.
  EXPECT_EQ(value("SELECT count(*) FROM duplicate_hashes"), 0);
}

// Reading the sets' counts costs the same however many sets and copies the library holds.
TEST_F(DuplicateSetsTest, ReadingTheSetCountsCostsTheSameAtAnySize) {
  make_master();
  const auto add = [&](int from, int to) {
    // Three consecutive values share a hash by integer division: 3, 4 and 5 make "h1", with 4 and
    // 5 marked.
    sql("WITH RECURSIVE n(value) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT value + 1 FROM n WHERE " +
        "value < " + std::to_string(to) +
        ") INSERT INTO photos(folder_id, path, size, mtime, quick_key, hash, dup) "
        "SELECT " +
        std::to_string(folder_) +
        ", '/pics/c' || value, value, 1, '1:q', 'h' || (value / 3), "
        "value % 3 > 0 FROM n");
  };
  add(1, 60);
  const std::int64_t few = status_steps();
  add(61, 3000);
  // Growing from 60 rows to 3,000 must not cost a single step more.
  EXPECT_EQ(status_steps(), few);
  // A cheap read proves little if it is wrong, so the counts are checked against the rows too.
  expect_status_as_counted();
}

// Reading the progress costs the same whatever the number of items still to hash or to key.
TEST_F(DuplicateSetsTest, ReadingTheProgressDoesNotGrowWithTheItemsWaiting) {
  copy("/pics/a.jpg", 1);
  copy("/pics/b.jpg", 2);
  ASSERT_TRUE(mark_duplicates(db()).ok());
  const auto add = [&](int from, int to) {
    // These rows have neither a hash nor a quick key, so stills and videos alike are waiting, and
    // what grows is the backlog itself.
    sql("WITH RECURSIVE n(value) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT value + 1 FROM n WHERE " +
        "value < " + std::to_string(to) + ") INSERT INTO photos(folder_id, path, size, mtime, kind) SELECT " +
        std::to_string(folder_) + ", '/pics/w' || value, 100, 1, value % 2 FROM n");
  };
  add(1, 50);
  const std::int64_t few = status_steps();
  add(51, 2000);
  EXPECT_EQ(status_steps(), few);
  const auto status = *duplicate_counts(db());
  EXPECT_EQ(std::pair(status.done, status.total), counted_progress());
}

// The hasher's work list and its progress read the items that wait for a hash, not every keyed
// item: beside ten times as many keyed items, one pair of videos with one quick key costs the same.
TEST_F(DuplicateSetsTest, TheHashersWorkListAndProgressCostTheSameAtAnySize) {
  const auto add = [&](int from, int to) {
    // Each row gets a quick key of its own, and every fifth is a video without a hash. The first
    // 1,000 rows thus hold 200 unhashed videos that must not be listed, since nobody shares their
    // keys.
    sql("WITH RECURSIVE n(value) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT value + 1 FROM n WHERE " +
        "value < " + std::to_string(to) + ") INSERT INTO photos(folder_id, path, size, mtime, kind, quick_key, hash) " +
        "SELECT " + std::to_string(folder_) +
        ", '/pics/k' || value, 100, 1, value % 5 = 0, 'key' || value, iif(value % 5 = 0, NULL, 'h' || value) FROM n");
  };
  const auto steps = [&] {
    test_support::StatementCostRecorder recorder;
    recorder.watch(index::ConnectionGuard(db())->raw());
    const auto listed = photos_to_hash(db(), 1, 8);
    // Exactly the pair with the key 'same' may come back; more would mean that lone keys are
    // listed.
    EXPECT_TRUE(listed.ok() && listed->size() == 2);
    EXPECT_TRUE(duplicate_counts(db()).ok());
    return recorder.total().vm_steps;
  };
  // Added before the first measurement, so both measurements list the same two videos.
  sql("INSERT INTO photos(folder_id, path, size, mtime, kind, quick_key) VALUES (" + std::to_string(folder_) +
      ", '/pics/v1.mp4', 100, 1, 1, 'same'), (" + std::to_string(folder_) + ", '/pics/v2.mp4', 100, 1, 1, 'same')");
  add(1, 1000);
  const std::int64_t few = steps();
  add(1001, 10000);
  // A quarter more is allowed: at 400 steps first, up to 500 pass. Reading ten times as many keyed
  // rows would go far beyond that.
  EXPECT_LE(steps(), few + few / 4) << few;
}

}  // namespace
}  // namespace moxel::index
