// The records of e-mail, contacts, OneDrive, share links and the question service.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/browse/shared_query.hpp"
#include "app/runtime/event_sink.hpp"
#include "core/json_record.hpp"
#include "index/mail/contacts.hpp"
#include "index/mail/mail_account.hpp"

// The contacts and the mail account are the library database's rows; the names of the security
// choices sit in the index's namespace so that the readers and writers find them by
// argument-dependent lookup.
namespace moxel::index {
std::span<const std::string_view> json_variants(MailSecurity);
}  // namespace moxel::index

namespace moxel::app {

using index::Contact;
using index::MailAccount;
using index::MailSecurity;
using index::NewContact;

enum class SizeChoice : std::uint8_t { Small = 0, Medium = 1, Original = 2 };
std::span<const std::string_view> json_variants(SizeChoice);

// A saved contact by id or a typed address; the sender refuses one with neither.
// Read by its own reader (one of the two keys); the fields below give the front end its form.
struct RecipientRef {
  std::optional<std::int64_t> contact_id;
  std::optional<std::string> email;
  friend bool operator==(const RecipientRef&, const RecipientRef&) = default;

  static constexpr std::string_view json_name = "RecipientRef";
  static constexpr bool json_sparse = true;
  static constexpr auto json_fields() {
    using R = RecipientRef;
    return std::tuple{core::json_field("contact_id", &R::contact_id), core::json_field("email", &R::email)};
  }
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

  // Read by its own reader, which lets `indexes` go when `ids` comes; the fields below give the
  // front end its form.
  static constexpr std::string_view json_name = "SendEmailRequest";
  static constexpr bool json_sparse = true;
  static constexpr auto json_fields() {
    using R = SendEmailRequest;
    return std::tuple{core::json_field("indexes", &R::indexes),     core::json_field("order", &R::order),
                      core::json_field("folder_id", &R::folder_id), core::json_field("kind", &R::kind),
                      core::json_field("bounds", &R::bounds),       core::json_field("max_id", &R::max_id),
                      core::json_field("since", &R::since),         core::json_field("until", &R::until),
                      core::json_field("search", &R::search),       core::json_field("to", &R::to),
                      core::json_field("subject", &R::subject),     core::json_field("message", &R::message),
                      core::json_field("size", &R::size),           core::json_object_key("ids", &R::ids)};
  }
};
void read_json(core::JsonRecordReader& r, SendEmailRequest& request);

struct MailAccountState {
  std::optional<MailAccount> account;
  bool has_password = false;

  static constexpr std::string_view json_name = "MailAccountState";
  static constexpr auto json_fields() {
    using R = MailAccountState;
    return std::tuple{core::json_field("account", &R::account), core::json_field("has_password", &R::has_password)};
  }
};

struct MailProvider {
  std::string id;
  std::string label;
  std::string host;
  std::uint16_t port = 0;
  MailSecurity security = MailSecurity::Starttls;
  std::uint32_t limit_mb = 0;
  std::string hint;

  static constexpr std::string_view json_name = "MailProvider";
  static constexpr auto json_fields() {
    using R = MailProvider;
    return std::tuple{core::json_field("id", &R::id),
                      core::json_field("label", &R::label),
                      core::json_field("host", &R::host),
                      core::json_field("port", &R::port),
                      core::json_field("limit_mb", &R::limit_mb),
                      core::json_field("hint", &R::hint),
                      core::json_field("security", &R::security)};
  }
};

struct OneDriveAccount {
  std::string name;
  std::string email;
  std::uint64_t used = 0;
  std::uint64_t total = 0;
  std::uint64_t shared_items = 0;
  std::uint64_t shared_bytes = 0;

  static constexpr std::string_view json_name = "OneDriveAccount";
  static constexpr auto json_fields() {
    using R = OneDriveAccount;
    return std::tuple{core::json_field("name", &R::name),
                      core::json_field("email", &R::email),
                      core::json_field("used", &R::used),
                      core::json_field("total", &R::total),
                      core::json_field("shared_items", &R::shared_items),
                      core::json_field("shared_bytes", &R::shared_bytes)};
  }
};

struct OneDriveCode {
  std::string code;
  std::string url;

  static constexpr std::string_view json_name = "OneDriveCode";
  static constexpr auto json_fields() {
    using R = OneDriveCode;
    return std::tuple{core::json_field("code", &R::code), core::json_field("url", &R::url)};
  }
};

struct ShareLinkProgress {
  std::string phase;  // "looking", "uploading" or "linking"
  std::string file;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double mbps = 0;

  static constexpr std::string_view json_name = "ShareLinkProgress";
  static constexpr auto json_fields() {
    using R = ShareLinkProgress;
    return std::tuple{core::json_field("phase", &R::phase), core::json_field("file", &R::file),
                      core::json_field("done", &R::done), core::json_field("total", &R::total),
                      core::json_field("mbps", &R::mbps)};
  }
};

// The code to type and the page to type it on, while a sign-in waits; whether one is kept, when
// it ends or is forgotten; how far the making of a link has come.
inline constexpr EventKind<OneDriveCode> kOneDriveCodeEvent{"onedrive-code"};
inline constexpr EventKind<bool> kOneDriveStateEvent{"onedrive-state"};
inline constexpr EventKind<ShareLinkProgress> kShareLinkProgressEvent{"share-link-progress"};

struct EmailInfo {
  std::uint64_t count = 0;
  std::uint64_t photos = 0;
  std::uint64_t videos = 0;
  std::int64_t total_bytes = 0;
  std::int64_t largest_bytes = 0;
  std::string subject;

  static constexpr std::string_view json_name = "EmailInfo";
  static constexpr auto json_fields() {
    using R = EmailInfo;
    return std::tuple{core::json_field("count", &R::count),
                      core::json_field("photos", &R::photos),
                      core::json_field("videos", &R::videos),
                      core::json_field("total_bytes", &R::total_bytes),
                      core::json_field("largest_bytes", &R::largest_bytes),
                      core::json_field("subject", &R::subject)};
  }
};

struct EmailRoute {
  std::string route;  // "outlook", "newoutlook", "mail" or "share"
  std::uint64_t emails = 0;

  static constexpr std::string_view json_name = "EmailRoute";
  static constexpr auto json_fields() {
    using R = EmailRoute;
    return std::tuple{core::json_field("route", &R::route), core::json_field("emails", &R::emails)};
  }
};

// The question service's answer, handed on unparsed.
struct AskReply {
  std::int32_t status = 0;
  std::string body;

  static constexpr std::string_view json_name = "AskReply";
  static constexpr auto json_fields() {
    using R = AskReply;
    return std::tuple{core::json_field("status", &R::status), core::json_field("body", &R::body)};
  }
};

}  // namespace moxel::app
