/*
 * Checks how copies of one picture are told by their stored keys and marked: which copy of a
 * content hash is kept, how picks and user tags move to it, and which items the hashers are given
 * to work on. The tests mostly write photo rows straight into the fixture's database, with short
 * made-up hashes and quick keys, and then call the library functions. Storing a hash by SQL does
 * not mark anything, so a test has to call mark_hash_group or mark_duplicates before it looks at
 * the flags.
 */
#include "index/duplicates/duplicate_keys.hpp"

#include <gtest/gtest.h>

#include "index/duplicates/duplicate_carry_over.hpp"
#include "index/duplicates/duplicate_sets.hpp"
#include "index/scan/file_keys.hpp"
#include "support/statement_costs.hpp"

#include <fstream>
#include "library_fixture.hpp"

namespace moxel::index {
namespace {

class DuplicateKeysTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    folder_ = add_folder_row("/pics");
  }
  // Sets the keys by plain SQL, past the library's own setters, so the dup flag stays as it was
  // until a test asks for marking. The hash is pasted into the statement and must not hold a
  // single quote.
  std::int64_t copy(const std::string& path, std::optional<std::int64_t> taken_at, const std::string& hash = "h") {
    auto id = add_photo(folder_, path, taken_at);
    sql("UPDATE photos SET hash = '" + hash + "', quick_key = '100:q' WHERE id = " + std::to_string(id));
    return id;
  }
  std::int64_t dup(std::int64_t id) { return value("SELECT dup FROM photos WHERE id = " + std::to_string(id)); }

  std::int64_t folder_ = 0;
};

struct KeeperCase {
  const char* name;
  const char* first_path;
  std::optional<std::int64_t> first_taken;
  const char* second_path;
  std::optional<std::int64_t> second_taken;
  bool second_keep_pick;
  // Index into the case's two ids; the other copy, 1 - kept, must be the marked one.
  int kept;  // 0 or 1
};

// The order is: a chosen copy first, then dated before undated, the earlier date, the shorter
// path, and last the byte order of the path, where 'B' comes before 'b'. In the first case the
// undated copy has the shorter path and still loses; in the last an undated, longer path wins
// through keep_pick alone.
TEST_F(DuplicateKeysTest, KeeperOrder) {
  constexpr std::int64_t kStartOf2019 = 1'546'300'800, kStartOf2020 = 1'577'836'800;
  const KeeperCase cases[] = {
      {"dated before undated", "/pics/zz-long-name/a.jpg", kStartOf2019, "/pics/b.jpg", std::nullopt, false, 0},
      {"earlier date", "/pics/long-name/a.jpg", kStartOf2020, "/pics/b.jpg", kStartOf2019, false, 1},
      {"shorter path on equal dates", "/pics/aaaa.jpg", kStartOf2019, "/pics/b.jpg", kStartOf2019, false, 1},
      {"byte order on equal lengths", "/pics/b.jpg", kStartOf2019, "/pics/B.jpg", kStartOf2019, false, 1},
      {"keep_pick wins over the order", "/pics/a.jpg", kStartOf2019, "/pics/undated-and-long.jpg", std::nullopt, true,
       1},
  };
  for (const auto& c : cases) {
    // The cases share the hash "h", so rows left from one would join the group of the next.
    sql("DELETE FROM photos");
    const std::int64_t ids[] = {copy(c.first_path, c.first_taken), copy(c.second_path, c.second_taken)};
    if (c.second_keep_pick) sql("UPDATE photos SET keep_pick = 1 WHERE id = " + std::to_string(ids[1]));
    ASSERT_TRUE(mark_hash_group(db(), "h").ok()) << c.name;
    EXPECT_EQ(dup(ids[c.kept]), 0) << c.name;
    EXPECT_EQ(dup(ids[1 - c.kept]), 1) << c.name;
    // The listing has to name the same keeper as the flags do.
    auto groups = load_duplicate_groups(db());
    ASSERT_TRUE(groups.ok() && groups->size() == 1) << c.name;
    EXPECT_EQ(groups->front().keeper, ids[c.kept]) << c.name;
  }
}

TEST_F(DuplicateKeysTest, MarkHashGroupLeavesALoneCopyUnmarkedAndIgnoresMissingOnes) {
  auto kept = copy("/pics/a.jpg", 10);
  // With the earlier date this copy would be the keeper if missing rows took part.
  auto gone = copy("/pics/b.jpg", 5);
  // (Marked after it went, as going missing shows a copy again.)
  sql("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(gone));
  // Both flags start at 1, so the two checks below tell a flag that was cleared from one that was
  // left alone.
  sql("UPDATE photos SET dup = 1 WHERE id IN (" + std::to_string(gone) + ", " + std::to_string(kept) + ")");
  ASSERT_TRUE(mark_hash_group(db(), "h").ok());
  EXPECT_EQ(dup(kept), 0);
  EXPECT_EQ(dup(gone), 1);  // only present copies are re-marked here
}

TEST_F(DuplicateKeysTest, PicksAndUserTagsMoveToTheKeptCopy) {
  auto kept = copy("/pics/a.jpg", 10);
  auto other = copy("/pics/copy/a.jpg", 20);
  auto picked_keeper = copy("/pics/k.jpg", 10, "g");
  auto picked_other = copy("/pics/copy/k.jpg", 20, "g");
  // In group "h" the marked copy alone is picked, so its pick moves with its time, 111. In group
  // "g" both are picked, so the keeper's own 222 stays and 333 is dropped.
  sql("INSERT INTO picks(photo_id, picked_at) VALUES (" + std::to_string(other) + ", 111), (" +
      std::to_string(picked_keeper) + ", 222), (" + std::to_string(picked_other) + ", 333)");
  sql("INSERT INTO user_tags(photo_id, tag) VALUES (" + std::to_string(kept) + ", 'beach'), (" + std::to_string(other) +
      ", 'Beach'), (" + std::to_string(other) + ", 'Dog')");
  ASSERT_TRUE(mark_hash_group(db(), "h").ok());
  ASSERT_TRUE(mark_hash_group(db(), "g").ok());

  EXPECT_EQ(value("SELECT picked_at FROM picks WHERE photo_id = " + std::to_string(kept)), 111);
  EXPECT_EQ(value("SELECT picked_at FROM picks WHERE photo_id = " + std::to_string(picked_keeper)), 222);
  EXPECT_EQ(value("SELECT count(*) FROM picks WHERE photo_id IN (" + std::to_string(other) + ", " +
                  std::to_string(picked_other) + ")"),
            0);
  // The kept copy keeps its own spelling of a tag it already had.
  const std::string on_kept = "SELECT count(*) FROM user_tags WHERE photo_id = " + std::to_string(kept);
  EXPECT_EQ(value(on_kept), 2);
  // COLLATE BINARY makes the comparison heed case whatever the column's own collation is, so
  // 'Beach' would not pass for 'beach'.
  EXPECT_EQ(value(on_kept + " AND tag = 'beach' COLLATE BINARY"), 1);
  EXPECT_EQ(value(on_kept + " AND tag = 'Dog' COLLATE BINARY"), 1);
  EXPECT_EQ(value("SELECT count(*) FROM user_tags WHERE photo_id = " + std::to_string(other)), 0);
}

// The carry-over over the whole library, as each open runs it, reads the copies that came to hold
// picks or tags since the last one, not every marked copy.
TEST_F(DuplicateKeysTest, TheLibrarysCarryOverReadsOnlyTheCopiesThatHoldPicksOrTags) {
  // Adds the given number of marked rows without picks and one pair whose marked copy is picked,
  // then returns the SQLite steps the carry-over took. The round's number goes into the paths and
  // the pair's hash, so a second call does not collide with the first.
  const auto carry_over_steps = [&](int marked) {
    const std::string round = std::to_string(marked);
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + round +
        ") INSERT INTO photos(folder_id, path, size, mtime, hash, dup) SELECT " + std::to_string(folder_) +
        ", '/pics/marked/" + round + "-' || i, 100, 1000, 'c' || i, 1 FROM n");
    const auto kept = copy("/pics/" + round + ".jpg", 10, "p" + round);
    const auto picked = copy("/pics/copy/" + round + ".jpg", 20, "p" + round);
    // Marking comes before the pick is added; the other way round the pick would move here and
    // leave nothing for the carry-over.
    EXPECT_TRUE(mark_hash_group(db(), "p" + round).ok());
    // A pick put on the marked copy afterwards, as a pick by its id does.
    sql("INSERT INTO picks(photo_id, picked_at) VALUES (" + std::to_string(picked) + ", 5)");
    sqlite3* raw = nullptr;
    {
      // The guard is given up at the end of this block, before the calls below use db()
      // themselves; the raw handle is needed just for the recorder.
      ConnectionGuard guard(db());
      raw = guard->raw();
    }
    test_support::StatementCostRecorder recorder;
    recorder.watch(raw);
    const auto moved = carry_over_to_keepers(db());
    // A failed result becomes -1, so it cannot be taken for one moved copy.
    EXPECT_EQ(moved.ok() ? *moved : -1, 1);
    EXPECT_EQ(value("SELECT count(*) FROM picks WHERE photo_id = " + std::to_string(kept)), 1);
    return recorder.total().vm_steps;
  };
  const std::int64_t few = carry_over_steps(20);
  // By now 2,020 filler rows are marked instead of 20, and the cost must be equal to the step.
  EXPECT_EQ(carry_over_steps(2000), few);
}

TEST_F(DuplicateKeysTest, GroupsWithTheMostExtraBytesComeFirst) {
  copy("/pics/a1.jpg", 1, "a");
  copy("/pics/a2.jpg", 1, "a");
  copy("/pics/b1.jpg", 1, "b");
  copy("/pics/b2.jpg", 1, "b");
  copy("/pics/b3.jpg", 1, "b");
  copy("/pics/c1.jpg", 1, "c");
  copy("/pics/lone.jpg", 1, "lone");
  // The larger file sets the size for its set, so "c" counts 500 bytes for its one extra copy
  // although c2 is smaller.
  sql("UPDATE photos SET size = 500 WHERE path = '/pics/c1.jpg'");
  copy("/pics/c2.jpg", 1, "c");
  auto groups = load_duplicate_groups(db());
  ASSERT_TRUE(groups.ok());
  std::vector<std::string> order;
  for (const auto& g : *groups) order.push_back(g.hash);
  // c: 500 x 1, b: 100 x 2, a: 100 x 1.
  EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(DuplicateKeysTest, WorkListsOfTheHashers) {
  auto keyed = add_photo(folder_, "/pics/v1.mp4", 1, 1);
  auto unkeyed = add_photo(folder_, "/pics/v2.mp4", 1, 1);
  auto newest = add_photo(folder_, "/pics/v3.mp4", 1, 1);
  auto marker = add_photo(folder_, "/pics/v4.mp4", 1, 1);
  add_photo(folder_, "/pics/still.jpg", 1, 0);
  ASSERT_TRUE(set_quick_key(db(), keyed, "9:k").ok());
  ASSERT_TRUE(set_quick_key(db(), newest, "9:k").ok());
  ASSERT_TRUE(set_quick_key(db(), marker, "!unreadable").ok());

  // The marker on v4 fills the key column, so v4 is not listed as lacking a key.
  auto without = photos_without_quick_key(db(), 1, 64);
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(*without, (std::vector<PathItem>{{unkeyed, "/pics/v2.mp4"}}));
  // Videos sharing a quick key are listed, the newest row first. v4 stays out because a key
  // beginning with '!' is a marker, not something to match.
  auto to_hash = photos_to_hash(db(), 1, 8);
  ASSERT_TRUE(to_hash.ok());
  EXPECT_EQ(*to_hash, (std::vector<PathItem>{{newest, "/pics/v3.mp4"}, {keyed, "/pics/v1.mp4"}}));
  ASSERT_TRUE(set_photo_hash(db(), newest, "hh").ok());
  // v1 is still listed after its partner got a hash; otherwise the two could not be compared.
  EXPECT_EQ(photos_to_hash(db(), 1, 8)->size(), 1u);
}

TEST_F(DuplicateKeysTest, SameSizeCandidatesAreNearInTimeUnhashedStills) {
  auto photo = add_photo(folder_, "/pics/a.jpg", 1);
  auto near = add_photo(folder_, "/pics/b.jpg", 1);
  auto far = add_photo(folder_, "/pics/c.jpg", 1);
  auto hashed = add_photo(folder_, "/pics/d.jpg", 1);
  // Only the time differs between this row and the one that is found.
  sql("UPDATE photos SET mtime = 4000 WHERE id = " + std::to_string(far));
  ASSERT_TRUE(set_photo_keys(db(), hashed, "100:q", std::string("x")).ok());
  auto found = same_size_candidates(db(), photo, 100, 1500);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, (std::vector<PathItem>{{near, "/pics/b.jpg"}}));
}

TEST_F(DuplicateKeysTest, DupFlagAndClearing) {
  auto a = copy("/pics/a.jpg", 1);
  auto b = copy("/pics/b.jpg", 2);
  ASSERT_TRUE(mark_hash_group(db(), "h").ok());
  EXPECT_FALSE(*photo_dup_flag(db(), a));
  EXPECT_TRUE(*photo_dup_flag(db(), b));
  // An id without a row reads as unmarked rather than as an error.
  EXPECT_FALSE(*photo_dup_flag(db(), 999));
  // Clearing leaves the hashes in place, so the sets can be marked again without hashing.
  ASSERT_TRUE(clear_dup_flags(db()).ok());
  EXPECT_EQ(value("SELECT count(*) FROM photos WHERE dup != 0"), 0);
  EXPECT_EQ(value("SELECT count(*) FROM photos WHERE hash = 'h'"), 2);
}

// An empty file holds no picture: whichever way its keys arrive, it is never a copy of another
// empty file, and empty files keyed earlier with the hash of no bytes are no group either.
TEST_F(DuplicateKeysTest, EmptyFilesAreNeverCopies) {
  const std::string empty_hash(kEmptyContentSha256);
  EXPECT_EQ(quick_key_of_bytes(""), kEmptyFileKey);
  testing::TempDir files;
  { std::ofstream(files.path() / "empty.jpg"); }
  EXPECT_EQ(*hash_file_quick(files.path() / "empty.jpg"), kEmptyFileKey);

  const auto a = add_photo(folder_, "/pics/a.jpg", 1);
  const auto b = add_photo(folder_, "/pics/b.jpg", 2);
  const auto c = add_photo(folder_, "/pics/c.jpg", 3);
  add_photo(folder_, "/pics/d.jpg", 4);
  // Three ways in: the key of empty bytes, an ordinary looking key beside the empty hash, and the
  // hash alone. Each must end as '!empty' with no hash.
  ASSERT_TRUE(set_photo_keys(db(), a, quick_key_of_bytes(""), empty_hash).ok());
  ASSERT_TRUE(set_photo_keys(db(), b, "0:whatever", empty_hash).ok());
  ASSERT_TRUE(set_photo_hash(db(), c, empty_hash).ok());
  for (auto id : {a, b, c}) {
    EXPECT_EQ(value("SELECT quick_key = '!empty' FROM photos WHERE id = " + std::to_string(id)), 1);
    EXPECT_EQ(value("SELECT hash IS NULL FROM photos WHERE id = " + std::to_string(id)), 1);
  }
  EXPECT_TRUE(photos_to_hash(db(), 0, 10)->empty());
  // Keyed before empty files were told apart.
  sql("UPDATE photos SET hash = '" + empty_hash + "', quick_key = '0:x', dup = 1");
  ASSERT_TRUE(mark_hash_group(db(), empty_hash).ok());
  EXPECT_EQ(load_duplicate_groups(db())->size(), 0u);
  ASSERT_TRUE(mark_duplicates(db()).ok());
  EXPECT_EQ(value("SELECT count(*) FROM photos WHERE dup != 0"), 0);
}

// In a LIKE pattern % and _ are wildcards, and the backslash that escapes them must itself be
// doubled. The first text grows from 12 to 15 characters; the bytes of accented letters pass
// unchanged.
TEST(EscapeLike, EscapesTheThreePatternCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"50%_off\\2024", "50\\%\\_off\\\\2024"},
      {"plain name.mov", "plain name.mov"},
      {"", ""},
      {"Ünïcode_é", "Ünïcode\\_é"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_like(text), escaped) << text;
}

}  // namespace
}  // namespace moxel::index
