/*
 * Puts library photos on the desktop and lock screen, makes a slideshow the screen saver, and
 * gives the user's own choices back. A picture takes one path each time: write_os_picture puts a
 * JPEG in the slideshow folder, the picture it replaces is remembered in the settings, then the
 * desktop is told to show the new file. Whose picture is showing is judged by its path alone,
 * through is_own_slideshow_file. slideshow_apply brings the desktop in line with the slideshow
 * flags and ends in run_daily_photo, which makes the timed changes; os_revert clears the flags and
 * undoes the rest.
 */
#include "app/desktop/os_pictures.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/media/item_files.hpp"
#include "app/runtime/text_forms.hpp"
#include "core/data_layout.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "image/jpeg_copies.hpp"
#include "index/photo_listings.hpp"
#include "index/settings.hpp"
#include "index/slideshows/slideshow_photos.hpp"
#include "index/slideshows/slideshow_store.hpp"
#include "platform/own_files.hpp"

namespace moxel::app::desktop {
namespace {

constexpr std::uint32_t kLongestSide = 3840;
constexpr std::uint8_t kQuality = 92;
// The test is "more than this many seconds", so a change is due from 72000 seconds, twenty hours,
// after the last one. A run at the same hour next day is therefore due even if it starts a little
// early.
constexpr std::int64_t kDailySpacing = 71999;

// Settings are forgotten by storing an empty text, so an empty or all-space value has to count the
// same as one that was never stored.
bool blank(const std::optional<std::string>& text) { return !text || core::trim_unicode_space(*text).empty(); }

// A failed read counts as nothing stored.
std::optional<std::string> setting(const index::LibraryDb& db, const core::SettingKey& key) {
  return index::stored_setting(db, key, "[desktop]");
}

// A failed store is logged and the caller carries on, so no step here may assume that the value
// was really kept.
void store(const index::LibraryDb& db, const core::SettingKey& key, std::string_view value) {
  core::log_if_failed(index::set_setting(db, key, value), "[desktop] storing a setting");
}

// The error_code form makes a missing or unreadable path answer false instead of throwing.
bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// A clock set before 1970 gives 0 rather than a negative time.
std::int64_t now_of(const OsContext& os) {
  if (os.now_seconds) return *os.now_seconds;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(0, seconds.count());
}

// Zero is the stored form of "no photo", so zero and negative numbers become none.
std::optional<std::int64_t> photo_id_of(std::optional<std::int64_t> value) {
  if (!value || *value <= 0) return std::nullopt;
  return value;
}

std::string in_quotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Both sides of a path comparison go through here, so links, `..` and relative spellings of one
// place compare equal. weakly_canonical accepts a path whose last parts do not exist. When the
// file system cannot answer, the text is only tidied lexically; an empty text gives none.
std::optional<std::filesystem::path> normal_absolute(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::error_code ec;
  auto path = std::filesystem::weakly_canonical(std::filesystem::absolute(std::filesystem::path(text), ec), ec);
  if (ec) path = std::filesystem::path(text).lexically_normal();
  return path;
}

}  // namespace

std::filesystem::path slideshow_folder(const std::filesystem::path& data_dir) {
  return core::data_layout::slideshow_folder(data_dir);
}

bool is_own_slideshow_file(std::string_view path, const std::filesystem::path& data_dir) {
  auto file = normal_absolute(path);
  auto folder = normal_absolute(slideshow_folder(data_dir).string());
  if (!file || !folder) return false;
  // Walks the folder's components against the file's from the start. For /d/slideshow and
  // /d/slideshow/desktop.jpg the folder runs out first and desktop.jpg is left over, so the answer
  // is true; /d/other/a.jpg fails at the second name.
  auto f = file->begin();
  for (auto part = folder->begin(); part != folder->end(); ++part, ++f) {
    if (part->empty() && std::next(part) == folder->end()) break;  // a trailing separator
    if (f == file->end() || *f != *part) return false;
  }
  // Something must be left after the folder's own parts: the folder itself does not count as a
  // file inside it.
  return f != file->end();
}

// A failed read, an unknown photo and a missing width or height all end in "6", so the caller gets
// a usable style whatever happens.
std::string wallpaper_style_for(const index::LibraryDb& db, std::int64_t photo_id) {
  auto photo = index::photo_by_id(db, photo_id);
  if (!photo || !*photo || !(*photo)->width || !(*photo)->height) return "6";
  return is_large_picture(*(*photo)->width, *(*photo)->height) ? "10" : "6";
}

// Steps run in order of what can fail: find the photo, open its file, make the folder, then write.
// The target name is the caller's, so a second write under the same name takes the place of the
// first.
core::Result<std::filesystem::path> write_os_picture(const index::LibraryDb& db, const std::filesystem::path& data_dir,
                                                     std::int64_t photo_id, std::string_view file_name) {
  MOXEL_ASSIGN_OR_RETURN(auto photo, index::photo_by_id(db, photo_id));
  constexpr std::string_view kNotInLibrary = "That photo is not in the library.";
  if (!photo) return core::CoreError::invalid(std::string(kNotInLibrary));
  MOXEL_ASSIGN_OR_RETURN(std::optional<core::FileHandle> file, open_checked_item_file(db, *photo, kNotInLibrary));
  const auto folder = slideshow_folder(data_dir);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return core::core_error_from_io(ec);
  auto target = folder / std::string(file_name);
  // When the check yielded an open handle the picture is read through it; otherwise it is read by
  // the photo's path.
  MOXEL_RETURN_IF_ERROR(file ? image::write_resized_jpeg(*file, photo->path, target, kLongestSide, kQuality)
                             : image::write_resized_jpeg(photo->path, target, kLongestSide, kQuality));
  return target;
}

// None means success and a text is the sentence to show, the opposite sense of a Result. The
// callers' `if (auto failure = ...)` depends on this.
std::optional<std::string> set_desktop_wallpaper(platform::DesktopPictures& pictures, const std::string& path,
                                                 std::string_view style) {
  auto set = pictures.set_desktop(path, style);
  if (set.ok()) return std::nullopt;
  return "The desktop would not change its picture (" + set.error().detail() + ").";
}

// Keeps only the first picture found. Once something is remembered, or when Moxel's own copy is
// showing, it stores nothing, so repeated calls cannot replace the user's picture with one of
// ours.
void remember_desktop_before(const OsContext& os) {
  const auto current = os.pictures.read_desktop();
  if (!blank(setting(os.db, core::kDesktopBefore))) return;
  if (is_own_slideshow_file(current.path, os.data_dir)) return;
  // Three lines, path, style and tile, in the order that remembered_desktop reads them back.
  store(os.db, core::kDesktopBefore, current.path + "\n" + current.style + "\n" + current.tile);
}

// Reads the lines written by remember_desktop_before. Older or shorter texts still work:
// "/p/a.png" alone gives that path with style "10" and tile "0".
std::optional<platform::DesktopPicture> remembered_desktop(const OsContext& os) {
  auto stored = setting(os.db, core::kDesktopBefore);
  // GNOME keeps no history of earlier pictures to fall back on.
  if (blank(stored)) return std::nullopt;
  std::vector<std::string> lines;
  std::string_view rest = *stored;
  // The line is pushed before the end test, so there is always a lines[0], and a text without a
  // newline gives exactly one line.
  while (true) {
    auto end = rest.find('\n');
    std::string line(rest.substr(0, end));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  platform::DesktopPicture picture;
  picture.path = lines[0];
  picture.style = lines.size() > 1 ? lines[1] : "10";
  picture.tile = lines.size() > 2 ? lines[2] : "0";
  return picture;
}

// Both reads must come before the setting is emptied below, since the remembered picture is lost
// from the settings at that point. An empty answer means that nothing was changed;
// revert_desktop_picture relies on that to choose its own message.
Messages restore_desktop_before(const OsContext& os) {
  const auto current = os.pictures.read_desktop();
  auto remembered = remembered_desktop(os);
  // Forgotten whatever follows: a picture that can no longer be set (a file that has gone) would
  // otherwise fail on every try and be offered back for ever.
  store(os.db, core::kDesktopBefore, "");
  // Nothing to give back, or the user chose a picture meanwhile.
  if (!remembered || !is_own_slideshow_file(current.path, os.data_dir)) return {};
  if (auto failure = set_desktop_wallpaper(os.pictures, remembered->path, remembered->style)) return {*failure};
  return {"Your own desktop picture is back."};
}

std::optional<std::string> set_lock_screen(platform::DesktopPictures& pictures, const std::string& path) {
  auto set = pictures.set_lock_screen(path);
  if (set.ok()) return std::nullopt;
  return "The desktop would not change the lock screen picture (" + set.error().detail() + ").";
}

// Stores nothing when a picture is already remembered, when the present one is ours, or when its
// file is not there, because a path without a file could not be given back later.
void remember_lock_before(const OsContext& os) {
  if (!blank(setting(os.db, core::kLockBefore))) return;
  auto current = os.pictures.read_lock_screen();
  if (!current || is_own_slideshow_file(*current, os.data_dir) || !is_regular_file(*current)) return;
  store(os.db, core::kLockBefore, *current);
}

// The user's own picture is remembered only once Moxel's is ready to take its place: a photo that
// cannot be had leaves nothing behind for a later revert to "restore".
std::optional<std::string> set_desktop_picture(const OsContext& os, std::int64_t photo_id) {
  auto written = write_os_picture(os.db, os.data_dir, photo_id, "desktop.jpg");
  if (!written) return core::user_message(written.error());
  remember_desktop_before(os);
  // The style comes from the library photo's size, not from the size of the written copy.
  return set_desktop_wallpaper(os.pictures, written->string(), wallpaper_style_for(os.db, photo_id));
}

std::optional<std::string> set_lock_screen_picture(const OsContext& os, std::int64_t photo_id) {
  auto written = write_os_picture(os.db, os.data_dir, photo_id, "lockscreen.jpg");
  if (!written) return core::user_message(written.error());
  remember_lock_before(os);
  return set_lock_screen(os.pictures, written->string());
}

// Reads two forms. Four or more numbers are desktop time, lock time, desktop photo, lock photo:
// "500,600,7,0" gives times 500 and 600, desktop photo 7 and no lock photo. Fewer numbers share
// one time: "500,7,9" gives 500 for both times and photos 7 and 9.
DailyPhotoLast parse_daily_photo_last(std::string_view text) {
  std::vector<std::optional<std::int64_t>> pieces;
  std::size_t pos = 0;
  while (auto piece = parse_number_list_item(text, pos)) pieces.push_back(*piece);
  // Indexes without a bounds check, so at(0) relies on the parser yielding one item even for an
  // empty text, which is what a first run passes in. An item that is not a number counts as 0.
  auto at = [&](std::size_t i) { return pieces[i].value_or(0); };
  DailyPhotoLast last;
  last.desktop_at = at(0);
  if (pieces.size() >= 4) {
    last.lock_at = at(1);
    last.desktop_photo = photo_id_of(pieces[2]);
    last.lock_photo = photo_id_of(pieces[3]);
  } else {
    last.lock_at = at(0);
    if (pieces.size() >= 2) last.desktop_photo = photo_id_of(pieces[1]);
    if (pieces.size() == 3) last.lock_photo = photo_id_of(pieces[2]);
  }
  return last;
}

// Writes the four-number form only. A missing photo is written as 0, which photo_id_of turns back
// into none, so parsing the text gives an equal value.
std::string daily_photo_last_text(const DailyPhotoLast& last) {
  return std::to_string(last.desktop_at) + "," + std::to_string(last.lock_at) + "," +
         std::to_string(last.desktop_photo.value_or(0)) + "," + std::to_string(last.lock_photo.value_or(0));
}

std::optional<std::int64_t> pick_daily_photo(const index::LibraryDb& db, std::int64_t slideshow_id,
                                             std::optional<std::int64_t> last_photo, PickMemo& memo) {
  // When the desktop and the lock screen use the same slideshow in one run, the second call gets
  // the first one's photo. This comes before last_photo is looked at, so the memo must not outlive
  // a single run.
  if (memo.picked && memo.picked->first == slideshow_id) return memo.picked->second;
  auto ids = index::slideshow_photo_ids(db, slideshow_id);
  if (!ids) return std::nullopt;
  struct Found {
    std::int64_t id;
    std::optional<std::uint32_t> width, height;
  };
  std::vector<Found> found;
  for (auto id : *ids) {
    auto photo = index::photo_by_id(db, id);
    // Ids whose photo cannot be read or is no longer in the library drop out here, so a picked id
    // was found a moment ago.
    if (photo && *photo) found.push_back({id, (*photo)->width, (*photo)->height});
  }
  auto large = [](const Found& f) { return f.width && f.height && is_large_picture(*f.width, *f.height); };
  // Three tiers, each tried only when the one before is empty: large landscapes, then large photos
  // of any shape, then everything found. One large landscape among fifty small photos is therefore
  // the only candidate.
  std::vector<std::int64_t> candidates;
  for (const auto& f : found)
    if (f.width && f.height && is_large_landscape(*f.width, *f.height)) candidates.push_back(f.id);
  if (candidates.empty())
    for (const auto& f : found)
      if (large(f)) candidates.push_back(f.id);
  if (candidates.empty())
    for (const auto& f : found) candidates.push_back(f.id);
  std::vector<std::int64_t> pool;
  for (auto id : candidates)
    if (!last_photo || id != *last_photo) pool.push_back(id);
  // Leaving out the last photo may empty the pool, as with a single candidate; the same photo is
  // then used again. Only a slideshow with no photos found gives none, which also keeps the
  // remainder below from dividing by zero.
  if (pool.empty()) pool = candidates;
  if (pool.empty()) return std::nullopt;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t x =
      since.count() < 0
          ? 0x9E3779B97F4A7C14ULL
          : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()) ^
                0x9E3779B97F4A7C15ULL;
  // Shifts and xors spread the clock's bits, so that the remainder depends on more than the lowest
  // ones. This is for variety only, not for secrecy.
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  const std::int64_t photo = pool[x % pool.size()];
  memo.picked = std::pair{slideshow_id, photo};
  return photo;
}

// Handles the two sides separately: each has its own slideshow, time and last photo, and a failure
// on one only adds a message and lets the other go on. Forcing skips the spacing, but not the need
// for a flagged slideshow.
Messages run_daily_photo(const OsContext& os, bool force_desktop, bool force_lock) {
  auto shows = index::daily_slideshows(os.db);
  if (!shows) return {core::error_display(shows.error())};
  const auto& [desktop_show, lock_show] = *shows;
  DailyPhotoLast last = parse_daily_photo_last(setting(os.db, core::kDailyPhotoLast).value_or(""));
  const std::int64_t now = now_of(os);
  const bool desktop_due = desktop_show && (force_desktop || now - last.desktop_at > kDailySpacing);
  const bool lock_due = lock_show && (force_lock || now - last.lock_at > kDailySpacing);
  // Returns before anything is stored, so a run with nothing due leaves the recorded times as they
  // were.
  if (!desktop_due && !lock_due) return {};
  Messages messages;
  PickMemo memo;
  if (desktop_due) {
    // Set before the attempt, so a failed change also waits for the next spacing instead of being
    // tried and reported on every run. The last photo, by contrast, moves on only after success.
    last.desktop_at = now;
    auto photo = pick_daily_photo(os.db, desktop_show->id, last.desktop_photo, memo);
    if (!photo) {
      messages.push_back(in_quotes(desktop_show->name) + " has no photos, so the desktop picture is not changed.");
    } else if (auto written = write_os_picture(os.db, os.data_dir, *photo, "desktop.jpg"); !written) {
      // The order in this chain matters: the copy is written first, then the user's picture is
      // remembered, and only then is the desktop changed. Remembering any later would find our own
      // file showing and store nothing.
      messages.push_back(core::user_message(written.error()));
    } else if (remember_desktop_before(os); auto failure = set_desktop_wallpaper(os.pictures, written->string(),
                                                                                 wallpaper_style_for(os.db, *photo))) {
      messages.push_back(*failure);
    } else {
      messages.push_back("The desktop picture is changed to a photo from " + in_quotes(desktop_show->name) + ".");
      last.desktop_photo = *photo;
    }
  }
  if (lock_due) {
    last.lock_at = now;
    auto photo = pick_daily_photo(os.db, lock_show->id, last.lock_photo, memo);
    // The photo's id is part of the name, so photo 42 becomes lockscreen-42.jpg and a new photo
    // arrives under a new path. The old files are cleared away below.
    const std::string file_name = photo ? "lockscreen-" + std::to_string(*photo) + ".jpg" : "";
    if (!photo) {
      messages.push_back(in_quotes(lock_show->name) + " has no photos, so the lock screen picture is not changed.");
    } else if (auto written = write_os_picture(os.db, os.data_dir, *photo, file_name); !written) {
      messages.push_back(core::user_message(written.error()));
    } else if (remember_lock_before(os); auto failure = set_lock_screen(os.pictures, written->string())) {
      messages.push_back(*failure);
    } else {
      last.lock_photo = *photo;
      // Records which slideshow the lock screen now shows, so that slideshow_apply can tell a
      // changed choice from a repeated save.
      store(os.db, core::kLockAppliedSlideshow, std::to_string(lock_show->id));
      std::error_code ec;
      // Runs only after the lock screen has accepted the new file, so a refused change leaves the
      // earlier picture's file in place. An unreadable folder simply gives no entries.
      for (const auto& entry : std::filesystem::directory_iterator(slideshow_folder(os.data_dir), ec)) {
        // Only the program's own names, as it spells them: another case is someone else's file.
        const std::string name = entry.path().filename().string();
        // Also matches the plain lockscreen.jpg written by set_lock_screen_picture. The file just
        // written is left alone.
        if (name.size() >= 10 && name.starts_with("lockscreen") && name.ends_with(".jpg") &&
            entry.path().filename() != written->filename()) {
          std::error_code remove_ec;
          std::filesystem::remove(entry.path(), remove_ec);
        }
      }
      messages.push_back("The lock screen picture is changed to a photo from " + in_quotes(lock_show->name) + ".");
    }
  }
  // Stored after failures too, since the new times must be kept for the spacing to hold.
  store(os.db, core::kDailyPhotoLast, daily_photo_last_text(last));
  return messages;
}

// Switching off is silent: a schedule that could not be removed is only logged. Switching on tells
// the user, because the daily change would otherwise quietly not happen while the program is
// closed.
Messages schedule_daily_photo(const OsContext& os, bool on) {
  if (!on) {
    core::log_if_failed(os.schedule.remove(), "[desktop] removing the daily-photo schedule");
    return {};
  }
  if (!os.executable) return {"Moxel could not find itself to schedule the daily photo."};
  // The run at log-on and at nine must look at this library, not at the default data folder.
  auto installed = os.schedule.install({os.executable->string(), "--daily-photo", "--data-dir", os.data_dir.string()});
  if (installed.ok()) return {};
  core::log_if_failed(installed, "[desktop] scheduling the daily photo");
  return {"The desktop would not schedule the daily photo, so it only changes while Moxel is open."};
}

std::filesystem::path saver_entry_path(const std::filesystem::path& data_dir) {
  return slideshow_folder(data_dir) / "saver" / "Moxel.desktop";
}

// The switches on the Exec line carry this data folder, so the saver plays from this library. The
// text must come out the same for the same input, since install_screen_saver compares it with the
// file on disk.
std::string saver_entry_text(const std::filesystem::path& executable, const std::filesystem::path& data_dir) {
  return "[Desktop Entry]\nType=Application\nName=Moxel screen saver\n"
         "Comment=Plays your Moxel slideshow as the screen saver\nExec=" +
         platform::desktop_exec_line({executable.string(), "--saver", "--data-dir", data_dir.string()}) +
         "\nTerminal=false\nNoDisplay=true\n";
}

// Both tests are needed: the name alone could belong to an entry elsewhere, and the folder alone
// also holds pictures.
bool is_own_screen_saver(std::string_view program, const std::filesystem::path& data_dir) {
  return std::filesystem::path(program).filename() == "Moxel.desktop" && is_own_slideshow_file(program, data_dir);
}

namespace {

// The entry is written again only when what it says has changed, so a repeated apply writes nothing.
bool entry_differs(const std::filesystem::path& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  // An entry that cannot be opened counts as different, so a missing one is written.
  if (!in) return true;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) != text;
}

}  // namespace

// The entry is on disk before the desktop is pointed at it. Each failure returns at once, so a
// failure before the last step leaves the current screen saver as it was.
std::optional<std::string> install_screen_saver(const OsContext& os) {
  if (os.screen_saver == nullptr) return std::nullopt;
  const auto current = os.screen_saver->current();
  // Judged from the value read before any change, as it decides below whether there is a user's
  // choice to remember.
  const bool was_own = current && is_own_screen_saver(*current, os.data_dir);
  if (!os.executable) return "Moxel's folder is not known.";
  const auto entry = saver_entry_path(os.data_dir);
  std::error_code ec;
  std::filesystem::create_directories(entry.parent_path(), ec);
  if (ec)
    return "Moxel could not make the screen saver folder (" + core::error_display(core::core_error_from_io(ec)) + ").";
  const std::string text = saver_entry_text(*os.executable, os.data_dir);
  if (entry_differs(entry, text)) {
    if (auto written = platform::replace_own_file(entry, text); !written.ok())
      return "Moxel could not write its screen saver entry (" + core::error_display(written.error()) + ").";
  }
  const std::string target = entry.string();
  // Nothing to set when the entry is already the current one, though its text above may have been
  // renewed.
  if (current && *current == target) return std::nullopt;
  // The user's own choice is remembered once; taking over from Moxel's own changes nothing.
  if (!was_own) store(os.db, core::kScreenSaverBefore, current.value_or(""));
  if (!os.screen_saver->set_current(target).ok()) return "The desktop would not let Moxel be the screen saver.";
  return std::nullopt;
}

Messages restore_screen_saver_before(const OsContext& os) {
  if (os.screen_saver == nullptr) return {};
  const auto current = os.screen_saver->current();
  if (!current || !is_own_screen_saver(*current, os.data_dir)) return {};
  const std::string before = setting(os.db, core::kScreenSaverBefore).value_or("");
  bool done = false;
  if (!before.empty()) {
    done = os.screen_saver->set_current(before).ok();
  } else {
    // With no earlier saver, giving back means having none. A failed removal still counts as done
    // when no saver is set afterwards.
    done = os.screen_saver->remove().ok() || !os.screen_saver->current();
  }
  if (done) return {"Your own screen saver is back."};
  return {"The desktop would not change the screen saver."};
}

namespace {

void append(Messages& to, Messages from) {
  for (auto& text : from) to.push_back(std::move(text));
}

void clear_flags(const OsContext& os, bool desktop, bool lock, bool saver) {
  core::log_if_failed(index::clear_slideshow_flags(os.db, desktop, lock, saver), "[desktop] clearing slideshow flags");
}

void revert_desktop_picture(const OsContext& os, Messages& messages) {
  clear_flags(os, true, false, false);
  // Must be read before the restore, which may change the picture. Without it the two cases of an
  // empty answer, nothing remembered and already the user's own, could not be told apart.
  const bool was_ours = is_own_slideshow_file(os.pictures.read_desktop().path, os.data_dir);
  auto restored = restore_desktop_before(os);
  if (!restored.empty()) return append(messages, std::move(restored));
  messages.push_back(was_ours
                         ? "Moxel does not know which picture was your desktop. Choose one in the desktop's settings."
                         : "Your desktop picture is already your own.");
}

// The lock screen's own picture before Moxel's: only what was remembered (GNOME keeps no record).
std::optional<std::string> find_original_lock_picture(const OsContext& os) {
  // A remembered file that has since gone counts as unknown, so the user is asked to choose rather
  // than shown a failed change.
  auto stored = setting(os.db, core::kLockBefore);
  if (!blank(stored) && is_regular_file(*stored)) return stored;
  return std::nullopt;
}

void revert_lock_screen_picture(const OsContext& os, Messages& messages) {
  clear_flags(os, false, true, false);
  auto current = os.pictures.read_lock_screen();
  // A picture that is not ours is the user's own choice and is left alone, even if an older one is
  // still remembered.
  if (!current || !is_own_slideshow_file(*current, os.data_dir)) {
    messages.push_back("Your lock screen picture is already your own.");
    return;
  }
  auto original = find_original_lock_picture(os);
  if (!original) {
    messages.push_back(
        "The desktop does not say which picture was your lock screen before Moxel changed it. Choose one in the "
        "desktop's settings.");
    return;
  }
  if (auto failure = set_lock_screen(os.pictures, *original)) {
    messages.push_back(*failure);
    return;
  }
  // Forgotten only after the change succeeded, so a failed try can be repeated. Emptying the
  // applied slideshow makes a later daily lock screen count as new and be set at once.
  store(os.db, core::kLockBefore, "");
  store(os.db, core::kLockAppliedSlideshow, "");
  messages.push_back("Your own lock screen picture is back.");
}

void revert_screen_saver(const OsContext& os, Messages& messages) {
  clear_flags(os, false, false, true);
  auto restored = restore_screen_saver_before(os);
  if (restored.empty()) messages.push_back("Moxel is not your screen saver.");
  else append(messages, std::move(restored));
}

// Clears both picture flags and removes the schedule but touches no picture. Under "all" it runs
// last, after the pictures have been given back.
void stop_daily_photo(const OsContext& os, Messages& messages) {
  clear_flags(os, true, true, false);
  append(messages, schedule_daily_photo(os, false));
  messages.push_back("The daily photo is stopped. The pictures now on your desktop and lock screen stay.");
}

}  // namespace

// Meant to be run again after any save: every step compares the flags with what is already in
// place. The screen saver and schedule steps add messages of their own, and a failure in one does
// not stop the next.
Messages slideshow_apply(const OsContext& os) {
  using Daily = std::pair<std::optional<index::Slideshow>, std::optional<index::Slideshow>>;
  // A failure to read the flags counts as no flagged slideshow.
  auto daily = [&]() -> Daily {
    auto shows = index::daily_slideshows(os.db);
    core::log_if_failed(shows, "[desktop] reading the daily slideshows");
    return shows ? std::move(*shows) : Daily{};
  };
  Messages messages;
  auto shows = daily();
  // Only switching the daily desktop off gives the user's picture back; a picture the user set by
  // hand since then stays through every other save.
  const bool was_daily_desktop = setting(os.db, core::kDailyDesktopApplied).value_or("") == "1";
  if (shows.first) {
    remember_desktop_before(os);
    if (!was_daily_desktop) store(os.db, core::kDailyDesktopApplied, "1");
  } else if (was_daily_desktop) {
    append(messages, restore_desktop_before(os));
    store(os.db, core::kDailyDesktopApplied, "");
  }
  // One schedule serves both pictures, so it stays while either of them is flagged.
  append(messages, schedule_daily_photo(os, shows.first.has_value() || shows.second.has_value()));
  if (os.screen_saver != nullptr) {
    auto saver_show = index::screen_saver_slideshow(os.db);
    core::log_if_failed(saver_show, "[desktop] reading the screen-saver slideshow");
    if (saver_show && *saver_show) {
      if (auto failure = install_screen_saver(os)) messages.push_back(*failure);
    } else {
      append(messages, restore_screen_saver_before(os));
    }
  }
  shows = daily();
  // A flagged desktop that does not show one of our files is changed now, without waiting for the
  // spacing.
  const bool force_desktop = shows.first && !is_own_slideshow_file(os.pictures.read_desktop().path, os.data_dir);
  const std::string applied = setting(os.db, core::kLockAppliedSlideshow).value_or("");
  bool force_lock = false;
  if (!shows.second) {
    if (!applied.empty()) store(os.db, core::kLockAppliedSlideshow, "");
  } else {
    // With "5" applied and slideshow 5 flagged the normal spacing holds; flagging slideshow 8
    // forces a change at once. The empty text stored when the flag is off never equals an id, so
    // switching on again forces one too.
    force_lock = applied != std::to_string(shows.second->id);
  }
  append(messages, run_daily_photo(os, force_desktop, force_lock));
  return messages;
}

// Only reads. An original is reported just for what is ours at present, as there is otherwise
// nothing to give back.
OsStatus read_os_status(const OsContext& os) {
  OsStatus status;
  const auto desktop = os.pictures.read_desktop();
  status.desktop.ours = is_own_slideshow_file(desktop.path, os.data_dir);
  if (status.desktop.ours)
    if (auto remembered = remembered_desktop(os)) status.desktop.original = remembered->path;
  const auto lock = os.pictures.read_lock_screen();
  status.lock.ours = lock && is_own_slideshow_file(*lock, os.data_dir);
  if (status.lock.ours) status.lock.original = find_original_lock_picture(os);
  if (os.screen_saver != nullptr) {
    const auto saver = os.screen_saver->current();
    status.saver.ours = saver && is_own_screen_saver(*saver, os.data_dir);
    if (status.saver.ours)
      if (auto before = setting(os.db, core::kScreenSaverBefore); before && !before->empty())
        status.saver.original = before;
  }
  status.scheduled = os.schedule.installed();
  status.supported = os.pictures.supported();
  return status;
}

// The words stand in the same order as the enumerators of RevertWhat; keep the two lists in step.
std::span<const std::string_view> json_variants(RevertWhat) {
  static constexpr std::array<std::string_view, 5> kNames{"desktop", "lock", "saver", "daily", "all"};
  return kNames;
}

Messages os_revert(const OsContext& os, const core::OpenWord<RevertWhat>& word) {
  // A word that names none of the four, the empty one too, gives all four back.
  const RevertWhat what = word.value_or(RevertWhat::All);
  Messages messages;
  // Independent tests rather than a switch, so that All passes through each of the four in turn
  // and gathers their messages.
  if (what == RevertWhat::Desktop || what == RevertWhat::All) revert_desktop_picture(os, messages);
  if (what == RevertWhat::Lock || what == RevertWhat::All) revert_lock_screen_picture(os, messages);
  if (what == RevertWhat::Saver || what == RevertWhat::All) revert_screen_saver(os, messages);
  if (what == RevertWhat::Daily || what == RevertWhat::All) stop_daily_photo(os, messages);
  return messages;
}

}  // namespace moxel::app::desktop
