/*
 * Turns a Save window choice into a written file and, when asked, a library photo. A caller first
 * has save_under_free_name find a path and run its write callback, then hands the returned target
 * to finish_saved_picture, which adds, tags and announces it. resolve_save_path makes the path
 * from the cleaned name, the format's extension and the first free number, and also notes which
 * library folder holds it. That folder id travels in the target, so the later add needs no second
 * look-up. PictureSaving carries the shared services; the library must be set, while the others
 * are checked before use.
 */
#include "app/pictures/saved_pictures.hpp"
#include "app/runtime/state_services.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <span>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/runtime/recent_writes.hpp"
#include "app/runtime/event_sink.hpp"
#include "analysis/media_facts.hpp"
#include "analysis/pipeline/pipeline_state.hpp"
#include "core/core_error.hpp"
#include "core/date_rules.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/read_failures.hpp"
#include "core/text.hpp"
#include "core/write_failures.hpp"
#include "image/photo_probe.hpp"
#include "index/scan/scan_records.hpp"
#include "index/taken_at_dates.hpp"
#include "index/undo/user_tags.hpp"
#include "app/runtime/error_text.hpp"
#include "core/shown_value.hpp"

namespace moxel::app {

namespace {

constexpr std::size_t kMaxNameCharacters = 120;

// Control bytes, DEL and the punctuation the refusal sentence lists. Bytes of a multi-byte UTF-8
// character are 0x80 or above, so testing byte by byte never cuts one apart.
bool is_dropped_character(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' ||
         c == '?' || c == '*';
}

// A name made of dots alone, such as "..", ends up empty and is refused by clean_picture_name, and
// a leading dot cannot hide the file.
std::string_view trim_dots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// The first `count` code points of valid UTF-8.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0, seen = 0;
  while (at < text.size() && seen < count) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte gives the character's length: in "aé" the second character starts at byte 1
    // with 0xC3, so the step is 2 and `at` becomes 3.
    at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    ++seen;
  }
  return std::string(text.substr(0, std::min(at, text.size())));
}

std::optional<std::string> extension_for(const core::OpenWord<PictureFormat>& word) {
  const std::optional<PictureFormat> format = word.known();
  if (!format) return std::nullopt;
  if (*format == PictureFormat::Jpeg) return "jpg";
  // Indexes the word list by the enum's value, so kNames in json_variants must keep the order of
  // PictureFormat.
  return std::string(json_variants(*format)[static_cast<std::size_t>(*format)]);
}

bool is_blank(const std::optional<std::string>& text) { return !text || core::trim_unicode_space(*text).empty(); }

std::optional<std::int64_t> longest_match(const std::vector<index::FolderRow>& folders, std::string_view path,
                                          const std::function<std::string(std::string_view)>& normalise) {
  const std::string target = normalise(path);
  std::optional<std::int64_t> best;
  std::size_t best_length = 0;
  for (const index::FolderRow& folder : folders) {
    const std::string root = normalise(folder.path);
    // The slash test keeps siblings apart: "/a/pics" holds "/a/pics/trip" but not "/a/pics2",
    // whose byte 7 is '2'.
    const bool inside = target == root || (target.size() > root.size() && target.compare(0, root.size(), root) == 0 &&
                                           target[root.size()] == '/');
    if (inside && (!best || folder.path.size() >= best_length)) {
      best = folder.id;
      best_length = folder.path.size();
    }
  }
  return best;
}

// Trailing slashes go so that longest_match can expect the separator right after a root; a lone
// "/" stays.
std::string canonical_text(std::string_view path) {
  std::string canonical = index::canonical_folder_path(path);
  while (canonical.size() > 1 && canonical.back() == '/') canonical.pop_back();
  return canonical;
}

}  // namespace

std::span<const std::string_view> json_variants(PictureFormat) {
  static constexpr std::array<std::string_view, 5> kNames{"jpg", "jpeg", "png", "gif", "webp"};
  return kNames;
}

core::Result<std::string> clean_picture_name(std::string_view typed) {
  // A separator would leave the chosen folder: such a name is refused rather than rewritten.
  if (typed.find('/') != std::string_view::npos || typed.find('\\') != std::string_view::npos)
    return core::CoreError::invalid("A name cannot have any of these in it: \\ / : * ? \" < > |");
  std::string kept;
  for (char c : typed)
    if (!is_dropped_character(static_cast<unsigned char>(c))) kept.push_back(c);
  // Spaces are trimmed on both sides of the dot trim because dots can hide them: " . Trip:1 " has
  // lost its colon by now, then loses the outer spaces, the dot and the space behind it, leaving
  // "Trip1".
  std::string_view name = core::trim_unicode_space(trim_dots(core::trim_unicode_space(kept)));
  std::string result = first_characters(name, kMaxNameCharacters);
  if (result.empty()) return core::CoreError::invalid("Type a name for the picture.");
  return result;
}

std::optional<std::int64_t> library_folder_holding(const std::vector<index::FolderRow>& folders,
                                                   std::string_view path) {
  return longest_match(folders, path, canonical_text);
}

core::Result<SaveTarget> resolve_save_path(const index::LibraryDb& db, const SaveChoice& choice,
                                           const std::optional<std::string>& source_path) {
  MOXEL_ASSIGN_OR_RETURN(std::string name, clean_picture_name(choice.name));
  const auto extension = extension_for(choice.format);
  if (!extension) return core::CoreError::invalid("Choose a format for the picture.");
  std::filesystem::path folder;
  if (!is_blank(choice.dir)) {
    folder = *choice.dir;
  } else if (source_path) {
    folder = std::filesystem::path(*source_path).parent_path();
    if (folder.empty()) return core::CoreError::invalid("The original's folder is not known.");
  } else {
    return core::CoreError::invalid("Choose a folder to save in.");
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    return core::CoreError::invalid("The folder " + core::shown_value(folder.string()) + " is not there.");
  SaveTarget target;
  target.choice = choice;
  // Noted even when the choice does not ask for the library. A failed read of the folders leaves
  // the id empty and the save goes on, but the picture is then not added.
  if (auto folders = index::library_folder_paths(db); folders.ok() && !folders->empty())
    target.folder_id = library_folder_holding(*folders, folder.string());
  for (std::uint64_t n = 1;; ++n) {
    std::string file = name;
    if (n > 1) file.append(" ").append(std::to_string(n));
    file.append(".").append(*extension);
    const std::filesystem::path candidate = folder / file;
    struct stat info {};
    // lstat does not follow links, so a symbolic link whose target is gone still counts as a taken
    // name.
    if (::lstat(candidate.c_str(), &info) == 0) continue;
    // Only ENOENT means the name is free. Any other error, such as a folder that may not be
    // searched, would likely meet the next numbers too, so it ends the search instead of looping
    // on.
    if (errno != ENOENT)
      return core::CoreError::invalid(
          core::could_not_save_sentence(candidate.string(), core::write_failure_reason(errno)));
    target.path = candidate;
    return target;
  }
}

core::Result<SaveTarget> save_under_free_name(const PictureSaving& saving, const SaveChoice& choice,
                                              const std::optional<std::string>& source_path,
                                              const PictureWrite& write) {
  // Each turn loses only to a writer that took the chosen name meanwhile; the bound keeps a
  // folder that fills as fast as we look from holding the save for good.
  constexpr int kTurns = 100;
  const BeforeCreate record_own_write = own_write_recorder(saving);
  for (int turn = 1;; ++turn) {
    MOXEL_ASSIGN_OR_RETURN(SaveTarget target, resolve_save_path(*saving.library, choice, source_path));
    // Recorded before the write, which the watcher may see at once.
    record_own_write(target.path);
    const core::Status written = write(target.path);
    if (written.ok()) return target;
    // Lost to a writer that took the name meanwhile: the name is there now, so the next turn takes
    // the next free one.
    struct stat there {};
    // The retry rests on `write` failing when the path exists. A failure with nothing at the path
    // is reported at once, and on turn 100 even a taken name is.
    const bool taken = ::lstat(target.path.c_str(), &there) == 0;
    if (turn < kTurns && taken) continue;
    // A sentence already made (an edited copy's, a refused format) goes as it is; a failed write
    // says why in the user's words.
    if (written.error().kind() != core::ErrorKind::Io) return written.error();
    return core::CoreError::invalid(
        core::could_not_save_sentence(target.path.string(), core::write_failure_reason(written.error())));
  }
}

BeforeCreate own_write_recorder(const PictureSaving& saving) {
  return [writes = saving.recent_writes](const std::filesystem::path& path) {
    if (writes) remember_save_folder(*writes, path);
  };
}

core::Result<std::int64_t> add_saved_picture(const PictureSaving& saving, std::int64_t folder_id,
                                             const std::string& path) {
  auto bytes = core::read_file_bytes(path);
  if (!bytes) return core::CoreError::invalid(core::could_not_read_sentence(path, bytes.error()));
  std::error_code ec;
  std::int64_t mtime_ms = 0;
  const auto time = std::filesystem::last_write_time(path, ec);
  if (!ec) {
    const auto since_epoch = std::filesystem::file_time_type::clock::to_sys(time).time_since_epoch();
    mtime_ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  }
  const std::span data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  image::MediaMeta meta = image::probe_photo_bytes(path, data);
  // Kept before taken_at is overwritten: the index gets both the chosen date and the date the
  // probe found. The file time goes in as whole seconds, so 1500 ms becomes 1.
  const std::optional<std::int64_t> exif_at = meta.taken_at;
  meta.taken_at = core::choose_taken_at(index::load_date_rules(*saving.library), exif_at, mtime_ms / 1000);
  const auto size = static_cast<std::int64_t>(bytes->size());
  auto id =
      index::upsert_photo(*saving.library, folder_id, path, size, mtime_ms, analysis::media_facts_of(meta), exif_at);
  if (!id) return as_sentence(id.error());
  // The photo is already stored here, so with no pipeline the call still succeeds and only skips
  // the queueing.
  if (saving.pipeline_handle && saving.pipeline_handle->pipeline()) {
    index::AnalysisJob job;
    job.path = path;
    job.folder_id = folder_id;
    job.size = static_cast<std::uint64_t>(size);
    job.mtime = mtime_ms;
    saving.pipeline_handle->pipeline()->enqueue_analysis_jobs_first({job});
  }
  return *id;
}

bool save_folder_known(const index::LibraryDb& db, const std::string& dir) {
  auto folders = index::library_folder_paths(db);
  if (!folders) return false;
  return library_folder_holding(*folders, dir).has_value();
}

core::Result<std::string> finish_saved_picture(const PictureSaving& saving, const SaveTarget& target) {
  std::optional<std::int64_t> added;
  if (target.choice.library && target.folder_id) {
    MOXEL_ASSIGN_OR_RETURN(auto id, add_saved_picture(saving, *target.folder_id, target.path.string()));
    added = id;
  }
  const std::string_view tag = core::trim_unicode_space(target.choice.tag);
  if (!tag.empty()) {
    auto tagged = index::add_user_tag_by_path(*saving.library, target.path.string(), tag);
    // A failed tag is only logged, as the picture is already saved and perhaps added.
    if (!tagged) core::log_line("[save] cannot tag the saved picture: " + core::user_message(tagged.error()));
  }
  // Events go out only for a picture that joined the library, so `show` without the add sends
  // nothing.
  if (added && saving.events) {
    emit_event(*saving.events, kFrameSavedEvent);
    if (target.choice.show) emit_event(*saving.events, kShowFrameEvent, ShownFrame{*added});
  }
  return target.path.string();
}

}  // namespace moxel::app
