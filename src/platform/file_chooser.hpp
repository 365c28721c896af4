// The desktop's open dialog: one folder, or one file of a given type ("Zip files", *.zip). The
// Linux form is GTK's native file chooser (it goes through the desktop portal where one runs); a
// run without a window opens the same chooser on its own when a display is there, and without a
// display answers the sentence that says so. The stand-in records what it was asked and answers
// the paths a test wrote for it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "platform/standins.hpp"

namespace moxel::platform {

struct FileTypeFilter {
  std::string name;                     // "Zip files"
  std::vector<std::string> extensions;  // without the dot: "zip"
  friend bool operator==(const FileTypeFilter&, const FileTypeFilter&) = default;
};

struct ChooserRequest {
  bool folder = true;  // a folder; otherwise one file
  std::string title;   // empty: the chooser's own title
  std::string start_folder;
  std::optional<FileTypeFilter> filter;  // files only
};

// The path chosen, or none when the user cancelled.
using ChooserAnswer = std::function<void(core::Result<std::optional<std::string>>)>;

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // Called on the event-loop thread; `answer` is called exactly once, on that thread, possibly
  // before `choose` returns.
  virtual void choose(const ChooserRequest& request, ChooserAnswer answer) = 0;
};

inline constexpr std::string_view kNoDisplayText =
    "Moxel is running without a display, so it cannot show a window to choose from. Type the path instead.";

// The GTK chooser. `display_open` says whether the shell has opened the display already (a run
// with windows); otherwise the first request tries to open it.
std::shared_ptr<FileChooser> make_gtk_file_chooser(bool display_open);

// Records each request as facility "chooser": call "folder" or "file", arguments [title, start
// folder, filter name, extensions joined by ","]. Answers take the first line of `answers_file`
// (the rest stays for later requests): a path, or an empty line for a cancelled dialog; no file or
// no line left answers cancelled.
class RecordingFileChooser final : public FileChooser {
 public:
  RecordingFileChooser(std::shared_ptr<StandinLog> log, std::filesystem::path answers_file)
      : log_(std::move(log)), answers_file_(std::move(answers_file)) {}
  void choose(const ChooserRequest& request, ChooserAnswer answer) override;

 private:
  std::shared_ptr<StandinLog> log_;
  std::filesystem::path answers_file_;
};

std::filesystem::path chooser_answers_path(const std::filesystem::path& data_dir);

// The stand-in where MOXEL_STANDINS names "chooser" (its answers in the data folder's
// standin-chooser.txt), else the GTK chooser.
std::shared_ptr<FileChooser> make_file_chooser(const std::filesystem::path& data_dir, bool display_open);

}  // namespace moxel::platform
