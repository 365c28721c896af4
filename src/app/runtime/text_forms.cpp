/*
 * Parses colours and comma-separated numbers out of text and sorts pictures by their longer side.
 * Bad input comes back as a value: a colour fails with an error that quotes the text, a list piece
 * gives an empty inner optional. Nothing is kept between calls, so whoever walks a list holds the
 * position.
 */
#include "app/runtime/text_forms.hpp"

#include <algorithm>
#include <charconv>

#include "core/text.hpp"
#include "core/shown_value.hpp"

namespace moxel::app {

namespace {

constexpr std::uint32_t kLargeSide = 1800;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string normalise_separators(const std::filesystem::path& path) { return path.native(); }

core::Result<std::array<std::uint8_t, 3>> parse_hex_colour(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  std::array<std::uint8_t, 3> rgb{};
  bool valid = digits.size() == 6;
  for (std::size_t i = 0; valid && i < 3; ++i) {
    int high = hex_value(digits[2 * i]);
    int low = hex_value(digits[2 * i + 1]);
    valid = high >= 0 && low >= 0;
    // "1a" gives 1 * 16 + 10 = 26, and "ff" gives 255, the most a byte holds.
    if (valid) rgb[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  if (!valid)
    return core::CoreError::invalid("\"" + core::shown_value(text) +
                                    "\" is not a colour (it should look like #rrggbb).");
  return rgb;
}

std::optional<std::optional<std::int64_t>> parse_number_list_item(std::string_view text, std::size_t& pos) {
  if (pos > text.size()) return std::nullopt;
  std::size_t end = text.find(',', pos);
  if (end == std::string_view::npos) end = text.size();
  std::string_view piece = core::trim_unicode_space(text.substr(pos, end - pos));
  // Goes one past the comma, so "5," still yields its empty last piece: `pos` becomes 2, the
  // text's size, then 3, which ends the list.
  pos = end + 1;
  if (!piece.empty() && piece.front() == '+') {
    piece.remove_prefix(1);
    // std::from_chars takes no leading plus, so one is dropped above; without this test "+-5"
    // would then read as -5.
    if (!piece.empty() && piece.front() == '-') return std::optional<std::int64_t>();
  }
  std::int64_t value = 0;
  auto [last, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (piece.empty() || ec != std::errc() || last != piece.data() + piece.size()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(value);
}

bool is_large_picture(std::uint32_t width, std::uint32_t height) { return std::max(width, height) >= kLargeSide; }

bool is_large_landscape(std::uint32_t width, std::uint32_t height) {
  return width >= height && is_large_picture(width, height);
}

}  // namespace moxel::app
