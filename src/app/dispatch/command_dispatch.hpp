// The handler of the whole command catalogue. Synchronous commands answer on the calling
// (event-loop) thread; asynchronous ones on a fixed blocking pool owned by the handler.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/dispatch/command_catalogue.hpp"
#include "app/shell/app_state.hpp"
#include "app/shell/command_handler.hpp"

namespace moxel::app::dispatch {

using WrapperTable = std::unordered_map<std::string_view, CommandBody>;

// `slot` must outlive the handler. `replacements` take the place of the declared bodies of their
// names (a host embedding the handler, or a test standing in for a slow body); each name keeps
// its class.
std::shared_ptr<CommandHandler> make_dispatch_handler(const AppStateSlot& slot, std::size_t pool_threads = 8,
                                                     WrapperTable replacements = {});
// Every command's name, in catalogue order.
std::vector<std::string> command_names();

}  // namespace moxel::app::dispatch
