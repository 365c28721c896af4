// The grid route serving cached thumbnails over loopback: 8 keep-alive connections asking for
// /moxel/grid/{id} of a library whose thumbnails are already made, in requests per second.
// The comparison with a static file server is printed only when the benchmark script installs
// one; it installs none, so the figure stands alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "image/jpeg_copies.hpp"
#include "index/library_folders.hpp"
#include "index/scan/scan_records.hpp"
#include "platform/local_server.hpp"
#include "loopback_client.hpp"
#include "support/environment.hpp"
#include "support/library_folders.hpp"
#include "support/offline_model_table.hpp"

namespace {

using namespace moxel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::Connection;

constexpr int kPhotos = 200;
constexpr int kConnections = 8;
constexpr int kRequestsPerConnection = 4000;

// Set-up is handed an event sink; this one drops what it is given, so events add no printing or
// storage to the run.
class NullSink final : public app::EventSink {
 public:
  void emit(std::string_view, const std::string&) override {}
};

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("moxel-grid-bench-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left, so the library and its
  // thumbnails start empty.
  fs::remove_all(root);
  fs::create_directories(root / "photos");
  fs::create_directories(root / "ui");

  // The program's models are missing at once, as offline, rather than fetched from their hosts:
  // set-up takes the table from the setting's stand-in.
  test_support::write_offline_model_table(root / "models.txt");
  test_support::set_environment("MOXEL_MODEL_TABLE", (root / "models.txt").c_str());
  // Filled through the pointer given to setup_app, then read by the server's media handler through
  // a reference. It is declared before the server and so outlives it.
  app::Services slot;
  auto services = app::setup_app({root / "data", false, std::make_shared<NullSink>(), &slot});
  if (!services.ok()) {
    std::fprintf(stderr, "set-up failed: %s\n", services.error().detail().c_str());
    return 1;
  }
  auto state = std::get<0>(app::services_of<const app::LibraryService>(slot).value());
  auto folder = test_support::add_library_folder(*state->library, (root / "photos").string());
  if (!folder.ok()) return 1;

  // Camera-like content is not needed: the route serves the cached thumbnail file as it is.
  image::DecodedPicture picture;
  picture.width = 640;
  picture.height = 480;
  picture.samples.resize(std::size_t{640} * 480 * 3);
  // The values run from 0 to 250 and repeat every 251 samples: sample 35 is 245, sample 36 is 252
  // % 251 = 1. A row holds 1,920 samples, no multiple of 251, so each row starts at another point
  // of the pattern than the one above.
  for (std::size_t i = 0; i < picture.samples.size(); ++i) picture.samples[i] = static_cast<std::uint8_t>(i * 7 % 251);
  auto jpeg = image::encode_jpeg(picture);
  if (!jpeg.ok()) return 1;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < kPhotos; ++i) {
    const fs::path file = root / "photos" / ("p" + std::to_string(i) + ".jpg");
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // its record is added below.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    index::MediaFacts facts;
    facts.width = 640;
    facts.height = 480;
    auto id = index::upsert_photo(*state->library, *folder, file.string(), static_cast<std::int64_t>(jpeg->size()),
                                  1'700'000'000'000 + i, facts, std::nullopt);
    if (!id.ok()) return 1;
    ids.push_back(*id);
  }

  app::MediaRoutes routes = app::make_media_routes(app::ShellContext{});
  platform::LocalServerOptions options;
  options.front_end_folder = root / "ui";
  // Twice the client connections, each of which has one request under way at a time.
  options.worker_threads = 16;
  platform::LocalServer server(
      options,
      [](const platform::IpcCall&) {
        return platform::IpcAnswer{404, "\"none\""};
      },
      [&](platform::MediaRequest request, platform::MediaResponder respond) {
        // Routes and slot are captured by reference, so both must live until the server has
        // stopped.
        app::route_media_request(
            routes, [&] { return app::route_services(slot); }, std::move(request), std::move(respond));
      });
  if (!server.start().ok()) return 1;

  // Built after the start, since each request carries the server's port and token, and before the
  // clock runs, so that putting the text together is not measured. The client threads only read
  // the list.
  std::vector<std::string> requests;
  requests.reserve(ids.size());
  for (std::int64_t id : ids)
    requests.push_back("GET /moxel/grid/" + std::to_string(id) + "?v=1-2 HTTP/1.1\r\nHost: 127.0.0.1:" +
                       std::to_string(server.port()) + "\r\nX-Moxel-Token: " + server.token() + "\r\n\r\n");

  // Make every thumbnail once; the measured requests then find them cached.
  {
    Connection warm(server.port());
    for (const auto& request : requests)
      if (warm.get(request) != 200) {
        std::fprintf(stderr, "the grid route did not answer 200 while warming up\n");
        return 1;
      }
  }

  std::atomic<long> served{0}, failed{0}, reconnects{0};
  // Taken before the threads exist, so starting them and opening their connections counts towards
  // the time.
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  clients.reserve(kConnections);
  for (int c = 0; c < kConnections; ++c)
    clients.emplace_back([&, c] {
      Connection connection(server.port());
      for (int i = 0; i < kRequestsPerConnection; ++i) {
        // The offset of 31 starts the clients at different photos: client 1 at 31, client 7 at 217
        // % 200 = 17. In 4,000 requests each client goes through the 200 photos 20 times.
        if (connection.get(requests[static_cast<std::size_t>(c * 31 + i) % requests.size()]) == 200) ++served;
        else ++failed;
      }
      reconnects += connection.reconnects;
    });
  // The clock is read after the slowest client has ended, when the counters are final.
  for (auto& client : clients) client.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // Only answers of 200 count towards the rate: 32,000 served in 2 s would print 16,000
  // requests/s.
  std::printf("grid route, cached thumbnails, %d connections over loopback: %.0f requests/s (%ld served, %ld failed)\n",
              kConnections, static_cast<double>(served.load()) / seconds, served.load(), failed.load());
  std::printf("connections the server closed and the clients opened again: %ld\n", reconnects.load());
  std::printf("no static file server is installed by the benchmark script: no side-by-side figure\n");
  // Stopped before its folders are removed, so no request is served from a half-deleted tree.
  server.stop();
  fs::remove_all(root);
  // One failed request makes the run fail; reopened connections are only reported.
  return failed.load() == 0 ? 0 : 1;
}
