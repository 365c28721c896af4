// The one layout of the data folder: what every file and folder inside it is called. Set-up, the
// features and the analysis services all find their places through these, so that each name is
// spelled once (the README's table of the data folder lists the same).
#pragma once

#include <filesystem>
#include <string_view>

namespace moxel::core::data_layout {

using Path = std::filesystem::path;

// The library database and the places cache; SQLite makes their journals beside them.
inline Path library_db(const Path& data) { return data / "moxel.db"; }
inline Path places_db(const Path& data) { return data / "places.db"; }
// Made pictures: grid thumbnails, video posters and face crops.
inline Path thumbs_folder(const Path& data) { return data / "thumbs"; }
inline Path posters_folder(const Path& data) { return data / "posters"; }
inline Path faces_folder(const Path& data) { return data / "faces"; }
// Files an import brought in, before they are kept in a library folder.
inline Path inbox_folder(const Path& data) { return data / "inbox"; }
inline Path tiles_folder(const Path& data) { return data / "tiles"; }
inline Path mosaic_folder(const Path& data) { return data / "mosaic"; }
// One folder per model version.
inline Path models_folder(const Path& data, std::string_view version) { return data / "models" / version; }
// The record of folders that may hold part files left by an earlier run.
inline Path part_folders_record(const Path& data) { return data / "part-folders"; }
// The desktop slideshow's pictures, the screen saver's entry and its log.
inline Path slideshow_folder(const Path& data) { return data / "slideshow"; }
// Mail drafts and attachments, and the single-instance lock, where the per-user runtime folder is
// missing.
inline Path mail_temp_folder(const Path& data) { return data / "mail-temp"; }
inline Path run_folder(const Path& data) { return data / "run"; }
// The lock the ordinary run holds for its whole life, with the runtime folder it listens in.
inline Path instance_lock(const Path& data) { return data / "instance.lock"; }
// Where the last run served its pages, and the window's web data (its local storage among it),
// so that the front end's preferences outlive a restart.
inline Path page_origin_note(const Path& data) { return data / "page-origin"; }
inline Path web_view_folder(const Path& data) { return data / "webview"; }

// The recording stand-ins' files (platform/standins.hpp), there only in runs that choose them:
// the calls every stand-in was asked, the state the desktop-picture, screen-saver and daily-run
// stand-ins keep, and the answers a test writes for the file-chooser, cloud-client and drive stand-ins.
inline Path standin_calls(const Path& data) { return data / "standin-calls.jsonl"; }
inline Path standin_desktop_state(const Path& data) { return data / "desktop-standin.json"; }
inline Path standin_saver_state(const Path& data) { return data / "saver-standin.txt"; }
inline Path standin_schedule_state(const Path& data) { return data / "schedule-standin.txt"; }
inline Path standin_chooser_answers(const Path& data) { return data / "standin-chooser.txt"; }
inline Path standin_cloud_answers(const Path& data) { return data / "standin-cloud.txt"; }
inline Path standin_drives(const Path& data) { return data / "standin-drives.txt"; }

}  // namespace moxel::core::data_layout
