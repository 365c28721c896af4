// Edit previews and edited copies of a 24-megapixel JPEG. Previews: the first (cold decode) and
// the median of new recipes over the cached reduced decode, against their goals of 150 ms and
// 30 ms. The full-size copy (turn, crop, JPEG) is compared with `vips` doing the same rotate,
// crop and JPEG save in the same run; the ratio should stay at or below 1.5.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "image/edits/edit_copy.hpp"
#include "image/edits/edit_preview.hpp"
#include "image/edits/edit_render.hpp"
#include "image/jpeg_copies.hpp"

namespace {

using namespace moxel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

image::DecodedPicture test_picture(std::uint32_t w, std::uint32_t h) {
  image::DecodedPicture p{w, h, image::PixelLayout::Rgb8, {}};
  p.samples.resize(std::size_t{w} * h * 3);
  std::uint8_t* s = p.samples.data();
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x, s += 3) {
      s[0] = static_cast<std::uint8_t>((x / 7) ^ (y / 5));
      s[1] = static_cast<std::uint8_t>(x * 255 / w);
      s[2] = static_cast<std::uint8_t>(y * 255 / h);
    }
  return p;
}

double preview(const fs::path& photo, const image::Recipe& recipe, std::uint32_t edge) {
  const auto start = Clock::now();
  const image::Recipe r = image::normalise_recipe(recipe);
  const std::uint32_t side = image::preview_decode_size(r, edge);
  auto picture =
      image::edit_preview_cache().get_or_decode({1, 1, 1, side}, [&] { return image::decode_fitted(photo, side); });
  if (!picture) std::exit(1);
  auto jpeg = image::encode_preview_jpeg(image::fit_rgb_within(image::apply_recipe(**picture, r), edge));
  if (!jpeg) std::exit(1);
  return ms_since(start);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("moxel-edits-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path photo = dir / "big.jpg";
  {
    auto jpeg = image::encode_jpeg(test_picture(6000, 4000), 90);
    std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  }

  const double cold = preview(photo, image::Recipe{}, 1200);
  std::vector<double> warm;
  for (int i = 0; i < 25; ++i) {
    image::Recipe r;
    r.brightness = 0.02f * i;
    r.turn = static_cast<std::uint8_t>(i % 4);
    r.warmth = -0.01f * i;
    warm.push_back(preview(photo, r, 1200));
  }
  std::printf("edit preview, cold decode: %.1f ms (goal under 150 ms)\n", cold);
  std::printf("edit preview, cached decode, median of %zu: %.1f ms (goal under 30 ms)\n", warm.size(), median(warm));

  image::Recipe copy_recipe;
  copy_recipe.turn = 1;
  copy_recipe.crop = image::Crop{0.1f, 0.1f, 0.8f, 0.8f};
  std::vector<double> ours, theirs;
  // Opened once, as the program opens the photo it makes a copy of.
  auto original = core::open_library_file(photo);
  if (!original) return 1;
  for (int run = 0; run < 3; ++run) {
    const fs::path out = dir / ("copy-" + std::to_string(run) + ".jpg");
    auto start = Clock::now();
    if (auto saved = image::save_edited_copy(*original, photo, copy_recipe, out, 92, std::nullopt); !saved.ok()) {
      std::printf("edited copy failed: %s\n", core::error_display(saved.error()).c_str());
      return 1;
    }
    ours.push_back(ms_since(start));
    // 4000 × 6000 after the turn; the same crop in pixels.
    const std::string turned = (dir / "turned.v").string();
    const std::string cropped = (dir / ("vips-" + std::to_string(run) + ".jpg[Q=92]")).string();
    start = Clock::now();
    if (!moxel::bench::run({"vips", "rot", photo.string(), turned, "d90"}) ||
        !moxel::bench::run({"vips", "crop", turned, cropped, "400", "600", "3200", "4800"})) {
      std::printf("vips is not installed: no comparison\n");
      theirs.clear();
      break;
    }
    theirs.push_back(ms_since(start));
  }
  std::printf("edited copy at full size: %.0f ms", median(ours));
  if (!theirs.empty())
    std::printf(", vips %.0f ms, ratio %.2f (goal at most 1.5)", median(theirs), median(ours) / median(theirs));
  std::printf("\n");
  fs::remove_all(dir);
  return 0;
}
