// The automatic tags as the browse list shows them: every tag with its category and counts, and
// the tags of one photo.
#include "app/runtime/state_services.hpp"
#include "analysis/tags.hpp"
#include "app/browse/library_records.hpp"
#include "app/runtime/state_command.hpp"
#include "core/sort_orders.hpp"
#include "index/analysis_results.hpp"
#include "index/facet_counts.hpp"

namespace moxel::app {

namespace {

// Joins the counts from the index with the taxonomy: each tag gets its group's label and that
// group's own count. The group number from tag_group_of indexes counted.groups, so the labels
// handed to tag_counts must stand in that same numbering. A failed count is returned as the error.
core::Result<std::vector<core::TagCount>> list_tag_counts(const index::LibraryDb& db) {
  MOXEL_ASSIGN_OR_RETURN(const auto counted, index::tag_counts(db, analysis::taxonomy_group_labels()));
  std::vector<core::TagRow> rows;
  for (const auto& [tag, count] : counted.tags) {
    auto group = analysis::tag_group_of(tag);
    if (!group) continue;  // a tag the taxonomy no longer has
    // The group number travels beside the record for the sort and is left out of the answer.
    rows.push_back(
        {group->second, core::TagCount{tag, std::string(group->first), count, counted.groups[group->second]}});
  }
  core::sort_tag_counts(rows);
  std::vector<core::TagCount> answer;
  answer.reserve(rows.size());
  // Moves each record out of its row, so rows must not be read after this loop.
  for (auto& row : rows) answer.push_back(std::move(row.counts));
  return answer;
}

struct TaggedPhotoArgs {
  std::int64_t photo_id = 0;
  static constexpr auto json_fields() { return std::tuple{core::json_field("photoId", &TaggedPhotoArgs::photo_id)}; }
};

// Keeps the tags in the order the index returns them and narrows each score to float for the
// record.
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
  // The lambda takes the empty argument record that a command handler is given, since
  // list_tag_counts needs only the database.
  declare_library_command<NoArguments, std::vector<core::TagCount>>(
      table, "list_tags", Sync, [](const index::LibraryDb& db, NoArguments) { return list_tag_counts(db); });
  declare_library_command<TaggedPhotoArgs, std::vector<PhotoTag>>(table, "tags_for", Sync, tags_for);
}

}  // namespace moxel::app
