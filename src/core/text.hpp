// Unicode-aware text helpers shared by every check of user input. Texts are UTF-8; a byte sequence
// that is not valid UTF-8 counts as one character that is neither white space nor a letter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moxel::core {

// Drops white-space characters (Unicode White_Space) at both ends.
std::string_view trim_unicode_space(std::string_view text);
// The words of a text split at runs of white space; no empty words.
std::vector<std::string> split_unicode_words(std::string_view text);
// The words joined with single blanks.
std::string join_words(const std::vector<std::string>& words);
// The number of Unicode code points.
std::size_t code_point_count(std::string_view text);
// The first `n` characters (code points, not bytes); a shorter text whole.
std::string first_chars(std::string_view text, std::size_t n);
// True when some character is a control character (U+0000…U+001F, U+007F…U+009F).
bool has_control_character(std::string_view text);
// Full Unicode case mapping, language-neutral.
std::string to_lower_unicode(std::string_view text);
std::string to_upper_unicode(std::string_view text);
// ASCII-only case mapping; other bytes stay.
std::string to_lower_ascii(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool is_valid_utf8(std::string_view text);
// A copy with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
// Replaces every occurrence of `from` (not empty) with `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// An unsigned decimal: digits only, within 64 bits; none for anything else (blanks and signs
// included).
std::optional<std::uint64_t> parse_decimal(std::string_view text);
// The same as request headers write it: an optional "+" before the digits.
std::optional<std::uint64_t> parse_plus_decimal(std::string_view text);

// A byte count as people read it: "N bytes" below 1024, else in the first of KB, MB, GB and TB
// (steps of 1024) that brings it under 1024, TB at most, with one decimal ("1.5 KB").
std::string format_byte_size(std::uint64_t n);

}  // namespace moxel::core
