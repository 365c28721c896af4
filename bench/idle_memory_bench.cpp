// What an idle run gives back after a photo-mosaic session, done as a user does it through the
// commands: the tile photos indexed (their grid thumbnails made on the way), a few drafts, the
// Final build twice with the viewer loading the built tiles after each, the mosaic saved as a
// JPEG, then idle. The tile photos are camera-sized JPEGs and a few PNGs, each decoded again for
// its cells by the build's workers. The process sets its allocator as the program does at its
// start. Printed: the resident size before the session, at its peak, after it, after the idle
// release, and after idle minutes in which the viewer reloads its tiles on the server's threads
// and the idle check runs; what the release left beyond the size before the session (goal: at
// most 8 MB), the share of the session's peak it gave back (goal >= 0.95), and what the idle
// minutes left (goal: at most 4 MB).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "library_fill.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "app/mosaic/mosaic_route.hpp"
#include "app/mosaic/mosaic_state.hpp"
#include "app/runtime/state_services.hpp"
#include "app/shell/setup.hpp"
#include "core/activity_tracker.hpp"
#include "core/clock.hpp"
#include "core/idle_memory.hpp"
#include "image/jpeg_copies.hpp"
#include "image/thumbs.hpp"
#include "image/writers/picture_writer.hpp"
#include "index/library_db.hpp"

namespace {

using namespace moxel;
namespace fs = std::filesystem;

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The process's peak resident size since the last reset_peak, from /proc/self/status.
std::uint64_t peak_bytes() { return static_cast<std::uint64_t>(bench::proc_status_kb("VmHWM")) << 10; }

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

image::DecodedPicture photo_picture(std::uint32_t w, std::uint32_t h, int seed) {
  image::DecodedPicture p{w, h, image::PixelLayout::Rgb8, {}};
  p.samples.resize(std::size_t{w} * h * 3);
  std::uint32_t noise = 2654435761u * static_cast<std::uint32_t>(seed + 1);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      noise = noise * 1664525u + 1013904223u;
      std::uint8_t* s = p.samples.data() + (std::size_t{y} * w + x) * 3;
      s[0] = static_cast<std::uint8_t>(seed * 37 + x / 9 + (noise >> 28));
      s[1] = static_cast<std::uint8_t>(seed * 91 + y / 7 + (noise >> 29));
      s[2] = static_cast<std::uint8_t>(((x / 5) ^ (y / 5)) + seed * 13);
    }
  return p;
}

bool write_photo(const fs::path& path, std::uint32_t w, std::uint32_t h, int seed) {
  const auto picture = photo_picture(w, h, seed);
  if (path.extension() == ".png") return image::write_collage_file(picture, path, 300, 90).ok();
  auto jpeg = image::encode_jpeg(picture, 90);
  if (!jpeg) return false;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  return true;
}

// Events go to the page as the server sends them: read and gone.
struct DroppedEvents final : app::EventSink {
  void emit(std::string_view, const std::string& payload) override { bytes += payload.size(); }
  std::uint64_t bytes = 0;
};

app::CommandAnswer call(app::CommandHandler& handler, std::string name, std::string body) {
  auto [respond, future] = app::make_command_responder();
  handler.handle(app::CommandCall{std::move(name), std::move(body), {}}, respond);
  return future.get();
}

bool called(app::CommandHandler& handler, const std::string& name, const std::string& body) {
  auto answer = call(handler, name, body);
  if (answer.status == 200) return true;
  std::fprintf(stderr, "%s: %s\n", name.c_str(), answer.json.c_str());
  return false;
}

// The viewer at every zoom level of the built mosaic, as a user pans over it.
std::size_t view_tiles(const app::Services& services) {
  app::MediaRoutes routes;
  app::add_mosaic_route(routes);
  std::size_t served = 0;
  for (std::uint32_t z = 0; z < 6; ++z)
    for (std::uint32_t x = 0; x < (1u << z) && x < 16; ++x)
      for (std::uint32_t y = 0; y < (1u << z) && y < 20; ++y) {
        app::RouteCall request;
        request.path = "/mosaic/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y);
        request.services = &services;
        auto [respond, reply] = platform::make_media_responder();
        routes.mosaic(request, respond);
        if (reply.get().status == 200) ++served;
      }
  return served;
}

std::string draft_args(float blend) {
  return R"({"args":{"source":{"which":"library"},"target":1,"focus_x":0.5,"focus_y":0.5,"zoom":1,)"
         R"("paper_w_mm":297,"paper_h_mm":420,"dpi":300,"tile_mm":8,"gap":8,"blend":)" +
         std::to_string(blend) + "}}";
}

}  // namespace

int main() {
  core::hand_back_large_frees();
  const fs::path dir = fs::temp_directory_path() / ("moxel-idle-memory-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  for (const char* sub : {"lib", "thumbs", "src", "saved"}) fs::create_directories(dir / sub);

  // 240 photos from 24 distinct files: 12 and 24 megapixel JPEGs and a few PNGs.
  constexpr int kDistinct = 24;
  constexpr int kPhotos = 240;
  std::vector<fs::path> sources;
  for (int k = 0; k < kDistinct; ++k) {
    const bool png = k % 8 == 7;
    const bool large = k % 3 == 0;
    const fs::path path = dir / "src" / ("photo" + std::to_string(k) + (png ? ".png" : ".jpg"));
    const std::uint32_t w = png ? 2400 : large ? 6000 : 4000, h = png ? 1600 : large ? 4000 : 3000;
    if (!write_photo(path, w, h, k)) {
      std::fprintf(stderr, "the photos could not be made\n");
      return 1;
    }
    sources.push_back(path);
  }

  auto opened = index::open_library_db((dir / "moxel.db").string());
  if (!opened.ok()) {
    std::fprintf(stderr, "no library: %s\n", opened.error().detail().c_str());
    return 1;
  }
  auto library = std::make_shared<index::LibraryDb>(std::move(*opened));
  if (!bench::fill_library(*library, dir / "lib", kPhotos,
                           [&](int i) { return sources[static_cast<std::size_t>(i % kDistinct)]; })) {
    std::fprintf(stderr, "the library could not be filled\n");
    return 1;
  }

  app::Services services;
  services.provide<app::MosaicState>(app::make_mosaic_state(dir));
  services.provide<app::DataFolders>(std::make_shared<app::DataFolders>(app::DataFolders::under(dir)));
  services.provide<app::AnalysisServices>(std::make_shared<app::AnalysisServices>());
  services.provide<app::ActivityService>(std::make_shared<app::ActivityService>(
      app::ActivityService{std::make_shared<core::ActivityTracker>(std::make_shared<core::SystemClock>(), 0)}));
  auto events = std::make_shared<DroppedEvents>();
  services.provide<app::EventSink>(events);
  services.provide<app::LibraryService>(std::make_shared<app::LibraryService>(app::LibraryService{library}));
  auto handler = app::dispatch::make_dispatch_handler(services);
  app::add_idle_caches(library);

  // What making the photos left is not the session's.
  core::give_back_freed_memory();
  const std::uint64_t before = core::resident_bytes();
  reset_peak();

  const std::string save = R"({"choice":{"dir":")" + (dir / "saved").string() +
                           R"(","name":"Mosaic","format":"jpg","quality":90,"tag":"","library":false,"show":false}})";
  const bool session =
      called(*handler, "set_mosaic", R"({"doc":"{\"v\":1,\"target\":1}"})") &&
      called(*handler, "mosaic_index", R"({"source":{"which":"library"}})") &&
      called(*handler, "mosaic_draft", draft_args(0)) && called(*handler, "mosaic_draft", draft_args(0.3f)) &&
      called(*handler, "mosaic_build", draft_args(0.3f)) && view_tiles(services) > 0 &&
      called(*handler, "mosaic_draft", draft_args(0.5f)) && called(*handler, "mosaic_build", draft_args(0.5f)) &&
      view_tiles(services) > 0 && called(*handler, "get_mosaic_built", "{}") && called(*handler, "mosaic_save", save);
  if (!session) return 1;
  const std::uint64_t after_session = core::resident_bytes();
  const std::uint64_t peak = std::max(peak_bytes(), after_session);

  auto now = std::chrono::steady_clock::now();
  app::release_idle_memory(now + std::chrono::minutes(1), std::chrono::seconds(30));
  const std::uint64_t after_release = core::resident_bytes();
  // Idle minutes with the mosaic on screen: the viewer reloads its tiles now and then, each
  // request on one of the server's threads, and the tool asks for the job's state, while the
  // idle check runs every 10 s.
  for (int minute = 0; minute < 4; ++minute) {
    for (int check = 1; check <= 6; ++check) {
      {
        std::vector<std::jthread> server_threads;
        server_threads.reserve(4);
        for (int t = 0; t < 4; ++t) server_threads.emplace_back([&services] { view_tiles(services); });
      }
      if (!called(*handler, "mosaic_status", "{}") || !called(*handler, "get_mosaic_built", "{}")) return 1;
      app::release_idle_memory(now + std::chrono::minutes(2 + minute) + std::chrono::seconds(10 * check),
                               std::chrono::seconds(30));
    }
  }
  const std::uint64_t after_idle = core::resident_bytes();

  const double kept = megabytes(after_release) - megabytes(before);
  const double used = megabytes(peak) - megabytes(before);
  const double share = used > 0 ? (megabytes(peak) - megabytes(after_release)) / used : 1.0;
  std::printf(
      "resident before the mosaic %6.1f MB, at its peak %6.1f MB, after indexing, two Final builds and a save %6.1f "
      "MB, after the idle release %6.1f MB, after 4 idle minutes of tile requests %6.1f MB\n",
      megabytes(before), megabytes(peak), megabytes(after_session), megabytes(after_release), megabytes(after_idle));
  std::printf("the idle release left %.1f MB beyond the size before the mosaic (goal: at most 8 MB)\n", kept);
  std::printf("idle release gave back %.0f%% of the %.1f MB the session held at its peak   ratio %.2f (goal >= 0.95)\n",
              share * 100, used, share);
  std::printf("the idle minutes left %.1f MB more (goal: at most 4 MB)\n",
              megabytes(after_idle) - megabytes(after_release));
  handler.reset();
  library.reset();
  fs::remove_all(dir);
  return 0;
}
