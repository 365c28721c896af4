#include "app/mail/mail_records.hpp"

#include <array>

namespace moxel::index {

std::span<const std::string_view> json_variants(MailSecurity) {
  static constexpr std::array<std::string_view, 2> kNames{"starttls", "ssl"};
  return kNames;
}

void write_json(core::JsonWriter& w, const MailAccount& r) {
  w.object()
      .field("display_name", r.display_name)
      .field("email", r.email)
      .field("provider", r.provider)
      .field("host", r.host)
      .field("port", r.port)
      .field("security", r.security)
      .field("limit_mb", r.limit_mb);
}

void read_json(core::JsonRecordReader& r, MailAccount& v) {
  r.name("MailAccount")
      .field("display_name", v.display_name)
      .field("email", v.email)
      .field("provider", v.provider)
      .field("host", v.host)
      .field("port", v.port)
      .field("security", v.security)
      .field("limit_mb", v.limit_mb);
}

void read_json(core::JsonRecordReader& r, NewContact& v) {
  r.name("NewContact").field("id", v.id).field("name", v.name).field("nickname", v.nickname).field("email", v.email);
}

void write_json(core::JsonWriter& w, const Contact& r) {
  w.object().field("id", r.id).field("nickname", r.nickname).field("name", r.name).field("email", r.email);
}

}  // namespace moxel::index

namespace moxel::app {

std::span<const std::string_view> json_variants(SizeChoice) {
  static constexpr std::array<std::string_view, 3> kNames{"small", "medium", "original"};
  return kNames;
}

void read_json(core::JsonRecordReader& r, RecipientRef& v) {
  r.name("RecipientRef").field("contact_id", v.contact_id).field("email", v.email);
}

void read_json(core::JsonRecordReader& r, SendEmailRequest& v) {
  r.name("SendEmailRequest");
  // Ids in place of positions come only in the object form; the positions may then be left out.
  if (r.has_key("ids")) r.defaulted("indexes", v.indexes);
  else r.field("indexes", v.indexes);
  r.field("order", v.order)
      .field("folder_id", v.folder_id)
      .field("kind", v.kind)
      .field("bounds", v.bounds)
      .field("max_id", v.max_id)
      .field("since", v.since)
      .field("until", v.until)
      .field("search", v.search)
      .field("to", v.to)
      .field("subject", v.subject)
      .field("message", v.message)
      .field("size", v.size)
      .object_only("ids", v.ids);
}

void write_json(core::JsonWriter& w, const MailAccountState& r) {
  w.object().field("account", r.account).field("has_password", r.has_password);
}

void write_json(core::JsonWriter& w, const MailProvider& r) {
  w.object()
      .field("id", r.id)
      .field("label", r.label)
      .field("host", r.host)
      .field("port", r.port)
      .field("security", r.security)
      .field("limit_mb", r.limit_mb)
      .field("hint", r.hint);
}

void write_json(core::JsonWriter& w, const OneDriveAccount& r) {
  w.object()
      .field("name", r.name)
      .field("email", r.email)
      .field("used", r.used)
      .field("total", r.total)
      .field("shared_items", r.shared_items)
      .field("shared_bytes", r.shared_bytes);
}

void write_json(core::JsonWriter& w, const OneDriveCode& r) { w.object().field("code", r.code).field("url", r.url); }

void write_json(core::JsonWriter& w, const ShareLinkProgress& r) {
  w.object()
      .field("phase", r.phase)
      .field("file", r.file)
      .field("done", r.done)
      .field("total", r.total)
      .field("mbps", r.mbps);
}

void write_json(core::JsonWriter& w, const EmailInfo& r) {
  w.object()
      .field("count", r.count)
      .field("photos", r.photos)
      .field("videos", r.videos)
      .field("total_bytes", r.total_bytes)
      .field("largest_bytes", r.largest_bytes)
      .field("subject", r.subject);
}

void write_json(core::JsonWriter& w, const EmailRoute& r) {
  w.object().field("route", r.route).field("emails", r.emails);
}

void write_json(core::JsonWriter& w, const AskReply& r) { w.object().field("status", r.status).field("body", r.body); }

}  // namespace moxel::app
