// Handing a message to the user's own mail program instead of sending it ourselves: the mail
// client's compose window (xdg-email), else an unsent draft (.eml) opened with the program set up
// for such files, else, for photos, the files shown selected in the file manager so that the user
// can hand them on; a message without attachments (a link) ends in a mailto link instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <memory>
#include <string>
#include <vector>

#include "app/runtime/state_services.hpp"
#include "core/core_error.hpp"
#include "mail/mime.hpp"
#include "mail/smtp.hpp"
#include "platform/desktop_files.hpp"
#include "platform/mail_programs.hpp"

namespace moxel::app {

// The mail feature's service: the mail programs messages are handed to, and the transport that
// sends through the user's mail server.
struct MailService {
  static constexpr std::string_view kServiceKey = "mail";

  std::shared_ptr<platform::MailPrograms> programs;
  std::shared_ptr<const mail::MailTransport> transport;
};

struct MailHandoff {
  std::shared_ptr<platform::MailPrograms> programs;
  std::shared_ptr<platform::DesktopFiles> files;
  std::filesystem::path data_dir;
};
// Without the mail service (a run whose set-up has not provided it) no mail program is known.
MailHandoff mail_handoff_of(const DataFolders& folders, const PlatformFacilities& facilities, const MailService* mail);

// The per-user scratch folder of drafts and smaller copies, mode 0700: "moxel-mail" in
// $XDG_RUNTIME_DIR, else "mail-temp" in the data folder. Entries older than a day are removed
// each time (a symbolic link itself, never what it points to).
core::Result<std::filesystem::path> prepare_mail_temp_folder(const std::filesystem::path& data_dir);
void remove_old_mail_entries(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

// The draft file for these files, written as a new file named by the time in milliseconds.
core::Result<std::filesystem::path> write_mail_draft(const std::filesystem::path& folder,
                                                     const std::vector<std::filesystem::path>& files,
                                                     const mail::MailDraft& draft);

// "mailto:" + the addresses joined with "," + "?subject=" + … + "&body=" + …, every part
// percent-encoded as RFC 6068 asks (line ends of the text as %0D%0A).
std::string mailto_link(const mail::MailDraft& draft);

// Attachments larger than this in all never become a draft, which is built in memory.
inline constexpr std::uint64_t kMostDraftBytes = 62'914'560;

// The answer when no program of this computer takes the message: it names Moxel's own sending,
// which needs no mail program, and where it is set up.
inline constexpr const char* kNoMailProgramText =
    "No e-mail program on this computer could take the message. To send photos from Moxel itself, set up your "
    "e-mail account in Settings › Email.";

// The way a message went: "mail" (the mail client's compose window), "draft" (the unsent message
// opened in the mail program) or "share" (the files shown in the file manager).
core::Result<std::string> hand_photo_message(const MailHandoff& handoff,
                                             const std::vector<std::filesystem::path>& files,
                                             const mail::MailDraft& draft);

// A message with no attachments (a OneDrive link): the compose window, else a draft, else the
// mailto link opened with the default program. An Invalid error holds the sentence for the user.
core::Status hand_link_message(const MailHandoff& handoff, const mail::MailDraft& draft);

}  // namespace moxel::app
