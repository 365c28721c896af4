/*
 * Turns JSON into the e-mail request records and supplies the words that stand for their enum
 * choices. The `to` list of a request holds RecipientRef records, which have a reader of their own
 * here.
 */
#include "app/mail/mail_records.hpp"

#include <array>

namespace moxel::index {

std::span<const std::string_view> json_variants(MailSecurity) {
  static constexpr std::array<std::string_view, 2> kNames{"starttls", "ssl"};
  return kNames;
}

}  // namespace moxel::index

namespace moxel::app {

std::span<const std::string_view> json_variants(SizeChoice) {
  // The names stand in the order of the enum's values, "small" at 0 and "original" at 2, so keep
  // the two in step.
  static constexpr std::array<std::string_view, 3> kNames{"small", "medium", "original"};
  return kNames;
}

// Nothing here checks that one of the keys was given; resolve_recipients refuses a reference with
// neither.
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

}  // namespace moxel::app
