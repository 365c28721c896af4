/*
 * Hands a prepared message to the desktop through a chain of routes, each tried when the one
 * before did not open: the mail program's compose call, an .eml draft, and last the file manager
 * for photos or a mailto link for text. Drafts are written into a private folder that is checked
 * and swept of old entries each time it is prepared. The route's word, "mail", "draft" or "share",
 * is returned to the caller, which reacts to "share" when there are several messages.
 */
#include "app/mail/mail_handoff.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/runtime/state_services.hpp"
#include "core/data_layout.hpp"
#include "core/environment.hpp"
#include "core/file_writes.hpp"
#include "core/files.hpp"
#include "mail/percent_encoding.hpp"
#include "app/runtime/error_text.hpp"

namespace moxel::app {

namespace {

namespace fs = std::filesystem;

core::CoreError os_failure(const std::string& what, int error_number) {
  return core::core_error_from_errno(error_number, what);
}

// Made here or found here: it must be our own real directory, never a link someone left for us.
core::Status make_private_folder(const fs::path& folder) {
  // A folder that already exists is no error here; the checks below decide whether it may be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_failure("creating " + folder.string(), errno);
  struct stat info {};
  // lstat describes the name itself, so a link is seen as a link and fails the directory test;
  // stat would follow it and accept its target.
  if (::lstat(folder.c_str(), &info) != 0) return os_failure("reading " + folder.string(), errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return core::CoreError::io(folder.string() + " is not a folder of this user's own");
  }
  // A folder found with mode 0755 is narrowed to 0700. This comes after the owner check, so the
  // mode of another user's folder is never touched.
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return os_failure("protecting " + folder.string(), errno);
  }
  return {};
}

// Addresses are joined by a bare comma, so a comma inside an address has to be escaped, or it
// would read as the start of the next one. The same goes for "?" and "&", which would end the
// address part or split the fields.
std::string addresses_for_link(const std::vector<std::string>& to) {
  std::string text;
  for (const auto& address : to) {
    if (!text.empty()) text += ',';
    // RFC 6068 leaves "@" and a few delimiters bare in an address; everything else is escaped.
    for (const char c : address) {
      const bool bare = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        std::string_view("-._~@!$'*+").find(c) != std::string_view::npos;
      text += bare ? std::string(1, c) : mail::percent_encode_url(std::string_view(&c, 1));
    }
  }
  return text;
}

// Turns a lone CR, a lone LF and a CRLF pair each into one CRLF; mailto bodies need that form for
// line breaks.
std::string line_ends_as_crlf(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      // Skips the LF of a pair, which would otherwise give a second, empty line.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

// Good only for comparing with kMostDraftBytes: it stops as soon as the limit is passed, so a
// larger result is not the full size. The early stop also spares looking at the remaining files.
std::uint64_t files_size(const std::vector<fs::path>& files) {
  std::uint64_t total = 0;
  for (const auto& file : files) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    // A file whose size cannot be read counts as too big for a draft.
    if (ec) return UINT64_MAX;
    total += size;
    if (total > kMostDraftBytes) return total;
  }
  return total;
}

platform::ComposedMail composed(const mail::MailDraft& draft, const std::vector<fs::path>& files) {
  return {draft.to, draft.subject, draft.body, files};
}

// The draft route: false when it could not be used (the caller goes on to the next route).
bool open_as_draft(const MailHandoff& handoff, const std::vector<fs::path>& files, const mail::MailDraft& draft) {
  auto folder = prepare_mail_temp_folder(handoff.data_dir);
  if (!folder) return false;
  auto written = write_mail_draft(*folder, files, draft);
  if (!written) return false;
  auto opened = handoff.programs->open_draft(*written);
  // An opened draft stays on disk, since the mail program may still be reading it; a later sweep
  // removes it once it is over a day old. A draft that did not open is deleted at once.
  if (opened && *opened == platform::ComposeOutcome::Opened) return true;
  std::error_code ec;
  fs::remove(*written, ec);
  return false;
}

}  // namespace

MailHandoff mail_handoff_of(const DataFolders& folders, const PlatformFacilities& facilities, const MailService* mail) {
  return {mail ? mail->programs : nullptr, facilities.desktop_files, folders.data_dir};
}

// Clears drafts and copy folders left by earlier messages. Whatever cannot be read or removed is
// skipped, so clearing never blocks a new message.
void remove_old_mail_entries(const fs::path& folder, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return;
  for (const auto& entry : entries) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    const auto changed =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    // Exactly 24 hours old still stays, 25 hours goes. A time in the future, as after a clock
    // change, also stays, because its age cannot be told.
    if (changed > now || now - changed <= std::chrono::hours(24)) continue;
    std::error_code remove_ec;
    // remove_all takes a symbolic link itself away and never follows it.
    if (S_ISDIR(info.st_mode)) {
      fs::remove_all(entry.path(), remove_ec);
    } else {
      fs::remove(entry.path(), remove_ec);
    }
  }
}

// Prefers the session's runtime folder and falls back to the data folder. The path is returned
// only after the ownership check and the sweep; copies made minutes ago survive a second call for
// the same message, being far younger than a day.
core::Result<fs::path> prepare_mail_temp_folder(const fs::path& data_dir) {
  fs::path folder;
  const auto runtime = core::env_text(core::kEnvRuntimeDir);
  if (runtime && runtime->front() == '/' && fs::is_directory(*runtime)) {
    folder = fs::path(*runtime) / "moxel-mail";
  } else {
    std::error_code ec;
    // make_private_folder creates a single level, so the data folder has to exist before it.
    fs::create_directories(data_dir, ec);
    if (ec) return core::core_error_from_io(ec, "creating " + data_dir.string());
    folder = core::data_layout::mail_temp_folder(data_dir);
  }
  MOXEL_RETURN_IF_ERROR(make_private_folder(folder));
  remove_old_mail_entries(folder, std::chrono::system_clock::now());
  return folder;
}

// Holds all attachments and the finished message in memory at once, so callers with photos check
// files_size first. The first unreadable file ends it before anything is written.
core::Result<fs::path> write_mail_draft(const fs::path& folder, const std::vector<fs::path>& files,
                                        const mail::MailDraft& draft) {
  std::vector<mail::MimeAttachment> attachments;
  for (const auto& file : files) {
    MOXEL_ASSIGN_OR_RETURN(std::string bytes, core::read_file_bytes(file));
    std::string name = mail::draft_attachment_name(file);
    std::string type = mail::draft_content_type(name);
    attachments.push_back({std::move(name), std::move(type), std::move(bytes)});
  }
  const std::string eml = mail::build_draft_eml(draft, attachments);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  core::FreshFile draft_file =
      core::open_fresh_file(folder, [millis](int attempt) { return std::to_string(millis + attempt) + ".eml"; });
  if (!draft_file.ok()) return core::core_error_from_errno(draft_file.error);
  int error_number = core::write_all(draft_file.file.fd(), eml);
  // A draft whose last bytes may be lost is not handed to the mail program.
  if (const int closed = core::close_file(draft_file.file); error_number == 0) error_number = closed;
  // A partly written draft is removed, so no broken message is left in the folder.
  if (error_number != 0) {
    std::error_code ec;
    fs::remove(draft_file.path, ec);
    return os_failure("writing " + draft_file.path.string(), error_number);
  }
  return draft_file.path;
}

// Carries text only, as the link has no attachments. Subject and body are escaped, so an "&" typed
// by the user cannot start a new field.
std::string mailto_link(const mail::MailDraft& draft) {
  return "mailto:" + addresses_for_link(draft.to) + "?subject=" + mail::percent_encode_url(draft.subject) +
         "&body=" + mail::percent_encode_url(line_ends_as_crlf(draft.body));
}

// Only an outcome other than Opened leads on to the next route; an error from compose ends the
// call.
core::Result<std::string> hand_photo_message(const MailHandoff& handoff, const std::vector<fs::path>& files,
                                             const mail::MailDraft& draft) {
  MOXEL_ASSIGN_OR_RETURN(const auto composed_outcome, handoff.programs->compose(composed(draft, files)));
  if (composed_outcome == platform::ComposeOutcome::Opened) return std::string("mail");
  // The size is tested first, so photos over the limit are never read into memory for a draft.
  if (files_size(files) <= kMostDraftBytes && open_as_draft(handoff, files, draft)) return std::string("draft");
  // Nothing on this computer took the message: the way left is Moxel's own sending, so say where
  // it is set up rather than only why the file manager failed.
  if (auto shown = handoff.files->show_in_file_manager(files); !shown.ok()) {
    return core::CoreError::invalid(kNoMailProgramText + std::string(" (The file manager could not show the files: ") +
                                    core::user_message(shown.error()) + ")");
  }
  return std::string("share");
}

// The same chain for a message without files: no size test is needed, and the last route is the
// mailto link instead of the file manager.
core::Status hand_link_message(const MailHandoff& handoff, const mail::MailDraft& draft) {
  MOXEL_ASSIGN_OR_RETURN(const auto composed_outcome, handoff.programs->compose(composed(draft, {})));
  if (composed_outcome == platform::ComposeOutcome::Opened) return {};
  if (open_as_draft(handoff, {}, draft)) return {};
  if (auto opened = handoff.files->open_with_default(mailto_link(draft)); !opened.ok()) {
    return as_sentence(opened.error());
  }
  return {};
}

}  // namespace moxel::app
