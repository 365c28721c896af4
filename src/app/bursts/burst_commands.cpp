// The Bursts tool's list: the library's bursts, each with its sharpest shot. Worked out on every
// call from the shots the library keeps as near one another, with the sharpness kept of each shot.
#include <chrono>
#include <cmath>
#include <limits>

#include "app/runtime/state_services.hpp"
#include "app/bursts/best_shot.hpp"
#include "app/runtime/state_command.hpp"
#include "app/folders/folder_records.hpp"
#include "index/bursts/burst_candidates.hpp"

namespace moxel::app {

namespace {

std::int64_t now_seconds() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(0, seconds.count());
}

core::Result<std::vector<Burst>> list_bursts(const LibraryService& library, const DataFolders& folders, NoArguments) {
  MOXEL_ASSIGN_OR_RETURN(auto groups, index::list_burst_groups(*library.library, now_seconds()));
  const std::vector<std::int64_t> best = pick_best_shots(*library.library, folders.thumbs_dir, groups);
  std::vector<Burst> bursts;
  bursts.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) bursts.push_back(Burst{std::move(groups[i]), best[i]});
  return bursts;
}

}  // namespace

void add_burst_commands(CommandTable& table) {
  declare_command_using<NoArguments, std::vector<Burst>, const LibraryService, const DataFolders>(
      table, "list_bursts", CommandClass::Async, list_bursts);
}

}  // namespace moxel::app
