/*
 * Turns a front-end call into a request to the platform's file chooser and passes the outcome back
 * later. The command's declaration ties the argument record, the answer type and the shell's
 * dialog to one function. That function fills the request, starts the chooser and leaves it a
 * callback that completes the call.
 */
#include "app/folders/open_dialog.hpp"

#include <optional>
#include <string>
#include <vector>

#include "app/runtime/state_command.hpp"

namespace moxel::app {

namespace {

struct DialogArgs {
  std::optional<bool> directory;  // absent is false: a file is chosen
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::optional<std::string> filter_name;
  std::optional<std::vector<std::string>> extensions;
  static constexpr auto json_fields() {
    using R = DialogArgs;
    return std::tuple{core::json_field("directory", &R::directory), core::json_field("title", &R::title),
                      core::json_field("defaultPath", &R::default_path),
                      core::json_field("filterName", &R::filter_name), core::json_field("extensions", &R::extensions)};
  }
};

// Answers the path chosen, or null when the dialog is closed without one.
using DialogAnswer = std::optional<std::string>;

void open_dialog(const OpenDialog& dialog, const DialogArgs& args, const LaterAnswer<DialogAnswer>& answer) {
  platform::ChooserRequest request;
  request.folder = args.directory.value_or(false);
  request.title = args.title.value_or("");
  request.start_folder = args.default_path.value_or("");
  // A filter goes only with a file choice that names at least one extension; for a folder, or with
  // a filter name alone, the request carries none.
  if (!request.folder && args.extensions && !args.extensions->empty())
    request.filter = platform::FileTypeFilter{args.filter_name.value_or(""), *args.extensions};
  // The callback owns a copy of `answer`, since the parameter is a reference and the dialog can
  // close after this function has returned.
  dialog.chooser->choose(request, [answer](const core::Result<DialogAnswer>& chosen) { answer(chosen); });
}

}  // namespace

void add_open_dialog_command(CommandTable& table) {
  declare_deferred_command_using<DialogArgs, DialogAnswer, Shell<OpenDialog>>(table, "open_dialog", open_dialog);
}

}  // namespace moxel::app
