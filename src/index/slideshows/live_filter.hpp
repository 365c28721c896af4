// The saved filter of a live slideshow or a filter set: its stored text in the `filter` column of
// `slideshows` and `filter_sets`, and the photos it selects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bounds.hpp"
#include "core/core_error.hpp"
#include "core/json_forms.hpp"
#include "core/json_record.hpp"
#include "core/media_kind.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

// Every field may be absent; the empty filter selects the whole visible library. The command
// records carry the same object as the stored text.
struct LiveFilter {
  std::optional<std::int64_t> folder_id{};
  std::optional<core::MediaKind> kind{};
  std::optional<core::Bounds> bounds{};
  std::optional<std::int64_t> since{};  // kUndatedOnlySince: undated photos only
  std::optional<std::int64_t> until{};
  std::optional<std::string> tag{};  // an automatic tag
  std::optional<std::int64_t> person{};
  std::optional<std::string> camera{};         // a camera name, or "vendor:" and a vendor
  std::optional<std::string> utag{};           // a user tag
  std::optional<std::string> label{};          // shown, never selects
  std::optional<std::uint32_t> recent_days{};  // replaces `since` with "now minus these days" at each selection
  std::optional<std::string> set_name{};       // the filter set it belongs to, never selects
  friend bool operator==(const LiveFilter&, const LiveFilter&) = default;

  static constexpr std::string_view json_name = "LiveFilter";
  static constexpr bool json_defaulted = true;
  static constexpr auto json_fields() {
    using R = LiveFilter;
    return std::tuple{core::json_field("folder_id", &R::folder_id),
                      core::json_field("kind", &R::kind),
                      core::json_field("bounds", &R::bounds),
                      core::json_field("since", &R::since),
                      core::json_field("until", &R::until),
                      core::json_field("tag", &R::tag),
                      core::json_field("person", &R::person),
                      core::json_field("camera", &R::camera),
                      core::json_field("utag", &R::utag),
                      core::json_field("label", &R::label),
                      core::json_field("recent_days", &R::recent_days),
                      core::json_field("set_name", &R::set_name)};
  }
};

// The stored text: compact, all twelve keys in declared order, absent fields as null.
core::Result<std::string> live_filter_to_json(const LiveFilter& filter);
// Any key order; missing and null keys are absent, unknown keys skipped; a key given twice, a
// value of the wrong type or anything but one object refuses the text.
core::Result<LiveFilter> live_filter_from_json(std::string_view text);
// The reading of a stored column: none when it is NULL or cannot be read, as a damaged filter is
// never reported to the user.
std::optional<LiveFilter> stored_live_filter(const std::optional<std::string>& text);

// The ids of the present, visible, non-duplicate photos (never videos) the filter matches, newest
// first and undated last, at most `cap` of them when `cap` > 0. `now_s` (seconds since 1970)
// anchors `recent_days`. The caller holds the connection's lock: the camera condition refreshes
// the connection's `camera_norm` table just before the query reads it.
core::Result<std::vector<std::int64_t>> select_live_filter_photos(Connection& conn, const LiveFilter& filter,
                                                                  std::int64_t cap, std::int64_t now_s);

}  // namespace moxel::index
