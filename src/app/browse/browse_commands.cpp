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

struct PageArgs {
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  PhotoQueryArgs query;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("offset", &PageArgs::offset), core::json_field("limit", &PageArgs::limit),
                      core::json_inline(&PageArgs::query)};
  }
};

auto list_photos(const SharedServices& state, const PageArgs& args) {
  return index::list_photos_page(*state.library, photo_query(args.query), page_offset(args.offset),
                                 page_limit(args.limit, 1000));
}

auto list_geo_points(const SharedServices& state, const CountQuery& args) {
  // The map shows every located item of the view: no box, no id limit.
  index::PhotoQuery query = photo_query(args);
  query.bounds.reset();
  query.max_id.reset();
  return index::list_geo_points_db(*state.library, query);
}

}  // namespace

void add_browse_commands(CommandTable& table) {
  using enum CommandClass;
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
  declare_state_command<PageArgs, std::vector<PhotoRow>>(table, "list_photos", Sync, list_photos);
  declare_state_command<CountQuery, std::int64_t>(
      table, "count_photos", Sync, [](const SharedServices& state, const CountQuery& args) {
        return index::count_filtered_photos(*state.library, photo_query(args));
      });
  declare_state_command<PhotoQueryArgs, std::vector<index::DayGroup>>(
      table, "list_day_groups", Sync, [](const SharedServices& state, const PhotoQueryArgs& args) {
        return index::list_day_groups_db(*state.library, photo_query(args));
      });
  declare_state_command<CountQuery, std::vector<index::GeoPoint>>(table, "list_geo_points", Sync, list_geo_points);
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
