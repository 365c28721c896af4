// Small text forms several features share: path keys, colours, number lists
// and picture sizes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_error.hpp"

namespace moxel::app {

// The key under which the program remembers a path it wrote: the path's own bytes. On Linux
// names differ by case and "\" is a character of a name, so no folding may join two files.
std::string normalise_separators(const std::filesystem::path& path);

// "#rrggbb" or "rrggbb" as red, green, blue.
core::Result<std::array<std::uint8_t, 3>> parse_hex_colour(std::string_view text);

// One step over a comma-separated list: reads the piece at `pos` (white space trimmed) and moves
// `pos` past it. No value when the list has ended; an inner nullopt for a piece that is no
// signed 64-bit number.
std::optional<std::optional<std::int64_t>> parse_number_list_item(std::string_view text, std::size_t& pos);

// The daily photo wants big pictures: the longer side at least 1800 pixels.
bool is_large_picture(std::uint32_t width, std::uint32_t height);
bool is_large_landscape(std::uint32_t width, std::uint32_t height);

}  // namespace moxel::app
