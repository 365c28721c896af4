// Browse view and folder list: folders, pages of the view, its count, day headings, map points.
#include "app/runtime/shared_services.hpp"
#include "app/browse/library_records.hpp"
#include "app/browse/shared_query.hpp"
#include "app/runtime/command_input.hpp"
#include "app/browse/photo_query_args.hpp"
#include "index/library_folders.hpp"
#include "index/live_photos.hpp"
#include "index/photo_listings.hpp"

namespace moxel::app {

namespace {

CommandAnswer list_folders(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return answer_result(index::library_folder_paths(*state->library));
}

CommandAnswer list_folder_info(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return answer_result(index::list_library_folders(*state->library));
}

CommandAnswer remove_folder(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  in.required("id", id);
  if (in.failed()) return in.failure();
  // The folder's queued jobs go first, so that none of them is left pointing at a removed item; a
  // job a worker holds already is refused its write by the folder test of the pipeline.
  if (state->pipeline_handle) state->pipeline_handle->pipeline()->drop_folder_jobs(id);
  return answer_status(index::remove_folder_db(*state->library, id));
}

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

CommandAnswer max_photo_id(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return answer_result(index::select_max_photo_id(*state->library));
}

CommandAnswer get_photo(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  in.required("id", id);
  if (in.failed()) return in.failure();
  return answer_result(index::photo_by_id(*state->library, id));
}

CommandAnswer live_clip(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t photo_id = 0;
  in.required("photoId", photo_id);
  if (in.failed()) return in.failure();
  return answer_result(index::live_clip_of_photo(*state->library, photo_id));
}

}  // namespace

void add_browse_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("list_folders", Sync, ReadsState, list_folders);
  table.add("list_folder_info", Sync, ReadsState, list_folder_info);
  table.add("remove_folder", Sync, ReadsState, remove_folder);
  table.add("list_photos", Sync, ReadsState, list_photos);
  table.add("count_photos", Sync, ReadsState, count_photos);
  table.add("list_day_groups", Sync, ReadsState, list_day_groups);
  table.add("list_geo_points", Sync, ReadsState, list_geo_points);
  table.add("max_photo_id", Sync, ReadsState, max_photo_id);
  table.add("get_photo", Sync, ReadsState, get_photo);
  table.add("live_clip", Sync, ReadsState, live_clip);
}

}  // namespace moxel::app
