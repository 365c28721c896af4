/*
 * Checks event names against the fixed list, gives NoticeKind its JSON names, and raises or
 * withdraws the disk-full notice.
 */
#include "app/runtime/event_sink.hpp"

#include <algorithm>
#include <array>

namespace moxel::app {

bool is_back_end_event(std::string_view name) {
  return std::find(kEventNames.begin(), kEventNames.end(), name) != kEventNames.end();
}

std::span<const std::string_view> json_variants(NoticeKind) {
  // Indexed by the enum's numbers, Info 0 and Problem 1; static, so the returned span stays valid.
  static constexpr std::array<std::string_view, 2> kNames{"info", "problem"};
  return kNames;
}

void emit_disk_full_notice(EventSink& events, bool full) {
  // Shared by both branches, since a clear withdraws the notice by key.
  constexpr std::string_view kKey = "disk-full";
  if (!full) return emit_event(events, kNoticeClearEvent, NoticeClear{std::string(kKey)});
  emit_event(events, kNoticeEvent,
             NoticePayload{std::string(kKey), NoticeKind::Problem,
                           "The disk that holds Moxel's data is full, so thumbnails and analysis results can't be "
                           "saved. Moxel waits and goes on by itself once there is free space again."});
}

}  // namespace moxel::app
