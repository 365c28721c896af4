/*
 * Tests the look-up of a name for a position: the cache is asked first, then the geocoder for the
 * locality and an encyclopedia for a landmark nearby, and the outcome is stored under the cell and
 * the languages. lookup_place_latest gives way to a newer call of its kind, while lookup_place
 * does not. The fixture sets a FakeFetcher behind the service, so the tests count requests instead
 * of sending them, and the timing test swaps the service's clock and wait as well. The two tables
 * at the end check the JSON parsers alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "fake_fetcher.hpp"
#include "geo/geo_service.hpp"
#include "temp_folder.hpp"

namespace moxel::geo {
namespace {

using testing::FakeFetcher;
using testing::TempFolder;

constexpr const char* kParisReverse = R"({"address":{"city":"Paris","state":"Île-de-France","country":"France"}})";
// The nearer title comes second and ends in a bracketed part, so "Eiffel Tower" results only if
// distance decides and that ending is cut off.
constexpr const char* kTowerSearch =
    R"J({"query":{"geosearch":[{"title":"Champ de Mars","dist":120.5},{"title":"Eiffel Tower (Paris)","dist":12}]}})J";
constexpr const char* kNoLandmark = R"({"query":{"geosearch":[]}})";

GeoAddresses test_addresses() {
  return GeoAddresses{"http://tiles.test", "http://geo.test", "http://{lang}.wiki.test"};
}

class ReverseGeocoding : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cache = open_geo_cache(folder.path() / "places.db");
    ASSERT_TRUE(cache.ok());
    service = std::make_shared<GeoService>(std::move(cache).value(), fetcher, test_addresses());
    // Shorter than the default of 1100 ms, which the spacing test checks, so that tests with
    // several look-ups stay quick.
    service->min_gap = std::chrono::milliseconds(200);
  }

  TempFolder folder;
  std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
  std::shared_ptr<GeoService> service;
};

TEST_F(ReverseGeocoding, SendsTheRequestsOnceAndAnswersTheSameCellFromTheCache) {
  fetcher->answer("http://geo.test/reverse", std::string(kParisReverse));
  fetcher->answer("http://en.wiki.test/", std::string(kTowerSearch));
  auto first = lookup_place_latest(*service, 48.85841, 2.29451, "en");
  ASSERT_TRUE(first.ok()) << fmt_geo_error(first.error());
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->landmark, "Eiffel Tower");
  EXPECT_EQ((*first)->locality, "Paris, Île-de-France, France");
  const auto urls = fetcher->urls();
  ASSERT_EQ(urls.size(), 2u);
  // The request carries five decimals, finer than the four of the cache key.
  EXPECT_EQ(
      urls[0],
      "http://geo.test/reverse?format=jsonv2&lat=48.85841&lon=2.29451&zoom=14&addressdetails=1&accept-language=en");
  EXPECT_EQ(
      urls[1],
      "http://en.wiki.test/w/api.php?action=query&list=geosearch&gscoord=48.85841%7C2.29451&gsradius=200&gslimit=10"
      "&format=json&formatversion=2");

  // Both positions round to the cell 48.8584,2.2945, so the answer stored by lookup_place_latest
  // serves lookup_place too and the count of URLs stays at 2.
  auto same_cell = lookup_place(*service, 48.85844, 2.29449, "en");
  ASSERT_TRUE(same_cell.ok());
  EXPECT_EQ(**same_cell, **first);
  EXPECT_EQ(fetcher->urls().size(), 2u);
}

TEST_F(ReverseGeocoding, PositionsOutsideTheWorldAnswerNoNameWithoutARequest) {
  fetcher->answer("http://geo.test/reverse", std::string(kParisReverse));
  fetcher->answer("http://en.wiki.test/", std::string(kNoLandmark));
  // A position outside the world is a successful answer without a name, not an error. NaN needs
  // care, as it compares false with both limits.
  for (auto [lat, lon] : {std::pair{90.000001, 0.0}, {0.0, 180.5}, {NAN, 1.0}, {1.0, INFINITY}}) {
    auto answer = lookup_place_latest(*service, lat, lon, "en");
    ASSERT_TRUE(answer.ok());
    EXPECT_FALSE(answer->has_value());
  }
  EXPECT_TRUE(fetcher->urls().empty());
  // The limits themselves are valid, so this look-up sends its two requests, one to the geocoder
  // and one to the encyclopedia.
  auto edge = lookup_place(*service, 90, -180, "en");
  ASSERT_TRUE(edge.ok());
  EXPECT_EQ(fetcher->urls().size(), 2u);
  EXPECT_NE(fetcher->urls()[0].find("lat=90.00000&lon=-180.00000"), std::string::npos);
}

TEST_F(ReverseGeocoding, AFailedRequestIsAnsweredAndNothingIsCached) {
  fetcher->answer("http://geo.test/reverse", GeoError::network("Couldn't connect to server"));
  auto down = lookup_place_latest(*service, 48.85841, 2.29451, "en");
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(fmt_geo_error(down.error()), "network: Couldn't connect to server");
  // The cache is read behind the service's back, so its lock is held. NotCached means that a later
  // look-up will try again.
  core::MutexLock lock(service->cache_mutex);
  EXPECT_TRUE(std::holds_alternative<NotCached>(*cache_get_place(service->cache, "48.8584,2.2945|en")));
}

TEST_F(ReverseGeocoding, ALandmarkFailureAfterTheReverseAnswerFailsTheWholeLookUp) {
  // The locality has already arrived when the landmark request fails. Storing that half would hide
  // the landmark from later look-ups of the cell, so nothing is kept.
  fetcher->answer("http://geo.test/reverse", std::string(kParisReverse));
  fetcher->answer("http://en.wiki.test/", GeoError::network("HTTP status 503"));
  auto answer = lookup_place(*service, 10, 10, "en");
  ASSERT_FALSE(answer.ok());
  core::MutexLock lock(service->cache_mutex);
  EXPECT_TRUE(std::holds_alternative<NotCached>(*cache_get_place(service->cache, "10.0000,10.0000|en")));
}

TEST_F(ReverseGeocoding, FallsBackToTheEnglishEncyclopediaOnlyForAnotherLanguage) {
  fetcher->answer("http://geo.test/reverse", std::string(kParisReverse));
  fetcher->answer("http://de.wiki.test/", std::string(kNoLandmark));
  fetcher->answer("http://en.wiki.test/", std::string(kTowerSearch));
  // The German encyclopedia has no landmark here, so the English one is asked as well and its
  // title is used.
  auto german = lookup_place(*service, 1, 1, "de");
  ASSERT_TRUE(german.ok());
  EXPECT_EQ((*german)->landmark, "Eiffel Tower");
  EXPECT_EQ(fetcher->count_containing("de.wiki.test"), 1u);
  EXPECT_EQ(fetcher->count_containing("en.wiki.test"), 1u);

  // Goes in front of the earlier answer for this prefix, so the tower is no longer found.
  fetcher->answer("http://en.wiki.test/", std::string(kNoLandmark));
  auto english = lookup_place(*service, 2, 2, "en");
  ASSERT_TRUE(english.ok());
  EXPECT_EQ((*english)->landmark, std::nullopt);
  // One request came from the German fallback and one from this look-up; an English look-up does
  // not ask the same encyclopedia twice.
  EXPECT_EQ(fetcher->count_containing("en.wiki.test"), 2u);
}

TEST_F(ReverseGeocoding, AnErrorAnswerIsRememberedAsNoNameForEver) {
  fetcher->answer("http://geo.test/reverse", std::string(R"({"error":"Unable to geocode"})"));
  fetcher->answer("http://en.wiki.test/", std::string(kNoLandmark));
  // The first round stores the absence of a name and the second reads it from the cache, hence a
  // single reverse request.
  for (int i = 0; i < 2; ++i) {
    auto answer = lookup_place(*service, 0.5, 0.5, "en");
    ASSERT_TRUE(answer.ok());
    EXPECT_FALSE(answer->has_value());
  }
  EXPECT_EQ(fetcher->count_containing("/reverse"), 1u);
}

TEST_F(ReverseGeocoding, GeocoderRequestsAreSpacedByTheGap) {
  fetcher->answer("http://geo.test/reverse", std::string(kParisReverse));
  fetcher->answer("http://en.wiki.test/", std::string(kNoLandmark));
  // A clock of the test's, moved on only by the service's own waits and by the test.
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  std::vector<std::chrono::nanoseconds> waits;
  service->now = [&] { return now; };
  // The wait moves the clock on by its own length; otherwise the second request would seem to be
  // sent after 50 ms.
  service->pause = [&](std::chrono::nanoseconds wait) {
    waits.push_back(wait);
    now += wait;
  };
  std::vector<std::chrono::steady_clock::time_point> sent;
  // Notes the time of geocoder requests only, since the gap is measured between those and not from
  // the encyclopedia requests in between.
  fetcher->on_request([&](const std::string& url) {
    if (url.find("/reverse") != std::string::npos) sent.push_back(now);
  });
  ASSERT_TRUE(lookup_place(*service, 1, 1, "en").ok());
  now += std::chrono::milliseconds(50);  // the next look-up comes 50 ms after the first request
  ASSERT_TRUE(lookup_place(*service, 2, 2, "en").ok());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1] - sent[0], std::chrono::milliseconds(200));
  // The first look-up did not wait. The second came 50 ms into a gap of 200 ms and waited for the
  // remaining 150 ms.
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(150)}));
  now += std::chrono::milliseconds(300);  // past the gap: no wait
  ASSERT_TRUE(lookup_place(*service, 3, 3, "en").ok());
  EXPECT_EQ(waits.size(), 1u);
  EXPECT_EQ(service->min_gap, std::chrono::milliseconds(200));
  // Only the default gap is read from this service, so an empty connection and no fetcher will do.
  EXPECT_EQ(GeoService(index::Connection(), nullptr, {}).min_gap, std::chrono::milliseconds(1100));
}

TEST_F(ReverseGeocoding, OnlyTheNewestInteractiveLookUpReachesTheNetwork) {
  fetcher->answer("http://geo.test/reverse", std::string(kParisReverse));
  fetcher->answer("http://en.wiki.test/", std::string(kNoLandmark));
  std::vector<std::future<GeoResult<std::optional<PlaceName>>>> answers;
  {
    // Another look-up holds the network lock while three interactive ones arrive.
    core::MutexLock busy(service->last_request_mutex);
    // Each interactive look-up raises the generation by one. Waiting for i + 1 before starting the
    // next fixes the order of arrival and makes the third the newest. launch::async is needed,
    // because a deferred task would not start before get() and these loops would never end.
    for (int i = 0; i < 3; ++i) {
      answers.push_back(
          std::async(std::launch::async, [this, i] { return lookup_place_latest(*service, i, i, "en"); }));
      while (service->generation.load() != static_cast<std::uint64_t>(i) + 1) std::this_thread::yield();
    }
    // A background look-up waiting beside them is never superseded.
    answers.push_back(std::async(std::launch::async, [this] { return lookup_place(*service, 5, 5, "en"); }));
    while (service->last_request_mutex.waiting() != 4) std::this_thread::yield();
  }
  // The lock is let go only once four look-ups are waiting for it. The first two then find a newer
  // generation than their own and end as superseded without a request.
  for (int i = 0; i < 2; ++i) {
    auto answer = answers[i].get();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind(), GeoError::Kind::Superseded);
  }
  EXPECT_TRUE(answers[2].get().ok());
  EXPECT_TRUE(answers[3].get().ok());
  // Two requests for four look-ups: the newest interactive one and the background one.
  EXPECT_EQ(fetcher->count_containing("/reverse"), 2u);
}

TEST(ParseLocality, Table) {
  struct Case {
    const char* body;
    std::optional<std::string> locality;
  };
  // The locality joins settlement, state and country, leaving out blank values, values that are
  // not strings, and repeats, so Singapore appears once. A blank city gives way to the town, and a
  // village goes before a hamlet. An "error" member means no name even when an address is present.
  const Case cases[] = {
      {R"({"address":{"city":"  ","town":"Springfield","state":"Illinois","country":"United States"}})",
       "Springfield, Illinois, United States"},
      {R"({"address":{"city":"Singapore","state":"Singapore","country":"Singapore"}})", "Singapore"},
      {R"({"address":{"suburb":"Soho","country":"United Kingdom"}})", "Soho, United Kingdom"},
      {R"({"address":{"hamlet":"X","village":"Y"}})", "Y"},
      {R"({"address":{"state":7,"country":"Chile"}})", "Chile"},
      {R"({"error":"Unable to geocode","address":{"city":"A"}})", std::nullopt},
      {R"({"name":"no address"})", std::nullopt},
      {R"({"address":{}})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_locality(c.body), c.locality) << c.body;
}

TEST(ParseLandmark, Table) {
  struct Case {
    const char* body;
    std::optional<std::string> landmark;
  };
  // The nearest title within 150 wins, with 150 itself included, and a tie goes to the first.
  // Blank titles and distances that are not numbers are passed over. Only the last bracketed part
  // is cut, and "(Paris)" stays whole because nothing would be left of it.
  const Case cases[] = {
      {kTowerSearch, "Eiffel Tower"},
      {R"J({"query":{"geosearch":[{"title":"(Paris)","dist":3}]}})J", "(Paris)"},
      {R"J({"query":{"geosearch":[{"title":"Bridge (river) (city)","dist":3}]}})J", "Bridge (river)"},
      {R"({"query":{"geosearch":[{"title":"Far","dist":150.5},{"title":"Edge","dist":150}]}})", "Edge"},
      {R"({"query":{"geosearch":[{"title":"First","dist":9},{"title":"Second","dist":9}]}})", "First"},
      {R"({"query":{"geosearch":[{"title":"  ","dist":1},{"title":"Named","dist":"2"},{"title":"Ok","dist":40}]}})",
       "Ok"},
      {R"({"query":{"geosearch":[]}})", std::nullopt},
      {R"({"query":{}})", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_landmark(c.body), c.landmark) << c.body;
}

}  // namespace
}  // namespace moxel::geo
