// The automatic tags as the browse list shows them: every tag with its category and counts, and
// the tags of one photo.
#include <map>

#include "app/runtime/state_services.hpp"
#include "analysis/tags.hpp"
#include "app/browse/library_records.hpp"
#include "app/runtime/state_command.hpp"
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

struct TaggedPhotoArgs {
  std::int64_t photo_id = 0;
  static constexpr auto json_fields() { return std::tuple{core::json_field("photoId", &TaggedPhotoArgs::photo_id)}; }
};

core::Result<std::vector<PhotoTag>> tags_for(const index::LibraryDb& db, const TaggedPhotoArgs& args) {
  MOXEL_ASSIGN_OR_RETURN(auto tags, index::photo_tags_of_photo(db, args.photo_id));
  std::vector<PhotoTag> answer;
  answer.reserve(tags.size());
  for (const auto& tag : tags) answer.push_back({tag.tag, static_cast<float>(tag.score)});
  return answer;
}

}  // namespace

void add_auto_tag_commands(CommandTable& table) {
  using enum CommandClass;
  declare_library_command<NoArguments, std::vector<core::TagCount>>(
      table, "list_tags", Sync, [](const index::LibraryDb& db, NoArguments) { return list_tag_counts(db); });
  declare_library_command<TaggedPhotoArgs, std::vector<PhotoTag>>(table, "tags_for", Sync, tags_for);
}

}  // namespace moxel::app
