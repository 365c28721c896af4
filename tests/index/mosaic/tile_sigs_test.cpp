// The tile-signature store: which photos are candidates, which need summarising again, and the
// byte layouts and order of what is stored and read back.
#include <gtest/gtest.h>

#include "index/mosaic/tile_sigs.hpp"
#include "library_fixture.hpp"

namespace moxel::index {
namespace {

using testing::LibraryTest;

// Photos go in one folder, /lib, and rows are changed by plain SQL where a test needs a state that
// the helpers do not make.
class TileSigsTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    folder_ = add_folder_row("/lib");
  }
  std::int64_t photo(const std::string& name, int kind = 0) { return add_photo(folder_, "/lib/" + name, 1, kind); }
  // The mtime 1000 and size 100 are those of a fixture photo row, so a signature made here is
  // current until the row changes. One level fills both the mean colour and the grid, which tells
  // signatures apart when they are read back.
  static TileSig sig(std::int64_t id, std::uint8_t level) {
    return TileSig{id, 1000, 100, {level, level, level}, std::vector<std::uint8_t>(kTinyBytes, level)};
  }
  std::vector<std::int64_t> ids_of(const std::vector<TileCandidate>& list) {
    std::vector<std::int64_t> out;
    out.reserve(list.size());
    for (const auto& c : list) out.push_back(c.id);
    return out;
  }
  std::int64_t folder_ = 0;
};

TEST_F(TileSigsTest, OnlyPresentVisibleStillPicturesAreCandidates) {
  const auto plain = photo("a.jpg");
  const auto video = photo("clip.mp4", 1);
  const auto hidden = photo("hidden.jpg");
  const auto dup = photo("dup.jpg");
  const auto missing = photo("missing.jpg");
  const auto shared = photo("share3.jpg");
  const auto share1 = photo("share1.jpg");
  sql("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(hidden));
  sql("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(dup));
  sql("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(missing));
  // The variable names do not give the stored values: share = 3 takes a photo out, while share = 4
  // leaves share1 in.
  sql("UPDATE photos SET share = 3 WHERE id = " + std::to_string(shared));
  sql("UPDATE photos SET share = 4 WHERE id = " + std::to_string(share1));

  auto all = mosaic_candidates(db(), std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error().detail();
  EXPECT_EQ(ids_of(*all), (std::vector<std::int64_t>{plain, share1}));
  EXPECT_EQ((*all)[0], (TileCandidate{plain, "/lib/a.jpg", 1000, 100}));
  // A list of ids narrows the candidates but does not lift the filters: the video is still left
  // out, and 999, which has no row, is passed over without an error.
  EXPECT_EQ(ids_of(*mosaic_candidates(db(), std::vector<std::int64_t>{share1, video, 999})),
            (std::vector<std::int64_t>{share1}));
  // An empty list means no photos; std::nullopt, as above, means the whole library.
  EXPECT_TRUE(mosaic_candidates(db(), std::vector<std::int64_t>{})->empty());
}

TEST_F(TileSigsTest, AChangedMtimeOrSizeMakesASignatureStale) {
  const auto a = photo("a.jpg"), b = photo("b.jpg"), c = photo("c.jpg");
  ASSERT_TRUE(store_tile_sigs(db(), {sig(a, 10), sig(b, 20)}).ok());
  auto candidates = *mosaic_candidates(db(), std::nullopt);
  // Photo c has no stored signature at all, which counts as stale too.
  EXPECT_EQ(ids_of(*stale_tile_candidates(db(), candidates)), (std::vector<std::int64_t>{c}));
  // One value changes per photo, size 100 to 101 for a and mtime 1000 to 999 for b, so either
  // difference is enough and an older mtime counts as well.
  sql("UPDATE photos SET size = 101 WHERE id = " + std::to_string(a));
  sql("UPDATE photos SET mtime = 999 WHERE id = " + std::to_string(b));
  candidates = *mosaic_candidates(db(), std::nullopt);
  EXPECT_EQ(ids_of(*stale_tile_candidates(db(), candidates)), (std::vector<std::int64_t>{a, b, c}));
}

TEST_F(TileSigsTest, StoringSkipsDeletedPhotosAndLoadingKeepsTheAskedOrder) {
  const auto four = photo("4.jpg"), seven = photo("7.jpg"), nine = photo("9.jpg"), gone = photo("gone.jpg");
  sql("DELETE FROM photos WHERE id = " + std::to_string(gone));
  ASSERT_TRUE(store_tile_sigs(db(), {sig(seven, 7), sig(gone, 1), sig(nine, 9)}).ok());
  EXPECT_EQ(value("SELECT COUNT(*) FROM tile_sigs"), 2);

  // Four has no signature and the second nine adds nothing, so four ids give two results, nine
  // before seven, the reverse of the order they were stored in.
  auto loaded = load_tile_sigs(db(), {nine, four, seven, nine});
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0], sig(nine, 9));
  EXPECT_EQ((*loaded)[1], sig(seven, 7));

  // A damaged mean colour reads as black; a short grid comes back as stored.
  sql("UPDATE tile_sigs SET avg = x'01020304', tiny = x'00112233445566778899' WHERE photo_id = " +
      std::to_string(seven));
  loaded = load_tile_sigs(db(), {seven});
  ASSERT_EQ(loaded->size(), 1u);
  // Four bytes were stored for a colour of three; the first three are not used either.
  EXPECT_EQ((*loaded)[0].avg, (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ((*loaded)[0].tiny.size(), 10u);

  // Photo rows that go take their signatures with them.
  sql("DELETE FROM photos WHERE id = " + std::to_string(nine));
  EXPECT_EQ(value("SELECT COUNT(*) FROM tile_sigs"), 1);
}

TEST_F(TileSigsTest, AFailingBatchKeepsNothingOfIt) {
  const auto a = photo("a.jpg"), b = photo("b.jpg");
  ASSERT_TRUE(store_tile_sigs(db(), {sig(a, 1)}).ok());
  // The trigger lets a's row through and refuses b's. RAISE(ABORT) undoes just the failing
  // statement, so a row written by an earlier one goes back only if the whole batch does.
  sql("CREATE TRIGGER refuse_b BEFORE INSERT ON tile_sigs WHEN NEW.photo_id = " + std::to_string(b) +
      " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto stored = store_tile_sigs(db(), {sig(a, 50), sig(b, 2)});
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().kind(), core::ErrorKind::Db);
  // Still level 1 from the first store, not the 50 of the failed batch.
  EXPECT_EQ((*load_tile_sigs(db(), {a}))[0].avg[0], 1);
  sql("DROP TRIGGER refuse_b");
  EXPECT_TRUE(store_tile_sigs(db(), {sig(b, 2)}).ok());
}

}  // namespace
}  // namespace moxel::index
