// What a command needs to know of a place the user named to receive files (an export's folder or
// zip, the Inbox that a zip is unpacked into) before the work starts. A place on a share that has
// stopped answering would hold whoever stats it for minutes, so everything is found out in one
// look through bounded folder probes, and a place that does not answer in time is refused with
// the sentence of a folder that does not answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_error.hpp"
#include "index/scan/folder_probes.hpp"

namespace moxel::index {

struct DestinationFacts {
  bool exists = false;  // something (a file, a folder, a link) is at the path itself
  // Free bytes for this user on the volume of the nearest existing folder of the path; none when
  // that cannot be read.
  std::optional<std::uint64_t> free_bytes;
  friend bool operator==(const DestinationFacts&, const DestinationFacts&) = default;
};

// The probe of the destination looks: "{0|1} {free bytes|-}". It may block for as long as the
// system takes.
std::string destination_facts_word(const std::string& path);
// The facts a probe's word gives; none for any other word.
std::optional<DestinationFacts> destination_facts_from_word(std::string_view word);

// One table of destination looks for the process: a look that hangs outlives whoever started it,
// and whoever asks about that place later waits on it rather than start a second thread.
FolderProbes& destination_probes();

// The facts of the place, or the `Invalid` sentence of a place that does not answer within `wait`.
core::Result<DestinationFacts> look_at_destination(const std::string& path, FolderProbes& probes = destination_probes(),
                                                   std::chrono::milliseconds wait = kFolderProbeWait);

}  // namespace moxel::index
