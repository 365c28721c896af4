// The text search over picture contents: the matching photos become the library's text filter.
#include <cstdint>
#include <string>

#include "app/runtime/shared_services.hpp"
#include "analysis/library_adapters.hpp"
#include "app/runtime/command_input.hpp"

namespace moxel::app {

namespace {

CommandAnswer search_photos(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::string text;
  in.required("text", text);
  if (in.failed()) return in.failure();
  if (!state->analysis_service) return CommandAnswer::error("The search model is not ready yet.");
  analysis::LibraryTextSearch library(state->library);
  auto found = state->analysis_service->run_text_search(library, text);
  if (!found.ok()) return answer_display(found.error());
  return answer_value(static_cast<std::int64_t>(*found));
}

}  // namespace

void add_search_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("search_photos", Async, ReadsState, ErrorForm::Text, search_photos);
}

}  // namespace moxel::app
