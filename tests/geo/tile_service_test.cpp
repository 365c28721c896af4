/*
 * Runs the tile service against a local HTTP server that picks its behaviour from the zoom level
 * in the request path, so one fixture covers good tiles, an error status and several kinds of bad
 * body. Requests go through request_tile or, without a service, straight to fetch_tile. The tests
 * then compare the answer with what lies under the "tiles" folder and with the requests the server
 * saw, which tells a cached answer from a fetched one. The last test uses the fetcher alone, for
 * its size cap, statuses and User-Agent.
 */
#include "geo/tile_service.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "core/files.hpp"
#include "support/framed_png.hpp"
#include "support/http_test_server.hpp"
#include "temp_folder.hpp"

namespace moxel::geo {
namespace {

using moxel::testing::HttpTestServer;
using testing::TempFolder;

// The digits in the middle make each tile's bytes its own, so a mixed-up answer shows: zoom 3, x
// 4, y 2 carries "-tile-bytes342".
std::string png_of(const std::string& middle) { return moxel::testing::framed_png("-tile-bytes" + middle); }

class TileServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The three captures are zoom, x and y. Zooms 5 to 9 are taken by the faults below, so a test
    // that wants a good tile must ask for another zoom.
    server.get(R"(/(\d+)/(\d+)/(\d+)\.png)", [](const httplib::Request& q, httplib::Response& r) {
      if (q.matches[1] == "5") return void(r.status = 404);
      if (q.matches[1] == "6") return r.set_content("", "image/png");
      const std::string tile = png_of(q.matches[1].str() + q.matches[2].str() + q.matches[3].str());
      if (q.matches[1] == "7") return r.set_content("<html><body>Sign in to the network</body></html>", "text/html");
      // The signature stays whole and only the last five bytes go, so a check of the start alone
      // would accept this body.
      if (q.matches[1] == "8") return r.set_content(tile.substr(0, tile.size() - 5), "image/png");
      // A PNG signature is eight bytes long, so this keeps everything but the signature.
      if (q.matches[1] == "9") return r.set_content(tile.substr(8), "image/png");
      r.set_content(tile, "image/png");
    });
    server.start();
  }

  // Turns the callback into a blocking call. The callback holds a reference to the local promise,
  // so this frame has to wait in get() until the answer is set. A request that was never answered
  // would hang the test here, and a second answer would make set_value throw.
  GeoResult<std::string> ask(TileService& service, unsigned z, std::uint32_t x, std::uint32_t y) {
    std::promise<GeoResult<std::string>> answer;
    auto got = answer.get_future();
    request_tile(service, static_cast<std::uint8_t>(z), x, y,
                 [&answer](GeoResult<std::string> png) { answer.set_value(std::move(png)); });
    return got.get();
  }

  // The services are locals of the tests and so are destroyed before these members, which then go
  // in reverse order: fetcher, server, folder.
  TempFolder folder;
  HttpTestServer server;
  std::shared_ptr<GeoFetcher> fetcher = make_geo_agent();
};

// A zoom level has 2^zoom tiles along each side, so zoom 0 has the single tile 0/0, and at zoom 19
// the last index is 524288 - 1 = 524287.
TEST_F(TileServiceTest, RefusesTilesOutOfRangeOnTheCallingThread) {
  auto service = start_tile_service(folder.path() / "tiles", fetcher, server.base(), 2);
  ASSERT_TRUE(service.ok());
  EXPECT_TRUE(tile_in_range(0, 0, 0));
  EXPECT_FALSE(tile_in_range(0, 1, 0));
  EXPECT_TRUE(tile_in_range(19, 524287, 524287));
  EXPECT_FALSE(tile_in_range(19, 524288, 0));
  const std::thread::id caller = std::this_thread::get_id();
  bool answered = false;
  // Here x and y are small enough for zoom 20, so the zoom itself is what gets refused.
  request_tile(**service, 20, 1, 2, [&](const GeoResult<std::string>& png) {
    answered = true;
    EXPECT_EQ(std::this_thread::get_id(), caller);
    ASSERT_FALSE(png.ok());
    EXPECT_EQ(fmt_geo_error(png.error()), "bad tile 20/1/2");
  });
  // Checked without any waiting, so the callback must have run before request_tile returned.
  EXPECT_TRUE(answered);
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(TileServiceTest, FetchesATileOnceAndServesItFromDiskAfterARestart) {
  {
    // The base ends in a slash here and not after the restart. The path seen below must still be
    // "/3/4/2.png", without a doubled slash.
    auto service = start_tile_service(folder.path() / "tiles", fetcher, server.base() + "/", 2);
    auto first = ask(**service, 3, 4, 2);
    ASSERT_TRUE(first.ok()) << fmt_geo_error(first.error());
    EXPECT_EQ(*first, png_of("342"));
    EXPECT_EQ(*ask(**service, 3, 4, 2), png_of("342"));
  }
  // The first service went out of scope with the block above, so this one can only know the tile
  // from the disk.
  auto restarted = start_tile_service(folder.path() / "tiles", fetcher, server.base(), 2);
  EXPECT_EQ(*ask(**restarted, 3, 4, 2), png_of("342"));
  // Three asks were made, two before the restart and one after, and just the first may reach the
  // server.
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].target, "/3/4/2.png");
  EXPECT_EQ(*core::read_file_bytes(folder.path() / "tiles" / "3" / "4" / "2.png"), png_of("342"));
  for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "tiles" / "3" / "4"))
    EXPECT_EQ(entry.path().filename(), "2.png");  // no temporary left behind
}

// The file's presence is not enough for a cache hit. With no bytes in it the tile counts as
// missing, and the fetched one, "211" for 2/1/1, takes its place.
TEST_F(TileServiceTest, AnEmptyStoredTileIsFetchedAgainAndReplaced) {
  std::filesystem::create_directories(folder.path() / "tiles" / "2" / "1");
  std::ofstream(folder.path() / "tiles" / "2" / "1" / "1.png").close();  // an empty file
  auto service = start_tile_service(folder.path() / "tiles", fetcher, server.base(), 1);
  EXPECT_EQ(*ask(**service, 2, 1, 1), png_of("211"));
  EXPECT_EQ(*core::read_file_bytes(folder.path() / "tiles" / "2" / "1" / "1.png"), png_of("211"));
}

TEST_F(TileServiceTest, ServerFailuresAndEmptyBodiesStoreNothing) {
  auto service = start_tile_service(folder.path() / "tiles", fetcher, server.base(), 2);
  auto missing = ask(**service, 5, 1, 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(fmt_geo_error(missing.error()), "network: the server answered with an error (HTTP 404)");
  auto empty = ask(**service, 6, 1, 1);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(fmt_geo_error(empty.error()), "network: empty tile");
  // After the 404 not even the zoom folder may exist. For the empty body only the tile file is
  // checked, so folders made on the way are allowed.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "tiles" / "5"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "tiles" / "6" / "1" / "1.png"));
}

TEST_F(TileServiceTest, OnlyWholePngRepliesAreAnsweredAndStored) {
  // The text goes into the failure messages, since the three cases share one loop and one expected
  // error.
  struct Case {
    unsigned z;
    std::string what;
  } cases[] = {
      {7, "an HTML page sent with 200"}, {8, "a PNG cut off before its end"}, {9, "bytes without the PNG signature"}};
  auto service = start_tile_service(folder.path() / "tiles", fetcher, server.base(), 2);
  for (const auto& c : cases) {
    auto answer = ask(**service, c.z, 1, 1);
    ASSERT_FALSE(answer.ok()) << c.what;
    EXPECT_EQ(fmt_geo_error(answer.error()), "network: the tile server sent no whole PNG") << c.what;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "tiles" / std::to_string(c.z) / "1" / "1.png")) << c.what;
  }
  // Such a reply kept by an earlier version is not served from the cache but fetched again.
  std::filesystem::create_directories(folder.path() / "tiles" / "4" / "3");
  // Unlike the empty file in the earlier test, this one has content, so looking at its size would
  // not be enough to reject it.
  std::ofstream(folder.path() / "tiles" / "4" / "3" / "2.png") << "<html>portal</html>";
  EXPECT_EQ(*ask(**service, 4, 3, 2), png_of("432"));
  EXPECT_EQ(*core::read_file_bytes(folder.path() / "tiles" / "4" / "3" / "2.png"), png_of("432"));
}

// The last argument of fetch_tile marks the request as stale. Tile 1/0/0 is on disk and is still
// answered; 1/1/0 is in range but not stored, so it ends in an error instead of a download. The
// server must see neither.
TEST_F(TileServiceTest, AStaleRequestIsAnsweredFromDiskOrNotAtAll) {
  std::filesystem::create_directories(folder.path() / "tiles" / "1" / "0");
  std::ofstream(folder.path() / "tiles" / "1" / "0" / "0.png") << png_of("stored");
  EXPECT_EQ(*fetch_tile(folder.path() / "tiles", *fetcher, server.base(), 1, 0, 0, true), png_of("stored"));
  auto stale = fetch_tile(folder.path() / "tiles", *fetcher, server.base(), 1, 1, 0, true);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(fmt_geo_error(stale.error()), "network: tile request went stale");
  EXPECT_TRUE(server.seen().empty());
}

// Tile 1/0/0 is valid and the server would serve it, so the refusal comes from stop() alone. The
// callback must still be called after stopping, or ask() would wait forever.
TEST_F(TileServiceTest, AStoppedServiceRefusesAtOnce) {
  auto service = start_tile_service(folder.path() / "tiles", fetcher, server.base(), 2);
  (*service)->stop();
  auto refused = ask(**service, 1, 0, 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(fmt_geo_error(refused.error()), "io: tile service stopped");
}

TEST(GeoFetcher, BodiesStatusesAndTheAnswerCap) {
  HttpTestServer server;
  server.get("/big", [](const httplib::Request&, httplib::Response& r) {
    // One byte past the answer cap, on purpose.
    r.set_content(std::string(8'388'609, 'b'), "application/octet-stream");  // NOLINT(bugprone-string-constructor)
  });
  server.get("/gone", [](const httplib::Request&, httplib::Response& r) { r.status = 410; });
  server.start();
  auto fetcher = make_geo_agent();
  // The capped body goes to the patient agent: a sanitized build on a loaded machine can take
  // longer than the quick one's few seconds over eight megabytes.
  auto big = fetcher->fetch_long(server.base() + "/big");
  ASSERT_TRUE(big.ok()) << fmt_geo_error(big.error());
  // The cap is 8 * 1024 * 1024 = 8388608 bytes. A longer body is cut there and still counts as a
  // success, so callers get no error for the missing rest.
  EXPECT_EQ(big->size(), 8'388'608u);
  auto gone = fetcher->fetch(server.base() + "/gone");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().kind(), GeoError::Kind::Network);
  // The first request seen is the one for /big, so this checks the header that fetch_long sends.
  EXPECT_EQ(server.seen()[0].headers.find("User-Agent")->second, std::string(kGeoUserAgent));
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. It pins the version text, so it has to change along with the constant.
  EXPECT_EQ(std::string(kGeoUserAgent).rfind("Moxel/0.3.1 (+", 0), 0u);
}

}  // namespace
}  // namespace moxel::geo
