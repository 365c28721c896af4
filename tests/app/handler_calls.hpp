// One command through a command handler, waited for: how the command tests call the dispatch.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/shell/command_handler.hpp"

namespace moxel::app::dispatch::command_testing {

inline CommandAnswer call(CommandHandler& handler, std::string name, std::string body = "{}",
                          platform::HeaderMap headers = {}) {
  auto [respond, future] = make_command_responder();
  EXPECT_TRUE(handler.handle(CommandCall{std::move(name), std::move(body), std::move(headers)}, respond));
  return future.get();
}

}  // namespace moxel::app::dispatch::command_testing
