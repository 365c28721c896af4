#include "app/folders/open_dialog.hpp"

#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/command_frame.hpp"
#include "core/json_writer.hpp"

namespace moxel::app {

namespace {

class OpenDialogCommand final : public CommandHandler {
 public:
  explicit OpenDialogCommand(std::shared_ptr<platform::FileChooser> chooser) : chooser_(std::move(chooser)) {}

  bool handle(CommandCall call, CommandResponder respond) override {
    if (call.name != kOpenDialogCommand) return false;
    // The dialog needs no application state: it is there before set-up, as the windows are.
    static const AppStateSlot kNoState;
    dispatch::CommandInput in(call, kNoState);
    std::optional<bool> directory;
    std::optional<std::string> title, start, filter_name;
    std::optional<std::vector<std::string>> extensions;
    in.optional("directory", directory)
        .optional("title", title)
        .optional("defaultPath", start)
        .optional("filterName", filter_name)
        .optional("extensions", extensions);
    if (in.failed()) {
      respond(in.failure());
      return true;
    }
    platform::ChooserRequest request;
    request.folder = directory.value_or(false);
    request.title = title.value_or("");
    request.start_folder = start.value_or("");
    if (!request.folder && extensions && !extensions->empty())
      request.filter = platform::FileTypeFilter{filter_name.value_or(""), *extensions};
    chooser_->choose(request, [respond](core::Result<std::optional<std::string>> chosen) {
      if (!chosen) {
        respond(dispatch::answer_error(chosen.error()));
        return;
      }
      core::JsonWriter w;
      core::write_value(w, *chosen);
      respond(CommandAnswer::result(w.take()));
    });
    return true;
  }

 private:
  std::shared_ptr<platform::FileChooser> chooser_;
};

}  // namespace

std::shared_ptr<CommandHandler> make_open_dialog_command(std::shared_ptr<platform::FileChooser> chooser) {
  return std::make_shared<OpenDialogCommand>(std::move(chooser));
}

}  // namespace moxel::app
