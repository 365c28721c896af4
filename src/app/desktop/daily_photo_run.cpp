/*
 * Runs the daily job once in a process of its own: it finds and opens the library, builds the
 * desktop facilities, passes them to run_daily_photo in an OsContext and logs the messages that
 * come back.
 */
#include "app/desktop/daily_photo_run.hpp"

#include <memory>
#include <system_error>

#include "app/desktop/os_pictures.hpp"
#include "core/data_layout.hpp"
#include "core/log.hpp"
#include "index/library_db.hpp"
#include "platform/standins.hpp"

namespace moxel::app::desktop {

int run_daily_photo_process(const std::filesystem::path& data_dir) {
  std::error_code ec;
  const auto db_path = core::data_layout::library_db(data_dir);
  // A schedule left behind by a removed library makes no new one.
  if (!std::filesystem::is_regular_file(db_path, ec)) return 0;
  auto db = index::open_library_db(db_path.string());
  if (!db) {
    core::log_line("[desktop] the daily photo cannot open the library: " + core::error_display(db.error()));
    return 1;
  }
  // Both facilities below write to this one shared log.
  auto log = std::make_shared<platform::StandinLog>(platform::standin_log_path(data_dir));
  auto pictures = platform::make_desktop_pictures(data_dir, log);
  auto schedule = platform::make_daily_schedule(data_dir, log);
  // On Linux this link leads to the running program. The call sets ec afresh, and on failure the
  // job still runs, with no executable in its context.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  OsContext os{*db, data_dir, *pictures, *schedule, ec ? std::nullopt : std::optional(executable), std::nullopt};
  // slideshow_daily_now runs the same job with both flags true.
  for (const auto& message : run_daily_photo(os, false, false)) core::log_line("[desktop] " + message);
  return 0;
}

}  // namespace moxel::app::desktop
