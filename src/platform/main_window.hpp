// The program's main window: a native window with a web view on the launch URL.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/app_windows.hpp"
#include "platform/window_menu.hpp"

namespace moxel::platform {

class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // Restores the window when minimised and brings it to the front. Event-loop thread only.
  virtual void raise() = 0;
  // What the window commands do to it; null once the user has closed it.
  virtual WindowOps* ops() = 0;
  // Its native menu bar; null once the user has closed it.
  virtual WindowMenu* menu() = 0;
};

// Connects to the display, if there is one. Call once, on the main thread, before the event loop.
bool open_display();

// A WebKitGTK window titled "Moxel", 1200×800, at least 700×500, loading `url`. `on_closed` runs
// on the event-loop thread when the user closes it, `on_menu_chosen` with the id of a menu-bar
// entry the user chose. The menu bar stays hidden until it has a model. Needs open_display() to
// have succeeded.
std::unique_ptr<MainWindow> open_main_window(const std::string& url, std::function<void()> on_closed,
                                             std::function<void(const std::string&)> on_menu_chosen = {});

}  // namespace moxel::platform
