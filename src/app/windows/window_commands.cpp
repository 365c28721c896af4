/*
 * Answers the window commands through the operations of platform::AppWindows and
 * platform::WindowOps. The screen-list and full-screen handlers get their windows from windows_of,
 * which falls back to window-less ones, look up the calling window by its label, and turn the
 * outcome of a public work function into an answer. Entering and leaving full screen share the
 * service's SavedPlacement: the move to another monitor fills it and the leave empties it. The
 * viewer needs no calling window and is made through the service's `post` when there is one.
 */
#include "app/windows/window_commands.hpp"

#include <future>

#include "app/runtime/state_command.hpp"
#include "app/windows/window_menu_commands.hpp"
#include "core/log.hpp"

namespace moxel::app {

namespace {

constexpr char kWindowHeader[] = "x-moxel-window";
constexpr std::string_view kNotAWindow = "This page is not in a window of Moxel.";
constexpr int kMoveInset = 80;  // full screen covers the monitor that holds the window's corner

platform::WindowSpec viewer_window_spec() { return {"viewer", "viewer=1", "Moxel viewer", 900, 700}; }

std::string shell_text(const core::CoreError& error) { return error.detail(); }

// A window-less run lists what the display reports; its first monitor counts as the primary one.
std::vector<ScreenInfo> display_screens(platform::AppWindows& windows) {
  std::vector<ScreenInfo> out;
  // `out.empty()` is read before the push, so two monitors get primary true, then false. `current`
  // stays false, as no window lies on either.
  for (const platform::MonitorArea& m : windows.display_monitors())
    out.push_back(ScreenInfo{m.width, m.height, out.empty(), false});
  return out;
}

// The calling window, or the answer that there is none.
std::variant<platform::WindowOps*, CommandAnswer> calling_window(platform::AppWindows& windows,
                                                                 const CommandCall& call) {
  if (platform::WindowOps* window = windows.window(calling_window_label(call))) return window;
  // Tells two refusals apart: a run with no windows at all, and a label that matches none of the
  // open ones, such as "viewer" when only "main" is open.
  if (windows.labels().empty()) return CommandAnswer::error(platform::kNoWindowText);
  return CommandAnswer::error(kNotAWindow);
}

CommandAnswer list_screens(platform::AppWindows& windows, const CommandCall& call) {
  // Must come before calling_window, which would answer a window-less run with an error although
  // the display's monitors can still be listed.
  if (windows.labels().empty()) return answer_value(display_screens(windows));
  auto window = calling_window(windows, call);
  if (auto* refused = std::get_if<CommandAnswer>(&window)) return *refused;
  auto screens = collect_screens(*std::get<platform::WindowOps*>(window));
  if (!screens) return CommandAnswer::error(shell_text(screens.error()));
  return answer_value(*screens);
}

CommandAnswer enter_full_screen(platform::AppWindows& windows, SavedPlacement& placement, const CommandCall& call,
                                std::optional<std::uint64_t> screen) {
  auto window = calling_window(windows, call);
  if (auto* refused = std::get_if<CommandAnswer>(&window)) return *refused;
  auto done = make_full_screen_on(*std::get<platform::WindowOps*>(window), screen, placement);
  if (!done) return CommandAnswer::error(shell_text(done.error()));
  return answer_null();
}

CommandAnswer leave_full_screen(platform::AppWindows& windows, SavedPlacement& placement, const CommandCall& call) {
  auto window = calling_window(windows, call);
  if (auto* refused = std::get_if<CommandAnswer>(&window)) return *refused;
  auto done = restore_from_full_screen(*std::get<platform::WindowOps*>(window), placement);
  if (!done) return CommandAnswer::error(shell_text(done.error()));
  return answer_null();
}

CommandAnswer open_viewer(platform::AppWindows& windows) {
  if (windows.labels().empty()) return CommandAnswer::error(platform::kNoWindowText);
  auto opened = windows.open_or_raise(viewer_window_spec());
  if (!opened) return answer_error(core::CoreError::io(shell_text(opened.error())));
  return answer_null();
}

// The viewer window is made on the event-loop thread, where GTK runs; the command's own thread
// waits for it. A loop that ends first drops the task, and the call answers that it failed.
CommandAnswer on_loop(const std::function<void(std::function<void()>)>& post, std::function<CommandAnswer()> work) {
  // Shared because std::function needs a copyable callable and a promise can only be moved. The
  // caller blocks until the work has run, so this must not be called on the loop thread when
  // `post` merely queues: the task would wait behind its own waiter.
  auto answer = std::make_shared<std::promise<CommandAnswer>>();
  std::future<CommandAnswer> waiting = answer->get_future();
  post([answer, work = std::move(work)] { answer->set_value(work()); });
  try {
    return waiting.get();
  } catch (const std::future_error&) {
    return answer_error(core::CoreError::io("the program ended before the window was made"));
  }
}

// The windows a call acts on: the run's, or none in a run without windows.
struct FullScreenArgs {
  std::optional<std::uint64_t> screen;
  static constexpr auto json_fields() { return std::tuple{core::json_field("screen", &FullScreenArgs::screen)}; }
};

struct CallWindows {
  std::shared_ptr<WindowService> service;
  std::shared_ptr<platform::AppWindows> windows;
  // The service's placement outlives the call, so a later leave finds what an enter saved. The
  // spare one dies with this object, which must therefore outlive the returned reference.
  SavedPlacement& placement() { return service ? service->placement : spare_placement; }
  SavedPlacement spare_placement;  // a window-less run moves no window
};

std::unique_ptr<CallWindows> windows_of(const std::shared_ptr<WindowService>& service) {
  auto found = std::make_unique<CallWindows>();
  found->service = service;
  // Covers both a missing service and a service without windows, so the handlers use `windows`
  // without a null check.
  found->windows =
      found->service && found->service->windows ? found->service->windows : platform::make_windowless_app_windows();
  return found;
}

CommandAnswer open_viewer_window(const std::shared_ptr<WindowService>& service, const NoArguments&) {
  auto found = windows_of(service);
  // The posted task captures this shared pointer and so keeps the windows alive by itself.
  std::shared_ptr<platform::AppWindows> windows = found->windows;
  if (!found->service || !found->service->post) return open_viewer(*windows);
  return on_loop(found->service->post, [windows] { return open_viewer(*windows); });
}

}  // namespace

// Keeps the oldest placement: going from monitor A to B and then to C leaves A saved. Check and
// write share one lock, so two calls cannot both fill it.
bool SavedPlacement::fill_if_empty(const Placement& placement) {
  core::MutexLock lock(placement_mutex_);
  if (placement_) return false;
  placement_ = placement;
  return true;
}

std::optional<SavedPlacement::Placement> SavedPlacement::take() {
  core::MutexLock lock(placement_mutex_);
  // Reads and clears in one step under the lock, so a second leave gets nothing and moves no
  // window.
  return std::exchange(placement_, std::nullopt);
}

// The answer can be out of date once the lock is released; a caller that wants to fill relies on
// fill_if_empty, which checks again.
bool SavedPlacement::empty() const {
  core::MutexLock lock(placement_mutex_);
  return !placement_.has_value();
}

// Only a failure to list the monitors is an error. When the primary or the current monitor cannot
// be told, its flag just stays false on every entry.
core::Result<std::vector<ScreenInfo>> collect_screens(platform::WindowOps& window) {
  MOXEL_ASSIGN_OR_RETURN(auto monitors, window.monitors());
  auto primary = window.primary_monitor();
  auto current = window.current_monitor();
  std::vector<ScreenInfo> out;
  for (const platform::MonitorArea& m : monitors) {
    ScreenInfo info{m.width, m.height, false, false};
    info.primary = primary && primary->has_value() && (*primary)->same_monitor(m);
    info.current = current && current->has_value() && (*current)->same_monitor(m);
    out.push_back(info);
  }
  return out;
}

// An absent `screen`, one out of range or a failed monitor list skips the move, and the window
// goes full screen where it is. With two monitors 0 and 1 are valid, and 2 is skipped.
core::Status make_full_screen_on(platform::WindowOps& window, std::optional<std::uint64_t> screen,
                                 SavedPlacement& saved) {
  if (screen) {
    auto monitors = window.monitors();
    if (monitors && *screen < monitors->size()) {
      const platform::MonitorArea chosen = (*monitors)[*screen];
      auto current = window.current_monitor();
      // A current monitor that cannot be told counts as another one, so the move is made.
      const bool already_there = current && current->has_value() && (*current)->same_monitor(chosen);
      if (!already_there) {
        if (saved.empty()) {
          // Position and maximized state are read before the window is unmaximized and moved
          // below, which would change both. Without a position nothing is saved, yet the move goes
          // ahead.
          if (auto at = window.outer_position()) {
            auto maximized = window.is_maximized();
            saved.fill_if_empty({*at, maximized && *maximized});
          }
        }
        core::log_if_failed(window.set_maximized(false), "[window] leaving the maximized state");
        // 32-bit addition, as the monitor's position is kept.
        const auto inset = [](std::int32_t v) {
          // Unsigned addition wraps where signed overflow would be undefined. A monitor at 1920
          // gives 2000, and one at -1920, left of the primary, gives -1840.
          return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + static_cast<std::uint32_t>(kMoveInset));
        };
        MOXEL_RETURN_IF_ERROR(window.set_outer_position({inset(chosen.x), inset(chosen.y)}));
      }
    }
  }
  // Full screen comes first, so a refusal leaves the menu bar showing.
  MOXEL_RETURN_IF_ERROR(window.set_full_screen(true));
  MOXEL_RETURN_IF_ERROR(window.set_menu_bar_shown(false));
  return {};
}

core::Status restore_from_full_screen(platform::WindowOps& window, SavedPlacement& saved) {
  // A failure here or in the next step returns before `saved.take()`, so the placement is still
  // there for another leave.
  MOXEL_RETURN_IF_ERROR(window.set_menu_bar_shown(true));
  MOXEL_RETURN_IF_ERROR(window.set_full_screen(false));
  auto maximized = window.is_maximized();
  if (!(maximized && *maximized)) {
    // A one-pixel nudge makes the web view lay itself out again at the restored size.
    if (auto size = window.inner_size()) {
      // A 900 by 700 window goes to 900 by 701 and back.
      core::log_if_failed(window.set_inner_size({size->width, size->height + 1}), "[window] nudging the size");
      core::log_if_failed(window.set_inner_size(*size), "[window] restoring the size");
    }
  }
  if (auto placement = saved.take()) {
    // The position comes first, so that the window is back on its old monitor when it is
    // maximized.
    core::log_if_failed(window.set_outer_position(placement->at), "[window] restoring the position");
    if (placement->maximized) core::log_if_failed(window.set_maximized(true), "[window] maximizing again");
  }
  return {};
}

std::string calling_window_label(const CommandCall& call) {
  auto it = call.headers.find(kWindowHeader);
  // An empty header counts as a missing one.
  return it == call.headers.end() || it->second.empty() ? std::string("main") : it->second;
}

void add_window_commands(CommandTable& table) {
  using enum CommandClass;
  using Window = std::shared_ptr<WindowService>;
  declare_command_using<NoArguments, std::vector<ScreenInfo>, Optional<WindowService>, TheCall>(
      table, "list_screens", Sync, [](const Window& service, const CommandCall& call, const NoArguments&) {
        // The temporary from windows_of lives until the full expression ends, so the windows last
        // through list_screens.
        return list_screens(*windows_of(service)->windows, call);
      });
  declare_command_using<FullScreenArgs, void, Optional<WindowService>, TheCall>(
      table, "enter_full_screen", Sync, [](const Window& service, const CommandCall& call, const FullScreenArgs& args) {
        // Held in a local because the placement passed on may be the spare one inside it.
        auto found = windows_of(service);
        return enter_full_screen(*found->windows, found->placement(), call, args.screen);
      });
  declare_command_using<NoArguments, void, Optional<WindowService>, TheCall>(
      table, "leave_full_screen", Sync, [](const Window& service, const CommandCall& call, const NoArguments&) {
        auto found = windows_of(service);
        return leave_full_screen(*found->windows, found->placement(), call);
      });
  // Async, unlike the other window commands, as it may wait for the event-loop thread.
  declare_command_using<NoArguments, void, Optional<WindowService>>(table, "open_viewer_window", Async,
                                                                    open_viewer_window);
  // Without a window there is no native menu bar, and the page keeps its own menus.
  declare_command_using<MenuBarArgs, bool, Optional<WindowService>, TheCall>(
      table, "set_window_menu", Sync, [](const Window& service, const CommandCall& call, const MenuBarArgs& args) {
        // The function is passed on uncalled, since the menu bar belongs to the event-loop thread.
        return set_window_menu(args, call, service ? service->menu_bar : nullptr);
      });
}

}  // namespace moxel::app
