// Picks and the id lists the tools work on: picking one, many or the whole view (each one undo
// step), the picks in their two orders, the records of an id list and positions in the view.
#include <limits>

#include "app/runtime/shared_services.hpp"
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

CommandAnswer pick_all_matching(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  auto query = read_photo_query(in);
  if (in.failed()) return in.failure();
  const auto& db = *state->library;
  auto ids = index::list_filtered_photo_ids(db, query);
  if (!ids) return answer_error(ids.error());
  const std::int64_t n = count_of(*ids);
  auto picked = index::with_undo(db, index::label_pick_many(n), false,
                                 [&] { return index::pick_photos(db, *ids, pick_clock()); });
  if (!picked) return answer_error(picked.error());
  return answer_value(n);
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

core::Status pick_photo(const SharedServices& state, const PickArgs& args) {
  const auto& db = *state.library;
  // Picking one photo is frequent: its step is kept without a notice.
  return index::with_undo(db, index::label_pick_photo(args.picked), true,
                          [&] { return index::set_pick(db, args.id, args.picked, pick_clock()); });
}

core::Status pick_many(const SharedServices& state, const IdsArgs& args) {
  const auto& db = *state.library;
  return index::with_undo(db, index::label_pick_many(count_of(args.ids)), false,
                          [&] { return index::pick_photos(db, args.ids, pick_clock()); });
}

core::Status clear_picks(const SharedServices& state, NoArguments) {
  const auto& db = *state.library;
  MOXEL_ASSIGN_OR_RETURN(auto present, index::list_pick_ids(db));
  return index::with_undo(db, index::label_clear_picks(count_of(present)), false,
                          [&] { return index::clear_all_picks(db); });
}

auto photos_among(const SharedServices& state, const AmongArgs& args) {
  // No list is longer than the largest signed count, so a larger limit limits nothing.
  const auto capped =
      static_cast<std::int64_t>(std::min<std::uint64_t>(args.limit, std::numeric_limits<std::int64_t>::max()));
  return index::photos_among_ids(*state.library, args.ids, args.photos_only, capped);
}

// A command that only reads the library and takes no argument, answering what the read gives.
template <auto Read>
void declare_read_only(CommandTable& table, std::string_view name) {
  using Answer = ResultValue<std::invoke_result_t<decltype(Read), const index::LibraryDb&>>;
  declare_state_command<NoArguments, Answer>(
      table, name, CommandClass::Sync, [](const SharedServices& state, NoArguments) { return Read(*state.library); });
}

CommandAnswer list_filtered_ids(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  auto query = read_photo_query(in);
  if (in.failed()) return in.failure();
  return answer_result(index::list_filtered_photo_ids(*state->library, query));
}

CommandAnswer photos_at(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  Ids indexes;
  in.required("indexes", indexes);
  auto query = read_photo_query(in);
  if (in.failed()) return in.failure();
  return answer_result(index::photos_at_positions(*state->library, query, indexes));
}

CommandAnswer photo_position(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  in.required("id", id);
  auto query = read_photo_query(in);
  if (in.failed()) return in.failure();
  return answer_result(index::photo_position_in_list(*state->library, query, id));
}

}  // namespace

void add_pick_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  declare_state_command<PickArgs, void>(table, "pick_photo", Sync, pick_photo);
  declare_state_command<IdsArgs, void>(table, "pick_many", Sync, pick_many);
  table.add("pick_all_matching", Sync, ReadsState, pick_all_matching);
  declare_read_only<index::list_pick_ids>(table, "pick_ids");
  declare_read_only<index::count_picked_videos>(table, "pick_video_count");
  declare_read_only<index::list_picked_records>(table, "list_picked");
  declare_read_only<index::list_picked_photo_ids>(table, "list_picked_ids");
  declare_state_command<NoArguments, void>(table, "clear_picks", Sync, clear_picks);
  table.add("list_filtered_ids", Sync, ReadsState, list_filtered_ids);
  declare_state_command<AmongArgs, std::vector<PhotoRow>>(table, "photos_among", Sync, photos_among);
  declare_state_command<IdsArgs, std::pair<std::int64_t, std::int64_t>>(
      table, "kind_counts", Sync, [](const SharedServices& state, const IdsArgs& args) {
        return index::kind_counts_of_ids(*state.library, args.ids);
      });
  table.add("photos_at", Sync, ReadsState, photos_at);
  table.add("photo_position", Sync, ReadsState, photo_position);
}

}  // namespace moxel::app
