/*
 * Turns what a user typed, and file names, into pieces that may stand in mail headers. Fallible
 * checks return a `core::Result` or `core::Status` whose message is written for the user, while
 * the name and type helpers always give some usable string. The recipients path runs from
 * `split_address_list` through the separator and address helpers above it. Attachment names pass
 * through `sanitize_name_part` and are then made unique against a set that the caller keeps for
 * the whole message. Nothing here holds state between calls.
 */
#include "mail/mail_texts.hpp"

#include <array>
#include <cstdio>

#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "core/text_checks.hpp"
#include "core/shown_value.hpp"

namespace moxel::mail {

namespace {

// The byte length of a separator (comma, semicolon or Unicode white space) at the text's start,
// or 0.
std::size_t separator_length(std::string_view s) {
  // Reading past the end gives 0, which no test below accepts, so a text cut off in the middle of
  // a multi-byte separator yields 0 instead of an overrun.
  const auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned c = b(0);
  if (c == ',' || c == ';' || c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
    return 3;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

bool is_typed_address(std::string_view piece) {
  static constexpr std::string_view kSpecials = "<>()[]\\\":,;";
  if (piece.size() > 254) return false;
  for (const char ch : piece) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7E || kSpecials.find(ch) != std::string_view::npos) return false;
  }
  const auto at = piece.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = piece.substr(at + 1);
  if (domain.empty() || domain.find('.') == std::string_view::npos || domain.front() == '.' ||
      domain.find('@') != std::string_view::npos) {
    return false;
  }
  return piece.back() != '.';
}

// The first `count` characters of a UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    // Steps over a lead byte and then its continuation bytes (10xxxxxx), so the cut never falls
    // inside a character. Characters are code points here: an accent stored as its own code point
    // counts separately.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace

// One bad piece fails the whole list, so no partial list comes back. An empty text, or one of
// separators alone, gives an empty list and no error; a caller that needs a recipient must test
// for that.
core::Result<std::vector<std::string>> split_address_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const auto sep = separator_length(text.substr(i)); sep > 0) {
      i += sep;
      continue;
    }
    // Going byte by byte is sound in UTF-8, since each separator starts with an ASCII or lead byte
    // and so cannot match in the middle of another character.
    std::size_t end = i;
    while (end < text.size() && separator_length(text.substr(end)) == 0) ++end;
    const std::string_view piece = text.substr(i, end - i);
    i = end;
    if (!is_typed_address(piece)) {
      return core::CoreError::invalid("\u201C" + core::shown_value(piece) + "\u201D is not an email address.");
    }
    bool seen = false;
    for (const auto& kept : out) seen = seen || core::equals_ignoring_ascii_case(kept, piece);
    if (!seen) out.emplace_back(piece);
  }
  return out;
}

std::string encode_header_text(std::string_view text) {
  bool plain = true;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // A quote or backslash also forces encoding, because mime.cpp puts the result between double
    // quotes without escaping it. Control bytes are encoded too, so a line break cannot end the
    // header early. For example "é" (C3 A9) becomes "=?UTF-8?B?w6k=?=".
    plain = plain && c >= 0x20 && c <= 0x7E && ch != '\\' && ch != '"';
  }
  if (plain) return std::string(text);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return "=?UTF-8?B?" + core::base64_encode({bytes, text.size()}) + "?=";
}

core::Result<std::string> check_subject(std::string_view subject) {
  auto checked = core::check_single_line(subject, 200, "subject");
  if (!checked) return core::CoreError::invalid("The subject is too long or contains line breaks.");
  // Tests the text the check returned, not the argument, and that same text is handed back;
  // callers should go on with the result.
  if (checked->empty()) return core::CoreError::invalid("Please give the email a subject.");
  return std::move(*checked);
}

core::Result<std::string> clean_message_text(std::string_view text) {
  // CR LF must go first; replacing lone CRs first would turn each CR LF into two line ends.
  // "a\r\nb\rc" becomes "a\nb\nc", and the limit below then counts each line end as one character.
  std::string cleaned = core::replace_all(core::replace_all(text, "\r\n", "\n"), "\r", "\n");
  if (core::code_point_count(cleaned) > 5000) {
    return core::CoreError::invalid("The message is longer than 5,000 characters.");
  }
  // LF and tab are allowed in a message, so they are taken out of a throwaway copy before the
  // test; the returned text still has them.
  if (core::has_control_character(core::replace_all(core::replace_all(cleaned, "\n", ""), "\t", ""))) {
    return core::CoreError::invalid("The message contains characters that cannot be sent.");
  }
  return cleaned;
}

core::Status check_header_text(std::string_view text) {
  if (core::has_control_character(text)) {
    return core::CoreError::invalid("The email contains characters that cannot be sent.");
  }
  return {};
}

std::string sanitize_name_part(std::string_view text) {
  static constexpr std::string_view kUnsafe = "\\/:*?\"<>|";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Takes a whole character at a time, so a control character of two bytes is seen as one and
    // replaced by a single "_". "a/b:c" becomes "a_b_c".
    std::size_t len = 1;
    while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
    const std::string_view ch = text.substr(i, len);
    const bool unsafe = (len == 1 && kUnsafe.find(ch[0]) != std::string_view::npos) || core::has_control_character(ch);
    out += unsafe ? std::string_view("_") : ch;
    i += len;
  }
  return out;
}

std::string unique_attachment_name(std::string_view name, std::optional<std::string_view> extension,
                                   std::set<std::string>& used) {
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string_view base_part = name;
  std::string_view own_extension;
  bool has_own_extension = false;
  // A dot at the very start marks no extension: ".jpg" is all stem and ends up as "jpg" once
  // leading dots are dropped.
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) {
    base_part = name.substr(0, dot);
    own_extension = name.substr(dot + 1);
    has_own_extension = true;
  }
  std::string base = sanitize_name_part(base_part);
  // A stem of dots alone is erased completely and falls to the "attachment" default below.
  base.erase(0, base.find_first_not_of('.') == std::string::npos ? base.size() : base.find_first_not_of('.'));
  base = std::string(core::trim_unicode_space(base));
  if (base.empty()) base = "attachment";
  // Only the stem is shortened, so the extension survives a long name.
  base = std::string(first_characters(base, 100));
  // A given extension replaces the name's own: "IMG_1.HEIC" with "jpg" becomes "IMG_1.jpg". An
  // empty one leaves the name without a dot.
  const std::string ext = extension ? sanitize_name_part(*extension)
                                    : (has_own_extension ? sanitize_name_part(own_extension) : std::string());
  const auto with_extension = [&](const std::string& stem) { return ext.empty() ? stem : stem + "." + ext; };
  std::string candidate = with_extension(base);
  // `used` must hold lower-case names, as the insert below stores them, or a clash goes unnoticed.
  // Each try starts again from `base`: with "a.jpg" taken, "A.jpg" becomes "A (2).jpg", then "A
  // (3).jpg".
  for (int n = 2; used.contains(core::to_lower_unicode(candidate)); ++n) {
    candidate = with_extension(base + " (" + std::to_string(n) + ")");
  }
  used.insert(core::to_lower_unicode(candidate));
  return candidate;
}

// Not interchangeable with `draft_content_type`: here m4v is "video/x-m4v", and a name without a
// dot, or with its only dot in front, gets the general binary type.
std::string attachment_content_type(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const std::string ext = core::to_lower_ascii(file_name.substr(dot + 1));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"webp", "image/webp"},
      {"heic", "image/heic"},
      {"heif", "image/heif"},
      {"mov", "video/quicktime"},
      {"m4v", "video/x-m4v"},
      {"mp4", "video/mp4"},
  }};
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

core::Status check_mail_size(std::uint64_t bytes, std::uint32_t limit_mb) {
  // Base64 makes 4 characters of 3 bytes, and 2048 is added on top for the rest of the message.
  // With a limit of 25 MB, 19,659,264 bytes give 26,212,352 + 2048 = 26,214,400, exactly the
  // limit, which still passes.
  const std::uint64_t estimate = bytes / 3 * 4 + (bytes % 3) * 4 / 3 + 2048;
  // The cast comes before the multiplication because in 32 bits the product would wrap from 4096
  // MB on.
  if (estimate > static_cast<std::uint64_t>(limit_mb) * 1048576u) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(estimate) / 1048576.0);
    return core::CoreError::invalid("This email would be about " + std::string(text) + " MB, more than the " +
                                    std::to_string(limit_mb) +
                                    " MB your mail provider allows. Choose a smaller size or fewer items.");
  }
  return {};
}

}  // namespace moxel::mail
