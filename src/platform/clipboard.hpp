// Putting files, a picture or text on the desktop's clipboard. The Linux form is GTK's clipboard
// on the display of the program's window, offering the forms file managers and image programs
// paste: text/uri-list, x-special/gnome-copied-files, image/png and plain text. The stand-in
// records what would have been offered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/core_error.hpp"
#include "platform/standins.hpp"

namespace moxel::platform {

inline constexpr const char* kNoWindowToCopyFrom = "There is no window to copy from: Moxel runs without one.";

// 8-bit RGB, three bytes per pixel, rows from the top, no padding.
struct ClipboardPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
};

struct ClipboardContent {
  std::vector<std::filesystem::path> files;  // offered as a copy, never as a cut
  std::optional<ClipboardPicture> picture;
  std::optional<std::string> text;
};

// One target of the clipboard and its bytes, in the order they are offered.
struct ClipboardTarget {
  std::string name;
  std::string bytes;
};

// file:// URIs, each ended by CR LF as RFC 2483 asks.
std::string uri_list_text(const std::vector<std::filesystem::path>& files);
// "copy", then one URI a line, as GNOME's file managers read a copy.
std::string gnome_copied_files_text(const std::vector<std::filesystem::path>& files);
// The targets of a content; the picture is encoded as PNG. An error when it cannot be.
core::Result<std::vector<ClipboardTarget>> clipboard_targets(const ClipboardContent& content);

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces whatever the clipboard held. Any thread: the toolkit's part runs on the event loop.
  virtual core::Status put(const ClipboardContent& content) = 0;
};

// GTK's CLIPBOARD selection; without a display it answers kNoWindowToCopyFrom.
std::shared_ptr<Clipboard> make_gtk_clipboard();

// Records {"facility":"clipboard","call":"put","arguments":[target, bytes, target, bytes…]}, the
// PNG given as "WxH" for the picture's size.
class RecordingClipboard final : public Clipboard {
 public:
  explicit RecordingClipboard(std::shared_ptr<StandinLog> log) : log_(std::move(log)) {}
  core::Status put(const ClipboardContent& content) override;

 private:
  std::shared_ptr<StandinLog> log_;
};

// The stand-in where MOXEL_STANDINS names "clipboard", else GTK's.
std::shared_ptr<Clipboard> make_clipboard(std::shared_ptr<StandinLog> log);

}  // namespace moxel::platform
