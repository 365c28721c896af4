// The bridge from the library's undo journal to the front end: every recorded change, undo and
// redo becomes one "undo-event".
#pragma once

#include <memory>

#include "app/runtime/event_sink.hpp"
#include "index/library_db.hpp"
#include "index/undo/undo_journal.hpp"

namespace moxel::app {

inline constexpr EventKind<index::UndoEvent> kUndoEvent{"undo-event"};

void install_undo_listener(const index::LibraryDb& library, std::shared_ptr<EventSink> events);

}  // namespace moxel::app
