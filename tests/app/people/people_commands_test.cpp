// The people commands through the dispatch handler, and over the real /ipc route.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "test_services.hpp"
#include "app/shell/command_transport.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "app/models/model_setup.hpp"
#include "analysis/pipeline/pipeline_state.hpp"
#include "core/clock.hpp"
#include "index/people/face_upkeep.hpp"
#include "index/undo/undo_journal.hpp"
#include "platform/event_loop.hpp"
#include "platform/local_server.hpp"
#include "handler_calls.hpp"
#include "library_test_state.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app::dispatch {
namespace {

using command_testing::call;

// Runs the people commands against rows the fixture inserts straight into the database, and checks
// the JSON answers, the rows and the undo steps that are announced. The faces are unit vectors on
// one of four axes, so two faces are either identical or unrelated and the outcome of a regrouping
// can be foreseen. decided_state turns what the user has settled into text, which the undo tests
// compare before and after each step. One test plugs in a people service to watch the status
// events, and the last sends commands through the local server.
class PeopleCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before library_test_state makes the library, because the edits below are expected to
    // leave undo steps.
    index::set_undo_journal_installer(index::undo_journal_installer());
    auto state = library_test_state(dir_);
    ASSERT_NE(state, nullptr);
    library_ = state->library;
    // Collects the label of each undo event in order, so a test can tell both which edits were
    // recorded and that a refused one was not.
    index::set_undo_listener(*library_, [this](const index::UndoEvent& e) { labels_.push_back(e.label); });
    provide_state_services(slot_, state);
    state_ = state;
    handler_ = make_dispatch_handler(slot_);
    // The first folder row, which face() refers to as folder 1. The path is only text in the rows;
    // the fixture puts no files there.
    sql("INSERT INTO folders(path, kind) VALUES ('/pics', 'library')");
  }
  void TearDown() override { handler_.reset(); }

  // A failed ASSERT ends this helper but not the test that called it.
  void sql(const std::string& text) {
    index::ConnectionGuard guard(*library_);
    auto done = guard->execute_batch(text);
    ASSERT_TRUE(done.ok()) << text << ": " << done.error().detail();
  }
  // A failed query gives -1, which matches none of the expected values, and is reported with its
  // SQL.
  std::int64_t value(const std::string& text) {
    index::ConnectionGuard guard(*library_);
    auto v = index::query_i64(guard.connection(), text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? *v : -1;
  }
  // A face on a photo of its own, on axis `axis` of 4.
  std::int64_t face(int axis, std::optional<std::int64_t> person = {}, bool confirmed = false) {
    // One guard covers both inserts, so each last_insert_rowid below belongs to the insert just
    // before it.
    index::ConnectionGuard guard(*library_);
    // The counter keeps the paths distinct. In a fresh library the photo ids follow it, which is
    // why a test can ask for photo 1.
    const std::string path = "/pics/" + std::to_string(++photos_) + ".jpg";
    EXPECT_TRUE(
        guard
            ->execute("INSERT INTO photos(folder_id, path, size, mtime, taken_at, exif_at, kind) VALUES (1, ?1, "
                      "100, 1000, 1, 1, 0)",
                      {path})
            .ok());
    const std::int64_t photo = guard->last_insert_rowid();
    std::vector<float> embedding(4, 0.0f);
    // The axis must be 0 to 3, as the vector has four entries. Faces on one axis have a dot
    // product of 1, faces on different axes 0.
    embedding[static_cast<std::size_t>(axis)] = 1.0f;
    EXPECT_TRUE(guard
                    ->execute("INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id, confirmed) VALUES "
                              "(?1, 0.25, 0.5, 0.125, 0.125, 1, ?2, ?3, ?4)",
                              {photo, index::f32s_to_blob(embedding), person, confirmed})
                    .ok());
    return guard->last_insert_rowid();
  }
  // No name is stored as NULL, which makes an unnamed group. The centroid starts as an empty blob
  // with n = 0, and adding faces through face() does not update either.
  std::int64_t person(const std::optional<std::string>& name, bool confirmed) {
    index::ConnectionGuard guard(*library_);
    EXPECT_TRUE(
        guard->execute("INSERT INTO people(name, confirmed, centroid, n) VALUES (?1, ?2, x'', 0)", {name, confirmed})
            .ok());
    return guard->last_insert_rowid();
  }

  test_support::TempFolder temp_{"people"};
  // Initialised from temp_, so it has to stay declared after it.
  std::filesystem::path dir_ = temp_.path();
  Services slot_;
  std::shared_ptr<TestServices> state_;  // edited by tests before their first command
  std::shared_ptr<index::LibraryDb> library_;
  std::shared_ptr<CommandHandler> handler_;
  std::vector<std::string> labels_;
  int photos_ = 0;
};

TEST_F(PeopleCommandsTest, ListingsAndPaging) {
  const std::int64_t ann = person("Ann", true);
  const std::int64_t f = face(0, ann, true);
  // Three faces with no person, on another axis than Ann's, are what the unsorted listings below
  // page through.
  for (int i = 0; i < 3; ++i) face(1);
  // The revision is still 0, since inserting rows directly does not move it.
  EXPECT_EQ(call(*handler_, "face_overview").json,
            R"({"groups":0,"people":1,"unsorted":3,"hidden":0,"unchecked":0,"rev":0})");
  EXPECT_EQ(call(*handler_, "faces_for", R"({"photoId":1})").json,
            R"([{"id":)" + std::to_string(f) +
                R"(,"person_id":1,"person_name":"Ann","x":0.25,"y":0.5,"w":0.125,"h":0.125}])");
  // A photo id that does not exist is an empty listing, not an error.
  EXPECT_EQ(call(*handler_, "faces_for", R"({"photoId":99})").json, "[]");
  EXPECT_EQ(call(*handler_, "list_people").json, R"([{"id":1,"name":"Ann","count":1,"face_id":1}])");
  struct Case {
    const char* command;
    const char* body;
    std::size_t entries;
  };
  // The cases try the edges of paging. A limit of 0 still gives one entry, and an offset of -3
  // counts as 0. Offset 2 of three faces with a null limit leaves one, and an offset past the end
  // gives an empty list.
  const Case cases[] = {
      {"unsorted_faces", "{}", 3},
      {"unsorted_faces", R"({"limit":0})", 1},
      {"unsorted_faces", R"({"offset":-3,"limit":2})", 2},
      {"unsorted_faces", R"({"offset":2,"limit":null})", 1},
      {"ignored_faces", R"({"limit":10000})", 0},
      {"faces_of_person", R"({"personId":1,"order":"best","limit":-5})", 1},
      {"faces_of_person", R"({"personId":1,"order":"doubtful","offset":5})", 0},
      {"list_face_people", R"({"view":"people"})", 1},
      {"list_face_people", R"({"view":"groups"})", 0},
  };
  for (const Case& c : cases) {
    const auto answer = call(*handler_, c.command, c.body);
    ASSERT_EQ(answer.status, 200) << c.command << c.body << answer.json;
    const std::size_t entries = nlohmann::json::parse(answer.json).size();
    EXPECT_EQ(entries, c.entries) << c.command << c.body << answer.json;
  }
}

TEST_F(PeopleCommandsTest, ArgumentRefusals) {
  struct Case {
    const char* command;
    const char* body;
    const char* error;
  };
  // A view is matched by exact case, so "People" is refused with the accepted words listed. A
  // missing key is named just as the caller has to write it, such as faceIds.
  const Case cases[] = {
      {"list_face_people", R"({"view":"People"})",
       "\"invalid args `view` for command `list_face_people`: unknown variant `People`, expected one of `groups`, "
       "`people`, `hidden`\""},
      {"faces_of_person", R"({"personId":1,"offset":0,"limit":5})",
       "\"invalid args `order` for command `faces_of_person`: command faces_of_person missing required key order\""},
      {"suggest_for_faces", "{}",
       "\"invalid args `faceIds` for command `suggest_for_faces`: command suggest_for_faces missing required key "
       "faceIds\""},
  };
  for (const Case& c : cases) {
    const auto answer = call(*handler_, c.command, c.body);
    EXPECT_EQ(answer.status, 400) << c.command;
    EXPECT_EQ(answer.json, c.error) << c.command;
  }
  EXPECT_EQ(call(*handler_, "confirm_faces", R"({"faceIds":"1,2"})").status, 400);
  // An empty list is a valid argument and gets an empty answer, unlike a text in place of the
  // list.
  EXPECT_EQ(call(*handler_, "suggest_for_faces", R"({"faceIds":[]})").json, "[]");
}

TEST_F(PeopleCommandsTest, EditsAreRecordedUnderTheirLabels) {
  // The first person row, hence the id 1 written out in the commands below.
  const std::int64_t group = person(std::nullopt, false);
  const std::int64_t a = face(0, group), b = face(0, group), c = face(0, group);
  EXPECT_EQ(call(*handler_, "hide_person", R"({"id":1})").json, "null");
  EXPECT_EQ(call(*handler_, "unhide_person", R"({"id":1})").json, "null");
  // Only a is confirmed; b and c are left for the rejecting and moving below.
  EXPECT_EQ(call(*handler_, "confirm_faces", "{\"faceIds\":[" + std::to_string(a) + "]}").json, "null");
  // The spaces round the name are trimmed, so the labels say "Ann", and the answer is the person's
  // id.
  EXPECT_EQ(call(*handler_, "rename_person", R"({"id":1,"name":"  Ann "})").json, "1");
  EXPECT_EQ(call(*handler_, "reject_faces", "{\"faceIds\":[" + std::to_string(b) + "," + std::to_string(c) + "]}").json,
            "null");
  EXPECT_EQ(call(*handler_, "move_faces", "{\"faceIds\":[" + std::to_string(b) + "],\"personId\":1}").json, "null");
  // A blank name is allowed and starts an unnamed person. b and c both go to it, so b is no longer
  // Ann's.
  const auto started = call(*handler_, "new_person_from_faces",
                            "{\"faceIds\":[" + std::to_string(b) + "," + std::to_string(c) + "],\"name\":\"   \"}");
  EXPECT_EQ(started.status, 200);
  // The answer has to be the id of the person that c now belongs to.
  EXPECT_EQ(started.json, std::to_string(value("SELECT person_id FROM faces WHERE id = " + std::to_string(c))));
  const auto cover = call(*handler_, "set_person_cover", "{\"person\":1,\"face\":" + std::to_string(b) + "}");
  // b has just left Ann, so it cannot be her cover. The refusal adds no label, while the two cover
  // changes after it add one each.
  EXPECT_EQ(cover.status, 400);
  EXPECT_EQ(cover.json, "\"That face is not one of this person's.\"");
  EXPECT_EQ(call(*handler_, "set_person_cover", "{\"person\":1,\"face\":" + std::to_string(a) + "}").json, "null");
  EXPECT_EQ(call(*handler_, "set_person_cover", R"({"person":1,"face":null})").json, "null");
  // Nothing is split off, and neither this nor the tidying appears among the labels.
  EXPECT_EQ(call(*handler_, "split_group", R"({"id":1})").json, "0");
  EXPECT_EQ(call(*handler_, "tidy_faces").json, "true");
  // The labels show the name at the time of the edit: "a group" before the renaming and "Ann"
  // after it. Counts choose between "face" and "faces".
  EXPECT_EQ(labels_, (std::vector<std::string>{"Hid a group", "Showed a group", "Confirmed 1 face", "Named Ann",
                                               "Took 2 faces off a person", "Moved 1 face to Ann",
                                               "Started a person from 2 faces", "Changed the picture of Ann",
                                               "Changed the picture of Ann"}));
}

// Notes the payloads of "people-status".
class PeopleStatusSink final : public EventSink {
 public:
  void emit(std::string_view name, const std::string& payload) override {
    // Status may be sent from another thread than the test's, so writing and reading the list
    // share this lock.
    std::lock_guard lock(mutex_);
    if (name == "people-status") payloads_.push_back(payload);
  }
  std::vector<std::string> payloads() {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can look through it while more payloads
    // arrive.
    return payloads_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> payloads_;
};

// An edit that regroups faces sends the people status, with the face revision it moved to; an
// edit that does not regroup sends nothing.
TEST_F(PeopleCommandsTest, EditsThatRegroupSendThePeopleStatus) {
  auto sink = std::make_shared<PeopleStatusSink>();
  // A pipeline with no thread, so that nothing else publishes meanwhile.
  auto pipeline = std::make_shared<analysis::AnalysisPipeline>(
      analysis::pipeline_config_new(dir_ / "thumbs", library_, [] { return false; }));
  ModelServices services =
      start_model_services({dir_, true, library_, sink, state_->tracker, std::make_shared<StatusSlot>(),
                            std::make_shared<StatusSlot>(), pipeline, nullptr});
  // Plugged in before the first command of the test, so the edits find the service.
  state_->people_service = services.people_service;
  const std::int64_t ann = person("Ann", true);
  face(0, ann, true);
  // A face without a person on another axis, to be moved to Ann below.
  const std::int64_t b = face(1);
  // Counted after the services have started, so whatever they send at the start is left out of the
  // comparisons.
  const std::size_t before = sink->payloads().size();

  EXPECT_EQ(call(*handler_, "hide_person", "{\"id\":" + std::to_string(ann) + "}").json, "null");
  // Hiding changes the person's row but regroups no faces, so the count stays the same.
  EXPECT_EQ(sink->payloads().size(), before);
  EXPECT_EQ(call(*handler_, "move_faces",
                 "{\"faceIds\":[" + std::to_string(b) + "],\"personId\":" + std::to_string(ann) + "}")
                .json,
            "null");
  auto sent = sink->payloads();
  // Exactly one status for the move: a second one for the same edit would fail here too.
  ASSERT_EQ(sent.size(), before + 1);
  // The revision is read back from the database, so the status must carry the value after the move
  // and not the one before it.
  const std::string rev = "\"rev\":" + std::to_string(value("SELECT rev FROM face_meta WHERE id = 1"));
  EXPECT_NE(sent.back().find(rev), std::string::npos) << sent.back();
  // A blank name for a known person still answers with the id, as if the renaming had been made.
  EXPECT_EQ(call(*handler_, "rename_person", "{\"id\":" + std::to_string(ann) + ",\"name\":\"  \"}").json,
            std::to_string(ann));
  EXPECT_EQ(sink->payloads().size(), before + 1);  // a blank name regroups nothing
  EXPECT_EQ(call(*handler_, "rename_person", "{\"id\":" + std::to_string(ann) + ",\"name\":\"Bo\"}").json,
            std::to_string(ann));
  // A real name does regroup, so this is the second status since the start.
  EXPECT_EQ(sink->payloads().size(), before + 2);
}

TEST_F(PeopleCommandsTest, AsynchronousFailuresAnswerTheDisplayText) {
  const auto empty = call(*handler_, "new_person_from_faces", R"({"faceIds":[],"name":"Ann"})");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.json, "\"database: no faces to start a person from\"");
  // Neither the face nor person 42 exists in this empty library; the answer names the face.
  const auto nobody = call(*handler_, "move_faces", R"({"faceIds":[1],"personId":42})");
  EXPECT_EQ(nobody.status, 400);
  EXPECT_EQ(nobody.json, "\"not found: face\"");
  EXPECT_TRUE(labels_.empty());
}

// What the user has decided about people and faces: the confirmed people, each face's confirmed
// person and ignore mark, and the rejections of confirmed people. The groups and placings of
// faces nobody confirmed are the regrouping's, redone at will, and are left out.
std::string decided_state(index::LibraryDb& db) {
  // An unnamed person left without faces is nobody: the next tidy deletes it.
  const std::string decided =
      "WITH decided AS (SELECT * FROM people WHERE confirmed = 1 AND (name IS NOT NULL OR EXISTS (SELECT 1 FROM "
      "faces WHERE person_id = people.id))) ";
  // The guard is held for all three queries, so they read through one connection in one go.
  index::ConnectionGuard guard(db);
  std::string text;
  // Each query sorts its rows before gathering them, so equal states give equal text. In the
  // second, a face that is not confirmed has a null person, since the CASE has no ELSE. A change
  // of its group is therefore not seen, while a change of its ignore mark is.
  for (const char* sql :
       {"SELECT json_group_array(json_array(id, name, hidden)) FROM (SELECT * FROM decided ORDER BY id)",
        "SELECT json_group_array(json_array(f.id, CASE WHEN f.confirmed = 1 THEN p.id END, f.ignored)) FROM (SELECT * "
        "FROM faces ORDER BY id) f LEFT JOIN decided p ON p.id = f.person_id",
        "SELECT json_group_array(json_array(r.face_id, r.person_id)) FROM (SELECT * FROM face_rejections ORDER BY "
        "face_id, person_id) r JOIN decided p ON p.id = r.person_id"}) {
    auto stmt = guard->prepare(decided + sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    auto more = stmt->step();
    // An aggregate without GROUP BY gives one row even over an empty table, so a missing row is a
    // failure.
    EXPECT_TRUE(more.ok() && *more) << sql;
    text += stmt->read_text(0).value() + "\n";
  }
  return text;
}

// An edit of ids that name no person or no face answers that it found nothing, and changes
// nothing: no row, no face revision, no undo step.
TEST_F(PeopleCommandsTest, EditsOfUnknownIdsAnswerNotFoundAndChangeNothing) {
  const std::int64_t ann = person("Ann", true);
  const std::string f = std::to_string(face(0, ann, true));
  // A face without a person that looks just like Ann's, so a stray regrouping has something it
  // could place.
  face(0);
  const std::string a = std::to_string(ann);
  const std::string not_found =
      "\"Moxel couldn't find that folder or photo. It may have been moved or the drive disconnected.\"";
  struct Case {
    std::string command;
    std::string body;
    std::string answer;
  };
  // Where a known face is listed with an unknown one, in either order, the whole edit is refused
  // and the known face stays as it was. A blank name for an unknown person is an error too,
  // although for a known person it is accepted.
  const Case cases[] = {
      {"hide_person", R"({"id":987654})", not_found},
      {"unhide_person", R"({"id":987654})", not_found},
      {"set_person_cover", R"({"person":987654,"face":null})", not_found},
      {"confirm_faces", R"({"faceIds":[987654]})", not_found},
      {"confirm_faces", "{\"faceIds\":[" + f + ",987654]}", not_found},
      {"ignore_faces", R"({"faceIds":[987654]})", not_found},
      {"unignore_faces", R"({"faceIds":[987654]})", not_found},
      {"reject_faces", "{\"faceIds\":[987654," + f + "]}", not_found},
      // The asynchronous edits answer the error's display text, as for their other failures.
      {"rename_person", R"({"id":987654,"name":"Zed"})", "\"not found: person 987654\""},
      {"rename_person", R"({"id":987654,"name":" "})", "\"not found: person 987654\""},
      {"confirm_person", R"({"id":987654})", "\"not found: person 987654\""},
      {"assign_group", "{\"from\":987654,\"into\":" + a + "}", "\"not found: person 987654\""},
      {"assign_group", "{\"from\":" + a + ",\"into\":987654}", "\"not found: person 987654\""},
      {"move_faces", "{\"faceIds\":[987654],\"personId\":" + a + "}", "\"not found: face\""},
      {"move_faces", "{\"faceIds\":[" + f + "],\"personId\":987654}", "\"not found: person 987654\""},
      {"new_person_from_faces", R"({"faceIds":[987654],"name":"Zed"})", "\"not found: face\""},
      {"split_group", R"({"id":987654})", "\"not found: person 987654\""},
  };
  const std::string before = decided_state(*library_);
  // Covers what decided_state leaves out, such as groups and unconfirmed placings. At the start
  // the sum is 1 * 7 + 1 * 3 = 10 for Ann's face and 0 for the other. Placing the other with Ann
  // would add 7, and ignoring it would add 1.
  const auto rows = [&] {
    return std::to_string(value("SELECT COUNT(*) FROM people")) + " " +
           std::to_string(value("SELECT SUM(COALESCE(person_id, 0) * 7 + confirmed * 3 + ignored) FROM faces"));
  };
  const std::string counted = rows();
  for (const Case& c : cases) {
    const auto answer = call(*handler_, c.command, c.body);
    EXPECT_EQ(answer.status, 400) << c.command << " " << c.body;
    EXPECT_EQ(answer.json, c.answer) << c.command << " " << c.body;
    // The fixture's own inserts leave the revision at 0, so any other value comes from a refused
    // edit.
    EXPECT_EQ(value("SELECT rev FROM face_meta WHERE id = 1"), 0) << c.command << " " << c.body;
    EXPECT_EQ(decided_state(*library_), before) << c.command << " " << c.body;
    EXPECT_EQ(rows(), counted) << c.command << " " << c.body;
  }
  EXPECT_TRUE(labels_.empty());
  // The journal itself is asked as well, since an empty label list only shows that nothing was
  // announced.
  EXPECT_EQ(call(*handler_, "undo_state").json, R"({"undo":null,"redo":null})");
}

// A face taken off a person and then regrouped by the joining of its person into another: both
// steps undo, and both redo.
TEST_F(PeopleCommandsTest, AFaceStepUndoesAfterTheRegroupingMovedItsFace) {
  std::vector<std::string> what;
  // Notes the kind of each event instead of its label, to tell an edit from an undo and a redo.
  index::set_undo_listener(*library_, [&](const index::UndoEvent& e) { what.push_back(e.what); });
  // The ids rise in this order, so Sam's is the highest; the check on the new group below depends
  // on that.
  const std::int64_t p = person("Pat", true), q = person("Quinn", true), r = person("Rae", true),
                     s = person("Sam", true);
  std::int64_t f = 0;
  // f ends up as the last of Pat's three faces, so Pat keeps two confirmed faces when it is
  // rejected.
  for (int i = 0; i < 3; ++i) f = face(0, p, true);
  for (int i = 0; i < 3; ++i) face(1, q, true);
  // Rae and Sam look alike and like Pat, so that no face on that axis without a person is placed
  // with any of them: the rejected face and its two look-alikes are a group to be.
  for (int i = 0; i < 3; ++i) face(0, r, true);
  for (int i = 0; i < 3; ++i) face(0, s, true);
  face(0);
  face(0);
  const std::string start = decided_state(*library_);
  ASSERT_EQ(call(*handler_, "reject_faces", "{\"faceIds\":[" + std::to_string(f) + "]}").status, 200);
  const std::string rejected = decided_state(*library_);
  // Joining Pat into Quinn regroups the faces, and that moves f, which the earlier step had left
  // without a person.
  ASSERT_EQ(
      call(*handler_, "assign_group", "{\"from\":" + std::to_string(p) + ",\"into\":" + std::to_string(q) + "}").status,
      200);
  const std::string joined = decided_state(*library_);
  const std::int64_t group = value("SELECT person_id FROM faces WHERE id = " + std::to_string(f));
  // An id above Sam's can only be a person row made since, so f is in a new group and the undo
  // below really meets a moved face.
  ASSERT_GT(group, s) << "the regrouping put the face in a group";
  // The newest step goes first: this takes back the joining and leaves the rejection in force.
  ASSERT_EQ(call(*handler_, "undo").status, 200);
  EXPECT_EQ(decided_state(*library_), rejected);
  const auto second = call(*handler_, "undo");
  EXPECT_EQ(second.status, 200) << second.json;
  EXPECT_EQ(decided_state(*library_), start);
  // decided_state shows a person only for a confirmed face, so the row is also read directly to
  // see that f is Pat's again.
  EXPECT_EQ(value("SELECT person_id FROM faces WHERE id = " + std::to_string(f)), p);
  ASSERT_EQ(call(*handler_, "redo").status, 200);
  EXPECT_EQ(decided_state(*library_), rejected);
  ASSERT_EQ(call(*handler_, "redo").status, 200);
  EXPECT_EQ(decided_state(*library_), joined);
  // Two edits, two undos and two redos; the regrouping in between announces no step of its own.
  EXPECT_EQ(what, (std::vector<std::string>{"done", "done", "undone", "undone", "redone", "redone"}));
}

// Random sessions of people and face edits, each followed by a regrouping: every step undoes
// back to the first state and redoes to the last, the decided state matching at each point.
TEST_F(PeopleCommandsTest, RandomPeopleEditsUndoneAllAndRedoneAll) {
  std::vector<std::string> what;
  index::set_undo_listener(*library_, [&](const index::UndoEvent& e) { what.push_back(e.what); });
  const std::int64_t ann = person("Ann", true), bo = person("Bo", true);
  // Twenty faces: five confirmed for Ann on axis 0, five confirmed for Bo on axis 1, and ten on
  // the other axes with no person, which are free to form groups.
  for (int axis = 0; axis < 4; ++axis)
    for (int i = 0; i < 5; ++i)
      face(axis, axis == 0 ? std::optional(ann) : axis == 1 ? std::optional(bo) : std::nullopt, axis < 2);
  const char* names[] = {"Ann", "Bo", "Cy", "  "};
  // The standard fixes the output of mt19937, and the code takes plain remainders of it, so a
  // failure can be repeated from its seed and step. The seeds share one library: each session
  // starts where the previous one ended.
  for (const unsigned seed : {7u, 1234u, 99u}) {
    std::mt19937 random(seed);
    // Tidied before the first state is taken, since the later states are taken after a tidying
    // too.
    ASSERT_EQ(call(*handler_, "tidy_faces").json, "true");
    std::vector<std::string> states = {decided_state(*library_)};
    std::vector<std::string> done;
    for (int n = 0; n < 45; ++n) {
      // The ids are read again for each step, because edits and tidying create and delete people.
      // The guard ends with the lambda, before the next command runs.
      const auto faces = [&] {
        index::ConnectionGuard guard(*library_);
        return index::query_i64_column(guard.connection(), "SELECT id FROM faces ORDER BY id").value();
      }();
      const auto people = [&] {
        index::ConnectionGuard guard(*library_);
        return index::query_i64_column(guard.connection(), "SELECT id FROM people ORDER BY id").value();
      }();
      // Picking by remainder would divide by zero on an empty list.
      ASSERT_FALSE(people.empty());
      nlohmann::json some = nlohmann::json::array();
      // Draws one to three faces with repetition, so the same id can stand in a list twice and the
      // commands must cope with it.
      for (std::size_t k = 0, count = 1 + random() % 3; k < count; ++k) some.push_back(faces[random() % faces.size()]);
      // Both may be the same person, so a group can be assigned to itself; that has to answer 200
      // as well.
      const std::int64_t one = people[random() % people.size()], other = people[random() % people.size()];
      const std::size_t before = what.size();
      std::string step;
      // Eleven choices: 0 to 9 have their own case and 10 falls to the default.
      switch (random() % 11) {
        case 0: step = "reject_faces " + nlohmann::json{{"faceIds", some}}.dump(); break;
        case 1: step = "assign_group " + nlohmann::json{{"from", one}, {"into", other}}.dump(); break;
        case 2: step = "move_faces " + nlohmann::json{{"faceIds", some}, {"personId", one}}.dump(); break;
        case 3: step = "confirm_faces " + nlohmann::json{{"faceIds", some}}.dump(); break;
        case 4: step = "ignore_faces " + nlohmann::json{{"faceIds", some}}.dump(); break;
        case 5: step = "unignore_faces " + nlohmann::json{{"faceIds", some}}.dump(); break;
        case 6: step = "hide_person " + nlohmann::json{{"id", one}}.dump(); break;
        case 7: step = "unhide_person " + nlohmann::json{{"id", one}}.dump(); break;
        case 8: step = "confirm_person " + nlohmann::json{{"id", one}}.dump(); break;
        case 9: step = "rename_person " + nlohmann::json{{"id", one}, {"name", names[random() % 4]}}.dump(); break;
        default:
          step = "new_person_from_faces " + nlohmann::json{{"faceIds", some}, {"name", names[random() % 4]}}.dump();
          break;
      }
      // A step is the command, a space and its JSON. Command names contain no space, so the first
      // one is where to cut.
      const auto space = step.find(' ');
      const auto answer = call(*handler_, step.substr(0, space), step.substr(space + 1));
      ASSERT_EQ(answer.status, 200) << "seed " << seed << " step " << n << ": " << step << ": " << answer.json;
      ASSERT_EQ(call(*handler_, "tidy_faces").status, 200);
      // Skipping here keeps the lists in step: states always holds one entry more than done, and
      // states[k] is the state after done[k - 1].
      if (what.size() == before) continue;  // a step that changed nothing keeps no step
      done.push_back(step);
      states.push_back(decided_state(*library_));
    }
    // Undoing done[k - 1] has to give states[k - 1]. After three recorded steps there are four
    // states, and the walk back compares with 2, 1 and 0. Only this session's steps are undone.
    for (std::size_t k = done.size(); k > 0; --k) {
      const auto answer = call(*handler_, "undo");
      ASSERT_EQ(answer.status, 200) << "seed " << seed << ", undoing " << done[k - 1] << ": " << answer.json;
      ASSERT_EQ(decided_state(*library_), states[k - 1]) << "seed " << seed << ", undoing " << done[k - 1];
    }
    // The way forward uses the same lists: redoing done[k] has to give states[k + 1], which ends
    // on the last state of the session.
    for (std::size_t k = 0; k < done.size(); ++k) {
      const auto answer = call(*handler_, "redo");
      ASSERT_EQ(answer.status, 200) << "seed " << seed << ", redoing " << done[k] << ": " << answer.json;
      ASSERT_EQ(decided_state(*library_), states[k + 1]) << "seed " << seed << ", redoing " << done[k];
    }
  }
}

TEST_F(PeopleCommandsTest, CommandsAnswerOverIpc) {
  const std::int64_t ann = person("Ann", true);
  // Ann's face gets id 1 and the loose one on the same axis id 2; the requests below use these
  // numbers.
  face(0, ann, true);
  face(0);
  platform::EventLoop loop;
  // The client blocks this thread while it waits, so the loop that serves the commands needs a
  // thread of its own.
  std::thread loop_thread([&] { loop.run(); });
  {
    // Port 0 lets the system pick a free port, which server.port() then gives. The media callback
    // is empty, as only commands are sent here.
    platform::LocalServer server({0, dir_, 4}, serial_command_transport(loop, handler_),
                                 [](const platform::MediaRequest&, const platform::MediaResponder&) {});
    ASSERT_TRUE(server.start().ok());
    httplib::Client client("127.0.0.1", server.port());
    // A command that does not answer within ten seconds fails the request instead of holding up
    // the run.
    client.set_read_timeout(10, 0);
    const httplib::Headers token = {{"X-Moxel-Token", server.token()}};
    auto overview = client.Post("/ipc/face_overview", token, "{}", "application/json");
    // httplib's result is empty when the request itself failed, and must be checked before it is
    // dereferenced.
    ASSERT_TRUE(overview);
    EXPECT_EQ(overview->status, 200);
    EXPECT_EQ(overview->body, R"({"groups":0,"people":1,"unsorted":1,"hidden":0,"unchecked":0,"rev":0})");
    auto suggested = client.Post("/ipc/suggest_for_faces", token, R"({"faceIds":[2]})", "application/json");
    ASSERT_TRUE(suggested);
    // Face 2 and Ann's face are the same unit vector, which gives the full score of 1.0.
    EXPECT_EQ(suggested->body, R"([{"person_id":1,"name":"Ann","score":1.0}])");
    auto moved = client.Post("/ipc/move_faces", token, R"({"faceIds":[2],"personId":1})", "application/json");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 200);
    EXPECT_EQ(moved->body, "null");
    // The name is left out, yet the answer is about the missing faces, so the name is optional
    // where other keys are required.
    auto refused = client.Post("/ipc/new_person_from_faces", token, R"({"faceIds":[]})", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, "\"database: no faces to start a person from\"");
  }
  // The server went out of scope with the block above, so no request is waiting on the loop when
  // it is told to stop.
  loop.quit();
  loop_thread.join();
  EXPECT_EQ(value("SELECT person_id FROM faces WHERE id = 2"), 1);
}

}  // namespace
}  // namespace moxel::app::dispatch
