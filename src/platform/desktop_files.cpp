#include "platform/desktop_files.hpp"

#include <gio/gio.h>

#include <chrono>

#include "platform/child_programs.hpp"

namespace moxel::platform {
namespace {

using namespace std::chrono_literals;

// Takes over the error and frees it, so a caller must not touch it afterwards. A null error gives
// "unknown error".
std::string gerror_text(GError* error) {
  std::string text = error && error->message ? core::library_message(error->message) : "unknown error";
  if (error) g_error_free(error);
  return text;
}

core::Status run_xdg_open(const std::string& target) {
  // xdg-open returns once the program is started; a program that keeps it waiting is left to run.
  auto outcome = run_program(
      ProgramRun{.arguments = {"xdg-open", target}, .time_limit = 10s, .at_time_limit = AtTimeLimit::Leave});
  if (!outcome.ok()) return std::move(outcome).error();
  // A program left running has not ended, so there is no exit code to judge and it counts as
  // opened.
  if (outcome->left_running || outcome->exit_code == 0) return {};
  return core::CoreError::invalid("No program on this computer is set up to open that.");
}

// org.freedesktop.FileManager1.ShowItems, which Nautilus, Dolphin, Nemo and Thunar answer.
core::Status call_show_items(const std::vector<std::filesystem::path>& files) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return core::CoreError::unsupported("no session bus: " + gerror_text(error));
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  // ShowItems expects URIs rather than paths, so each file is converted first.
  for (const auto& file : files) g_variant_builder_add(&uris, "s", file_uri(file).c_str());
  // The call takes over the floating parameters, and g_variant_new uses up the builder, so neither
  // is freed here. The empty string is the startup id. The wait ends after 5000 milliseconds.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  // This gives back only the reference held here; GIO shares the session bus connection within the
  // process.
  g_object_unref(bus);
  if (!reply) return core::CoreError::unsupported("ShowItems: " + gerror_text(error));
  g_variant_unref(reply);
  return {};
}

class LinuxDesktopFiles final : public DesktopFiles {
 public:
  core::Status open_with_default(const std::string& file_or_link) override {
    if (file_or_link.empty()) return core::CoreError::invalid("There is nothing to open.");
    return run_xdg_open(file_or_link);
  }

  core::Status show_in_file_manager(const std::vector<std::filesystem::path>& files) override {
    if (files.empty()) return core::CoreError::invalid("There is nothing to show.");
    // Any failure leads to the fallback, be it a missing bus, no answer in time or an error from
    // the file manager. Only the first file's folder is then opened, with nothing selected.
    if (call_show_items(files).ok()) return {};
    // Without a file manager that speaks FileManager1, the folder itself is opened.
    return run_xdg_open(files.front().parent_path().string());
  }

  core::Result<TrashOutcome> move_to_trash(const std::filesystem::path& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    gboolean moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved) return TrashOutcome::Trashed;
    // A missing Trash is an outcome and not an error, so the caller can tell it from a failed move
    // and choose what to do.
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
      g_error_free(error);
      return TrashOutcome::NoTrash;
    }
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) {
      g_error_free(error);
      return core::CoreError::not_found(path.string());
    }
    // gerror_text frees the error here; the two branches above free it themselves because they do
    // not use its message.
    return core::CoreError::io("moving " + path.string() + " to the Trash: " + gerror_text(error));
  }
};

std::vector<std::string> path_texts(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> texts;
  texts.reserve(files.size());
  for (const auto& file : files) texts.push_back(file.string());
  return texts;
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string text = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return text;
}

core::Status RecordingDesktopFiles::open_with_default(const std::string& file_or_link) {
  log_->record("files", "open", {file_or_link});
  return {};
}

core::Status RecordingDesktopFiles::show_in_file_manager(const std::vector<std::filesystem::path>& files) {
  log_->record("files", "show", path_texts(files));
  return {};
}

core::Result<TrashOutcome> RecordingDesktopFiles::move_to_trash(const std::filesystem::path& file) {
  log_->record("files", "trash", {file.string()});
  return TrashOutcome::Trashed;
}

std::shared_ptr<DesktopFiles> make_linux_desktop_files() { return std::make_shared<LinuxDesktopFiles>(); }

std::shared_ptr<DesktopFiles> make_desktop_files(std::shared_ptr<StandinLog> log) {
  if (standin_chosen("files")) return std::make_shared<RecordingDesktopFiles>(std::move(log));
  return make_linux_desktop_files();
}

}  // namespace moxel::platform
