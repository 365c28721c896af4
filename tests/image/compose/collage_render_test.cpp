// Collage pages: the size and crop rules, and whole rendered pages compared with pixels the test
// works out on its own from the frame rectangles, borders, corners and shadow.
#include "image/compose/collage_render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "fixtures.hpp"
#include "image/writers/picture_writer.hpp"

namespace moxel::image {
namespace {

using testing::TempFolder;

void write_png(const std::filesystem::path& path, const DecodedPicture& picture) {
  auto bytes = write_image_as(picture, SaveFormat::Png, 72, 90);
  ASSERT_TRUE(bytes.ok());
  testing::write_bytes(path, *bytes);
}

// Left half red, right half blue: which half shows tells which way the crop went.
DecodedPicture halves(std::uint32_t width, std::uint32_t height) {
  DecodedPicture p{width, height, PixelLayout::Rgb8, {}};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      p.samples.insert(p.samples.end(), x < width / 2 ? std::initializer_list<std::uint8_t>{255, 0, 0}
                                                      : std::initializer_list<std::uint8_t>{0, 0, 255});
  return p;
}

using testing::pixel;

TEST(CollageRender, PageSizes) {
  struct Case {
    float w_mm, h_mm;
    std::uint32_t dpi;
    PixelSize size;
    const char* refusal;
  };
  const Case cases[] = {
      {210, 297, 300, {2480, 3508}, nullptr},
      {210, 297, 600, {4961, 7016}, nullptr},
      {210, 297, 72, {595, 842}, nullptr},
      {0, -5, 300, {1, 1}, nullptr},
      {NAN, 10, 300, {1, 118}, nullptr},
      {210, 297, 71, {}, "The resolution must be between 72 and 600 dpi."},
      {210, 297, 601, {}, "The resolution must be between 72 and 600 dpi."},
      {1500,
       297,
       300,
       {},
       "That page would be 17717 by 3508 pixels; the longest side can be at most 16384. Choose a smaller page or a "
       "lower resolution."},
      // 16,384 itself is allowed.
      {1387.1787F, 10, 300, {16384, 118}, nullptr},
  };
  for (const Case& c : cases) {
    auto size = collage_page_size(c.w_mm, c.h_mm, c.dpi);
    if (c.refusal) {
      ASSERT_FALSE(size.ok()) << c.w_mm;
      EXPECT_EQ(size.error().kind(), core::ErrorKind::Invalid);
      EXPECT_EQ(size.error().detail(), c.refusal);
    } else {
      ASSERT_TRUE(size.ok()) << c.w_mm << ": " << size.error().detail();
      EXPECT_EQ(*size, c.size) << c.w_mm << " × " << c.h_mm;
    }
  }
  EXPECT_EQ(mm_to_pixels(1e30F, 600), 4294967295u);
}

TEST(CollageRender, CropsKeepTheTargetShapeAndFollowFocusAndZoom) {
  struct Case {
    std::uint32_t pw, ph, tw, th;
    float fx, fy, zoom;
    CropRect crop;
  };
  const Case cases[] = {
      {4000, 3000, 1000, 1000, 0.5F, 0.5F, 1, {500, 0, 3000, 3000}},
      {4000, 3000, 1000, 1000, 0, 0, 1, {0, 0, 3000, 3000}},
      {4000, 3000, 1000, 1000, 0.5F, 0.5F, 2, {1250, 750, 1500, 1500}},
      {4000, 3000, 1000, 1000, 1, 1, 9, {3250, 2250, 750, 750}},     // zoom above 4 counts as 4
      {4000, 3000, 1000, 1000, 2, -1, NAN, {1000, 0, 3000, 3000}},   // focus clamped, NaN zoom is 1
      {3000, 4000, 400, 200, 0.5F, 0.5F, 1, {0, 1250, 3000, 1500}},  // tall photo in a wide target
      {4000, 3000, 400, 300, 0.5F, 0.5F, 1, {0, 0, 4000, 3000}},     // equal shapes
      {0, 0, 0, 0, 0.5F, 0.5F, 1, {0, 0, 1, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(crop_for_cell(c.pw, c.ph, c.tw, c.th, c.fx, c.fy, c.zoom), c.crop)
        << c.pw << "x" << c.ph << " " << c.zoom;
}

TEST(CollageRender, ShadowOfAnA4PageAndTheCornerTest) {
  const ShadowMetrics a4 = shadow_metrics({2480, 3508});
  EXPECT_FLOAT_EQ(a4.sigma, 37.2F);
  EXPECT_EQ(a4.offset, 37u);
  EXPECT_EQ(a4.margin, 112u);
  EXPECT_FLOAT_EQ(shadow_metrics({20, 20}).sigma, 1.0F);
  // A 10 × 10 cell with radius 5 is a disc: its corner pixel is out, the edge middles are in.
  EXPECT_FALSE(inside_rounded_cell(0, 0, 10, 10, 5));
  EXPECT_TRUE(inside_rounded_cell(0, 5, 10, 10, 5));
  EXPECT_TRUE(inside_rounded_cell(4, 0, 10, 10, 5));
  EXPECT_FALSE(inside_rounded_cell(9, 9, 10, 10, 5));
  EXPECT_TRUE(inside_rounded_cell(0, 0, 10, 10, 0));
}

// The page is 200 × 100 pixels (50.8 × 25.4 mm at 100 dpi), so frames land on whole pixels.
CollagePage small_page() {
  CollagePage page;
  page.paper_w_mm = 50.8F;
  page.paper_h_mm = 25.4F;
  page.dpi = 100;
  page.background = {16, 32, 48};
  return page;
}

struct ExpectedFrame {
  std::uint32_t x0, y0, x1, y1;
  Rgb photo;
};

// The page as the test works it out: each frame's rectangle, then its rounded corners (a pixel
// centre within r of the corner circle's centre), then a border band of b pixels.
Rgb expected_pixel(std::uint32_t x, std::uint32_t y, const std::vector<ExpectedFrame>& frames, std::uint32_t r,
                   std::uint32_t b, Rgb border, Rgb background) {
  Rgb colour = background;
  for (const ExpectedFrame& f : frames) {
    if (x < f.x0 || x >= f.x1 || y < f.y0 || y >= f.y1) continue;
    const double cx = x + 0.5, cy = y + 0.5;
    const double left = f.x0 + r, right = f.x1 - r, top = f.y0 + r, bottom = f.y1 - r;
    const double dx = cx < left ? left - cx : (cx > right ? cx - right : 0);
    const double dy = cy < top ? top - cy : (cy > bottom ? cy - bottom : 0);
    if (dx > 0 && dy > 0 && dx * dx + dy * dy > double(r) * r) continue;
    const bool in_border = x < f.x0 + b || x >= f.x1 - b || y < f.y0 + b || y >= f.y1 - b;
    colour = in_border ? border : f.photo;
  }
  return colour;
}

TEST(CollageRender, AFilledPageMatchesItsFramesPixelForPixel) {
  TempFolder dir;
  write_png(dir / "halves.png", halves(400, 200));
  write_png(dir / "green.png", testing::flat_rgb(90, 70, 0, 200, 0));
  CollagePage page = small_page();
  page.corner_mm = 2.54F;  // 10 pixels
  page.border_mm = 1.27F;  // 5 pixels
  page.border = {255, 255, 0};
  page.frames = {
      // A square cell showing the left (red) square of the photo, then the right (blue) one.
      {(dir / "halves.png").string(), 0.1F, 0.1F, 0.3F, 0.6F, 0, 0.5F, 1},
      {(dir / "halves.png").string(), 0.0F, 0.0F, 0.1F, 0.2F, 1, 0.5F, 1},
      // Drawn later, so it covers the first frame where they overlap.
      {(dir / "green.png").string(), 0.35F, 0.2F, 0.4F, 0.6F, 0.5F, 0.5F, 2},
  };
  auto rendered = render_collage(page);
  ASSERT_TRUE(rendered.ok()) << rendered.error().detail();
  ASSERT_EQ(rendered->width, 200u);
  ASSERT_EQ(rendered->height, 100u);
  // The second cell is 20 × 20: its radius stays 10 (a disc) and its border 5.
  const std::vector<ExpectedFrame> frames = {
      {20, 10, 80, 70, {255, 0, 0}}, {0, 0, 20, 20, {0, 0, 255}}, {70, 20, 150, 80, {0, 200, 0}}};
  int wrong = 0;
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 200; ++x) {
      const Rgb want = expected_pixel(x, y, frames, 10, 5, page.border, page.background);
      if (pixel(*rendered, x, y) != want && ++wrong <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(pixel(*rendered, x, y)[0]) << ","
                      << int(pixel(*rendered, x, y)[1]) << "," << int(pixel(*rendered, x, y)[2]);
    }
  EXPECT_EQ(wrong, 0);
  // Same document, same pixels.
  auto again = render_collage(page);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->samples, rendered->samples);
}

// A photo's transparent parts show the page through them, as on the collage page on screen, and
// never the black that the file keeps under them.
TEST(CollageRender, TransparentPartsOfAPhotoTakeThePageColour) {
  TempFolder dir;
  const std::string clear = "color=c=black@0.0:s=80x60,format=rgba";
  ASSERT_TRUE(testing::ffmpeg_picture(clear, {"-pix_fmt", "rgba"}, dir / "clear.png"));
  ASSERT_TRUE(testing::ffmpeg_picture(clear, {"-c:v", "libwebp", "-pix_fmt", "yuva420p"}, dir / "clear.webp"));
  for (const char* name : {"clear.png", "clear.webp"}) {
    CollagePage page = small_page();
    page.background = {200, 120, 40};
    page.frames = {{(dir / name).string(), 0.0F, 0.0F, 1.0F, 1.0F, 0.5F, 0.5F, 1}};
    auto rendered = render_collage(page);
    ASSERT_TRUE(rendered.ok()) << name << ": " << rendered.error().detail();
    for (const auto& [x, y] : {std::pair{100u, 50u}, std::pair{5u, 5u}, std::pair{190u, 90u}})
      EXPECT_EQ(pixel(*rendered, x, y), page.background) << name << " at " << x << "," << y;
  }
}

// Φ, the normal distribution's share below t sigmas.
double below(double t) { return 0.5 * std::erfc(-t / std::sqrt(2.0)); }

TEST(CollageRender, TheShadowFallsRightAndDownWithinItsMargin) {
  TempFolder dir;
  write_png(dir / "white.png", testing::flat_rgb(50, 50, 255, 255, 255));
  CollagePage page = small_page();
  page.background = {200, 200, 200};
  page.shadow = true;
  page.frames = {{(dir / "white.png").string(), 0.25F, 0.2F, 0.25F, 0.5F, 0.5F, 0.5F, 1}};  // (50, 20) to (100, 70)
  auto rendered = render_collage(page);
  ASSERT_TRUE(rendered.ok()) << rendered.error().detail();
  // Sigma 1.5 on a 100-pixel short side: offset 2, margin 5; the mask spans (47, 17) to (107, 77).
  const std::uint32_t o = 2, m = 5;
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 200; ++x) {
      const Rgb got = pixel(*rendered, x, y);
      const bool in_cell = x >= 50 && x < 100 && y >= 20 && y < 70;
      const bool in_mask = x + m >= 50 + o && x < 100 + o + m && y + m >= 20 + o && y < 70 + o + m;
      if (in_cell) {
        ASSERT_EQ(got, (Rgb{255, 255, 255})) << x << "," << y;
      } else if (!in_mask) {
        ASSERT_EQ(got, (Rgb{200, 200, 200})) << x << "," << y;
      } else {
        ASSERT_LE(got[0], 200) << x << "," << y;
      }
    }
  // Beside the frame's right edge, halfway down, the shadow is the blur of the moved cell's edge.
  for (std::uint32_t x = 100; x < 107; ++x) {
    const double centre = x + 0.5;
    const double share = below((100 + o - centre) / 1.5) - below((50 + o - centre) / 1.5);
    const double v = std::round(share * 255);
    const double want = std::round(200 * (1 - v / 255 * 0.35));
    EXPECT_NEAR(pixel(*rendered, x, 45)[0], want, 3.0) << x;
  }
  EXPECT_LT(pixel(*rendered, 100, 45)[0], 150);
  // Above and left of the frame the moved mask barely reaches.
  EXPECT_GE(pixel(*rendered, 49, 45)[0], 195);
}

TEST(CollageRender, EdgesOfThePageAndUnreadablePhotos) {
  TempFolder dir;
  write_png(dir / "green.png", testing::flat_rgb(10, 10, 0, 200, 0));
  CollagePage page = small_page();
  auto blank = render_collage(page);
  ASSERT_TRUE(blank.ok());
  for (std::uint32_t x : {0u, 199u}) EXPECT_EQ(pixel(*blank, x, 99), page.background);

  // w = 0 still covers one column; x = 1 lies in the last column; a huge border leaves a photo pixel.
  page.border_mm = 100;
  page.frames = {{(dir / "green.png").string(), 0.5F, 0, 0, 1, 0.5F, 0.5F, 1},
                 {(dir / "green.png").string(), 1, 0, 0.3F, 1, 0.5F, 0.5F, 1},
                 {(dir / "green.png").string(), 0.1F, 0.1F, 0.015F, 0.03F, 0.5F, 0.5F, 1}};
  auto edges = render_collage(page);
  ASSERT_TRUE(edges.ok()) << edges.error().detail();
  EXPECT_EQ(pixel(*edges, 100, 50), (Rgb{0, 200, 0}));
  EXPECT_EQ(pixel(*edges, 99, 50), page.background);
  EXPECT_EQ(pixel(*edges, 101, 50), page.background);
  EXPECT_EQ(pixel(*edges, 199, 50), (Rgb{0, 200, 0}));
  // The third cell is 3 × 3: a border of 1 around one photo pixel.
  EXPECT_EQ(pixel(*edges, 21, 11), (Rgb{0, 200, 0}));
  EXPECT_EQ(pixel(*edges, 20, 11), (Rgb{255, 255, 255}));

  page.frames = {{(dir / "gone.jpg").string(), 0, 0, 1, 1, 0.5F, 0.5F, 1}};
  auto failed = render_collage(page);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), core::ErrorKind::Image);
  EXPECT_EQ(failed.error().detail(), "gone.jpg could not be read: the file is not there any more.");
  // A damaged file reads as damaged, without the decoder's own words.
  for (const char* name : {"damaged.jpg", "damaged.png", "damaged.heic"}) {
    std::ofstream(dir / name, std::ios::binary) << std::string(64, '\x7f');
    page.frames = {{(dir / name).string(), 0, 0, 1, 1, 0.5F, 0.5F, 1}};
    auto damaged = render_collage(page);
    ASSERT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error().detail(),
              std::string(name) + " could not be read: it is damaged or is no picture Moxel can read.");
  }

  // Photos are read several at a time, yet the failure named is the first in the list.
  page.border_mm = 0;
  page.frames.clear();
  for (int i = 0; i < 11; ++i)
    page.frames.push_back({(dir / "green.png").string(), 0.05F * i, 0, 0.05F, 0.5F, 0.5F, 0.5F, 1});
  page.frames.push_back({(dir / "first-gone.jpg").string(), 0, 0.5F, 0.5F, 0.5F, 0.5F, 0.5F, 1});
  page.frames.push_back({(dir / "second-gone.jpg").string(), 0.5F, 0.5F, 0.5F, 0.5F, 0.5F, 0.5F, 1});
  auto first_failure = render_collage(page);
  ASSERT_FALSE(first_failure.ok());
  EXPECT_EQ(first_failure.error().detail().rfind("first-gone.jpg could not be read: ", 0), 0u);
  page.frames.resize(11);
  auto many = render_collage(page);
  ASSERT_TRUE(many.ok());
  for (std::uint32_t x = 0; x < 110; x += 7) EXPECT_EQ(pixel(*many, x, 20), (Rgb{0, 200, 0})) << x;
  EXPECT_EQ(pixel(*many, 110, 20), page.background);

  page.dpi = 71;
  EXPECT_EQ(render_collage(page).error().detail(), "The resolution must be between 72 and 600 dpi.");
}

}  // namespace
}  // namespace moxel::image
