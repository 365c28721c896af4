// The text search over picture contents: the matching photos become the library's text filter.
#include <cstdint>
#include <string>

#include "app/runtime/shared_services.hpp"
#include "analysis/library_adapters.hpp"
#include "app/runtime/state_command.hpp"

namespace moxel::app {

namespace {

struct SearchTextArgs {
  std::string text;
  static constexpr auto json_fields() { return std::tuple{core::json_field("text", &SearchTextArgs::text)}; }
};

CommandAnswer search_photos(const SharedServices& state, const SearchTextArgs& args) {
  if (!state.analysis_service) return CommandAnswer::error("The search model is not ready yet.");
  analysis::LibraryTextSearch library(state.library);
  auto found = state.analysis_service->run_text_search(library, args.text);
  if (!found.ok()) return answer_display(found.error());
  return answer_value(static_cast<std::int64_t>(*found));
}

}  // namespace

void add_search_commands(CommandTable& table) {
  declare_state_command<SearchTextArgs, std::int64_t>(table, "search_photos", CommandClass::Async, search_photos,
                                                      ErrorForm::Text);
}

}  // namespace moxel::app
