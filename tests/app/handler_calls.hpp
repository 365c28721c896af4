// One command through a command handler, waited for: how the command tests call the dispatch.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "app/dispatch/command_catalogue.hpp"
#include "app/runtime/command_call.hpp"

namespace moxel::app::dispatch::command_testing {

inline CommandAnswer call(CommandHandler& handler, std::string name, std::string body = "{}",
                          platform::HeaderMap headers = {}) {
  auto [respond, future] = make_command_responder();
  EXPECT_TRUE(handler.handle(CommandCall{std::move(name), std::move(body), std::move(headers)}, respond));
  return future.get();
}

// The catalogue with some bodies in place of the declared ones (a test standing in for a slow or
// failing body); each name keeps its class, state need and error form.
inline CommandTable catalogue_with_bodies(const std::map<std::string_view, CommandBody>& bodies) {
  CommandTable table;
  for (const CatalogueEntry& entry : command_catalogue()) {
    CatalogueEntry copy = entry;
    if (auto it = bodies.find(entry.name); it != bodies.end()) copy.body = it->second;
    table.declare(std::move(copy));
  }
  return table;
}

}  // namespace moxel::app::dispatch::command_testing
