// The trip and place commands through the dispatch handler, and the tile route, over a library of
// rows and a loopback server standing in for the map services.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "test_services.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "app/runtime/media_route.hpp"
#include "app/media/tile_route.hpp"
#include "core/calendar.hpp"
#include "geo/geo_service.hpp"
#include "index/sqlite.hpp"
#include "index/undo/undo_journal.hpp"
#include "handler_calls.hpp"
#include "library_test_state.hpp"
#include "support/framed_png.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app::dispatch {
namespace {

using moxel::testing::HttpTestServer;
using nlohmann::json;

// A day count from 1970-01-01, here 18081. Multiplied by 86400 it gives the second that starts the
// day, 1562198400.
const std::int64_t kJuly4 = core::days_from_civil(2019, 7, 4);
// A piece of a JSON object without braces, so each test can splice in its own keys; the caller
// adds the comma between them.
constexpr const char* kHome = R"("homeLat":52.0,"homeLon":5.0,"radiusKm":50)";

using command_testing::call;

// Each test gets a library in a temporary folder, with the place lookups and the tile service both
// pointed at one loopback server. Commands go in through handler_, while tile() takes the media
// route; both find their services through slot_. Undo labels are collected in labels_ as the
// library reports them.
class PlaceCommandsTest : public ::testing::Test {
 protected:
  // The order matters: the server is started before its base and port go into the addresses, and
  // both map services are put in state_ before slot_ and the handler are made from it.
  void SetUp() override {
    index::set_undo_journal_installer(index::undo_journal_installer());
    server_.get("/reverse", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(R"({"address":{"city":"Paris","state":"Île-de-France","country":"France"}})", "application/json");
    });
    server_.get("/w/api.php", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(R"({"query":{"geosearch":[{"title":"Eiffel Tower","dist":10}]}})", "application/json");
    });
    // Each tile's body carries its own request path, so a test can tell which tile it received.
    // Zoom 7 is set aside for the failure case and answers 500.
    server_.get(R"(/(\d+)/(\d+)/(\d+)\.png)", [](const httplib::Request& q, httplib::Response& r) {
      if (q.matches[1] == "7") return void(r.status = 500);
      r.set_content(moxel::testing::framed_png("png-" + q.matches[0].str()), "image/png");
    });
    server_.start();
    state_ = library_test_state(dir_);
    ASSERT_NE(state_, nullptr);
    index::set_undo_listener(*state_->library, [this](const index::UndoEvent& e) { labels_.push_back(e.label); });
    auto cache = geo::open_geo_cache(dir_ / "places.db");
    ASSERT_TRUE(cache.ok());
    // The third address is a pattern whose {lang} becomes part of the host name. The lookup test
    // tells that request from the others by its Host header, en.localhost.
    const geo::GeoAddresses addresses{server_.base(), server_.base(),
                                      "http://{lang}.localhost:" + std::to_string(server_.port())};
    auto fetcher = geo::make_geo_agent();
    state_->geo_service = std::make_shared<geo::GeoService>(std::move(cache).value(), fetcher, addresses);
    state_->geo_service->min_gap = std::chrono::milliseconds(1);
    auto tiles = geo::start_tile_service(dir_ / "tiles", fetcher, addresses.tiles, 2);
    ASSERT_TRUE(tiles.ok());
    state_->tile_service = *tiles;
    provide_state_services(slot_, state_);
    handler_ = make_dispatch_handler(slot_);
    // The first folder in a new library gets id 1, which photo() writes as its folder_id.
    sql("INSERT INTO folders(path, kind) VALUES ('/pics', 'library')");
  }
  // The tile route test stops the tile service itself, so stop() has to accept a second call here.
  void TearDown() override {
    handler_.reset();
    state_->tile_service->stop();
  }

  // The guard is given back on return, before the test sends its next command. A failed ASSERT
  // leaves only this helper, and the calling test carries on.
  void sql(const std::string& text) {
    index::ConnectionGuard guard(*state_->library);
    auto done = guard->execute_batch(text);
    ASSERT_TRUE(done.ok()) << text << ": " << done.error().detail();
  }
  // The running number gives every row its own path. An absent coordinate or camera is stored as
  // null, and a row of kind 1 is counted as a video in the trip lists.
  void photo(std::int64_t taken_at, std::optional<double> lat, std::optional<double> lon, int kind = 0,
             const std::optional<std::string>& camera = {}) {
    index::ConnectionGuard guard(*state_->library);
    const std::string path = "/pics/" + std::to_string(++photos_) + ".jpg";
    ASSERT_TRUE(
        guard
            ->execute("INSERT INTO photos(folder_id, path, size, mtime, taken_at, gps_lat, gps_lon, kind, camera) "
                      "VALUES (1, ?1, 100, 1000, ?2, ?3, ?4, ?5, ?6)",
                      {path, taken_at, lat, lon, kind, camera})
            .ok());
  }
  // Rome has one photo at 10:00 on each of 4, 5 and 6 July, plus a video on the 5th. The four home
  // photos fall on 4 to 7 June, about 1.3 km from the point in kHome and so well inside its 50 km
  // radius.
  void rome_trip() {
    for (int d = 0; d < 3; ++d) photo((kJuly4 + d) * 86400 + 36000, 41.9, 12.5);
    photo((kJuly4 + 1) * 86400 + 40000, 41.9, 12.5, 1);
    for (int d = 0; d < 4; ++d) photo((kJuly4 - 30 + d) * 86400, 52.01, 5.01);
  }
  json answer_json(const std::string& name, const std::string& body) {
    auto answer = call(*handler_, name, body);
    EXPECT_EQ(answer.status, 200) << name << " " << answer.json;
    return json::parse(answer.json);
  }
  // Sends one request through a route table that holds only the tile route. The responder is moved
  // into the route, and the reply comes back through answer.
  int tile(const std::string& path, platform::MediaResponse* out = nullptr) {
    MediaRoutes routes;
    add_tile_route(routes);
    auto [responder, answer] = platform::make_media_responder();
    route_media_request(
        routes, [this] { return route_services(slot_); }, MediaRequest{path, std::nullopt, {}}, std::move(responder));
    auto response = answer.get();
    if (out) *out = response;
    return response.status;
  }

  // Members are built in this order, so temp_ has to stand before dir_, which takes its path. They
  // are destroyed in reverse, so temp_ goes last.
  test_support::TempFolder temp_{"places"};
  std::filesystem::path dir_ = temp_.path();
  HttpTestServer server_;
  std::shared_ptr<TestServices> state_;
  Services slot_;
  std::shared_ptr<CommandHandler> handler_;
  std::vector<std::string> labels_;
  int photos_ = 0;
};

TEST_F(PlaceCommandsTest, ListsTheRomeTripAndNamesItUndoably) {
  rome_trip();
  const std::string args = std::string("{") + kHome + R"(,"minNights":1})";
  json trips = answer_json("list_trips", args);
  ASSERT_EQ(trips.size(), 1u);
  // The end of the range is exclusive: until is midnight after the last day, 7 July, though end
  // reads 2019-07-06. Three days make two nights, and the June photos near home form no trip.
  EXPECT_EQ(trips[0].dump(),
            json::parse(R"({"start":"2019-07-04","end":"2019-07-06","since":)" + std::to_string(kJuly4 * 86400) +
                        R"(,"until":)" + std::to_string((kJuly4 + 3) * 86400) +
                        R"(,"nights":2,"days":3,"photos":3,"videos":1,"name":null})")
                .dump());
  const std::string range =
      R"("since":)" + std::to_string(kJuly4 * 86400) + R"(,"until":)" + std::to_string((kJuly4 + 3) * 86400);
  // Spaces around a name are trimmed. A name of spaces alone clears the stored one, which then
  // lists as null and gets an undo label of its own.
  EXPECT_EQ(call(*handler_, "rename_trip", "{" + range + R"(,"name":"  Roman holiday "})").json, "null");
  EXPECT_EQ(answer_json("list_trips", args)[0]["name"], "Roman holiday");
  EXPECT_EQ(call(*handler_, "rename_trip", "{" + range + R"(,"name":"   "})").json, "null");
  EXPECT_TRUE(answer_json("list_trips", args)[0]["name"].is_null());
  EXPECT_EQ(labels_, (std::vector<std::string>{"Named a trip Roman holiday", "Cleared a trip's name"}));
  // Undo takes back the latest step, the clearing, so the name given before it returns.
  EXPECT_EQ(call(*handler_, "undo").status, 200);
  EXPECT_EQ(answer_json("list_trips", args)[0]["name"], "Roman holiday");
}

// A range that ends on the day it starts still holds that day: a second name replaces the first,
// where the insert once met the name it had not deleted.
TEST_F(PlaceCommandsTest, RenamingWithinOneDayReplacesThatDaysName) {
  // The second range ends ten seconds before it starts, yet both ends lie on 4 July. Every range
  // here must store its name under the day of since: day 0 for the first, 18081 for the others.
  for (const auto& [since, until] : {std::pair<std::int64_t, std::int64_t>{0, 1},
                                     {kJuly4 * 86400 + 10, kJuly4 * 86400},
                                     {kJuly4 * 86400, kJuly4 * 86400 + 3600}}) {
    const std::string range = R"("since":)" + std::to_string(since) + R"(,"until":)" + std::to_string(until);
    for (const char* name : {"a", "b"})
      EXPECT_EQ(call(*handler_, "rename_trip", "{" + range + R"(,"name":")" + name + "\"}").json, "null") << range;
    index::ConnectionGuard guard(*state_->library);
    // group_concat joins all names kept for the day, so a leftover first name would show as both
    // names and not just b.
    auto names = index::query_optional_text(*guard, "SELECT group_concat(name) FROM trip_names WHERE start_day = ?1",
                                            {since / 86400});
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(*names, std::optional<std::string>("b")) << range;
  }
}

TEST_F(PlaceCommandsTest, AFailedRenameKeepsTheOldName) {
  rome_trip();
  const std::string range =
      R"("since":)" + std::to_string(kJuly4 * 86400) + R"(,"until":)" + std::to_string((kJuly4 + 3) * 86400);
  ASSERT_EQ(call(*handler_, "rename_trip", "{" + range + R"(,"name":"Rome"})").status, 200);
  // The trigger refuses inserts only. If the rename has already removed the old name, that removal
  // must be rolled back too, or Rome would be missing from the list below. The answer carries a
  // general message, not the trigger's own text.
  sql("CREATE TRIGGER refuse_names BEFORE INSERT ON trip_names BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto refused = call(*handler_, "rename_trip", "{" + range + R"(,"name":"Lazio"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json, "\"Moxel had a problem with its photo library data.\"");
  EXPECT_EQ(answer_json("list_trips", std::string("{") + kHome + R"(,"minNights":1})")[0]["name"], "Rome");
}

TEST_F(PlaceCommandsTest, RouteHomeGuessAndArgumentChecks) {
  EXPECT_EQ(call(*handler_, "suggest_home").json, "null");
  EXPECT_EQ(call(*handler_, "list_trips", std::string("{") + kHome + R"(,"minNights":0})").json, "[]");
  rome_trip();
  // Taken at 13:53:20 on 5 July, after that day's Rome items and before the photo of the 6th. The
  // route therefore runs Rome, Paris, Rome, and the path names stop 0 twice instead of adding a
  // third stop. Rome's four items are its three photos and the video.
  photo((kJuly4 + 1) * 86400 + 50000, 48.86, 2.35);
  json route = answer_json("trip_route", R"({"since":)" + std::to_string(kJuly4 * 86400) + R"(,"until":)" +
                                             std::to_string((kJuly4 + 3) * 86400) + "," + kHome + R"(,"stopKm":25})");
  ASSERT_EQ(route["stops"].size(), 2u);
  EXPECT_EQ(route["path"].dump(), "[0,1,0]");
  EXPECT_EQ(route["stops"][0]["items"], 4);
  json empty = answer_json("trip_route", R"({"since":5,"until":5,)" + std::string(kHome) + R"(,"stopKm":25})");
  EXPECT_EQ(empty.dump(), R"({"path":[],"stops":[]})");

  // Rome and home hold four items each, so a count of items would tie; the days decide.
  json home = answer_json("suggest_home", "{}");
  ASSERT_TRUE(home.is_array());
  EXPECT_NEAR(home[0].get<double>(), 52.01, 1e-9);  // four days at home against three in Rome

  // Zero nights was accepted above, so the lower bound is 0. The refusal must name the argument at
  // fault.
  for (const char* bad : {R"("minNights":-1)", R"("minNights":1.5)"}) {
    auto refused = call(*handler_, "list_trips", std::string("{") + kHome + "," + bad + "}");
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_NE(refused.json.find("minNights"), std::string::npos) << refused.json;
  }
  EXPECT_EQ(call(*handler_, "list_trips", R"({"homeLat":52,"homeLon":5,"radiusKm":50,"minNights":1})").status, 200);
}

// Both points round to 48.8584,2.2945, and cache keys hold four decimals, as the key at the end of
// this test shows. The second call therefore adds no request: the two seen are the address and the
// landmark lookup of the first.
TEST_F(PlaceCommandsTest, PlaceForAsksOnceThenAnswersFromTheCache) {
  const std::string args = R"({"lat":48.85841,"lon":2.29451,"lang":"en"})";
  json place = answer_json("place_for", args);
  EXPECT_EQ(place.dump(), R"({"landmark":"Eiffel Tower","locality":"Paris, Île-de-France, France"})");
  EXPECT_EQ(answer_json("place_for", R"({"lat":48.85844,"lon":2.29449,"lang":"en","background":true})"), place);
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target,
            "/reverse?format=jsonv2&lat=48.85841&lon=2.29451&zoom=14&addressdetails=1&accept-language=en");
  EXPECT_EQ(seen[1].headers.find("Host")->second, "en.localhost:" + std::to_string(server_.port()));
  // A latitude beyond 90 is a valid number with no place, so the answer is null; text in its place
  // is an argument error.
  EXPECT_EQ(call(*handler_, "place_for", R"({"lat":95,"lon":0,"lang":"en"})").json, "null");
  EXPECT_EQ(call(*handler_, "place_for", R"({"lat":"north","lon":0,"lang":"en"})").status, 400);

  // This point has not been asked for before, so it needs the network. The failure must not be
  // cached as an empty place, or later calls would never ask again.
  server_.stop();
  auto down = call(*handler_, "place_for", R"({"lat":10,"lon":10,"lang":"en"})");
  EXPECT_EQ(down.status, 400);
  EXPECT_TRUE(json::parse(down.json).get<std::string>().starts_with("network: ")) << down.json;
  core::MutexLock lock(state_->geo_service->cache_mutex);
  EXPECT_TRUE(
      std::holds_alternative<geo::NotCached>(*geo::cache_get_place(state_->geo_service->cache, "10.0000,10.0000|en")));
}

// The text +3 reads as 3, so both paths mean the same tile and the server is asked once.
TEST_F(PlaceCommandsTest, TheTileRouteFetchesOnceAndAnswersWithItsHeaders) {
  platform::MediaResponse first, second;
  EXPECT_EQ(tile("/tile/3/4/2", &first), 200);
  EXPECT_EQ(tile("/tile/+3/4/2", &second), 200);
  EXPECT_NE(first.body.find("png-/3/4/2.png"), std::string::npos);
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(first.headers, (std::vector<std::pair<std::string, std::string>>{
                               {"Content-Type", "image/png"}, {"Cache-Control", "public, max-age=86400"}}));
  EXPECT_EQ(server_.count_starting("/3/4/2.png"), 1u);
  // Zoom 19 has 2^19 = 524288 columns, numbered from 0, so 524288 is one too many. Zoom 256 would
  // turn into 0 if cut to eight bits, and 0/0/0 is a real tile.
  for (const char* refused : {"/tile/20/1/2", "/tile/19/524288/0", "/tile/256/0/0", "/tile/3/4/2.png", "/tile/3/4",
                              "/tile/a/1/1", "/tile/1/-1/0"})
    EXPECT_EQ(tile(refused), 404) << refused;
  EXPECT_EQ(tile("/tile/7/1/1"), 502);
  // Only 3/4/2 and 7/1/1 reached the server; the refused paths were turned away before a fetch.
  EXPECT_EQ(server_.seen().size(), 2u);
  state_->tile_service->stop();
  // A tile not fetched before is asked for after the stop, so no stored copy can answer; the
  // request must still end, with 502.
  EXPECT_EQ(tile("/tile/3/4/3"), 502);
}

}  // namespace
}  // namespace moxel::app::dispatch
