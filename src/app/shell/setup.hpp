// Set-up: makes the data folder, starts the services and long-lived workers, and hands AppState
// to the shell. It runs once on the event-loop thread, after the main window exists, so the front
// end may call commands before it ends (they fail with the state error and are retried).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/activity_feed.hpp"
#include "app/shell/app_state.hpp"
#include "app/shell/events.hpp"
#include "core/core_error.hpp"

namespace moxel::app {

struct SetupContext {
  std::filesystem::path data_dir;
  bool saver_mode = false;
  std::shared_ptr<EventSink> events;
  AppStateSlot* state_slot = nullptr;
};

// What set-up started and the shell keeps for the rest of the run.
struct RunningServices {
  std::shared_ptr<StatusSlot> search_status_slot;
  std::shared_ptr<StatusSlot> face_status_slot;
  std::unique_ptr<ActivityFeed> activity_feed;
};

// A failure is the text that follows "Failed to setup app: ".
core::Result<std::unique_ptr<RunningServices>> setup_app(const SetupContext& context);

// An analysis option is on unless its stored text is exactly "0"; unset or unreadable is on.
bool analysis_option_on(const std::optional<std::string>& stored);

}  // namespace moxel::app
