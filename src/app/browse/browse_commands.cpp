// Browse view and folder list: folders, pages of the view, its count, day headings, map points.
#include "app/runtime/state_services.hpp"
#include "app/browse/library_records.hpp"
#include "app/browse/shared_query.hpp"
#include "app/runtime/state_command.hpp"
#include "app/browse/photo_query_args.hpp"
#include "index/library_folders.hpp"
#include "index/live_photos.hpp"
#include "index/photo_listings.hpp"

namespace moxel::app {

namespace {

struct LiveClipArgs {
  std::int64_t photo_id = 0;
  static constexpr auto json_fields() { return std::tuple{core::json_field("photoId", &LiveClipArgs::photo_id)}; }
};

// `after`, when given, is the item just before the page (the grid has it from the page before):
// the page is then read from that key, and `offset` says only where it starts.
struct PageArgs {
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  PhotoQueryArgs query;
  std::optional<index::ListingKey> after;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("offset", &PageArgs::offset), core::json_field("limit", &PageArgs::limit),
                      core::json_inline(&PageArgs::query), core::json_field("after", &PageArgs::after)};
  }
};

auto list_photos(const index::LibraryDb& db, const PageArgs& args) {
  const auto limit = page_limit(args.limit, 1000);
  if (args.after) return index::list_photos_after(db, photo_query(args.query), *args.after, limit);
  return index::list_photos_page(db, photo_query(args.query), page_offset(args.offset), limit);
}

// The longest text of one point: `{"id":`, `,"lat":` and `,"lon":` with a 64-bit id, two numbers of
// at most 24 characters, `}` and `,`.
constexpr std::size_t kMostPointBytes = 90;

CommandAnswer list_geo_points(const index::LibraryDb& db, const CountQuery& args) {
  // The map shows every located item of the view: no box, no id limit.
  index::PhotoQuery query = photo_query(args);
  query.bounds.reset();
  query.max_id.reset();
  const auto points = index::list_geo_points_db(db, query);
  if (!points.ok()) return answer_error(points.error());
  // Written into room for the longest text of the points, of which only the pages written are
  // ever taken: grown as it is written, the text of a large library's points (tens of megabytes)
  // would be copied and its pages taken anew at each doubling.
  core::JsonWriter w;
  w.reserve(points->size() * kMostPointBytes);
  core::write_value(w, *points);
  return CommandAnswer::result(w.take());
}

}  // namespace

void add_browse_commands(CommandTable& table) {
  using enum CommandClass;
  declare_library_command<NoArguments, std::vector<FolderRow>>(
      table, "list_folders", Sync,
      [](const index::LibraryDb& db, NoArguments) { return index::library_folder_paths(db); });
  declare_library_command<NoArguments, std::vector<FolderInfo>>(
      table, "list_folder_info", Sync,
      [](const index::LibraryDb& db, NoArguments) { return index::list_library_folders(db); });
  declare_command_using<IdArgs, void, const LibraryService, const AnalysisServices>(
      table, "remove_folder", Sync,
      [](const LibraryService& library, const AnalysisServices& models, const IdArgs& args) {
        // The folder's queued jobs go first, so that none of them is left pointing at a removed
        // item; a job a worker holds already is refused its write by the folder test of the pipeline.
        if (models.pipeline_handle) models.pipeline_handle->pipeline()->drop_folder_jobs(args.id);
        return index::remove_folder_db(*library.library, args.id);
      });
  declare_library_command<PageArgs, std::vector<PhotoRow>>(table, "list_photos", Sync, list_photos);
  declare_library_command<CountQuery, std::int64_t>(table, "count_photos", Sync,
                                                    [](const index::LibraryDb& db, const CountQuery& args) {
                                                      return index::count_filtered_photos(db, photo_query(args));
                                                    });
  declare_library_command<PhotoQueryArgs, std::vector<index::DayGroup>>(
      table, "list_day_groups", Sync, [](const index::LibraryDb& db, const PhotoQueryArgs& args) {
        return index::list_day_groups_db(db, photo_query(args));
      });
  declare_library_command<CountQuery, std::vector<index::GeoPoint>>(table, "list_geo_points", Sync, list_geo_points);
  declare_library_command<NoArguments, std::int64_t>(
      table, "max_photo_id", Sync,
      [](const index::LibraryDb& db, NoArguments) { return index::select_max_photo_id(db); });
  declare_library_command<IdArgs, std::optional<PhotoRow>>(
      table, "get_photo", Sync,
      [](const index::LibraryDb& db, const IdArgs& args) { return index::photo_by_id(db, args.id); });
  declare_library_command<LiveClipArgs, std::optional<PhotoRow>>(
      table, "live_clip", Sync, [](const index::LibraryDb& db, const LiveClipArgs& args) {
        return index::live_clip_of_photo(db, args.photo_id);
      });
}

}  // namespace moxel::app
