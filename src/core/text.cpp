/*
 * Walks UTF-8 text character by character for trimming, splitting, counting and checking, and adds
 * case mapping, replacement and number helpers. The character walks go through next_char, which
 * moves a byte offset forward and reports an ill-formed sequence as a negative value; each caller
 * decides what that value means. Slices are cut at offsets it has stopped at, so they never split
 * a character. The trim returns a view into its argument, which must outlive the result.
 */
#include "core/text.hpp"

#include <limits>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/locid.h>

namespace moxel::core {

namespace {

// Reads the character at `pos` and moves past it; an invalid sequence yields a negative value.
UChar32 next_char(std::string_view text, std::size_t& pos) {
  // U8_NEXT works with int32_t offsets, so a text must be shorter than 2^31 bytes. It reads a byte
  // before checking the length, which is why every caller tests pos against the size first.
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  pos = static_cast<std::size_t>(i);
  return c;
}

bool is_space_at(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    // The step moves `next`, not `begin`, so the first character that is not white space stays in
    // the result.
    if (!is_space_at(next_char(text, next))) break;
    begin = next;
  }
  // Walk forward remembering where the last non-space character ended.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    UChar32 c = next_char(text, pos);
    // Inner spaces are kept because a later character moves the end past them: for "a b  " it goes
    // to 1, then 3, and stays there.
    if (!is_space_at(c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> split_unicode_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    // The offset before the step is where this character begins, and so where a word ends if the
    // character is white space.
    std::size_t here = pos;
    UChar32 c = next_char(text, pos);
    if (is_space_at(c)) {
      if (word_start != std::string_view::npos) {
        words.emplace_back(text.substr(word_start, here - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = here;
    }
  }
  // A word that reaches the end of the text has no space after it to close it in the loop.
  if (word_start != std::string_view::npos) words.emplace_back(text.substr(word_start));
  return words;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    next_char(text, pos);
    ++count;
  }
  return count;
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < text.size(); ++count) next_char(text, pos);
  return std::string(text.substr(0, pos));
}

bool has_control_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    UChar32 c = next_char(text, pos);
    // An ill-formed sequence is negative and falls into neither range, so it does not count as a
    // control character.
    if ((c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

std::string to_lower_unicode(std::string_view text) {
  // Most names are plain ASCII, whose full lower case is its ASCII lower case; ICU's round trip
  // through UTF-16 is kept for the rest.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return to_lower_ascii(text);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the system's language; Turkish rules, for one,
  // would turn "I" into a dotless i.
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string to_upper_unicode(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toUpper(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // ASCII, nearly all of a path, is valid as it is: eight bytes at a time without a high bit.
    std::uint64_t word = 0;
    if (text.size() - pos >= sizeof word) {
      std::memcpy(&word, text.data() + pos, sizeof word);
      // Each 0x80 tests the top bit of one byte, so the byte order of the machine does not matter.
      // A word that fails, or a rest of under eight bytes, is handled one character at a time
      // below.
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (next_char(text, pos) < 0) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t begin = pos;
    // One U+FFFD stands for each sequence next_char rejects, which may span more than one byte.
    if (next_char(bytes, pos) < 0) out += "\xEF\xBF\xBD";
    else out.append(bytes.substr(begin, pos - begin));
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // The search goes on behind the match, so inserted text is not searched again: replacing "aa"
    // by "b" in "aaa" gives "ba". An empty `from` would match at the same place for ever.
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<std::uint64_t> parse_plus_decimal(std::string_view text) {
  // Just one sign is dropped: "++5" still fails on its second plus, and "+" alone leaves an empty
  // text, which gives none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_decimal(text);
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. At
    // 1844674407370955161 a next digit of 5 still fits and gives the largest 64-bit value; a 6 is
    // refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string format_byte_size(std::uint64_t n) {
  if (n < 1024) return std::to_string(n) + " bytes";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  double x = static_cast<double>(n) / 1024.0;
  std::size_t unit = 0;
  // 1536 bytes start at 1.5 and stay KB; 1048576 start at 1024.0 and become 1.0 MB. The limit on
  // `unit` keeps the index inside the table, so 2048 TB is shown as such.
  while (x >= 1024.0 && unit < 3) {
    x /= 1024.0;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", x, kUnits[unit]);
  return text;
}

}  // namespace moxel::core
