// What the window tests share: the window commands over a given set of windows, and the loop that
// lets GTK and a virtual display settle.
#pragma once

#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/dispatch/command_catalogue.hpp"
#include "app/windows/window_commands.hpp"

namespace moxel::app::window_tests {

inline bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Lets GTK and the X server settle: maps, moves and resizes are answered by events.
inline void pump(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    usleep(10'000);
  }
}

// The window commands as the catalogue declares them, over these windows.
inline std::shared_ptr<Services> window_command_bodies(std::shared_ptr<platform::AppWindows> windows,
                                                       std::function<void(std::function<void()>)> post) {
  auto services = std::make_shared<Services>();
  auto service = std::make_shared<WindowService>();
  service->windows = std::move(windows);
  service->post = std::move(post);
  services->provide<WindowService>(service);
  return services;
}

inline CommandAnswer call(const std::shared_ptr<Services>& services, const std::string& name, std::string body = "{}") {
  return dispatch::find_command(name)->body(CommandCall{name, std::move(body), {}}, *services);
}

}  // namespace moxel::app::window_tests
