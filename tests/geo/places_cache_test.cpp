/*
 * Tests how places and searches are keyed and how the cache file is opened, filled and repaired.
 * Language texts and positions are first brought to a normal form, since two look-ups share an
 * entry only when their keys are equal. The cache tests then work on real database files in a
 * temporary folder, among them one with an older layout, one that is damaged and one whose folder
 * is missing.
 */
#include "geo/places_cache.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_folder.hpp"

namespace moxel::geo {
namespace {

using testing::TempFolder;

TEST(NormaliseLanguages, TableOfLanguageTexts) {
  struct Case {
    const char* text;
    const char* accept;
    const char* wiki;
  };
  // Weights are dropped, malformed tags are skipped and at most three are kept; "en" stands in
  // when none is left. The wiki language is the first tag's leading part in lower case, if it has
  // two or three letters: "tlh-x" gives "tlh", but "abcd-x" falls back to "en".
  const Case cases[] = {
      {"fr-FR,fr;q=0.9,en;q=0.8", "fr-FR,fr,en", "fr"},
      {"zh-Hant", "zh-Hant", "zh"},
      {"zh-Hant-TW", "en", "en"},
      {"*", "en", "en"},
      {"", "en", "en"},
      {"tlh-x,de", "tlh-x,de", "tlh"},
      {"pt_BR", "en", "en"},
      {"de, en, fr, it", "de,en,fr", "de"},
      {"EN-gb", "EN-gb", "en"},
      {"1a,de", "de", "de"},
      {"abcd-x", "abcd-x", "en"},
  };
  for (const auto& c : cases) {
    const LanguageChoice choice = normalise_languages(c.text);
    EXPECT_EQ(choice.accept_language, c.accept) << c.text;
    EXPECT_EQ(choice.wiki_language, c.wiki) << c.text;
  }
}

TEST(PlaceCell, FourDecimalsAndNoNegativeZero) {
  // 48.85841 and 48.85844 both round to 48.8584, so positions a few metres apart share one entry.
  EXPECT_EQ(place_cell(48.85841, 2.29451), "48.8584,2.2945");
  EXPECT_EQ(place_cell(48.85844, 2.29449), "48.8584,2.2945");
  // Plain rounding would print "-0.0000" here and split one cell over two keys.
  EXPECT_EQ(place_cell(-0.00001, 0.00001), "0.0000,0.0000");
  EXPECT_EQ(place_cell(-12.34565001, -0.00004), "-12.3457,0.0000");
  EXPECT_EQ(place_key(48.85841, 2.29451, normalise_languages("fr-FR,fr;q=0.9,en;q=0.8")), "48.8584,2.2945|fr-FR,fr,en");
  EXPECT_NE(place_key(1, 1, normalise_languages("de")), place_key(1, 1, normalise_languages("de-DE")));
}

TEST(PlacesCache, StoresNamesAbsencesAndSearchBodies) {
  TempFolder folder;
  auto cache = open_geo_cache(folder.path() / "places.db");
  ASSERT_TRUE(cache.ok()) << fmt_geo_error(cache.error());
  auto& conn = *cache;
  auto missing = cache_get_place(conn, "k");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(std::holds_alternative<NotCached>(*missing));

  // Storing nullopt records that the place has no name. It reads back as CachedNothing, which
  // differs from NotCached, the result for a key never stored.
  ASSERT_TRUE(cache_put_place(conn, "nothing", std::nullopt).ok());
  ASSERT_TRUE(cache_put_place(conn, "tower", PlaceName{"Eiffel Tower", std::nullopt}).ok());
  auto nothing = cache_get_place(conn, "nothing");
  EXPECT_TRUE(std::holds_alternative<CachedNothing>(*nothing));
  auto tower = cache_get_place(conn, "tower");
  ASSERT_TRUE(std::holds_alternative<PlaceName>(*tower));
  EXPECT_EQ(std::get<PlaceName>(*tower), (PlaceName{"Eiffel Tower", std::nullopt}));

  // The length is given because the body holds a zero byte, where a plain C string would end.
  const std::string body("[\x00\xff]", 4);
  ASSERT_TRUE(cache_put_search(conn, "paris|en", body).ok());
  auto stored = cache_get_search(conn, "paris|en");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(**stored, body);
  EXPECT_FALSE(cache_get_search(conn, "rome|en")->has_value());

  // A value that is not a blob is a failure, not an answer.
  ASSERT_TRUE(index::run_sql(conn, "INSERT INTO searches VALUES ('text|en', 'words', 0)").ok());
  auto wrong = cache_get_search(conn, "text|en");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind(), GeoError::Kind::Io);
}

TEST(PlacesCache, AnOlderFileGainsTheSearchesTable) {
  TempFolder folder;
  const auto path = folder.path() / "places.db";
  {
    // The block ends this connection's life before open_geo_cache opens the same file.
    auto raw = index::Connection::open(path.string(), 0x6);
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw->execute_batch("CREATE TABLE places (key TEXT PRIMARY KEY, found INTEGER NOT NULL, landmark TEXT, "
                                   "locality TEXT, fetched_at INTEGER NOT NULL);"
                                   "INSERT INTO places VALUES ('kept', 1, NULL, 'Rome', 5);")
                    .ok());
  }
  auto cache = open_geo_cache(path);
  ASSERT_TRUE(cache.ok());
  // The old row survives the upgrade, and a row with a locality but no landmark is still a name.
  EXPECT_TRUE(std::holds_alternative<PlaceName>(*cache_get_place(*cache, "kept")));
  EXPECT_TRUE(cache_put_search(*cache, "q|en", "[1]").ok());
}

TEST(PlacesCache, ADamagedFileIsMovedAsideAndANewCacheMade) {
  TempFolder folder;
  const auto path = folder.path() / "places.db";
  // Takes the first free-looking name, so the damaged file has to go to bad-2; the sizes below
  // show that neither file was overwritten.
  std::ofstream(folder.path() / "places.db.bad-1") << "an older damaged cache";
  std::ofstream(path) << std::string(4096, 'x');
  auto cache = open_geo_cache(path);
  ASSERT_TRUE(cache.ok()) << fmt_geo_error(cache.error());
  EXPECT_TRUE(cache_put_place(*cache, "k", std::nullopt).ok());
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "places.db.bad-2"));
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "places.db.bad-2"), 4096u);
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "places.db.bad-1"), 22u);
}

TEST(PlacesCache, AFolderThatCannotHoldTheCacheIsAnIoFailure) {
  TempFolder folder;
  // The missing parent folder is not created, and the failure is reported to the caller.
  auto cache = open_geo_cache(folder.path() / "no-such-folder" / "places.db");
  ASSERT_FALSE(cache.ok());
  EXPECT_EQ(cache.error().kind(), GeoError::Kind::Io);
  EXPECT_TRUE(fmt_geo_error(cache.error()).starts_with("io: "));
}

TEST(GeoError, DisplayTexts) {
  EXPECT_EQ(fmt_geo_error(GeoError::bad_tile(20, 1, 2)), "bad tile 20/1/2");
  EXPECT_EQ(fmt_geo_error(GeoError::superseded()), "superseded by a newer lookup");
  EXPECT_EQ(fmt_geo_error(GeoError::network("HTTP status 404")), "network: HTTP status 404");
  EXPECT_EQ(fmt_geo_error(GeoError::io("disk I/O error")), "io: disk I/O error");
}

}  // namespace
}  // namespace moxel::geo
