// The desktop-picture commands: a photo as the desktop or lock-screen picture, the flagged
// slideshows applied to the desktop, the daily photo at once, and what Moxel changed with the way
// back. The picture and status commands run on the blocking pool, the others on the event loop.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/runtime/shared_services.hpp"
#include "app/desktop/os_pictures.hpp"
#include "app/runtime/command_input.hpp"

namespace moxel::app {

namespace {

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

// Runs `body` with the context of this run, or answers the data-folder error.
template <class Body>
CommandAnswer with_os(const SharedServices& state, const Services& services, Body body) {
  const auto data_dir = state.posters_dir.parent_path();
  auto desktop = services.find<desktop::DesktopService>();
  if (state.posters_dir.empty() || data_dir.empty() || !desktop || !desktop->pictures || !desktop->schedule)
    return CommandAnswer::error("Moxel's data folder is not known.");
  desktop::OsContext os{*state.library,       data_dir,     *desktop->pictures,         *desktop->schedule,
                        running_executable(), std::nullopt, desktop->screen_saver.get()};
  return body(os);
}

CommandAnswer answer_failure_or_null(const std::optional<std::string>& failure) {
  if (failure) return CommandAnswer::error(*failure);
  return answer_null();
}

CommandAnswer set_desktop_picture(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  in.required("id", id);
  if (in.failed()) return in.failure();
  return with_os(*state, slot, [&](const desktop::OsContext& os) {
    return answer_failure_or_null(desktop::set_desktop_picture(os, id));
  });
}

CommandAnswer set_lock_screen_picture(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  in.required("id", id);
  if (in.failed()) return in.failure();
  return with_os(*state, slot, [&](const desktop::OsContext& os) {
    return answer_failure_or_null(desktop::set_lock_screen_picture(os, id));
  });
}

// Needs no state: the facility is chosen as set-up chooses it, and opening a page reads nothing.
CommandAnswer open_lock_screen_settings(const CommandCall&, const Services&) {
  auto opened = platform::make_desktop_pictures({}, nullptr)->open_settings_page();
  if (!opened.ok()) return CommandAnswer::error(core::user_message(opened.error()));
  return answer_null();
}

CommandAnswer slideshow_apply(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return with_os(*state, slot, [](const desktop::OsContext& os) { return answer_value(desktop::slideshow_apply(os)); });
}

CommandAnswer slideshow_daily_now(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return with_os(*state, slot,
                 [](const desktop::OsContext& os) { return answer_value(desktop::run_daily_photo(os, true, true)); });
}

CommandAnswer os_status(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return with_os(*state, slot, [](const desktop::OsContext& os) { return answer_value(desktop::read_os_status(os)); });
}

CommandAnswer os_revert(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::string what;
  in.required("what", what);
  if (in.failed()) return in.failure();
  return with_os(*state, slot,
                 [&](const desktop::OsContext& os) { return answer_value(desktop::os_revert(os, what)); });
}

}  // namespace

void add_desktop_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("slideshow_apply", Sync, ReadsState, slideshow_apply);
  table.add("slideshow_daily_now", Sync, ReadsState, slideshow_daily_now);
  table.add("set_desktop_picture", Async, ReadsState, ErrorForm::Text, set_desktop_picture);
  table.add("set_lock_screen_picture", Async, ReadsState, ErrorForm::Text, set_lock_screen_picture);
  table.add("open_lock_screen_settings", Sync, NoState, open_lock_screen_settings);
  table.add("os_status", Async, ReadsState, ErrorForm::Text, os_status);
  table.add("os_revert", Async, ReadsState, ErrorForm::Text, os_revert);
}

}  // namespace moxel::app
