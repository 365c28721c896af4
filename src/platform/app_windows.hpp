// The program's windows as the window commands see them: each window by its label ("main",
// "viewer"), the operations full screen needs (monitors, position, size, maximize, full screen,
// menu bar), and making or raising a second window. The Linux form works through GTK/GDK; the
// window-less form (`--headless`) has no window and answers every window operation with the
// sentence that says so. All calls belong on the event-loop thread, where GTK runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"

namespace moxel::platform {

// A monitor in physical pixels. Two records are the same monitor when their top-left corners are.
struct MonitorArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool same_monitor(const MonitorArea& other) const { return x == other.x && y == other.y; }
};

struct WindowPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One window's operations, physical pixels throughout. A failure carries the shell's own text as
// the error's detail.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual core::Result<std::vector<MonitorArea>> monitors() = 0;
  virtual core::Result<std::optional<MonitorArea>> primary_monitor() = 0;
  // The monitor that holds most of the window.
  virtual core::Result<std::optional<MonitorArea>> current_monitor() = 0;
  // The top-left corner of the window's frame.
  virtual core::Result<WindowPoint> outer_position() = 0;
  virtual core::Result<bool> is_maximized() = 0;
  virtual core::Result<WindowSize> inner_size() = 0;
  virtual core::Status set_maximized(bool maximized) = 0;
  virtual core::Status set_outer_position(WindowPoint at) = 0;
  virtual core::Status set_inner_size(WindowSize size) = 0;
  virtual core::Status set_full_screen(bool on) = 0;
#ifdef MOXEL_TEST_SEAMS
  virtual core::Result<bool> is_full_screen() = 0;
#endif
  // A window without a menu bar does nothing and succeeds.
  virtual core::Status set_menu_bar_shown(bool shown) = 0;
};

// A second window of the program on a page of the front end.
struct WindowSpec {
  std::string label;
  std::string query;  // added to the launch address, such as "viewer=1"
  std::string title;
  int width = 0;  // inner size in logical pixels
  int height = 0;
};

class AppWindows {
 public:
  virtual ~AppWindows() = default;
  // The open window with this label, or null.
  virtual WindowOps* window(std::string_view label) = 0;
  // Brings an open window of the spec's label forward (show, then focus; failures ignored) or
  // builds it. The error's detail is the shell's text.
  virtual core::Status open_or_raise(const WindowSpec& spec) = 0;
  // The monitors of the display, for a run with no window: empty without a display.
  virtual std::vector<MonitorArea> display_monitors() = 0;
  // Labels of the open windows, for tests and the log.
  virtual std::vector<std::string> labels() = 0;
};

// The sentence of every window operation in a run without windows.
inline constexpr std::string_view kNoWindowText = "Moxel is running without a window, so there is no window to change.";

std::shared_ptr<AppWindows> make_windowless_app_windows();

// The GTK windows. The main window is made by the shell and reached through `main_window`
// (null once it is gone); the extra windows load the address `launch_url` gives, with their
// spec's query.
std::shared_ptr<AppWindows> make_gtk_app_windows(std::function<std::string()> launch_url,
                                                 std::function<WindowOps*()> main_window);

// The operations of a GTK window (a GtkWindow*, given as a void pointer so callers need no GTK
// header). The window must outlive the object; `menu_bar` may be null.
std::unique_ptr<WindowOps> make_gtk_window_ops(void* gtk_window, void* menu_bar);

// A web view's page calling window.close() destroys `window` (both GTK objects as void pointers).
void close_on_page_request(void* web_view, void* window);

}  // namespace moxel::platform
