// Browse filters: one setter per filter; an absent or null value clears it.
#include "app/runtime/state_services.hpp"
#include "app/runtime/state_command.hpp"
#include "index/filter_hits.hpp"

namespace moxel::app {

namespace {

struct AutoTagFilterArgs {
  std::optional<std::string> tag;
  static constexpr auto json_fields() { return std::tuple{core::json_field("tag", &AutoTagFilterArgs::tag)}; }
};

struct PersonFilterArgs {
  std::optional<std::int64_t> person;
  static constexpr auto json_fields() { return std::tuple{core::json_field("person", &PersonFilterArgs::person)}; }
};

struct CameraFilterArgs {
  std::optional<std::string> camera;
  static constexpr auto json_fields() { return std::tuple{core::json_field("camera", &CameraFilterArgs::camera)}; }
};

// The missing-place and share filters name their kind.
struct KindFilterArgs {
  std::optional<std::string> kind;
  static constexpr auto json_fields() { return std::tuple{core::json_field("kind", &KindFilterArgs::kind)}; }
};

template <class Args, auto Member, auto Setter>
void declare_filter(CommandTable& table, std::string_view name) {
  declare_library_command<Args, void>(
      table, name, CommandClass::Sync,
      [](const index::LibraryDb& db, const Args& args) { return Setter(db, args.*Member); });
}

}  // namespace

void add_filter_commands(CommandTable& table) {
  declare_filter<AutoTagFilterArgs, &AutoTagFilterArgs::tag, index::set_tag_filter_db>(table, "set_tag_filter");
  declare_filter<PersonFilterArgs, &PersonFilterArgs::person, index::set_person_filter_db>(table, "set_person_filter");
  declare_filter<CameraFilterArgs, &CameraFilterArgs::camera, index::set_camera_filter_db>(table, "set_camera_filter");
  declare_filter<KindFilterArgs, &KindFilterArgs::kind, index::set_missing_filter_db>(table, "set_missing_filter");
  declare_filter<KindFilterArgs, &KindFilterArgs::kind, index::set_share_filter_db>(table, "set_share_filter");
}

}  // namespace moxel::app
