// Recording, undo and redo through the public interface, on a real library.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "core/clock.hpp"
#include "index/hidden_marks.hpp"
#include "index/picks.hpp"
#include "index/undo/undo_journal.hpp"
#include "index/undo/undo_recording.hpp"
#include "index/undo/undo_replay.hpp"
#include "index/undo/user_tags.hpp"
#include "index/user_tag_hits.hpp"
#include "support/eventually.hpp"
#include "support/statement_costs.hpp"
#include "../library_fixture.hpp"

namespace moxel::index {
namespace {

struct FixedClock : core::Clock {
  std::int64_t now_ms() const override { return 1'700'000'000'000; }
};

// Runs real commands under with_undo, as hide, tag and pick wrap them, and collects the events the
// journal sends. Tests look at three things: the events, the step lists, and dump, which shows
// whether the tables came back exactly. Statements sent through sql run outside any action, so
// they serve as background work or as setup that leaves no step.
class UndoTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    // Has to come before LibraryTest::SetUp, which opens the library: the journal is a temp table
    // and so belongs to the connection that is opened there.
    set_undo_journal_installer(undo_journal_installer());
    LibraryTest::SetUp();
    set_undo_listener(db(), [this](const UndoEvent& e) { events.push_back(e); });
    folder = add_folder_row("/lib");
    // The times rise with the index, so a list in newest-first order is the reverse of photos.
    for (int i = 0; i < 6; ++i) photos.push_back(add_photo(folder, "/lib/" + std::to_string(i) + ".jpg", 1000 + i));
  }
  // Expects n to be no larger than photos.size(), as nothing checks it and the range would run
  // past the end.
  std::vector<std::int64_t> first(std::size_t n) { return {photos.begin(), photos.begin() + n}; }
  // The step lists as they are now, read under their lock.
  UndoSteps steps() {
    auto manager = undo_manager(db());
    core::MutexLock lock(manager->history_mutex);
    return manager->history();
  }

  // The label counts the ids handed in, not the rows that change. The value of mark_photos_hidden
  // is dropped, because only success or failure matters to the recording.
  core::Status hide(const std::vector<std::int64_t>& ids) {
    return with_undo(db(), label_hide_photos(static_cast<std::int64_t>(ids.size())), false, [&]() -> core::Status {
      auto done = mark_photos_hidden(db(), ids);
      if (!done.ok()) return std::move(done).error();
      return {};
    });
  }
  core::Result<std::string> tag(const std::vector<std::int64_t>& ids, const std::string& t) {
    return with_undo(db(), label_tag_photos(static_cast<std::int64_t>(ids.size()), t), false,
                     [&] { return add_user_tag(db(), ids, t); });
  }
  // Passing true as the third argument makes the event carry note = false; hide passes false there
  // and its event has note = true.
  core::Status pick(std::int64_t id, bool on) {
    return with_undo(db(), label_pick_photo(on), true, [&] { return set_pick(db(), id, on, clock); });
  }

  // Every tracked table, row by row in key order.
  std::string dump() {
    std::string text;
    for (const char* sql :
         {"SELECT json_group_array(json_array(photo_id, tag)) FROM (SELECT * FROM user_tags ORDER BY photo_id, tag)",
          "SELECT json_group_array(json_array(photo_id, picked_at)) FROM (SELECT * FROM picks ORDER BY photo_id)",
          "SELECT json_group_array(json_array(id, keep_pick, dup, share, hidden, taken_at)) FROM (SELECT * FROM photos "
          "ORDER BY id)"}) {
      index::ConnectionGuard guard(db());
      text += testing::text_scalar(guard.connection(), sql) + "\n";
    }
    return text;
  }

  FixedClock clock;
  std::vector<UndoEvent> events;
  std::int64_t folder = 0;
  std::vector<std::int64_t> photos;
};

TEST_F(UndoTest, LabelsOfRecordedCommands) {
  // Labels trim the ends of a name but keep its inner spaces and its leading #, unlike the stored
  // tag, which becomes "Summer trip". The label for a deleted contact trims nothing, hence the two
  // spaces before Mum.
  const std::pair<std::string, std::string> cases[] = {
      {label_hide_photos(2), "Hid 2 photos"},
      {label_hide_photos(1), "Hid 1 photo"},
      {label_pick_photo(true), "Picked a photo"},
      {label_pick_photo(false), "Took a photo off the picks"},
      {label_tag_photos(3, "  #Summer   trip "), "Tagged 3 photos #Summer   trip"},
      {label_untag_photos(1, " beach "), "Took the tag beach off 1 photo"},
      {label_clear_picks(0), "Cleared 0 picks"},
      {label_rename_person(std::string("   "), std::nullopt), "Cleared the name of a group"},
      {label_rename_person(std::string(" Ann "), std::nullopt), "Named Ann"},
      {label_move_faces(2, std::string("Bo")), "Moved 2 faces to Bo"},
      {label_slideshow_add(1, std::nullopt), "Added 1 photo to a slideshow"},
      {label_rename_trip(" "), "Cleared a trip's name"},
      {label_save_contact(false, " Mum "), "Added the contact Mum"},
      {label_save_contact(true, "\tGran "), "Changed the contact Gran"},
      {label_delete_contact(" Mum"), "Deleted the contact  Mum"},
      {label_delete_contact(""), "Deleted the contact "},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST_F(UndoTest, RecordedChangeKeepsOneStepAndSendsDone) {
  ASSERT_TRUE(hide(first(2)).ok());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (UndoEvent{"done", "Hid 2 photos", true, {"photos"}, {"Hid 2 photos", std::nullopt}}));
  ASSERT_TRUE(pick(photos[3], true).ok());
  EXPECT_FALSE(events.back().note);
  EXPECT_EQ(undo_redo_labels(db()), (UndoState{"Picked a photo", std::nullopt}));
}

TEST_F(UndoTest, ChangeThatChangesNothingKeepsNoStep) {
  ASSERT_TRUE(hide(first(1)).ok());
  events.clear();
  ASSERT_TRUE(hide(first(1)).ok());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(steps().undo.size(), 1u);
  // The second call hid a photo that was already hidden, so it left no step, but it still used up
  // an action number.
  EXPECT_EQ(steps().last_action, 2u);
}

TEST_F(UndoTest, FiftyFirstStepDropsTheOldest) {
  // Picking and unpicking in turn makes each of the 51 calls change a row; a repeated pick would
  // change nothing and leave no step.
  for (int i = 0; i < 51; ++i) ASSERT_TRUE(pick(photos[0], i % 2 == 0).ok());
  const auto history = steps();
  ASSERT_EQ(history.undo.size(), 50u);
  EXPECT_EQ(history.undo.front().action, 2u);
  // The journal rows of a dropped step go with it, or the temp table would grow for as long as the
  // session lasts.
  EXPECT_EQ(value("SELECT COUNT(*) FROM temp.undo_journal WHERE action = 1"), 0);
}

TEST_F(UndoTest, StepOverTheRowCapIsNotKept) {
  undo_manager(db())->max_rows_per_step = 3;  // the cap is a field; 10000 real rows would only be slow
  ASSERT_TRUE(tag(first(3), "a").ok());
  EXPECT_EQ(events.size(), 1u);
  ASSERT_TRUE(tag(first(4), "b").ok());
  EXPECT_EQ(events.size(), 1u);
  // The step that was too large is simply not recorded, while the one kept before it stays on the
  // list and can still be undone.
  EXPECT_EQ(undo_redo_labels(db()).undo, "Tagged 3 photos a");
  EXPECT_EQ(value("SELECT COUNT(*) FROM temp.undo_journal WHERE action = 2"), 0);
}

// A change that turns out larger than any kept step stops journalling one row past the cap, for
// inserts, updates and deletes alike, and still makes its whole change; the next action journals
// every row again and undoes exactly.
TEST_F(UndoTest, AChangeOverTheCapStopsJournallingPastIt) {
  undo_manager(db())->max_rows_per_step = 2;
  const auto all = first(photos.size());
  const auto untag = [&](const std::vector<std::int64_t>& ids) { return remove_user_tag(db(), ids, "a"); };
  struct Case {
    const char* what;
    std::function<core::Status()> change;
    const char* changed;  // rows the whole change leaves
  };
  // The order matters: the tag case leaves a tag "a" on every photo, and the deletes further down
  // need those rows.
  const Case cases[] = {
      {"tag",
       [&]() -> core::Status {
         MOXEL_RETURN_IF_ERROR(add_user_tag(db(), all, "a"));
         return {};
       },
       "SELECT COUNT(*) FROM user_tags WHERE tag = 'a'"},
      {"pick", [&] { return pick_photos(db(), all, clock); }, "SELECT COUNT(*) FROM picks"},
      {"hide",
       [&]() -> core::Status {
         auto hidden = mark_photos_hidden(db(), all);
         if (!hidden.ok()) return std::move(hidden).error();
         return {};
       },
       "SELECT COUNT(*) FROM photos WHERE hidden = 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    std::int64_t journalled = -1;
    ASSERT_TRUE(with_undo(db(), "Big", false, [&]() -> core::Status {
                  // The journal has to be counted inside the action, after the change, because the
                  // rows of a step that isn't kept are gone once with_undo returns.
                  MOXEL_RETURN_IF_ERROR(c.change());
                  journalled = value("SELECT COUNT(*) FROM temp.undo_journal WHERE action = " +
                                     std::to_string(*current_undo_action()));
                  return {};
                }).ok());
    // The cap is 2 and six rows change. The third row is journalled because it is what shows the
    // step to be too large; the other three are not.
    EXPECT_EQ(journalled, 3);
    EXPECT_EQ(value(c.changed), static_cast<std::int64_t>(photos.size()));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(value("SELECT COUNT(*) FROM temp.undo_journal"), 0);
  }
  // Deletes too: untagging every photo.
  std::int64_t journalled = -1;
  ASSERT_TRUE(with_undo(db(), "Big", false, [&]() -> core::Status {
                MOXEL_RETURN_IF_ERROR(untag(all));
                // Counts the whole journal without naming an action, which works because the cases
                // above left it empty.
                journalled = value("SELECT COUNT(*) FROM temp.undo_journal");
                return {};
              }).ok());
  EXPECT_EQ(journalled, 3);
  EXPECT_EQ(value("SELECT COUNT(*) FROM user_tags"), 0);
  const std::string before = dump();
  // Two rows just fit the cap of 2, so this step is kept. An exact undo shows that the stop
  // applied only to the action before.
  ASSERT_TRUE(tag(first(2), "b").ok());
  const std::string after = dump();
  ASSERT_EQ(undo_redo_labels(db()).undo, "Tagged 2 photos b");
  ASSERT_TRUE(undo_last_action(db()).ok());
  EXPECT_EQ(dump(), before);
  ASSERT_TRUE(redo_last_action(db()).ok());
  EXPECT_EQ(dump(), after);
}

// A change known to be larger than any kept step writes no journal row at all, and leaves the
// lists and the events as a step too large to keep does; one within the cap is kept as before.
TEST_F(UndoTest, ASizedChangeOverTheCapIsNotJournalled) {
  undo_manager(db())->max_rows_per_step = 3;
  ASSERT_TRUE(tag(first(2), "a").ok());
  std::int64_t journalled = -1;
  const auto pick_all = [&] {
    auto done = pick_matching_photos(db(), PhotoQuery{}, clock);
    // Action 1 is the tag step kept above, whose rows are still in the journal, so only later
    // actions are counted.
    journalled = value("SELECT COUNT(*) FROM temp.undo_journal WHERE action > 1");
    return done;
  };
  // The size given is 4 although six photos get picked: the number alone decides, and 4 is over
  // the cap of 3. The step kept earlier stays on top of the list.
  ASSERT_TRUE(with_undo_sized(db(), "Picked 4 photos", false, 4, pick_all).ok());
  EXPECT_EQ(journalled, 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM picks"), static_cast<std::int64_t>(photos.size()));
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(undo_redo_labels(db()).undo, "Tagged 2 photos a");
  sql("DELETE FROM picks");
  // A size equal to the cap is still recorded, as 3 is not more than 3.
  ASSERT_TRUE(
      with_undo_sized(db(), "Picked 3 photos", false, 3, [&] { return pick_photos(db(), first(3), clock); }).ok());
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(undo_redo_labels(db()).undo, "Picked 3 photos");
}

TEST_F(UndoTest, UndoRestoresAndRedoReapplies) {
  const std::string start = dump();
  ASSERT_TRUE(tag(first(3), "  #Summer   trip ").ok());
  const std::string tagged = dump();
  auto undone = undo_last_action(db());
  ASSERT_TRUE(undone.ok());
  ASSERT_TRUE(undone->has_value());
  EXPECT_EQ((*undone)->what, "undone");
  EXPECT_EQ((*undone)->tables, std::vector<std::string>{"user_tags"});
  EXPECT_EQ((*undone)->state, (UndoState{std::nullopt, "Tagged 3 photos #Summer   trip"}));
  EXPECT_EQ(dump(), start);
  auto redone = redo_last_action(db());
  ASSERT_TRUE(redone.ok() && redone->has_value());
  EXPECT_EQ((*redone)->what, "redone");
  EXPECT_EQ(dump(), tagged);
  // The event a replay returns is the same one the listener receives, field by field.
  EXPECT_EQ(events.back(), **redone);
}

// A step that only inserts or only deletes rows of one table replays in as many statements
// whatever its number of rows, and to the same rows.
TEST_F(UndoTest, AStepOfInsertsOrOfDeletesReplaysInTheSameStatementsForAnyNumberOfRows) {
  using Ids = std::vector<std::int64_t>;
  struct Case {
    const char* what;
    std::function<core::Status(const Ids&)> prepare;  // the state the change needs, unrecorded
    std::function<core::Status(const Ids&)> change;
  };
  const auto nothing = [](const Ids&) -> core::Status { return {}; };
  // What prepare does stays outside any action, so the step on top of the list when undo is called
  // is the one made by change.
  const Case cases[] = {
      {"tag", nothing,
       [&](const Ids& ids) -> core::Status {
         MOXEL_RETURN_IF_ERROR(tag(ids, "t"));
         return {};
       }},
      {"untag",
       [&](const Ids& ids) -> core::Status {
         MOXEL_RETURN_IF_ERROR(add_user_tag(db(), ids, "t"));
         return {};
       },
       [&](const Ids& ids) {
         return with_undo(db(), "untag", false, [&] { return remove_user_tag(db(), ids, "t"); });
       }},
      {"pick", nothing,
       [&](const Ids& ids) { return with_undo(db(), "pick", false, [&] { return pick_photos(db(), ids, clock); }); }},
      {"clear the picks", [&](const Ids& ids) { return pick_photos(db(), ids, clock); },
       [&](const Ids&) { return with_undo(db(), "clear", false, [&] { return clear_all_picks(db()); }); }},
  };
  for (const auto& [what, prepare, change] : cases) {
    SCOPED_TRACE(what);
    std::vector<std::int64_t> runs;
    for (std::size_t n : {std::size_t{2}, photos.size()}) {
      ASSERT_TRUE(prepare(first(n)).ok());
      const std::string before = dump();
      ASSERT_TRUE(change(first(n)).ok());
      const std::string after = dump();
      ASSERT_NE(after, before);
      test_support::StatementCostRecorder recorder;
      // The guard is a temporary that ends with this statement; were it held, the undo below could
      // not take the connection. The recorder goes on counting afterwards.
      recorder.watch(index::ConnectionGuard(db())->raw());
      ASSERT_TRUE(undo_last_action(db()).ok());
      EXPECT_EQ(dump(), before);
      ASSERT_TRUE(redo_last_action(db()).ok());
      EXPECT_EQ(dump(), after);
      runs.push_back(recorder.total().runs);
      // Clears both tables outside any action, so the larger run starts from the same rows as the
      // smaller one.
      sql("DELETE FROM user_tags; DELETE FROM picks");
    }
    // The dumps taken in between are counted too, but they add the same number for 2 photos as for
    // 6. Any difference would therefore come from the replay working row by row.
    EXPECT_EQ(runs.front(), runs.back());
  }
}

// Replayed at once or row by row, a step whose rows changed since is refused and leaves them.
TEST_F(UndoTest, AStepOfInsertsWhoseRowsChangedSinceIsRefused) {
  ASSERT_TRUE(tag(first(4), "t").ok());
  // One of the four rows the undo expects is missing. It must not take off the other three, so the
  // dump has to be the same before and after.
  sql("DELETE FROM user_tags WHERE photo_id = " + std::to_string(photos[2]));
  std::string before = dump();
  auto undone = undo_last_action(db());
  ASSERT_FALSE(undone.ok());
  EXPECT_EQ(undone.error(), core::CoreError::invalid("Can't undo: that has changed since."));
  EXPECT_EQ(dump(), before);
  sql("DELETE FROM user_tags");
  ASSERT_TRUE(tag(first(4), "t").ok());
  ASSERT_TRUE(undo_last_action(db()).ok());
  // Tags match whatever their case, so 'T' stands in the way of the 't' the redo would insert for
  // this photo. The other three photos are free, yet none of them may be tagged.
  sql("INSERT INTO user_tags(photo_id, tag) VALUES (" + std::to_string(photos[3]) + ", 'T')");
  before = dump();
  auto redone = redo_last_action(db());
  ASSERT_FALSE(redone.ok());
  EXPECT_EQ(redone.error(), core::CoreError::invalid("Can't redo: that has changed since."));
  EXPECT_EQ(dump(), before);
}

TEST_F(UndoTest, NothingToUndoAnswersNone) {
  auto undone = undo_last_action(db());
  ASSERT_TRUE(undone.ok());
  EXPECT_FALSE(undone->has_value());
  auto redone = redo_last_action(db());
  ASSERT_TRUE(redone.ok());
  EXPECT_FALSE(redone->has_value());
  EXPECT_TRUE(events.empty());
}

TEST_F(UndoTest, StepWhoseRowsChangedSinceIsRefusedAndDropped) {
  ASSERT_TRUE(hide(first(2)).ok());
  ASSERT_TRUE(hide({photos[4]}).ok());
  // The step only hid the photo, but the undo compares other columns of the row too, so a change
  // to dup alone is enough to refuse it.
  sql("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(photos[4]));  // background work, not recorded
  const std::string before = dump();
  auto undone = undo_last_action(db());
  ASSERT_FALSE(undone.ok());
  EXPECT_EQ(undone.error(), core::CoreError::invalid("Can't undo: that has changed since."));
  EXPECT_EQ(dump(), before);
  // A failed event names no tables, since nothing was changed, and its state already shows the
  // older step as the next to undo.
  EXPECT_EQ(events.back(), (UndoEvent{"failed", "Hid 1 photo", false, {}, {"Hid 2 photos", std::nullopt}}));
  // The step below still undoes.
  ASSERT_TRUE(undo_last_action(db()).ok());
  // The undone step gave back the first two photos. The photo of the refused step remains hidden.
  EXPECT_EQ(value("SELECT COUNT(*) FROM photos WHERE hidden = 1"), 1);
}

// A replay rolled back for a cause that passes (a full database, a write lock another connection
// holds) keeps its step, with its label, so that a second try once the cause has gone does it; a
// row that no longer matches can never be replayed, and its step goes. Each replay puts the rows
// of 1506 tags back: the undo of taking the tag off, and the redo of putting it on.
TEST_F(UndoTest, AReplayStoppedByAPassingFailureKeepsItsStepForASecondTry) {
  std::vector<std::int64_t> many = photos;
  for (int i = 0; i < 1500; ++i) many.push_back(add_photo(folder, "/lib/m" + std::to_string(i) + ".jpg", i));
  const auto tags = static_cast<std::int64_t>(many.size());
  // Lives outside the cases because cause opens the connection and clear closes it, with the
  // replay in between.
  std::optional<Connection> other;
  struct Case {
    const char* name;
    std::function<void()> cause, clear;
    bool kept;
  } cases[] = {
      {"a full database",
       [&] {
         sql("VACUUM");  // no free page left for the rows put back
         value("PRAGMA max_page_count = " + std::to_string(value("PRAGMA page_count")));
       },
       [&] { value("PRAGMA max_page_count = 1073741823"); }, true},
      {"a write lock held by another connection",
       [&] {
         value("PRAGMA busy_timeout = 50");
         auto opened = Connection::open(file().string(), kMainOpenFlags);
         ASSERT_TRUE(opened.ok());
         other.emplace(std::move(opened).value());
         testing::exec(*other, "BEGIN IMMEDIATE");
       },
       [&] {
         testing::exec(*other, "ROLLBACK");
         other.reset();
       },
       true},
      {"a row that no longer matches",
       [&] { sql("INSERT INTO user_tags(photo_id, tag) VALUES (" + std::to_string(photos[0]) + ", 't')"); },
       [&] { sql("DELETE FROM user_tags"); }, false},
  };
  for (const ReplayDirection direction : {ReplayDirection::Undo, ReplayDirection::Redo}) {
    const bool undo = direction == ReplayDirection::Undo;
    const std::string label = undo ? label_untag_photos(tags, "t") : label_tag_photos(tags, "t");
    // The step waits on the list the replay takes it from; the other list is empty.
    const auto waiting = [&](bool there) {
      const std::optional<std::string> on = there ? std::optional<std::string>(label) : std::nullopt;
      return undo ? UndoState{on, std::nullopt} : UndoState{std::nullopt, on};
    };
    const auto moved = [&] { return undo ? UndoState{std::nullopt, label} : UndoState{label, std::nullopt}; };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(undo ? "undo, " : "redo, ") + c.name);
      if (undo) {
        // Written outside any action, so the untagging is the only step recorded. For redo, the
        // step is recorded by tagging and then undone, which moves it to the redo list.
        sql("INSERT INTO user_tags(photo_id, tag) SELECT id, 't' FROM photos");
        ASSERT_TRUE(with_undo(db(), label, false, [&] { return remove_user_tag(db(), many, "t"); }).ok());
      } else {
        ASSERT_TRUE(tag(many, "t").ok());
        ASSERT_TRUE(undo_last_action(db()).ok());
      }
      ASSERT_EQ(undo_redo_labels(db()), waiting(true));
      c.cause();
      auto failed = replay_undo_step(db(), direction);
      ASSERT_FALSE(failed.ok());
      EXPECT_EQ(failed.error().passing(), c.kept) << failed.error().detail();
      // A replay that failed for a passing cause leaves no tag behind, so a part of the 1506 rows
      // must not remain. In the last case the one row is the one cause inserted.
      EXPECT_EQ(value("SELECT COUNT(*) FROM user_tags"), c.kept ? 0 : 1);
      EXPECT_EQ(undo_redo_labels(db()), waiting(c.kept));
      EXPECT_EQ(events.back(), (UndoEvent{"failed", label, false, {}, waiting(c.kept)}));
      c.clear();
      auto again = replay_undo_step(db(), direction);
      ASSERT_TRUE(again.ok()) << again.error().detail();
      // A step that was dropped makes the second try succeed with no event, as with an empty list,
      // rather than fail again.
      EXPECT_EQ(again->has_value(), c.kept);
      EXPECT_EQ(value("SELECT COUNT(*) FROM user_tags"), c.kept ? tags : 0);
      EXPECT_EQ(undo_redo_labels(db()), c.kept ? moved() : UndoState{});
      // A redone step goes back to redo, which the next case's recording empties.
      if (!undo && c.kept) {
        ASSERT_TRUE(undo_last_action(db()).ok());
      }
      sql("DELETE FROM user_tags");
    }
  }
}

TEST_F(UndoTest, NewStepAfterUndoEmptiesRedo) {
  ASSERT_TRUE(hide(first(1)).ok());
  ASSERT_TRUE(undo_last_action(db()).ok());
  ASSERT_TRUE(pick(photos[2], true).ok());
  EXPECT_EQ(events.back().state, (UndoState{"Picked a photo", std::nullopt}));
  EXPECT_TRUE(steps().redo.empty());
}

TEST_F(UndoTest, NestedRecordingJoinsTheOuterAction) {
  // Both hide and pick call with_undo themselves. Inside an open action they add to it, so one
  // event covers both tables and one undo would take back both changes.
  ASSERT_TRUE(with_undo(db(), "outer", false, [&]() -> core::Status {
                MOXEL_RETURN_IF_ERROR(hide(first(1)));
                return pick(photos[3], true);
              }).ok());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].tables, (std::vector<std::string>{"photos", "picks"}));
}

TEST_F(UndoTest, RowsWrittenOutsideAnActionAreNotJournalled) {
  sql("UPDATE photos SET hidden = 1");
  // Journalling depends on an action being open, so work done in the background costs no journal
  // rows.
  EXPECT_EQ(value("SELECT COUNT(*) FROM temp.undo_journal"), 0);
}

TEST_F(UndoTest, FailedChangeLeavesNoStep) {
  // Three spaces trim to an empty name, which the change refuses. The error reaches the caller
  // through with_undo, and no event is sent.
  auto refused = tag(first(2), "   ");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(user_message(refused.error()), "Type a name for the tag, up to 60 characters.");
  EXPECT_TRUE(events.empty());
}

TEST_F(UndoTest, FilterFollowsTagAndPickChangesAndUndo) {
  ASSERT_TRUE(tag(first(2), "beach").ok());
  // The filter finds the tag whatever its case, but its own text is kept as typed, so it reads
  // back as "tag:BEACH".
  ASSERT_TRUE(set_utag_filter(db(), core::UserTagFilter::with_tag("BEACH")).ok());
  EXPECT_EQ(ids("SELECT photo_id FROM utag_hits ORDER BY photo_id"), first(2));
  EXPECT_EQ(*current_utag_filter(db()), std::optional<std::string>("tag:BEACH"));
  ASSERT_TRUE(undo_last_action(db()).ok());  // the tag is gone: the filter goes with it
  EXPECT_EQ(*current_utag_filter(db()), std::nullopt);
  ASSERT_TRUE(set_utag_filter(db(), core::UserTagFilter::picked()).ok());
  ASSERT_TRUE(pick(photos[5], true).ok());
  EXPECT_EQ(ids("SELECT photo_id FROM utag_hits"), std::vector<std::int64_t>{photos[5]});
  ASSERT_TRUE(undo_last_action(db()).ok());
  EXPECT_TRUE(ids("SELECT photo_id FROM utag_hits").empty());
}

TEST_F(UndoTest, UserTagsNormaliseAndCount) {
  EXPECT_EQ(*tag(first(3), "  #Summer   trip "), "Summer trip");
  // The photo gets the spelling already in use, not the one typed here. In the next line only one
  // leading # is dropped, so "##x" is stored as "#x".
  EXPECT_EQ(*add_user_tag(db(), {photos[3]}, "summer TRIP"), "Summer trip");
  EXPECT_EQ(*add_user_tag(db(), {photos[0]}, "##x"), "#x");
  ASSERT_TRUE(hide({photos[3]}).ok());
  // Four photos carry the tag, but photos[3] has just been hidden and isn't counted, which leaves
  // 3. The list of ids leaves it out as well and runs from the newest photo to the oldest.
  EXPECT_EQ(*user_tag_counts(db()), (std::vector<UserTagCount>{{"#x", 1}, {"Summer trip", 3}}));
  EXPECT_EQ(*user_tags_in_selection(db(), {}), (std::vector<TagUsage>{{"#x", 0}, {"Summer trip", 0}}));
  EXPECT_EQ(*ids_with_user_tag(db(), "summer trip"), (std::vector<std::int64_t>{photos[2], photos[1], photos[0]}));
  ASSERT_TRUE(remove_user_tag(db(), {photos[0]}, "#summer trip").ok());  // a leading # stays and matches nothing
  EXPECT_EQ(value("SELECT COUNT(*) FROM user_tags WHERE photo_id = " + std::to_string(photos[0])), 2);
  // No photo has this path, so the tag waits in pending_tags instead of going to user_tags.
  EXPECT_EQ(*add_user_tag_by_path(db(), "/elsewhere/new.jpg", "holiday"), "holiday");
  EXPECT_EQ(value("SELECT COUNT(*) FROM pending_tags"), 1);
  EXPECT_EQ(*add_user_tag(db(), {photos[0]}, std::string(60, 'a')), std::string(60, 'a'));
  EXPECT_FALSE(add_user_tag(db(), {photos[0]}, std::string(61, 'a')).ok());
}

TEST_F(UndoTest, RandomChangesUndoneAllAndRedoneAll) {
  for (unsigned seed : {1u, 7u, 42u}) {
    std::mt19937 random(seed);
    // The tables aren't cleared between seeds, so each seed starts from the rows the last one
    // left, with that seed's steps still below its own.
    const std::string start = dump();
    int steps = 0;
    for (int i = 0; i < 30; ++i) {
      std::vector<std::int64_t> some;
      for (auto id : photos)
        if (random() % 2) some.push_back(id);
      const char* tags[] = {"a", "B", "b c"};
      const auto before = events.size();
      switch (random() % 5) {
        case 0: ASSERT_TRUE(hide(some).ok()); break;
        case 1:
          ASSERT_TRUE(with_undo(db(), "show", false, [&] { return mark_photos_unhidden(db(), some); }).ok());
          break;
        case 2: ASSERT_TRUE(tag(some, tags[random() % 3]).ok()); break;
        case 3:
          ASSERT_TRUE(
              with_undo(db(), "untag", false, [&] { return remove_user_tag(db(), some, tags[random() % 3]); }).ok());
          break;
        default: ASSERT_TRUE(pick(photos[random() % photos.size()], random() % 2).ok()); break;
      }
      // Counts a change only when it sent an event, because an empty selection or a repeated hide
      // leaves no step. At most 30 steps are made for a seed, below the 50 that are kept, so all
      // of them can be undone.
      steps += events.size() > before;
    }
    const std::string end = dump();
    for (int i = 0; i < steps; ++i) ASSERT_TRUE(undo_last_action(db()).ok()) << seed << " " << i;
    EXPECT_EQ(dump(), start) << seed;
    for (int i = 0; i < steps; ++i) ASSERT_TRUE(redo_last_action(db()).ok()) << seed << " " << i;
    EXPECT_EQ(dump(), end) << seed;
  }
}

TEST_F(UndoTest, TwoUndosAtOnceReplayTheNewestStepFirst) {
  // Another writer holds the library while both undos arrive, as the analysis often does: each
  // undo must still take the newest step when its turn comes, never the one it saw at arrival.
  std::mutex seen_mutex;
  std::vector<std::string> seen;  // guarded by seen_mutex
  // Takes the place of the fixture's listener, which adds to a vector without a lock; here events
  // come from two threads.
  set_undo_listener(db(), [&](const UndoEvent& e) {
    std::lock_guard lock(seen_mutex);
    seen.push_back(e.what + " " + e.label);
  });
  const std::string start = dump();
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(hide({photos[0]}).ok());
    ASSERT_TRUE(tag({photos[0]}, "t").ok());
    // Drops the two "done" events of the recording above. No other thread is running yet, so the
    // lock isn't needed.
    seen.clear();
    std::vector<std::thread> undos;
    undos.reserve(2);
    // Taken before the threads start, so that neither undo can get in before both are waiting.
    auto busy = std::make_unique<ConnectionGuard>(db());
    for (int i = 0; i < 2; ++i) {
      undos.emplace_back([&] { EXPECT_TRUE(undo_last_action(db()).ok()); });
    }
    // Both undos queue for the library; then the writer takes it again and again as a busy one
    // does: a woken undo that loses the lock queues again behind the other one.
    const bool both_queued = test_support::eventually([&] { return db().main_waiting() >= 2; });
    EXPECT_TRUE(both_queued) << round;
    // Letting go and taking the library back at once may wake an undo that then finds it taken.
    // The order of waiting can change this way, and the result must not depend on it.
    for (int again = 0; both_queued && again < 200; ++again) {
      busy.reset();
      busy = std::make_unique<ConnectionGuard>(db());
    }
    // Must come before the joins: while the guard is held the undos can't finish, and the test
    // would wait for ever.
    busy.reset();
    for (auto& undo : undos) undo.join();
    // The tag was made last and must be undone first, whichever thread gets the library. Had an
    // undo chosen its step on arrival, both could have gone for the tag.
    EXPECT_EQ(seen, (std::vector<std::string>{"undone Tagged 1 photo t", "undone Hid 1 photo"})) << round;
    EXPECT_EQ(dump(), start) << round;
    EXPECT_EQ(undo_redo_labels(db()), (UndoState{std::nullopt, "Hid 1 photo"})) << round;
  }
}

}  // namespace
}  // namespace moxel::index
