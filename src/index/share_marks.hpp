// The share marks of `photos`.share and the one condition for photos waiting for the master copy.
#pragma once

#include <cstdint>
#include <string_view>

namespace moxel::index {

inline constexpr std::int64_t SHARE_NONE = 0;
inline constexpr std::int64_t SHARE_PRIVATE = 3;
inline constexpr std::int64_t SHARE_IN_MASTER = 4;

inline constexpr std::string_view WAITING_FOR_MASTER_SQL =
    "share = 0 AND folder_id IN (SELECT id FROM folders WHERE feeds_master = 1) AND EXISTS (SELECT 1 FROM settings "
    "WHERE key = 'master_folder')";

}  // namespace moxel::index
