// The mail account, its password, the contacts and sending by SMTP. The synchronous commands
// answer a failure with its user sentence; the sending commands answer their own sentence.
#include <algorithm>

#include "app/runtime/shared_services.hpp"
#include "app/runtime/command_input.hpp"
#include "app/mail/email_program.hpp"
#include "app/mail/mail_handoff.hpp"
#include "app/mail/mail_records.hpp"
#include "app/mail/mail_sending.hpp"
#include "app/activity/activity_feed.hpp"
#include "app/runtime/event_sink.hpp"
#include "mail/mail_texts.hpp"
#include "core/idle_memory.hpp"
#include "core/text.hpp"
#include "index/mail/contacts.hpp"
#include "index/mail/mail_account.hpp"
#include "index/photo_listings.hpp"
#include "index/undo/undo_recording.hpp"

namespace moxel::app {

namespace {

constexpr std::string_view kNoAccount = "Set up your email account first.";

CommandAnswer list_providers(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  if (in.failed()) return in.failure();
  return answer_value(mail_providers());
}

CommandAnswer get_mail_account(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  auto account = index::get_mail_account_db(*state->library);
  if (!account) return answer_error(account.error());
  MailAccountState answer;
  answer.account = *account;
  if (answer.account) {
    auto password = state->password_store->get(answer.account->email);
    answer.has_password = password && password->has_value() && !(*password)->empty();
  }
  return answer_value(answer);
}

CommandAnswer save_mail_account(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  MailAccount account;
  std::optional<std::string> password;
  in.required("account", account).optional("password", password);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  auto previous = index::get_mail_account_db(db);
  if (!previous) return answer_error(previous.error());
  if (auto saved = index::save_mail_account_db(db, account); !saved) return answer_error(saved.error());
  auto stored = index::get_mail_account_db(db);
  if (!stored) return answer_error(stored.error());
  if (!*stored) return answer_error(core::CoreError::not_found("mail account after saving"));
  const std::string& email = (*stored)->email;
  if (password && !password->empty()) {
    if (auto set = state->password_store->set(email, *password); !set) return answer_error(set.error());
  }
  if (*previous && !core::equals_ignoring_ascii_case((*previous)->email, email)) {
    if (auto removed = state->password_store->remove((*previous)->email); !removed)
      return answer_error(removed.error());
  }
  return answer_null();
}

CommandAnswer delete_mail_account(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  auto account = index::get_mail_account_db(db);
  if (!account) return answer_error(account.error());
  if (*account) {
    if (auto removed = state->password_store->remove((*account)->email); !removed) return answer_error(removed.error());
  }
  return answer_status(index::delete_mail_account_db(db));
}

CommandAnswer list_contacts(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return answer_result(index::list_contacts_db(*state->library));
}

CommandAnswer save_contact(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  NewContact contact;
  in.required("contact", contact);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  return answer_result(index::with_undo(db, index::label_save_contact(contact.id.has_value(), contact.nickname), false,
                                        [&] { return index::save_contact_db(db, contact); }));
}

CommandAnswer delete_contact(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  in.required("id", id);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  auto existing = index::contact_by_id(db, id);
  if (!existing) return answer_error(existing.error());
  const std::string nickname = *existing ? (*existing)->nickname : std::string();
  return answer_status(index::with_undo(db, index::label_delete_contact(nickname), false,
                                        [&] { return index::delete_contact_db(db, id); }));
}

CommandAnswer send_test_email(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  auto mail = in.service<MailService>();
  if (in.failed()) return in.failure();
  auto account = index::get_mail_account_db(*state->library);
  if (!account) return CommandAnswer::error(core::user_message(account.error()));
  if (!*account) return CommandAnswer::error(kNoAccount);
  if (auto failed = send_test_email_message(*mail->transport, *state->password_store, **account)) {
    return CommandAnswer::error(*failed);
  }
  return answer_null();
}

index::PhotoQuery query_of(const SendEmailRequest& r) {
  index::PhotoQuery q;
  q.folder_id = r.folder_id;
  q.bounds = r.bounds;
  q.max_id = r.max_id;
  q.since = r.since;
  q.until = r.until;
  q.order = r.order.value_or(SortOrder::Newest);
  q.search = r.search.value_or(false);
  q.kind = r.kind;
  return q;
}

CommandAnswer send_email(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  auto mail = in.service<MailService>();
  SendEmailRequest request;
  in.required("request", request);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  const auto sentence = [](const core::CoreError& e) { return CommandAnswer::error(core::user_message(e)); };
  auto account = index::get_mail_account_db(db);
  if (!account) return sentence(account.error());
  if (!*account) return CommandAnswer::error(kNoAccount);
  std::vector<index::PhotoRow> items;
  if (request.ids) {
    // Ids as the tools hand them: repeats once, in the order given; gone items are left out.
    std::vector<std::int64_t> seen;
    for (const std::int64_t id : *request.ids) {
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      seen.push_back(id);
      auto row = index::photo_by_id(db, id);
      if (!row) return sentence(row.error());
      if (*row && !(*row)->missing) items.push_back(std::move(**row));
    }
    if (items.empty() && !seen.empty()) return CommandAnswer::error("Those photos are not in the library any more.");
  } else {
    std::vector<std::int64_t> positions = request.indexes;
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    auto listed = index::photos_at_positions(db, query_of(request), positions);
    if (!listed) return sentence(listed.error());
    if (listed->size() != positions.size()) {
      return CommandAnswer::error("Your selection changed. Please select the photos again.");
    }
    items = std::move(*listed);
  }
  auto contacts = index::list_contacts_db(db);
  if (!contacts) return sentence(contacts.error());
  auto recipients = resolve_recipients(request.to, *contacts);
  if (!recipients) return sentence(recipients.error());
  PhotoEmail email{std::move(items), std::move(*recipients), request.subject, request.message, request.size};
  MailProgressFn progress;
  if (state->events && state->activity_tracker) {
    progress = [&state](std::uint64_t done, std::uint64_t total) {
      emit_mail_progress(*state->events, *state->activity_tracker, StepProgress{done, total});
    };
  }
  const SendOutcome sent = send_photos_email(*mail->transport, *state->password_store, **account, email, progress);
  if (state->activity_tracker) state->activity_tracker->activity_finish(core::TaskKind::Email);
  if (const auto* failed = std::get_if<std::string>(&sent)) return CommandAnswer::error(*failed);
  return answer_value(std::get<std::vector<std::string>>(sent));
}

CommandAnswer email_info(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::vector<std::int64_t> ids;
  std::string lang;
  in.required("ids", ids).required("lang", lang);
  if (in.failed()) return in.failure();
  return answer_result(email_info_of(*state, ids, lang));
}

CommandAnswer email_photos(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  EmailRequest request;
  std::optional<std::string> subject;
  std::string to;
  in.required("ids", request.ids)
      .required("lang", request.language)
      .required("mode", request.mode)
      .required("limitMb", request.limit_mb)
      .optional("subject", subject)
      .required("to", to)
      .required("body", request.draft.body);
  if (in.failed()) return in.failure();
  auto addresses = mail::split_address_list(to);
  if (!addresses) return CommandAnswer::error(core::user_message(addresses.error()));
  request.draft.to = std::move(*addresses);
  auto cleaned = clean_email_subject(subject);
  if (!cleaned) return CommandAnswer::error(core::user_message(cleaned.error()));
  request.subject = std::move(*cleaned);
  auto route = email_or_share_photos(*state, mail_handoff_of(*state, slot.find<MailService>().get()), request);
  core::idle_memory().note_large_work();
  if (!route) return CommandAnswer::error(core::user_message(route.error()));
  return answer_value(*route);
}

}  // namespace

void add_mail_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("list_providers", Sync, NoState, list_providers);
  table.add("get_mail_account", Sync, ReadsState, get_mail_account);
  table.add("save_mail_account", Sync, ReadsState, save_mail_account);
  table.add("delete_mail_account", Sync, ReadsState, delete_mail_account);
  table.add("list_contacts", Sync, ReadsState, list_contacts);
  table.add("save_contact", Sync, ReadsState, save_contact);
  table.add("delete_contact", Sync, ReadsState, delete_contact);
  table.add("send_test_email", Async, ReadsState, ErrorForm::Text, send_test_email);
  table.add("send_email", Async, ReadsState, ErrorForm::Text, send_email);
  table.add("email_info", Async, ReadsState, ErrorForm::Text, email_info);
  table.add("email_photos", Async, ReadsState, ErrorForm::Text, email_photos);
}

}  // namespace moxel::app
