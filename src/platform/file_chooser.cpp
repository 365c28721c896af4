/*
 * Asks the user for one path and hands it to a callback, through a GTK native dialog or from a
 * file of prepared answers. The GTK form returns as soon as the dialog is shown; the callback
 * waits in a heap object that the response handler takes over, calls and frees. The prepared form,
 * like a GTK request without a display, calls back before choose returns, so callers must be ready
 * for both orders.
 */
#include "platform/file_chooser.hpp"

#include <gtk/gtk.h>

#include <fstream>
#include <sstream>

#include "core/data_layout.hpp"
#include "core/log.hpp"

namespace moxel::platform {

namespace {

// Carries the callback through GTK's untyped data pointer, from choose to on_chooser_response.
struct PendingChoice {
  ChooserAnswer answer;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back ownership of what choose allocated, so it is freed on each way out of this handler,
  // which must therefore run once per dialog.
  std::unique_ptr<PendingChoice> pending(static_cast<PendingChoice*>(data));
  std::optional<std::string> chosen;
  // Any other response, such as Cancel or closing the dialog, leaves the choice empty, and so does
  // an accepted item for which GTK has no local file name.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  // Drops the reference choose received when it created the dialog. The path has been copied by
  // now, so the callback does not depend on the dialog.
  g_object_unref(dialog);
  pending->answer(std::move(chosen));
}

class NativeFileChooser final : public FileChooser {
 public:
  explicit NativeFileChooser(bool display_open) : display_open_(display_open) {}

  void choose(const ChooserRequest& request, ChooserAnswer answer) override {
    // A run without windows has not opened the display; it is opened on first use, and a run
    // where it cannot be opened says so for every request.
    if (!display_open_) display_open_ = gtk_init_check(nullptr, nullptr) != FALSE;
    if (!display_open_) {
      answer(core::CoreError::invalid(std::string(kNoDisplayText)));
      return;
    }
    const GtkFileChooserAction action =
        request.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title =
        !request.title.empty() ? request.title : (request.folder ? "Choose a folder" : "Choose a file");
    // The reference returned here is kept by no member; the response handler releases it. The
    // parent may be null when none of the program's windows is active.
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), active_window(), action, "_Open", "_Cancel");
    ::GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    if (request.folder) gtk_file_chooser_set_create_folders(chooser, TRUE);
    if (!request.start_folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.start_folder.c_str());
    if (!request.folder && request.filter) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, request.filter->name.c_str());
      for (const std::string& extension : request.filter->extensions) {
        // Extensions come without the dot, so "zip" becomes the pattern "*.zip".
        const std::string pattern = "*." + extension;
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    // Released from C++ ownership until the response arrives, because the signal can carry only a
    // raw pointer.
    auto* pending = new PendingChoice{std::move(answer)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

 private:
  // The dialog stays above the window the user is working in.
  static GtkWindow* active_window() {
    GtkWindow* found = nullptr;
    // GTK hands over the list but not the windows in it, so only the list is freed below.
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      auto* window = GTK_WINDOW(item->data);
      if (gtk_window_is_active(window)) found = window;
    }
    g_list_free(windows);
    return found;
  }

  // Starts as the shell reports it and turns true after the first successful opening, so GTK is
  // not initialised again for later requests.
  bool display_open_;
};

// The first line of the answers file, the rest written back for later requests.
std::optional<std::string> take_first_line(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  if (text.empty()) return std::nullopt;
  // With "/a\n\n/b\n" the first call returns "/a" and leaves "\n/b\n"; the next returns an empty
  // line, which the caller takes as a cancelled dialog, and leaves "/b\n". A last line without a
  // newline empties the file.
  const std::size_t end = text.find('\n');
  std::string first = text.substr(0, end);
  const std::string rest = end == std::string::npos ? std::string() : text.substr(end + 1);
  // The whole text is already in memory, so the file can be closed and then truncated for writing
  // without losing the remaining answers.
  in.close();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << rest;
  // Binary mode keeps the carriage return of a file with Windows line ends, which would otherwise
  // become part of the path.
  if (!first.empty() && first.back() == '\r') first.pop_back();
  return first;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

}  // namespace

// The request is logged before an answer is looked for, so a cancelled one is on record too. Each
// request uses up one line, even an empty one.
void RecordingFileChooser::choose(const ChooserRequest& request, ChooserAnswer answer) {
  log_->record("chooser", request.folder ? "folder" : "file",
               {request.title, request.start_folder, request.filter ? request.filter->name : std::string(),
                request.filter ? joined(request.filter->extensions) : std::string()});
  std::optional<std::string> line = take_first_line(answers_file_);
  if (!line || line->empty()) {
    answer(std::optional<std::string>());
    return;
  }
  answer(std::optional<std::string>(std::move(*line)));
}

std::shared_ptr<FileChooser> make_gtk_file_chooser(bool display_open) {
  return std::make_shared<NativeFileChooser>(display_open);
}

std::filesystem::path chooser_answers_path(const std::filesystem::path& data_dir) {
  return core::data_layout::standin_chooser_answers(data_dir);
}

std::shared_ptr<FileChooser> make_file_chooser(const std::filesystem::path& data_dir, bool display_open) {
  if (standin_chosen("chooser"))
    return std::make_shared<RecordingFileChooser>(std::make_shared<StandinLog>(standin_log_path(data_dir)),
                                                  chooser_answers_path(data_dir));
  return make_gtk_file_chooser(display_open);
}

}  // namespace moxel::platform
