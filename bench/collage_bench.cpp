// A collage page: A4 at 300 dpi (2480 × 3508) with 9 frames in a 3 × 3 grid, each a 24-megapixel
// JPEG, median of 5 renders against its goal of 1.5 s. Printed beside `vips` making the same 9
// cover crops with shrink-on-load and joining them onto one page in the same run; the ratio should
// stay at or below 1.5.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "image/compose/collage_render.hpp"
#include "image/jpeg_copies.hpp"
#include "platform/child_programs.hpp"

namespace {

using namespace moxel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// steady_clock can't be set back, so a change of the system time during a render doesn't distort
// the figure.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's runs in their order. Five runs give index 2, the
// true middle; an even count gives the upper of the two middle values. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Fills the samples row by row, three bytes a pixel with no padding. The seed shifts red and
// green, so the three photos differ.
image::DecodedPicture test_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  image::DecodedPicture p{w, h, image::PixelLayout::Rgb8, {}};
  p.samples.resize(std::size_t{w} * h * 3);
  std::uint8_t* s = p.samples.data();
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x, s += 3) {
      s[0] = static_cast<std::uint8_t>((x / 7 + seed) ^ (y / 5));
      // The cast wraps modulo 256: at x = 5999 of 6000 the ramp gives 254, and seed 2 adds 40, so
      // 294 is stored as 38.
      s[1] = static_cast<std::uint8_t>(x * 255 / w + seed * 20);
      s[2] = static_cast<std::uint8_t>(y * 255 / h);
    }
  return p;
}

// True only if the program could be run and succeeded; main takes false as a reason to drop the
// comparison.
bool run(std::vector<std::string> arguments) {
  platform::ProgramRun program;
  program.arguments = std::move(arguments);
  program.time_limit = std::chrono::minutes(2);
  auto outcome = platform::run_program(program);
  return outcome.ok() && outcome->succeeded();
}

}  // namespace

int main() {
  // The process id keeps runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("moxel-collage-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  std::vector<fs::path> photos;
  // Each photo opened once and its frames drawn through that file, as the program draws them.
  std::vector<std::shared_ptr<const core::Result<core::FileHandle>>> opened;
  for (std::uint32_t i = 0; i < 3; ++i) {
    const fs::path photo = dir / ("big-" + std::to_string(i) + ".jpg");
    auto jpeg = image::encode_jpeg(test_picture(6000, 4000, i), 90);
    if (!jpeg) return 1;
    // The temporary stream closes at the end of this statement, so the whole JPEG is written out
    // before the file is opened below.
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    photos.push_back(photo);
    opened.push_back(std::make_shared<const core::Result<core::FileHandle>>(core::open_library_file(photo)));
  }

  image::CollagePage page;
  page.paper_w_mm = 210;
  page.paper_h_mm = 297;
  page.dpi = 300;
  page.corner_mm = 3;
  page.border_mm = 1;
  page.shadow = true;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const float third = 1.0F / 3.0F;
      // The index runs from 0 to 8, and modulo 3 it equals the column: each photo fills one column
      // and its handle is shared by three frames.
      const std::size_t photo = static_cast<std::size_t>(r * 3 + c) % photos.size();
      // An inset of 0.01 on each side leaves 0.02 between neighbours: the first column ends at
      // about 0.323 and the second starts at about 0.343.
      page.frames.push_back({photos[photo].string(), c * third + 0.01F, r * third + 0.01F, third - 0.02F, third - 0.02F,
                             0.5F, 0.5F, 1, opened[photo]});
    }
  // Each cell of the vips page: the same 3 × 3 split of 2480 × 3508.
  const std::uint32_t cell_w = 2480 / 3, cell_h = 3508 / 3;

  std::vector<double> ours, theirs;
  bool have_vips = platform::find_program("vips").has_value();
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    auto rendered = image::render_collage(page);
    if (!rendered) {
      std::printf("render failed: %s\n", rendered.error().detail().c_str());
      return 1;
    }
    ours.push_back(ms_since(start));
    if (!have_vips) continue;
    start = Clock::now();
    // The tile paths go to arrayjoin as one argument, separated by spaces.
    std::string tiles;
    for (std::size_t k = 0; k < 9; ++k) {
      const std::string tile = (dir / ("tile-" + std::to_string(k) + ".v")).string();
      if (!run({"vips", "thumbnail", photos[k % photos.size()].string(), tile, std::to_string(cell_w), "--height",
                std::to_string(cell_h), "--crop", "centre"})) {
        // Leaves only the tile loop; the check after it then skips the join and the timing of this
        // round.
        have_vips = false;
        break;
      }
      tiles += (k ? " " : "") + tile;
    }
    if (!have_vips || !run({"vips", "arrayjoin", tiles, (dir / "page.v").string(), "--across", "3"})) {
      have_vips = false;
      continue;
    }
    // Includes starting ten processes, nine for the tiles and one for the join.
    theirs.push_back(ms_since(start));
  }
  std::printf(
      "collage page, A4 at 300 dpi, 9 frames of 24-megapixel JPEGs, median of %zu: %.0f ms (goal under 1500 ms)",
      ours.size(), median(ours));
  // One failed round clears have_vips, which drops the comparison even if earlier rounds were
  // timed.
  if (have_vips && !theirs.empty())
    std::printf(", vips %.0f ms, ratio %.2f (goal at most 1.5)", median(theirs), median(ours) / median(theirs));
  else std::printf(", vips is not installed: no comparison");
  std::printf("\n");
  fs::remove_all(dir);
  return 0;
}
