// MIME messages of our own making: the unsent draft handed to a mail program and the message that
// SMTP sending delivers. Both are multipart/mixed with a base64 text part and base64 attachments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"

namespace moxel::mail {

struct MimeAttachment {
  std::string name;
  std::string content_type;
  std::string data;
};

// The message handed to a mail program; `to` holds addresses already checked.
struct MailDraft {
  std::string subject;
  std::vector<std::string> to;
  std::string body;
};

struct Mailbox {
  std::optional<std::string> name;
  std::string address;
};

// A message ready for SMTP: its envelope and its bytes with CR LF line ends.
struct MailMessage {
  std::string sender;
  std::vector<std::string> recipients;
  std::string bytes;
};

// Standard base64 cut into lines of 76 characters, each ended by CR LF; nothing for no bytes.
std::string base64_lines(std::string_view bytes);
// The name shown for a file: its last path component as valid text, "photo" when there is none.
std::string draft_attachment_name(const std::filesystem::path& path);
// The content type a mail program is told for a drafted file.
std::string draft_content_type(std::string_view name);
// The draft file's bytes, marked "X-Unsent: 1" so that mail programs open it for editing.
std::string build_draft_eml(const MailDraft& draft, const std::vector<MimeAttachment>& attachments);

core::Result<Mailbox> make_mailbox(std::optional<std::string_view> name, std::string_view address);
// `date` is seconds since 1970 for the Date header; `unique` makes the boundary and Message-ID.
core::Result<MailMessage> build_mail_message(const Mailbox& from, const std::vector<Mailbox>& to,
                                             std::string_view subject, std::string_view text,
                                             const std::vector<MimeAttachment>& attachments, std::int64_t date,
                                             std::string_view unique);

}  // namespace moxel::mail
