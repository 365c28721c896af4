/*
 * Builds e-mails from library items and passes them to a mail transport with the account's saved
 * password. A photo e-mail first has its counts, texts, password and the sizes known in advance
 * checked; then the attachments are made one by one, their real total is checked, and only then is
 * the message built and delivered. The test message shares the password, building and delivery
 * steps. Recipients are resolved beforehand from contacts and typed addresses, and the provider
 * presets supply the hint for a refused password.
 */
#include "app/mail/mail_sending.hpp"

#include <chrono>
#include <random>
#include <sstream>

#include "app/media/item_files.hpp"
#include "app/runtime/settings.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/text_checks.hpp"
#include "image/jpeg_copies.hpp"
#include "mail/mail_texts.hpp"

namespace moxel::app {

namespace {

// A mail server gets a minute to be reached and logged into, a minute for each reply, and a minute
// without a byte of the message moving.
constexpr mail::SmtpLimits kMailServerLimits{std::chrono::seconds(60), std::chrono::seconds(60),
                                             std::chrono::seconds(60)};

constexpr std::string_view kNoPassword =
    "No password is saved for your email account. Open Email settings and enter it.";

// The store is searched by the account's address, so after a change of address the password is
// looked for under the new one. A failed read, a missing entry and an empty entry all end in the
// same sentence.
core::Result<std::string> saved_mail_password(const platform::PasswordStore& store, const MailAccount& account) {
  auto password = store.get(account.email);
  if (!password || !password->has_value() || (*password)->empty())
    return core::CoreError::invalid(std::string(kNoPassword));
  // The first star opens the Result and the second the optional inside it; the check above has
  // shown that both hold a value.
  return std::move(**password);
}

std::string refused_password_hint(const MailAccount& account) {
  const MailProvider* preset = provider_preset(account.provider);
  return preset ? preset->hint : "Check the password in Email settings.";
}

// Any security value other than Ssl becomes Starttls.
mail::SmtpServer smtp_server_of(const MailAccount& account) {
  return {account.host, account.port,
          account.security == MailSecurity::Ssl ? mail::SmtpSecurity::Ssl : mail::SmtpSecurity::Starttls,
          account.email};
}

// Clock count, a point, then two random numbers, all in hex because std::hex stays set on the
// stream: a count of 255 with 16 and 10 gives "ff.10a". The random part tells apart messages made
// within the same clock tick.
std::string unique_token() {
  std::random_device random;
  std::ostringstream out;
  out << std::hex << std::chrono::system_clock::now().time_since_epoch().count() << '.' << random() << random();
  return out.str();
}

// An address that make_mailbox refuses, the sender's or a recipient's, ends the build with its
// error, so no message is made for just some of the recipients.
core::Result<mail::MailMessage> build_message(const MailAccount& account, const std::vector<MailRecipient>& recipients,
                                              std::string_view subject, std::string_view text,
                                              const std::vector<mail::MimeAttachment>& attachments) {
  MOXEL_ASSIGN_OR_RETURN(
      const mail::Mailbox from,
      mail::make_mailbox(account.display_name ? std::optional<std::string_view>(*account.display_name) : std::nullopt,
                         account.email));
  std::vector<mail::Mailbox> to;
  for (const auto& r : recipients) {
    MOXEL_ASSIGN_OR_RETURN(
        auto box, mail::make_mailbox(r.name ? std::optional<std::string_view>(*r.name) : std::nullopt, r.email));
    to.push_back(std::move(box));
  }
  // Whole seconds since the start of 1970; the fraction is cut off.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return mail::build_mail_message(from, to, subject, text, attachments, now, unique_token());
}

core::Status deliver(const mail::MailTransport& transport, const MailAccount& account, const std::string& password,
                     const mail::MailMessage& message) {
  // The transport returns a value only for a failure, so an empty result is success. The failure
  // becomes a sentence for the user here.
  const auto failure = transport.send(smtp_server_of(account), password, message);
  if (!failure) return {};
  return core::CoreError::invalid(mail::smtp_failure_sentence(*failure, refused_password_hint(account)));
}

// A path with no last part, such as one ending in "/", or a name that is not valid UTF-8 gives
// "file", since the name goes into the message and into sentences shown to the user.
std::string file_name_of(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return name.empty() || !core::is_valid_utf8(name) ? "file" : name;
}

}  // namespace

// The setting is read once, when the transport is made, so a later change takes effect only with a
// new transport.
std::shared_ptr<const mail::MailTransport> make_mail_transport(const index::LibraryDb& library) {
  std::string ca_file = setting_text(&library, core::kMailCertificates);
  if (!ca_file.empty()) return std::make_shared<mail::SmtpMailer>(kMailServerLimits, std::move(ca_file));
  return std::make_shared<mail::SmtpMailer>(kMailServerLimits);
}

// Built on the first call and kept until the program ends, so pointers into the list stay valid.
// The values follow the member order of MailProvider: 587 is the port and 25 the limit in MB.
// "other" has no host, as the user has to enter it.
const std::vector<MailProvider>& mail_providers() {
  static const std::vector<MailProvider> providers{
      {"gmail", "Gmail", "smtp.gmail.com", 587, MailSecurity::Starttls, 25,
       "Turn on 2-step verification in your Google account, then create an app password and paste it here."},
      {"outlook", "Outlook.com / Hotmail", "smtp-mail.outlook.com", 587, MailSecurity::Starttls, 20,
       "Create an app password in your Microsoft account security settings. Microsoft may refuse app passwords for "
       "some accounts."},
      {"icloud", "iCloud", "smtp.mail.me.com", 587, MailSecurity::Starttls, 20,
       "Create an app-specific password at appleid.apple.com and paste it here."},
      {"yahoo", "Yahoo", "smtp.mail.yahoo.com", 587, MailSecurity::Starttls, 25,
       "Create an app password in your Yahoo account security settings."},
      {"other", "Other", "", 587, MailSecurity::Starttls, 20,
       "Enter your mail provider's outgoing (SMTP) server, port and security."},
  };
  return providers;
}

// The result points into the static list, so the caller must not free it; null means that no
// preset has this id.
const MailProvider* provider_preset(std::string_view id) {
  for (const auto& p : mail_providers()) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// All or nothing: the first bad reference ends the whole call with an error. The limit of 50
// counts references before duplicates are dropped, so 51 references to one person are refused.
core::Result<std::vector<MailRecipient>> resolve_recipients(const std::vector<RecipientRef>& references,
                                                            const std::vector<Contact>& contacts) {
  if (references.empty()) return core::CoreError::invalid("Choose at least one person to send to.");
  if (references.size() > 50) return core::CoreError::invalid("You can send to at most 50 people at once.");
  std::vector<MailRecipient> out;
  for (const auto& ref : references) {
    MailRecipient candidate;
    // When a reference has both keys, the contact id decides and the typed address is ignored.
    if (!ref.contact_id) {
      if (!ref.email) return core::CoreError::invalid("A recipient is empty.");
      MOXEL_ASSIGN_OR_RETURN(candidate.email, core::validate_email(*ref.email));
    } else {
      const Contact* found = nullptr;
      for (const auto& c : contacts) {
        if (c.id == *ref.contact_id) found = &c;
      }
      if (!found) return core::CoreError::invalid("One of the contacts no longer exists. Pick the recipients again.");
      candidate.email = found->email;
      candidate.name = found->nickname;
      // The nickname set above is the fallback. The contact's name replaces it only when it passes
      // the check with its limit of 100 and is not empty, so an unusable saved name does not stop
      // the e-mail.
      if (found->name) {
        auto name = core::check_single_line(*found->name, 100, "name");
        if (name && !name->empty()) candidate.name = *name;
      }
    }
    // The same address is kept once, whatever the case of its ASCII letters. The first reference
    // wins, along with its name or lack of one, and the order of the others is kept.
    bool seen = false;
    for (const auto& r : out) seen = seen || core::equals_ignoring_ascii_case(r.email, candidate.email);
    if (!seen) out.push_back(std::move(candidate));
  }
  return out;
}

namespace {

core::CoreError unreadable_attachment(const std::string& name) {
  return core::CoreError::invalid("Moxel could not read \"" + name + "\" to attach it. It may be damaged or moved.");
}

}  // namespace

// One `used` set must serve all attachments of a message, so that unique_attachment_name can take
// the names given earlier into account.
core::Result<mail::MimeAttachment> make_attachment(const index::LibraryDb& db, const index::PhotoRow& item,
                                                   SizeChoice size, std::set<std::string>& used) {
  const std::string name = file_name_of(item.path);
  // Made before the file is opened, so that every failure below gives the user the same sentence;
  // the cause of a failed opening goes only to the log.
  const core::CoreError unreadable = unreadable_attachment(name);
  // Only a file of the library is attached: one swapped for a link (or gone) is not read at all.
  auto file = open_item_file(db, item);
  if (!file) {
    core::log_failure("[mail] attaching " + item.path, file.error());
    return unreadable;
  }
  // Videos go unchanged whatever size was chosen; only photos become JPEG copies. The early size
  // sum in send_photos_email uses the same test, so change both together.
  if (size == SizeChoice::Original || item.kind == core::MediaKind::Video) {
    auto bytes = core::read_open_file(*file);
    if (!bytes) return unreadable;
    const std::string attached = mail::unique_attachment_name(name, std::nullopt, used);
    return mail::MimeAttachment{attached, mail::attachment_content_type(name), std::move(*bytes)};
  }
  // Decoded from the file as opened here, never opened by its name again.
  auto jpeg = image::photo_to_jpeg(*file, item.path, true, size == SizeChoice::Small ? 1600 : 2400);
  if (!jpeg) return unreadable;
  // The copy is a JPEG whatever the original's format, so "jpg" is passed along with the name and
  // the content type is fixed instead of taken from the name.
  const std::string attached = mail::unique_attachment_name(name, std::string_view("jpg"), used);
  return mail::MimeAttachment{attached, "image/jpeg", std::string(jpeg->begin(), jpeg->end())};
}

// Uses the recipients as given: the rules on their number and on duplicates rest on
// resolve_recipients having made the list.
core::Result<std::vector<std::string>> send_photos_email(const index::LibraryDb& db,
                                                         const mail::MailTransport& transport,
                                                         const platform::PasswordStore& store,
                                                         const MailAccount& account, const PhotoEmail& email,
                                                         const MailProgressFn& progress) {
  if (email.items.empty()) return core::CoreError::invalid("Select at least one photo or video to send.");
  if (email.items.size() > 50) return core::CoreError::invalid("You can send at most 50 items in one email.");
  MOXEL_ASSIGN_OR_RETURN(auto subject, mail::check_subject(email.subject));
  MOXEL_ASSIGN_OR_RETURN(auto text, mail::clean_message_text(email.message));
  // Fetched before any file is read, so that a missing password is reported at once and not after
  // the photos have been converted.
  MOXEL_ASSIGN_OR_RETURN(auto password, saved_mail_password(store, account));
  // An early check with the sizes from the library rows, before any file is read. Only items sent
  // unchanged count, as the size of a JPEG copy is not known yet: a 30,000,000-byte video and ten
  // photos sent as Small give 30,000,000. Skipping sizes below zero keeps the cast from turning
  // them into huge numbers.
  std::uint64_t unchanged = 0;
  for (const auto& item : email.items) {
    const bool as_is = email.size == SizeChoice::Original || item.kind == core::MediaKind::Video;
    if (as_is && item.size > 0) unchanged += static_cast<std::uint64_t>(item.size);
  }
  MOXEL_RETURN_IF_ERROR(mail::check_mail_size(unchanged, account.limit_mb));
  const std::uint64_t n = email.items.size();
  // Three items report 0, 1, 2 and 3 of 3. The last report comes before the message is built and
  // sent, so it does not mean that the e-mail has gone. An empty function is allowed.
  if (progress) progress(0, n);
  std::set<std::string> used;
  std::vector<mail::MimeAttachment> attachments;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    MOXEL_ASSIGN_OR_RETURN(auto attachment, make_attachment(db, email.items[i], email.size, used));
    total += attachment.data.size();
    attachments.push_back(std::move(attachment));
    if (progress) progress(i + 1, n);
  }
  // The check that counts every item, now with the bytes actually read or converted; it also
  // catches a file that has grown since its row was written.
  MOXEL_RETURN_IF_ERROR(mail::check_mail_size(total, account.limit_mb));
  MOXEL_ASSIGN_OR_RETURN(auto message, build_message(account, email.recipients, subject, text, attachments));
  MOXEL_RETURN_IF_ERROR(deliver(transport, account, password, message));
  // Reached only after delivery succeeded, so the addresses returned are those the message was
  // sent to.
  std::vector<std::string> addresses;
  for (const auto& r : email.recipients) addresses.push_back(r.email);
  return addresses;
}

// Sends to the account's own address, without attachments, through the same password lookup,
// message building and delivery as a photo e-mail, so a wrong password or server shows up here in
// the same words.
core::Status send_test_email_message(const mail::MailTransport& transport, const platform::PasswordStore& store,
                                     const MailAccount& account) {
  MOXEL_ASSIGN_OR_RETURN(auto password, saved_mail_password(store, account));
  MOXEL_ASSIGN_OR_RETURN(
      auto message,
      build_message(account, {{account.email, std::nullopt}}, "Moxel test email",
                    "This is a test message from Moxel. If you can read it, sending photos by email will work.", {}));
  return deliver(transport, account, password, message);
}

}  // namespace moxel::app
