/*
 * Checks text a user typed and gives back either the cleaned value or an Invalid error with a
 * sentence to show. Each check trims white space before it measures anything, so callers should go
 * on with the returned string, not their input; the mail server name is lower-cased as well.
 */
#include "core/text_checks.hpp"

#include "core/text.hpp"

namespace moxel::core {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool email_shape_ok(std::string_view address) {
  std::size_t chars = code_point_count(address);
  if (chars < 1 || chars > 254) return false;
  // Past this loop the address is pure ASCII, so the byte sizes compared below are character
  // counts too.
  for (char c : address)
    if (!is_ascii_alnum(c) && std::string_view("._%+-@").find(c) == std::string_view::npos) return false;
  std::size_t at = address.find('@');
  if (at == std::string_view::npos) return false;
  std::string_view local = address.substr(0, at);
  std::string_view domain = address.substr(at + 1);
  if (local.size() < 1 || local.size() > 64) return false;
  if (domain.find('.') == std::string_view::npos) return false;
  if (domain.empty() || domain.front() == '-' || domain.front() == '.') return false;
  if (domain.back() == '-' || domain.back() == '.') return false;
  if (domain.find("..") != std::string_view::npos) return false;
  if (domain.find_first_of("@%+_") != std::string_view::npos) return false;
  return domain.size() <= 253;
}

}  // namespace

Result<std::string> validate_email(std::string_view text) {
  std::string_view address = trim_unicode_space(text);
  if (!email_shape_ok(address)) return CoreError::invalid("That email address is not valid.");
  return std::string(address);
}

Result<std::string> validate_nickname(std::string_view text) {
  std::string_view nickname = trim_unicode_space(text);
  std::size_t chars = code_point_count(nickname);
  // Counted in code points, so 40 accented letters pass although they take more than 40 bytes.
  if (chars < 1 || chars > 40) return CoreError::invalid("A nickname must be 1 to 40 characters.");
  if (has_control_character(nickname) || nickname.find_first_of(",;<>\"") != std::string_view::npos)
    return CoreError::invalid("A nickname cannot contain commas, semicolons, quotes, angle brackets or line breaks.");
  return std::string(nickname);
}

Result<std::string> validate_mail_server(std::string_view text) {
  std::string host = to_lower_ascii(trim_unicode_space(text));
  bool ok = !host.empty() && code_point_count(host) <= 253;
  for (char c : host)
    if (!is_ascii_alnum(c) && c != '-' && c != '.') ok = false;
  // `ok` is tested first because front() needs a host that is not empty.
  if (ok && (host.front() == '-' || host.front() == '.' || host.find("..") != std::string::npos)) ok = false;
  if (!ok) return CoreError::invalid("The mail server name is not valid.");
  return host;
}

Result<std::string> check_single_line(std::string_view text, std::size_t max_chars, std::string_view field) {
  std::string_view line = trim_unicode_space(text);
  // Only the upper limit is tested, so an empty line passes, unlike in the checks above.
  if (code_point_count(line) > max_chars || has_control_character(line))
    return CoreError::invalid("The " + std::string(field) + " is too long or contains line breaks.");
  return std::string(line);
}

}  // namespace moxel::core
