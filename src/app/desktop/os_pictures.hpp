// The desktop picture, the lock-screen picture and the daily photo: the pictures Moxel hands to the
// desktop live in the data folder's `slideshow` folder, and the user's own pictures are remembered
// in the settings before Moxel first replaces them, so that they can be given back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/slideshows/slideshow_records.hpp"
#include "core/core_error.hpp"
#include "core/open_word.hpp"
#include "index/library_db.hpp"
#include "platform/daily_schedule.hpp"
#include "platform/desktop_pictures.hpp"
#include "platform/screen_saver.hpp"

namespace moxel::app::desktop {

using Messages = std::vector<std::string>;

// The desktop feature's service: the run's desktop and lock-screen pictures, its daily schedule and
// the desktop's screen saver, the Linux forms or their stand-ins.
struct DesktopService {
  static constexpr std::string_view kServiceKey = "desktop";

  std::shared_ptr<platform::DesktopPictures> pictures;
  std::shared_ptr<platform::DailySchedule> schedule;
  std::shared_ptr<platform::ScreenSaver> screen_saver;  // none leaves the screen-saver steps out
};

// What each operation works on; the facilities are the run's Linux forms or their stand-ins.
struct OsContext {
  const index::LibraryDb& db;
  std::filesystem::path data_dir;
  platform::DesktopPictures& pictures;
  platform::DailySchedule& schedule;
  // The program that the daily schedule starts (the running executable); none when unknown.
  std::optional<std::filesystem::path> executable;
  // Seconds since 1970 for the daily job; the system clock unless a test sets it.
  std::optional<std::int64_t> now_seconds;
  // The desktop's screen saver; none leaves the screen-saver steps out.
  platform::ScreenSaver* screen_saver = nullptr;
};

std::filesystem::path slideshow_folder(const std::filesystem::path& data_dir);
// Whether `path` lies inside the data folder's `slideshow` folder, compared component by
// component (so `slideshow-old/…` is not inside).
bool is_own_slideshow_file(std::string_view path, const std::filesystem::path& data_dir);

// "10" when the photo's larger side is 1800 pixels or more, else "6" (unknown sizes included).
std::string wallpaper_style_for(const index::LibraryDb& db, std::int64_t photo_id);
// The photo as a JPEG of at most 3840 pixels on its longer side, quality 92; the sentence of a
// failure otherwise.
core::Result<std::filesystem::path> write_os_picture(const index::LibraryDb& db, const std::filesystem::path& data_dir,
                                                     std::int64_t photo_id, std::string_view file_name);
std::optional<std::string> set_desktop_wallpaper(platform::DesktopPictures& pictures, const std::string& path,
                                                 std::string_view style);

void remember_desktop_before(const OsContext& os);
std::optional<platform::DesktopPicture> remembered_desktop(const OsContext& os);
Messages restore_desktop_before(const OsContext& os);

std::optional<std::string> set_lock_screen(platform::DesktopPictures& pictures, const std::string& path);
void remember_lock_before(const OsContext& os);

// The bodies of set_desktop_picture and set_lock_screen_picture: none on success.
std::optional<std::string> set_desktop_picture(const OsContext& os, std::int64_t photo_id);
std::optional<std::string> set_lock_screen_picture(const OsContext& os, std::int64_t photo_id);

struct DailyPhotoLast {
  std::int64_t desktop_at = 0;
  std::int64_t lock_at = 0;
  std::optional<std::int64_t> desktop_photo;
  std::optional<std::int64_t> lock_photo;
  friend bool operator==(const DailyPhotoLast&, const DailyPhotoLast&) = default;
};
DailyPhotoLast parse_daily_photo_last(std::string_view text);
std::string daily_photo_last_text(const DailyPhotoLast& last);

struct PickMemo {
  std::optional<std::pair<std::int64_t, std::int64_t>> picked;  // slideshow id, photo id
};
std::optional<std::int64_t> pick_daily_photo(const index::LibraryDb& db, std::int64_t slideshow_id,
                                             std::optional<std::int64_t> last_photo, PickMemo& memo);
Messages run_daily_photo(const OsContext& os, bool force_desktop, bool force_lock);
Messages schedule_daily_photo(const OsContext& os, bool on);

// The screen saver Moxel installs: a launcher entry, Moxel.desktop in the `saver` folder of the
// slideshow folder, that starts this program with the saver switch on this data folder.
std::filesystem::path saver_entry_path(const std::filesystem::path& data_dir);
std::string saver_entry_text(const std::filesystem::path& executable, const std::filesystem::path& data_dir);
// Whether a screen-saver program is Moxel's own launcher entry under this data folder.
bool is_own_screen_saver(std::string_view program, const std::filesystem::path& data_dir);
// Makes the launcher entry Moxel's screen saver, remembering the user's own the first time;
// the one sentence of the first failure, or none.
std::optional<std::string> install_screen_saver(const OsContext& os);
// Gives the user's own screen saver back when Moxel's is the current one; empty otherwise.
Messages restore_screen_saver_before(const OsContext& os);

// What os_revert gives back: one of the four things Moxel changes, or all of them ("all", and any
// other word).
enum class RevertWhat : std::uint8_t { Desktop, Lock, Saver, Daily, All };  // "desktop", …, "all"
std::span<const std::string_view> json_variants(RevertWhat);

// The bodies of slideshow_apply and os_status / os_revert.
Messages slideshow_apply(const OsContext& os);
OsStatus read_os_status(const OsContext& os);
Messages os_revert(const OsContext& os, const core::OpenWord<RevertWhat>& word);

}  // namespace moxel::app::desktop
