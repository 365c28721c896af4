// The records of e-mail, contacts, OneDrive, share links and the question service.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/browse/shared_query.hpp"
#include "index/mail/contacts.hpp"
#include "index/mail/mail_account.hpp"

// The contacts and the mail account are the library database's rows; their JSON forms sit in the
// index's namespace so that the readers and writers find them by argument-dependent lookup.
namespace moxel::index {
std::span<const std::string_view> json_variants(MailSecurity);
// The password is never part of it.
void write_json(core::JsonWriter& w, const MailAccount& r);
void read_json(core::JsonRecordReader& r, MailAccount& account);
void read_json(core::JsonRecordReader& r, NewContact& contact);
void write_json(core::JsonWriter& w, const Contact& r);
}  // namespace moxel::index

namespace moxel::app {

using index::Contact;
using index::MailAccount;
using index::MailSecurity;
using index::NewContact;

enum class SizeChoice : std::uint8_t { Small = 0, Medium = 1, Original = 2 };
std::span<const std::string_view> json_variants(SizeChoice);

// A saved contact by id or a typed address; the sender refuses one with neither.
struct RecipientRef {
  std::optional<std::int64_t> contact_id;
  std::optional<std::string> email;
  friend bool operator==(const RecipientRef&, const RecipientRef&) = default;
};
void read_json(core::JsonRecordReader& r, RecipientRef& recipient);

// The chosen items are the item ids when `ids` is given (as the tools hand them), else positions
// in the listing that the query keys describe.
struct SendEmailRequest {
  std::vector<std::int64_t> indexes;
  std::optional<SortOrder> order;
  std::optional<std::int64_t> folder_id;
  std::optional<core::MediaKind> kind;
  std::optional<core::Bounds> bounds;
  std::optional<std::int64_t> max_id;
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;
  std::optional<bool> search;
  std::vector<RecipientRef> to;
  std::string subject;
  std::string message;
  SizeChoice size = SizeChoice::Small;
  std::optional<std::vector<std::int64_t>> ids;
  friend bool operator==(const SendEmailRequest&, const SendEmailRequest&) = default;
};
void read_json(core::JsonRecordReader& r, SendEmailRequest& request);

struct MailAccountState {
  std::optional<MailAccount> account;
  bool has_password = false;
};
void write_json(core::JsonWriter& w, const MailAccountState& r);

struct MailProvider {
  std::string id;
  std::string label;
  std::string host;
  std::uint16_t port = 0;
  MailSecurity security = MailSecurity::Starttls;
  std::uint32_t limit_mb = 0;
  std::string hint;
};
void write_json(core::JsonWriter& w, const MailProvider& r);

struct OneDriveAccount {
  std::string name;
  std::string email;
  std::uint64_t used = 0;
  std::uint64_t total = 0;
  std::uint64_t shared_items = 0;
  std::uint64_t shared_bytes = 0;
};
void write_json(core::JsonWriter& w, const OneDriveAccount& r);

struct OneDriveCode {
  std::string code;
  std::string url;
};
void write_json(core::JsonWriter& w, const OneDriveCode& r);

struct ShareLinkProgress {
  std::string phase;  // "looking", "uploading" or "linking"
  std::string file;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double mbps = 0;
};
void write_json(core::JsonWriter& w, const ShareLinkProgress& r);

struct EmailInfo {
  std::uint64_t count = 0;
  std::uint64_t photos = 0;
  std::uint64_t videos = 0;
  std::int64_t total_bytes = 0;
  std::int64_t largest_bytes = 0;
  std::string subject;
};
void write_json(core::JsonWriter& w, const EmailInfo& r);

struct EmailRoute {
  std::string route;  // "outlook", "newoutlook", "mail" or "share"
  std::uint64_t emails = 0;
};
void write_json(core::JsonWriter& w, const EmailRoute& r);

// The question service's answer, handed on unparsed.
struct AskReply {
  std::int32_t status = 0;
  std::string body;
};
void write_json(core::JsonWriter& w, const AskReply& r);

}  // namespace moxel::app
