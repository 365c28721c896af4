/*
 * Runs the program's real set-up on a data folder inside a temporary one, then makes one recorded
 * change and undoes it straight through the index layer, with no command in between. The events
 * that reach the sink therefore come from the listener that set-up put on the library. Payloads
 * are compared as exact text, so the order of the keys counts as well as the values.
 */
#include "test_services.hpp"
#include "app/undo/undo_listener.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "app/shell/setup.hpp"
#include "index/undo/undo_recording.hpp"
#include "index/undo/undo_replay.hpp"
#include "index/undo/user_tags.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

class UndoListenerEvents final : public EventSink {
 public:
  // Only the undo events: set-up's services send their status events to the same sink.
  void emit(std::string_view name, const std::string& payload) override {
    if (name != "undo-event") return;
    std::lock_guard lock(events_mutex);
    events.emplace_back(std::string(name), payload);
  }
  std::mutex events_mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

// Set-up puts the listener on the library: recorded changes, undos and redos reach the front end.
TEST(UndoListenerTest, SetUpSendsEveryStepAsUndoEvent) {
  const test_support::TempFolder temp{"undo-listener"};
  const fs::path folder = temp / "data";
  auto sink = std::make_shared<UndoListenerEvents>();
  Services slot;
  auto services = setup_app({folder, false, sink, &slot});
  ASSERT_TRUE(services.ok());
  // `provided` gives null for a service that is not there yet, so the library can be taken from
  // the registry only after set-up has succeeded.
  const auto& db = *provided<const LibraryService>(slot)->library;
  {
    // The block gives the connection back before the recorded change needs the library. These rows
    // are inserted outside `with_undo`, so they add nothing to the two events expected below.
    index::ConnectionGuard guard(db);
    ASSERT_TRUE(guard
                    ->execute_batch("INSERT INTO folders(path, kind) VALUES ('/pics', 'library');"
                                    "INSERT INTO photos(folder_id, path, size, mtime) VALUES (1, '/pics/a.jpg', 1, 1);")
                    .ok());
  }
  const std::vector<std::int64_t> ids{1};
  // The label is built from " Alps " with its spaces, and the expected text shows it trimmed.
  ASSERT_TRUE(index::with_undo(db, index::label_tag_photos(1, " Alps "), false, [&] {
                return index::add_user_tag(db, ids, "Alps");
              }).ok());
  ASSERT_TRUE(index::undo_last_action(db).ok());
  std::lock_guard lock(sink->events_mutex);
  ASSERT_EQ(sink->events.size(), 2u);
  EXPECT_EQ(sink->events[0].first, "undo-event");
  EXPECT_EQ(sink->events[0].second,
            R"({"what":"done","label":"Tagged 1 photo Alps","note":true,"tables":["user_tags"],)"
            R"("state":{"undo":"Tagged 1 photo Alps","redo":null}})");
  EXPECT_EQ(sink->events[1].second,
            R"({"what":"undone","label":"Tagged 1 photo Alps","note":true,"tables":["user_tags"],)"
            R"("state":{"undo":null,"redo":"Tagged 1 photo Alps"}})");
}

}  // namespace
}  // namespace moxel::app
