// The canonical text of the user's own tags, and the text form of the user-tag browse filter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace moxel::core {

// Trimmed, one leading "#" dropped, inner white space folded to single blanks, 1 to 60 characters;
// none when the text is no acceptable tag.
std::optional<std::string> normalize_user_tag(std::string_view text);

// The picked photos, or the photos carrying one tag.
struct UserTagFilter {
  enum class Kind { Picked, Tag };
  Kind kind = Kind::Picked;
  std::string tag;  // only for Kind::Tag

  static UserTagFilter picked() { return {Kind::Picked, {}}; }
  static UserTagFilter with_tag(std::string tag) { return {Kind::Tag, std::move(tag)}; }
  friend bool operator==(const UserTagFilter&, const UserTagFilter&) = default;
};

// "picked", or "tag:" followed by the tag.
std::string utag_filter_value(const UserTagFilter& filter);
std::optional<UserTagFilter> parse_utag_filter_value(std::string_view text);

}  // namespace moxel::core
