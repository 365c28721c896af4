// The events the back end sends the front end: a name and one JSON payload, to every window.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_record.hpp"
#include "core/json_writer.hpp"

namespace moxel::app {

// Every event name the back end emits.
inline constexpr std::array<std::string_view, 35> kEventNames = {"activity",
                                                                 "notice",
                                                                 "notice-clear",
                                                                 "analysis-latest",
                                                                 "analysis-status",
                                                                 "people-status",
                                                                 "duplicate-status",
                                                                 "undo-event",
                                                                 "scan-progress",
                                                                 "scan-done",
                                                                 "scan-error",
                                                                 "import-scan",
                                                                 "import-scan-done",
                                                                 "import-extract",
                                                                 "import-extract-done",
                                                                 "import-progress",
                                                                 "import-done",
                                                                 "export-progress",
                                                                 "export-done",
                                                                 "master-copy-done",
                                                                 "mosaic-index",
                                                                 "mosaic-build",
                                                                 "mosaic-preview",
                                                                 "find-progress",
                                                                 "mail-progress",
                                                                 "share-link-progress",
                                                                 "onedrive-code",
                                                                 "onedrive-state",
                                                                 "suggestion-looking",
                                                                 "suggestion-found",
                                                                 "suggestion-count",
                                                                 "suggestions-done",
                                                                 "frame-saved",
                                                                 "show-frame",
                                                                 "menu-chosen"};

bool is_back_end_event(std::string_view name);

// An event whose payload is one declared type (void: null); the front end's event map is generated from the
// declared events (app/dispatch/event_catalogue.cpp).
template <class Payload>
struct EventKind {
  std::string_view name;
};

// The payload text of an event.
template <class Payload>
std::string event_payload(EventKind<Payload>, const Payload& payload) {
  return core::to_json(payload);
}

// An event decided apart from its sending (a notice decided in one cycle and sent in the next, a
// status handed to the one who sends it). Made only from a declared kind and a payload of its type,
// so that no text the front end's map does not describe goes out under a declared name.
class WrittenEvent {
 public:
  template <class Payload>
  WrittenEvent(EventKind<Payload> kind, const Payload& payload)
      : name_(kind.name), json_payload_(event_payload(kind, payload)) {}
  // An event that only says something happened: its payload is null.
  explicit WrittenEvent(EventKind<void> kind) : name_(kind.name), json_payload_("null") {}
  std::string_view name() const { return name_; }
  const std::string& json_payload() const { return json_payload_; }
  friend bool operator==(const WrittenEvent&, const WrittenEvent&) = default;

 private:
  std::string_view name_;
  std::string json_payload_;
};

// Where events go. Emitting never fails for the caller: an event nobody can take is dropped.
// Callable from any thread; events from one thread arrive in the order emitted.
class EventSink {
 public:
  static constexpr std::string_view kServiceKey = "events";

  virtual ~EventSink() = default;

 private:
  // Reached only through the two doors below: an event of a declared kind, or the page's relay of
  // its own window-to-window events, so that no emitter sends what the front end's map lacks.
  virtual void emit(std::string_view name, const std::string& json_payload) = 0;
  friend void emit_event(EventSink& events, const WrittenEvent& event);
  friend void relay_page_event(EventSink& events, std::string_view name, const std::string& json_payload);
};

inline void emit_event(EventSink& events, const WrittenEvent& event) {
  events.emit(event.name(), event.json_payload());
}

template <class Payload>
void emit_event(EventSink& events, EventKind<Payload> event, const Payload& payload) {
  emit_event(events, WrittenEvent(event, payload));
}

// An event that only says something happened: its payload is null.
inline void emit_event(EventSink& events, EventKind<void> event) { emit_event(events, WrittenEvent(event)); }

// The page's own events, named by the page (the shell's emit command checks the name) and handed on
// to every window as they came.
inline void relay_page_event(EventSink& events, std::string_view name, const std::string& json_payload) {
  events.emit(name, json_payload);
}

enum class NoticeKind : std::uint8_t { Info = 0, Problem = 1 };
std::span<const std::string_view> json_variants(NoticeKind);

// A notice of the notices bar, shown until a notice-clear of its key.
struct NoticePayload {
  std::string key;
  NoticeKind kind = NoticeKind::Info;
  std::string text;

  static constexpr std::string_view json_name = "NoticePayload";
  static constexpr auto json_fields() {
    using R = NoticePayload;
    return std::tuple{core::json_field("key", &R::key), core::json_field("kind", &R::kind),
                      core::json_field("text", &R::text)};
  }
};

struct NoticeClear {
  std::string key;

  static constexpr std::string_view json_name = "NoticeClear";
  static constexpr auto json_fields() { return std::tuple{core::json_field("key", &NoticeClear::key)}; }
};

inline constexpr EventKind<NoticePayload> kNoticeEvent{"notice"};
inline constexpr EventKind<NoticeClear> kNoticeClearEvent{"notice-clear"};

// The notice of a full data-folder disk (key "disk-full", kind "problem") when `full`, else its
// withdrawal.
void emit_disk_full_notice(EventSink& events, bool full);

// How far a job of counted steps has come.
struct StepProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  static constexpr std::string_view json_name = "StepProgress";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("done", &StepProgress::done), core::json_field("total", &StepProgress::total)};
  }
};

// The jobs of counted steps.
inline constexpr EventKind<StepProgress> kMosaicIndexEvent{"mosaic-index"};
inline constexpr EventKind<StepProgress> kMosaicBuildEvent{"mosaic-build"};
inline constexpr EventKind<StepProgress> kFindProgressEvent{"find-progress"};
inline constexpr EventKind<StepProgress> kMailProgressEvent{"mail-progress"};

}  // namespace moxel::app
