// The mosaic commands through the dispatch handler, on a small library of real pictures: the job
// state and settings, indexing, the draft, the full build with cancel, the route and saving.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>

#include "command_test_fixtures.hpp"
#include "test_services.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "app/pictures/page_render_turn.hpp"
#include "app/mosaic/mosaic_plan.hpp"
#include "app/mosaic/mosaic_route.hpp"
#include "app/mosaic/mosaic_state.hpp"
#include "app/runtime/event_sink.hpp"
#include "image/compose/mosaic_pyramid.hpp"
#include "image/jpeg_copies.hpp"
#include "image/photo_decode.hpp"
#include "library_test_state.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app::dispatch {
namespace {

// Sends the mosaic commands to the dispatch handler as JSON and checks the answers, the database
// rows, the files on disk and the events sent on the way. The fixture writes real JPEG files and
// their rows, and keeps the mosaic state so that tests can read its decode count or set its cancel
// flag directly. The longer tests index the tiles first, then draft or build, and then look at the
// result through the built record, the tile route or a save. MosaicEvents keeps each event as one
// line of name and payload and can run a hook in the middle of a job.
class MosaicEvents final : public EventSink {
 public:
  void emit(std::string_view name, const std::string& payload) override {
    // The hook is copied under the lock and run after it is released, so a hook may call named()
    // or clear() without locking the same mutex twice. It runs on the thread that emits, inside
    // the job that reports.
    std::function<void(std::string_view)> hook;
    {
      std::lock_guard lock(events_mutex);
      events.push_back(std::string(name) + " " + payload);
      hook = on_event;
    }
    // Calling an empty std::function throws, and most tests set no hook.
    if (hook) hook(name);
  }
  // The space after the name is part of the match, so an event whose name merely begins the same
  // way is not taken. For "mosaic-index" the first 13 characters are cut off and the payload is
  // left.
  std::vector<std::string> named(std::string_view name) {
    std::lock_guard lock(events_mutex);
    std::vector<std::string> found;
    for (const auto& e : events)
      if (e.starts_with(std::string(name) + " ")) found.push_back(e.substr(name.size() + 1));
    return found;
  }
  void clear() {
    std::lock_guard lock(events_mutex);
    events.clear();
  }
  std::mutex events_mutex;
  std::vector<std::string> events;
  std::function<void(std::string_view)> on_event;
};

using command_testing::quoted;

class MosaicCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "lib");
    auto state = library_test_state(dir_);
    ASSERT_NE(state, nullptr);
    events_ = std::make_shared<MosaicEvents>();
    // The events and the thumbs folder are set before the state is provided and the handler is
    // made from it.
    state->events = events_;
    state->thumbs_dir = dir_ / "thumbs";
    mosaic_ = make_mosaic_state(dir_);
    slot_.provide<MosaicState>(mosaic_);
    library_ = state->library;
    state_ = state;
    provide_state_services(slot_, state);
    handler_ = make_dispatch_handler(slot_);
    // canonical() throws for a path that does not exist, so the folder is made first. Resolving
    // links here lets the tests compare paths as text with the command answers.
    lib_ = std::filesystem::canonical(dir_ / "lib");
    // This has to be the first folder row: add_photo writes its photos with folder_id 1.
    sql("INSERT INTO folders(path, kind) VALUES ('" + lib_.string() + "', 'library')");
  }
  void TearDown() override { handler_.reset(); }

  // A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
  void sql(const std::string& text) {
    index::ConnectionGuard guard(*library_);
    auto done = guard->execute_batch(text);
    ASSERT_TRUE(done.ok()) << text << ": " << done.error().detail();
  }
  // A failed query counts as -1, so it cannot pass for an empty table.
  std::int64_t count(const std::string& query) {
    index::ConnectionGuard guard(*library_);
    return index::query_i64(guard.connection(), query).value_or(-1);
  }
  // Waits for the answer without a time limit, wherever the handler produces it. The EXPECT checks
  // that the handler took the command at all.
  CommandAnswer call(std::string name, std::string body = "{}") {
    auto [respond, future] = make_command_responder();
    EXPECT_TRUE(handler_->handle(CommandCall{std::move(name), std::move(body), {}}, respond));
    return future.get();
  }
  // A photo file and its row; `shade` gives every photo its own colour.
  std::int64_t add_photo(const std::string& name, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint32_t w = 48,
                         std::uint32_t h = 36) {
    image::DecodedPicture p{w, h, image::PixelLayout::Rgb8, {}};
    // Green flips its bit of value 8 every eight columns, and blue rises by one every four rows.
    // With g = 120 the columns alternate between 120 and 112, and at the default height blue ends
    // 8 higher, so the average stays near the given colour.
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        p.samples.insert(p.samples.end(),
                         {r, static_cast<std::uint8_t>(g ^ (x & 8)), static_cast<std::uint8_t>(b + y / 4)});
    auto jpeg = image::encode_jpeg(p, 90);
    const auto path = lib_ / name;
    // The unnamed stream is closed at the end of this line, so file_size below sees the whole
    // file. The fixed mtime of 1000 shows up again in the mosaic key.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
    sql("INSERT INTO photos(folder_id, path, size, mtime, kind) VALUES (1, '" + path.string() + "', " +
        std::to_string(std::filesystem::file_size(path)) + ", 1000, 0)");
    // sql() has released its own guard by now. SQLite keeps the last row id per connection, so
    // this relies on the guard handing out the one that ran the insert.
    index::ConnectionGuard guard(*library_);
    return guard->last_insert_rowid();
  }
  // Red climbs while green falls, so each tile has its own average: tile 0 is (0, 255, 0) and tile
  // 29 is (232, 23, 145). Red and green start over at tile 32.
  void add_tiles(int n) {
    for (int i = 0; i < n; ++i)
      add_photo("tile" + std::to_string(i) + ".jpg", static_cast<std::uint8_t>(i * 8),
                static_cast<std::uint8_t>(255 - i * 8), static_cast<std::uint8_t>(i * 5 % 200));
  }
  // A 40 × 30 mm page at 72 dpi (113 × 85 pixels) of 5 mm tiles: 8 × 6 cells.
  std::string args(std::int64_t target, const std::string& source = R"({"which":"library"})", int gap = 2) {
    // The source is spliced in as raw JSON, so callers pass a whole object and not a bare word.
    return R"({"args":{"source":)" + source + R"(,"target":)" + std::to_string(target) +
           R"(,"focus_x":0.5,"focus_y":0.5,"zoom":1,"paper_w_mm":40,"paper_h_mm":30,"dpi":72,"tile_mm":5,"gap":)" +
           std::to_string(gap) + R"(,"blend":0.25}})";
  }

  test_support::TempFolder temp_{"mosaic"};
  // dir_ is initialised from temp_, declared just above; lib_ stays empty until SetUp has made the
  // folder.
  std::filesystem::path dir_ = temp_.path(), lib_;
  std::shared_ptr<index::LibraryDb> library_;
  std::shared_ptr<MosaicEvents> events_;
  std::shared_ptr<MosaicState> mosaic_;
  Services slot_;
  std::shared_ptr<const TestServices> state_;
  std::shared_ptr<CommandHandler> handler_;
};

TEST_F(MosaicCommandsTest, StatusSettingsAndTheSourceSentences) {
  struct Step {
    std::string command, body, answer;
  };
  // The steps share one library and run in order: get_mosaic is null until set_mosaic has stored
  // something. The document is kept as plain text, so even invalid JSON comes back unchanged.
  // Source names are matched by exact case. The library has no photos here, so target 1 does not
  // exist either, yet the draft answers about the tiles.
  const Step steps[] = {
      {"mosaic_status", "{}", R"({"phase":"idle","done":0,"total":0})"},
      {"get_mosaic", "{}", "null"},
      {"set_mosaic", R"({"doc":"not json {"})", "null"},
      {"get_mosaic", "{}", R"("not json {")"},
      {"get_mosaic_built", "{}", "null"},
      {"mosaic_cancel", "{}", "null"},
      {"mosaic_index", R"({"source":{"which":"Library"}})", R"("\"Library\" is not a place to take tiles from.")"},
      {"mosaic_index", R"({"source":{"which":"tag","tag":null}})", R"("No tag was chosen.")"},
      {"mosaic_draft", args(1), R"("No photos are available to use as tiles.")"},
      {"mosaic_draft", args(1, R"({"which":"all photos"})"), R"("\"all photos\" is not a place to take tiles from.")"},
      {"mosaic_save",
       R"({"choice":{"name":"m","format":"png","quality":90,"tag":"","library":false,"show":false,"dir":)" +
           quoted(lib_.string()) + "}}",
       R"("Build the mosaic first.")"},
  };
  for (const Step& s : steps) EXPECT_EQ(call(s.command, s.body).json, s.answer) << s.command << " " << s.body;
  EXPECT_FALSE(std::filesystem::exists(lib_ / "m.png"));

  // The limit is tried on both sides: 1,000,000 characters are kept and one more is refused. The
  // refused document does not replace the kept one, whose answer is two characters longer for its
  // quotes.
  const std::string most(1'000'000, 'x');
  EXPECT_EQ(call("set_mosaic", R"({"doc":")" + most + R"("})").json, "null");
  EXPECT_EQ(call("set_mosaic", R"({"doc":")" + most + R"(y"})").json, R"("The mosaic settings are too big to keep.")");
  EXPECT_EQ(call("get_mosaic").json.size(), most.size() + 2);

  // A cancel while idle is forgotten by the next job; a second job is refused while one runs.
  auto job = MosaicJobSlot::take(*mosaic_, MosaicPhase::Index);
  // The slot stays taken for as long as job lives, here to the end of the test, which is why the
  // build and the index below are refused.
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(call("mosaic_status").json, R"({"phase":"index","done":0,"total":0})");
  EXPECT_EQ(call("mosaic_build", args(1)).json, R"("A mosaic is already being made.")");
  EXPECT_EQ(call("mosaic_index", R"({"source":{"which":"library"}})").json, R"("A mosaic is already being made.")");
  // The source is checked before the slot, so a bad source gets its own message even while a job
  // runs.
  EXPECT_EQ(call("mosaic_index", R"({"source":{"which":"tag"}})").json, R"("No tag was chosen.")");
}

TEST_F(MosaicCommandsTest, TheKeyNamesTheSettingsAndTheTiles) {
  DraftArgs a;
  a.focus_x = 0.5f;
  a.focus_y = 0.5f;
  a.zoom = 1;
  a.dpi = 300;
  a.tile_mm = 10;
  a.gap = 3;
  a.blend = 0.25f;
  const std::vector<index::TileCandidate> one{{1, "/x.jpg", 2, 3}};
  // The whole key is pinned, so a change of its format fails here. Focus is written with four
  // decimals and zoom, tile size and blend with three. The leading numbers are the three passed
  // after the settings, and n1 counts the candidates.
  EXPECT_EQ(mosaic_key(a, 7, 8, 9, 2480, 3508, one),
            "t7-8-9|f0.5000,0.5000|z1.000|p2480x3508@300|m10.000|g3|b0.250|n1:da2bfb225e0d1f05");
  a.focus_x = -0.25f;
  EXPECT_TRUE(mosaic_key(a, 7, 8, 9, 2480, 3508, one).starts_with("t7-8-9|f-0.2500,"));
}

TEST_F(MosaicCommandsTest, IndexDraftBuildRouteAndSave) {
  add_tiles(30);
  // The target is a library photo like the tiles, so the index counts 30 + 1 = 31 candidates.
  const auto target = add_photo("target.jpg", 200, 120, 40, 120, 90);

  auto indexed = call("mosaic_index", R"({"source":{"which":"library"}})");
  ASSERT_EQ(indexed.status, 200) << indexed.json;
  EXPECT_EQ(indexed.json, R"({"candidates":31,"skipped":0})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tile_sigs WHERE length(avg) = 3 AND length(tiny) = 432"), 31);
  auto progress = events_->named("mosaic-index");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), R"({"done":0,"total":31})");
  // Looked up by value and not by position, so further reports in between do no harm.
  EXPECT_NE(std::find(progress.begin(), progress.end(), R"({"done":25,"total":31})"), progress.end());
  EXPECT_NE(std::find(progress.begin(), progress.end(), R"({"done":31,"total":31})"), progress.end());
  // The counts of the finished job stay in the status; only the phase goes back to idle.
  EXPECT_EQ(call("mosaic_status").json, R"({"phase":"idle","done":31,"total":31})");

  // Nothing stale: one report of (0, 0). A changed file is summarised again.
  events_->clear();
  EXPECT_EQ(call("mosaic_index", R"({"source":{"which":"library"}})").json, R"({"candidates":31,"skipped":0})");
  EXPECT_EQ(events_->named("mosaic-index"), std::vector<std::string>{R"({"done":0,"total":0})"});
  // The row's size no longer agrees with what was indexed, which makes photo 3 the one stale tile.
  sql("UPDATE photos SET size = size + 1 WHERE id = 3");
  events_->clear();
  // A picked source without ids has no candidates, so photo 3 is still stale for the library index
  // that follows.
  EXPECT_EQ(call("mosaic_index", R"({"source":{"which":"picked"}})").json, R"({"candidates":0,"skipped":0})");
  events_->clear();
  EXPECT_EQ(call("mosaic_index", R"({"source":{"which":"library"}})").json, R"({"candidates":31,"skipped":0})");
  EXPECT_EQ(events_->named("mosaic-index").front(), R"({"done":0,"total":1})");

  auto draft = call("mosaic_draft", args(target));
  ASSERT_EQ(draft.status, 200) << draft.json;
  auto d = nlohmann::json::parse(draft.json);
  EXPECT_EQ(d["cols"], 8);
  EXPECT_EQ(d["rows"], 6);
  // 8 columns by 6 rows make 48 cells, more than the 31 photos, so photos have to repeat.
  EXPECT_EQ(d["tiles"], 48);
  EXPECT_EQ(d["photos"], 31);
  EXPECT_EQ(d["skipped"], 0);
  // The draft reports a smaller gap than the 2 asked for, while its key still says g2.
  EXPECT_EQ(d["gap_used"], 1);
  const std::string key = d["key"];
  EXPECT_TRUE(key.starts_with("t" + std::to_string(target) + "-1000-")) << key;
  EXPECT_NE(key.find("|f0.5000,0.5000|z1.000|p113x85@72|m5.000|g2|b0.250|n31:"), std::string::npos) << key;
  EXPECT_FALSE(std::string(d["jpeg_base64"]).empty());
  // The same target, focus, zoom and grid: the cells come from the cache.
  const auto decodes = mosaic_->target_cells.decodes.load();
  EXPECT_EQ(decodes, 1u) << "the cache is the mosaic service's own, empty at its start";
  // Only the gap differs, and it has no part in the target's cells, so the decode count must not
  // move.
  EXPECT_EQ(call("mosaic_draft", args(target, R"({"which":"library"})", 5)).status, 200);
  EXPECT_EQ(mosaic_->target_cells.decodes.load(), decodes);

  auto built = call("mosaic_build", args(target));
  ASSERT_EQ(built.status, 200) << built.json;
  auto b = nlohmann::json::parse(built.json);
  // The same arguments give the same key for draft and build, so a build can be matched to its
  // draft.
  EXPECT_EQ(b["key"], key);
  EXPECT_EQ(b["width"], 113);
  EXPECT_EQ(b["height"], 85);
  EXPECT_EQ(b["dpi"], 72);
  EXPECT_EQ(b["levels"], 1);
  EXPECT_EQ(b["cols"], 8);
  // The bound shows that the time is in milliseconds; a present-day time in seconds would be about
  // a thousand times smaller.
  EXPECT_GT(b["built_at"].get<std::int64_t>(), 1'600'000'000'000);
  EXPECT_EQ(call("get_mosaic_built").json, built.json);
  EXPECT_GE(events_->named("mosaic-preview").size(), 2u);
  // The first 16 characters end just after the phase, so the counts left by the build are not
  // pinned.
  EXPECT_EQ(call("mosaic_status").json.substr(0, 16), R"({"phase":"idle",)");

  // The route: the tile with its headers, anything else 404; and 404 while the services it names
  // are not to be had.
  MediaRoutes routes;
  add_mosaic_route(routes);
  // The last argument chooses what the route finds: no services at all, an empty set without a
  // mosaic, or the fixture's own.
  const auto serve = [&](const std::string& path, const Services* services = nullptr) {
    auto [responder, future] = platform::make_media_responder();
    routes.mosaic(RouteCall{route_services(slot_), path, std::nullopt, std::nullopt, nullptr, services}, responder);
    return future.get();
  };
  EXPECT_EQ(serve("/mosaic/0/0/0").status, 404);
  const Services no_mosaic;
  EXPECT_EQ(serve("/mosaic/0/0/0", &no_mosaic).status, 404);
  auto tile = serve("/mosaic/0/0/0", &slot_);
  EXPECT_EQ(tile.status, 200);
  EXPECT_EQ(tile.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "image/jpeg"},
                                                                            {"Cache-Control", "no-store"}}));
  EXPECT_EQ(tile.body, *image::read_mosaic_tile(mosaic_->mosaic_dir, 0, 0, 0));
  // A leading zero, a plus sign and a closing slash are accepted. The extra first segment changes
  // nothing, which agrees with the address being the last three segments.
  for (const char* same : {"/mosaic/00/+0/0/", "/mosaic/x/0/0/0"})
    EXPECT_EQ(serve(same, &slot_).body, tile.body) << same;
  // These have too few segments, a minus sign, or an address with no tile; /0/0/0/9 ends in 0/0/9.
  // 4294967296 is 2 to the power 32 and must not wrap round to 0. Level 1 is missing because this
  // mosaic has one level.
  for (const char* missing : {"/mosaic/0/0", "/mosaic/0/0/0/9", "/mosaic/0/-0/0", "/mosaic/0/0/4294967296",
                              "/mosaic/0/1/0", "/mosaic/1/0/0"}) {
    auto reply = serve(missing, &slot_);
    EXPECT_EQ(reply.status, 404) << missing;
    EXPECT_TRUE(reply.body.empty() && reply.headers.empty()) << missing;
  }

  const std::string save_args =
      R"({"choice":{"name":"My mosaic","format":"png","quality":0,"tag":"Mosaic","library":true,"show":false,"dir":)" +
      quoted(lib_.string()) + "}}";
  {
    // While a collage is put together for another caller, the mosaic's save and build say so and
    // make nothing.
    auto other_page = PageRenderTurn::take();
    ASSERT_TRUE(other_page);
    const std::string busy = nlohmann::json(std::string(kPageRenderBusy)).dump();
    EXPECT_EQ(call("mosaic_save", save_args).json, busy);
    EXPECT_EQ(call("mosaic_build", args(target)).json, busy);
    EXPECT_FALSE(std::filesystem::exists(lib_ / "My mosaic.png"));
  }
  auto saved = call("mosaic_save", save_args);
  ASSERT_EQ(saved.status, 200) << saved.json;
  EXPECT_EQ(saved.json, quoted((lib_ / "My mosaic.png").string()));
  std::ifstream a(lib_ / "My mosaic.png", std::ios::binary), f(mosaic_->mosaic_dir / "full.png", std::ios::binary);
  // A PNG save has the same bytes as the built picture, whatever quality was sent.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(f), {}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM photos WHERE path = '" + (lib_ / "My mosaic.png").string() + "'"), 1);
  // The quality of 250 is beyond a JPEG's usual 100, and the save still has to succeed and give a
  // picture of full width.
  auto jpeg = call(
      "mosaic_save",
      R"({"choice":{"name":"My mosaic","format":"jpg","quality":250,"tag":"","library":false,"show":false,"dir":)" +
          quoted(lib_.string()) + "}}");
  ASSERT_EQ(jpeg.status, 200) << jpeg.json;
  EXPECT_EQ(image::decode_photo(lib_ / "My mosaic.jpg")->width, 113u);
}

TEST_F(MosaicCommandsTest, ACancelledOrFailedBuildLeavesThePreviousMosaic) {
  add_tiles(12);
  const auto target = add_photo("target.jpg", 30, 60, 200, 90, 60);
  ASSERT_EQ(call("mosaic_index", R"({"source":{"which":"library"}})").status, 200);
  auto first = call("mosaic_build", args(target));
  ASSERT_EQ(first.status, 200) << first.json;

  // A cancel that arrives after the first preview stops the build at its next progress report.
  events_->on_event = [this](std::string_view name) {
    if (name == "mosaic-preview") mosaic_->cancel.store(true);
  };
  // The gap of 1 differs from the first build's 2, so if the cancelled build had been recorded,
  // its key would show in the comparison below.
  EXPECT_EQ(call("mosaic_build", args(target, R"({"which":"library"})", 1)).json, R"("Cancelled.")");
  // Left in place, the hook would cancel the next build too. That build's success also shows that
  // the old cancel does not carry over.
  events_->on_event = nullptr;
  EXPECT_EQ(call("get_mosaic_built").json, first.json);
  EXPECT_EQ(call("mosaic_status").json.substr(0, 16), R"({"phase":"idle",)");

  // A tile photo that vanished is replaced by the unused tile of nearest colour.
  std::filesystem::remove(lib_ / "tile3.jpg");
  auto again = call("mosaic_build", args(target, R"({"which":"library"})", 1));
  ASSERT_EQ(again.status, 200) << again.json;

  // The files describe themselves: a setting that does not match them gives way to the folder's
  // record, and without the picture there is no built mosaic.
  sql("UPDATE settings SET value = '{\"key\":\"other\",\"width\":1,\"height\":1,\"dpi\":72,\"levels\":1}' WHERE key = "
      "'mosaic_built'");
  EXPECT_EQ(call("get_mosaic_built").json, again.json);
  std::filesystem::remove(mosaic_->mosaic_dir / "full.png");
  EXPECT_EQ(call("get_mosaic_built").json, "null");
}

// The tiles are read as every reader of the library reads its files: a tile photo whose folder is
// now a link to a folder elsewhere is not read through it. With no other tile to take its cells,
// the build names it and makes nothing.
TEST_F(MosaicCommandsTest, ATileWhoseFolderIsNowALinkIsNotReadThroughIt) {
  std::filesystem::create_directories(lib_ / "sub");
  const auto tile = add_photo("sub/tile.jpg", 200, 30, 30);
  const auto target = add_photo("target.jpg", 200, 120, 40, 120, 90);
  // Only the tile carries the tag, so it is the sole candidate and no other can stand in for it.
  sql("INSERT INTO user_tags(photo_id, tag) VALUES (" + std::to_string(tile) + ", 'Tiles')");
  const std::string tiles = R"({"which":"tag","tag":"Tiles"})";
  ASSERT_EQ(call("mosaic_index", R"({"source":)" + tiles + "}").json, R"({"candidates":1,"skipped":0})");

  std::filesystem::create_directories(dir_ / "elsewhere");
  // The copy is made before the folder is moved away. Afterwards lib/sub/tile.jpg still leads to
  // identical bytes, so the refusal comes from the link and not from a missing or changed file.
  std::filesystem::copy_file(lib_ / "sub" / "tile.jpg", dir_ / "elsewhere" / "tile.jpg");
  std::filesystem::rename(lib_ / "sub", dir_ / "sub-away");
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", lib_ / "sub");
  const auto built = call("mosaic_build", args(target, tiles));
  EXPECT_EQ(built.status, 400);
  // rfind from position 0 tests for a prefix; the reason after the colon is left open.
  EXPECT_EQ(built.json.rfind("\"tile.jpg could not be read: ", 0), 0u) << built.json;
  EXPECT_EQ(call("get_mosaic_built").json, "null");
}

}  // namespace
}  // namespace moxel::app::dispatch
