// The writes of the data folder while its disk is full: a library whose file may grow no more, and
// a data folder on a small file system filled to its last byte. Each write answers the one
// sentence of a full disk, which names that disk and what to do; the analysis and people statuses
// carry it meanwhile; and once there is room the same work is done, without waiting out any
// memory of the failure.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatch/command_dispatch.hpp"
#include "core/data_layout.hpp"
#include "core/disk_full.hpp"
#include "handler_calls.hpp"
#include "image/jpeg_copies.hpp"
#include "index/hidden_marks.hpp"
#include "index/library_db.hpp"
#include "index/scan/scan_records.hpp"
#include "index/undo/undo_journal.hpp"
#include "media_route_fixture.hpp"
#include "support/library_folders.hpp"
#include "support/needs.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Enough photos that tagging or hiding them all needs pages the library does not have yet.
constexpr int kPhotos = 1500;
// One new photo for each write on the full disk.
constexpr int kNewPhotos = 4;

class FullDiskTest : public media_testing::MediaRoutesTest {
 protected:
  void SetUp() override {
    fs::create_directories(data());
    // A small file system of its own for the data folder, where this test may mount one.
    small_disk_ = ::mount("tmpfs", data().c_str(), "tmpfs", 0, "size=16m") == 0;
    index::set_undo_journal_installer(index::undo_journal_installer());
    // Nothing rescans the library folder while the test runs: its files are all there before the
    // program watches it, and the library knows it at start, which brings no rescan of its own.
    fs::create_directories(photos());
    std::ofstream(photos() / "clip.mp4", std::ios::binary) << jpeg_bytes();
    for (int i = 1; i <= kNewPhotos; ++i) std::ofstream(photos() / new_photo_name(i), std::ios::binary) << jpeg_bytes();
    {
      auto library = index::open_library_db(core::data_layout::library_db(data()).string());
      ASSERT_TRUE(library.ok()) << library.error().detail();
      ASSERT_TRUE(test_support::add_library_folder(*library, photos()).ok());
    }
    ASSERT_NO_FATAL_FAILURE(start(4));
    handler_ = dispatch::make_dispatch_handler(slot_);
    core::data_folder_disk().set_waits(1ms, 1ms);
    // The background work stays still, so that only the write tried meets the full disk or ends
    // the pause.
    ASSERT_EQ(call("analysis_set_paused", R"({"paused":true})").status, 200);
  }
  void TearDown() override {
    handler_.reset();
    MediaRoutesTest::TearDown();
    core::data_folder_disk().note_success();
    core::data_folder_disk().set_waits(2s, std::chrono::minutes(5));
    if (small_disk_) ::umount2(data().c_str(), MNT_DETACH);
  }

  fs::path data() const { return root_ / "data"; }
  fs::path photos() const { return root_ / "photos"; }
  static std::string new_photo_name(int number) { return "photo" + std::to_string(number) + ".jpg"; }

  CommandAnswer call(std::string name, std::string body = "{}") {
    return dispatch::command_testing::call(*handler_, std::move(name), std::move(body));
  }
  static std::string text_of(const CommandAnswer& answer) {
    const json parsed = json::parse(answer.json);
    return parsed.is_string() ? parsed.get<std::string>() : answer.json;
  }
  json status_error(const std::string& command) { return json::parse(call(command).json)["error"]; }

  std::int64_t pages() {
    index::ConnectionGuard guard(*state_->library);
    auto count = index::query_i64(*guard, "PRAGMA page_count", {});
    EXPECT_TRUE(count.ok());
    return count.value_or(0);
  }
  // The library may take no page beyond those it has, or any again.
  void limit_library(bool full) {
    const std::int64_t limit = full ? pages() : 1073741823;
    index::ConnectionGuard guard(*state_->library);
    ASSERT_TRUE(guard->execute_batch("PRAGMA max_page_count = " + std::to_string(limit)).ok());
  }
  // The data folder's file system filled to its last byte (what room is left, if it is full already),
  // or emptied of the filler again.
  void fill_disk(bool full) {
    const fs::path filler = data() / "filler";
    if (!full) {
      fs::remove(filler);
      return;
    }
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Blocks while they fit, then single bytes, so that not even a small file finds room.
    const std::string block(1 << 16, 'f');
    for (std::size_t size = block.size(); size > 0; size /= 2)
      while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
      }
    ::close(fd);
  }

  static std::string jpeg_bytes() {
    image::DecodedPicture picture{64, 48, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(64 * 48 * 3, 0x70)};
    auto jpeg = image::encode_jpeg(picture);
    EXPECT_TRUE(jpeg.ok());
    return jpeg.ok() ? std::string(jpeg->begin(), jpeg->end()) : std::string();
  }
  // The row of a photo whose file is in the library folder, hidden from the moment it is there:
  // the thumbnails the program makes ahead of the ask are of the photos Browse shows, so none of
  // this one's pictures is made but by the route asked for it.
  std::int64_t add_hidden_photo(const std::string& name) {
    const fs::path file = photos() / name;
    index::ConnectionGuard guard(*state_->library);
    auto id = index::query_i64(
        *guard,
        "INSERT INTO photos (folder_id, path, size, mtime, kind, hidden) "
        "VALUES (?1, ?2, ?3, 1700000000000, 0, ?4) RETURNING id",
        {folder_id_, file.string(), static_cast<std::int64_t>(fs::file_size(file)), index::kHiddenByUser});
    EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error().detail());
    return id.value_or(0);
  }
  // The ids of as many more photos, rows only.
  std::string add_rows() {
    std::string ids;
    for (int i = 0; i < kPhotos; ++i) {
      auto id = index::upsert_photo(*state_->library, folder_id_,
                                    (root_ / "photos" / ("row" + std::to_string(i) + ".jpg")).string(), 1000,
                                    1'700'000'000'000, {}, std::nullopt);
      EXPECT_TRUE(id.ok());
      ids += (ids.empty() ? "" : ",") + std::to_string(id.value_or(0));
    }
    return "[" + ids + "]";
  }
  std::int64_t add_face(std::int64_t photo_id) {
    index::ConnectionGuard guard(*state_->library);
    EXPECT_TRUE(guard
                    ->execute("INSERT INTO faces (photo_id, x, y, w, h, score, embedding) "
                              "VALUES (?1, 0.2, 0.2, 0.5, 0.5, 0.9, X'00000000')",
                              {photo_id})
                    .ok());
    return guard->last_insert_rowid();
  }

  bool small_disk_ = false;
  std::shared_ptr<CommandHandler> handler_;
};

// What one try of a write gives: the answer's sentence, or a route's status as text.
using Attempt = std::function<std::string()>;

TEST_F(FullDiskTest, EveryWriteSaysTheDiskIsFullAndIsDoneOnceThereIsRoom) {
  const std::string sentence = "There is no room left on the disk that holds Moxel's data (" + data().string() +
                               "). Free some space on that disk, then try again.";
  const std::string ids = add_rows();
  const std::int64_t video = add_item(photos() / "clip.mp4", 1);
  // The pictures the routes make are of a photo that comes in just before the disk fills, so that
  // none of them was made before. The program makes none of them by itself meanwhile: nothing
  // rescans, the photo is hidden and the analysis is paused.
  int new_photos = 0;
  std::int64_t photo = 0, face = 0;
  // Two steps to undo, so that one is left whatever a failed try did to the first.
  ASSERT_EQ(call("tag_photos", R"({"ids":)" + ids + R"(,"tag":"first"})").status, 200);
  ASSERT_EQ(call("tag_photos", R"({"ids":)" + ids + R"(,"tag":"second"})").status, 200);
  json poster_bytes = json::array();
  for (unsigned char c : jpeg_bytes()) poster_bytes.push_back(c);
  const std::string poster = json{{"id", video}, {"bytes", poster_bytes}}.dump();

  enum class Full { Library, Disk };
  struct Case {
    std::string write;
    Full full;
    Attempt attempt;
    std::string failed;  // what the try gives while the disk is full
    std::string done;    // and once there is room
  };
  const auto answer = [this](const std::string& name, const std::string& body) {
    return [this, name, body] {
      const CommandAnswer got = call(name, body);
      return got.status == 200 ? std::string("ok") : text_of(got);
    };
  };
  const auto route = [this](const std::string& kind, const std::int64_t& id) {
    return [this, kind, &id] { return std::to_string(get("/moxel/" + kind + "/" + std::to_string(id)).status); };
  };
  const Case cases[] = {
      {"tag_photos", Full::Library, answer("tag_photos", R"({"ids":)" + ids + R"(,"tag":"third"})"), sentence, "ok"},
      {"hide_photos", Full::Library, answer("hide_photos", R"({"ids":)" + ids + "}"), sentence, "ok"},
      {"undo", Full::Library, answer("undo", "{}"), sentence, "ok"},
      {"grid thumbnail", Full::Disk, route("grid", photo), "503", "200"},
      {"view thumbnail", Full::Disk, route("view", photo), "503", "200"},
      {"face crop", Full::Disk, route("face", face), "503", "200"},
      {"poster", Full::Disk, answer("save_poster", poster), sentence, "ok"},
  };
  std::vector<std::string> not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write);
    if (c.full == Full::Disk && !small_disk_) {
      not_run.push_back(c.write);
      continue;
    }
    const auto make_full = [&](bool full) {
      if (c.full == Full::Library) return limit_library(full);
      if (full) {
        ASSERT_LT(new_photos, kNewPhotos);
        photo = add_hidden_photo(new_photo_name(++new_photos));
        face = add_face(photo);
      }
      fill_disk(full);
    };
    make_full(true);
    EXPECT_EQ(c.attempt(), c.failed);
    EXPECT_EQ(status_error("analysis_status"), sentence);
    EXPECT_EQ(status_error("people_status"), sentence);
    make_full(false);
    EXPECT_EQ(c.attempt(), c.done);
    // What the statuses say then is theirs again (here, that the models could not be fetched).
    EXPECT_NE(status_error("analysis_status"), sentence);
    EXPECT_NE(status_error("people_status"), sentence);
  }
  if (!not_run.empty())
    MOXEL_SKIP_OUTSIDE_CI() << "no small file system can be mounted here, so " << not_run.size()
                            << " writes to a full disk were not tried";
}

}  // namespace
}  // namespace moxel::app
