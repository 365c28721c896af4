#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/files.hpp"
#include "fixtures.hpp"
#include "image/compose/collage_render.hpp"
#include "image/compose/mosaic_full.hpp"
#include "image/edits/edit_copy.hpp"
#include "image/exif.hpp"
#include "image/jpeg_copies.hpp"
#include "image/photo_decode.hpp"
#include "image/photo_probe.hpp"
#include "image/thumbs.hpp"
#include "image/video_frames.hpp"
#include "image/video_meta.hpp"

namespace moxel::image {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// A decoder given the file its caller opened reads that file alone: what stands at the name by the
// time it decodes (here a link to another picture, which no reader of the library follows) is
// never opened, so a check of the file and its decode look at one and the same file. So do the
// pictures made of a photo: an edited copy (its pixels, EXIF and time), a collage and a mosaic.
class OpenedFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixture_folder = testing::made_once("opened-files", make); }
  static void make(const fs::path& f) {
    testing::write_jpeg(f / "photo.jpg", testing::gradient_rgb(64, 48));
    ASSERT_TRUE(testing::exiftool_set(f / "photo.jpg", {"-Orientation=6", "-Model=Opened"}));
    testing::write_jpeg(f / "other.jpg", testing::flat_rgb(40, 40, 10, 200, 10));
    ASSERT_TRUE(testing::ffmpeg_picture("testsrc=size=64x48", {}, f / "rgb.png"));
    ASSERT_TRUE(testing::run_tool({"heif-enc", "-q", "50", "-o", (f / "pic.heic").string(), (f / "rgb.png").string()}));
    ASSERT_TRUE(testing::run_tool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                   "color=c=red:s=64x48:r=10:d=1", "-c:v", "mpeg4", (f / "clip.mp4").string()}));
  }

  static std::string size_of(const core::Result<DecodedPicture>& picture) {
    if (!picture.ok()) return "failed";
    return std::to_string(picture->width) + "x" + std::to_string(picture->height);
  }
  static std::string size_of_file(const core::Status& written, const fs::path& file) {
    if (!written.ok()) return "failed";
    const std::vector<std::uint8_t> bytes = testing::read_bytes(file);
    return size_of(decode_picture_bytes(bytes));
  }

  // The picture's size and a digest of its pixels: two pages made of one photo are alike only when
  // their pixels are.
  static std::string pixels_of(const core::Result<DecodedPicture>& picture) {
    if (!picture.ok()) return "failed";
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const std::uint8_t sample : picture->samples) hash = (hash ^ sample) * 0x100000001b3ull;
    return size_of(picture) + " " + std::to_string(hash);
  }
  // An edited copy: its size, the camera its EXIF names and its modification time, each taken from
  // the photo it was made of.
  static std::string edited_copy_of(const core::Status& saved, const fs::path& copy) {
    if (!saved.ok()) return "failed";
    const auto exif = read_exif(copy);
    return size_of_file(saved, copy) + " " + (exif ? exif->first_ascii(ExifIfd::Primary, 0x0110).value_or("") : "") +
           " " + std::to_string(fs::last_write_time(copy).time_since_epoch().count());
  }
  // The same file, opened again through the descriptor: a caller's opener hands out a handle of
  // its own for each use.
  static core::FileHandle again(const core::FileHandle& file) {
    auto reopened = core::open_regular_file(core::descriptor_path(file));
    EXPECT_TRUE(reopened.ok());
    return reopened.ok() ? std::move(reopened).value() : core::FileHandle();
  }

  static inline fs::path fixture_folder;
};

TEST_F(OpenedFiles, ADecoderGivenTheOpenFileReadsItAfterItsNameLeadsElsewhere) {
  TempFolder work;
  int made = 0;  // a fresh id for every thumbnail, so that none is found made before
  // Each read through the open file when one is given, else by the name.
  using Read = std::function<std::string(const core::FileHandle* file, const fs::path& name)>;
  const struct {
    const char* label;
    const char* fixture;
    Read read;
  } cases[] = {
      {"decode_photo", "photo.jpg",
       [](const core::FileHandle* file, const fs::path& name) {
         return size_of(file ? decode_photo(*file, name) : decode_photo(name));
       }},
      {"decode_photo_scaled", "photo.jpg",
       [](const core::FileHandle* file, const fs::path& name) {
         return size_of(file ? decode_photo_scaled(*file, name, 16) : decode_photo_scaled(name, 16));
       }},
      {"read_exif", "photo.jpg",
       [](const core::FileHandle* file, const fs::path& name) {
         return std::to_string(orientation_of(file ? read_exif(*file) : read_exif(name)));
       }},
      {"probe_photo", "photo.jpg",
       [](const core::FileHandle* file, const fs::path& name) {
         const MediaMeta meta = file ? probe_photo(*file, name) : probe_photo(name);
         return std::to_string(meta.width.value_or(0)) + "x" + std::to_string(meta.height.value_or(0)) + " " +
                meta.camera.value_or("");
       }},
      {"photo_to_jpeg", "photo.jpg",
       [](const core::FileHandle* file, const fs::path& name) {
         auto jpeg = file ? photo_to_jpeg(*file, name, false, 0) : photo_to_jpeg(name, false, 0);
         return jpeg.ok() ? size_of(decode_picture_bytes(*jpeg)) : "failed";
       }},
      {"write_resized_jpeg", "photo.jpg",
       [&work](const core::FileHandle* file, const fs::path& name) {
         const fs::path copy = work.path() / "resized.jpg";
         return size_of_file(
             file ? write_resized_jpeg(*file, name, copy, 32, 80) : write_resized_jpeg(name, copy, 32, 80), copy);
       }},
      {"ensure_thumbnail", "photo.jpg",
       [&work, &made](const core::FileHandle* file, const fs::path& name) {
         const fs::path thumbs = work.path() / "thumbs";
         fs::create_directories(thumbs / "grid");
         auto thumb = file ? ensure_thumbnail(thumbs, ThumbKind::Grid, ++made, 1, 1, *file, name)
                           : ensure_thumbnail(thumbs, ThumbKind::Grid, ++made, 1, 1, name);
         return thumb.ok() ? size_of_file(core::Status{}, *thumb) : "failed";
       }},
      {"decode_photo of a HEIC", "pic.heic",
       [](const core::FileHandle* file, const fs::path& name) {
         return size_of(file ? decode_photo(*file, name) : decode_photo(name));
       }},
      {"probe_photo of a HEIC", "pic.heic",
       [](const core::FileHandle* file, const fs::path& name) {
         const MediaMeta meta = file ? probe_photo(*file, name) : probe_photo(name);
         return std::to_string(meta.width.value_or(0)) + "x" + std::to_string(meta.height.value_or(0));
       }},
      {"read_video_meta", "clip.mp4",
       [](const core::FileHandle* file, const fs::path& name) {
         const MediaMeta meta = file ? read_video_meta(*file) : read_video_meta(name);
         return std::to_string(meta.width.value_or(0)) + "x" + std::to_string(meta.height.value_or(0)) + " " +
                std::to_string(meta.duration_ms.value_or(0));
       }},
      {"sample_video_frames", "clip.mp4",
       [](const core::FileHandle* file, const fs::path& name) {
         auto frames = file ? sample_video_frames(*file, 1, 0) : sample_video_frames(name, 1, 0);
         if (!frames.ok() || frames->empty()) return std::string("failed");
         return size_of(frames->front().picture);
       }},
      {"grab_video_frame", "clip.mp4",
       [](const core::FileHandle* file, const fs::path& name) {
         auto frame = file ? grab_video_frame(*file, 500, 0) : grab_video_frame(name, 500, 0);
         return frame.ok() ? size_of(frame->picture) : "failed";
       }},
      {"save_edited_copy", "photo.jpg",
       [&work](const core::FileHandle* file, const fs::path& name) {
         const fs::path copy = work.path() / "edited.jpg";
         fs::remove(copy);
         const Recipe turned{.turn = 1};
         return edited_copy_of(file ? save_edited_copy(*file, name, turned, copy, 90, std::nullopt)
                                    : save_edited_copy(name, turned, copy, 90, std::nullopt),
                               copy);
       }},
      {"render_collage", "photo.jpg",
       [](const core::FileHandle* file, const fs::path& name) {
         CollagePage page;
         page.paper_w_mm = 25.4F;  // 72 x 48 pixels at 72 dpi
         page.paper_h_mm = 16.93F;
         page.dpi = 72;
         page.frames = {{name.string(), 0, 0, 1, 1, 0.5F, 0.5F, 1}};
         if (file) page.frames[0].file = std::make_shared<const core::Result<core::FileHandle>>(again(*file));
         return pixels_of(render_collage(page));
       }},
      {"render_full", "photo.jpg",
       [](const core::FileHandle* file, const fs::path& name) {
         const std::vector<Rgb> cells(4, Rgb{0, 0, 0});
         const std::vector<std::uint32_t> assignment(4, 0);
         const std::vector<fs::path> names{name};
         FullMosaicInput input{cells, 2, 2, assignment, names, 40, 40, 0, 1};
         input.open_tile = [file](std::uint32_t) -> core::Result<std::optional<core::FileHandle>> {
           if (!file) return std::optional<core::FileHandle>();
           return std::optional(again(*file));
         };
         FullMosaicCallbacks callbacks;
         callbacks.progress = [](std::uint64_t, std::uint64_t) { return true; };
         callbacks.substitute = [](std::uint32_t) { return std::optional<std::uint32_t>(); };
         callbacks.preview = [](const DecodedPicture&) {};
         return pixels_of(render_full(input, callbacks));
       }},
  };
  for (const auto& c : cases) {
    const fs::path name = work.path() / c.fixture;
    fs::copy_file(fixture_folder / c.fixture, name, fs::copy_options::overwrite_existing);
    const std::string by_name = c.read(nullptr, name);
    ASSERT_NE(by_name, "failed") << c.label;
    auto file = core::open_library_file(name);
    ASSERT_TRUE(file.ok()) << c.label;
    // The name now leads to another picture, as a folder or file swapped for a link would.
    fs::remove(name);
    fs::create_symlink(fixture_folder / "other.jpg", name);
    EXPECT_EQ(c.read(&*file, name), by_name) << c.label;
    // Opened by its name now, the file is no longer what was checked.
    EXPECT_NE(c.read(nullptr, name), by_name) << c.label;
    fs::remove(name);
  }
}

}  // namespace
}  // namespace moxel::image
