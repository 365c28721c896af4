// The commands of the first run and of adding folders: the folder suggestions with their
// background search, the progress of the folders being added, the folder states and the Photos
// library refusal.
#pragma once

#include <memory>

#include "app/dispatch/command_dispatch.hpp"
#include "app/shell/events.hpp"

namespace moxel::app {

// `suggest_folders` and `suggest_more` sending their search's events to `events`. The declared
// bodies (a run without its shell's event stream, `events` null) answer the list and search nothing.
dispatch::WrapperTable folder_search_bodies(std::shared_ptr<EventSink> events);

}  // namespace moxel::app
