// The counts beside every facet of the Browse view, under the current filters.
#include "app/runtime/state_services.hpp"
#include "analysis/tags.hpp"
#include "app/browse/library_records.hpp"
#include "app/runtime/state_command.hpp"
#include "index/facet_counts.hpp"

namespace moxel::app {

namespace {

// The view, the filters and the trip and recent windows the counts are made for.
struct FacetArgs {
  index::ScopeView view;
  std::optional<std::string> tag;
  std::optional<std::int64_t> person;
  std::optional<std::string> camera;
  std::optional<std::string> utag;
  bool trip_dates = false;
  std::vector<std::pair<std::int64_t, std::int64_t>> trip_windows;
  std::optional<std::int64_t> recent_since;
  // The words for missing data and share state are handed on as sent, whereas utag is parsed
  // first.
  std::optional<std::string> missing;
  std::optional<std::string> share;
  static constexpr auto json_fields() {
    using R = FacetArgs;
    // The view is inlined, so its keys stand beside tag, person and the rest in one flat object.
    return std::tuple{core::json_inline(&R::view),
                      core::json_field("tag", &R::tag),
                      core::json_field("person", &R::person),
                      core::json_field("camera", &R::camera),
                      core::json_field("utag", &R::utag),
                      core::json_field("tripDates", &R::trip_dates),
                      core::json_field("tripWindows", &R::trip_windows),
                      core::json_field("recentSince", &R::recent_since),
                      core::json_field("missing", &R::missing),
                      core::json_field("share", &R::share)};
  }
};

// Copies the arguments into one filter record and takes every count from a single summary call.
// The filters come with the call, and this code stores none of them, unlike the set_tag_filter
// family of commands.
CommandAnswer facet_counts(const index::LibraryDb& db, const FacetArgs& args) {
  index::FacetFilters filters;
  filters.tag = args.tag;
  filters.person = args.person;
  filters.camera = args.camera;
  // A value that is no user-tag filter applies none.
  if (args.utag) filters.utag = core::parse_utag_filter_value(*args.utag);
  filters.trip_dates = args.trip_dates;
  filters.trip_windows = args.trip_windows;
  filters.recent_since = args.recent_since;
  filters.missing = args.missing;
  filters.share = args.share;
  // The taxonomy's group labels must be in the filters before the summary runs, which receives
  // them only this way.
  filters.tag_groups = analysis::taxonomy_group_labels();
  auto counts = index::selection_summary(db, args.view, filters);
  if (!counts) return answer_display(counts.error());
  // One name is appended for each taxonomy group, in taxonomy order, whatever the summary counted
  // for that group.
  for (const auto& group : analysis::tag_taxonomy()) counts->tag_group_names.emplace_back(group.name);
  return answer_value(*counts);
}

}  // namespace

void add_facet_commands(CommandTable& table) {
  // The handler returns a finished CommandAnswer, which does not show its record type, so
  // FacetCounts is named here. A failed summary is answered as display text, in line with
  // ErrorForm::Text.
  declare_library_command<FacetArgs, index::FacetCounts>(table, "facet_counts", CommandClass::Async, facet_counts,
                                                         ErrorForm::Text);
}

}  // namespace moxel::app
