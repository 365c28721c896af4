// Recording stand-ins for the desktop's facilities. Tests, and desktops that lack a facility,
// run with a stand-in that does nothing but remember what it was asked. A run chooses them with
// the environment variable MOXEL_STANDINS: a comma-separated list of facility names ("files",
// "desktop", "mail", …) or "all". Each stand-in appends its calls, one JSON object per line, to
// the data folder's standin-calls.jsonl, where a browser test reads them back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/held_mutex.hpp"

namespace moxel::platform {

// Whether `facility` is named in a MOXEL_STANDINS text.
bool standin_listed(std::string_view facility, std::string_view standins_text);
// Whether this run's MOXEL_STANDINS names `facility`.
bool standin_chosen(std::string_view facility);

struct RecordedCall {
  std::string facility;
  std::string call;
  std::vector<std::string> arguments;
  friend bool operator==(const RecordedCall&, const RecordedCall&) = default;
};

// The calls a stand-in was asked, kept in memory and, with a file, appended to it as well:
// {"facility":"files","call":"open","arguments":["/p/a.jpg"]}
class StandinLog {
 public:
  explicit StandinLog(std::filesystem::path file = {});
  void record(std::string_view facility, std::string_view call, std::vector<std::string> arguments);
#ifdef MOXEL_TEST_SEAMS
  std::vector<RecordedCall> calls() const;
#endif

 private:
  std::filesystem::path file_;
  mutable core::HeldMutex mutex_;  // also held while a call is appended to the file, one line at a time
  std::vector<RecordedCall> calls_ MOXEL_GUARDED_BY(mutex_);
};

std::filesystem::path standin_log_path(const std::filesystem::path& data_dir);

}  // namespace moxel::platform
