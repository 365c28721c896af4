/*
 * Checks thumbnails from the name to the clean-up. Pictures built in memory or written to disk go
 * through make_thumbnail or ensure_thumbnail and are mostly read back with decode_photo, so the
 * checks see what the stored file shows. The name from thumb_path ties the parts together:
 * ensure_thumbnail looks for an existing file under it, and prune_thumbnails turns such names back
 * into PhotoVersion values and asks a callback which of them are current. Every test that touches
 * the disk works in its own TempFolder.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.hpp"
#include "image/photo_decode.hpp"
#include "image/thumbs.hpp"

namespace moxel::image {
namespace {

using testing::TempFolder;

// The kind picks the folder and the ending; the kind with alpha gets .png because JPEG stores no
// transparency. A negative time keeps its sign, so -5 puts two dashes in a row.
TEST(ThumbPath, NamesCarryIdTimeAndSize) {
  EXPECT_EQ(thumb_path("/t", ThumbKind::Grid, 42, 1700000000, 123456), "/t/grid/42-1700000000-123456.jpg");
  EXPECT_EQ(thumb_path("/t", ThumbKind::View, 42, -5, 123456), "/t/view/42--5-123456.jpg");
  EXPECT_EQ(thumb_path("/t", ThumbKind::ViewAlpha, 42, 7, 123456), "/t/view-alpha/42-7-123456.png");
}

// The longer side is brought down to 256 for Grid or 1600 for View and the shorter follows in
// proportion: 4000 x 3000 as Grid is scaled by 0.064 to 256 x 192. At 10000 x 10 the short side
// would come to 0.256, so it is held at 1.
TEST(MakeThumbnail, FitsTheKindsSquareAndNeverEnlarges) {
  TempFolder folder;
  struct Case {
    std::uint32_t w, h;
    ThumbKind kind;
    std::uint32_t tw, th;
  };
  const Case cases[] = {
      {4000, 3000, ThumbKind::Grid, 256, 192}, {4000, 3000, ThumbKind::View, 1600, 1200},
      {3000, 4000, ThumbKind::Grid, 192, 256}, {3000, 4000, ThumbKind::View, 1200, 1600},
      {200, 150, ThumbKind::Grid, 200, 150},   {200, 150, ThumbKind::View, 200, 150},
      {10000, 10, ThumbKind::Grid, 256, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a folder of its own (t0, t1, ...) that the test does not create, so
    // make_thumbnail has to make the parent folder before it writes.
    auto path = folder / ("t" + std::to_string(n++) + "/x.jpg");
    ASSERT_TRUE(make_thumbnail(testing::gradient_rgb(c.w, c.h), c.kind, path).ok());
    auto picture = decode_photo(path);
    ASSERT_TRUE(picture.ok());
    EXPECT_EQ(picture->width, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(picture->height, c.th) << c.w << "x" << c.h;
    EXPECT_EQ(picture->layout, PixelLayout::Rgb8);
  }
}

// Lossy WebP keeps smeared colours under its transparent parts; a thumbnail shows them as white,
// whatever was hidden there, and the edge between the two halves takes nothing from the hidden red.
TEST(MakeThumbnail, TransparentPartsShowAsWhite) {
  // 400 x 300 is shrunk to 256 x 192, while 200 x 150 keeps its size, so the white background has
  // to be laid in without scaling too.
  TempFolder folder;
  struct Case {
    PixelLayout layout;
    std::uint32_t w, h;
  } cases[] = {{PixelLayout::Rgba8, 400, 300}, {PixelLayout::Rgba8, 200, 150}, {PixelLayout::GreyAlpha8, 400, 300}};
  int n = 0;
  for (const Case& c : cases) {
    DecodedPicture picture{c.w, c.h, c.layout, {}};
    const std::size_t channels = channels_of(c.layout);
    picture.samples.resize(picture.row_bytes() * c.h);
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x) {
        std::uint8_t* p = picture.samples.data() + (std::size_t{y} * c.w + x) * channels;
        const bool shown = x < c.w / 2;
        // Left half opaque, right half fully transparent with a strong colour hidden in it: red
        // for four channels, black for two. Either would darken at least one channel if it leaked
        // into the white.
        if (channels == 4) {
          p[0] = shown ? 20 : 255, p[1] = shown ? 40 : 0, p[2] = shown ? 200 : 0, p[3] = shown ? 255 : 0;
        } else {
          p[0] = shown ? 60 : 0, p[1] = shown ? 255 : 0;
        }
      }
    const auto path = folder / ("alpha" + std::to_string(n++) + ".jpg");
    ASSERT_TRUE(make_thumbnail(picture, ThumbKind::Grid, path).ok());
    auto thumb = decode_photo(path);
    ASSERT_TRUE(thumb.ok());
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
      return thumb->samples.data() + (std::size_t{y} * thumb->width + x) * 3;
    };
    const std::uint32_t y = thumb->height / 2;
    // Starts two columns past the middle, at 130 of 256, to stay clear of the column where the
    // halves meet and of the JPEG's ringing there. The lossy coding is also why 245 counts as
    // white.
    for (std::uint32_t x = thumb->width / 2 + 2; x < thumb->width; ++x)
      for (int k = 0; k < 3; ++k) ASSERT_GE(at(x, y)[k], 245) << "x " << x << " channel " << k;
    const std::uint8_t* left = at(thumb->width / 4, y);
    if (channels == 4) {
      EXPECT_NEAR(left[0], 20, 6);
      EXPECT_NEAR(left[2], 200, 6);
    } else {
      EXPECT_NEAR(left[0], 60, 6);
    }
  }
}

// The view with alpha keeps what is transparent transparent, for a page that lays it over its own
// colour; shrinking takes nothing from the colour hidden under the transparent half (red here) into
// the edge, and a picture without alpha comes out opaque.
TEST(MakeThumbnail, AViewWithAlphaKeepsTheTransparency) {
  // The 3201 wide picture is the one that gets shrunk: 2400 x 1600 / 3201 is 1199.6, rounded to
  // 1200. The odd width makes thumbnail column 799 cover source columns 1598.5 to 1600.5, across
  // the edge at 1600, so opaque and transparent pixels meet in it.
  TempFolder folder;
  struct Case {
    PixelLayout layout;
    std::uint32_t w, h;
    std::uint32_t tw, th;
  } cases[] = {{PixelLayout::Rgba8, 3201, 2400, 1600, 1200},
               {PixelLayout::Rgba8, 400, 300, 400, 300},
               {PixelLayout::GreyAlpha8, 400, 300, 400, 300},
               {PixelLayout::Rgb8, 400, 300, 400, 300}};
  int n = 0;
  for (const Case& c : cases) {
    DecodedPicture picture{c.w, c.h, c.layout, {}};
    const std::size_t channels = channels_of(c.layout);
    picture.samples.resize(picture.row_bytes() * c.h);
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x) {
        std::uint8_t* p = picture.samples.data() + (std::size_t{y} * c.w + x) * channels;
        const bool shown = x < c.w / 2;
        if (channels == 4)
          p[0] = shown ? 20 : 255, p[1] = shown ? 40 : 0, p[2] = shown ? 200 : 0, p[3] = shown ? 255 : 0;
        else if (channels == 3) p[0] = 20, p[1] = 40, p[2] = 200;
        else p[0] = shown ? 60 : 255, p[1] = shown ? 255 : 0;
      }
    const auto path = folder / ("alpha" + std::to_string(n++) + ".png");
    ASSERT_TRUE(make_thumbnail(picture, ThumbKind::ViewAlpha, path).ok());
    auto thumb = decode_photo(path);
    ASSERT_TRUE(thumb.ok());
    const bool alpha = has_alpha(c.layout);
    // Grey with alpha also comes back as four channels. The n in the messages has already been
    // counted up, so it is one more than the case's index.
    ASSERT_EQ(thumb->layout, alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8) << n;
    EXPECT_EQ(thumb->width, c.tw);
    EXPECT_EQ(thumb->height, c.th);
    const std::size_t step = alpha ? 4 : 3;
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
      return thumb->samples.data() + (std::size_t{y} * thumb->width + x) * step;
    };
    const std::uint32_t y = thumb->height / 2;
    const bool grey = channels == 2;
    const std::uint8_t want[3] = {static_cast<std::uint8_t>(grey ? 60 : 20), static_cast<std::uint8_t>(grey ? 60 : 40),
                                  static_cast<std::uint8_t>(grey ? 60 : 200)};
    for (std::uint32_t x = 0; x < thumb->width; ++x) {
      const std::uint8_t* p = at(x, y);
      const std::uint8_t a = alpha ? p[3] : 255;
      if (alpha && x > thumb->width / 2) {
        ASSERT_EQ(a, 0) << n << " x " << x;
      }
      // Colour under alpha 0 is invisible, so it may be anything. Partly transparent pixels are
      // still checked: in column 799 of the shrunk case a plain average would give red about 79,
      // while weighting by alpha keeps it at 20.
      if (a == 0) continue;
      for (int k = 0; k < 3; ++k)
        ASSERT_NEAR(p[k], want[k], 2) << n << " x " << x << " channel " << k << " alpha " << static_cast<int>(a);
    }
  }
}

TEST(MakeThumbnail, AreaAverageKeepsAFlatColour) {
  TempFolder folder;
  ASSERT_TRUE(make_thumbnail(testing::flat_rgb(1000, 700, 200, 40, 90), ThumbKind::Grid, folder / "f.jpg").ok());
  auto picture = decode_photo(folder / "f.jpg");
  ASSERT_TRUE(picture.ok());
  // Half the sample count may land inside a pixel; dividing by 3 and multiplying again moves back
  // to a red sample, so p[0] to p[2] belong to one pixel.
  const auto* p = &picture->samples[picture->samples.size() / 2 / 3 * 3];
  EXPECT_NEAR(p[0], 200, 3);
  EXPECT_NEAR(p[1], 40, 3);
  EXPECT_NEAR(p[2], 90, 3);
}

TEST(EnsureThumbnail, MakesFindsAndLeavesNoTemporaryFile) {
  TempFolder folder;
  testing::write_jpeg(folder / "photo.jpg", testing::gradient_rgb(800, 600));
  auto made = ensure_thumbnail(folder / "thumbs", ThumbKind::Grid, 7, 100, 2000, folder / "photo.jpg");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(*made, folder / "thumbs/grid/7-100-2000.jpg");
  // A temporary file left behind would show up as a second entry.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "thumbs/grid")) {
    EXPECT_EQ(entry.path().extension(), ".jpg");
    ++files;
  }
  EXPECT_EQ(files, 1);
  // Found again without looking at the photo.
  std::filesystem::remove(folder / "photo.jpg");
  auto again = ensure_thumbnail(folder / "thumbs", ThumbKind::Grid, 7, 100, 2000, folder / "photo.jpg");
  ASSERT_TRUE(again.ok());
}

TEST(EnsureThumbnail, AnExistingFileIsTakenAsItIsEvenWhenBroken) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "thumbs/view");
  testing::write_bytes(folder / "thumbs/view/1-2-3.jpg", {});
  // The file is empty and the photo is missing, so success can only mean that the file's presence
  // was enough and nothing was decoded.
  auto found = ensure_thumbnail(folder / "thumbs", ThumbKind::View, 1, 2, 3, folder / "missing.jpg");
  ASSERT_TRUE(found.ok());
}

TEST(EnsureThumbnail, DecodeErrorsComeBackUnchangedAndWriteNothing) {
  TempFolder folder;
  auto failed = ensure_thumbnail(folder / "thumbs", ThumbKind::Grid, 1, 2, 3, folder / "missing.jpg");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), core::ErrorKind::Io);
  // A file left here would be taken as a finished thumbnail by the next call.
  EXPECT_FALSE(std::filesystem::exists(folder / "thumbs/grid/1-2-3.jpg"));
}

TEST(EnsureThumbnail, GreyPhotoGivesAThreeChannelThumbnail) {
  TempFolder folder;
  ASSERT_TRUE(testing::ffmpeg_picture("color=c=gray:size=300x200", {"-pix_fmt", "gray"}, folder / "grey.png"));
  auto made = ensure_thumbnail(folder / "thumbs", ThumbKind::Grid, 1, 1, 1, folder / "grey.png");
  ASSERT_TRUE(made.ok());
  auto picture = decode_photo(*made);
  ASSERT_TRUE(picture.ok());
  EXPECT_EQ(picture->layout, PixelLayout::Rgb8);
  EXPECT_EQ(picture->width, 256u);
}

// Six of the eleven names parse as id, time and size with the right ending. A leading plus sign is
// accepted, so +9-1-1 and 9-1-1 mean the same version; a negative time, an extra part or a foreign
// ending leaves the file alone.
TEST(PruneThumbnails, DeletesOnlyWellFormedNamesNoPhotoNames) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "grid");
  std::filesystem::create_directories(folder / "view");
  std::filesystem::create_directories(folder / "view-alpha");
  const std::vector<std::string> names = {"view-alpha/9-1-1.png",
                                          "view-alpha/42-1700000000-123457.png",
                                          "grid/42-1700000000-123456.jpg",
                                          "grid/42-1700000000-123457.jpg",
                                          "grid/42-1700000000-123456.7.tmp",
                                          "grid/42-1700000000-123456-x.jpg",
                                          "grid/notes.txt",
                                          "grid/42--5-123456.jpg",
                                          "view/+9-1-1.jpg",
                                          "view/9-1-1.jpg",
                                          "view/a-1-1.jpg"};
  for (const auto& name : names) testing::write_bytes(folder / name, {1, 2, 3});
  // The library now says photo 42 has size 123457.
  std::vector<PhotoVersion> asked;
  auto listing = [&](const std::vector<PhotoVersion>& named) {
    asked = named;
    // Present but empty: none of the named versions is current yet. An absent set would mean
    // something else and stop the deletion, as the next test checks.
    std::optional<std::set<PhotoVersion>> current(std::set<PhotoVersion>{});
    for (const auto& version : named)
      if (version == PhotoVersion{42, 1700000000, 123457}) current->insert(version);
    return core::Result<std::optional<std::set<PhotoVersion>>>(current);
  };
  PruneCount count = prune_thumbnails(folder.path(), listing);
  // The library is asked about the well-formed names alone.
  std::sort(asked.begin(), asked.end());
  // One entry for each file, so versions found more than once repeat. They are sorted first
  // because a folder is read in no fixed order.
  EXPECT_EQ(asked, (std::vector<PhotoVersion>{{9, 1, 1},
                                              {9, 1, 1},
                                              {9, 1, 1},
                                              {42, 1700000000, 123456},
                                              {42, 1700000000, 123457},
                                              {42, 1700000000, 123457}}));
  EXPECT_EQ(count.files, 4u);  // 42-…-123456.jpg, +9-1-1.jpg, 9-1-1.jpg and 9-1-1.png
  EXPECT_EQ(count.bytes, 12u);
  EXPECT_FALSE(std::filesystem::exists(folder / "view-alpha/9-1-1.png"));
  EXPECT_FALSE(std::filesystem::exists(folder / "grid/42-1700000000-123456.jpg"));
  EXPECT_FALSE(std::filesystem::exists(folder / "view/9-1-1.jpg"));
  for (const char* kept :
       {"grid/42-1700000000-123457.jpg", "view-alpha/42-1700000000-123457.png", "grid/42-1700000000-123456.7.tmp",
        "grid/42-1700000000-123456-x.jpg", "grid/notes.txt", "grid/42--5-123456.jpg", "view/a-1-1.jpg"}) {
    EXPECT_TRUE(std::filesystem::exists(folder / kept)) << kept;
  }
}

TEST(PruneThumbnails, AnEmptyLibraryOrAFailedQueryDeletesNothing) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "grid");
  testing::write_bytes(folder / "grid/1-1-1.jpg", {1});
  // A successful answer without a set deletes nothing; with an empty set, 1-1-1 would count as
  // outdated and go.
  auto empty = [](const std::vector<PhotoVersion>&) {
    return core::Result<std::optional<std::set<PhotoVersion>>>(std::optional<std::set<PhotoVersion>>());
  };
  // A failed query says nothing about which photos exist, so the file stays.
  auto failing = [](const std::vector<PhotoVersion>&) {
    return core::Result<std::optional<std::set<PhotoVersion>>>(core::CoreError::db("locked"));
  };
  EXPECT_EQ(prune_thumbnails(folder.path(), empty).files, 0u);
  EXPECT_EQ(prune_thumbnails(folder.path(), failing).files, 0u);
  EXPECT_TRUE(std::filesystem::exists(folder / "grid/1-1-1.jpg"));
}

}  // namespace
}  // namespace moxel::image
