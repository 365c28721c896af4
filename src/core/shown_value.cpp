#include "core/shown_value.hpp"

namespace moxel::core {

namespace {

// A UTF-8 continuation byte, 10xxxxxx: the bytes that do not begin a character.
bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string shown_value(std::string_view value) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (continues_character(value[i])) continue;
    if (characters == kShownValueCharacters) return std::string(value.substr(0, i)) + "…";
    ++characters;
  }
  return std::string(value);
}

}  // namespace moxel::core
