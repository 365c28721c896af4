#include "platform/standins.hpp"

#include <fstream>

#include "core/data_layout.hpp"
#include "core/environment.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"

namespace moxel::platform {

bool standin_listed(std::string_view facility, std::string_view standins_text) {
  while (!standins_text.empty()) {
    auto end = standins_text.find(',');
    // Without a comma, end is npos and the piece is the whole rest. "files, mail" gives "files"
    // and, once trimmed, "mail"; an empty piece matches nothing, not even an empty facility.
    auto name = standins_text.substr(0, end);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name == "all" || (!name.empty() && name == facility)) return true;
    if (end == std::string_view::npos) break;
    standins_text.remove_prefix(end + 1);
  }
  return false;
}

bool standin_chosen(std::string_view facility) {
  const auto text = core::env_value(core::kEnvStandins);
  return text && standin_listed(facility, *text);
}

StandinLog::StandinLog(std::filesystem::path file) : file_(std::move(file)) {}

void StandinLog::record(std::string_view facility, std::string_view call, std::vector<std::string> arguments) {
  core::MutexLock lock(mutex_);
  RecordedCall recorded{std::string(facility), std::string(call), std::move(arguments)};
  if (!file_.empty()) {
    core::JsonWriter w;
    w.object().field("facility", recorded.facility).field("call", recorded.call).field("arguments", recorded.arguments);
    // Opened anew for each call and closed at the end of this block, before the entry is moved
    // into calls_.
    std::ofstream out(file_, std::ios::app | std::ios::binary);
    out << w.take() << '\n';
    if (!out)
      core::log_failure("recording a stand-in call", core::CoreError::io("could not append to " + file_.string()));
  }
  calls_.push_back(std::move(recorded));
}

#ifdef MOXEL_TEST_SEAMS
std::vector<RecordedCall> StandinLog::calls() const {
  core::MutexLock lock(mutex_);
  return calls_;
}
#endif

std::filesystem::path standin_log_path(const std::filesystem::path& data_dir) {
  return core::data_layout::standin_calls(data_dir);
}

}  // namespace moxel::platform
