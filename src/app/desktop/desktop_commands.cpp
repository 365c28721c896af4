// The desktop-picture commands: a photo as the desktop or lock-screen picture, the flagged
// slideshows applied to the desktop, the daily photo at once, and what Moxel changed with the way
// back. The picture and status commands run on the blocking pool, the others on the event loop.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/runtime/state_services.hpp"
#include "app/desktop/os_pictures.hpp"
#include "app/runtime/state_command.hpp"

namespace moxel::app {

namespace {

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

// The context of this run, or none when the data folder or the desktop's facilities are unknown.
std::optional<desktop::OsContext> os_context(const LibraryService& library, const DataFolders& folders,
                                             const std::shared_ptr<desktop::DesktopService>& desktop) {
  if (folders.data_dir.empty() || !desktop || !desktop->pictures || !desktop->schedule) return std::nullopt;
  return desktop::OsContext{*library.library,     folders.data_dir, *desktop->pictures,         *desktop->schedule,
                            running_executable(), std::nullopt,     desktop->screen_saver.get()};
}

// A command that works on the desktop: the state error, then any argument failure, then the
// data-folder error; `body` is `(const OsContext&, const Args&)`. The services outlive the call.
template <class Args, class Answer, class Body>
void declare_os_command(CommandTable& table, std::string_view name, CommandClass kind, Body body,
                        ErrorForm form = ErrorForm::Sentence) {
  declare_command_using<Args, Answer, const LibraryService, const DataFolders, Optional<desktop::DesktopService>>(
      table, name, kind,
      [body = std::move(body)](const LibraryService& library, const DataFolders& folders,
                               const std::shared_ptr<desktop::DesktopService>& desktop,
                               const Args& args) -> CommandAnswer {
        const auto os = os_context(library, folders, desktop);
        if (!os) return CommandAnswer::error("Moxel's data folder is not known.");
        return answer_as<Answer>(body(*os, args));
      },
      form);
}

struct OsRevertArgs {
  core::OpenWord<desktop::RevertWhat> what;
  static constexpr auto json_fields() { return std::tuple{core::json_field("what", &OsRevertArgs::what)}; }
};

CommandAnswer answer_failure_or_null(const std::optional<std::string>& failure) {
  if (failure) return CommandAnswer::error(*failure);
  return answer_null();
}

// Needs no state: the facility is chosen as set-up chooses it, and opening a page reads nothing.
core::Status open_lock_screen_settings(CommandInput&) {
  return platform::make_desktop_pictures({}, nullptr)->open_settings_page();
}

}  // namespace

void add_desktop_commands(CommandTable& table) {
  using enum CommandClass;
  using desktop::OsContext;
  declare_os_command<NoArguments, desktop::Messages>(
      table, "slideshow_apply", Sync, [](const OsContext& os, NoArguments) { return desktop::slideshow_apply(os); });
  declare_os_command<NoArguments, desktop::Messages>(
      table, "slideshow_daily_now", Sync,
      [](const OsContext& os, NoArguments) { return desktop::run_daily_photo(os, true, true); });
  declare_os_command<IdArgs, void>(
      table, "set_desktop_picture", Async,
      [](const OsContext& os, const IdArgs& args) {
        return answer_failure_or_null(desktop::set_desktop_picture(os, args.id));
      },
      ErrorForm::Text);
  declare_os_command<IdArgs, void>(
      table, "set_lock_screen_picture", Async,
      [](const OsContext& os, const IdArgs& args) {
        return answer_failure_or_null(desktop::set_lock_screen_picture(os, args.id));
      },
      ErrorForm::Text);
  declare_command<NoArguments, void>(table, "open_lock_screen_settings", Sync, StateNeed::NoState,
                                     open_lock_screen_settings);
  declare_os_command<NoArguments, OsStatus>(
      table, "os_status", Async, [](const OsContext& os, NoArguments) { return desktop::read_os_status(os); },
      ErrorForm::Text);
  declare_os_command<OsRevertArgs, desktop::Messages>(
      table, "os_revert", Async,
      [](const OsContext& os, const OsRevertArgs& args) { return desktop::os_revert(os, args.what); }, ErrorForm::Text);
}

}  // namespace moxel::app
