// The whole command path over real HTTP: the loopback server, the serial transport on the event
// loop, and the dispatch handler with its catalogue, on a library filled through the database.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "command_test_fixtures.hpp"
#include "test_services.hpp"
#include "handler_calls.hpp"
#include "app/shell/command_transport.hpp"
#include "app/dispatch/command_catalogue.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "app/runtime/command_input.hpp"
#include "app/runtime/command_call.hpp"
#include "app/settings/developer_commands.hpp"
#include "core/clock.hpp"
#include "image/jpeg_copies.hpp"
#include "index/library_folders.hpp"
#include "index/scan/scan_records.hpp"
#include "index/scan/scan_run.hpp"
#include "platform/event_loop.hpp"
#include "platform/local_server.hpp"
#include "raw_http.hpp"
#include "support/temp_folder.hpp"
#include "support/library_folders.hpp"

namespace moxel::app::dispatch {
namespace {

namespace fs = std::filesystem;

// Status stays 0 until a reply fills it in, and EveryCatalogueNameAnswers counts a 0 as a failure.
struct Reply {
  int status = 0;
  std::string body;
};

using command_testing::quoted;

// Runs the server, event loop and handler for one test. Tests call start() first, then
// set_up_state(), then fill_library(), since each step uses what the one before made. Skipping
// set_up_state() is valid and leaves slot_ without state, which is how the answers before set-up
// are tested.
class CommandHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "photos");
    fs::create_directories(root_ / "ui");
  }

  // The order matters: free a blocked body, stop the server, end the loop, then drop the server
  // ahead of the handler its transport was built from. The loop thread must be joined before the
  // fixture goes, because it runs on loop_.
  void TearDown() override {
    release_slow_.set_value();  // never leave a pool thread waiting
    // The pointer is still null when a test ends before start() has made the server.
    if (server_) server_->stop();
    loop_.quit();
    if (loop_thread_.joinable()) loop_thread_.join();
    server_.reset();
    handler_.reset();
  }

  // The replacements swap the bodies of named commands; the empty default keeps the catalogue as
  // it is. A failed ASSERT in here leaves only this helper, so the test body carries on after it.
  void start(const std::map<std::string_view, CommandBody>& replacements = {}) {
    handler_ = make_dispatch_handler(slot_, command_testing::catalogue_with_bodies(replacements), 4);
    // The loop gets its own thread because run() blocks, and the test thread has to stay free to
    // send requests.
    loop_thread_ = std::thread([this] { loop_.run(); });
    platform::LocalServerOptions options;
    options.front_end_folder = root_ / "ui";
    options.worker_threads = 8;
    set_command_body_limits(options);
    server_ = std::make_unique<platform::LocalServer>(
        options, serial_command_transport(loop_, handler_),
        [](const platform::MediaRequest&, const platform::MediaResponder& respond) {
          respond(platform::MediaResponse{404, {}, {}});
        });
    ASSERT_TRUE(server_->start().ok());
  }

  // Puts a new database in the temporary folder and publishes the state to the slot the handler
  // was built with. This can happen after the server is up, so the same handler answers
  // differently before and after it.
  void set_up_state() {
    auto db = index::open_library_db((root_ / "moxel.db").string());
    ASSERT_TRUE(db.ok());
    auto state = std::make_shared<TestServices>();
    state->library = std::make_shared<index::LibraryDb>(std::move(*db));
    state->tracker = std::make_shared<core::ActivityTracker>(std::make_shared<core::SystemClock>(), 0);
    state->scan = std::make_shared<index::ScanState>();
    state->data_dir = root_;
    state->posters_dir = root_ / "posters";
    // Kept for the fixture's own helpers, which write to the same library the commands read.
    state_ = state;
    provide_state_services(slot_, state);
  }

  // A real small JPEG on disk, entered the way the scan enters it.
  std::int64_t add_photo(const std::string& name, std::int64_t taken_at, std::optional<std::string> camera,
                         std::optional<std::pair<double, double>> position) {
    image::DecodedPicture picture;
    picture.width = 16;
    picture.height = 12;
    // Three bytes per pixel, 16 * 12 * 3 = 576 in all, each with the same value. The size_t
    // operand makes the whole product size_t.
    picture.samples.assign(std::size_t{16} * 12 * 3, 0x60);
    auto jpeg = image::encode_jpeg(picture);
    EXPECT_TRUE(jpeg.ok());
    const fs::path file = root_ / "photos" / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // The file_size call below depends on that to see the full length.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    index::MediaFacts facts;
    facts.width = 16;
    facts.height = 12;
    facts.taken_at = taken_at;
    facts.camera = std::move(camera);
    // Without a position both coordinates stay unset, which is what makes b.jpg a photo with no
    // location.
    if (position) {
      facts.gps_lat = position->first;
      facts.gps_lon = position->second;
    }
    // The modification time is in milliseconds while taken_at is in seconds: 1'600'000'000 comes
    // back as the day 2020-09-13.
    auto id = index::upsert_photo(*state_->library, folder_id_, file.string(),
                                  static_cast<std::int64_t>(fs::file_size(file)), 1'700'000'000'000, facts, taken_at);
    EXPECT_TRUE(id.ok());
    // ASSERT macros need a void function, so a failure is recorded with EXPECT and 0 is returned
    // as the id.
    return id.ok() ? *id : 0;
  }

  // Three photos exactly one day (86'400 seconds) apart. The first and third share a camera and
  // have positions; the second has another camera and no position. The counts, orders and day
  // groups expected later all follow from this, so a change here changes them too.
  void fill_library() {
    auto folder = test_support::add_library_folder(*state_->library, (root_ / "photos").string());
    ASSERT_TRUE(folder.ok());
    folder_id_ = *folder;
    first_ = add_photo("a.jpg", 1'600'000'000, "Canon EOS 5D", std::pair{48.85, 2.35});
    second_ = add_photo("b.jpg", 1'600'086'400, "Pixel 7", std::nullopt);
    third_ = add_photo("c.jpg", 1'600'172'800, "Canon EOS 5D", std::pair{40.71, -74.0});
  }

  // Writes the HTTP request by hand and blocks until the reply is in. The length is taken from the
  // body, so it also holds for raw bytes, and the connection is closed after one exchange. Needs
  // start() first for the port and token.
  Reply post(const std::string& command, const std::string& body = "{}",
             const std::string& content_type = "application/json") {
    const std::string request =
        "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
        "\r\nX-Moxel-Token: " + server_->token() + "\r\nContent-Type: " + content_type +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    auto raw = test_http::raw_http_exchange(server_->port(), request);
    return Reply{raw.status, raw.body};
  }

  // Declared first because root_ is initialised from it, and so destroyed last, after the state
  // that has its database in that folder.
  test_support::TempFolder temp_{"command-http"};
  fs::path root_ = temp_.path();
  platform::EventLoop loop_;
  std::thread loop_thread_;
  Services slot_;
  std::shared_ptr<const TestServices> state_;
  std::shared_ptr<CommandHandler> handler_;
  std::unique_ptr<platform::LocalServer> server_;
  // A promise accepts one value only. TearDown always sets it, so a test that sets it earlier must
  // put a new promise in its place.
  std::promise<void> release_slow_;
  std::int64_t folder_id_ = 0, first_ = 0, second_ = 0, third_ = 0;
};

TEST_F(CommandHttpTest, EveryCatalogueNameAnswers) {
  start();
  set_up_state();
  for (const CatalogueEntry& entry : command_catalogue()) {
    // Each command gets an empty object, so many may refuse it for missing arguments. That is fine
    // here: only an unknown name or no reply counts as a failure.
    Reply reply = post(std::string(entry.name));
    EXPECT_NE(reply.status, 404) << entry.name;
    EXPECT_NE(reply.status, 0) << entry.name;
    // This also means that no command's own error for an empty object may contain the words "not
    // found".
    EXPECT_EQ(reply.body.find("not found"), std::string::npos) << entry.name << " " << reply.body;
  }
}

// set_up_state() is left out on purpose. Commands that need state must answer 400 with the exact
// text, even with no arguments given, so the state is reported ahead of a missing key.
TEST_F(CommandHttpTest, BeforeSetUpTheStateTextAndTheConstants) {
  start();
  for (const std::string name : {"list_folders", "tag_photos", "list_trips", "active_filters"}) {
    Reply reply = post(name);
    EXPECT_EQ(reply.status, 400) << name;
    EXPECT_EQ(reply.body, quoted("state not managed for field `state` on command `" + name +
                                 "`. You must call `.manage()` before using this command"))
        << name;
  }
  // The commands without state answer before set-up.
  EXPECT_EQ(post("is_debug_build").body, debug_build() ? "true" : "false");
  EXPECT_EQ(post("get_effort").body, "2");
  EXPECT_EQ(post("suggest_folders").body.front(), '[');
  // This one has its own message for the time before set-up instead of the general state text.
  EXPECT_EQ(post("import_rescan", R"({"id":3})").body, quoted("Moxel is still starting. Try again in a moment."));
  EXPECT_EQ(post("perf_reset").body, "null");
  EXPECT_NE(post("perf_report").body.find(R"("photos_done":0)"), std::string::npos);
}

TEST_F(CommandHttpTest, UnknownNamesAndWrongArguments) {
  start();
  set_up_state();
  // Names must match exactly: one differs from a real command only by its capital letter, and the
  // others are cut short.
  for (const std::string name : {"List_folders", "undo_stat", "onedrive_connecte"}) {
    Reply reply = post(name);
    EXPECT_EQ(reply.status, 404) << name;
    EXPECT_EQ(reply.body, quoted("Command " + name + " not found"));
  }
  // Each case gives the full error text. An empty error marks a call that must succeed with null.
  struct Case {
    std::string command, body, error;
  } cases[] = {
      {"list_photos", R"({"limit":5})",
       "invalid args `offset` for command `list_photos`: command list_photos missing required key offset"},
      {"list_photos", R"([0, 5])",
       "invalid args `offset` for command `list_photos`: command list_photos missing required key offset"},
      {"photos_at", R"({"order":"newest"})",
       "invalid args `indexes` for command `photos_at`: command photos_at missing required key indexes"},
      {"list_trips", R"({"homeLat":1,"homeLon":2,"radiusKm":3})",
       "invalid args `minNights` for command `list_trips`: command list_trips missing required key minNights"},
      {"pick_photo", R"({"id":null,"picked":true})",
       "invalid args `id` for command `pick_photo`: invalid type: null, expected i64"},
      {"email_photos", R"({"ids":[1],"lang":"en","mode":"zip","limitMb":5,"subject":null,"body":""})",
       "invalid args `to` for command `email_photos`: command email_photos missing required key to"},
      {"set_master_folder", R"({})", ""},
  };
  for (const auto& test : cases) {
    Reply reply = post(test.command, test.body);
    if (test.error.empty()) {
      EXPECT_EQ(reply.body, "null") << test.command;  // optional keys may be left out
      continue;
    }
    EXPECT_EQ(reply.status, 400) << test.command;
    EXPECT_EQ(reply.body, quoted(test.error)) << test.command << " " << test.body;
  }
  // Mismatched kinds carry the reader's own detail after the frame's text.
  struct Mismatch {
    std::string command, body, key;
  } mismatches[] = {
      {"get_photo", R"({"id":1.5})", "id"},
      {"photos_among", R"({"ids":[1],"photosOnly":true,"limit":-1})", "limit"},
      {"faces_of_person", R"({"personId":1,"order":"worst"})", "order"},
      {"set_date_rules", R"({"rules":{"odd_years":"1970"}})", "rules"},
      {"slideshow_add", R"({"id":1,"ids":["a"]})", "ids"},
      {"facet_counts", R"({"tripDates":true,"tripWindows":[[1]]})", "tripWindows"},
  };
  for (const auto& test : mismatches) {
    Reply reply = post(test.command, test.body);
    EXPECT_EQ(reply.status, 400) << test.command;
    // The match is at 1, not 0, because the body is a JSON string and its opening quote comes
    // first.
    EXPECT_EQ(reply.body.find("invalid args `" + test.key + "` for command `" + test.command + "`: "), 1u)
        << test.command << " " << reply.body;
    EXPECT_EQ(reply.body.find("missing required key"), std::string::npos) << reply.body;
  }
  // A raw byte body fails at the first keyed argument, optional ones too.
  Reply bytes = post("set_master_folder", "\x01\x02", "application/octet-stream");
  // The same command accepts an empty object, as the cases above show, so the refusal comes from
  // the form of the body and not from a required path.
  EXPECT_EQ(bytes.body, quoted("invalid args `path` for command `set_master_folder`: command set_master_folder "
                               "expected a value for key path but the IPC call used a bytes payload"));
  // This command does accept a byte body, so the call gets past the arguments and fails on the
  // video and time, which post() does not send.
  EXPECT_EQ(post("save_video_frame", "\xff\xd8", "application/octet-stream").body,
            quoted("The video and time were not sent."));
}

TEST_F(CommandHttpTest, BrowsingFiltersAndStatusOnAFilledLibrary) {
  start();
  set_up_state();
  fill_library();
  // The trailing comma keeps one id from matching the start of a longer one, such as 1 in 12.
  const auto id = [](std::int64_t n) { return "\"id\":" + std::to_string(n) + ","; };

  EXPECT_EQ(post("count_photos").body, "3");
  EXPECT_EQ(post("max_photo_id").body, std::to_string(third_));
  Reply page = post("list_photos", R"({"offset":0,"limit":2})");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_LT(page.body.find(id(third_)), page.body.find(id(second_)));  // newest first
  EXPECT_EQ(page.body.find(id(first_)), std::string::npos);
  Reply oldest = post("list_photos", R"({"offset":0,"limit":1,"order":"oldest"})");
  EXPECT_NE(oldest.body.find(id(first_)), std::string::npos);
  // Here first_index is the group's place in the newest-first listing, so with one photo a day it
  // runs 0, 1, 2.
  EXPECT_EQ(post("list_day_groups").body,
            R"([{"day":"2020-09-15","count":1,"first_index":0},{"day":"2020-09-14","count":1,"first_index":1},)"
            R"({"day":"2020-09-13","count":1,"first_index":2}])");

  // The map ignores a box and a maximum id.
  Reply points = post("list_geo_points");
  EXPECT_EQ(points.body, post("list_geo_points", R"({"bounds":[0,0,1,1],"maxId":1})").body);
  EXPECT_NE(points.body.find("48.85"), std::string::npos);
  EXPECT_NE(points.body.find("40.71"), std::string::npos);
  // Only a.jpg at 48.85, 2.35 lies in this box; b.jpg has no position and is not counted. The list
  // form below gives the same box in the order south, west, north, east.
  EXPECT_EQ(post("count_photos", R"({"bounds":{"south":45,"west":0,"north":50,"east":5}})").body, "1");
  EXPECT_EQ(post("count_photos", R"({"bounds":[45,0,50,5]})").body, "1");

  // Newest first, index 0 is c.jpg and 2 is a.jpg. The answer keeps the order asked for, so a.jpg
  // comes before c.jpg, and index 7 is past the three photos and is skipped without an error.
  Reply at = post("photos_at", R"({"indexes":[2,0,7],"order":"newest"})");
  ASSERT_EQ(at.status, 200) << at.body;
  EXPECT_LT(at.body.find(id(first_)), at.body.find(id(third_)));
  EXPECT_EQ(at.body.find(id(second_)), std::string::npos);
  // Builds the indexes 0 to 200, which is 201 items and more than one call may ask for.
  std::string many = "[0";
  for (int i = 1; i < 201; ++i) many += "," + std::to_string(i);
  EXPECT_EQ(post("photos_at", R"({"indexes":)" + many + "]}").body, quoted("Too many items selected."));

  EXPECT_NE(post("get_photo", R"({"id":)" + std::to_string(second_) + "}").body.find("b.jpg"), std::string::npos);
  // An unknown id is answered with null, not with an error.
  EXPECT_EQ(post("get_photo", R"({"id":999})").body, "null");
  EXPECT_EQ(post("live_clip", R"({"photoId":)" + std::to_string(first_) + "}").body, "null");
  EXPECT_EQ(post("live_clip", R"({"photoId":999})").body, "null");

  // Filters hold between calls and narrow the listings that ask for them.
  EXPECT_EQ(
      post("active_filters").body,
      R"({"tag":null,"person":null,"camera":null,"utag":null,"missing":null,"share":null,"find":false,"find_text":null})");
  EXPECT_EQ(post("set_camera_filter", R"({"camera":"Canon EOS 5D"})").body, "null");
  EXPECT_EQ(post("count_photos", R"({"search":true})").body, "2");
  EXPECT_EQ(post("set_missing_filter", R"({"kind":"location"})").body, "null");
  // Filters combine: both Canon photos have a position, so none of them also lacks a location.
  // Without the search flag the next count ignores the filters and is 3 again.
  EXPECT_EQ(post("count_photos", R"({"search":true})").body, "0");
  EXPECT_EQ(post("count_photos").body, "3");
  Reply filters = post("active_filters");
  EXPECT_NE(filters.body.find(R"("camera":"Canon EOS 5D")"), std::string::npos) << filters.body;
  EXPECT_NE(filters.body.find(R"("missing":"location")"), std::string::npos) << filters.body;
  // A kind that is not known clears the filter, as the full listing of filters below confirms.
  EXPECT_EQ(post("set_missing_filter", R"({"kind":"anything"})").body, "null");
  EXPECT_EQ(post("set_camera_filter", R"({"camera":null})").body, "null");
  EXPECT_EQ(
      post("active_filters").body,
      R"({"tag":null,"person":null,"camera":null,"utag":null,"missing":null,"share":null,"find":false,"find_text":null})");

  EXPECT_EQ(post("set_analysis_options", R"({"tags":false,"faces":true})").body, "null");
  EXPECT_EQ(post("get_analysis_options").body, R"({"tags":false,"faces":true})");
  EXPECT_EQ(post("set_effort", R"({"level":9})").body, "null");
  // Level 9 is accepted but brought down to 4.
  EXPECT_EQ(post("get_effort").body, "4");
  // Puts back level 2, the value another test expects as its starting answer.
  EXPECT_EQ(post("set_effort", R"({"level":2})").body, "null");
  // With a start position of 0, rfind matches only at the front, so this checks how the body
  // begins.
  EXPECT_EQ(post("build_info").body.rfind(R"({"commit":")", 0), 0u);
  EXPECT_EQ(post("activity_snapshot").status, 200);
  // A debug build's answers are the developer commands' own test.
  if (!debug_build()) {
    EXPECT_EQ(post("data_folder_path").status, 400);
    EXPECT_EQ(post("reset_library").status, 400);
  }
  EXPECT_NE(post("list_folders").body.find("photos"), std::string::npos);
  EXPECT_NE(post("list_folder_info").body.find(R"("count":3)"), std::string::npos);
}

// The poster's limit is its own size, whichever form carries it: a legal poster written as a JSON
// list of byte values takes a body several times its size.
TEST_F(CommandHttpTest, APosterIsMeasuredNotItsTransport) {
  start();
  set_up_state();
  fill_library();
  {
    // The block limits the guard's life, so the connection is given back before the next step
    // takes it.
    index::ConnectionGuard guard(*state_->library);
    // The row is written directly and no clip.mp4 is created. Its size and modification time are
    // chosen here because they return in the poster's file name.
    ASSERT_TRUE(guard
                    ->execute_batch("INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind) VALUES (" +
                                    std::to_string(folder_id_) + ", '" + (root_ / "photos/clip.mp4").string() +
                                    "', 5000, 1700000000000, 1600000000, 1)")
                    .ok());
  }
  std::string video;
  {
    index::ConnectionGuard guard(*state_->library);
    // The row just added has the highest id, so this finds the video without assuming a number.
    auto last = guard->prepare("SELECT MAX(id) FROM photos");
    ASSERT_TRUE(last.ok() && last->step().value_or(false));
    video = std::to_string(last->read_i64(0).value_or(0));
  }
  image::DecodedPicture picture;
  picture.width = 64;
  picture.height = 36;
  picture.samples.assign(std::size_t{64} * 36 * 3, 0x80);
  auto jpeg = image::encode_jpeg(picture);
  ASSERT_TRUE(jpeg.ok());
  std::vector<std::uint8_t> poster = *jpeg;
  poster.resize(906'000, 0xFF);  // bytes after the picture's end, which no reader looks at
  std::string list;
  // Each padding byte becomes "255" and a comma, four characters for one byte, so 906'000 bytes
  // grow to about 3.6 million.
  for (const std::uint8_t b : poster) list += (list.empty() ? "" : ",") + std::to_string(b);
  const std::string body = R"({"id":)" + video + R"(,"bytes":[)" + list + "]}";
  // Guards the test itself: the body has to be larger than the 2'097'152 bytes a poster may have,
  // or a limit wrongly put on the body would go unnoticed.
  ASSERT_GT(body.size(), std::size_t{3'000'000});
  Reply saved = post("save_poster", body);
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, "null");
  // The name is made of the id, modification time and size, for example 4-1700000000000-5000.jpg
  // for id 4. The equal length shows that the padding was stored as well.
  EXPECT_EQ(fs::file_size(root_ / "posters" / (video + "-1700000000000-5000.jpg")), poster.size());

  // Sends the poster as plain bytes. The body then has no room for keys, so the video id travels
  // in a header.
  auto raw = [&](std::size_t size) {
    std::string bytes(size, '\xFF');
    // FF D8 is the marker that opens a JPEG, so the data starts like a picture but holds none.
    bytes[0] = '\xFF';
    bytes[1] = '\xD8';
    const std::string request = "POST /ipc/save_poster HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                                "\r\nX-Moxel-Token: " + server_->token() +
                                "\r\nContent-Type: application/octet-stream\r\nX-Video-Id: " + video +
                                "\r\nContent-Length: " + std::to_string(bytes.size()) +
                                "\r\nConnection: close\r\n\r\n" + bytes;
    auto reply = test_http::raw_http_exchange(server_->port(), request);
    return Reply{reply.status, reply.body};
  };
  // One byte over 2 MiB. The answer names the size and not the unreadable picture, so the size is
  // checked first.
  const Reply over = raw(2'097'153);
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body, quoted("poster has an unreasonable size"));
  EXPECT_EQ(raw(4096).body, quoted("poster is not a readable JPEG"));
}

// Holds one command inside its body while others are sent, which would hang or queue if the event
// loop waited for it.
TEST_F(CommandHttpTest, AnAsynchronousCommandDoesNotHoldTheOthers) {
  std::promise<void> started;
  // A shared future can be copied, so the body keeps its own handle while the promise stays in the
  // fixture, where TearDown can still release it.
  std::shared_future<void> release = release_slow_.get_future().share();
  std::map<std::string_view, CommandBody> slow;
  slow.emplace("tag_photos", [&started, release](const CommandCall&, const Services&) {
    // A second set_value would throw, so tag_photos may be called only once in this test. The
    // promise is captured by reference and must outlive the call.
    started.set_value();
    release.wait();
    return CommandAnswer::result("\"slow done\"");
  });
  auto started_future = started.get_future();
  start(slow);
  set_up_state();

  // post() blocks until its reply arrives, so the slow call needs a thread of its own.
  auto slow_reply = std::async(std::launch::async, [this] { return post("tag_photos", R"({"ids":[1],"tag":"x"})"); });
  started_future.wait();  // the slow body now holds a pool thread
  // A synchronous command and another asynchronous one answer while it runs.
  EXPECT_EQ(post("count_photos").body, "0");
  EXPECT_EQ(post("untag_photos", R"({"ids":[1],"tag":"x"})").status, 200);
  // A wait of zero seconds only polls. A timeout shows that both answers above came while the slow
  // command was still pending.
  EXPECT_EQ(slow_reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release_slow_.set_value();
  // TearDown sets the value again, and doing that twice on one promise throws, so it gets a new
  // one.
  release_slow_ = std::promise<void>();
  EXPECT_EQ(slow_reply.get().body, "\"slow done\"");
}

}  // namespace
}  // namespace moxel::app::dispatch
