/*
 * Registers a listener that owns a share of the event sink and forwards each undo event to it, or
 * drops the event when there is no sink.
 */
#include "app/undo/undo_listener.hpp"

namespace moxel::app {

void install_undo_listener(const index::LibraryDb& library, std::shared_ptr<EventSink> events) {
  index::set_undo_listener(library, [events = std::move(events)](const index::UndoEvent& event) {
    if (!events) return;
    emit_event(*events, kUndoEvent, event);
  });
}

}  // namespace moxel::app
