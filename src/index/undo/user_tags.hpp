// The user's own tags on photos (and on paths not in the library yet), their counts and lists,
// and the user-tag browse filter that follows them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "core/json_record.hpp"
#include "core/user_tags.hpp"
#include "index/library_db.hpp"
#include "index/photo_rows.hpp"

namespace moxel::index {

struct UserTagCount {
  std::string name;
  std::int64_t count = 0;
  friend bool operator==(const UserTagCount&, const UserTagCount&) = default;

  static constexpr std::string_view json_name = "UserTagCount";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("name", &UserTagCount::name), core::json_field("count", &UserTagCount::count)};
  }
};

struct TagUsage {
  std::string name;
  std::int64_t on = 0;
  friend bool operator==(const TagUsage&, const TagUsage&) = default;

  static constexpr std::string_view json_name = "TagUsage";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("name", &TagUsage::name), core::json_field("on", &TagUsage::on)};
  }
};

// Answers the tag as stored (an existing spelling wins over the one typed).
core::Result<std::string> add_user_tag(const LibraryDb& db, const std::vector<std::int64_t>& ids, std::string_view tag);
core::Result<std::string> add_user_tag_by_path(const LibraryDb& db, std::string_view path, std::string_view tag);
core::Status remove_user_tag(const LibraryDb& db, const std::vector<std::int64_t>& ids, std::string_view tag);
core::Result<std::vector<UserTagCount>> user_tag_counts(const LibraryDb& db);
core::Result<std::vector<TagUsage>> user_tags_in_selection(const LibraryDb& db, const std::vector<std::int64_t>& ids);
core::Result<std::vector<std::int64_t>> ids_with_user_tag(const LibraryDb& db, std::string_view tag);
core::Result<std::vector<PhotoRow>> photos_with_user_tag(const LibraryDb& db, std::string_view tag);

// The filter: none clears it.
core::Status set_utag_filter(const LibraryDb& db, const std::optional<core::UserTagFilter>& choice);
// The stored value; a tag no visible photo carries any more is dropped by this read.
core::Result<std::optional<std::string>> current_utag_filter(const LibraryDb& db);

}  // namespace moxel::index
