// The recorded commands, undo and redo, tags, picks, hidden photos, dates and facets, called the
// way the server calls them: through the serial transport, on a real library, with the undo
// listener of set-up writing "undo-event".
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "app/dispatch/command_dispatch.hpp"
#include "app/undo/undo_listener.hpp"
#include "core/clock.hpp"
#include "index/undo/undo_journal.hpp"
#include "command_test_fixtures.hpp"

namespace moxel::app::dispatch {
namespace {

using nlohmann::json;

// Keeps the events sent to it in order, with their payloads parsed, so that a test can compare the
// count before and after a command and read the newest one. One mutex guards the list on both
// sides, for an event may be sent from a thread other than the one that reads.
class UndoEvents final : public EventSink {
 public:
  void emit(std::string_view name, const std::string& payload) override {
    std::lock_guard lock(events_mutex);
    events.push_back({std::string(name), json::parse(payload)});
  }
  std::size_t size() {
    std::lock_guard lock(events_mutex);
    return events.size();
  }
  // Gives a copy, which stays valid when later events make the vector grow. There must be at least
  // one event: `back()` on an empty vector is undefined, so tests check the count or run a
  // recorded command first.
  std::pair<std::string, json> last() {
    std::lock_guard lock(events_mutex);
    return events.back();
  }
  std::mutex events_mutex;
  std::vector<std::pair<std::string, json>> events;
};

// Each test gets its own transport, library and sink. The library holds five items with ids 1 to
// 5, listed newest first as 5, 4, 3, 2, 1; item 5 is the one video, which is why many expected
// counts come out as four and one.
class UndoCommandsTest : public command_testing::TransportCommandsTest {
 protected:
  // A fatal failure in `open_transport` ends set-up here, so that the items are not added to a
  // library that did not open.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_transport("undo-cmds", sink_));
    add_five_items();
  }
  json undo_state() { return ok("undo_state"); }

  // The rows of `table` as one JSON array, each row an array of the `quoted` columns, in `order`.
  static std::string rows_in_order_sql(const std::string& table, const std::string& quoted, const std::string& order) {
    // The rows are sorted in the inner query, because the aggregate outside takes them in the
    // order they arrive. For columns a and b of table t the inner part is SELECT * FROM "t" ORDER
    // BY "a", "b". A table without rows gives the text [].
    return "SELECT json_group_array(json_array(" + quoted + ")) FROM (SELECT * FROM \"" + table + "\" ORDER BY " +
           order + ")";
  }

  // Every tracked table, each row's values quoted, in a fixed order.
  std::string dump_tracked() {
    // Builds one line of text for each tracked table, so that two states of the library can be
    // compared as plain strings. The column names are read from the database itself, so a column
    // added to a tracked table enters the dump with no change here.
    std::string text;
    index::ConnectionGuard guard(*library_);
    for (const auto& table : index::undo_track()) {
      auto names = guard->prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
      EXPECT_TRUE(names.ok());
      EXPECT_TRUE(names->bind_values({table.table}).ok());
      auto columns = index::collect_rows<std::string>(*names, [](index::Statement& s) { return s.read_text(0); });
      EXPECT_TRUE(columns.ok() && !columns->empty()) << table.table;
      std::string quoted, order;
      for (const auto& column : *columns) {
        // `quote` writes each value as an SQL literal, which keeps types apart: NULL, the number 1
        // and the text '1' all read differently in the dump.
        quoted += (quoted.empty() ? "" : ", ") + ("quote(\"" + column + "\")");
        // Sorting by every column makes the order depend on the values alone; rows that still tie
        // are equal and read the same either way round.
        order += (order.empty() ? "" : ", ") + ("\"" + column + "\"");
      }
      auto rows = guard->prepare(rows_in_order_sql(table.table, quoted, order));
      EXPECT_TRUE(rows.ok()) << table.table;
      auto more = rows->step();
      // An aggregate without GROUP BY gives exactly one row even for an empty table, so a missing
      // row here is an error and not an empty result.
      EXPECT_TRUE(more.ok() && *more);
      text += table.table + ": " + rows->read_text(0).value() + "\n";
    }
    return text;
  }

  // Made with the fixture, before `SetUp` hands it to the transport. Each test has a fixture of
  // its own, so event counts start from zero.
  std::shared_ptr<UndoEvents> sink_ = std::make_shared<UndoEvents>();
};

// Each recorded command keeps one step under its label and sends one "done" event with it.
TEST_F(UndoCommandsTest, EachRecordedCommandKeepsOneLabelledStep) {
  // `answer` is the raw JSON text of the reply, so a string answer carries its own quotes. `note`
  // is the flag expected in the event.
  struct Case {
    const char* command;
    const char* body;
    const char* label;
    const char* answer;
    bool note;
  };
  // The rows run in order on one library and build on each other. Picks 2 and 3 from `pick_many`
  // and video 5 from `pick_all_matching` make the three that `clear_picks` reports. The label of
  // `pick_many` counts the ids as given, so [2,3,3] reads as 3 photos. The label of a tag keeps
  // the typed text without its outer spaces, while the answer is the stored name: the later
  // "summer TRIP" resolves to the existing "Summer trip".
  const Case cases[] = {
      {"hide_photos", R"({"ids":[1,2]})", "Hid 2 photos", "2", true},
      {"unhide_photos", R"({"ids":[2]})", "Showed 1 photo", "1", true},
      {"make_private", R"({"ids":[1,2]})", "Made 2 photos private", "2", true},
      {"release_private", R"({"ids":[2]})", "Took 1 photo out of private", "1", true},
      {"pick_photo", R"({"id":3,"picked":true})", "Picked a photo", "null", false},
      {"pick_photo", R"({"id":3,"picked":false})", "Took a photo off the picks", "null", false},
      {"pick_many", R"({"ids":[2,3,3]})", "Picked 3 photos", "null", true},
      {"pick_all_matching", R"({"kind":"video"})", "Picked 1 photo", "1", true},
      {"clear_picks", "{}", "Cleared 3 picks", "null", true},
      {"tag_photos", R"({"ids":[1,2,3],"tag":"  #Summer   trip "})", "Tagged 3 photos #Summer   trip",
       "\"Summer trip\"", true},
      {"tag_photos", R"({"ids":[4],"tag":"summer TRIP"})", "Tagged 1 photo summer TRIP", "\"Summer trip\"", true},
      {"untag_photos", R"({"ids":[1],"tag":" summer trip "})", "Took the tag summer trip off 1 photo", "null", true},
  };
  for (const auto& c : cases) {
    // Counted anew for each row, so that a command sending two events, or none, fails under its
    // own name.
    const auto before = sink_->size();
    auto answer = call(c.command, c.body);
    ASSERT_EQ(answer.status, 200) << c.command << " " << c.body << ": " << answer.json;
    EXPECT_EQ(answer.json, c.answer) << c.command << " " << c.body;
    ASSERT_EQ(sink_->size(), before + 1) << c.command << " " << c.body;
    auto [name, event] = sink_->last();
    EXPECT_EQ(name, "undo-event");
    EXPECT_EQ(event["what"], "done");
    EXPECT_EQ(event["label"], c.label);
    EXPECT_EQ(event["note"], c.note);
    // The newest step is the one to undo and nothing waits to be redone. The same object must come
    // back from `undo_state`, so the front end can use either source.
    EXPECT_EQ(event["state"], (json{{"undo", c.label}, {"redo", nullptr}}));
    EXPECT_FALSE(event["tables"].empty());
    EXPECT_EQ(undo_state(), event["state"]);
  }
  // Photos 1 and 2 were hidden and 2 was shown again, which leaves one. The tag went on 1, 2, 3
  // and 4 and came off 1, which leaves three.
  EXPECT_EQ(ok("hidden_count"), 1);
  EXPECT_EQ(ok("user_tags"), (json::array({{{"name", "Summer trip"}, {"count", 3}}})));
}

// A saved set joins two sources: the view sent with the command and the camera and tag filters
// already in force in the library. The test then walks the set through rename, delete and three
// undos.
TEST_F(UndoCommandsTest, FilterSetsKeepTheFiltersInForceAndUndo) {
  ok("set_camera_filter", R"({"camera":"vendor:Canon"})");
  ok("tag_photos", R"({"ids":[1],"tag":"Beach"})");
  ok("set_user_tag_filter", R"({"filter":"tag:Beach"})");
  const auto saved =
      ok("save_filter_set",
         R"({"name":"  Beach ","view":{"kind":"photo","since":5,"until":9,"recentDays":30,"label":"  "}})");
  EXPECT_EQ(saved["name"], "Beach");
  // Recent days take the place of the start; a blank label is none.
  EXPECT_EQ(saved["filter"], (json{{"folder_id", nullptr},
                                   {"kind", "photo"},
                                   {"bounds", nullptr},
                                   {"since", nullptr},
                                   {"until", 9},
                                   {"tag", nullptr},
                                   {"person", nullptr},
                                   {"camera", "vendor:Canon"},
                                   {"utag", "tag:Beach"},
                                   {"label", nullptr},
                                   {"recent_days", 30},
                                   {"set_name", "Beach"}}));
  EXPECT_EQ(sink_->last().second["label"], "Saved the filter set Beach");
  // Names are compared without regard to case, so "beach" collides with the saved "Beach". A name
  // of spaces alone is empty once trimmed.
  EXPECT_EQ(refused("save_filter_set", R"({"name":"beach","view":{}})"), "A filter set with that name already exists.");
  EXPECT_EQ(refused("save_filter_set", R"({"name":"   "})"), "Type a name for the filter set.");

  const auto id = saved["id"].get<std::int64_t>();
  EXPECT_EQ(ok("rename_filter_set", R"({"id":)" + std::to_string(id) + R"(,"name":" Sea "})")["name"], "Sea");
  EXPECT_EQ(sink_->last().second["label"], "Renamed the filter set to Sea");
  EXPECT_EQ(ok("delete_filter_set", R"({"id":)" + std::to_string(id) + "}"), json());
  EXPECT_EQ(sink_->last().second["label"], "Deleted the filter set Sea");
  EXPECT_EQ(ok("list_filter_sets"), json::array());
  // Three undos step back through the deletion, the rename and the saving in turn, and the list
  // shows the set as it stood before each of them.
  ok("undo");
  EXPECT_EQ(ok("list_filter_sets")[0]["name"], "Sea");
  ok("undo");
  EXPECT_EQ(ok("list_filter_sets")[0]["name"], "Beach");
  ok("undo");
  EXPECT_EQ(ok("list_filter_sets"), json::array());
}

// The address book is the user's data: each change is one step that undo and redo replay.
TEST_F(UndoCommandsTest, ContactChangesAreStepsThatUndo) {
  // The nickname is sent with spaces around it, and the label checked below shows it trimmed.
  const auto saved = ok("save_contact", R"({"contact":{"nickname":" Mum ","email":"m@x.co"}})");
  const auto id = std::to_string(saved["id"].get<std::int64_t>());
  struct Case {
    const char* command;
    std::string body;
    const char* label;
    std::size_t contacts_after;
  };
  // The first row carries the id of the saved contact, so it changes that contact and the count
  // stays at 1; without an id, as above, a contact is added.
  const Case cases[] = {
      {"save_contact", R"({"contact":{"id":)" + id + R"(,"nickname":"Gran","email":"g@x.co"}})",
       "Changed the contact Gran", 1},
      {"delete_contact", R"({"id":)" + id + "}", "Deleted the contact Gran", 0},
  };
  EXPECT_EQ(undo_state(), (json{{"undo", "Added the contact Mum"}, {"redo", nullptr}}));
  for (const auto& c : cases) {
    ok(c.command, c.body);
    EXPECT_EQ(sink_->last().second["label"], c.label) << c.command;
    EXPECT_EQ(undo_state()["undo"], c.label);
    EXPECT_EQ(ok("list_contacts").size(), c.contacts_after) << c.command;
  }
  // Undo runs backwards: first the deletion, then the change from Mum to Gran, then the adding
  // itself, after which the book is empty.
  ok("undo");
  EXPECT_EQ(ok("list_contacts")[0]["nickname"], "Gran");
  ok("undo");
  EXPECT_EQ(ok("list_contacts")[0]["nickname"], "Mum");
  ok("undo");
  EXPECT_EQ(ok("list_contacts"), json::array());
  // One redo replays only the adding, so the contact returns with its first address and not the
  // later one. The change and the deletion still wait to be redone.
  ok("redo");
  EXPECT_EQ(ok("list_contacts")[0]["email"], "m@x.co");

  // Deleting a contact that is not there changes nothing, so it keeps no step.
  const auto events = sink_->size();
  // The state checked after this still offers the change to Gran for redo, so a deletion that
  // finds nothing leaves both sides of the history as they were.
  EXPECT_EQ(ok("delete_contact", R"({"id":999})"), nullptr);
  EXPECT_EQ(sink_->size(), events);
  EXPECT_EQ(undo_state(), (json{{"undo", "Added the contact Mum"}, {"redo", "Changed the contact Gran"}}));
}

// One real step comes first, so that the state compared at the end holds a label and an unwanted
// step or a lost one would show.
TEST_F(UndoCommandsTest, ChangesThatChangeNothingKeepNoStepAndSendNothing) {
  ok("hide_photos", R"({"ids":[1]})");
  const auto state = undo_state();
  const auto events = sink_->size();
  // Photo 1 is hidden already and there is no photo 99, so the answer counts no change. The
  // commands after it cover the other ways to change nothing: a photo not hidden, a tag not there,
  // a pick not set, an unknown id, no picks to clear and a folder that matches nothing.
  EXPECT_EQ(ok("hide_photos", R"({"ids":[1,99]})"), 0);
  EXPECT_EQ(ok("unhide_photos", R"({"ids":[2]})"), 0);
  EXPECT_EQ(ok("untag_photos", R"({"ids":[1,2],"tag":"beach"})"), nullptr);
  EXPECT_EQ(ok("pick_photo", R"({"id":4,"picked":false})"), nullptr);
  EXPECT_EQ(ok("pick_photo", R"({"id":99,"picked":true})"), nullptr);
  EXPECT_EQ(ok("clear_picks"), nullptr);
  EXPECT_EQ(ok("pick_all_matching", R"({"folderId":7})"), 0);
  EXPECT_EQ(sink_->size(), events);
  EXPECT_EQ(undo_state(), state);
}

TEST_F(UndoCommandsTest, UndoAndRedoReplayAndReport) {
  // With an empty history undo and redo still succeed, answer null and send no event. Redo also
  // accepts an argument it does not know.
  EXPECT_EQ(undo_state(), (json{{"undo", nullptr}, {"redo", nullptr}}));
  EXPECT_EQ(ok("undo"), nullptr);
  EXPECT_EQ(ok("redo", R"({"anything":1})"), nullptr);
  EXPECT_EQ(sink_->size(), 0u);

  ok("tag_photos", R"({"ids":[1,2],"tag":"Beach"})");
  EXPECT_EQ(ok("undo"), nullptr);
  // The event for an undo names the step that was undone, the tables it touched and the state
  // after it, where the label has moved from the undo side to the redo side.
  auto [name, undone] = sink_->last();
  EXPECT_EQ(undone["what"], "undone");
  EXPECT_EQ(undone["label"], "Tagged 2 photos Beach");
  EXPECT_EQ(undone["tables"], json::array({"user_tags"}));
  EXPECT_EQ(undone["state"], (json{{"undo", nullptr}, {"redo", "Tagged 2 photos Beach"}}));
  EXPECT_EQ(undo_state(), undone["state"]);
  EXPECT_EQ(ok("list_tagged_ids", R"({"tag":"beach"})"), json::array());

  EXPECT_EQ(ok("redo"), nullptr);
  EXPECT_EQ(sink_->last().second["what"], "redone");
  // The redo puts the tag back on both photos, and the ids come newest first, so 2 stands before
  // 1.
  EXPECT_EQ(ok("list_tagged_ids", R"({"tag":"beach"})"), json::array({2, 1}));
  EXPECT_EQ(undo_state(), (json{{"undo", "Tagged 2 photos Beach"}, {"redo", nullptr}}));
}

// Picking the whole view and clearing every pick are one step each: undo gives the picks back
// exactly (the dormant pick of a missing photo too, in its old place) and redo takes them again. A
// clear counts the picks the user sees. Past the journal's cap neither keeps a step nor touches
// the history.
TEST_F(UndoCommandsTest, WholeSetPicksAndClearsUndoAndRedoExactly) {
  // Photo 2 is picked and then marked missing, which leaves its row in the picks while the
  // commands no longer list it.
  ok("pick_many", R"({"ids":[2]})");
  sql("UPDATE photos SET missing = 1 WHERE id = 2");
  const std::string start = dump_tracked();
  // The four are 1, 3, 4 and 5: a missing photo does not match the view, though its older pick
  // stays beneath the new ones.
  EXPECT_EQ(ok("pick_all_matching"), 4);
  EXPECT_EQ(sink_->last().second["label"], "Picked 4 photos");
  const std::string picked = dump_tracked();
  EXPECT_EQ(ok("pick_ids"), json::array({1, 3, 4, 5}));
  ok("undo");
  // `pick_ids` alone could not show that the pick of the missing photo survived, since it leaves
  // that photo out. The dump holds the row itself.
  EXPECT_EQ(dump_tracked(), start);
  EXPECT_EQ(ok("pick_ids"), json::array());
  ok("redo");
  EXPECT_EQ(dump_tracked(), picked);

  EXPECT_EQ(ok("clear_picks"), nullptr);
  // Five rows are removed but the label says 4, the number the user could see.
  EXPECT_EQ(sink_->last().second["label"], "Cleared 4 picks");
  const std::string cleared = dump_tracked();
  // The search text begins with a line break, so it matches only a whole line of the dump: the
  // pick of the missing photo has to be gone too.
  EXPECT_NE(cleared.find("\npicks: []\n"), std::string::npos);
  ok("undo");
  EXPECT_EQ(dump_tracked(), picked);
  sql("UPDATE photos SET missing = 0 WHERE id = 2");
  // Photo 2 is first again once it is no longer missing, because its pick came back with its old
  // place and not as a new one.
  EXPECT_EQ(ok("pick_ids"), json::array({2, 1, 3, 4, 5}));
  // The flag is set as it was when `cleared` was dumped, so the redo below is compared under the
  // same conditions.
  sql("UPDATE photos SET missing = 1 WHERE id = 2");
  ok("redo");
  EXPECT_EQ(dump_tracked(), cleared);
  sql("UPDATE photos SET missing = 0 WHERE id = 2");

  // A step made and undone leaves a label on both sides of the history, so the check at the end
  // would notice a change to either.
  ok("tag_photos", R"({"ids":[1],"tag":"beach"})");
  ok("undo");
  const json state = undo_state();
  const auto events = sink_->size();
  // With the cap at four rows, the five picks made and then cleared below are each one row too
  // many for a step.
  index::undo_manager(*library_)->max_rows_per_step = 4;
  // Photo 2 is no longer missing, so all five match. The commands still do their work past the
  // cap; only the step and its event are left out.
  EXPECT_EQ(ok("pick_all_matching"), 5);
  EXPECT_EQ(ok("pick_ids"), json::array({1, 2, 3, 4, 5}));
  EXPECT_EQ(ok("clear_picks"), nullptr);
  EXPECT_EQ(ok("pick_ids"), json::array());
  EXPECT_EQ(sink_->size(), events);
  EXPECT_EQ(undo_state(), state);
}

// Undo checks that the rows are still as the step left them. When they are not, the command is
// refused, a "failed" event is sent and the step is dropped, so a second undo finds nothing to do
// instead of failing again.
TEST_F(UndoCommandsTest, UndoOfRowsChangedSinceIsRefusedAndDropped) {
  ok("tag_photos", R"({"ids":[1],"tag":"Beach"})");
  sql("DELETE FROM user_tags");  // behind the journal's back
  EXPECT_EQ(refused("undo"), "Can't undo: that has changed since.");
  auto [name, failed] = sink_->last();
  EXPECT_EQ(failed["what"], "failed");
  EXPECT_EQ(undo_state(), (json{{"undo", nullptr}, {"redo", nullptr}}));
  const auto events = sink_->size();
  EXPECT_EQ(ok("undo"), nullptr);
  EXPECT_EQ(ok("redo"), nullptr);
  EXPECT_EQ(sink_->size(), events);

  ok("hide_photos", R"({"ids":[3]})");
  ok("undo");
  // The same check for redo: after the undo photo 3 should be visible, but it has been hidden by
  // hand.
  sql("UPDATE photos SET hidden = 1 WHERE id = 3");
  EXPECT_EQ(refused("redo"), "Can't redo: that has changed since.");
}

// Random recorded commands, then undo of all of them, give back the tracked tables exactly; redo
// of all of them gives the state before the undos.
TEST_F(UndoCommandsTest, RandomCommandsUndoneAllAndRedoneAll) {
  // Fixed seeds make a failing run repeatable. The library is not reset between them, so each seed
  // starts from the state the one before it ended in.
  for (unsigned seed : {3u, 11u, 2024u}) {
    std::mt19937 random(seed);
    const std::string start = dump_tracked();
    // Taken for each seed, because the undos and redos of the seed before have sent events of
    // their own.
    const std::size_t events_before = sink_->size();
    for (int i = 0; i < 40; ++i) {
      // Each id is in with a chance of one half, so the list may be empty, and many commands will
      // name photos they do not change.
      json some = json::array();
      for (int id = 1; id <= 5; ++id)
        if (random() % 2) some.push_back(id);
      const char* tags[] = {"a", "B", "b  c"};
      const json ids = {{"ids", some}};
      switch (random() % 8) {
        case 0: ok("hide_photos", ids.dump()); break;
        case 1: ok("unhide_photos", ids.dump()); break;
        case 2: ok("tag_photos", json{{"ids", some}, {"tag", tags[random() % 3]}}.dump()); break;
        case 3: ok("untag_photos", json{{"ids", some}, {"tag", tags[random() % 3]}}.dump()); break;
        case 4: ok("pick_photo", json{{"id", 1 + random() % 5}, {"picked", random() % 2 == 1}}.dump()); break;
        case 5: ok("pick_many", ids.dump()); break;
        case 6: ok("clear_picks"); break;
        default: ok("pick_all_matching", json{{"kind", random() % 2 ? "photo" : "video"}}.dump()); break;
      }
    }
    const std::string end = dump_tracked();
    // Every event of the run is one kept step.
    const std::size_t steps = sink_->size() - events_before;
    // These two checks guard against an empty proof: with hardly any steps, or an end equal to the
    // start, the comparisons below would hold even if undo did nothing.
    ASSERT_GT(steps, 10u) << seed;
    ASSERT_NE(end, start) << seed;
    // Undo answers null on an empty history too, so these answers do not prove that a step was
    // replayed; the comparison of the dumps does.
    for (std::size_t i = 0; i < steps; ++i) ASSERT_EQ(ok("undo"), nullptr) << seed << " " << i;
    EXPECT_EQ(dump_tracked(), start) << seed;
    for (std::size_t i = 0; i < steps; ++i) ASSERT_EQ(ok("redo"), nullptr) << seed << " " << i;
    EXPECT_TRUE(undo_state()["redo"].is_null());
    EXPECT_EQ(dump_tracked(), end) << seed;
  }
}

TEST_F(UndoCommandsTest, UserTagCommands) {
  EXPECT_EQ(ok("user_tags"), json::array());
  EXPECT_EQ(ok("tag_usage", R"({"ids":[]})"), json::array());
  // A name of only spaces and a hash sign has nothing left once those are taken off. The refusal
  // sends no event.
  EXPECT_EQ(refused("tag_photos", R"({"ids":[1],"tag":"  # "})"), "Type a name for the tag, up to 60 characters.");
  EXPECT_EQ(sink_->size(), 0u);
  ok("tag_photos", R"({"ids":[1,2],"tag":"beach"})");
  ok("tag_photos", R"({"ids":[2],"tag":"Alps"})");
  // `on` counts only within the ids given: photo 2 carries both tags and photo 3 neither. With no
  // ids, every tag is still listed, with zero.
  EXPECT_EQ(ok("tag_usage", R"({"ids":[2,3]})"),
            (json::array({{{"name", "Alps"}, {"on", 1}}, {{"name", "beach"}, {"on", 1}}})));
  EXPECT_EQ(ok("tag_usage", R"({"ids":[]})"),
            (json::array({{{"name", "Alps"}, {"on", 0}}, {{"name", "beach"}, {"on", 0}}})));
  EXPECT_EQ(ok("list_tagged_ids", R"({"tag":"BEACH"})"), json::array({2, 1}));
  EXPECT_EQ(ok("list_tagged", R"({"tag":"beach"})").size(), 2u);
  EXPECT_EQ(ok("list_tagged_ids", R"({"tag":""})"), json::array());
  EXPECT_EQ(refused("list_tagged", "{}"),
            "invalid args `tag` for command `list_tagged`: command list_tagged missing required key tag");

  // Three near misses: the prefix without a name, a word cut short and the right word in the wrong
  // case.
  for (const char* bad : {"tag:", "pick", "Picked"})
    EXPECT_EQ(refused("set_user_tag_filter", json{{"filter", bad}}.dump()), std::string("unknown filter ") + bad);
  EXPECT_EQ(ok("set_user_tag_filter", R"({"filter":"tag:beach"})"), nullptr);
  EXPECT_EQ(ok("active_filters")["utag"], "tag:beach");
  // With `search` on, the count goes through the filter in force, here the two photos tagged
  // beach.
  EXPECT_EQ(ok("count_photos", R"({"search":true})"), 2);
  ok("untag_photos", R"({"ids":[1],"tag":"beach"})");
  EXPECT_EQ(ok("count_photos", R"({"search":true})"), 1);  // the filter follows the change
  ok("undo");
  EXPECT_EQ(ok("count_photos", R"({"search":true})"), 2);  // and the undo
  EXPECT_EQ(ok("set_user_tag_filter", R"({"filter":null})"), nullptr);
  EXPECT_EQ(ok("active_filters")["utag"], nullptr);
  ok("pick_photo", R"({"id":4,"picked":true})");
  EXPECT_EQ(ok("set_user_tag_filter", R"({"filter":"picked"})"), nullptr);
  EXPECT_EQ(ok("active_filters")["utag"], "picked");
  EXPECT_EQ(ok("list_filtered_ids", R"({"search":true})"), json::array({4}));
  // Leaving the argument out clears the filter just as null does.
  EXPECT_EQ(ok("set_user_tag_filter"), nullptr);
  EXPECT_EQ(ok("active_filters")["utag"], nullptr);
}

TEST_F(UndoCommandsTest, PicksAndWorkingSets) {
  // Picks are ordered by their time in milliseconds: each one waits for a millisecond of its own.
  const core::SystemClock clock;
  std::int64_t last = -1;
  auto pick = [&](int id) {
    while (clock.now_ms() <= last) std::this_thread::yield();
    // The clock is read again after the command, so `last` is no earlier than the time the pick
    // was made, and the wait above puts the next pick at least a millisecond later.
    ok("pick_photo", R"({"id":)" + std::to_string(id) + R"(,"picked":true})");
    last = clock.now_ms();
  };
  pick(3);
  pick(1);
  pick(3);  // keeps its first time
  pick(5);
  // The two lists differ in order: `pick_ids` follows the time of picking, `list_picked_ids` the
  // photos from newest to oldest.
  EXPECT_EQ(ok("pick_ids"), json::array({3, 1, 5}));
  EXPECT_EQ(ok("list_picked_ids"), json::array({5, 3, 1}));
  EXPECT_EQ(ok("list_picked").size(), 3u);
  EXPECT_EQ(ok("pick_video_count"), 1);
  sql("UPDATE photos SET missing = 1 WHERE id = 5");
  EXPECT_EQ(ok("pick_ids"), json::array({3, 1}));
  EXPECT_EQ(ok("pick_video_count"), 0);

  EXPECT_EQ(ok("list_filtered_ids"), json::array({4, 3, 2, 1}));
  EXPECT_EQ(ok("list_filtered_ids", R"({"order":"oldest","maxId":3})"), json::array({1, 2, 3}));
  // Positions count from 0 in the order asked for. Video 5 is missing at this point, so 4 is the
  // newest, and 5 itself has no position.
  EXPECT_EQ(ok("photo_position", R"({"id":4})"), 0);
  EXPECT_EQ(ok("photo_position", R"({"id":1,"order":"oldest"})"), 0);
  EXPECT_EQ(ok("photo_position", R"({"id":5})"), nullptr);
  EXPECT_EQ(ok("photos_among", R"({"ids":[1,4,99],"photosOnly":true,"limit":0})"), json::array());
  // The limit is the largest unsigned 64-bit number, so it has to be read without passing through
  // a signed type; -1 is refused further down. The unknown id 99 is dropped and 4 comes before 1,
  // newest first.
  auto among = ok("photos_among", R"({"ids":[1,4,99],"photosOnly":false,"limit":18446744073709551615})");
  ASSERT_EQ(among.size(), 2u);
  EXPECT_EQ(among[0]["id"], 4);
  EXPECT_NE(refused("photos_among", R"({"ids":[1],"photosOnly":true,"limit":-1})").find("`limit`"), std::string::npos);
  EXPECT_EQ(ok("kind_counts", R"({"ids":[]})"), json::array({0, 0}));
  sql("UPDATE photos SET missing = 0 WHERE id = 5");
  // The pair is photos, then videos. Item 1 is a photo, 5 is a video counted once though named
  // twice, and 99 counts for nothing.
  EXPECT_EQ(ok("kind_counts", R"({"ids":[1,5,5,99]})"), json::array({1, 1}));
  // Oldest first, index 0 is item 1 and index 2 is item 3. Index 40 lies past the end and is left
  // out without an error.
  auto at = ok("photos_at", R"({"indexes":[0,2,40],"order":"oldest"})");
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[0]["id"], 1);
  EXPECT_EQ(at[1]["id"], 3);
  EXPECT_NE(refused("pick_photo", R"({"id":1})").find("`picked`"), std::string::npos);
}

TEST_F(UndoCommandsTest, HiddenPhotosAndTheSwitch) {
  EXPECT_EQ(ok("hidden_among", R"({"ids":[]})"), json::array());
  ok("pick_photo", R"({"id":2,"picked":true})");
  EXPECT_EQ(ok("hide_photos", R"({"ids":[3,2,1]})"), 3);
  EXPECT_EQ(ok("pick_ids"), json::array());  // hiding drops the picks
  EXPECT_EQ(ok("hidden_count"), 3);
  // The answer is the hidden ones among the ids, sorted and without repeats; 4 is not hidden and
  // 99 does not exist.
  EXPECT_EQ(ok("hidden_among", R"({"ids":[3,3,1,4,99]})"), json::array({1, 3}));
  EXPECT_EQ(ok("list_filtered_ids"), json::array({5, 4}));
  EXPECT_EQ(ok("set_show_hidden", R"({"on":true})"), nullptr);
  EXPECT_EQ(ok("list_filtered_ids"), json::array({5, 4, 3, 2, 1}));
  EXPECT_EQ(ok("user_tags"), json::array());
  EXPECT_NE(refused("set_show_hidden", R"({"on":1})").find("`on`"), std::string::npos);
  // The switch for showing hidden photos is no step, so this undo reaches the hiding. It also
  // restores the pick of photo 2 that the hiding had dropped.
  ok("undo");
  EXPECT_EQ(ok("hidden_count"), 0);
  EXPECT_EQ(ok("pick_ids"), json::array({2}));
  EXPECT_EQ(ok("active_filters"), (json{{"tag", nullptr},
                                        {"person", nullptr},
                                        {"camera", nullptr},
                                        {"utag", nullptr},
                                        {"missing", nullptr},
                                        {"share", nullptr},
                                        {"find", false},
                                        {"find_text", nullptr}}));
}

TEST_F(UndoCommandsTest, PrivateMarksAreUndoneAndCountOnlyRealChanges) {
  sql("UPDATE photos SET share = 4 WHERE id = 2");  // already in the master copy
  // Three of the four ids change: photo 2 moves from 4 to 3 as well, and 99 does not exist.
  EXPECT_EQ(ok("make_private", R"({"ids":[1,2,3,99]})"), 3);
  EXPECT_EQ(ok("photo_share", R"({"id":2})"), 3);
  EXPECT_EQ(ok("photo_share", R"({"id":99})"), 0);
  const auto events = sink_->size();
  EXPECT_EQ(ok("make_private", R"({"ids":[1]})"), 0);
  EXPECT_EQ(ok("release_private", R"({"ids":[4]})"), 0);
  EXPECT_EQ(sink_->size(), events);  // nothing changed, nothing recorded
  // Photo 4 was never private, so only photo 1 is counted.
  EXPECT_EQ(ok("release_private", R"({"ids":[1,4]})"), 1);
  EXPECT_EQ(ok("photo_share", R"({"id":1})"), 0);

  ok("undo");
  EXPECT_EQ(ok("photo_share", R"({"id":1})"), 3);
  ok("undo");
  EXPECT_EQ(ok("photo_share", R"({"id":1})"), 0);
  EXPECT_EQ(ok("photo_share", R"({"id":2})"), 4);  // back to its own mark, not to new
  EXPECT_EQ(undo_state(), (json{{"undo", nullptr}, {"redo", "Made 4 photos private"}}));  // labelled by the ids given

  EXPECT_NE(refused("make_private", R"({"ids":[1.5]})").find("`ids`"), std::string::npos);
  EXPECT_NE(refused("release_private", "{}").find("`ids`"), std::string::npos);
  EXPECT_NE(refused("photo_share", R"({"id":"1"})").find("`id`"), std::string::npos);
}

TEST_F(UndoCommandsTest, LocationCountsLeaveOutHiddenMissingAndDuplicatePhotos) {
  sql("UPDATE photos SET gps_lat = 1, gps_lon = 2 WHERE id IN (1, 4, 5)");
  sql("UPDATE photos SET gps_lat = 1 WHERE id = 2");  // half a location is none
  sql("UPDATE photos SET taken_at = NULL WHERE id IN (3, 4)");
  // Photo 3 has no location and 2 has half of one, which makes two without; 3 and 4 have no date.
  EXPECT_EQ(ok("location_counts"), (json{{"without", 2}, {"undated", 2}, {"total", 5}}));
  ok("hide_photos", R"({"ids":[4]})");
  sql("UPDATE photos SET missing = 1 WHERE id = 3");
  sql("UPDATE photos SET dup = 1 WHERE id = 5");
  // With 4 hidden, 3 missing and 5 a duplicate, photos 1 and 2 remain: 2 lacks a location and both
  // have dates.
  EXPECT_EQ(ok("location_counts"), (json{{"without", 1}, {"undated", 0}, {"total", 2}}));
}

TEST_F(UndoCommandsTest, DateCommands) {
  sql("DELETE FROM photos");
  EXPECT_EQ(ok("date_summary"), (json{{"total", 0}, {"odd", 0}, {"none_inside", 0}, {"from_file", 0}, {"undated", 0}}));
  const json rules = ok("get_date_rules");
  // Giving back the rules just read changes no photo, so the answer is 0 and no event is sent.
  EXPECT_EQ(ok("set_date_rules", json{{"rules", rules}}.dump()), 0);
  EXPECT_EQ(ok("get_date_rules"), rules);
  EXPECT_EQ(sink_->size(), 0u);
  EXPECT_EQ(call("set_date_rules", R"({"rules":7})").status, 400);
}

TEST_F(UndoCommandsTest, FacetCountsLeaveOutTheirOwnFilter) {
  sql("INSERT INTO photo_tags(photo_id, tag, score) VALUES (1, 'dog', 1), (1, 'cat', 1), (5, 'beach', 1)");
  ok("pick_photo", R"({"id":5,"picked":true})");
  // The kind is video, yet the four photos are still counted, because each kind is counted without
  // the kind filter. The second window runs backwards and holds nothing.
  auto counts = ok("facet_counts", R"({"kind":"video","tripDates":false,"tripWindows":[[1000,1003],[1003,1000]]})");
  EXPECT_EQ(counts["photos"], 4);
  EXPECT_EQ(counts["videos"], 1);
  EXPECT_EQ(counts["trips"], json::array({0, 0}));
  EXPECT_EQ(counts["recent"], 0);
  ASSERT_EQ(counts["tag_group_names"].size(), 14u);
  EXPECT_EQ(counts["tag_group_names"][0], "People");
  EXPECT_EQ(counts["tag_groups"][3], 1);  // beach, in Settings, on the one video
  EXPECT_EQ(counts["tag_groups"][6], 0);  // dog and cat are on a photo, outside the kind

  // Only video 5 is picked, so the tag filter leaves no photos and one video. That video lies
  // outside the window, and a start of 0 lets it count as recent.
  counts = ok("facet_counts", R"({"tripDates":true,"tripWindows":[[1000,1003]],"utag":"picked","recentSince":0})");
  EXPECT_EQ(counts["photos"], 0);
  EXPECT_EQ(counts["videos"], 1);
  EXPECT_EQ(counts["trips"], json::array({0}));
  EXPECT_EQ(counts["recent"], 1);
  // `set_user_tag_filter` refuses such texts; here they narrow nothing and the count stays at four
  // photos.
  for (const char* ignored : {"tag:", "pick"}) {
    counts =
        ok("facet_counts",
           json{{"tripDates", false}, {"tripWindows", json::array()}, {"utag", ignored}, {"missing", "date"}}.dump());
    EXPECT_EQ(counts["photos"], 4) << ignored;
    EXPECT_EQ(counts["trips"], json::array());
    EXPECT_EQ(counts["no_location"], 5);
  }
  EXPECT_NE(refused("facet_counts", "{}").find("`tripDates`"), std::string::npos);
}

}  // namespace
}  // namespace moxel::app::dispatch
