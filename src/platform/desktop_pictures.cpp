#include "platform/desktop_pictures.hpp"

#include <gio/gio.h>

#include <array>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/data_layout.hpp"
#include "core/files.hpp"
#include "core/held_mutex.hpp"
#include "core/read_failures.hpp"
#include "platform/child_programs.hpp"
#include "platform/desktop_files.hpp"
#include "platform/main_context.hpp"
#include "platform/own_files.hpp"

namespace moxel::platform {
namespace {

// The tile matters only for style "0", where it separates "wallpaper" from "centered"; the other
// styles are found by their style code alone.
struct StyleRow {
  std::string_view style;
  std::string_view tile;
  std::string_view option;
};
// The first row of an option is the one it reads back as.
constexpr std::array<StyleRow, 6> kStyles{{
    {"10", "0", "zoom"},
    {"6", "0", "scaled"},
    {"2", "0", "stretched"},
    {"0", "1", "wallpaper"},
    {"0", "0", "centered"},
    {"22", "0", "spanned"},
}};

constexpr const char* kNotKeptText = "the desktop's settings service did not keep the change";
constexpr const char* kNoAnswerText = "the desktop's settings service did not answer";
// The limit for one request to the settings' thread, after which the caller gets its fallback
// answer.
constexpr std::chrono::seconds kSettingsWait{10};

constexpr const char* kBackground = "org.gnome.desktop.background";
constexpr const char* kScreensaver = "org.gnome.desktop.screensaver";

// The picture must be a file that exists: GNOME takes any URI and shows a grey screen instead.
core::Status check_picture_file(const std::string& path) {
  // A folder exists and so leaves ec without an error; it is then reported with the reason of a
  // missing file, ENOENT.
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) return {};
  return core::CoreError::invalid(
      core::read_failure_reason(ec ? core::core_error_from_io(ec) : core::core_error_from_errno(ENOENT)));
}

// A file URI becomes its path; any other text is answered as it is.
std::string path_of_uri(const std::string& uri) {
  if (uri.empty()) return {};
  if (uri.rfind("file:", 0) != 0) return uri;
  GFile* file = g_file_new_for_uri(uri.c_str());
  char* path = g_file_get_path(file);
  std::string text = path ? path : uri;
  g_free(path);
  g_object_unref(file);
  return text;
}

// Has to be asked before g_settings_new, which ends the whole program when a schema is not
// installed. TRUE makes the lookup include the parent sources, such as the system's folders.
bool schema_installed(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
  if (!schema) return false;
  g_settings_schema_unref(schema);
  return true;
}

std::string read_string(GSettings* settings, const char* key) {
  char* value = g_settings_get_string(settings, key);
  std::string text = value ? value : "";
  g_free(value);
  return text;
}

// Reading or writing a key that the schema lacks is a fatal error in GLib, so optional keys are
// tested here first.
bool has_key(GSettings* settings, const char* key) {
  GSettingsSchema* schema = nullptr;
  g_object_get(settings, "settings-schema", &schema, nullptr);
  bool has = schema && g_settings_schema_has_key(schema, key);
  if (schema) g_settings_schema_unref(schema);
  return has;
}

// GSettings objects belong to the thread of the default main context, where the settings backend
// also takes in changes made by others (the keyfile backend rereads its file there): every read
// and write goes to that thread, as a change read in while another thread wrote corrupted the
// backend's state.
class GSettingsDesktopPictures final : public DesktopPictures,
                                       public std::enable_shared_from_this<GSettingsDesktopPictures> {
 public:
  ~GSettingsDesktopPictures() override {
    // Either pointer is still null if no request ever opened the settings.
    if (background_) g_object_unref(background_);
    if (screensaver_) g_object_unref(screensaver_);
  }

  bool supported() const override { return true; }

  DesktopPicture read_desktop() override {
    // Without an answer the caller gets a default DesktopPicture, as this method has no way to
    // report an error.
    return on_settings_thread([](GSettingsDesktopPictures& self) { return self.read_desktop_here(); })
        .value_or(DesktopPicture{});
  }

  core::Status set_desktop(const std::string& path, std::string_view style) override {
    // Path and style are captured as strings of their own, so the work does not depend on the
    // caller's string_view once it has been handed to another thread.
    return on_settings_thread([path, style = std::string(style)](GSettingsDesktopPictures& self) {
             return self.set_desktop_here(path, style);
           })
        .value_or(core::CoreError::invalid(kNoAnswerText));
  }

  std::optional<std::string> read_lock_screen() override {
    // A lock screen without a picture and a settings thread that did not answer both come out as
    // none.
    return on_settings_thread([](GSettingsDesktopPictures& self) { return self.read_lock_screen_here(); })
        .value_or(std::nullopt);
  }

  core::Status set_lock_screen(const std::string& path) override {
    return on_settings_thread([path](GSettingsDesktopPictures& self) { return self.set_lock_screen_here(path); })
        .value_or(core::CoreError::invalid(kNoAnswerText));
  }

  core::Status open_settings_page() override;

 private:
  // Runs `work` on the settings' thread while this object lives; none when it did not answer.
  template <typename Work>
  auto on_settings_thread(Work work) -> std::optional<std::invoke_result_t<Work&, GSettingsDesktopPictures&>> {
    using Answer = std::invoke_result_t<Work&, GSettingsDesktopPictures&>;
    // Two layers of optional meet here: the outer is empty when the main context gave no answer in
    // time, the inner when this object was gone before the work began. Both are flattened into one
    // empty result. The weak pointer needs the object to be owned by a shared_ptr, as the factory
    // arranges; otherwise the lock fails and no work runs.
    auto answer = call_on_main_context(
        [held = weak_from_this(), work = std::move(work)]() mutable -> std::optional<Answer> {
          auto self = held.lock();
          if (!self) return std::nullopt;
          return work(*self);
        },
        kSettingsWait);
    if (!answer) return std::nullopt;
    return std::move(*answer);
  }

  DesktopPicture read_desktop_here() {
    core::MutexLock lock(mutex_);
    open();
    // The option supplies style and tile, and the path is filled in afterwards. An option outside
    // the table, such as "none", leaves the default style.
    DesktopPicture picture = style_of_picture_option(read_string(background_, "picture-options"));
    picture.path = path_of_uri(read_string(background_, "picture-uri"));
    return picture;
  }

  core::Status set_desktop_here(const std::string& path, std::string_view style) {
    core::MutexLock lock(mutex_);
    open();
    // Checked before the first write, so a refused path leaves the present settings as they are.
    if (!path.empty()) MOXEL_RETURN_IF_ERROR(check_picture_file(path));
    // No path is no picture: GNOME then shows the background colour alone.
    const std::string uri = path.empty() ? std::string() : file_uri(path);
    // The tile is fixed at "0", so style "0" gives "centered" and "wallpaper" is never written
    // from here. Style "10" gives "zoom".
    const std::string option = path.empty() ? std::string("none") : picture_option_for(style, "0");
    // Each later write runs only if the one before was accepted; a key that is not writable makes
    // ok false and ends the chain.
    bool ok = g_settings_set_string(background_, "picture-uri", uri.c_str());
    // Older schemas have no dark variant; the light one is then all there is.
    if (ok && has_key(background_, "picture-uri-dark"))
      ok = g_settings_set_string(background_, "picture-uri-dark", uri.c_str());
    if (ok) ok = g_settings_set_string(background_, "picture-options", option.c_str());
    // Waits until pending writes have been handed on, so that the reads below compare against what
    // the settings really hold.
    g_settings_sync();
    if (!ok) return core::CoreError::invalid("the desktop settings are read-only");
    // A write the settings service refused (dconf not reachable, a locked key) is only logged by
    // GLib and dropped: what the settings hold afterwards tells whether it was kept.
    if (read_string(background_, "picture-uri") != uri || read_string(background_, "picture-options") != option)
      return core::CoreError::invalid(kNotKeptText);
    return {};
  }

  std::optional<std::string> read_lock_screen_here() {
    core::MutexLock lock(mutex_);
    open();
    std::string path = path_of_uri(read_string(screensaver_, "picture-uri"));
    // An empty URI means that no picture is set, which is told apart from a path by answering
    // none.
    if (path.empty()) return std::nullopt;
    return path;
  }

  core::Status set_lock_screen_here(const std::string& path) {
    core::MutexLock lock(mutex_);
    open();
    // Unlike the desktop, the lock screen cannot be cleared this way: an empty path is no regular
    // file and is refused.
    MOXEL_RETURN_IF_ERROR(check_picture_file(path));
    const std::string uri = file_uri(path);
    bool ok = g_settings_set_string(screensaver_, "picture-uri", uri.c_str());
    g_settings_sync();
    if (!ok) return core::CoreError::invalid("the lock screen settings are read-only");
    // The same test as for the desktop: a dropped write shows only when the value is read back.
    if (read_string(screensaver_, "picture-uri") != uri) return core::CoreError::invalid(kNotKeptText);
    return {};
  }

  // Made on first use: a run that never looks at the desktop starts none of the settings' threads.
  void open() MOXEL_REQUIRES(mutex_) {
    // Both objects are made together, so after open() either pointer may be used whichever picture
    // was asked for.
    if (!background_) background_ = g_settings_new(kBackground);
    if (!screensaver_) screensaver_ = g_settings_new(kScreensaver);
  }

  // With no loop running (tests), callers on several threads run the work on their own.
  core::HeldMutex mutex_;
  // Each pointer owns one reference, which the destructor gives back.
  GSettings* background_ MOXEL_GUARDED_BY(mutex_) = nullptr;
  GSettings* screensaver_ MOXEL_GUARDED_BY(mutex_) = nullptr;
};

core::Status GSettingsDesktopPictures::open_settings_page() {
  using namespace std::chrono_literals;
  // Looked up first, so a desktop without this program gets the plain message instead of an error
  // from the attempt to start it.
  if (!find_program("gnome-control-center")) return core::CoreError::invalid("The desktop's settings would not open.");
  auto outcome = run_program(ProgramRun{
      .arguments = {"gnome-control-center", "background"}, .time_limit = 5s, .at_time_limit = AtTimeLimit::Leave});
  if (!outcome.ok()) return std::move(outcome).error();
  // The settings window normally outlives the five seconds; a program left running therefore
  // counts as opened.
  if (outcome->left_running || outcome->exit_code == 0) return {};
  return core::CoreError::invalid("The desktop's settings would not open.");
}

// Always answers an object: a file that is missing, unreadable, not valid JSON or not an object
// reads as empty state. Parsing is told not to throw and yields a discarded value instead, which
// fails the is_object test.
nlohmann::json read_state(const std::filesystem::path& file) {
  auto bytes = core::read_file_bytes(file);
  if (!bytes) return nlohmann::json::object();
  auto state = nlohmann::json::parse(*bytes, nullptr, false);
  return state.is_object() ? state : nlohmann::json::object();
}

std::string text_at(const nlohmann::json& state, const char* key, std::string fallback = {}) {
  auto it = state.find(key);
  // A value of another type than string counts as missing and gives the fallback.
  return it != state.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

}  // namespace

// The first matching row wins. ("6", "1") gives "scaled", since the tile is ignored there; ("0",
// "1") gives "wallpaper"; ("0", "") gives "centered", as a tile other than "1" is read as "0". An
// unknown style ends as "zoom".
std::string picture_option_for(std::string_view style, std::string_view tile) {
  for (const auto& row : kStyles)
    if (row.style == style && (row.style != "0" || row.tile == (tile == "1" ? "1" : "0")))
      return std::string(row.option);
  return "zoom";
}

// The reverse lookup, with the path left empty for the caller to fill: "spanned" gives style "22"
// and tile "0".
DesktopPicture style_of_picture_option(std::string_view option) {
  for (const auto& row : kStyles)
    if (row.option == option) return DesktopPicture{{}, std::string(row.style), std::string(row.tile)};
  return DesktopPicture{};
}

std::shared_ptr<DesktopPictures> make_gsettings_desktop_pictures() {
  // Both schemas are required because open() creates both settings objects at once. Null tells the
  // factory to use the state file.
  if (!schema_installed(kBackground) || !schema_installed(kScreensaver)) return nullptr;
  return std::make_shared<GSettingsDesktopPictures>();
}

DesktopPicture RecordingDesktopPictures::read_desktop() {
  auto state = read_state(state_file_);
  // The fallbacks "10" and "0" are the row for "zoom", so a fresh state reads as a zoomed desktop
  // without a picture.
  return DesktopPicture{text_at(state, "desktop"), text_at(state, "style", "10"), text_at(state, "tile", "0")};
}

core::Status RecordingDesktopPictures::set_desktop(const std::string& path, std::string_view style) {
  // Logged before the check, so a request with a missing file is recorded even though it is
  // refused.
  if (log_) log_->record("desktop", "set_desktop", {path, std::string(style)});
  if (!path.empty()) MOXEL_RETURN_IF_ERROR(check_picture_file(path));  // none: no picture
  // The state is read, changed and written back whole, so that the lock screen's entry survives a
  // change of the desktop.
  auto state = read_state(state_file_);
  state["desktop"] = path;
  state["style"] = std::string(style);
  state["tile"] = "0";
  return replace_own_file(state_file_, state.dump());
}

std::optional<std::string> RecordingDesktopPictures::read_lock_screen() {
  std::string path = text_at(read_state(state_file_), "lock");
  if (path.empty()) return std::nullopt;
  return path;
}

core::Status RecordingDesktopPictures::set_lock_screen(const std::string& path) {
  if (log_) log_->record("desktop", "set_lock", {path});
  MOXEL_RETURN_IF_ERROR(check_picture_file(path));
  // As with the desktop, the other entries are carried over into the rewritten file.
  auto state = read_state(state_file_);
  state["lock"] = path;
  return replace_own_file(state_file_, state.dump());
}

core::Status RecordingDesktopPictures::open_settings_page() {
  if (log_) log_->record("desktop", "open_settings", {});
  return {};
}

std::filesystem::path desktop_standin_state_path(const std::filesystem::path& data_dir) {
  return core::data_layout::standin_desktop_state(data_dir);
}

std::shared_ptr<DesktopPictures> make_desktop_pictures(const std::filesystem::path& data_dir,
                                                       std::shared_ptr<StandinLog> log) {
  if (standin_chosen("desktop"))
    return std::make_shared<RecordingDesktopPictures>(desktop_standin_state_path(data_dir), std::move(log), true);
  if (auto gsettings = make_gsettings_desktop_pictures()) return gsettings;
  return std::make_shared<RecordingDesktopPictures>(desktop_standin_state_path(data_dir), std::move(log), false);
}

}  // namespace moxel::platform
