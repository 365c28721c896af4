// Picks and the id lists the tools work on: picking one, many or the whole view (each one undo
// step), the picks in their two orders, the records of an id list and positions in the view.
#include <limits>

#include "app/runtime/shared_services.hpp"
#include "app/browse/shared_query.hpp"
#include "app/runtime/command_input.hpp"
#include "app/browse/photo_query_args.hpp"
#include "core/clock.hpp"
#include "index/photo_listings.hpp"
#include "index/picks.hpp"
#include "index/undo/undo_recording.hpp"

namespace moxel::app {

namespace {

using Ids = std::vector<std::int64_t>;

const core::Clock& pick_clock() {
  static const core::SystemClock clock;
  return clock;
}

CommandAnswer pick_photo(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  bool picked = false;
  in.required("id", id).required("picked", picked);
  if (in.failed()) return in.failure();
  const auto& db = *state->library;
  // Picking one photo is frequent: its step is kept without a notice.
  return answer_status(index::with_undo(db, index::label_pick_photo(picked), true,
                                        [&] { return index::set_pick(db, id, picked, pick_clock()); }));
}

CommandAnswer pick_many(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  Ids ids;
  in.required("ids", ids);
  if (in.failed()) return in.failure();
  const auto& db = *state->library;
  return answer_status(index::with_undo(db, index::label_pick_many(count_of(ids)), false,
                                        [&] { return index::pick_photos(db, ids, pick_clock()); }));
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

CommandAnswer clear_picks(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  const auto& db = *state->library;
  auto present = index::list_pick_ids(db);
  if (!present) return answer_error(present.error());
  return answer_status(index::with_undo(db, index::label_clear_picks(count_of(*present)), false,
                                        [&] { return index::clear_all_picks(db); }));
}

// The commands that only read the library and take no argument.
template <auto Read>
CommandAnswer read_only(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return answer_result(Read(*state->library));
}

CommandAnswer list_filtered_ids(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  auto query = read_photo_query(in);
  if (in.failed()) return in.failure();
  return answer_result(index::list_filtered_photo_ids(*state->library, query));
}

CommandAnswer photos_among(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  Ids ids;
  bool photos_only = false;
  std::uint64_t limit = 0;
  in.required("ids", ids).required("photosOnly", photos_only).required("limit", limit);
  if (in.failed()) return in.failure();
  // No list is longer than the largest signed count, so a larger limit limits nothing.
  const auto capped =
      static_cast<std::int64_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max()));
  return answer_result(index::photos_among_ids(*state->library, ids, photos_only, capped));
}

CommandAnswer kind_counts(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  Ids ids;
  in.required("ids", ids);
  if (in.failed()) return in.failure();
  return answer_result(index::kind_counts_of_ids(*state->library, ids));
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
  table.add("pick_photo", Sync, ReadsState, pick_photo);
  table.add("pick_many", Sync, ReadsState, pick_many);
  table.add("pick_all_matching", Sync, ReadsState, pick_all_matching);
  table.add("pick_ids", Sync, ReadsState, read_only<index::list_pick_ids>);
  table.add("pick_video_count", Sync, ReadsState, read_only<index::count_picked_videos>);
  table.add("list_picked", Sync, ReadsState, read_only<index::list_picked_records>);
  table.add("list_picked_ids", Sync, ReadsState, read_only<index::list_picked_photo_ids>);
  table.add("clear_picks", Sync, ReadsState, clear_picks);
  table.add("list_filtered_ids", Sync, ReadsState, list_filtered_ids);
  table.add("photos_among", Sync, ReadsState, photos_among);
  table.add("kind_counts", Sync, ReadsState, kind_counts);
  table.add("photos_at", Sync, ReadsState, photos_at);
  table.add("photo_position", Sync, ReadsState, photo_position);
}

}  // namespace moxel::app
