// The Bursts tool's list: the library's bursts, each with its sharpest shot. Worked out afresh on
// every call; nothing about bursts is stored.
#include <chrono>
#include <cmath>
#include <limits>

#include "app/runtime/shared_services.hpp"
#include "app/bursts/best_shot.hpp"
#include "app/runtime/command_input.hpp"
#include "app/folders/folder_records.hpp"
#include "index/bursts/burst_candidates.hpp"

namespace moxel::app {

namespace {

std::int64_t now_seconds() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(0, seconds.count());
}

CommandAnswer list_bursts(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  auto groups = index::list_burst_groups(*state->library, now_seconds());
  if (!groups) return answer_error(groups.error());
  std::vector<Burst> bursts;
  bursts.reserve(groups->size());
  for (auto& group : *groups) {
    std::int64_t best = pick_best_shot(state->thumbs_dir, group);
    bursts.push_back(Burst{std::move(group), best});
  }
  return answer_value(bursts);
}

}  // namespace

void add_burst_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("list_bursts", Async, ReadsState, list_bursts);
}

}  // namespace moxel::app
