// The records that many photo queries share: the media kind and sort order, the map box, and the
// library item and folder rows.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/bounds.hpp"
#include "core/json_forms.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/media_kind.hpp"
#include "index/library_folders.hpp"
#include "index/photo_filter.hpp"
#include "index/photo_rows.hpp"

// The library database's rows are the records; their JSON forms sit in the index's namespace so
// that the writers find them by argument-dependent lookup.
namespace moxel::index {
std::span<const std::string_view> json_variants(SortOrder);
}  // namespace moxel::index

namespace moxel::app {

using index::FolderInfo;
using index::FolderRow;
using index::PhotoRow;
using index::SortOrder;

}  // namespace moxel::app
