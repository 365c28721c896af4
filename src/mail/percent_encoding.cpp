/*
 * Escapes text byte by byte into plain ASCII; both public functions share one loop and differ only
 * in whether "~" stays as it is.
 */
#include "mail/percent_encoding.hpp"

namespace moxel::mail {

namespace {

bool is_alnum_ascii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string percent_encode(std::string_view text, std::string_view kept_marks) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, because a negative char would give a negative index below: byte 0xC3 splits into
    // 0xC and 0x3 and is written "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (is_alnum_ascii(byte) || kept_marks.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    }
  }
  return out;
}

}  // namespace

std::string percent_encode_url(std::string_view text) { return percent_encode(text, "-._~"); }

std::string percent_encode_mime(std::string_view text) { return percent_encode(text, "-._"); }

}  // namespace moxel::mail
