// The JSON forms of core's own types. They sit in core's namespace so that the field readers and
// writers, which are templates of core, find them by argument-dependent lookup from any module.
#pragma once
#include <span>
#include <string_view>

#include "core/bounds.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/media_kind.hpp"

namespace moxel::core {
std::span<const std::string_view> json_variants(MediaKind);
}  // namespace moxel::core
