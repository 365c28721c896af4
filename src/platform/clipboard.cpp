/*
 * Turns files, a picture or text into named clipboard targets with their bytes, then offers them
 * through GTK or records them. Both forms build their list with clipboard_targets, so a picture
 * that cannot be encoded fails the same way in each. The GTK form encodes on the caller's thread
 * and passes the finished bytes to the event loop. There they live in an Offer that serve_target
 * reads at each paste and drop_offer frees when the clipboard changes hands.
 */
#include "platform/clipboard.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <chrono>

#include "platform/desktop_files.hpp"
#include "platform/main_context.hpp"

namespace moxel::platform {
namespace {

using namespace std::chrono_literals;

// Encodes the pixels as PNG in memory. The size check comes first because GdkPixbuf trusts the
// dimensions it is given: a 2x3 picture must bring exactly 18 bytes. The product is worked out in
// size_t, since 70000 x 70000 would already wrap in 32 bits.
core::Result<std::string> png_of(const ClipboardPicture& picture) {
  if (picture.width == 0 || picture.height == 0 ||
      picture.rgb.size() != std::size_t{picture.width} * picture.height * 3) {
    return core::CoreError::invalid("The picture could not be put on the clipboard.");
  }
  // The pixbuf borrows the pixels without copying them, so `picture` must stay alive until the
  // unref below. A row is width * 3 bytes because rows have no padding.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(picture.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(picture.width),
                               static_cast<int>(picture.height), static_cast<int>(picture.width * 3), nullptr, nullptr);
  if (!pixbuf) return core::CoreError::invalid("The picture is too large to put on the clipboard.");
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    // The message is copied into a string before g_error_free releases it.
    std::string said = error && error->message ? core::library_message(error->message) : "unknown error";
    if (error) g_error_free(error);
    return core::CoreError::image("encoding the clipboard picture: " + said);
  }
  // PNG data contains zero bytes, so the length is passed explicitly. GLib allocated the buffer,
  // so g_free must release it.
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

// What the clipboard serves until another owner takes it; freed by GTK's clear call.
struct Offer {
  // A target's position here is the number GTK hands back to serve_target, so the order must not
  // change once offered.
  std::vector<ClipboardTarget> targets;
};

// GTK calls this whenever a program asks for one of the targets, possibly long after put returned.
// The 8 says the data is in units of 8 bits; GTK copies the bytes. An unknown index leaves the
// selection unset.
void serve_target(GtkClipboard*, GtkSelectionData* selection, guint index, gpointer data) {
  const auto& offer = *static_cast<Offer*>(data);
  if (index >= offer.targets.size()) return;
  const std::string& bytes = offer.targets[index].bytes;
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}

void drop_offer(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }

// Event-loop thread only.
core::Status set_on_display(std::vector<ClipboardTarget> targets) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return core::CoreError::invalid(kNoWindowToCopyFrom);
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  // Owned by GTK once the call below succeeds, and released through drop_offer.
  auto* offer = new Offer{std::move(targets)};
  std::vector<GtkTargetEntry> entries;
  for (std::size_t i = 0; i < offer->targets.size(); ++i) {
    // GtkTargetEntry wants a non-const name but GTK does not write to it. The number is the index
    // that serve_target receives.
    entries.push_back({const_cast<gchar*>(offer->targets[i].name.c_str()), 0, static_cast<guint>(i)});
  }
  if (!gtk_clipboard_set_with_data(clipboard, entries.data(), static_cast<guint>(entries.size()), serve_target,
                                   drop_offer, offer)) {
    // GTK ignores both callbacks when it refuses the offer, so it has to be freed here.
    delete offer;
    return core::CoreError::invalid("The clipboard could not be filled. Try again.");
  }
  // A clipboard manager, where one runs, keeps the copy after Moxel ends.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

class GtkClipboardForm final : public Clipboard {
 public:
  core::Status put(const ClipboardContent& content) override {
    MOXEL_ASSIGN_OR_RETURN(auto targets, clipboard_targets(content));
    // The toolkit belongs to the thread of the default main context.
    auto answer = call_on_main_context(
        [targets = std::move(targets)]() mutable { return set_on_display(std::move(targets)); }, 10s);
    // Two results are nested: the outer one is missing when the event loop gave no answer within
    // ten seconds, the inner one is the status of set_on_display.
    if (!answer) return core::CoreError::invalid("The clipboard did not answer. Try again.");
    return std::move(*answer);
  }
};

}  // namespace

std::string uri_list_text(const std::vector<std::filesystem::path>& files) {
  std::string text;
  for (const auto& file : files) text += file_uri(file) + "\r\n";
  return text;
}

std::string gnome_copied_files_text(const std::vector<std::filesystem::path>& files) {
  std::string text = "copy";
  for (const auto& file : files) text += "\n" + file_uri(file);
  return text;
}

core::Result<std::vector<ClipboardTarget>> clipboard_targets(const ClipboardContent& content) {
  std::vector<ClipboardTarget> targets;
  if (!content.files.empty()) {
    targets.push_back({"x-special/gnome-copied-files", gnome_copied_files_text(content.files)});
    targets.push_back({"text/uri-list", uri_list_text(content.files)});
  }
  if (content.picture) {
    MOXEL_ASSIGN_OR_RETURN(std::string png, png_of(*content.picture));
    targets.push_back({"image/png", std::move(png)});
  }
  if (content.text) {
    // Programs ask for plain text under different names, so the same bytes are offered under all
    // three.
    for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
      targets.push_back({name, *content.text});
    }
  }
  return targets;
}

core::Status RecordingClipboard::put(const ClipboardContent& content) {
  MOXEL_ASSIGN_OR_RETURN(auto targets, clipboard_targets(content));
  std::vector<std::string> arguments;
  for (auto& target : targets) {
    arguments.push_back(target.name);
    if (target.name == "image/png") {
      // A target named image/png exists only when the content has a picture, so the optional is
      // filled here.
      arguments.push_back(std::to_string(content.picture->width) + "x" + std::to_string(content.picture->height));
    } else {
      arguments.push_back(std::move(target.bytes));
    }
  }
  if (log_) log_->record("clipboard", "put", std::move(arguments));
  return {};
}

std::shared_ptr<Clipboard> make_gtk_clipboard() { return std::make_shared<GtkClipboardForm>(); }

std::shared_ptr<Clipboard> make_clipboard(std::shared_ptr<StandinLog> log) {
  if (standin_chosen("clipboard")) return std::make_shared<RecordingClipboard>(std::move(log));
  return make_gtk_clipboard();
}

}  // namespace moxel::platform
