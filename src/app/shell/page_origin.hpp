// The page's origin from run to run. The front end keeps its preferences in the web view's local
// storage, which belongs to one address and port: a run that served elsewhere would start every
// preference afresh. So each run notes where it served, the next takes that again when it is free,
// and the window's web view keeps its storage in the data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/core_error.hpp"

namespace moxel::app {

struct PageOrigin {
  std::string address;  // a loopback address, "127.x.y.z"
  std::uint16_t port = 0;
};

// Where the last run on this data folder served; nothing when no run noted it or the note is not
// exactly as a run writes it (a short regular file holding one of the server's own addresses and
// a port), which sends the run to a fresh address.
std::optional<PageOrigin> earlier_page_origin(const std::filesystem::path& data_folder);

// Notes where this run serves, for the next run.
core::Status note_page_origin(const std::filesystem::path& data_folder, const PageOrigin& origin);

}  // namespace moxel::app
