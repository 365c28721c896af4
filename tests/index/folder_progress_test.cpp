/*
 * Checks the counts that folder_analysis_progress gives for a set of folders: items found, shown,
 * hashed, tagged, scanned, faces and surplus copies. The fixture fills two folders with rows that
 * differ in kind, live, dup, missing, hash and quick key, and the tests compare against numbers
 * worked by hand, then against a plain SQL recount after many kinds of change. SetUp has to add
 * folders before items, and items before their embeddings, scans and faces, because those later
 * inserts find the photo by its path. The last test does without the fixture and uses a bare
 * in-memory connection.
 */
#include <gtest/gtest.h>

#include "index/folder_progress.hpp"
#include "library_fixture.hpp"

namespace moxel::index {
namespace {

// The SQL in SetUp and further down spells these two versions out again inside string literals, so
// a change here has to be made there as well.
constexpr const char* kClip = "clip-b32-q8-1";
constexpr const char* kFaces = "yunet2023mar-sface2021dec-1";

class FolderProgressTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    a_ = add_folder_row("/a");
    b_ = add_folder_row("/b");
    //        folder, name, kind, live, dup, missing, hash, quick key
    item(a_, "p1", 0, 0, 0, 0, "h1", "10:aa");
    item(a_, "p2", 0, 0, 1, 0, "h1", "10:aa");     // a copy of p1 in the same folder
    item(a_, "p3", 0, 0, 0, 0, nullptr, "!tiny");  // content known without a full hash
    item(a_, "p4", 1, 0, 0, 0, "h2", nullptr);     // a plain video
    item(a_, "p5", 1, 1, 0, 0, "h3", nullptr);     // the clip of a live photo
    item(a_, "p6", 0, 0, 0, 1, "h1", nullptr);     // missing
    item(a_, "p7", 0, 0, 0, 0, nullptr, "10:bb");  // not hashed yet
    item(b_, "q1", 0, 0, 1, 0, "h2", nullptr);
    item(b_, "q2", 0, 0, 0, 0, "h4", nullptr);
    item(b_, "q3", 0, 0, 1, 0, "h4", nullptr);
    // p5 gets an embedding but is the clip of a live photo, so only p1 and p4 count as tagged in
    // /a.
    sql("INSERT INTO embeddings(photo_id, model_version) SELECT id, 'clip-b32-q8-1' FROM photos WHERE path IN "
        "('/a/p1', '/a/p4', '/a/p5')");
    // p3 has results of other versions only: it adds nothing under kClip and kFaces, and is the 1
    // that OtherVersionsDoNotCount expects.
    sql("INSERT INTO embeddings(photo_id, model_version) SELECT id, 'clip-old' FROM photos WHERE path = '/a/p3'");
    // p2 is marked as a copy, so its scan is left out and /a has one scanned item, p1.
    sql("INSERT INTO face_scans(photo_id, version) SELECT id, 'yunet2023mar-sface2021dec-1' FROM photos WHERE path "
        "IN ('/a/p1', '/a/p2')");
    sql("INSERT INTO face_scans(photo_id, version) SELECT id, 'faces-old' FROM photos WHERE path = '/a/p3'");
    // p1 is named twice to get two faces. The faces of the copy p2 and of the missing p6 do not
    // count, which leaves 2 for /a.
    for (const char* path : {"/a/p1", "/a/p1", "/a/p2", "/a/p6"})
      sql(std::string("INSERT INTO faces(photo_id, x, y, w, h, score, embedding) SELECT id, 0, 0, 1, 1, 0.9, x'00' "
                      "FROM photos WHERE path = '") +
          path + "'");
  }
  // Inserts the row directly so that SetUp can give it any mix of flags. The path is built for /a
  // or else for /b, so a further folder needs its own insert. A null hash or quick_key is stored
  // as SQL NULL.
  void item(std::int64_t folder, const std::string& name, int kind, int live, int dup, int missing, const char* hash,
            const char* quick_key) {
    index::ConnectionGuard guard(db());
    auto done = guard->execute(
        "INSERT INTO photos(folder_id, path, size, mtime, kind, live, dup, missing, hash, quick_key) "
        "VALUES (?1, ?2, 10, 1000, ?3, ?4, ?5, ?6, ?7, ?8)",
        {folder, (folder == a_ ? "/a/" : "/b/") + name, kind, live, dup, missing, hash ? SqlValue(hash) : SqlValue(),
         quick_key ? SqlValue(quick_key) : SqlValue()});
    // A failure here returns from item alone, but gtest then skips the test body because SetUp had
    // a fatal failure.
    ASSERT_TRUE(done.ok()) << done.error().detail();
  }
  std::int64_t a_ = 0;
  std::int64_t b_ = 0;
};

// For /a, photos are p1, p2, p3 and p7 (no videos), shown are p1, p3, p4 and p7 (no copy), and
// hashed are p1, p2 and p3, whose quick key starts with '!'. Its 2 duplicates are one spare copy
// each of h1 and h2. Both folders together give 3, not 4, because the h2 set spans them and counts
// once.
TEST_F(FolderProgressTest, CountsFollowTheFoldersAskedFor) {
  struct Case {
    // An empty list and an id without a folder both expect zeros rather than an error.
    std::vector<std::int64_t> folders;
    LoadProgress expected;
  };
  //                          photos shown hashed tagged scanned faces duplicates
  const Case cases[] = {
      {{}, {}},
      {{999}, {}},
      {{a_}, {4, 4, 3, 2, 1, 2, 2, 0, 0}},
      {{b_}, {3, 1, 3, 0, 0, 0, 2, 0, 0}},
      {{a_, b_}, {7, 5, 6, 2, 1, 2, 3, 0, 0}},
  };
  for (const auto& c : cases) {
    auto progress = folder_analysis_progress(db(), c.folders, kClip, kFaces);
    ASSERT_TRUE(progress.ok()) << progress.error().detail();
    EXPECT_EQ(*progress, c.expected) << c.folders.size() << " folders";
  }
}

// The count is of surplus copies: every copy of a set of identical files beyond the first, wherever
// the others lie, once the folder asked for holds one of them.
TEST_F(FolderProgressTest, EveryCopyBeyondTheFirstOfASetCounts) {
  const auto c = add_folder_row("/c");
  const auto d = add_folder_row("/d");
  const auto e = add_folder_row("/e");
  // These rows leave dup at its default, so the expected numbers can only come from equal hashes,
  // not from the flag.
  const auto add = [&](std::int64_t folder, const std::string& path, const char* hash) {
    sql("INSERT INTO photos(folder_id, path, size, mtime, hash) VALUES (" + std::to_string(folder) + ", '" + path +
        "', 1, 1, '" + hash + "')");
  };
  for (int i = 0; i < 25; ++i) add(c, "/c/x" + std::to_string(i), "same");
  add(c, "/c/y", "h4");  // a third copy of the two of /b
  // Two identical copies in /d of a photo that /e holds too.
  add(d, "/d/one", "trio");
  add(d, "/d/two", "trio");
  add(e, "/e/three", "trio");
  struct Case {
    std::vector<std::int64_t> folders;
    std::uint64_t duplicates;
  };
  // /c gives 24 from the 25 files of 'same' and 2 from h4, which it shares with q2 and q3. The
  // trio gives 2 whether /d, /e or both are asked for, since it is one set.
  const Case cases[] = {
      {{c}, 24 + 2}, {{d}, 2}, {{e}, 2}, {{d, e}, 2}, {{c, d}, 24 + 2 + 2},
  };
  for (const auto& k : cases) {
    auto progress = folder_analysis_progress(db(), k.folders, kClip, kFaces);
    ASSERT_TRUE(progress.ok());
    EXPECT_EQ(progress->duplicates, k.duplicates) << k.folders.size() << " folders, first " << k.folders.front();
  }
}

TEST_F(FolderProgressTest, OtherVersionsDoNotCount) {
  auto progress = folder_analysis_progress(db(), std::vector<std::int64_t>{a_}, "clip-old", "faces-old");
  ASSERT_TRUE(progress.ok());
  EXPECT_EQ(progress->tagged, 1u);
  EXPECT_EQ(progress->scanned, 1u);
}

TEST_F(FolderProgressTest, ACopyInAFolderNotAskedForStillCountsAsSurplus) {
  const auto c = add_folder_row("/c");
  const auto d = add_folder_row("/d");
  sql("INSERT INTO photos(folder_id, path, size, mtime, hash) VALUES (" + std::to_string(c) + ", '/c/x', 1, 1, 'hx')");
  sql("INSERT INTO photos(folder_id, path, size, mtime, hash, dup) VALUES (" + std::to_string(d) +
      ", '/d/x', 1, 1, 'hx', 1)");
  auto progress = folder_analysis_progress(db(), std::vector<std::int64_t>{c}, kClip, kFaces);
  ASSERT_TRUE(progress.ok());
  EXPECT_EQ(*progress, (LoadProgress{1, 1, 1, 0, 0, 0, 1, 0, 0}));
}

// The counts the first run polls are kept by the file as rows change; after every kind of change
// they are what counting the folders' rows afresh gives, for any set of folders and version.
TEST_F(FolderProgressTest, TheKeptProgressFollowsEveryChangeAndMatchesTheStraightCount) {
  // Counts from the stored rows of the four tables, independently of folder_analysis_progress. A
  // counting rule that changes there has to change here too.
  const auto straight = [&](const std::vector<std::int64_t>& folders, const std::string& clip,
                            const std::string& scan) {
    // The leading 0 lets every folder be appended with a comma. IN also makes a folder that is
    // named twice count once.
    std::string in = "(0";
    for (const std::int64_t f : folders) in += ", " + std::to_string(f);
    in += ")";
    // Drops missing rows and the clips of live photos (kind = 1 with live = 1). A plain video
    // passes, and is left out of photos and hashed by their own kind != 1.
    const std::string counted = "p.folder_id IN " + in + " AND p.missing = 0 AND (p.kind = 0 OR p.live = 0)";
    LoadProgress expected;
    expected.photos = static_cast<std::uint64_t>(value("SELECT count(*) FROM photos p WHERE kind != 1 AND " + counted));
    expected.shown = static_cast<std::uint64_t>(value("SELECT count(*) FROM photos p WHERE dup = 0 AND " + counted));
    expected.hashed = static_cast<std::uint64_t>(value(
        "SELECT count(*) FROM photos p WHERE kind != 1 AND (hash IS NOT NULL OR substr(quick_key, 1, 1) = '!') AND " +
        counted));
    expected.tagged = static_cast<std::uint64_t>(value(
        "SELECT count(*) FROM photos p WHERE dup = 0 AND EXISTS (SELECT 1 FROM embeddings e WHERE e.photo_id = p.id "
        "AND e.model_version = '" +
        clip + "') AND " + counted));
    expected.scanned = static_cast<std::uint64_t>(value(
        "SELECT count(*) FROM photos p WHERE dup = 0 AND EXISTS (SELECT 1 FROM face_scans s WHERE s.photo_id = p.id "
        "AND s.version = '" +
        scan + "') AND " + counted));
    expected.faces = static_cast<std::uint64_t>(
        value("SELECT count(*) FROM faces f JOIN photos p ON p.id = f.photo_id WHERE p.dup = 0 AND " + counted));
    // Set sizes are taken over all rows that are not missing, in any folder and with live clips
    // included; only the outer WHERE looks at the folders asked for. A set of n adds n - 1, and
    // coalesce turns the NULL sum of no sets into 0.
    expected.duplicates = static_cast<std::uint64_t>(
        value("SELECT coalesce(sum(n - 1), 0) FROM (SELECT hash, count(*) AS n FROM photos WHERE hash IS NOT NULL AND "
              "missing = 0 GROUP BY hash HAVING n > 1) WHERE hash IN (SELECT hash FROM photos p WHERE " +
              counted + ")"));
    return expected;
  };
  const auto c = add_folder_row("/c");
  const auto expect_as_counted = [&](const char* step) {
    SCOPED_TRACE(step);
    // The last set names /b twice, which must not double its counts.
    const std::vector<std::vector<std::int64_t>> sets = {{a_}, {b_}, {c}, {a_, b_, c}, {b_, b_}};
    for (const auto& folders : sets)
      for (const auto& [clip, scan] : {std::pair{kClip, kFaces}, std::pair{"clip-old", "faces-old"}}) {
        auto kept = folder_analysis_progress(db(), folders, clip, scan);
        ASSERT_TRUE(kept.ok()) << kept.error().detail();
        EXPECT_EQ(*kept, straight(folders, clip, scan))
            << folders.size() << " folders, first " << folders.front() << ", " << clip;
      }
  };
  expect_as_counted("as set up");

  // The remainders mix the flags: i = 5 is a plain video, i = 10 a live clip, and i = 21 has both
  // the hash h1 and a '!' key. Hashes h0 to h3 also enlarge the sets that /a and /b already hold.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) INSERT INTO photos(folder_id, "
      "path, size, mtime, kind, live, hash, quick_key) SELECT " +
      std::to_string(c) +
      ", '/c/' || i, 1, 1, i % 5 = 0, i % 10 = 0, iif(i % 3 = 0, 'h' || (i % 4), NULL), iif(i % "
      "7 = 0, '!odd', NULL) FROM n");
  expect_as_counted("photos added");

  sql("INSERT INTO embeddings(photo_id, model_version) SELECT id, iif(id % 2 = 0, 'clip-b32-q8-1', 'clip-old') FROM "
      "photos WHERE path LIKE '/c/%' AND id % 3 != 1");
  // REPLACE and IGNORE may meet rows that exist already: a replaced result must not count twice,
  // and an ignored one must change nothing.
  sql("INSERT OR REPLACE INTO embeddings(photo_id, model_version) SELECT id, 'clip-b32-q8-1' FROM photos WHERE id % "
      "4 = 0");
  sql("INSERT OR IGNORE INTO embeddings(photo_id, model_version) SELECT id, 'clip-old' FROM photos WHERE id % 5 = 0");
  sql("INSERT OR REPLACE INTO face_scans(photo_id, version) SELECT id, iif(id % 2 = 0, 'faces-old', "
      "'yunet2023mar-sface2021dec-1') FROM photos WHERE id % 3 != 2");
  sql("INSERT INTO faces(photo_id, x, y, w, h, score, embedding) SELECT id, 0, 0, 1, 1, 0.9, x'00' FROM photos WHERE "
      "id % 4 != 1");
  expect_as_counted("results stored");

  // Flipping with 1 - x moves rows both ways, so the kept counts have to fall as well as rise.
  sql("UPDATE photos SET dup = 1 - dup WHERE id % 7 = 0");
  sql("UPDATE photos SET missing = 1 - missing WHERE id % 11 = 0");
  sql("UPDATE photos SET live = 1 - live WHERE id % 13 = 0");
  sql("UPDATE photos SET kind = 1 - kind WHERE id % 9 = 0");
  // Hashed rows leave their sets while unhashed ones join h1, so sets shrink and grow in one
  // statement.
  sql("UPDATE photos SET hash = iif(hash IS NULL, 'h1', NULL) WHERE id % 6 = 0");
  sql("UPDATE photos SET quick_key = '!gone' WHERE id % 8 = 0");
  // A move has to be taken from the old folder's counts and added to those of /a.
  sql("UPDATE photos SET folder_id = " + std::to_string(a_) + " WHERE id % 10 = 3");
  expect_as_counted("items changed");

  sql("UPDATE OR IGNORE embeddings SET model_version = 'clip-old' WHERE photo_id % 6 = 0");
  sql("UPDATE face_scans SET version = 'yunet2023mar-sface2021dec-1' WHERE photo_id % 8 = 0");
  sql("UPDATE faces SET photo_id = (SELECT min(id) FROM photos) WHERE id % 5 = 0");
  expect_as_counted("results changed");

  sql("DELETE FROM embeddings WHERE photo_id % 9 = 0");
  sql("DELETE FROM face_scans WHERE photo_id % 10 = 1");
  sql("DELETE FROM faces WHERE id % 3 = 0");
  // The straight count reaches embeddings, scans and faces through photos, so the results of a
  // deleted photo must stop counting too.
  sql("DELETE FROM photos WHERE id % 4 = 1");
  expect_as_counted("deleted");
  sql("DELETE FROM photos");
  expect_as_counted("emptied");
}

TEST(FolderProgress, NoFoldersAskNothingOfTheDatabase) {
  // A handle whose connection has no library schema: any query would fail.
  auto conn = Connection::open(":memory:", kMainOpenFlags);
  ASSERT_TRUE(conn.ok());
  LibraryDb db(std::move(conn).value(), nullptr);
  auto progress = folder_analysis_progress(db, {}, kClip, kFaces);
  ASSERT_TRUE(progress.ok());
  EXPECT_EQ(*progress, LoadProgress{});
  // The same handle fails once a folder is named, which shows that the empty list was answered
  // without a query.
  auto failed = folder_analysis_progress(db, std::vector<std::int64_t>{1}, kClip, kFaces);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), core::ErrorKind::Db);
}

}  // namespace
}  // namespace moxel::index
