#include "app/folders/open_dialog.hpp"

#include <optional>
#include <string>
#include <vector>

#include "app/runtime/command_input.hpp"
#include "core/json_writer.hpp"

namespace moxel::app {

namespace {

void open_dialog(const CommandCall& call, const Services& services, CommandResponder respond) {
  CommandInput in(call, services);
  std::optional<bool> directory;
  std::optional<std::string> title, start, filter_name;
  std::optional<std::vector<std::string>> extensions;
  in.optional("directory", directory)
      .optional("title", title)
      .optional("defaultPath", start)
      .optional("filterName", filter_name)
      .optional("extensions", extensions);
  auto dialog = in.service<OpenDialog>();
  if (in.failed()) return respond(in.failure());
  platform::ChooserRequest request;
  request.folder = directory.value_or(false);
  request.title = title.value_or("");
  request.start_folder = start.value_or("");
  if (!request.folder && extensions && !extensions->empty())
    request.filter = platform::FileTypeFilter{filter_name.value_or(""), *extensions};
  dialog->chooser->choose(request, [respond](core::Result<std::optional<std::string>> chosen) {
    if (!chosen) return respond(answer_error(chosen.error()));
    core::JsonWriter w;
    core::write_value(w, *chosen);
    respond(CommandAnswer::result(w.take()));
  });
}

}  // namespace

void add_open_dialog_command(CommandTable& table) {
  CatalogueEntry entry{"open_dialog", CommandClass::Deferred, false, {}};
  entry.deferred = open_dialog;
  entry.arguments_probed = false;
  table.declare(std::move(entry));
}

}  // namespace moxel::app
