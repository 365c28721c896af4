// Browse filters: one setter per filter; an absent or null value clears it.
//
// These are the back end's half of the Browse filter. Kind, folder, dates and the map box travel
// with every listing call (`PhotoQuery`): the page changes them at no cost to anyone else. Tag,
// person, camera, picked or user tag, missing data, share state and found photos are set here and
// kept as the session's state: each is a set of ids worked out here (a person's faces, what a
// search found; camera and missing data a condition on the photo's row), often far more than a
// call could carry, and all are combined into one table of hits (index/filter_hits.cpp), or,
// where only conditions are set, into one condition the listing reads with the row. The
// listing sees them only as `search=true` (index/photo_filter.cpp), so the grid, the viewer,
// "Pick all" and the tools' working sets all meet the same combination.
#include <array>
#include <cstdint>
#include <span>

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

// The missing-place and share filters name their kind, one of a few words the page sends; the
// library keeps the word, and a word it has no condition for clears the filter as none does.
enum class MissingKind : std::uint8_t { Location };    // "location"
enum class ShareKind : std::uint8_t { New, Private };  // "new", "private"

std::span<const std::string_view> json_variants(MissingKind) {
  static constexpr std::array<std::string_view, 1> kNames{"location"};
  return kNames;
}
std::span<const std::string_view> json_variants(ShareKind) {
  static constexpr std::array<std::string_view, 2> kNames{"new", "private"};
  return kNames;
}

template <class Kind>
struct KindFilterArgs {
  std::optional<core::OpenWord<Kind>> kind;
  static constexpr auto json_fields() { return std::tuple{core::json_field("kind", &KindFilterArgs::kind)}; }

  std::optional<std::string> word() const {
    if (!kind) return std::nullopt;
    return kind->text();
  }
};

template <class Args, auto Member, auto Setter>
void declare_filter(CommandTable& table, std::string_view name) {
  declare_library_command<Args, void>(
      table, name, CommandClass::Sync,
      [](const index::LibraryDb& db, const Args& args) { return Setter(db, args.*Member); });
}

template <class Kind, auto Setter>
void declare_kind_filter(CommandTable& table, std::string_view name) {
  declare_library_command<KindFilterArgs<Kind>, void>(
      table, name, CommandClass::Sync,
      [](const index::LibraryDb& db, const KindFilterArgs<Kind>& args) { return Setter(db, args.word()); });
}

}  // namespace

void add_filter_commands(CommandTable& table) {
  declare_filter<AutoTagFilterArgs, &AutoTagFilterArgs::tag, index::set_tag_filter_db>(table, "set_tag_filter");
  declare_filter<PersonFilterArgs, &PersonFilterArgs::person, index::set_person_filter_db>(table, "set_person_filter");
  declare_filter<CameraFilterArgs, &CameraFilterArgs::camera, index::set_camera_filter_db>(table, "set_camera_filter");
  declare_kind_filter<MissingKind, index::set_missing_filter_db>(table, "set_missing_filter");
  declare_kind_filter<ShareKind, index::set_share_filter_db>(table, "set_share_filter");
}

}  // namespace moxel::app
