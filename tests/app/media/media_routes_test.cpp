// Set-up on a fresh data folder, then the picture and video routes over real HTTP.
#include "app/media/media_routes.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "app/shell/setup.hpp"
#include "app/shell/shell_context.hpp"
#include "image/jpeg_copies.hpp"
#include "image/posters.hpp"
#include "image/thumbs.hpp"
#include "index/photo_listings.hpp"
#include "index/library_folders.hpp"
#include "index/scan/scan_records.hpp"
#include "index/schema.hpp"
#include "platform/local_server.hpp"
#include "media_route_fixture.hpp"
#include "support/fifos.hpp"
#include "support/permissions_bind.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

using media_testing::Reply;

class PictureRoutesTest : public media_testing::MediaRoutesTest {
 protected:
  void SetUp() override { start(8); }
};

TEST_F(PictureRoutesTest, SetUpMakesTheLibraryAndInbox) {
  EXPECT_TRUE(fs::is_regular_file(root_ / "data" / "moxel.db"));
  EXPECT_TRUE(fs::is_directory(root_ / "data" / "inbox"));
  index::ConnectionGuard conn(*state_->library);
  auto stmt = conn->prepare("PRAGMA user_version");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->read_i64(0), index::kLibrarySchemaVersion);
}

TEST_F(PictureRoutesTest, GridAndViewServeThumbnailsOfAPhoto) {
  image::DecodedPicture picture;
  picture.width = 64;
  picture.height = 48;
  picture.samples.assign(std::size_t{64} * 48 * 3, 0x80);
  auto jpeg = image::encode_jpeg(picture);
  ASSERT_TRUE(jpeg.ok());
  const fs::path photo = root_ / "photos" / "small.jpg";
  std::ofstream(photo, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
  const std::int64_t id = add_item(photo, 0);

  for (const std::string kind : {"grid", "view"}) {
    Reply reply = get("/moxel/" + kind + "/" + std::to_string(id) + "?v=1-2");
    EXPECT_EQ(reply.status, 200) << kind;
    EXPECT_TRUE(reply.has_header("content-type: image/jpeg")) << kind;
    EXPECT_TRUE(reply.has_header("cache-control: public, max-age=31536000, immutable")) << kind;
    EXPECT_FALSE(reply.has_header("access-control-allow-origin")) << kind;
    ASSERT_GE(reply.body.size(), 2u) << kind;
    EXPECT_EQ(static_cast<unsigned char>(reply.body[0]), 0xFF) << kind;
    EXPECT_EQ(static_cast<unsigned char>(reply.body[1]), 0xD8) << kind;
    // Asked again, the thumbnail made the first time is served as it is.
    Reply again = get("/moxel/" + kind + "/" + std::to_string(id) + "?v=1-2");
    EXPECT_EQ(again.status, 200) << kind;
    EXPECT_TRUE(again.has_header("cache-control: public, max-age=31536000, immutable")) << kind;
    EXPECT_EQ(again.body, reply.body) << kind;
  }
}

// A thumbnail that cannot be made for what the file is, or because the file has gone, is the
// request's matter: a 4xx that says which, asked once or again while the failure is remembered.
TEST_F(PictureRoutesTest, ThumbnailsThatCannotBeMadeSayWhy) {
  const fs::path broken = root_ / "photos" / "broken.jpg", gone = root_ / "photos" / "gone.jpg",
                 pipe = root_ / "photos" / "pipe.jpg";
  for (const fs::path& file : {broken, gone, pipe}) std::ofstream(file, std::ios::binary) << std::string(1000, 'x');
  const std::int64_t undecodable = add_item(broken, 0), vanished = add_item(gone, 0), fifo = add_item(pipe, 0);
  fs::remove(gone);
  // A FIFO named like a photo (the scan keeps a row for it) can never be a picture either.
  test_support::Fifos fifos;
  fifos.make(pipe);
  for (int ask = 0; ask < 2; ++ask)
    for (const std::string kind : {"grid", "view"}) {
      EXPECT_EQ(get("/moxel/" + kind + "/" + std::to_string(undecodable)).status, 415) << kind << ask;
      EXPECT_EQ(get("/moxel/" + kind + "/" + std::to_string(vanished)).status, 404) << kind << ask;
      EXPECT_EQ(get("/moxel/" + kind + "/" + std::to_string(fifo)).status, 415) << kind << ask;
    }
}

// Every route that reads a library file reads it only as the scan would find it: a regular file
// reached from its library folder with no link followed, never for a row marked missing. Run
// without the capabilities that let root read any file, so that a file this program may not read
// is one here too.
class LibraryFileRoutesTest : public media_testing::MediaRoutesTest {
 protected:
  void SetUp() override { start(8); }

  // A photo of `side` pixels, as JPEG bytes.
  static std::string jpeg_bytes(std::uint8_t grey) {
    image::DecodedPicture picture{64, 48, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(64 * 48 * 3, grey)};
    auto jpeg = image::encode_jpeg(picture);
    EXPECT_TRUE(jpeg.ok());
    return jpeg.ok() ? std::string(jpeg->begin(), jpeg->end()) : std::string();
  }

  std::int64_t add_face(std::int64_t photo_id) {
    index::ConnectionGuard conn(*state_->library);
    EXPECT_TRUE(conn->execute("INSERT INTO faces (photo_id, x, y, w, h, score, embedding) "
                              "VALUES (?1, 0.2, 0.2, 0.5, 0.5, 0.9, X'00000000')",
                              {photo_id})
                    .ok());
    auto id = index::query_i64(*conn, "SELECT last_insert_rowid()");
    return id.ok() ? *id : 0;
  }

  test_support::PermissionsBind bind_;  // before set-up: its threads are started without them too
};

TEST_F(LibraryFileRoutesTest, OnlyARegularFileInsideTheLibraryIsServed) {
  const fs::path photos = root_ / "photos", outside = root_ / "outside";
  fs::create_directories(outside / "sub");
  fs::create_directories(photos / "sub");
  const std::string picture = jpeg_bytes(0x80), elsewhere = jpeg_bytes(0x20);
  const std::string clip(5000, 'v'), outside_clip(5000, 'X');
  for (const fs::path& dir : {outside, outside / "sub"}) {
    std::ofstream(dir / "photo.jpg", std::ios::binary) << elsewhere;
    std::ofstream(dir / "clip.mp4", std::ios::binary) << outside_clip;
  }
  test_support::Fifos fifos;
  struct Case {
    std::string name;
    std::function<void(const fs::path& file)> change;  // done to the file after its row was made
    int picture_status, video_status;
    bool needs_permissions_bound = false;
  };
  const Case cases[] = {
      {"link", [&](const fs::path& f) { fs::remove(f), fs::create_symlink(outside / f.filename(), f); }, 404, 404},
      {"in-a-linked-folder", [&](const fs::path&) {}, 404, 404},
      {"fifo", [&](const fs::path& f) { fifos.make(f); }, 415, 404},
      {"folder", [&](const fs::path& f) { fs::remove(f), fs::create_directory(f); }, 415, 404},
      {"deleted", [&](const fs::path& f) { fs::remove(f); }, 404, 404},
      {"marked-missing", [&](const fs::path&) {}, 404, 404},  // its file as it was
      {"closed", [&](const fs::path& f) { fs::permissions(f, fs::perms::none); }, 415, 404, true},
      {"plain", [&](const fs::path&) {}, 200, 206},
  };
  struct Made {
    std::int64_t photo = 0, face = 0, video = 0;
  };
  std::vector<Made> made;
  for (const Case& c : cases) {
    const fs::path dir = c.name == "in-a-linked-folder" ? photos / "sub" : photos / c.name;
    fs::create_directories(dir);
    std::ofstream(dir / "photo.jpg", std::ios::binary) << picture;
    std::ofstream(dir / "clip.mp4", std::ios::binary) << clip;
    Made m;
    m.photo = add_item(dir / "photo.jpg", 0);
    m.face = add_face(m.photo);
    m.video = add_item(dir / "clip.mp4", 1);
    made.push_back(m);
  }
  // The folder of one case swapped for a link to a folder elsewhere holding the same names.
  fs::rename(photos / "sub", root_ / "sub-away");
  fs::create_directory_symlink(outside / "sub", photos / "sub");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const fs::path dir = photos / cases[i].name;
    if (cases[i].name == "in-a-linked-folder") continue;
    if (cases[i].name == "marked-missing") {
      for (std::int64_t id : {made[i].photo, made[i].video})
        ASSERT_TRUE(index::mark_photo_missing(*state_->library, id).ok());
    }
    cases[i].change(dir / "photo.jpg");
    cases[i].change(dir / "clip.mp4");
  }

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    if (c.needs_permissions_bound && ::geteuid() == 0 && !bind_.bound()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << bind_.why_not() << "\n";
      continue;
    }
    const std::string photo = std::to_string(made[i].photo), video = std::to_string(made[i].video);
    // A thumbnail that work in the background (a rescan, its first thumbnails) made of the photo as
    // it was shows a file of the library, and the routes answer it without opening the file: none
    // is kept, so that each route here opens the file as it is now.
    for (const image::ThumbKind kind : image::kThumbKinds) {
      std::error_code ignored;
      fs::remove(image::thumb_path(state_->thumbs_dir, kind, made[i].photo, 1'700'000'000'000,
                                   static_cast<std::int64_t>(picture.size())),
                 ignored);
    }
    for (const std::string& path : {"/moxel/grid/" + photo, "/moxel/view/" + photo, "/moxel/edit/" + photo,
                                    "/moxel/face/" + std::to_string(made[i].face)}) {
      Reply reply = get(path);
      EXPECT_EQ(reply.status, c.picture_status) << c.name << " " << path;
    }
    Reply reply = get("/moxel/video/" + video, "Range: bytes=0-\r\n");
    EXPECT_EQ(reply.status, c.video_status) << c.name << " video";
    EXPECT_EQ(reply.body.find('X'), std::string::npos) << c.name << " video";
    if (c.video_status == 206) {
      EXPECT_EQ(reply.body, clip) << c.name;
    }
  }
}

// A thumbnail made before is answered on the row's check alone: it was made of the file as found
// inside its library folder, so the folder is not walked again for it (a grid page asks for
// hundreds at once), while a row the scan marked missing has none.
TEST_F(LibraryFileRoutesTest, ACachedThumbnailNeedsOnlyTheRowsCheck) {
  const fs::path photos = root_ / "photos";
  std::vector<std::int64_t> ids;
  std::vector<std::vector<std::string>> routes;  // of the kept photo, then of the marked one
  for (const char* name : {"kept.jpg", "marked.jpg"}) {
    std::ofstream(photos / name, std::ios::binary) << jpeg_bytes(0x60);
    const std::int64_t id = add_item(photos / name, 0);
    ids.push_back(id);
    const std::string item = std::to_string(id), face = std::to_string(add_face(id));
    // A face crop made before is answered the same way as a thumbnail.
    routes.push_back({"/moxel/grid/" + item, "/moxel/view/" + item, "/moxel/face/" + face});
  }
  const std::vector<std::string>&kept = routes[0], &marked = routes[1];
  for (const std::string& path : kept) ASSERT_EQ(get(path).status, 200) << path;
  for (const std::string& path : marked) ASSERT_EQ(get(path).status, 200) << path;
  // Moved away since, as the scan has not seen yet: the thumbnail made of it stands.
  fs::rename(photos / "kept.jpg", root_ / "kept-away.jpg");
  ASSERT_TRUE(index::mark_photo_missing(*state_->library, ids[1]).ok());
  for (const std::string& path : kept) EXPECT_EQ(get(path).status, 200) << path;
  for (const std::string& path : marked) EXPECT_EQ(get(path).status, 404) << path;
}

TEST_F(PictureRoutesTest, MissingItemsAndWrongKindsAre404) {
  const fs::path clip = root_ / "photos" / "clip.mp4";
  std::ofstream(clip, std::ios::binary) << std::string(1000, 'v');
  const std::int64_t video = add_item(clip, 1);
  const std::string v = std::to_string(video);
  for (const std::string& path :
       std::vector<std::string>{"/moxel/grid/999999", "/moxel/view/abc", "/moxel/GRID/" + v, "/moxel/view/" + v,
                                "/moxel/grid/" + v, "/moxel/video/999999", "/moxel/poster/" + v}) {
    Reply reply = get(path);
    EXPECT_EQ(reply.status, 404) << path;
    EXPECT_FALSE(reply.has_header("access-control-allow-origin")) << path;
  }
}

TEST_F(PictureRoutesTest, VideoIsServedInRanges) {
  const fs::path clip = root_ / "photos" / "clip.MOV";
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i % 251));
  std::ofstream(clip, std::ios::binary) << bytes;
  const std::string path = "/moxel/video/" + std::to_string(add_item(clip, 1));

  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::size_t start, length;
  } cases[] = {
      {"", 206, "bytes 0-999/1000", 0, 1000},
      {"Range: bytes=100-199\r\n", 206, "bytes 100-199/1000", 100, 100},
      {"Range: bytes=-200\r\n", 206, "bytes 800-999/1000", 800, 200},
      {"Range: bytes=2000-3000\r\n", 416, "bytes */1000", 0, 0},
      {"Range: bytes=1000-\r\n", 416, "bytes */1000", 0, 0},
      // Reversed and malformed headers, which the HTTP server would refuse on its own.
      {"Range: bytes=500-100\r\n", 416, "bytes */1000", 0, 0},
      {"Range: bytes=-0\r\n", 416, "bytes */1000", 0, 0},
      {"Range: bytes=abc-\r\n", 206, "bytes 0-999/1000", 0, 1000},
      {"Range: bytes=+100-199\r\n", 206, "bytes 100-199/1000", 100, 100},
      {"Range: items=0-5\r\n", 206, "bytes 0-999/1000", 0, 1000},
      {"Range: bytes=0-1,5-6\r\n", 206, "bytes 0-999/1000", 0, 1000},
  };
  for (const auto& test : cases) {
    Reply reply = get(path, test.range);
    EXPECT_EQ(reply.status, test.status) << test.range;
    EXPECT_TRUE(reply.has_header("content-range: " + test.content_range)) << test.range << reply.head;
    EXPECT_FALSE(reply.has_header("access-control-allow-origin")) << test.range;
    if (test.status == 206) {
      EXPECT_TRUE(reply.has_header("content-type: video/quicktime")) << test.range;
      EXPECT_TRUE(reply.has_header("accept-ranges: bytes")) << test.range;
      EXPECT_EQ(reply.body, bytes.substr(test.start, test.length)) << test.range;
    } else {
      EXPECT_TRUE(reply.body.empty()) << test.range;
    }
  }
}

// A range that reaches past one 4 MiB piece is sent whole: WebKitGTK takes each answer's length,
// counted from where it asked, as the rest of the file, and a cut answer ended the video there.
TEST_F(PictureRoutesTest, ALongerVideoIsSentAsFarAsAsked) {
  const fs::path clip = root_ / "photos" / "long.mp4";
  const std::size_t total = (std::size_t{5} << 20) + 1000;
  std::string bytes(total, '\0');
  for (std::size_t i = 0; i < total; ++i) bytes[i] = static_cast<char>((i * 7) % 253);
  std::ofstream(clip, std::ios::binary) << bytes;
  const std::string path = "/moxel/video/" + std::to_string(add_item(clip, 1));
  const std::string last = std::to_string(total - 1), size = std::to_string(total);

  struct Case {
    std::string range;
    std::string content_range;
    std::size_t start, length;
  } cases[] = {
      {"", "bytes 0-" + last + "/" + size, 0, total},
      {"Range: bytes=0-\r\n", "bytes 0-" + last + "/" + size, 0, total},
      {"Range: bytes=4194304-\r\n", "bytes 4194304-" + last + "/" + size, 4'194'304, total - 4'194'304},
      {"Range: bytes=100-5000099\r\n", "bytes 100-5000099/" + size, 100, 5'000'000},
      {"Range: bytes=-4194400\r\n", "bytes " + std::to_string(total - 4'194'400) + "-" + last + "/" + size,
       total - 4'194'400, 4'194'400},
  };
  for (const auto& test : cases) {
    Reply reply = get(path, test.range);
    EXPECT_EQ(reply.status, 206) << test.range;
    EXPECT_TRUE(reply.has_header("content-range: " + test.content_range)) << test.range << reply.head;
    EXPECT_TRUE(reply.has_header("content-length: " + std::to_string(test.length) + "\r\n"))
        << test.range << reply.head;
    EXPECT_TRUE(reply.body == bytes.substr(test.start, test.length))
        << test.range << ": " << reply.body.size() << " bytes";
  }
}

TEST_F(PictureRoutesTest, StoredPosterIsServed) {
  const fs::path clip = root_ / "photos" / "clip.mp4";
  std::ofstream(clip, std::ios::binary) << std::string(10, 'v');
  const std::int64_t id = add_item(clip, 1);
  auto row = index::photo_by_id(*state_->library, id);
  ASSERT_TRUE(row.ok() && *row);
  const std::string jpeg = "\xFF\xD8 poster \xFF\xD9";
  const fs::path poster = image::poster_path(state_->posters_dir, id, (*row)->mtime, (*row)->size);
  fs::create_directories(poster.parent_path());
  std::ofstream(poster, std::ios::binary) << jpeg;

  Reply reply = get("/moxel/poster/" + std::to_string(id));
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.has_header("content-type: image/jpeg"));
  EXPECT_EQ(reply.body, jpeg);
}

}  // namespace
}  // namespace moxel::app
