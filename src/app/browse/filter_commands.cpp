// Browse filters: one setter per filter.
#include "app/runtime/shared_services.hpp"
#include "app/runtime/command_input.hpp"
#include "index/filter_hits.hpp"

namespace moxel::app {

namespace {

template <class T, core::Status (*Setter)(const index::LibraryDb&, const std::optional<T>&)>
CommandAnswer set_filter(const CommandCall& call, const Services& slot, std::string_view key) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::optional<T> value;
  in.optional(key, value);
  if (in.failed()) return in.failure();
  return answer_status(Setter(*state->library, value));
}

core::Status set_person(const index::LibraryDb& db, const std::optional<std::int64_t>& person) {
  return index::set_person_filter_db(db, person);
}

}  // namespace

void add_filter_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("set_tag_filter", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return set_filter<std::string, index::set_tag_filter_db>(c, s, "tag");
  });
  table.add("set_person_filter", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return set_filter<std::int64_t, set_person>(c, s, "person");
  });
  table.add("set_camera_filter", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return set_filter<std::string, index::set_camera_filter_db>(c, s, "camera");
  });
  table.add("set_missing_filter", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return set_filter<std::string, index::set_missing_filter_db>(c, s, "kind");
  });
  table.add("set_share_filter", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return set_filter<std::string, index::set_share_filter_db>(c, s, "kind");
  });
}

}  // namespace moxel::app
