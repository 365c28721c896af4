#include "core/json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "core/text.hpp"

namespace moxel::core {

namespace {

// Room for any number `format_shortest` writes (a sign, 17 digits, "0." and four zeros before
// them, or a point, "e" and a three-digit exponent with its sign), and for the forms it starts from.
constexpr std::size_t kNumberRoom = 32;

// Lays out the shortest digits of a value the way the front end's own parser writes them:
// plain decimals for magnitudes from 1e-5 up to 1e16, exponent notation outside ("1e16",
// "1.5e-7"), and ".0" on whole values. Writes into `out` (kNumberRoom characters) and returns
// the end: an answer of a million points formats two million numbers, none of them through
// an allocation.
template <class F>
char* format_shortest(F value, char* out) {
  // Inside the plain range the shortest fixed form is the text itself. Its digits are those of
  // the shortest form: a value below 1e-5 (or 1e16) has no shortest digits at or above it.
  const F magnitude = std::fabs(value);
  if (magnitude >= F(1e-5) && magnitude < F(1e16)) {
    char* end = std::to_chars(out, out + kNumberRoom, value, std::chars_format::fixed).ptr;
    if (std::find(out, end, '.') == end) end = std::copy_n(".0", 2, end);
    return end;
  }
  if (value == 0) return std::copy_n(std::signbit(value) ? "-0.0" : "0.0", std::signbit(value) ? 4 : 3, out);
  // Outside it, the shortest exponent form without its "+" and the exponent's leading zeros:
  // "1e+16" is written "1e16", "1.25e-07" "1.25e-7".
  char text[kNumberRoom];
  const char* const end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  const char* const start = text;
  const char* e = std::find(start, end, 'e');
  out = std::copy(start, e, out);
  *out++ = 'e';
  const bool negative = e + 1 != end && e[1] == '-';
  int exponent = 0;
  std::from_chars(e + 2, end, exponent);  // the library always writes the exponent's sign
  return std::to_chars(out, out + 8, negative ? -exponent : exponent).ptr;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::string format_json_number(double value) {
  char text[kNumberRoom];
  return {text, format_shortest(value, text)};
}
std::string format_json_number(float value) {
  char text[kNumberRoom];
  return {text, format_shortest(value, text)};
}

void JsonWriter::separate() {
  if (after_value_) out_.push_back(',');
}

void JsonWriter::null() {
  separate();
  out_ += "null";
  after_value_ = true;
}

void JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  after_value_ = true;
}

void JsonWriter::integer(std::int64_t value) {
  separate();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
  after_value_ = true;
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  separate();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
  after_value_ = true;
}

void JsonWriter::number(double value) {
  if (!std::isfinite(value)) return null();
  separate();
  char text[kNumberRoom];
  out_.append(text, format_shortest(value, text));
  after_value_ = true;
}

void JsonWriter::number(float value) {
  if (!std::isfinite(value)) return null();
  separate();
  char text[kNumberRoom];
  out_.append(text, format_shortest(value, text));
  after_value_ = true;
}

void JsonWriter::string(std::string_view value) {
  // Names and most texts are plain ASCII with nothing to escape: written as they are.
  const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
  });
  if (plain) {
    separate();
    out_.push_back('"');
    out_.append(value);
    out_.push_back('"');
    after_value_ = true;
    return;
  }
  // A file name need not be UTF-8; the text sent must be, or the front end cannot read it at all.
  if (!is_valid_utf8(value)) return string(to_valid_utf8(value));
  separate();
  out_.push_back('"');
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\t': out_ += "\\t"; break;
      case '\n': out_ += "\\n"; break;
      case '\f': out_ += "\\f"; break;
      case '\r': out_ += "\\r"; break;
      default:
        if (byte < 0x20) {
          out_ += "\\u00";
          out_.push_back(kHex[byte >> 4]);
          out_.push_back(kHex[byte & 0xf]);
        } else {
          out_.push_back(c);
        }
    }
  }
  out_.push_back('"');
  after_value_ = true;
}

void JsonWriter::begin_object() {
  separate();
  out_.push_back('{');
  after_value_ = false;
}

void JsonWriter::key(std::string_view name) {
  string(name);
  out_.push_back(':');
  after_value_ = false;
}

void JsonWriter::end_object() {
  out_.push_back('}');
  after_value_ = true;
}

void JsonWriter::begin_array() {
  separate();
  out_.push_back('[');
  after_value_ = false;
}

void JsonWriter::end_array() {
  out_.push_back(']');
  after_value_ = true;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = bytes[i] << 16;
    if (rest == 2) n |= bytes[i + 1] << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace moxel::core
