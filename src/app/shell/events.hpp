// The events the back end sends the front end: a name and one JSON payload, to every window.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/browse/library_records.hpp"
#include "core/activity_tracker.hpp"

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
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const std::string& json_payload) = 0;
};

// The notice of a full data-folder disk ("notice", key "disk-full", kind "problem") when `full`,
// else its withdrawal ("notice-clear").
void emit_disk_full_notice(EventSink& events, bool full);

// The (done, total) payload of "mosaic-index", "mosaic-build", "mail-progress", "find-progress".
std::string step_progress_json(StepProgress progress);

// A progress report with counts that may come in negative or overshoot: both clamped, done at
// most total; running (or paused) while done < total, else done. Duplicates and e-mail use it.
core::ActivityUpdate counted_activity_update(core::TaskKind kind, std::int64_t done, std::int64_t total, bool paused);

// The mail-progress callable: feeds the e-mail task and emits "mail-progress".
// The "email" task stays running; its sender calls `activity_finish` when the sending ends.
void emit_mail_progress(EventSink& events, core::ActivityTracker& tracker, StepProgress progress);

}  // namespace moxel::app
