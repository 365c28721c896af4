// The automatic tags as the browse list shows them: every tag with its category and counts, and
// the tags of one photo.
#include <map>

#include "app/runtime/shared_services.hpp"
#include "analysis/tags.hpp"
#include "app/browse/library_records.hpp"
#include "app/runtime/command_input.hpp"
#include "core/sort_orders.hpp"
#include "index/analysis_results.hpp"

namespace moxel::app {

namespace {

core::Result<std::vector<core::TagCount>> list_tag_counts(const index::LibraryDb& db) {
  auto counts = index::tag_counts(db);
  if (!counts.ok()) return std::move(counts).error();
  std::vector<core::TagRow> rows;
  std::map<std::string_view, std::vector<std::string>> category_tags;
  for (const auto& count : *counts) {
    auto group = analysis::tag_group_of(count.tag);
    if (!group) continue;  // a tag the taxonomy no longer has
    rows.push_back({group->second, core::TagCount{count.tag, std::string(group->first), count.count, 0}});
    category_tags[group->first].push_back(count.tag);
  }
  std::map<std::string_view, std::int64_t> category_photos;
  for (const auto& [category, tags] : category_tags) {
    auto photos = index::count_photos_with_tags(db, tags);
    if (!photos.ok()) return std::move(photos).error();
    category_photos[category] = *photos;
  }
  for (auto& row : rows) row.counts.category_photos = category_photos[row.counts.category];
  core::sort_tag_counts(rows);
  std::vector<core::TagCount> answer;
  answer.reserve(rows.size());
  for (auto& row : rows) answer.push_back(std::move(row.counts));
  return answer;
}

CommandAnswer list_tags(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return answer_result(list_tag_counts(*state->library));
}

CommandAnswer tags_for(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t photo_id = 0;
  in.required("photoId", photo_id);
  if (in.failed()) return in.failure();
  auto tags = index::photo_tags_of_photo(*state->library, photo_id);
  if (!tags.ok()) return answer_error(tags.error());
  std::vector<PhotoTag> answer;
  answer.reserve(tags->size());
  for (const auto& tag : *tags) answer.push_back({tag.tag, static_cast<float>(tag.score)});
  return answer_value(answer);
}

}  // namespace

void add_auto_tag_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("list_tags", Sync, ReadsState, list_tags);
  table.add("tags_for", Sync, ReadsState, tags_for);
}

}  // namespace moxel::app
