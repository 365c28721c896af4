#include "app/saver/saver_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <system_error>

#include "core/clock.hpp"
#include "core/data_layout.hpp"
#include "core/file_writes.hpp"
#include "core/log.hpp"

namespace moxel::app {

namespace {

constexpr std::uintmax_t kLogLimit = 20'000;

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", byte);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::filesystem::path saver_log_path(const std::filesystem::path& data_dir) {
  return core::data_layout::slideshow_folder(data_dir) / "screen-saver.log";
}

void append_saver_log(const std::filesystem::path& data_dir, std::string_view text) {
  const std::filesystem::path log = saver_log_path(data_dir);
  std::error_code ignored;
  std::filesystem::create_directories(log.parent_path(), ignored);
  const auto size = std::filesystem::file_size(log, ignored);
  if (!ignored && size > kLogLimit) std::filesystem::remove(log, ignored);
  // A link planted in place of the log is never followed; another saver run may append at the
  // same time, and O_APPEND keeps each line whole.
  const core::FileHandle file(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  const std::string line = std::to_string(core::SystemClock().now_ms() / 1000) + " " + std::string(text) + "\n";
  // The log only helps to find out why a saver run went wrong; a saver run goes on without it.
  const int failed = file.fd() < 0 ? errno : core::write_all(file.fd(), line);
  if (failed != 0) core::log_line("[saver] the screen-saver log was not written: " + core::os_error_text(failed));
}

std::string saver_start_text(const std::vector<std::string>& argv) {
  std::string out = "start [";
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) out += ", ";
    append_quoted(out, argv[i]);
  }
  out += "]";
  return out;
}

bool quit_from_saver(const SaverControls* controls) {
  if (!controls || !controls->quit) return false;
  append_saver_log(controls->data_dir, "quit");
  controls->quit();
  return true;
}

}  // namespace moxel::app
