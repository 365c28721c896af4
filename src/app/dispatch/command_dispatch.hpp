// The handler of the whole command catalogue. Synchronous commands answer on the calling
// (event-loop) thread; asynchronous ones on a fixed blocking pool owned by the handler.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/shell/app_state.hpp"
#include "app/shell/command_handler.hpp"

namespace moxel::app::dispatch {

using CommandWrapper = std::function<CommandAnswer(const CommandCall&, const AppStateSlot&)>;
using WrapperTable = std::unordered_map<std::string_view, CommandWrapper>;

// `slot` must outlive the handler. `replacements` take the place of the built wrappers of their
// names (a host embedding the handler, or a test standing in for a slow body).
std::shared_ptr<CommandHandler> make_dispatch_handler(const AppStateSlot& slot, std::size_t pool_threads = 8,
                                                     WrapperTable replacements = {});
// The names whose wrapper is built; every other name reads its arguments and answers not built.
std::vector<std::string> built_command_names();

}  // namespace moxel::app::dispatch

namespace moxel::app {

// The wrappers whose bodies are built, by feature.
void add_browse_commands(dispatch::WrapperTable& table);
void add_filter_commands(dispatch::WrapperTable& table);
void add_status_commands(dispatch::WrapperTable& table);
void add_folder_commands(dispatch::WrapperTable& table);
void add_hidden_commands(dispatch::WrapperTable& table);
void add_pick_commands(dispatch::WrapperTable& table);
void add_tag_commands(dispatch::WrapperTable& table);
void add_date_commands(dispatch::WrapperTable& table);
void add_facet_commands(dispatch::WrapperTable& table);
void add_undo_commands(dispatch::WrapperTable& table);
void add_people_commands(dispatch::WrapperTable& table);
void add_model_commands(dispatch::WrapperTable& table);
void add_duplicate_commands(dispatch::WrapperTable& table);
void add_scan_commands(dispatch::WrapperTable& table);
void add_auto_tag_commands(dispatch::WrapperTable& table);
void add_search_commands(dispatch::WrapperTable& table);

}  // namespace moxel::app
