// The short run started at log-on and each morning with --daily-photo: the daily job, unforced,
// over the library of `data_dir`, without a window or a server.
#pragma once

#include <filesystem>

namespace moxel::app::desktop {

// The process's exit code: 0 also when the job had something to say (it is logged) or there is no
// library yet; 1 when the library cannot be opened.
int run_daily_photo_process(const std::filesystem::path& data_dir);

}  // namespace moxel::app::desktop
