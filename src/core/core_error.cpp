/*
 * Turns failures into the back end's error type and errors into text, for logs or for the user.
 * System failures pass through one function that adds the system's wording and number and marks a
 * full disk by that number. The number can later be read back from the end of the detail, so the
 * code that writes this suffix and the code that parses it must agree. Messages from libraries and
 * exceptions are first brought onto one line.
 */
#include "core/core_error.hpp"

#include <charconv>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "core/disk_full.hpp"

namespace moxel::core {

namespace {

// An Invalid error has no prefix, as its detail is already a full sentence; an Io error with
// detail "x" displays as "io: x".
std::string_view display_prefix(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io: return "io: ";
    case ErrorKind::Db: return "database: ";
    case ErrorKind::Image: return "image: ";
    case ErrorKind::Unsupported: return "unsupported: ";
    case ErrorKind::NotFound: return "not found: ";
    case ErrorKind::Busy: return "busy: ";
    case ErrorKind::Invalid: return "";
  }
  return "";
}

}  // namespace

std::string error_display(const CoreError& error) {
  std::string text(display_prefix(error.kind()));
  text += error.detail();
  return text;
}

std::string user_message(const CoreError& error) {
  // A full disk is no damaged library and no unplugged drive: the user can act on it.
  if (is_disk_full(error)) return disk_full_sentence();
  switch (error.kind()) {
    case ErrorKind::Io: return "Moxel couldn't read or write a file. Check that the folder or drive is connected.";
    case ErrorKind::Db: return "Moxel had a problem with its photo library data.";
    case ErrorKind::Image: return "This photo couldn't be opened. It may be damaged.";
    case ErrorKind::Unsupported: return "This kind of file isn't supported yet.";
    case ErrorKind::NotFound:
      return "Moxel couldn't find that folder or photo. It may have been moved or the drive disconnected.";
    case ErrorKind::Busy: return "A photo scan is already running. Please wait for it to finish.";
    case ErrorKind::Invalid: return error.detail();
  }
  return error.detail();
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  // The suffix must match the mark that os_error_number searches for. Number 2 ends the text with
  // " (os error 2)".
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

// Other numbers leave an earlier cause as it was. The result refers to this same object, so it
// must be moved into a value before a temporary ends.
CoreError&& CoreError::with_os_cause(int error_number) && {
  if (is_disk_full_error(error_number)) cause_ = PassingCause::DiskFull;
  return std::move(*this);
}

CoreError core_error_from_io(const std::error_code& code, std::string_view what) {
  // On POSIX systems both categories carry errno values; codes of other categories keep only their
  // message and get no number.
  if (code.category() == std::system_category() || code.category() == std::generic_category())
    return core_error_from_errno(code.value(), what);
  return CoreError::io(what.empty() ? code.message() : std::string(what) + ": " + code.message());
}

std::optional<int> os_error_number(const CoreError& error) {
  std::string_view detail = error.detail();
  constexpr std::string_view kMark = " (os error ";
  if (!detail.ends_with(')')) return std::nullopt;
  // The last mark counts, since the leading words may quote another system error.
  const std::size_t at = detail.rfind(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  // Cuts out what lies between the mark and the closing bracket: "open: failed (os error 13)"
  // leaves "13".
  const std::string_view digits = detail.substr(at + kMark.size(), detail.size() - 1 - at - kMark.size());
  int number = 0;
  const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The digits must be used up entirely, so "13x", an empty text or a number too large for int
  // gives no result.
  if (failed != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return number;
}

CoreError core_error_from_errno(int error_number, std::string_view what) {
  std::string detail = what.empty() ? std::string() : std::string(what) + ": ";
  return CoreError::io(detail + os_error_text(error_number)).with_os_cause(error_number);
}

CoreError db_error(std::string_view message) { return CoreError::db(std::string(message)); }

CoreError json_to_db_error(std::string_view message) { return CoreError::db(std::string(message)); }

std::string library_message(std::string_view message) {
  std::string line;
  line.reserve(message.size());
  bool pending_blank = false;
  for (char c : message) {
    if (c == '\n' || c == '\r') {
      // A break becomes a blank only when more text follows, so "a\r\nb" gives "a b", while breaks
      // at the start or end vanish. If the next line starts with a blank or tab, none is added.
      pending_blank = !line.empty();
      continue;
    }
    if (pending_blank && c != ' ' && c != '\t') line += ' ';
    pending_blank = false;
    line += c;
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

std::string current_exception_text() {
  try {
    // Rethrows the exception being handled to learn its type; with none in flight, this would
    // terminate the program.
    throw;
  } catch (const std::exception& e) {
    std::string text = library_message(e.what());
    return text.empty() ? std::string(typeid(e).name()) : text;
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

}  // namespace moxel::core
