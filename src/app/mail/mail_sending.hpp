// Sending photos and the test message through the user's SMTP account: providers, recipients,
// attachments and the checks before anything reaches the network.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/mail/mail_records.hpp"
#include "index/library_db.hpp"
#include "index/photo_rows.hpp"
#include "mail/mime.hpp"
#include "mail/smtp.hpp"
#include "platform/password_store.hpp"

namespace moxel::app {

// SMTP through libcurl. The certificates setting, when set, names the only certificates trusted (a
// local test server's own); the server's name is checked either way.
std::shared_ptr<const mail::MailTransport> make_mail_transport(const index::LibraryDb& library);

const std::vector<MailProvider>& mail_providers();
// The preset whose id is exactly `id` (case counts).
const MailProvider* provider_preset(std::string_view id);

struct MailRecipient {
  std::string email;
  std::optional<std::string> name;
  friend bool operator==(const MailRecipient&, const MailRecipient&) = default;
};
core::Result<std::vector<MailRecipient>> resolve_recipients(const std::vector<RecipientRef>& references,
                                                            const std::vector<Contact>& contacts);

// The item's file as an attachment, read only as a file of the library (`open_item_file`).
core::Result<mail::MimeAttachment> make_attachment(const index::LibraryDb& db, const index::PhotoRow& item,
                                                   SizeChoice size, std::set<std::string>& used);

struct PhotoEmail {
  std::vector<index::PhotoRow> items;
  std::vector<MailRecipient> recipients;
  std::string subject;
  std::string message;
  SizeChoice size = SizeChoice::Small;
};
using MailProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The recipients' addresses; a failure's user sentence says what went wrong.
core::Result<std::vector<std::string>> send_photos_email(const index::LibraryDb& db,
                                                         const mail::MailTransport& transport,
                                                         const platform::PasswordStore& store,
                                                         const MailAccount& account, const PhotoEmail& email,
                                                         const MailProgressFn& progress);
core::Status send_test_email_message(const mail::MailTransport& transport, const platform::PasswordStore& store,
                                     const MailAccount& account);

}  // namespace moxel::app
