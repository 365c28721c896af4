// Photos handed to the user's own mail program: the facts the Email form shows, and the send
// itself, which orders the items by date, makes smaller copies when asked, splits them over
// messages under the size limit and hands each message on (see mail_handoff.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/state_services.hpp"
#include "app/mail/mail_handoff.hpp"
#include "app/mail/mail_records.hpp"
#include "core/core_error.hpp"

namespace moxel::app {

// Unknown ids and missing items are not counted; a failed look-up is the error.
core::Result<EmailInfo> email_info_of(const LibraryService& library, const GeoServices& geo_services,
                                      const std::vector<std::int64_t>& ids, std::string_view language);

// None for an absent or blank subject; Invalid "The subject has to be on one line." when the
// trimmed subject holds a control character.
core::Result<std::optional<std::string>> clean_email_subject(const std::optional<std::string>& subject);

// How the photos go: "asis" in one message as they are, "smaller" shrunk and split by size,
// "split" (and any other word) as they are, split by size.
enum class EmailMode : std::uint8_t { AsIs, Smaller, Split };
std::span<const std::string_view> json_variants(EmailMode);

struct EmailRequest {
  std::vector<std::int64_t> ids;
  std::string language;
  EmailMode mode = EmailMode::AsIs;
  std::uint32_t limit_mb = 20;
  std::optional<std::string> subject;  // cleaned
  mail::MailDraft draft;               // its subject is set per message
};

// Every failure is an Invalid error whose detail is the sentence for the user.
core::Result<EmailRoute> email_or_share_photos(const LibraryService& library, const GeoServices& geo_services,
                                               const MailHandoff& handoff, const EmailRequest& request);

// A free name in `folder`: stem.jpg, else stem-2.jpg, stem-3.jpg, …
std::filesystem::path free_copy_name(const std::filesystem::path& folder, const std::filesystem::path& source);

}  // namespace moxel::app
