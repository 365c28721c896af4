/*
 * Reduces typed tag text to one canonical form, and turns a browse filter into text and back
 * without normalising its tag again.
 */
#include "core/user_tags.hpp"

#include "core/text.hpp"

namespace moxel::core {

std::optional<std::string> normalize_user_tag(std::string_view text) {
  std::string_view trimmed = trim_unicode_space(text);
  // Drops a single "#" only: "# sea  side" ends as "sea side", "##sea" as "#sea".
  if (trimmed.starts_with('#')) trimmed.remove_prefix(1);
  std::string tag = join_words(split_unicode_words(trimmed));
  if (tag.empty() || code_point_count(tag) > 60) return std::nullopt;
  return tag;
}

std::string utag_filter_value(const UserTagFilter& filter) {
  return filter.kind == UserTagFilter::Kind::Picked ? std::string("picked") : "tag:" + filter.tag;
}

std::optional<UserTagFilter> parse_utag_filter_value(std::string_view text) {
  if (text == "picked") return UserTagFilter::picked();
  if (text.starts_with("tag:") && text.size() > 4) return UserTagFilter::with_tag(std::string(text.substr(4)));
  return std::nullopt;
}

}  // namespace moxel::core
