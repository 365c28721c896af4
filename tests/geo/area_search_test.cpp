/*
 * Tests the area search from the geocoder's JSON down to the check of a point against an outline.
 * parse_area_results turns an answer into ordered matches, outline_contains tests a latitude and
 * longitude against one match's box and polygons, and search_areas puts the request and the cache
 * in front of the parser. The AreaSearch fixture pairs a new cache file with a FakeFetcher, whose
 * recorded URLs show whether an answer came from the cache or from a request.
 */
#include "geo/area_search.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fake_fetcher.hpp"
#include "temp_folder.hpp"

namespace moxel::geo {
namespace {

using testing::FakeFetcher;
using testing::TempFolder;

constexpr const char* kParisAnswer = R"([
  {"osm_type":"relation","osm_id":7444,"name":"Paris","display_name":"Paris, Île-de-France, France",
   "addresstype":"city","importance":0.9,"boundingbox":["48.8","48.9","2.2","2.5"],
   "geojson":{"type":"Polygon","coordinates":[[[2.2,48.8],[2.5,48.8],[2.5,48.9],[2.2,48.9]]]}}
])";

// Nine entries go in and four come out. The second node/2, the fractional id, the box of three
// numbers, the box holding "x" and the empty name are dropped. The rest are ordered by falling
// importance, and a tie keeps the order of the answer: node/2 and node/4 both have 0.7.
TEST(ParseAreaResults, KeysNamesKindsAndOrder) {
  const auto matches = parse_area_results(R"([
    {"osm_type":"node","osm_id":1,"importance":0.3,"boundingbox":[1,2,3,4],"display_name":"Springfield, Sangamon County, Illinois","type":"city"},
    {"osm_type":"node","osm_id":2,"importance":0.7,"boundingbox":["1","2","3","4"],"name":"Second","addresstype":"state_district"},
    {"osm_type":"node","osm_id":3,"boundingbox":[1,2,3,4],"name":"None"},
    {"osm_type":"node","osm_id":2,"importance":0.99,"boundingbox":[1,2,3,4],"name":"Copy"},
    {"osm_type":"node","osm_id":4,"importance":0.7,"boundingbox":[1,2,3,4],"name":"Fourth"},
    {"osm_type":"node","osm_id":5.5,"boundingbox":[1,2,3,4],"name":"Fraction"},
    {"osm_type":"node","osm_id":6,"boundingbox":[1,2,3],"name":"Short box"},
    {"osm_type":"node","osm_id":7,"boundingbox":[1,2,3,"x"],"name":"Bad box"},
    {"osm_type":"node","osm_id":8,"boundingbox":[1,2,3,4],"name":""}
  ])");
  ASSERT_EQ(matches.size(), 4u);
  EXPECT_EQ(matches[0].key, "node/2");
  // Shows that the first node/2 was kept although its copy has the higher importance: the copy has
  // no addresstype and would read "place".
  EXPECT_EQ(matches[0].kind, "state district");
  EXPECT_EQ(matches[1].key, "node/4");
  EXPECT_EQ(matches[2].key, "node/1");
  // This entry has no name, so the label up to its first comma stands in for it.
  EXPECT_EQ(matches[2].name, "Springfield");
  EXPECT_EQ(matches[2].label, "Springfield, Sangamon County, Illinois");
  EXPECT_EQ(matches[2].kind, "city");
  EXPECT_EQ(matches[3].name, "None");
  EXPECT_EQ(matches[3].kind, "place");
  // A missing importance counts as 0, which puts the entry last.
  EXPECT_EQ(matches[3].importance, 0);
  // The box is given as south, north, west, east, as numbers or as strings: here 1, 2, 3, 4.
  EXPECT_EQ(matches[0].outline.south, 1);
  EXPECT_EQ(matches[0].outline.east, 4);
  EXPECT_TRUE(parse_area_results("{}").empty());
  EXPECT_TRUE(parse_area_results("not json").empty());
}

TEST(ParseAreaResults, OutlinesFromPolygonsAndMultiPolygons) {
  const auto matches = parse_area_results(R"([
    {"osm_type":"way","osm_id":1,"name":"A","boundingbox":[0,10,0,10],
     "geojson":{"type":"MultiPolygon","coordinates":[[[[0,0],[4,0],[4,4]]],[[[5,5],["9","5"],[9,9]],[[6,6],[7]]], "x", [[[1,1],[2]]]]}},
    {"osm_type":"way","osm_id":2,"name":"B","boundingbox":[0,10,0,10],"geojson":{"type":"Point","coordinates":[1,1]}},
    {"osm_type":"way","osm_id":3,"name":"C","boundingbox":[0,10,0,10],"geojson":{"type":"Polygon","coordinates":[[]]}}
  ])");
  ASSERT_EQ(matches.size(), 3u);
  // Of the four items two are left: "x" is no polygon, and the last one loses its only ring to the
  // position [2].
  ASSERT_EQ(matches[0].outline.polygons.size(), 2u);
  EXPECT_EQ(matches[0].outline.polygons[1].size(), 1u);  // the ring with a one-element position is dropped
  EXPECT_EQ(matches[0].outline.polygons[1][0][1], (GeoPoint{9, 5}));
  EXPECT_TRUE(matches[1].outline.polygons.empty());
  // An empty ring is kept, unlike a malformed one, so later code must cope with a ring without
  // points.
  ASSERT_EQ(matches[2].outline.polygons.size(), 1u);
  EXPECT_TRUE(matches[2].outline.polygons[0][0].empty());
}

TEST(OutlineContains, BoxesRingsAndHoles) {
  // West 170 is greater than east -170, so the box crosses the antimeridian: 179.9 and -179.9 are
  // inside and 0 is not.
  AreaOutline across{{}, -10, 10, 170, -170};
  EXPECT_TRUE(outline_contains(across, 0, 179.9));
  EXPECT_TRUE(outline_contains(across, 0, -179.9));
  EXPECT_FALSE(outline_contains(across, 0, 0));
  EXPECT_FALSE(outline_contains(across, NAN, 179.9));
  EXPECT_FALSE(outline_contains(across, 0, NAN));

  const GeoRing outer{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  const GeoRing hole{{4, 4}, {6, 4}, {6, 6}, {4, 6}};
  // The box is 0 to 10 both ways. The point 5, 5 is in the outer ring but also in the hole from 4
  // to 6, so it is outside, while latitude 11 already fails the box.
  AreaOutline holed{{GeoPolygon{outer, hole}}, 0, 10, 0, 10};
  EXPECT_TRUE(outline_contains(holed, 2, 2));
  EXPECT_FALSE(outline_contains(holed, 5, 5));
  EXPECT_FALSE(outline_contains(holed, 11, 5));
  // An island in the hole: a point needs to be inside just one of the polygons, so 5, 5 now
  // counts.
  holed.polygons.push_back(GeoPolygon{{{4.5, 4.5}, {5.5, 4.5}, {5.5, 5.5}, {4.5, 5.5}}});
  EXPECT_TRUE(outline_contains(holed, 5, 5));
  AreaOutline box_only{{}, 0, 10, 0, 10};
  // Without polygons the box alone decides, and its edges belong to it.
  EXPECT_TRUE(outline_contains(box_only, 10, 0));
}

class AreaSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cache = open_geo_cache(folder.path() / "places.db");
    ASSERT_TRUE(cache.ok());
    service = std::make_shared<GeoService>(std::move(cache).value(), fetcher,
                                           GeoAddresses{"http://t.test", "http://geo.test", "http://{lang}.w.test"});
    service->min_gap = std::chrono::milliseconds(1);
  }
  TempFolder folder;
  std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
  std::shared_ptr<GeoService> service;
};

TEST_F(AreaSearch, SendsTheEncodedQueryOnceAndKeysTheCacheInLowerCase) {
  fetcher->answer("http://geo.test/search", std::string(kParisAnswer));
  auto first = search_areas(*service, "  \xC3\x8Ele de R\xC3\xA9 ", "fr-FR,fr;q=0.9");
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->size(), 1u);
  ASSERT_EQ(fetcher->urls().size(), 1u);
  EXPECT_EQ(fetcher->urls()[0],
            "http://geo.test/search?format=jsonv2&q=%C3%8Ele%20de%20R%C3%A9&limit=8&polygon_geojson=1"
            "&polygon_threshold=0.0005&accept-language=fr-FR,fr");
  EXPECT_TRUE(fetcher->long_flags()[0]);
  {
    // The test reads the service's cache directly, so it holds the cache lock, and the block lets
    // go of it before the next search.
    core::MutexLock lock(service->cache_mutex);
    EXPECT_TRUE(cache_get_search(service->cache, "\xC3\xAEle de r\xC3\xA9|fr-FR,fr")->has_value());
  }
  // Trimming, lower case (also beyond ASCII) and dropped q weights bring both spellings to one
  // key, so the count of URLs stays at 1.
  auto again = search_areas(*service, "\xC3\xAEle de r\xC3\xA9", "fr-FR,fr");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->size(), 1u);
  EXPECT_EQ(fetcher->urls().size(), 1u);
  EXPECT_TRUE(outline_contains((*again)[0].outline, 48.85, 2.35));
}

TEST_F(AreaSearch, BlanksAskNothingAndAnAnswerWithoutMatchesIsNotKept) {
  auto blank = search_areas(*service, "   ", "en");
  ASSERT_TRUE(blank.ok());
  EXPECT_TRUE(blank->empty());
  EXPECT_TRUE(fetcher->urls().empty());
  // The entry has no bounding box, so it parses to no match, and the repeated search has to ask
  // again.
  fetcher->answer("http://geo.test/search", std::string(R"([{"osm_type":"node","osm_id":1,"name":"x"}])"));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(search_areas(*service, "nowhere", "en")->empty());
  EXPECT_EQ(fetcher->urls().size(), 2u);
  // FakeFetcher puts the newest answer first, so this one takes over from the earlier answer for
  // the same prefix.
  fetcher->answer("http://geo.test/search", GeoError::network("Timeout was reached"));
  auto failed = search_areas(*service, "elsewhere", "en");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), GeoError::Kind::Network);
}

}  // namespace
}  // namespace moxel::geo
