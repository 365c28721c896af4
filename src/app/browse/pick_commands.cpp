// Picks and the id lists the tools work on: picking one, many or the whole view (each one undo
// step), the picks in their two orders, the records of an id list and positions in the view.
#include <limits>

#include "app/runtime/state_services.hpp"
#include "app/browse/shared_query.hpp"
#include "app/runtime/state_command.hpp"
#include "app/browse/photo_query_args.hpp"
#include "core/clock.hpp"
#include "index/photo_listings.hpp"
#include "index/picks.hpp"
#include "index/undo/undo_recording.hpp"
#include "app/browse/photo_ids_args.hpp"

namespace moxel::app {

namespace {

using Ids = std::vector<std::int64_t>;

const core::Clock& pick_clock() {
  static const core::SystemClock clock;
  return clock;
}

core::Result<std::int64_t> pick_all_matching(const index::LibraryDb& db, const PhotoQueryArgs& args) {
  const auto query = photo_query(args);
  MOXEL_ASSIGN_OR_RETURN(const std::int64_t n, index::count_filtered_photos(db, query));
  // The picks it adds are its journal rows.
  MOXEL_ASSIGN_OR_RETURN(const std::int64_t picked, index::count_picked_in_view(db, query));
  MOXEL_RETURN_IF_ERROR(index::with_undo_sized(db, index::label_pick_many(n), false, n - picked,
                                               [&] { return index::pick_matching_photos(db, query, pick_clock()); }));
  return n;
}

struct PickArgs {
  std::int64_t id = 0;
  bool picked = false;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("id", &PickArgs::id), core::json_field("picked", &PickArgs::picked)};
  }
};

struct AmongArgs {
  Ids ids;
  bool photos_only = false;
  std::uint64_t limit = 0;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("ids", &AmongArgs::ids), core::json_field("photosOnly", &AmongArgs::photos_only),
                      core::json_field("limit", &AmongArgs::limit)};
  }
};

core::Status pick_photo(const index::LibraryDb& db, const PickArgs& args) {
  // Picking one photo is frequent: its step is kept without a notice.
  return index::with_undo(db, index::label_pick_photo(args.picked), true,
                          [&] { return index::set_pick(db, args.id, args.picked, pick_clock()); });
}

core::Status pick_many(const index::LibraryDb& db, const IdsArgs& args) {
  return index::with_undo(db, index::label_pick_many(count_of(args.ids)), false,
                          [&] { return index::pick_photos(db, args.ids, pick_clock()); });
}

core::Status clear_picks(const index::LibraryDb& db, NoArguments) {
  MOXEL_ASSIGN_OR_RETURN(const auto picks, index::count_picks(db));
  // Every stored pick it deletes is a journal row, the dormant picks of missing photos too.
  return index::with_undo_sized(db, index::label_clear_picks(picks.present), false, picks.stored,
                                [&] { return index::clear_all_picks(db); });
}

auto photos_among(const index::LibraryDb& db, const AmongArgs& args) {
  // No list is longer than the largest signed count, so a larger limit limits nothing.
  const auto capped =
      static_cast<std::int64_t>(std::min<std::uint64_t>(args.limit, std::numeric_limits<std::int64_t>::max()));
  return index::photos_among_ids(db, args.ids, args.photos_only, capped);
}

// A command that only reads the library and takes no argument, answering what the read gives.
template <auto Read>
void declare_read_only(CommandTable& table, std::string_view name) {
  using Answer = ResultValue<std::invoke_result_t<decltype(Read), const index::LibraryDb&>>;
  declare_library_command<NoArguments, Answer>(table, name, CommandClass::Sync,
                                               [](const index::LibraryDb& db, NoArguments) { return Read(db); });
}

struct PositionsArgs {
  Ids indexes;
  PhotoQueryArgs query;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("indexes", &PositionsArgs::indexes), core::json_inline(&PositionsArgs::query)};
  }
};

struct PositionArgs {
  std::int64_t id = 0;
  PhotoQueryArgs query;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("id", &PositionArgs::id), core::json_inline(&PositionArgs::query)};
  }
};

}  // namespace

void add_pick_commands(CommandTable& table) {
  using enum CommandClass;
  declare_library_command<PickArgs, void>(table, "pick_photo", Sync, pick_photo);
  declare_library_command<IdsArgs, void>(table, "pick_many", Sync, pick_many);
  declare_library_command<PhotoQueryArgs, std::int64_t>(table, "pick_all_matching", Sync, pick_all_matching);
  declare_read_only<index::list_pick_ids>(table, "pick_ids");
  declare_read_only<index::count_picked_videos>(table, "pick_video_count");
  declare_read_only<index::list_picked_records>(table, "list_picked");
  declare_read_only<index::list_picked_photo_ids>(table, "list_picked_ids");
  declare_library_command<NoArguments, void>(table, "clear_picks", Sync, clear_picks);
  declare_library_command<PhotoQueryArgs, Ids>(table, "list_filtered_ids", Sync,
                                               [](const index::LibraryDb& db, const PhotoQueryArgs& args) {
                                                 return index::list_filtered_photo_ids(db, photo_query(args));
                                               });
  declare_library_command<AmongArgs, std::vector<PhotoRow>>(table, "photos_among", Sync, photos_among);
  declare_library_command<IdsArgs, std::pair<std::int64_t, std::int64_t>>(
      table, "kind_counts", Sync,
      [](const index::LibraryDb& db, const IdsArgs& args) { return index::kind_counts_of_ids(db, args.ids); });
  declare_library_command<PositionsArgs, std::vector<PhotoRow>>(
      table, "photos_at", Sync, [](const index::LibraryDb& db, const PositionsArgs& args) {
        return index::photos_at_positions(db, photo_query(args.query), args.indexes);
      });
  declare_library_command<PositionArgs, std::optional<std::int64_t>>(
      table, "photo_position", Sync, [](const index::LibraryDb& db, const PositionArgs& args) {
        return index::photo_position_in_list(db, photo_query(args.query), args.id);
      });
}

}  // namespace moxel::app
