// Browse filters: one setter per filter, and the report of the filters in force.
#include "app/dispatch/command_dispatch.hpp"
#include "app/dispatch/command_frame.hpp"
#include "app/records/library_records.hpp"
#include "index/filter_hits.hpp"
#include "index/undo/user_tags.hpp"

namespace moxel::app::dispatch {

namespace {

// The setter is a template argument, so each filter gets its own function with the setter and
// value type fixed at compile time. A call without the key leaves the value empty, and that empty
// optional is still passed to the setter.
template <class T, core::Status (*Setter)(const index::LibraryDb&, const std::optional<T>&)>
CommandAnswer set_filter(const CommandCall& call, const AppStateSlot& slot, std::string_view key) {
  CommandInput in(call, slot);
  // The library is reached through the state only after the failed() check below, which covers
  // both the state and the argument.
  auto state = in.state();
  std::optional<T> value;
  in.optional(key, value);
  if (in.failed()) return in.failure();
  return answer_status(Setter(*state->library, value));
}

// A template argument must match the setter type of set_filter exactly, with no conversion of
// parameters or result, and this function has that type.
core::Status set_person(const index::LibraryDb& db, const std::optional<std::int64_t>& person) {
  return index::set_person_filter_db(db, person);
}

// Gathers the report from five reads of the index. The first one that fails ends it with that
// error, so a partly filled report is never returned.
core::Result<records::ActiveFilters> read_filters_in_force(const index::LibraryDb& db) {
  auto held = index::read_active_filters(db);
  if (!held) return held.error();
  // The values are given by position, so tag, person and camera must stay in this order in
  // ActiveFilters.
  records::ActiveFilters out{held->tag, held->person, held->camera};
  auto utag = index::current_utag_filter(db);
  if (!utag) return utag.error();
  out.utag = *utag;
  auto missing = index::missing_filter_value(db);
  if (!missing) return missing.error();
  out.missing = *missing;
  auto share = index::share_filter_value(db);
  if (!share) return share.error();
  out.share = *share;
  auto find = index::text_filter_active(db);
  if (!find) return find.error();
  out.find = *find;
  return out;
}

CommandAnswer active_filters(const CommandCall& call, const AppStateSlot& slot) {
  CommandInput in(call, slot);
  auto state = in.state();
  if (in.failed()) return in.failure();
  return answer_result(read_filters_in_force(*state->library));
}

}  // namespace

// Each lambda fixes the value type, the setter and the JSON key of one filter. The key is what the
// caller must send, and it is not always the filter's name: the missing and share filters both
// read "kind".
void add_filter_commands(WrapperTable& table) {
  table.emplace("set_tag_filter", [](const CommandCall& c, const AppStateSlot& s) {
    return set_filter<std::string, index::set_tag_filter_db>(c, s, "tag");
  });
  // With {"person": 7} the value 7 goes through set_person to the index; with {} an empty optional
  // goes the same way.
  table.emplace("set_person_filter", [](const CommandCall& c, const AppStateSlot& s) {
    return set_filter<std::int64_t, set_person>(c, s, "person");
  });
  table.emplace("set_camera_filter", [](const CommandCall& c, const AppStateSlot& s) {
    return set_filter<std::string, index::set_camera_filter_db>(c, s, "camera");
  });
  table.emplace("set_missing_filter", [](const CommandCall& c, const AppStateSlot& s) {
    return set_filter<std::string, index::set_missing_filter_db>(c, s, "kind");
  });
  table.emplace("set_share_filter", [](const CommandCall& c, const AppStateSlot& s) {
    return set_filter<std::string, index::set_share_filter_db>(c, s, "kind");
  });
  table.emplace("active_filters", active_filters);
}

}  // namespace moxel::app::dispatch
