// The find commands through the dispatch handler: people and places before a plan (with a loopback
// geocoder), the estimate, the cancel and the busy rule; and the pure matching rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "test_services.hpp"
#include "../library_test_state.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "app/find/find_results.hpp"
#include "app/find/find_session.hpp"
#include "geo/geo_service.hpp"
#include "index/sqlite.hpp"
#include "handler_calls.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

using moxel::testing::HttpTestServer;
using nlohmann::json;

using dispatch::command_testing::call;

// Two areas called Rome: the city, a square box with a triangle outline, and a smaller one in
// the same box with the same label; and a village far away.
constexpr const char* kRomeAreas = R"([
 {"osm_type":"relation","osm_id":1,"name":"Rome","display_name":"Rome, Lazio, Italy","addresstype":"city",
  "importance":0.9,"boundingbox":["41.0","42.0","12.0","13.0"],
  "geojson":{"type":"Polygon","coordinates":[[[12.0,41.0],[13.0,41.0],[12.0,42.0],[12.0,41.0]]]}},
 {"osm_type":"node","osm_id":2,"name":"Rome","display_name":"rome, lazio, italy ","addresstype":"suburb",
  "importance":0.5,"boundingbox":["41.0","42.0","12.0","13.0"]},
 {"osm_type":"relation","osm_id":3,"name":"Rome","display_name":"Rome, Georgia, United States","addresstype":"town",
  "importance":0.4,"boundingbox":["34.2","34.3","-85.2","-85.1"]}
])";

class FindCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.get("/search", [](const httplib::Request& q, httplib::Response& r) {
      r.set_content(q.get_param_value("q") == "Rome" ? kRomeAreas : "[]", "application/json");
    });
    server_.start();
    state_ = dispatch::library_test_state(dir_);
    ASSERT_NE(state_, nullptr);
    auto cache = geo::open_geo_cache(dir_ / "places.db");
    ASSERT_TRUE(cache.ok());
    const geo::GeoAddresses addresses{server_.base(), server_.base(), server_.base()};
    state_->geo_service = std::make_shared<geo::GeoService>(std::move(cache).value(), geo::make_geo_agent(), addresses);
    state_->geo_service->min_gap = std::chrono::milliseconds(1);
    session_ = std::make_shared<FindSession>();
    places_ = std::make_shared<RememberedPlaces>();
    slot_.provide<FindSession>(session_);
    slot_.provide<RememberedPlaces>(places_);
    provide_state_services(slot_, state_);
    handler_ = dispatch::make_dispatch_handler(slot_);
    sql("INSERT INTO folders(path, kind) VALUES ('/pics', 'library')");
  }
  void TearDown() override { handler_.reset(); }
  void sql(const std::string& text) {
    index::ConnectionGuard guard(*state_->library);
    ASSERT_TRUE(guard->execute_batch(text).ok()) << text;
  }
  std::int64_t photo(std::int64_t taken, std::optional<double> lat, std::optional<double> lon, int kind = 0) {
    index::ConnectionGuard guard(*state_->library);
    EXPECT_TRUE(guard
                    ->execute("INSERT INTO photos(folder_id, path, size, mtime, taken_at, gps_lat, gps_lon, kind) "
                              "VALUES (1, ?1, 1, 1, ?2, ?3, ?4, ?5)",
                              {"/pics/" + std::to_string(taken), taken, lat, lon, kind})
                    .ok());
    return guard->last_insert_rowid();
  }

  test_support::TempFolder temp_{"findcmd"};
  std::filesystem::path dir_ = temp_.path();
  HttpTestServer server_;
  std::shared_ptr<TestServices> state_;
  std::shared_ptr<FindSession> session_;
  std::shared_ptr<RememberedPlaces> places_;
  Services slot_;
  std::shared_ptr<CommandHandler> handler_;
};

TEST_F(FindCommandsTest, APlaceIsCountedByItsOutlineRememberedAndNarrowsThePlan) {
  const auto inside = photo(30, 41.2, 12.2);
  photo(20, 41.9, 12.9);  // in the box, outside the triangle
  photo(10, std::nullopt, std::nullopt);
  const auto video = photo(5, 41.1, 12.1, 1);

  // Before any place was answered the plan's key is not remembered.
  EXPECT_EQ(call(*handler_, "find_prepare", R"({"plan":{"people":[],"places":["relation/1"]}})").json,
            "\"That place is no longer remembered. Ask again and choose it again.\"");

  const auto places = call(*handler_, "find_places", R"({"query":"Rome","lang":"en"})");
  ASSERT_EQ(places.status, 200) << places.json;
  // The two areas labelled alike merge at the first one's place, keeping the bigger count (the
  // box-only one counts both points inside its box).
  EXPECT_EQ(json::parse(places.json), json::parse(R"([
    {"key":"node/2","name":"Rome","label":"rome, lazio, italy ","kind":"suburb","photos":3},
    {"key":"relation/3","name":"Rome","label":"Rome, Georgia, United States","kind":"town","photos":0}])"));
  ASSERT_EQ(call(*handler_, "find_places", R"({"query":"Rome","lang":"en"})").status, 200);

  auto estimate = call(*handler_, "find_prepare", R"({"plan":{"people":[],"places":["node/2","relation/3"]}})");
  EXPECT_EQ(estimate.json, R"({"narrowed":3,"pictures":2,"secs_per_picture":0.4})");
  // A query of blanks finds nothing and remembers nothing.
  EXPECT_EQ(call(*handler_, "find_places", R"({"query":"   ","lang":"en"})").json, "[]");

  // The outline itself decides where an area has one.
  geo::AreaOutline triangle;
  triangle.polygons = {geo::GeoPolygon{geo::GeoRing{{12.0, 41.0}, {13.0, 41.0}, {12.0, 42.0}, {12.0, 41.0}}}};
  triangle.south = 41.0, triangle.north = 42.0, triangle.west = 12.0, triangle.east = 13.0;
  places_->remember({{"relation/1", triangle}});
  auto candidates =
      find_place_choice(*state_->library, places_->clone(), FindPlan{{}, {}, {}, {"relation/1", "node/2"}, {}});
  ASSERT_TRUE(candidates.ok());
  EXPECT_EQ(*candidates, (std::vector<std::int64_t>{inside, video, 2}));
}

TEST_F(FindCommandsTest, AStoppedGeocoderAnswersTheNetworkSentenceAndRemembersNothing) {
  server_.stop();
  const auto answer = call(*handler_, "find_places", R"({"query":"Paris","lang":"en"})");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(json::parse(answer.json).get<std::string>(),
            "Moxel can't reach OpenStreetMap to find \"Paris\". Check your internet connection and try again.");
  EXPECT_TRUE(places_->clone().empty());
}

// A places cache that cannot be written is an Io failure, which the sentence names as such.
TEST_F(FindCommandsTest, AFailingPlacesCacheIsNamedInTheSentence) {
  {
    auto other = index::Connection::open((dir_ / "places.db").string(), 0x6);  // read-write, create
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other->execute_batch("DROP TABLE searches; DROP TABLE places;").ok());
  }
  const auto answer = call(*handler_, "find_places", R"({"query":"Rome","lang":"en"})");
  EXPECT_EQ(answer.status, 400);
  const auto sentence = json::parse(answer.json).get<std::string>();
  EXPECT_EQ(sentence.rfind("Moxel couldn't look up \"Rome\": io: ", 0), 0u) << sentence;
  EXPECT_EQ(sentence.back(), '.');
  EXPECT_TRUE(places_->clone().empty());
}

TEST_F(FindCommandsTest, AFreshLibraryEstimatesAtTheStartingSpeedAndCancelForgetsItself) {
  photo(1, {}, {});
  photo(2, {}, {}, 1);
  EXPECT_EQ(call(*handler_, "find_prepare", R"({"plan":{"from":null,"people":[],"places":[],"contents":"dogs"}})").json,
            R"({"narrowed":2,"pictures":1,"secs_per_picture":0.4})");
  EXPECT_EQ(call(*handler_, "find_cancel").json, "null");
  // The next run clears the cancel: a plain run shows every candidate.
  const auto run = call(*handler_, "find_run", R"({"plan":{"people":[],"places":[]},"limit":null})");
  EXPECT_EQ(run.json, R"({"narrowed":2,"looked_at":0,"shown":2,"unchecked":0,"left_out":0,"stopped":false,"run":1})");
  EXPECT_EQ(call(*handler_, "find_show", R"({"run":1})").json, "2");
  EXPECT_EQ(call(*handler_, "find_show", R"({"run":-1})").status, 400);
  EXPECT_EQ(call(*handler_, "find_prepare", R"({"plan":{"people":[]}})").status, 400);

  // While a run is under way another is refused and the first is not disturbed.
  session_->running.store(true);
  EXPECT_EQ(call(*handler_, "find_run", R"({"plan":{"people":[],"places":[]}})").json,
            "\"Another search is already running.\"");
  EXPECT_TRUE(session_->running.load());
  EXPECT_EQ(session_->latest_run.load(), 1u);
  session_->running.store(false);
  // A described run without the model answers its sentence and frees the busy flag.
  EXPECT_EQ(call(*handler_, "find_run", R"({"plan":{"people":[],"places":[],"contents":"dogs"}})").json,
            "\"The search model is not ready yet.\"");
  EXPECT_FALSE(session_->running.load());
}

TEST_F(FindCommandsTest, PeopleAreOfferedByExactThenLooseNames) {
  sql("INSERT INTO people(id, name, centroid) VALUES (1, 'Dan Anders', x''), (2, 'Anna Berg', x''), (3, 'Anna', x'')");
  const auto answer = call(*handler_, "find_people", R"({"names":[" anna ","an","Zed"],"exact":false})");
  EXPECT_EQ(json::parse(answer.json), json::parse(R"([
    {"asked":"anna","options":[{"id":3,"name":"Anna","photos":0}]},
    {"asked":"an","options":[{"id":3,"name":"Anna","photos":0},{"id":2,"name":"Anna Berg","photos":0},
                            {"id":1,"name":"Dan Anders","photos":0}]},
    {"asked":"Zed","options":[]}])"));
  EXPECT_EQ(call(*handler_, "find_people", R"({"names":["an"],"exact":true})").json,
            R"([{"asked":"an","options":[]}])");
  EXPECT_EQ(call(*handler_, "find_people", R"({"names":[],"exact":false})").json, "[]");
  EXPECT_EQ(call(*handler_, "find_people", R"({"names":["anna b"],"exact":false})").json,
            R"([{"asked":"anna b","options":[]}])");
  // The flag is the caller's choice to make; leaving it out is an argument error, not "loose".
  for (const char* body : {R"({"names":["an"]})", R"({"names":["an"],"exact":null})"}) {
    const auto refused = call(*handler_, "find_people", body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.json.rfind("\"invalid args `exact` for command `find_people`: ", 0), 0u) << refused.json;
  }
}

TEST(MergeFoundPlaces, EqualLabelsKeepTheFirstPlaceAndTheMostPhotos) {
  const auto area = [](std::string key, std::string label, std::uint64_t photos) {
    return CountedArea{FoundPlace{std::move(key), "n", std::move(label), "city", photos}, {}};
  };
  auto merged =
      merge_found_places({area("a", "Paris", 1), area("b", "Lyon", 0), area("c", " paris", 4), area("d", "PARIS ", 4)});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].place.key, "c");
  EXPECT_EQ(merged[1].place.key, "b");
}

}  // namespace
}  // namespace moxel::app
