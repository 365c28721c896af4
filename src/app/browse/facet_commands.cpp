// The counts beside every facet of the Browse view, under the current filters.
#include "app/runtime/shared_services.hpp"
#include "analysis/tags.hpp"
#include "app/browse/library_records.hpp"
#include "app/runtime/command_input.hpp"
#include "index/facet_counts.hpp"

namespace moxel::app {

namespace {

CommandAnswer facet_counts(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  index::ScopeView view;
  index::FacetFilters filters;
  std::optional<std::string> utag;
  in.optional("folderId", view.folder_id)
      .optional("kind", view.kind)
      .optional("bounds", view.bounds)
      .optional("maxId", view.max_id)
      .optional("since", view.since)
      .optional("until", view.until)
      .optional("tag", filters.tag)
      .optional("person", filters.person)
      .optional("camera", filters.camera)
      .optional("utag", utag)
      .required("tripDates", filters.trip_dates)
      .required("tripWindows", filters.trip_windows)
      .optional("recentSince", filters.recent_since)
      .optional("missing", filters.missing)
      .optional("share", filters.share);
  if (in.failed()) return in.failure();
  // A value that is no user-tag filter applies none.
  if (utag) filters.utag = core::parse_utag_filter_value(*utag);
  const auto taxonomy = analysis::tag_taxonomy();
  for (const auto& group : taxonomy) filters.tag_groups.emplace_back(group.tags.begin(), group.tags.end());
  auto counts = index::selection_summary(*state->library, view, filters);
  if (!counts) return answer_display(counts.error());
  for (const auto& group : taxonomy) counts->tag_group_names.emplace_back(group.name);
  return answer_value(*counts);
}

}  // namespace

void add_facet_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("facet_counts", Async, ReadsState, ErrorForm::Text, facet_counts);
}

}  // namespace moxel::app
