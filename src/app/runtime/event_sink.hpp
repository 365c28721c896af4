// The events the back end sends the front end: a name and one JSON payload, to every window.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_writer.hpp"

namespace moxel::app {

// Every event name the back end emits.
inline constexpr std::array<std::string_view, 34> kEventNames = {
    "activity",          "notice",              "notice-clear",        "analysis-latest",
    "analysis-status",   "people-status",       "duplicate-status",    "undo-event",
    "scan-progress",     "scan-done",           "scan-error",          "import-scan",
    "import-scan-done",  "import-extract",      "import-extract-done", "import-progress",
    "import-done",       "export-progress",     "export-done",         "master-copy-done",
    "mosaic-index",      "mosaic-build",        "mosaic-preview",      "find-progress",
    "mail-progress",     "share-link-progress", "onedrive-code",       "onedrive-state",
    "suggestion-looking", "suggestion-found",   "suggestion-count",    "suggestions-done",
    "frame-saved",       "show-frame"};

bool is_back_end_event(std::string_view name);

// Where events go. Emitting never fails for the caller: an event nobody can take is dropped.
// Callable from any thread; events from one thread arrive in the order emitted.
class EventSink {
 public:
  static constexpr std::string_view kServiceKey = "events";

  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const std::string& json_payload) = 0;
};

// The notice of a full data-folder disk ("notice", key "disk-full", kind "problem") when `full`,
// else its withdrawal ("notice-clear").
void emit_disk_full_notice(EventSink& events, bool full);

// How far a job of counted steps has come.
struct StepProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
void write_json(core::JsonWriter& w, const StepProgress& r);

// The (done, total) payload of "mosaic-index", "mosaic-build", "mail-progress", "find-progress".
std::string step_progress_json(StepProgress progress);

}  // namespace moxel::app
