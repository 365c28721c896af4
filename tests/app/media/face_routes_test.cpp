// The face route over real HTTP: crops of photo faces from the view thumbnail, of video faces from
// a frame, stored in the faces folder and answered from there afterwards.
#include "app/media/face_routes.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/setup.hpp"
#include "app/shell/shell_context.hpp"
#include "image/jpeg_copies.hpp"
#include "image/photo_decode.hpp"
#include "index/library_folders.hpp"
#include "index/photo_listings.hpp"
#include "index/scan/scan_records.hpp"
#include "platform/local_server.hpp"
#include "media_route_fixture.hpp"
#include "support/made_once.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

using media_testing::Reply;

// Puts real files and rows in a fresh library, asks the face route over HTTP, then checks both the
// reply and what was left in the faces folder. A test writes its picture or clip first, since
// `add_item` reads the file's size, and `add_face` then needs the id that call returns. Boxes are
// fractions of the picture's width and height, not pixels. Replies are decoded again so that size
// and colour show what was cut. The last test needs no server: it calls the function that builds
// the key directly.
class FaceRouteTest : public media_testing::MediaRoutesTest {
 protected:
  void SetUp() override { start(4); }

  // SQLite keeps `last_insert_rowid()` per connection, so one guard is held from the insert to the
  // last query. A failed step fails the test without stopping it, and an id that cannot be read
  // comes back as 0.
  std::int64_t add_face(std::int64_t photo_id, float x, float y, float w, float h,
                        std::optional<std::int64_t> frame_ms) {
    index::ConnectionGuard conn(*state_->library);
    auto stmt = conn->prepare(
        "INSERT INTO faces (photo_id, x, y, w, h, score, embedding) VALUES (?1, ?2, ?3, ?4, ?5, 0.9, X'00000000')");
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->bind_values({photo_id, double(x), double(y), double(w), double(h)}).ok());
    EXPECT_TRUE(stmt->run().ok());
    // A photo's face leaves `frame_ms` as the insert made it. The UPDATE does not change
    // `last_insert_rowid()`, so the query below still finds this face.
    if (frame_ms) {
      auto set = index::query_optional_i64(*conn, "UPDATE faces SET frame_ms = ?1 WHERE id = last_insert_rowid()",
                                           {*frame_ms});
      EXPECT_TRUE(set.ok());
    }
    auto id = index::query_i64(*conn, "SELECT last_insert_rowid()");
    return id.ok() ? *id : 0;
  }

  // A 200 × 100 photo: red on the left half, blue on the right.
  fs::path write_two_colour_photo() {
    image::DecodedPicture picture{200, 100, image::PixelLayout::Rgb8, {}};
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x) {
        const bool left = x < 100;
        // Three samples a pixel, row by row: 230, 10, 10 on the left and 10, 10, 230 on the right.
        picture.samples.insert(picture.samples.end(),
                               {std::uint8_t(left ? 230 : 10), 10, std::uint8_t(left ? 10 : 230)});
      }
    auto jpeg = image::encode_jpeg(picture);
    EXPECT_TRUE(jpeg.ok());
    fs::path photo = root_ / "photos" / "two.jpg";
    // The unnamed stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    return photo;
  }

  // A body that does not decode gives a picture without samples; callers assert that there are
  // some before they index them.
  static image::DecodedPicture decode(const std::string& body) {
    auto picture = image::decode_picture_bytes({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
    EXPECT_TRUE(picture.ok());
    return picture.ok() ? std::move(picture).value() : image::DecodedPicture{};
  }

  // Gives an empty list when the folder is not there, where the iterator would throw. The order of
  // entries is unspecified, so tests look at `files[0]` only after checking that there is one
  // file.
  std::vector<fs::path> stored_crops() const {
    std::vector<fs::path> files;
    if (fs::is_directory(state_->faces_dir))
      for (const auto& entry : fs::directory_iterator(state_->faces_dir)) files.push_back(entry.path());
    return files;
  }
};

TEST_F(FaceRouteTest, APhotoFaceIsCutAroundItsBoxStoredAndServedFromTheStore) {
  const std::int64_t photo = add_item(write_two_colour_photo(), 0);
  // On 200 × 100 pixels the box covers x 140 to 160 and y 30 to 50, all of it in the blue half.
  const std::int64_t face = add_face(photo, 0.7f, 0.3f, 0.1f, 0.2f, std::nullopt);
  const std::string path = "/moxel/face/" + std::to_string(face);

  Reply first = get(path + "?s=160");
  ASSERT_EQ(first.status, 200);
  const image::DecodedPicture crop = decode(first.body);
  EXPECT_EQ(crop.width, 160u);
  EXPECT_EQ(crop.height, 160u);
  ASSERT_FALSE(crop.samples.empty());
  // The top-left pixel of the crop, where the whole photo would be red. The limits of 180 and 60
  // leave room for JPEG loss around 230 and 10.
  EXPECT_GT(crop.samples[2], 180);  // the blue half, where the box is
  EXPECT_LT(crop.samples[0], 60);

  const auto files = stored_crops();
  ASSERT_EQ(files.size(), 1u);
  // Position 0 means the name starts with the photo's id and the modification time that `add_item`
  // gives every row.
  EXPECT_EQ(files[0].filename().string().find(std::to_string(photo) + "-1700000000000-"), 0u);
  EXPECT_EQ(files[0].extension(), ".jpg");

  // The stored file is what later requests get.
  std::ofstream(files[0], std::ios::binary | std::ios::trunc) << "stored";
  // The text comes back although it is no JPEG, so a stored file with content is sent without
  // being decoded or cut again.
  EXPECT_EQ(get(path + "?s=160").body, "stored");
  // An empty stored file is cut again and replaced.
  std::ofstream(files[0], std::ios::binary | std::ios::trunc).close();  // emptied
  Reply again = get(path + "?s=160");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(decode(again.body).width, 160u);
  EXPECT_GT(fs::file_size(files[0]), 0u);
  EXPECT_EQ(stored_crops().size(), 1u);  // no temporary file left behind

  // Sizes outside the three fall back to 96, and each size is a crop of its own.
  EXPECT_EQ(decode(get(path + "?s=abc").body).width, 96u);
  // With `s` given twice the first value counts.
  EXPECT_EQ(decode(get(path + "?s=320&s=160").body).width, 320u);
  // One file each for 160, 96 and 320.
  EXPECT_EQ(stored_crops().size(), 3u);
}

TEST_F(FaceRouteTest, UnknownFacesAndBadIdsAre404) {
  // A well-formed id with no row, an id that is not a number, and no id at all.
  for (const std::string& path :
       {std::string("/moxel/face/999999"), std::string("/moxel/face/abc"), std::string("/moxel/face")})
    EXPECT_EQ(get(path).status, 404) << path;
}

TEST_F(FaceRouteTest, APictureThatCannotBeReadIs500) {
  const fs::path broken = root_ / "photos" / "broken.jpg";
  std::ofstream(broken, std::ios::binary) << "not a picture";
  // Row and face both exist, so the request gets past the lookup and fails on the picture itself.
  const std::int64_t face = add_face(add_item(broken, 0), 0.1f, 0.1f, 0.2f, 0.2f, std::nullopt);
  EXPECT_EQ(get("/moxel/face/" + std::to_string(face)).status, 500);
  EXPECT_TRUE(stored_crops().empty());
}

TEST_F(FaceRouteTest, AVideoFaceIsCutFromItsFrameAndANegativeTimeReadsTheFirst) {
  const fs::path clip = root_ / "photos" / "clip.mp4";
  const std::vector<std::string> argv = {
      "ffmpeg", "-nostdin", "-y",         "-loglevel", "error", "-f", "lavfi", "-i", "color=c=blue:s=64x48:r=10:d=1",
      "-c:v",   "mpeg4",    clip.string()};
  // Stops here if the tool fails, because `add_item` would throw on a clip that does not exist.
  ASSERT_TRUE(test_support::run_tool(argv));
  // The box is the middle half each way, 32 × 24 pixels of the 64 × 48 frame.
  const std::int64_t face = add_face(add_item(clip, 1), 0.25f, 0.25f, 0.5f, 0.5f, -5);
  Reply reply = get("/moxel/face/" + std::to_string(face) + "?s=96");
  ASSERT_EQ(reply.status, 200);
  const image::DecodedPicture crop = decode(reply.body);
  EXPECT_EQ(crop.width, 96u);
  ASSERT_FALSE(crop.samples.empty());
  EXPECT_GT(crop.samples[2], 180);
  const auto files = stored_crops();
  ASSERT_EQ(files.size(), 1u);
  // The name keeps the time as stored, -5, even though no frame has that time.
  EXPECT_NE(files[0].filename().string().find("-96-f-5.jpg"), std::string::npos);
}

TEST(FaceCropKey, FourDecimalsAndTheFrameTime) {
  index::FaceOnPhoto face;
  face.photo.id = 7;
  face.photo.mtime = 1700000000000;
  face.photo.size = 1234;
  face.x = 0.1f;
  face.y = 0.25f;
  // A third has no exact decimal form; the key rounds it to 0.3333. The file's time and size are
  // in the key too, so a changed photo gets a new name.
  face.w = 1.0f / 3.0f;
  face.h = 0.5f;
  EXPECT_EQ(face_crop_key(face, 96, std::nullopt), "7-1700000000000-1234-0.1000-0.2500-0.3333-0.5000-96");
  EXPECT_EQ(face_crop_key(face, 320, 1500), "7-1700000000000-1234-0.1000-0.2500-0.3333-0.5000-320-f1500");
}

}  // namespace
}  // namespace moxel::app
