// The text search over picture contents: the matching photos become the library's text filter.
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/library_adapters.hpp"
#include "app/runtime/state_command.hpp"
#include "core/text.hpp"
#include "index/filter_hits.hpp"

namespace moxel::app {

namespace {

struct SearchTextArgs {
  std::string text;
  static constexpr auto json_fields() { return std::tuple{core::json_field("text", &SearchTextArgs::text)}; }
};

CommandAnswer search_photos(const LibraryService& library, const AnalysisServices& models, const SearchTextArgs& args) {
  if (!models.analysis_service) return CommandAnswer::error("The search model is not ready yet.");
  analysis::LibraryTextSearch search(library.library);
  auto found = models.analysis_service->run_text_search(search, args.text);
  if (!found.ok()) return answer_display(found.error());
  // The words stay with the filter they made, for every page that shows it later.
  if (const std::string_view words = core::trim_unicode_space(args.text); !words.empty())
    if (auto kept = index::set_text_words(*library.library, words); !kept.ok()) return answer_display(kept.error());
  return answer_value(static_cast<std::int64_t>(*found));
}

}  // namespace

void add_search_commands(CommandTable& table) {
  declare_command_using<SearchTextArgs, std::int64_t, const LibraryService, const AnalysisServices>(
      table, "search_photos", CommandClass::Async, search_photos, ErrorForm::Text);
}

}  // namespace moxel::app
