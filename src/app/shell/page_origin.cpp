/*
 * Reads and writes a one-line note, "address:port", in the data folder. The reader parses the
 * text, rebuilds it with note_text and accepts it when both are identical, so changing that format
 * makes existing notes unreadable. The writer asks the reader first and leaves a note that already
 * matches untouched.
 */
#include "app/shell/page_origin.hpp"

#include <charconv>

#include "core/data_layout.hpp"
#include "platform/local_server.hpp"
#include "platform/own_files.hpp"

namespace moxel::app {

namespace {

// "127.255.255.254:65535" and its line break, with room to spare.
constexpr std::size_t kMostNoteBytes = 64;

std::string note_text(const PageOrigin& origin) { return origin.address + ":" + std::to_string(origin.port) + "\n"; }

}  // namespace

std::optional<PageOrigin> earlier_page_origin(const std::filesystem::path& data_folder) {
  const auto text = platform::read_own_note(core::data_layout::page_origin_note(data_folder), kMostNoteBytes);
  if (!text || !text->ends_with('\n')) return std::nullopt;
  const std::string_view line(text->data(), text->size() - 1);
  const auto colon = line.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  PageOrigin origin{std::string(line.substr(0, colon)), 0};
  // A port above 65535 fails here as out of range. Characters after the digits, as in "8080x",
  // pass and are caught by the comparison with note_text.
  const auto port = std::from_chars(line.data() + colon + 1, line.data() + line.size(), origin.port);
  if (port.ec != std::errc() || origin.port == 0 || !platform::is_own_loopback_address(origin.address))
    return std::nullopt;
  // Only the form this program writes: no leading zeros, signs or blanks, one line.
  if (note_text(origin) != *text) return std::nullopt;
  return origin;
}

core::Status note_page_origin(const std::filesystem::path& data_folder, const PageOrigin& origin) {
  if (auto earlier = earlier_page_origin(data_folder);
      earlier && earlier->address == origin.address && earlier->port == origin.port)
    return {};
  return platform::replace_own_file(core::data_layout::page_origin_note(data_folder), note_text(origin));
}

}  // namespace moxel::app
