// The handler of the whole command catalogue. Synchronous commands answer on the calling
// (event-loop) thread; asynchronous ones on a fixed blocking pool owned by the handler.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatch/command_catalogue.hpp"
#include "app/runtime/command_call.hpp"
#include "app/runtime/services.hpp"

namespace moxel::app::dispatch {

// `services` must outlive the handler.
std::shared_ptr<CommandHandler> make_dispatch_handler(const Services& services, std::size_t pool_threads = 8);
// The same over a table of its own in place of the catalogue (a test's few commands).
std::shared_ptr<CommandHandler> make_dispatch_handler(const Services& services, CommandTable table,
                                                      std::size_t pool_threads);
// Every command's name, in catalogue order.
std::vector<std::string> command_names();

}  // namespace moxel::app::dispatch
