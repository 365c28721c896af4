// Fixtures for the command tests, over a fresh library in a folder of the test's own: one calls
// the dispatch handler itself, the other goes through the serial transport the way the server
// calls it.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "test_services.hpp"
#include "app/shell/command_transport.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "app/undo/undo_listener.hpp"
#include "handler_calls.hpp"
#include "index/undo/undo_journal.hpp"
#include "library_test_state.hpp"
#include "test_event_sinks.hpp"
#include "support/temp_folder.hpp"
#include "test_files.hpp"

namespace moxel::app::dispatch::command_testing {

// The text between double quotes, for building JSON bodies (no escaping: test texts only).
inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// An error answer's sentence; any other answer as it is.
inline std::string error_text(const CommandAnswer& a) {
  const auto j = nlohmann::json::parse(a.json);
  return j.is_string() ? j.get<std::string>() : a.json;
}

inline void run_sql(const index::LibraryDb& library, const std::string& text) {
  index::ConnectionGuard guard(library);
  auto done = guard->execute_batch(text);
  ASSERT_TRUE(done.ok()) << text << ": " << done.error().detail();
}

// The first column of the first row as text; "<none>" without a row, "<null>" for NULL.
inline std::string first_text(const index::LibraryDb& library, const std::string& query) {
  index::ConnectionGuard guard(library);
  auto stmt = guard->prepare(query);
  if (!stmt.ok() || !stmt->step().value_or(false)) return "<none>";
  return stmt->read_text(0).value_or("<null>");
}

// The dispatch handler over a library with the undo journal, its events recorded. A test's set-up
// calls `open_library`, adds to `state_` what its commands need, then calls `start_handler`.
class HandlerCommandsTest : public ::testing::Test {
 protected:
  void open_library(std::string_view what) {
    dir_ = folder_.emplace(what).path();
    index::set_undo_journal_installer(index::undo_journal_installer());
    state_ = library_test_state(dir_);
    ASSERT_NE(state_, nullptr);
    events_ = std::make_shared<test_events::RecordingEvents>();
    state_->events = events_;
    library_ = state_->library;
  }
  void start_handler() {
    provide_state_services(slot_, state_);
    handler_ = make_dispatch_handler(slot_);
  }
  void TearDown() override { handler_.reset(); }

  void sql(const std::string& text) { run_sql(*library_, text); }
  std::string text(const std::string& query) { return first_text(*library_, query); }
  CommandAnswer call(std::string name, std::string body = "{}", platform::HeaderMap headers = {}) {
    return command_testing::call(*handler_, std::move(name), std::move(body), std::move(headers));
  }

  std::optional<test_support::TempFolder> folder_;
  std::filesystem::path dir_;
  std::shared_ptr<TestServices> state_;
  std::shared_ptr<index::LibraryDb> library_;
  std::shared_ptr<test_events::RecordingEvents> events_;
  Services slot_;
  std::shared_ptr<CommandHandler> handler_;
};

// The serial transport over the dispatch handler, its event loop running, with the undo listener
// writing "undo-event" to the test's own sink.
class TransportCommandsTest : public ::testing::Test {
 protected:
  void open_transport(std::string_view what, std::shared_ptr<EventSink> undo_events) {
    dir_ = folder_.emplace(what).path();
    auto state = library_test_state(dir_);
    ASSERT_NE(state, nullptr);
    library_ = state->library;
    install_undo_listener(*library_, std::move(undo_events));
    provide_state_services(slot_, state);
    transport_ = serial_command_transport(loop_, make_dispatch_handler(slot_));
    loop_thread_ = std::thread([this] { loop_.run(); });
  }
  // Photos 1 to 4 in the library folder /pics, taken in id order; 5 is a video.
  void add_five_items() {
    sql("INSERT INTO folders(path, kind) VALUES ('/pics', 'library')");
    for (int i = 1; i <= 5; ++i)
      sql("INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind) VALUES (1, '/pics/" + std::to_string(i) +
          ".jpg', 100, 1000, " + std::to_string(1000 + i) + ", " + (i == 5 ? "1" : "0") + ")");
  }
  void TearDown() override {
    loop_.quit();
    if (loop_thread_.joinable()) loop_thread_.join();
  }

  void sql(const std::string& text) { run_sql(*library_, text); }
  platform::IpcAnswer call(std::string name, std::string body = "{}") {
    return transport_({std::move(name), std::move(body), {}});
  }
  nlohmann::json ok(const std::string& name, const std::string& body = "{}") {
    auto answer = call(name, body);
    EXPECT_EQ(answer.status, 200) << name << " " << body << ": " << answer.json;
    return answer.status == 200 ? nlohmann::json::parse(answer.json) : nlohmann::json();
  }
  std::string refused(const std::string& name, const std::string& body = "{}") {
    auto answer = call(name, body);
    EXPECT_EQ(answer.status, 400) << name << " " << body << ": " << answer.json;
    return answer.status == 400 ? nlohmann::json::parse(answer.json).get<std::string>() : std::string();
  }

  std::optional<test_support::TempFolder> folder_;
  std::filesystem::path dir_;
  Services slot_;
  std::shared_ptr<index::LibraryDb> library_;
  platform::EventLoop loop_;
  platform::IpcHandler transport_;
  std::thread loop_thread_;
};

}  // namespace moxel::app::dispatch::command_testing
