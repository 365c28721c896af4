#include "app/undo/undo_listener.hpp"

#include "app/browse/library_records.hpp"
#include "core/json_writer.hpp"
#include "index/undo/undo_journal.hpp"

namespace moxel::app {

void install_undo_listener(const index::LibraryDb& library, std::shared_ptr<EventSink> events) {
  index::set_undo_listener(library, [events = std::move(events)](const index::UndoEvent& event) {
    if (!events) return;
    events->emit("undo-event", core::to_json(event));
  });
}

}  // namespace moxel::app
