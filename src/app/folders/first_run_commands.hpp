// The commands of the first run and of adding folders: the folder suggestions with their
// background search, the progress of the folders being added, the folder states and the Photos
// library refusal.
#pragma once

#include <memory>

#include "app/dispatch/command_dispatch.hpp"
#include "app/shell/events.hpp"

namespace moxel::app {

class FolderSearches;

// `suggest_folders` and `suggest_more` running their search as a job of `searches` and sending its
// events to `events`. The declared bodies (a run without its shell's event stream, both null)
// answer the list and search nothing.
dispatch::WrapperTable folder_search_bodies(std::shared_ptr<EventSink> events,
                                            std::shared_ptr<FolderSearches> searches);

}  // namespace moxel::app
