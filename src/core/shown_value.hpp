// A value the user sent, as an error sentence quotes it back: a sentence that names a megabyte of
// text would fill the notice it is shown in and say nothing more.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace moxel::core {

// How many characters of a value a sentence shows.
inline constexpr std::size_t kShownValueCharacters = 80;

// The value whole while it is at most kShownValueCharacters characters, else its first ones and
// "…". Cut between UTF-8 characters, never inside one.
std::string shown_value(std::string_view value);

}  // namespace moxel::core
