// The slideshow commands called the way the server calls them: through the serial transport, on a
// real library, with the undo listener of set-up writing "undo-event".
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "app/dispatch/command_dispatch.hpp"
#include "app/undo/undo_listener.hpp"
#include "command_test_fixtures.hpp"

namespace moxel::app::dispatch {
namespace {

using nlohmann::json;

// Keeps the label of each "undo-event" and drops other events, so a test can tell which undoable
// steps a command reported. A payload without a "label" key is recorded as a JSON null, because
// the non-const subscript adds the missing key. The lock lets events arrive from another thread
// while a test reads.
class SlideshowUndoLabels final : public EventSink {
 public:
  void emit(std::string_view name, const std::string& payload) override {
    std::lock_guard lock(events_mutex);
    if (name == "undo-event") labels.push_back(json::parse(payload)["label"]);
  }
  // Hands over the labels and leaves the list empty, so a check sees just what arrived since the
  // previous call. Tests also call it with the result ignored, to discard the labels of preparing
  // steps.
  std::vector<json> taken() {
    std::lock_guard lock(events_mutex);
    return std::exchange(labels, {});
  }
  std::mutex events_mutex;
  std::vector<json> labels;
};

class SlideshowCommandsTest : public command_testing::TransportCommandsTest {
 protected:
  void SetUp() override {
    // A fatal failure in open_transport ends SetUp here, so no items are added to a library that
    // did not open. The sink is built by its member initializer and therefore exists by this
    // point.
    ASSERT_NO_FATAL_FAILURE(open_transport("slideshow-cmds", sink_));
    add_five_items();
  }
  // Collects the ids in the order slideshow_photos answers them, so comparing the result checks
  // the sequence as well as the membership.
  json played(std::int64_t id) {
    json ids = json::array();
    for (const auto& row : ok("slideshow_photos", R"({"id":)" + std::to_string(id) + "}")) ids.push_back(row["id"]);
    return ids;
  }

  std::shared_ptr<SlideshowUndoLabels> sink_ = std::make_shared<SlideshowUndoLabels>();
};

TEST_F(SlideshowCommandsTest, CreateAnswersTheStoredDefaults) {
  // The body gives a padded name, three ids and no playing options. The name comes back trimmed,
  // and the options checked below are the ones the command fills in itself.
  const json show = ok("create_slideshow", R"({"name":"  Beach  ","kind":"fixed","ids":[2,5,1]})");
  EXPECT_EQ(show["name"], "Beach");
  EXPECT_EQ(show["kind"], "fixed");
  EXPECT_EQ(show["filter"], nullptr);
  EXPECT_EQ(show["cap"], 30);
  EXPECT_EQ(show["seconds"], 5);
  EXPECT_EQ(show["order"], "shuffle");
  EXPECT_EQ(show["transition"], "fade");
  EXPECT_EQ(show["fit"], "fit");
  EXPECT_EQ(show["caption"], true);
  // Three ids go in but the count is 2: id 5 is left out, and the remaining ids keep the order
  // they were given, 2 before 1. The "shuffle" setting does not disturb the order that
  // slideshow_photos answers.
  EXPECT_EQ(show["count"], 2);
  EXPECT_EQ(played(show["id"]), json::array({2, 1}));
  EXPECT_EQ(sink_->taken(), std::vector<json>{"Made the slideshow Beach"});
  EXPECT_EQ(ok("list_slideshows").size(), 1u);
}

TEST_F(SlideshowCommandsTest, RefusalsAnswerTheirSentences) {
  struct Case {
    const char* command;
    const char* body;
    const char* sentence;
  };
  // The first three rows separate a missing setId, a null one and one that names no set: the first
  // two ask for a choice, the third says the set is gone. Id 77 is free because this test creates
  // no slideshow.
  const Case cases[] = {
      {"create_slideshow", R"({"name":"Live","kind":"live","ids":[]})", "Choose a filter set."},
      {"create_slideshow", R"({"name":"Live","kind":"live","ids":[],"setId":null})", "Choose a filter set."},
      {"create_slideshow", R"({"name":"Live","kind":"live","ids":[],"setId":77})", "That filter set is gone."},
      {"create_slideshow", R"({"name":"   ","kind":"fixed","ids":[]})", "Type a name for the slideshow."},
      {"duplicate_slideshow", R"({"id":77,"name":"Copy"})", "That slideshow is gone."},
      {"save_slideshow",
       R"({"show":{"id":77,"name":"x","kind":"fixed","filter":null,"cap":30,"seconds":5,"order":"shuffle",)"
       R"("transition":"fade","fit":"fit","caption":true,"screen_saver":true,"daily_desktop":false,)"
       R"("daily_lock":false,"last_used":0,"count":0}})",
       "That slideshow is gone."},
      // Every change to a slideshow id that names none, whether or not it would have changed a row.
      {"slideshow_add", R"({"id":77,"ids":[1,2]})", "That slideshow is gone."},
      {"slideshow_add", R"({"id":77,"ids":[1],"at":0})", "That slideshow is gone."},
      {"slideshow_replace", R"({"id":77,"ids":[1]})", "That slideshow is gone."},
      {"slideshow_replace", R"({"id":77,"ids":[]})", "That slideshow is gone."},
      {"slideshow_reorder", R"({"id":77,"ids":[1]})", "That slideshow is gone."},
      {"slideshow_remove", R"({"id":77,"ids":[1]})", "That slideshow is gone."},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(c.command, c.body), c.sentence) << c.command << " " << c.body;
  // Id 1 names no slideshow either, yet the answer is about `at`, so a negative position is
  // refused as an argument before the slideshow is looked up.
  EXPECT_NE(refused("slideshow_add", R"({"id":1,"ids":[1],"at":-1})").find("invalid args `at`"), std::string::npos);
  // A refusal must leave nothing behind: no undo step was reported and no slideshow was stored,
  // not even by the refused create commands.
  EXPECT_TRUE(sink_->taken().empty());
  EXPECT_EQ(ok("list_slideshows"), json::array());
}

TEST_F(SlideshowCommandsTest, EachListChangeIsOneUndoableStep) {
  const std::int64_t id = ok("create_slideshow", R"({"name":"Trip","kind":"fixed","ids":[1,2]})")["id"];
  sink_->taken();
  const std::string show = std::to_string(id);
  struct Case {
    std::string command;
    std::string body;
    std::string label;
    json after;
  };
  // The rows run in order and each starts from the list the one before left. From [1,2], adding 3
  // and 4 at position 1 gives [1,3,4,2]; reordering with just [2] moves 2 to the front and keeps
  // the rest in sequence; removing 3 leaves [2,1,4]; replacing with [4,5,3] gives [4,3], as 5 is
  // left out again.
  const Case cases[] = {
      {"slideshow_add", R"({"id":)" + show + R"(,"ids":[3,4],"at":1})", "Added 2 photos to Trip", {1, 3, 4, 2}},
      {"slideshow_reorder", R"({"id":)" + show + R"(,"ids":[2]})", "Rearranged Trip", {2, 1, 3, 4}},
      {"slideshow_remove", R"({"id":)" + show + R"(,"ids":[3]})", "Took 1 photo out of Trip", {2, 1, 4}},
      {"slideshow_replace", R"({"id":)" + show + R"(,"ids":[4,5,3]})", "Replaced the photos of Trip", {4, 3}},
  };
  json before = played(id);
  for (const auto& c : cases) {
    EXPECT_EQ(ok(c.command, c.body), nullptr) << c.command;
    EXPECT_EQ(played(id), c.after) << c.command;
    EXPECT_EQ(sink_->taken(), std::vector<json>{c.label}) << c.command;
    // One undo has to restore the whole earlier list, even where the command moved or replaced
    // several photos, and one redo has to bring the whole change back.
    ok("undo");
    EXPECT_EQ(played(id), before) << c.command << " undone";
    ok("redo");
    EXPECT_EQ(played(id), c.after) << c.command << " redone";
    // Drops whatever undo and redo reported, so the next round finds its own label alone.
    sink_->taken();
    before = c.after;
  }
}

TEST_F(SlideshowCommandsTest, SaveCopyTouchAndDelete) {
  json show = ok("create_slideshow", R"({"name":"Trip","kind":"fixed","ids":[1]})");
  const std::string id = std::to_string(show["id"].get<std::int64_t>());
  show["seconds"] = 0;
  show["transition"] = "zoom";
  show["screen_saver"] = true;
  // The record answered by create is edited and sent back whole, so it has to carry every field
  // the save requires. The zero seconds is raised to 1 instead of being refused.
  EXPECT_EQ(ok("save_slideshow", json{{"show", show}}.dump()), nullptr);
  json saved = ok("list_slideshows")[0];
  EXPECT_EQ(saved["seconds"], 1);
  EXPECT_EQ(saved["transition"], "zoom");

  const json copy = ok("duplicate_slideshow", R"({"id":)" + id + R"(,"name":"Trip copy"})");
  // The copy takes over the photos but not the screen saver flag, which is why saver_slideshow
  // below still answers Trip.
  EXPECT_EQ(copy["screen_saver"], false);
  EXPECT_EQ(copy["count"], 1);
  sink_->taken();
  // Puts both slideshows at the same last_used, so that the touch alone decides which one is
  // listed first. Touching is no undoable step and reports no label.
  sql("UPDATE slideshows SET last_used = 100");
  EXPECT_EQ(ok("touch_slideshow", R"({"id":)" + id + "}"), nullptr);
  EXPECT_TRUE(sink_->taken().empty());
  EXPECT_EQ(ok("list_slideshows")[0]["name"], "Trip");

  const json saver = ok("saver_slideshow");
  EXPECT_EQ(saver["show"]["name"], "Trip");
  EXPECT_EQ(saver["photos"].size(), 1u);
  EXPECT_EQ(saver["photos"][0]["path"], "/pics/1.jpg");

  EXPECT_EQ(ok("delete_slideshow", R"({"id":)" + id + "}"), nullptr);
  EXPECT_EQ(sink_->taken(), std::vector<json>{"Deleted the slideshow Trip"});
  // The copy still exists here, but without the flag it does not step in as the saver, so the
  // answer is null.
  EXPECT_EQ(ok("saver_slideshow"), nullptr);
  // The undo brings the slideshow back; the journal keeps no flags, so it is no longer the saver's.
  ok("undo");
  const json back = ok("list_slideshows");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1]["name"], "Trip");
  EXPECT_EQ(back[1]["count"], 1);
  EXPECT_EQ(ok("saver_slideshow"), nullptr);
}

TEST_F(SlideshowCommandsTest, LiveSlideshowFollowsTheLibrary) {
  sql("INSERT INTO filter_sets(id, name, filter, created) VALUES (3, 'Recent', '{\"kind\":\"photo\",\"set_name\":"
      "\"Recent\"}', 0), (4, 'Broken', 'not json', 0)");
  // The ids in the body have no effect on a live slideshow: it asks for photo 1 and still counts
  // 4, the photos its filter matches.
  const json show = ok("create_slideshow", R"({"name":"Recent","kind":"live","ids":[1],"setId":3})");
  EXPECT_EQ(show["filter"]["set_name"], "Recent");
  EXPECT_EQ(show["count"], 4);
  const std::string id = std::to_string(show["id"].get<std::int64_t>());
  EXPECT_EQ(played(show["id"]), json::array({4, 3, 2, 1}));
  // The slideshow is not saved again after these two changes, so its photos must be worked out
  // when they are asked for. The new row gets id 6 after the five items and comes first, while the
  // hidden photo 4 drops out.
  sql("INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind) VALUES (1, '/pics/new.jpg', 1, 1, 5000, 0)");
  sql("UPDATE photos SET hidden = 1 WHERE id = 4");
  EXPECT_EQ(played(show["id"]), json::array({6, 3, 2, 1}));
  // A set whose stored filter does not read gives the whole library.
  EXPECT_EQ(ok("create_slideshow", R"({"name":"B","kind":"live","ids":[],"setId":4})")["filter"]["set_name"], nullptr);
}

}  // namespace
}  // namespace moxel::app::dispatch
