#include "app/shell/page_origin.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

#include "core/data_layout.hpp"
#include "platform/local_server.hpp"
#include "platform/own_files.hpp"

namespace moxel::app {

std::optional<PageOrigin> earlier_page_origin(const std::filesystem::path& data_folder) {
  std::ifstream in(core::data_layout::page_origin_note(data_folder));
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  const auto colon = line.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  PageOrigin origin{line.substr(0, colon), 0};
  const char* first = line.data() + colon + 1;
  const char* last = line.data() + line.size();
  const auto [end, ec] = std::from_chars(first, last, origin.port);
  if (ec != std::errc() || end != last || origin.port == 0 || !platform::is_loopback_address(origin.address))
    return std::nullopt;
  return origin;
}

core::Status note_page_origin(const std::filesystem::path& data_folder, const PageOrigin& origin) {
  if (auto earlier = earlier_page_origin(data_folder);
      earlier && earlier->address == origin.address && earlier->port == origin.port)
    return {};
  return platform::replace_own_file(core::data_layout::page_origin_note(data_folder),
                                    origin.address + ":" + std::to_string(origin.port) + "\n");
}

}  // namespace moxel::app
