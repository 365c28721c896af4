// Browse view and folder list: folders, pages of the view, its count, day headings, map points.
#include "app/runtime/shared_services.hpp"
#include "app/browse/library_records.hpp"
#include "app/browse/shared_query.hpp"
#include "app/runtime/state_command.hpp"
#include "app/browse/photo_query_args.hpp"
#include "index/library_folders.hpp"
#include "index/live_photos.hpp"
#include "index/photo_listings.hpp"

namespace moxel::app {

namespace {

struct IdArgs {
  std::int64_t id = 0;
  static constexpr auto json_fields() { return std::tuple{core::json_field("id", &IdArgs::id)}; }
};

struct LiveClipArgs {
  std::int64_t photo_id = 0;
  static constexpr auto json_fields() { return std::tuple{core::json_field("photoId", &LiveClipArgs::photo_id)}; }
};

CommandAnswer list_photos(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t offset = 0, limit = 0;
  in.required("offset", offset).required("limit", limit);
  auto query = read_photo_query(in, {});
  if (in.failed()) return in.failure();
  return answer_result(index::list_photos_page(*state->library, query, page_offset(offset), page_limit(limit, 1000)));
}

CommandAnswer count_photos(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  auto query = read_photo_query(in, {.order = false});
  if (in.failed()) return in.failure();
  return answer_result(index::count_filtered_photos(*state->library, query));
}

CommandAnswer list_day_groups(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  auto query = read_photo_query(in, {});
  if (in.failed()) return in.failure();
  return answer_result(index::list_day_groups_db(*state->library, query));
}

CommandAnswer list_geo_points(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  // The map shows every located item of the view: no box, no id limit.
  auto query = read_photo_query(in, {.order = false, .bounds_and_max = false});
  if (in.failed()) return in.failure();
  return answer_result(index::list_geo_points_db(*state->library, query));
}

}  // namespace

void add_browse_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  declare_state_command<NoArguments, std::vector<FolderRow>>(
      table, "list_folders", Sync,
      [](const SharedServices& state, NoArguments) { return index::library_folder_paths(*state.library); });
  declare_state_command<NoArguments, std::vector<FolderInfo>>(
      table, "list_folder_info", Sync,
      [](const SharedServices& state, NoArguments) { return index::list_library_folders(*state.library); });
  declare_state_command<IdArgs, void>(table, "remove_folder", Sync,
                                      [](const SharedServices& state, const IdArgs& args) {
                                        // The folder's queued jobs go first, so that none of them is left pointing at a
                                        // removed item; a job a worker holds already is refused its write by the folder
                                        // test of the pipeline.
                                        if (state.pipeline_handle)
                                          state.pipeline_handle->pipeline()->drop_folder_jobs(args.id);
                                        return index::remove_folder_db(*state.library, args.id);
                                      });
  table.add("list_photos", Sync, ReadsState, list_photos);
  table.add("count_photos", Sync, ReadsState, count_photos);
  table.add("list_day_groups", Sync, ReadsState, list_day_groups);
  table.add("list_geo_points", Sync, ReadsState, list_geo_points);
  declare_state_command<NoArguments, std::int64_t>(
      table, "max_photo_id", Sync,
      [](const SharedServices& state, NoArguments) { return index::select_max_photo_id(*state.library); });
  declare_state_command<IdArgs, std::optional<PhotoRow>>(
      table, "get_photo", Sync,
      [](const SharedServices& state, const IdArgs& args) { return index::photo_by_id(*state.library, args.id); });
  declare_state_command<LiveClipArgs, std::optional<PhotoRow>>(
      table, "live_clip", Sync, [](const SharedServices& state, const LiveClipArgs& args) {
        return index::live_clip_of_photo(*state.library, args.photo_id);
      });
}

}  // namespace moxel::app
