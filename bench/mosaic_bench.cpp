// Photo mosaics at library size, through the commands themselves.
// 1. Indexing 10,000 photos whose grid thumbnails are already made: photos a second (goal: at
//    least 500 on 8 threads).
// 2. The full build of a 10,000-cell A3 mosaic at 300 dpi (every cell its own photo): the build's
//    time beside the sum of the decodes of its photos at cell size, measured alone on one thread
//    (goal: the build adds under 30 % to the decodes).
// 3. The full build of a 16383 x 16383 page (1387 mm square at 300 dpi, 12 mm cells) in a process
//    of its own: its peak memory beside the size of the picture itself (goal: at most 1.5 times).
// Arguments: [photos] (10000 by default). Thumbnails and photos are hard links of a few distinct
// files, so the library costs next to no disk.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "library_fill.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "app/mosaic/mosaic_state.hpp"
#include "app/runtime/state_services.hpp"
#include "core/activity_tracker.hpp"
#include "core/clock.hpp"
#include "image/compose/mosaic_full.hpp"
#include "image/jpeg_copies.hpp"
#include "image/photo_decode.hpp"
#include "image/photo_probe.hpp"
#include "image/thumbs.hpp"
#include "index/library_db.hpp"

namespace {

using moxel::bench::seconds_since;

using namespace moxel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write_jpeg(const fs::path& path, std::uint32_t w, std::uint32_t h, int seed) {
  image::DecodedPicture p{w, h, image::PixelLayout::Rgb8, {}};
  p.samples.resize(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* s = p.samples.data() + (std::size_t{y} * w + x) * 3;
      s[0] = static_cast<std::uint8_t>(seed * 37 + x / 3);
      s[1] = static_cast<std::uint8_t>(seed * 91 + y / 2);
      s[2] = static_cast<std::uint8_t>((x ^ y) + seed * 13);
    }
  auto jpeg = image::encode_jpeg(p, 88);
  if (!jpeg) std::exit(1);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
}

app::CommandAnswer call(app::CommandHandler& handler, std::string name, std::string body) {
  auto [respond, future] = app::make_command_responder();
  handler.handle(app::CommandCall{std::move(name), std::move(body), {}}, respond);
  return future.get();
}

constexpr std::uint32_t kFullSide = 16383;

constexpr char kFullPageArgs[] =
    R"({"args":{"source":{"which":"library"},"target":1,"focus_x":0.5,"focus_y":0.5,"zoom":1,)"
    R"("paper_w_mm":1387.094,"paper_h_mm":1387.094,"dpi":300,"tile_mm":12,"gap":8,"blend":0.2}})";

// The library in `dir` and the folders beside it.
struct BenchState {
  std::shared_ptr<index::LibraryDb> library;
  fs::path thumbs_dir;
};

std::shared_ptr<BenchState> open_state(const fs::path& dir) {
  auto db = index::open_library_db((dir / "moxel.db").string());
  if (!db) std::exit(1);
  return std::make_shared<BenchState>(BenchState{std::make_shared<index::LibraryDb>(std::move(*db)), dir / "thumbs"});
}

// The state's services the mosaic commands use, as set-up provides them: the library last.
void provide_state(app::Services& slot, const BenchState& state, const fs::path& dir) {
  slot.provide<app::DataFolders>(std::make_shared<app::DataFolders>(app::DataFolders::under(dir)));
  slot.provide<app::AnalysisServices>(std::make_shared<app::AnalysisServices>());
  slot.provide<app::ActivityService>(std::make_shared<app::ActivityService>(
      app::ActivityService{std::make_shared<core::ActivityTracker>(std::make_shared<core::SystemClock>(), 0)}));
  slot.provide<app::LibraryService>(std::make_shared<app::LibraryService>(app::LibraryService{state.library}));
}

// The child of part 3: the full-page build over the library the parent made and indexed.
int build_full_page(const fs::path& dir) {
  app::Services slot;
  slot.provide<app::MosaicState>(app::make_mosaic_state(dir));
  provide_state(slot, *open_state(dir), dir);
  auto handler = app::dispatch::make_dispatch_handler(slot);
  auto built = call(*handler, "mosaic_build", kFullPageArgs);
  if (built.status != 200) {
    std::fprintf(stderr, "mosaic_build: %s\n", built.json.c_str());
    return 1;
  }
  if (built.json.find("\"width\":" + std::to_string(kFullSide)) == std::string::npos) {
    std::fprintf(stderr, "mosaic_build made another size: %s\n", built.json.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--full-page") return build_full_page(argv[2]);
  const int photos = argc > 1 ? std::atoi(argv[1]) : 10000;
  constexpr int kDistinct = 64;
  const fs::path dir = fs::temp_directory_path() / ("moxel-mosaic-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "lib");
  fs::create_directories(dir / "thumbs");
  fs::create_directories(dir / "src");

  auto state = open_state(dir);

  for (int k = 0; k < kDistinct; ++k) {
    write_jpeg(dir / "src" / ("thumb" + std::to_string(k) + ".jpg"), 256, 192, k);
    write_jpeg(dir / "src" / ("photo" + std::to_string(k) + ".jpg"), 1600, 1200, k);
  }
  const bool filled = bench::fill_library(
      *state->library, dir / "lib", photos,
      [&](int i) { return dir / "src" / ("photo" + std::to_string(i % kDistinct) + ".jpg"); },
      [&](int i, std::int64_t size) {
        const fs::path thumb = image::thumb_path(state->thumbs_dir, image::ThumbKind::Grid, i, 1000, size);
        fs::create_directories(thumb.parent_path());
        fs::create_hard_link(dir / "src" / ("thumb" + std::to_string(i % kDistinct) + ".jpg"), thumb);
      });
  if (!filled) {
    std::fprintf(stderr, "the library could not be filled\n");
    return 1;
  }
  app::Services slot;
  slot.provide<app::MosaicState>(app::make_mosaic_state(dir));
  provide_state(slot, *state, dir);
  auto handler = app::dispatch::make_dispatch_handler(slot);

  auto start = Clock::now();
  auto indexed = call(*handler, "mosaic_index", R"({"source":{"which":"library"}})");
  const double index_s = seconds_since(start);
  if (indexed.status != 200) {
    std::fprintf(stderr, "mosaic_index: %s\n", indexed.json.c_str());
    return 1;
  }
  std::printf(
      "mosaic index of %d photos with cached grid thumbnails: %.2f s, %.0f photos/s on %u workers (goal at least "
      "500)\n",
      photos, index_s, photos / index_s, image::mosaic_worker_count());

  // A3 at 300 dpi in 3.5 mm tiles: 85 × 121 cells.
  const std::string args = R"({"args":{"source":{"which":"library"},"target":1,"focus_x":0.5,"focus_y":0.5,"zoom":1,)"
                           R"("paper_w_mm":297,"paper_h_mm":420,"dpi":300,"tile_mm":3.5,"gap":8,"blend":0.2}})";
  start = Clock::now();
  auto built = call(*handler, "mosaic_build", args);
  const double build_s = seconds_since(start);
  if (built.status != 200) {
    std::fprintf(stderr, "mosaic_build: %s\n", built.json.c_str());
    return 1;
  }
  // The decodes alone: every photo at the size its cell needs, one after the other.
  const image::CellRect cell = image::cell_rect(0, 85, 121, 3508, 4961);
  const std::uint32_t need = std::max(cell.w, cell.h);
  start = Clock::now();
  for (int i = 1; i <= photos; ++i) {
    const fs::path photo = dir / "lib" / ("p" + std::to_string(i) + ".jpg");
    const auto meta = image::probe_photo(photo);
    const double longer = std::max(*meta.width, *meta.height), shorter = std::min(*meta.width, *meta.height);
    auto decoded = image::decode_photo_scaled(photo, static_cast<std::uint32_t>(std::ceil(need * longer / shorter)));
    if (!decoded) return 1;
  }
  const double decodes_s = seconds_since(start);
  std::printf(
      "mosaic build, A3 at 300 dpi, 85 x 121 cells from %d photos: %.2f s; the photo decodes alone: %.2f s; "
      "ratio %.2f (goal: under 1.30)\n",
      photos, build_s, decodes_s, build_s / decodes_s);

  // Part 3 in a process of its own, so that its peak is the build's alone.
  state.reset();
  handler.reset();
  const auto full = moxel::bench::run_timed({"/proc/self/exe", "--full-page", dir.string()});
  const double picture_mb = double(kFullSide) * kFullSide * 3 / 1e6;
  if (!full.ok) {
    std::fprintf(stderr, "the full-page build failed\n");
    return 1;
  }
  std::printf(
      "full-size mosaic of a %u x %u page: %.1f s, peak memory %.0f MB, the picture %.0f MB; "
      "ratio %.2f (goal: at most 1.50)\n",
      kFullSide, kFullSide, full.seconds, full.peak_kb * 1024.0 / 1e6, picture_mb,
      full.peak_kb * 1024.0 / 1e6 / picture_mb);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
