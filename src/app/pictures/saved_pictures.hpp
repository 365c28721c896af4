// Saved pictures: the one rule that turns the Save window's choice into a new file's path without
// ever replacing a file, the one way a made picture becomes a library item, and the steps every
// saver runs after writing (add, tag, tell the front end). Edited copies, collages and mosaics use
// them in that order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pictures/save_choice.hpp"
#include "app/runtime/event_sink.hpp"
#include "app/runtime/state_command.hpp"
#include "app/runtime/recent_writes.hpp"
#include "app/runtime/state_services.hpp"
#include "core/core_error.hpp"
#include "image/media_meta.hpp"
#include "index/library_db.hpp"
#include "index/scan/scan_records.hpp"
#include "index/library_folders.hpp"

namespace moxel::app {

// What saving a picture uses: the library, the analysis pipeline that gets a new item first, and
// the program's own writes (so that the folder watcher does not rescan for them) and the event
// sink, either of which may be absent.
struct PictureSaving {
  std::shared_ptr<index::LibraryDb> library;
  std::shared_ptr<analysis::PipelineHandle> pipeline_handle;
  std::shared_ptr<RecentWrites> recent_writes;
  std::shared_ptr<EventSink> events;
};
// A command that saves a made picture, waiting for set-up: `body` is
// `(const PictureSaving&, Used&..., const Args&)`, each of `Used` as declare_command_using hands it.
template <class Args, class Answer, class... Used, class Body>
void declare_saving_command(CommandTable& table, std::string_view name, CommandClass kind, Body body,
                            ErrorForm form = ErrorForm::Sentence) {
  declare_command_using<Args, Answer, const LibraryService, const AnalysisServices, Optional<RecentWrites>,
                        Optional<EventSink>, Used...>(
      table, name, kind,
      [body = std::move(body)](const LibraryService& library, const AnalysisServices& models,
                               const std::shared_ptr<RecentWrites>& writes, const std::shared_ptr<EventSink>& events,
                               const auto&... rest) {
        return body(PictureSaving{library.library, models.pipeline_handle, writes, events}, rest...);
      },
      form);
}

struct SaveTarget {
  std::optional<std::int64_t> folder_id;  // the library folder holding the target folder
  std::filesystem::path path;             // free when chosen; taken only by the finished picture
  SaveChoice choice;
};

// The typed name cleaned as the Save window promises; an Invalid sentence when nothing is left or
// it names another folder.
core::Result<std::string> clean_picture_name(std::string_view typed);

// Called with a path just before the program creates a file there.
using BeforeCreate = std::function<void(const std::filesystem::path&)>;

// Chooses the first free name in the chosen folder (or beside `source_path`): "Holiday.jpg",
// "Holiday 2.jpg", … Nothing is created: the finished picture takes the name without replacing
// anything (see `save_under_free_name`), so a program ended mid-write leaves no empty picture.
// Every failure is an Invalid sentence for the user.
core::Result<SaveTarget> resolve_save_path(const index::LibraryDb& db, const SaveChoice& choice,
                                           const std::optional<std::string>& source_path);

// Chooses the name as `resolve_save_path` does and has `write` put the picture there, never over
// another file; when another writer took the name first, the next free one is chosen and written.
// The target written, or the failure of the chosen name or of the write.
using PictureWrite = std::function<core::Status(const std::filesystem::path& path)>;
core::Result<SaveTarget> save_under_free_name(const PictureSaving& saving, const SaveChoice& choice,
                                              const std::optional<std::string>& source_path, const PictureWrite& write);

// Stores the written file as a photo of the folder and queues it for analysis before anything
// else; the new photo id.
core::Result<std::int64_t> add_saved_picture(const PictureSaving& saving, std::int64_t folder_id,
                                             const std::string& path);

// Whether the folder is a library folder or lies inside one; false when the folders cannot be read.
bool save_folder_known(const index::LibraryDb& db, const std::string& dir);

// Which library folder really holds the folder on this file system: the folder (of a list ordered
// by path) whose canonical path equals the path's or is a prefix of it followed by "/", compared
// byte for byte; the longest stored path wins, the last among equals.
std::optional<std::int64_t> library_folder_holding(const std::vector<index::FolderRow>& folders, std::string_view path);

// The photo the viewer is to show once a saved picture has joined the library.
struct ShownFrame {
  std::int64_t id = 0;
  static constexpr std::string_view json_name = "ShownFrame";
  static constexpr auto json_fields() { return std::tuple{core::json_field("id", &ShownFrame::id)}; }
};

// A made picture or video frame joined the library; the viewer reloads when it closes.
inline constexpr EventKind<void> kFrameSavedEvent{"frame-saved"};
// The viewer is to show the saved picture; the viewer window sends it too.
inline constexpr EventKind<ShownFrame> kShowFrameEvent{"show-frame"};

// After a made picture is written: add it (when asked and inside the library), tag it, send
// "frame-saved" and "show-frame". The answer is the path, or the sentence of a failed add (the
// file stays).
core::Result<std::string> finish_saved_picture(const PictureSaving& saving, const SaveTarget& target);

// Records each path a save is about to write as the program's own write, so the folder
// watcher does not rescan for it. The record must come before the file appears, which the
// watcher may see at once.
BeforeCreate own_write_recorder(const PictureSaving& saving);

}  // namespace moxel::app
