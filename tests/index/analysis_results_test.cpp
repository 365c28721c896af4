/*
 * Tests which photos the index lists as waiting for an embedding, a face scan, an art check or a
 * hash, and what storing such results changes in later listings and counts. Tests start from one
 * folder row, add photos through the fixture, set columns with raw SQL where a state is needed,
 * and then call the index functions on the same library. Results are kept under version strings,
 * so a photo done for one version can still wait for another. Two tests also compare SQLite step
 * counts between a small and a larger library, so that a listing is held to its cost as well as
 * its answer.
 */
#include "index/analysis_results.hpp"
#include "index/facet_counts.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "index/hidden_marks.hpp"
#include "index/people/faces.hpp"
#include "index/undo/undo_recording.hpp"
#include "index/undo/undo_replay.hpp"
#include "library_fixture.hpp"
#include "support/statement_costs.hpp"
#include "recorded_hiding.hpp"

namespace moxel::index {
namespace {

using testing::LibraryTest;

// Optional because photos_needing_analysis takes its versions that way: std::nullopt leaves the
// analysis out of the look. Calls that store or count need a plain string and use *kClip or
// *kFaces.
const std::optional<std::string> kClip = std::string("clip-b32-q8-1");
const std::optional<std::string> kFaces = std::string("yunet2023mar-sface2021dec-1");

// Adds to the library fixture one folder, which the photos of these tests hang on, and helpers
// that turn index calls into plain values to compare.
class AnalysisResultsTest : public LibraryTest {
 protected:
  // The base set-up has to come first, since the folder row is written into the library it
  // prepares.
  void SetUp() override {
    LibraryTest::SetUp();
    folder_ = add_folder_row("/pictures");
  }
  // Returns the ids in the order the index gave them, so a comparison with a vector checks the
  // order too. A failed call is recorded as a test failure and gives an empty list, so a test that
  // expects nothing cannot pass on an error.
  std::vector<std::int64_t> needing(const std::optional<std::string>& embed, const std::optional<std::string>& faces,
                                    bool art, bool hashing) {
    // The limit is 100, so a test using this helper must not have more items waiting than that.
    // The count set aside is left at its default.
    auto rows = photos_needing_analysis(db(), embed, faces, art, 100, hashing);
    EXPECT_TRUE(rows.ok()) << rows.error().detail();
    std::vector<std::int64_t> found;
    if (rows.ok())
      for (const auto& row : *rows) found.push_back(row.photo.id);
    return found;
  }
  // Stores a face directly, without a row in face_scans and without a value for art. The photo
  // therefore has a face waiting for its art check, yet still counts as not scanned.
  std::int64_t add_face(std::int64_t photo) {
    sql("INSERT INTO faces(photo_id, x, y, w, h, score, embedding) VALUES (" + std::to_string(photo) +
        ", 0.1, 0.2, 0.3, 0.4, 0.9, x'00000000')");
    // Reads the new row back as the highest id, which suits these tests because they add faces one
    // after another on one library.
    return value("SELECT max(id) FROM faces");
  }
  // The text counterpart of value(), which reads numbers. The guard is held until the query has
  // been read.
  std::string text_scalar_of(const std::string& text) {
    index::ConnectionGuard guard(db());
    return testing::text_scalar(guard.connection(), text);
  }
  std::int64_t folder_ = 0;
};

// A fresh photo lacks every result, yet it is listed only for analyses the caller asks about.
TEST_F(AnalysisResultsTest, NothingIsNeededWhenNothingIsAsked) {
  add_photo(folder_, "/pictures/a.jpg", 1);
  EXPECT_TRUE(needing(std::nullopt, std::nullopt, false, false).empty());
}

TEST_F(AnalysisResultsTest, HashingSkipsMarkedKeysAndVideos) {
  const auto plain = add_photo(folder_, "/pictures/a.jpg", 1);
  const auto marked = add_photo(folder_, "/pictures/b.jpg", 1);
  const auto hashed = add_photo(folder_, "/pictures/c.jpg", 1);
  add_photo(folder_, "/pictures/d.mp4", 1, 1);
  // Only quick_key is set here and no hash, so a look that tested the hash alone would still list
  // this photo. The mark is what keeps it out.
  sql("UPDATE photos SET quick_key = '!unreadable' WHERE id = " + std::to_string(marked));
  sql("UPDATE photos SET quick_key = '1:ab', hash = 'ab' WHERE id = " + std::to_string(hashed));
  EXPECT_EQ(needing(std::nullopt, std::nullopt, false, true), (std::vector<std::int64_t>{plain}));
}

// All three items share one date, so the order comes from their adding: the later one is first.
TEST_F(AnalysisResultsTest, CandidatesAreNewestFirstAndCarryTheirWishes) {
  const auto photo = add_photo(folder_, "/pictures/a.jpg", 1);
  const auto video = add_photo(folder_, "/pictures/b.mp4", 1, 1);
  const auto clip = add_photo(folder_, "/pictures/c.mov", 1, 1);
  sql("UPDATE photos SET live = 1 WHERE id = " + std::to_string(clip));
  // This face, not yet checked for art, is what gives the photo its need_art below. The video has
  // no face stored.
  add_face(photo);
  auto rows = photos_needing_analysis(db(), kClip, kFaces, true, 10, true);
  ASSERT_TRUE(rows.ok());
  // Three items were added, but the video with live = 1 is no candidate for any analysis, which
  // leaves two.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].photo.id, video);
  EXPECT_FALSE((*rows)[0].need_hash);
  EXPECT_TRUE((*rows)[0].need_embed);
  EXPECT_TRUE((*rows)[0].need_faces);
  EXPECT_FALSE((*rows)[0].need_art);
  EXPECT_EQ((*rows)[1].photo.id, photo);
  EXPECT_TRUE((*rows)[1].need_hash && (*rows)[1].need_embed && (*rows)[1].need_faces && (*rows)[1].need_art);
}

// The look for items stops once it has found as many as wait for one analysis; where the newest
// of them are in work, the caller says how many it sets aside and the look finds those past them.
TEST_F(AnalysisResultsTest, TheLookFindsTheItemsOfEveryAnalysis) {
  const auto older = add_photo(folder_, "/pictures/a.jpg", 1);
  const auto newer = add_photo(folder_, "/pictures/b.jpg", 1);
  ASSERT_TRUE(store_empty_embedding(db(), older, *kClip).ok());
  ASSERT_TRUE(replace_faces(db(), newer, *kFaces, {}).ok());
  // With a hash on both photos the hashing asked for below adds no wish, so each photo is found
  // through its one missing result alone.
  sql("UPDATE photos SET hash = 'h' || id");
  // One waits for its faces and the other for its embedding: each is found.
  EXPECT_EQ(needing(kClip, kFaces, false, true), (std::vector<std::int64_t>{newer, older}));
  // Both photos still lack a result, but a missing photo is not waiting for anything.
  sql("UPDATE photos SET missing = 1");
  EXPECT_TRUE(needing(kClip, kFaces, false, true).empty());
}

// The look for items to analyse reads the library from its newest row back to the oldest item it
// needs, however many of those waiting are in work: beside a library analysed already, it costs the
// same for a few or many rows.
TEST_F(AnalysisResultsTest, TheLookReadsNoRowPastTheOldestItemThatWaits) {
  // Adds photos that are done for each analysis the look asks about: a hash, an embedding row and
  // a scan row. The random part of the path keeps a second fill from repeating the paths of the
  // first.
  const auto fill_analysed = [&](int photos) {
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(photos) +
        ") INSERT INTO photos(folder_id, path, size, mtime, hash) SELECT " + std::to_string(folder_) +
        ", '/pictures/done' || i || '-' || random(), 1, 1, 'h' || i FROM n");
    // The second fill selects the photos of the first again; OR IGNORE passes over those that have
    // their row already. An empty vector is enough, since it counts as done.
    sql("INSERT OR IGNORE INTO embeddings(photo_id, model_version, vector) SELECT id, '" + *kClip +
        "', x'' FROM photos WHERE path LIKE '/pictures/done%'");
    sql("INSERT OR IGNORE INTO face_scans(photo_id, version) SELECT id, '" + *kFaces +
        "' FROM photos WHERE path LIKE '/pictures/done%'");
  };
  // Runs one look and returns its virtual machine steps. The items it added are completed before
  // it returns, so the next look on the same library finds only its own two.
  const auto look_cost = [&](int round, std::int64_t set_aside) {
    // Two new items, each waiting for every analysis; `set_aside` of them in work.
    std::vector<std::int64_t> expected;
    // Each id goes in at the front, which gives the newest-first order the look answers in.
    for (int i = 0; i < 2; ++i)
      expected.insert(
          expected.begin(),
          add_photo(folder_, "/pictures/new" + std::to_string(round) + "-" + std::to_string(i) + ".jpg", 1));
    // The guard lives only in this block, so the connection is given back before the look, which
    // works through db() itself. The raw handle is kept just for the recorder.
    sqlite3* raw = nullptr;
    {
      index::ConnectionGuard guard(db());
      raw = guard->raw();
    }
    test_support::StatementCostRecorder recorder;
    recorder.watch(raw);
    // Items set aside are not removed from the answer: both new ids are expected for 0, 1 and 2
    // alike. The number only makes the look go on past them.
    auto rows = photos_needing_analysis(db(), kClip, kFaces, false, 100, true, set_aside);
    // Read straight after the look, before the statements below that complete the new items could
    // add to the total.
    const auto steps = recorder.total().vm_steps;
    EXPECT_TRUE(rows.ok());
    std::vector<std::int64_t> found;
    if (rows.ok())
      for (const auto& row : *rows) found.push_back(row.photo.id);
    EXPECT_EQ(found, expected) << set_aside << " set aside";
    // Gives the two new items all they wait for, as otherwise the second look would list four
    // items and its cost could not be compared with the first.
    sql("UPDATE photos SET hash = 'h' || id WHERE hash IS NULL");
    sql("INSERT OR IGNORE INTO embeddings(photo_id, model_version, vector) SELECT id, '" + *kClip +
        "', x'' FROM photos");
    sql("INSERT OR IGNORE INTO face_scans(photo_id, version) SELECT id, '" + *kFaces + "' FROM photos");
    return steps;
  };
  int round = 0;
  // Each value starts from an empty library, while round keeps counting, so every look names its
  // new photos differently.
  for (const std::int64_t set_aside : {0, 1, 2}) {
    SCOPED_TRACE(set_aside);
    sql("DELETE FROM photos");
    fill_analysed(100);
    const auto few = look_cost(++round, set_aside);
    fill_analysed(5000);
    const auto many = look_cost(++round, set_aside);
    // The first look runs beside 100 analysed rows, the second beside 5102. A look that read them
    // all would cost about fifty times as much; the bound allows twice the first cost and 1000
    // steps of slack, so 2000 steps may grow to less than 5000.
    EXPECT_LT(many, 2 * few + 1000) << few << " steps beside 100 analysed rows";
  }
}

TEST_F(AnalysisResultsTest, DuplicatesMissingAndDeeplyHiddenPhotosAreLeftOut) {
  const auto kept = add_photo(folder_, "/pictures/a.jpg", 1);
  const auto user_hidden = add_photo(folder_, "/pictures/b.jpg", 1);
  // The SQL text of the change doubles as the file name, so each photo gets its own path.
  for (const auto& change : {"dup = 1", "missing = 1", "hidden = 2"}) {
    const auto id = add_photo(folder_, std::string("/pictures/") + change + ".jpg", 1);
    sql(std::string("UPDATE photos SET ") + change + " WHERE id = " + std::to_string(id));
  }
  // Hidden level 1 is still analysed, while level 2 in the loop above is not: the line runs
  // between the two.
  sql("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(user_hidden));
  EXPECT_EQ(needing(std::nullopt, std::nullopt, false, true), (std::vector<std::int64_t>{user_hidden, kept}));
}

TEST_F(AnalysisResultsTest, AnEmptyEmbeddingCountsAsDoneButHoldsNoVector) {
  const auto empty = add_photo(folder_, "/pictures/a.jpg", 1);
  const auto full = add_photo(folder_, "/pictures/b.jpg", 1);
  ASSERT_TRUE(store_empty_embedding(db(), empty, *kClip).ok());
  const std::vector<float> vector{0.5f, -0.25f};
  ASSERT_TRUE(store_embedding(db(), full, *kClip, vector).ok());

  EXPECT_TRUE(needing(kClip, std::nullopt, false, false).empty());
  auto counts = count_embedded_photos(db(), *kClip);
  ASSERT_TRUE(counts.ok());
  // The pair is the photos done for this version, then all photos that count for analysis. The
  // empty embedding is in the first number, although loading and tagging below pass it over
  // because there is no vector to work on.
  EXPECT_EQ(*counts, (std::pair<std::int64_t, std::int64_t>{2, 2}));
  auto loaded = load_embeddings(db(), *kClip);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->rows, (std::vector<EmbeddingRow>{{full, vector}}));
  auto untagged = embeddings_needing_tags(db(), *kClip, "tags-5", 10);
  ASSERT_TRUE(untagged.ok());
  EXPECT_EQ(*untagged, (std::vector<EmbeddingRow>{{full, vector}}));
}

// The progress the model statuses publish is kept by the file as rows change; after every kind of
// change it is what counting the library afresh gives, for each kind and model version.
TEST_F(AnalysisResultsTest, TheKeptProgressFollowsEveryChangeAndMatchesTheStraightCount) {
  // Compares the kept numbers with fresh counts over the tables for two versions of each model.
  // Two are needed because a change may move a result from one version to the other, and then both
  // numbers must change.
  const auto expect_as_counted = [&](const char* step) {
    SCOPED_TRACE(step);
    // The last condition drops only videos with live = 1. A photo with live = 1 still counts, and
    // so does a video with live = 0.
    constexpr const char* kAnalysed = "p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND (p.kind = 0 OR p.live = 0)";
    const auto items = value(std::string("SELECT count(*) FROM photos p WHERE ") + kAnalysed);
    for (const char* version : {"clip-a", "clip-b"}) {
      const auto embedded = value(std::string("SELECT count(*) FROM embeddings e JOIN photos p ON p.id = e.photo_id "
                                              "WHERE e.model_version = '") +
                                  version + "' AND " + kAnalysed);
      EXPECT_EQ(*count_embedded_photos(db(), version), (std::pair{embedded, items})) << version;
    }
    for (const char* version : {"faces-a", "faces-b"}) {
      const auto scanned = value(std::string("SELECT count(*) FROM face_scans s JOIN photos p ON p.id = s.photo_id "
                                             "WHERE s.version = '") +
                                 version + "' AND " + kAnalysed);
      EXPECT_EQ(*count_face_scanned(db(), version), (std::pair{scanned, items})) << version;
    }
  };
  // Of the 120 items, 24 are videos and 12 of those are live, so 108 count for analysis at this
  // point.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) INSERT INTO photos(folder_id, "
      "path, size, mtime, kind, live) SELECT " +
      std::to_string(folder_) + ", '/pictures/' || i, 1, 1, i % 5 = 0, i % 10 = 0 FROM n");
  expect_as_counted("photos only");

  const std::vector<float> vector{0.5f};
  const FoundFace face{0.1f, 0.1f, 0.2f, 0.2f, 0.9f, {0.5f}, std::nullopt};
  // The ids in ascending order let the loops below pick photos by position. The guard ends with
  // the lambda, before the storing calls need the connection.
  const auto all = [&] {
    index::ConnectionGuard guard(db());
    return index::query_column<std::int64_t>(guard.connection(), "SELECT id FROM photos ORDER BY id").value();
  }();
  // The differing steps give photos different mixes of results: position 0 is given all three,
  // position 3 only the empty clip-b embedding, and position 7 nothing.
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i % 2 == 0) {
      ASSERT_TRUE(store_embedding(db(), all[i], "clip-a", vector).ok());
    }
    if (i % 3 == 0) {
      ASSERT_TRUE(store_empty_embedding(db(), all[i], "clip-b").ok());
    }
    if (i % 4 != 3) {
      ASSERT_TRUE(replace_faces(db(), all[i], i % 7 == 0 ? "faces-b" : "faces-a", {&face, 1}).ok());
    }
  }
  expect_as_counted("results stored");

  // Stored again over the same keys, a scan under another version, and by other conflict clauses.
  for (std::size_t i = 0; i < all.size(); i += 5) {
    ASSERT_TRUE(store_embedding(db(), all[i], "clip-a", vector).ok());
    // An empty list of faces is still a scan and counts as one. Position 10, for example, was
    // scanned as faces-a and is now scanned as faces-b, so one number has to fall as the other
    // rises.
    ASSERT_TRUE(replace_faces(db(), all[i], i % 2 == 0 ? "faces-b" : "faces-a", {}).ok());
  }
  // Some of these photos have a clip-b embedding already. A row that is ignored must not be
  // counted a second time.
  sql("INSERT OR IGNORE INTO embeddings(photo_id, model_version) SELECT id, 'clip-b' FROM photos WHERE id % 4 = 0");
  expect_as_counted("stored again");

  // Hidden through the undo journal, undone and done again.
  const std::vector<std::int64_t> hidden(all.begin() + 10, all.begin() + 40);
  ASSERT_TRUE(testing::hide_with_undo(db(), hidden).ok());
  expect_as_counted("hidden");
  ASSERT_TRUE(undo_last_action(db()).ok());
  expect_as_counted("undone");
  ASSERT_TRUE(redo_last_action(db()).ok());
  expect_as_counted("redone");

  // Made private, marked, paired, changed in kind; results moved and changed in place.
  sql("UPDATE photos SET hidden = 2 WHERE id % 11 = 0");
  sql("UPDATE photos SET dup = 1 WHERE id % 17 = 0");
  sql("UPDATE photos SET missing = 1 WHERE id % 19 = 0");
  // Flips the flag in both directions: a live video starts to count, another video stops, and a
  // photo counts as before.
  sql("UPDATE photos SET live = 1 - live WHERE id % 13 = 0");
  // A live video that turns into a photo begins to count, and a photo with live = 1 that turns
  // into a video no longer does.
  sql("UPDATE photos SET kind = 1 - kind WHERE id % 23 = 0");
  // OR IGNORE leaves a row as it was where the new version would clash with an embedding the photo
  // already has. Such a row must stay counted under its old version.
  sql("UPDATE OR IGNORE embeddings SET model_version = 'clip-b' WHERE photo_id % 6 = 0");
  sql("UPDATE face_scans SET version = 'faces-b' WHERE photo_id % 8 = 0");
  expect_as_counted("changed");

  // Deleted results and photos, whose results go with them.
  sql("DELETE FROM embeddings WHERE photo_id % 9 = 0");
  sql("DELETE FROM face_scans WHERE photo_id % 10 = 1");
  sql("DELETE FROM photos WHERE id % 4 = 1");
  expect_as_counted("deleted");
  sql("DELETE FROM photos");
  // The straight counts are all 0 now, so any remainder left by an earlier step would show here.
  expect_as_counted("emptied");
}

TEST_F(AnalysisResultsTest, ANewVectorAsksForItsTagsAgain) {
  const auto photo = add_photo(folder_, "/pictures/a.jpg", 1);
  const std::vector<float> vector{1.0f};
  ASSERT_TRUE(store_embedding(db(), photo, *kClip, vector).ok());
  const std::vector<std::pair<std::string, float>> tags{{"beach", 0.5f}};
  ASSERT_TRUE(replace_photo_tags(db(), photo, *kClip, "tags-5", tags).ok());
  EXPECT_TRUE(embeddings_needing_tags(db(), *kClip, "tags-5", 10)->empty());
  EXPECT_EQ(embeddings_needing_tags(db(), *kClip, "tags-6", 10)->size(), 1u);
  // The vector is the same as before, yet storing it makes the tags due again: the storing itself
  // resets them, with no comparison of values.
  ASSERT_TRUE(store_embedding(db(), photo, *kClip, vector).ok());
  EXPECT_EQ(embeddings_needing_tags(db(), *kClip, "tags-5", 10)->size(), 1u);
}

// The tags pass lists the embeddings whose tags are missing or of another version, of present
// photos, and reads no embedding tagged already: the listing costs the same beside few or many.
TEST_F(AnalysisResultsTest, TheUntaggedAreListedWithoutReadingTheTagged) {
  // The second statement runs over all photos, including those of the cases below. OR IGNORE keeps
  // the embedding a case photo already has for this model, and with it the tags version under
  // test.
  const auto fill_tagged = [&](int photos) {
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(photos) +
        ") INSERT INTO photos(folder_id, path, size, mtime) SELECT " + std::to_string(folder_) +
        ", '/pictures/tagged' || i || '-' || random(), 1, 1 FROM n");
    // The vector must not be empty, because an embedding without a vector is never listed for
    // tagging and would prove nothing here.
    sql("INSERT OR IGNORE INTO embeddings(photo_id, model_version, vector, tags_version) SELECT id, '" + *kClip +
        "', x'0000803f', 'tags-5' FROM photos");
  };
  // One embedding and whether the listing should name it. Without tags the version column holds no
  // value, as for an embedding never tagged.
  struct Case {
    std::optional<std::string> tags;  // of a photo's embedding
    std::string model = *kClip;
    bool missing = false;
    bool listed;
  };
  // Any version other than tags-5 is listed, tags-9 as well as tags-4: versions are compared for
  // being equal, not for being older.
  const std::vector<Case> cases = {
      {std::nullopt, *kClip, false, true},          {std::string("tags-4"), *kClip, false, true},
      {std::string("tags-9"), *kClip, false, true}, {std::string("tags-5"), *kClip, false, false},
      {std::nullopt, *kClip, true, false},          {std::nullopt, "clip-other", false, false},
  };
  std::vector<std::int64_t> expected;
  for (const auto& c : cases) {
    // The position of the case within the vector makes each path distinct.
    const auto photo = add_photo(folder_, "/pictures/case" + std::to_string(&c - cases.data()) + ".jpg", 1);
    index::ConnectionGuard guard(db());
    ASSERT_TRUE(guard
                    ->execute("INSERT INTO embeddings(photo_id, model_version, vector, tags_version) VALUES (?1, "
                              "?2, x'0000803f', ?3)",
                              {photo, c.model, c.tags})
                    .ok());
    if (c.missing) {
      ASSERT_TRUE(guard->execute("UPDATE photos SET missing = 1 WHERE id = ?1", {photo}).ok());
    }
    if (c.listed) expected.push_back(photo);
  }
  // Checks the listing and returns its steps. The limit of 100 is far above the three photos
  // expected, so it cannot hide an embedding listed wrongly.
  const auto listing_cost = [&] {
    sqlite3* raw = nullptr;
    {
      index::ConnectionGuard guard(db());
      raw = guard->raw();
    }
    std::vector<std::int64_t> listed;
    std::int64_t steps = 0;
    {
      test_support::StatementCostRecorder recorder;
      recorder.watch(raw);
      auto rows = embeddings_needing_tags(db(), *kClip, "tags-5", 100);
      steps = recorder.total().vm_steps;
      EXPECT_TRUE(rows.ok());
      if (rows.ok())
        for (const auto& row : *rows) listed.push_back(row.first);
    }
    // The order of the listing is left open here, so it is sorted to match the expected ids, which
    // were collected in ascending order.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    return steps;
  };
  fill_tagged(100);
  const auto few = listing_cost();
  fill_tagged(5000);
  const auto many = listing_cost();
  // Reading every tagged embedding would mean 5100 of them instead of 100, far beyond twice the
  // cost plus the fixed slack.
  EXPECT_LT(many, 2 * few + 1000) << few << " steps beside 100 tagged";
}

TEST_F(AnalysisResultsTest, ReplacingTagsIsAllOrNothing) {
  const auto photo = add_photo(folder_, "/pictures/a.jpg", 1);
  ASSERT_TRUE(store_embedding(db(), photo, *kClip, std::vector<float>{1.0f}).ok());
  const std::vector<std::pair<std::string, float>> first{{"dog", 0.25f}, {"beach", 0.75f}};
  ASSERT_TRUE(replace_photo_tags(db(), photo, *kClip, "tags-5", first).ok());
  // The same tag twice for one photo makes the replacement fail partway, after the old tags would
  // have been removed if it were not undone as a whole.
  const std::vector<std::pair<std::string, float>> twice{{"cat", 0.5f}, {"cat", 0.5f}};
  EXPECT_FALSE(replace_photo_tags(db(), photo, *kClip, "tags-6", twice).ok());

  auto kept = photo_tags_of_photo(db(), photo);
  ASSERT_TRUE(kept.ok());
  // The highest score comes first, although dog was given first. Both scores are exact in binary,
  // so the floats stored equal the doubles read.
  EXPECT_EQ(*kept, (std::vector<StoredTag>{{"beach", 0.75}, {"dog", 0.25}}));
  // The version must stay with the old tags; were it tags-6, the photo would not be tagged again
  // for that version. No WHERE is needed, as there is one embedding.
  EXPECT_EQ(text_scalar_of("SELECT tags_version FROM embeddings"), "tags-5");
}

TEST_F(AnalysisResultsTest, TagCountsCountShownPhotosOnce) {
  const auto a = add_photo(folder_, "/pictures/a.jpg", 1);
  const auto b = add_photo(folder_, "/pictures/b.jpg", 1);
  const auto hidden = add_photo(folder_, "/pictures/c.jpg", 1);
  sql("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(hidden));
  for (auto [photo, tag] : {std::pair{a, "dog"}, {a, "beach"}, {b, "beach"}, {b, "cat"}, {hidden, "dog"}})
    sql("INSERT INTO photo_tags(photo_id, tag, score) VALUES (" + std::to_string(photo) + ", '" + tag + "', 0.5)");

  // The groups of no label, of two labels one photo has both of, and of a label nobody has.
  auto counts = tag_counts(db(), {{}, {"dog", "beach"}, {"owl"}});
  ASSERT_TRUE(counts.ok()) << counts.error().detail();
  // Photo a has both labels and counts once, b has beach, and the hidden photo is left out: 2, not
  // 3 or 4. A group without labels counts nothing.
  EXPECT_EQ(counts->groups, (std::vector<std::int64_t>{0, 2, 0}));
  EXPECT_EQ(counts->tags, (std::vector<std::pair<std::string, std::int64_t>>{{"beach", 2}, {"cat", 1}, {"dog", 1}}));
}

TEST_F(AnalysisResultsTest, ClearingPendingArtChecksEndsTheNeed) {
  const auto photo = add_photo(folder_, "/pictures/a.jpg", 1);
  const auto checked = add_face(photo);
  const auto pending = add_face(photo);
  ASSERT_TRUE(set_face_art(db(), checked, true).ok());
  auto boxes = faces_without_art_check(db(), photo);
  ASSERT_TRUE(boxes.ok());
  // Only the face never checked is returned. The one already marked as art is settled and must not
  // be looked at again.
  EXPECT_EQ(*boxes, (std::vector<FaceBox>{{pending, 0.1f, 0.2f, 0.3f, 0.4f}}));

  ASSERT_TRUE(clear_face_art_pending(db(), photo).ok());
  EXPECT_TRUE(faces_without_art_check(db(), photo)->empty());
  EXPECT_TRUE(needing(std::nullopt, std::nullopt, true, false).empty());
  // Clearing writes 0 to the pending face only; the 1 found by an earlier check stays.
  EXPECT_EQ(value("SELECT art FROM faces WHERE id = " + std::to_string(checked)), 1);
  EXPECT_EQ(value("SELECT art FROM faces WHERE id = " + std::to_string(pending)), 0);
}

TEST_F(AnalysisResultsTest, AnEmbeddingOfAnUnknownPhotoFails) {
  // The library has no photos here, so the id is unknown. The call has to report that instead of
  // leaving an embedding without a photo.
  EXPECT_FALSE(store_embedding(db(), 999, *kClip, std::vector<float>{1.0f}).ok());
}

}  // namespace
}  // namespace moxel::index
