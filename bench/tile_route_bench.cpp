// Map tiles served from the tile cache over loopback, side by side with the grid route's cached
// thumbnails in the same run (goal: at least 0.8 of the grid figure), and place look-ups answered
// from the places cache for 10,000 distinct positions (goal: median under 0.2 ms).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/media_route.hpp"
#include "app/shell/setup.hpp"
#include "app/shell/shell_context.hpp"
#include "geo/geo_service.hpp"
#include "image/jpeg_copies.hpp"
#include "index/library_folders.hpp"
#include "index/scan/scan_records.hpp"
#include "loopback_client.hpp"
#include "support/framed_png.hpp"
#include "platform/local_server.hpp"
#include "support/environment.hpp"
#include "support/library_folders.hpp"
#include "support/offline_model_table.hpp"

namespace {

using namespace moxel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::Connection;

// Each route gets this many different requests, and the tile coordinates below are worked out from
// the item number.
constexpr int kItems = 200;
constexpr int kConnections = 8;
// Eight connections times 4000 gives 32,000 timed requests for each route, or twenty turns through
// the 200 items on every connection.
constexpr int kRequestsPerConnection = 4000;
constexpr int kPositions = 10'000;

class NullSink final : public app::EventSink {
 public:
  // Set-up needs somewhere to send events; dropping them here keeps event handling out of the
  // timings.
  void emit(std::string_view, const std::string&) override {}
};

// Requests per second of `requests` asked round-robin over keep-alive connections; negative when
// one failed.
double requests_per_second(std::uint16_t port, const std::vector<std::string>& requests) {
  {
    // Every request is asked once before the clock starts, so the timed part measures repeated
    // requests and not the first one for each file. A request that fails here ends the measurement
    // early. The inner block ends this connection's life before the clients open theirs.
    Connection warm(port);
    for (const auto& request : requests)
      if (warm.get(request) != 200) return -1;
  }
  // All client threads count into these two, hence the atomics; they are read after the joins,
  // when the totals are final.
  std::atomic<long> served{0}, failed{0};
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  clients.reserve(kConnections);
  for (int c = 0; c < kConnections; ++c)
    clients.emplace_back([&, c] {
      Connection connection(port);
      for (int i = 0; i < kRequestsPerConnection; ++i) {
        // The offset of 31 starts the connections at different items, so they do not ask for the
        // same file in step: connection 1 begins at item 31, and connection 7 at 217 % 200 = 17.
        // The list must not be empty, as its size is the divisor.
        if (connection.get(requests[static_cast<std::size_t>(c * 31 + i) % requests.size()]) == 200) ++served;
        else ++failed;
      }
    });
  for (auto& client : clients) client.join();
  // A single failure voids the figure, since error answers may cost less than real ones and would
  // flatter the rate.
  if (failed.load() > 0) return -1;
  return static_cast<double>(served.load()) / std::chrono::duration<double>(Clock::now() - start).count();
}

// The whole request is built once, ahead of the timing. It carries the server's own port and
// token, so main calls this after the server has started.
std::string request_line(const std::string& path, const platform::LocalServer& server) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
         "\r\nX-Moxel-Token: " + server.token() + "\r\n\r\n";
}

}  // namespace

int main() {
  // The process id keeps runs at the same time out of each other's folders, and the removal clears
  // what an earlier process with the same id left behind.
  const fs::path root = fs::temp_directory_path() / ("moxel-tile-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "photos");
  fs::create_directories(root / "ui");

  // The program's models are missing at once, as offline, rather than fetched from their hosts:
  // set-up takes the table from the setting's stand-in.
  test_support::write_offline_model_table(root / "models.txt");
  test_support::set_environment("MOXEL_MODEL_TABLE", (root / "models.txt").c_str());
  // Set-up fills this through the pointer it is given, and the media handler reads it for each
  // request. It is declared before the server, so it is destroyed after it.
  app::Services slot;
  auto services = app::setup_app({root / "data", false, std::make_shared<NullSink>(), &slot});
  if (!services.ok()) {
    std::fprintf(stderr, "set-up failed: %s\n", services.error().detail().c_str());
    return 1;
  }
  auto state = std::get<0>(app::services_of<const app::LibraryService>(slot).value());
  auto folder = test_support::add_library_folder(*state->library, (root / "photos").string());
  if (!folder.ok()) return 1;

  image::DecodedPicture picture;
  picture.width = 640;
  picture.height = 480;
  picture.samples.resize(std::size_t{640} * 480 * 3);
  // A repeating pattern from 0 to 250 (samples 0, 1, 35 and 36 are 0, 7, 245 and 1) gives the
  // encoder detail to store; a flat picture would shrink to a far smaller file.
  for (std::size_t i = 0; i < picture.samples.size(); ++i) picture.samples[i] = static_cast<std::uint8_t>(i * 7 % 251);
  auto jpeg = image::encode_jpeg(picture);
  if (!jpeg.ok()) return 1;

  app::MediaRoutes routes = app::make_media_routes(app::ShellContext{});
  platform::LocalServerOptions options;
  options.front_end_folder = root / "ui";
  options.worker_threads = 16;
  platform::LocalServer server(
      options,
      [](const platform::IpcCall&) {
        // The benchmark sends no IPC calls, so this handler has a fixed answer.
        return platform::IpcAnswer{404, "\"none\""};
      },
      [&](platform::MediaRequest request, platform::MediaResponder respond) {
        // The handler holds routes and slot by reference; both are declared before the server and
        // so outlive it.
        app::route_media_request(
            routes, [&] { return app::route_services(slot); }, std::move(request), std::move(respond));
      });
  if (!server.start().ok()) return 1;

  std::vector<std::string> grid_requests, tile_requests;
  // A grid thumbnail (about 15 KB) and a map tile are served alike: both are files read whole. The
  // cache serves only whole PNGs (signature to IEND); anything else would be fetched again.
  const std::string tile_bytes = moxel::testing::framed_png(std::string(jpeg->size() / 2, 't'));
  for (int i = 0; i < kItems; ++i) {
    const fs::path file = root / "photos" / ("p" + std::to_string(i) + ".jpg");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the photo is recorded and requested.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    index::MediaFacts facts;
    facts.width = 640;
    facts.height = 480;
    auto id = index::upsert_photo(*state->library, *folder, file.string(), static_cast<std::int64_t>(jpeg->size()),
                                  1'700'000'000'000 + i, facts, std::nullopt);
    if (!id.ok()) return 1;
    grid_requests.push_back(request_line("/moxel/grid/" + std::to_string(*id) + "?v=1-2", server));
    // Sixteen columns give every item its own tile: item 37 has x = 5 and y = 2, so its file is
    // data/tiles/12/5/2.png and its request asks for /moxel/tile/12/5/2. The two must agree, or
    // the tile would not be found in the cache.
    const int x = i % 16, y = i / 16;
    const fs::path tile = root / "data" / "tiles" / "12" / std::to_string(x) / (std::to_string(y) + ".png");
    fs::create_directories(tile.parent_path());
    std::ofstream(tile, std::ios::binary) << tile_bytes;
    tile_requests.push_back(request_line("/moxel/tile/12/" + std::to_string(x) + "/" + std::to_string(y), server));
  }

  const double grid = requests_per_second(server.port(), grid_requests);
  const double tiles = requests_per_second(server.port(), tile_requests);
  // Stopped before the place look-ups, so that the server's threads take no time from them.
  server.stop();
  // Failure comes back as -1; refusing zero as well keeps the ratio below from dividing by it.
  if (grid <= 0 || tiles <= 0) {
    std::fprintf(stderr, "a route did not answer 200 to every request\n");
    return 1;
  }
  std::printf("grid route, cached thumbnails, %d connections: %.0f requests/s\n", kConnections, grid);
  std::printf("tile route, cached tiles, %d connections: %.0f requests/s\n", kConnections, tiles);
  std::printf("tile/grid ratio: %.2f (goal at least 0.80)\n", tiles / grid);

  // Place look-ups answered from the cache: every position stored first, then asked once.
  geo::GeoService& geo_service = *std::get<0>(app::services_of<const app::GeoServices>(slot).value())->geo_service;
  // A grid of 100 columns, 0.01 degrees apart.
  const auto position = [](int i) {
    // Position 1234 is row 12, column 34, which gives latitude -59.88 and longitude 10.34. The
    // 10,000 positions fill 100 rows of 100, so none repeats.
    const int row = i / 100, column = i % 100;
    return std::pair{-60.0 + row * 0.01, 10.0 + column * 0.01};
  };
  for (int i = 0; i < kPositions; ++i) {
    const auto [lat, lon] = position(i);
    // The cache is written under its mutex, taken afresh for each entry and released before the
    // timed look-ups begin.
    core::MutexLock lock(geo_service.cache_mutex);
    auto stored = geo::cache_put_place(geo_service.cache, geo::place_key(lat, lon, geo::normalise_languages("en")),
                                       geo::PlaceName{std::nullopt, "Somewhere " + std::to_string(i)});
    if (!stored.ok()) return 1;
  }
  std::vector<double> micros;
  micros.reserve(kPositions);
  for (int i = 0; i < kPositions; ++i) {
    const auto [lat, lon] = position(i);
    const auto start = Clock::now();
    auto place = geo::lookup_place(geo_service, lat, lon, "en");
    // The time is taken before the answer is checked, so the check does not count.
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!place.ok() || !*place) {
      std::fprintf(stderr, "position %d was not answered from the cache\n", i);
      return 1;
    }
  }
  // Only the middle element has to be in its sorted place, so a full sort is not needed. With an
  // even count this is the upper of the two middle values.
  std::nth_element(micros.begin(), micros.begin() + kPositions / 2, micros.end());
  const double median = micros[kPositions / 2];
  std::printf("place_for from the places cache, %d distinct positions: median %.1f us (goal under 200 us)\n",
              kPositions, median);
  fs::remove_all(root);
  return 0;
}
