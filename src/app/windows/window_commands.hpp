// The window commands: the list of screens, full screen on a chosen screen and back, and the
// pop-out viewer window. The work is written against the windows' operations, so it is the same
// for a GTK window and for a test's stand-in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <optional>
#include <vector>

#include "app/runtime/command_call.hpp"
#include "core/held_mutex.hpp"
#include "core/core_error.hpp"
#include "core/json_record.hpp"
#include "platform/app_windows.hpp"
#include "platform/window_menu.hpp"

namespace moxel::app {

struct ScreenInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  bool current = false;  // the calling window lies on it

  static constexpr std::string_view json_name = "ScreenInfo";
  static constexpr auto json_fields() {
    using R = ScreenInfo;
    return std::tuple{core::json_field("width", &R::width), core::json_field("height", &R::height),
                      core::json_field("primary", &R::primary), core::json_field("current", &R::current)};
  }
};

// Where a window was before full screen moved it to another monitor: filled by the first move and
// taken by the next leave.
class SavedPlacement {
 public:
  struct Placement {
    platform::WindowPoint at;
    bool maximized = false;
  };
  // True when it was empty and now holds `placement`.
  bool fill_if_empty(const Placement& placement);
  std::optional<Placement> take();
  bool empty() const;

 private:
  mutable core::HeldMutex placement_mutex_;
  std::optional<Placement> placement_ MOXEL_GUARDED_BY(placement_mutex_);
};

// The work of `list_screens`: every monitor in the system's order. The error is the shell's.
core::Result<std::vector<ScreenInfo>> collect_screens(platform::WindowOps& window);
// The work of `enter_full_screen`: moves the window onto screen number `screen` first when it
// names one it is not on, then full screen and the menu bar hidden.
core::Status make_full_screen_on(platform::WindowOps& window, std::optional<std::uint64_t> screen,
                                 SavedPlacement& saved);
// The work of `leave_full_screen`: the menu bar back, full screen off, and the window back where
// it was before a move; the restoring steps never fail it.
core::Status restore_from_full_screen(platform::WindowOps& window, SavedPlacement& saved);

// The label of the window a command came from: its page says so in the "x-moxel-window" header;
// a call without it comes from the main window.
std::string calling_window_label(const CommandCall& call);

// The windows of the run, which the shell provides where it opens any. Without them the window
// commands answer as a window-less run does: no window to act on, the display's screens listed, no
// native menu bar.
struct WindowService {
  static constexpr std::string_view kServiceKey = "windows";

  std::shared_ptr<platform::AppWindows> windows;
  // Hands work to the event-loop thread, where the viewer window is made; without it the work runs
  // on the calling thread.
  std::function<void(std::function<void()>)> post;
  // The main window's menu bar, null while there is none; event-loop thread only.
  std::function<platform::WindowMenu*()> menu_bar;
  // Where the windows were before full screen moved them: filled by the first move, taken by the
  // leave.
  SavedPlacement placement;
};

}  // namespace moxel::app
