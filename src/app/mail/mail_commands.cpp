// The mail account, its password, the contacts and sending by SMTP. The synchronous commands
// answer a failure with its user sentence; the sending commands answer their own sentence.
#include <algorithm>

#include "app/runtime/state_services.hpp"
#include "app/runtime/state_command.hpp"
#include "app/mail/email_program.hpp"
#include "app/mail/mail_handoff.hpp"
#include "app/mail/mail_records.hpp"
#include "app/mail/mail_sending.hpp"
#include "app/activity/activity_feed.hpp"
#include "app/runtime/event_sink.hpp"
#include "mail/mail_texts.hpp"
#include "core/idle_memory.hpp"
#include "core/open_word.hpp"
#include "core/text.hpp"
#include "index/mail/contacts.hpp"
#include "index/mail/mail_account.hpp"
#include "index/photo_listings.hpp"
#include "index/undo/undo_recording.hpp"

namespace moxel::app {

namespace {

// Shared by both SMTP commands, so a missing account reads the same in each.
constexpr std::string_view kNoAccount = "Set up your email account first.";

// An absent or empty password means "leave the stored one alone", which lets the form save other
// settings without asking for it again.
struct SaveAccountArgs {
  MailAccount account;
  std::optional<std::string> password;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("account", &SaveAccountArgs::account),
                      core::json_field("password", &SaveAccountArgs::password)};
  }
};

struct ContactArgs {
  NewContact contact;
  static constexpr auto json_fields() { return std::tuple{core::json_field("contact", &ContactArgs::contact)}; }
};

struct EmailInfoArgs {
  std::vector<std::int64_t> ids;
  std::string lang;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("ids", &EmailInfoArgs::ids), core::json_field("lang", &EmailInfoArgs::lang)};
  }
};

// The request of the route through the user's own mail program; SendEmailArgs belongs to the SMTP
// route. The subject and addresses arrive as typed and are cleaned in email_photos.
struct EmailPhotosArgs {
  std::vector<std::int64_t> ids;
  std::string lang;
  // An OpenWord accepts words outside the known list; email_photos then falls back to Split.
  core::OpenWord<EmailMode> mode;
  std::uint32_t limit_mb = 20;
  std::optional<std::string> subject;
  std::string to;
  std::string body;
  static constexpr auto json_fields() {
    using R = EmailPhotosArgs;
    return std::tuple{core::json_field("ids", &R::ids),         core::json_field("lang", &R::lang),
                      core::json_field("mode", &R::mode),       core::json_field("limitMb", &R::limit_mb),
                      core::json_field("subject", &R::subject), core::json_field("to", &R::to),
                      core::json_field("body", &R::body)};
  }
};

// Tells the form whether a password exists without ever returning the password itself.
MailAccountState get_mail_account_state(const PlatformFacilities& facilities, std::optional<MailAccount> account) {
  MailAccountState answer;
  answer.account = std::move(account);
  if (answer.account) {
    auto password = facilities.password_store->get(answer.account->email);
    // True only if the look-up worked and gave a non-empty text. A password store that fails
    // therefore shows as "no password" rather than as an error.
    answer.has_password = password && password->has_value() && !(*password)->empty();
  }
  return answer;
}

// The account lives in the library database and its password in the password store, keyed by the
// e-mail address, so a changed address has to be followed in both. The steps are not one
// transaction: if the store fails, the account row is already saved.
core::Status save_mail_account(const LibraryService& library, const PlatformFacilities& facilities,
                               const SaveAccountArgs& args) {
  const index::LibraryDb& db = *library.library;
  // Read before saving, because afterwards the old address, the key of the old password, would be
  // lost.
  MOXEL_ASSIGN_OR_RETURN(const auto previous, index::get_mail_account_db(db));
  MOXEL_RETURN_IF_ERROR(index::save_mail_account_db(db, args.account));
  // The row is read back so that the password is filed under the address exactly as stored, the
  // same text that later look-ups use.
  MOXEL_ASSIGN_OR_RETURN(const auto stored, index::get_mail_account_db(db));
  if (!stored) return core::CoreError::not_found("mail account after saving");
  const std::string& email = stored->email;
  if (args.password && !args.password->empty())
    MOXEL_RETURN_IF_ERROR(facilities.password_store->set(email, *args.password));
  // The old entry goes last, after the new password has been stored. A change of letter case alone
  // removes nothing, so the password just set cannot be hit by this removal.
  if (previous && !core::equals_ignoring_ascii_case(previous->email, email))
    MOXEL_RETURN_IF_ERROR(facilities.password_store->remove(previous->email));
  return {};
}

// The password goes first: if its removal fails, the account row is still there with the address
// needed to try again. Without an account only the database step runs.
core::Status delete_mail_account(const LibraryService& library, const PlatformFacilities& facilities,
                                 const NoArguments&) {
  const index::LibraryDb& db = *library.library;
  MOXEL_ASSIGN_OR_RETURN(const auto account, index::get_mail_account_db(db));
  if (account) MOXEL_RETURN_IF_ERROR(facilities.password_store->remove(account->email));
  return index::delete_mail_account_db(db);
}

// Whether an id came decides the undo label, telling a changed contact from a new one; the save
// runs inside with_undo so it can be taken back.
core::Result<Contact> save_contact(const index::LibraryDb& db, const ContactArgs& args) {
  const NewContact& contact = args.contact;
  return index::with_undo(db, index::label_save_contact(contact.id.has_value(), contact.nickname), false,
                          [&] { return index::save_contact_db(db, contact); });
}

// The nickname is read first because the undo label needs it and the row is about to go. An
// unknown id gives an empty nickname, and the delete still runs.
core::Status delete_contact(const index::LibraryDb& db, const IdArgs& args) {
  MOXEL_ASSIGN_OR_RETURN(const auto existing, index::contact_by_id(db, args.id));
  const std::string nickname = existing ? existing->nickname : std::string();
  return index::with_undo(db, index::label_delete_contact(nickname), false,
                          [&] { return index::delete_contact_db(db, args.id); });
}

// Two different failures are kept apart: the outer check is a database error, the inner one an
// account that was never set up.
CommandAnswer send_test_email(const LibraryService& library, const PlatformFacilities& facilities, MailService& mail,
                              const NoArguments&) {
  auto account = index::get_mail_account_db(*library.library);
  if (!account) return CommandAnswer::error(core::user_message(account.error()));
  if (!*account) return CommandAnswer::error(kNoAccount);
  if (auto sent = send_test_email_message(*mail.transport, *facilities.password_store, **account); !sent.ok())
    return answer_error(sent.error());
  return answer_null();
}

// Rebuilds the listing in which the user made the selection. Positions mean something only under
// the same filters and order, so a filter added to the request has to be copied here as well, or
// the wrong photos would be sent.
index::PhotoQuery query_of(const SendEmailRequest& r) {
  index::PhotoQuery q;
  q.folder_id = r.folder_id;
  q.bounds = r.bounds;
  q.max_id = r.max_id;
  q.since = r.since;
  q.until = r.until;
  // Without an order the listing is newest first, so position 0 is then the newest photo.
  q.order = r.order.value_or(SortOrder::Newest);
  q.search = r.search.value_or(false);
  q.kind = r.kind;
  return q;
}

struct SendEmailArgs {
  SendEmailRequest request;
  static constexpr auto json_fields() { return std::tuple{core::json_field("request", &SendEmailArgs::request)}; }
};

// Checks the account, then the photos, then the recipients, and only then starts sending, so a
// wrong address or a stale selection costs no network traffic. Photos come either by id or by
// position in a listing, and ids win when both are given.
CommandAnswer send_email(const LibraryService& library, const PlatformFacilities& facilities,
                         const ActivityService& activity, MailService& mail, const std::shared_ptr<EventSink>& events,
                         const SendEmailArgs& args) {
  const SendEmailRequest& request = args.request;
  const index::LibraryDb& db = *library.library;
  const std::shared_ptr<core::ActivityTracker>& tracker = activity.tracker;
  const auto sentence = [](const core::CoreError& e) { return CommandAnswer::error(core::user_message(e)); };
  auto account = index::get_mail_account_db(db);
  if (!account) return sentence(account.error());
  if (!*account) return CommandAnswer::error(kNoAccount);
  std::vector<index::PhotoRow> items;
  if (request.ids) {
    // Ids as the tools hand them: repeats once, in the order given; gone items are left out.
    std::vector<std::int64_t> seen;
    for (const std::int64_t id : *request.ids) {
      // A plain search keeps the given order: 7, 3, 7 becomes 7, 3.
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      seen.push_back(id);
      auto row = index::photo_by_id(db, id);
      if (!row) return sentence(row.error());
      if (*row && !(*row)->missing) items.push_back(std::move(**row));
    }
    // Raised only when ids were given and none is left. If some of them are gone, the rest are
    // sent without a word about the missing ones.
    if (items.empty() && !seen.empty()) return CommandAnswer::error("Those photos are not in the library any more.");
  } else {
    std::vector<std::int64_t> positions = request.indexes;
    // Sorting and removing repeats makes the length comparison below valid: 5, 2, 5 becomes 2, 5
    // and must bring back exactly two rows.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    auto listed = index::photos_at_positions(db, query_of(request), positions);
    if (!listed) return sentence(listed.error());
    // Some positions no longer name a photo, so the listing has changed since the selection.
    // Nothing is sent, as the remaining positions may now point at other photos.
    if (listed->size() != positions.size()) {
      return CommandAnswer::error("Your selection changed. Please select the photos again.");
    }
    items = std::move(*listed);
  }
  auto contacts = index::list_contacts_db(db);
  if (!contacts) return sentence(contacts.error());
  // The typed recipients are resolved against the contacts, so the contact list has to be loaded
  // first.
  auto recipients = resolve_recipients(request.to, *contacts);
  if (!recipients) return sentence(recipients.error());
  // The rows and recipients are moved into the e-mail and must not be used after this line.
  PhotoEmail email{std::move(items), std::move(*recipients), request.subject, request.message, request.size};
  MailProgressFn progress;
  if (events && tracker) {
    // Captures by reference, which holds because the send below finishes before this function
    // returns; a send that outlived the call would need copies of both pointers. Without an event
    // sink or a tracker the function stays empty.
    progress = [&events, &tracker](std::uint64_t done, std::uint64_t total) {
      emit_mail_progress(*events, *tracker, StepProgress{done, total});
    };
  }
  const auto sent = send_photos_email(db, *mail.transport, *facilities.password_store, **account, email, progress);
  // Runs before the result is looked at, so the e-mail activity ends after a failed send as well
  // as after a good one.
  if (tracker) tracker->activity_finish(core::TaskKind::Email);
  return answer_result(sent);
}

// Turns the raw arguments into an EmailRequest whose addresses and subject are already checked,
// then leaves the photos to email_or_share_photos. Bad input is answered before any photo is
// looked up.
CommandAnswer email_photos(const LibraryService& library, const GeoServices& geo, const DataFolders& folders,
                           const PlatformFacilities& facilities, const std::shared_ptr<MailService>& mail,
                           const EmailPhotosArgs& args) {
  EmailRequest request;
  request.ids = args.ids;
  request.language = args.lang;
  request.mode = args.mode.value_or(EmailMode::Split);
  request.limit_mb = args.limit_mb;
  request.draft.body = args.body;
  auto addresses = mail::split_address_list(args.to);
  if (!addresses) return CommandAnswer::error(core::user_message(addresses.error()));
  request.draft.to = std::move(*addresses);
  auto cleaned = clean_email_subject(args.subject);
  if (!cleaned) return CommandAnswer::error(core::user_message(cleaned.error()));
  // Still empty for a blank subject, in which case each message gets a proposed one later.
  request.subject = std::move(*cleaned);
  auto route = email_or_share_photos(library, geo, mail_handoff_of(folders, facilities, mail.get()), request);
  // Noted before the result is checked, because a failed call may also have decoded pictures or
  // read whole files into memory.
  core::idle_memory().note_large_work();
  if (!route) return CommandAnswer::error(core::user_message(route.error()));
  return answer_value(*route);
}

}  // namespace

// Database and password commands are Sync; those that may wait on a mail server or the geocoder
// are asynchronous and name that service. These four also use ErrorForm::Text, since their
// handlers answer with finished sentences. The command names and the JSON field names above are
// what callers use, so renaming one breaks them.
void add_mail_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  // This handler gets the raw input, so it has to answer unreadable arguments itself. It needs no
  // state, as the providers are not kept in the library.
  declare_command<NoArguments, std::vector<MailProvider>>(table, "list_providers", Sync, NoState,
                                                          [](CommandInput& in) -> CommandAnswer {
                                                            if (in.failed()) return in.failure();
                                                            return answer_value(mail_providers());
                                                          });
  declare_command_using<NoArguments, MailAccountState, const LibraryService, const PlatformFacilities>(
      table, "get_mail_account", Sync,
      [](const LibraryService& library, const PlatformFacilities& facilities,
         const NoArguments&) -> core::Result<MailAccountState> {
        MOXEL_ASSIGN_OR_RETURN(auto account, index::get_mail_account_db(*library.library));
        return get_mail_account_state(facilities, std::move(account));
      });
  declare_command_using<SaveAccountArgs, void, const LibraryService, const PlatformFacilities>(
      table, "save_mail_account", Sync, save_mail_account);
  declare_command_using<NoArguments, void, const LibraryService, const PlatformFacilities>(table, "delete_mail_account",
                                                                                           Sync, delete_mail_account);
  declare_library_command<NoArguments, std::vector<Contact>>(
      table, "list_contacts", Sync,
      [](const index::LibraryDb& db, const NoArguments&) { return index::list_contacts_db(db); });
  declare_library_command<ContactArgs, Contact>(table, "save_contact", Sync, save_contact);
  declare_library_command<IdArgs, void>(table, "delete_contact", Sync, delete_contact);
  // Talks to the mail server even though it sends no photos, so it waits on the same service as
  // send_email.
  declare_command_using<NoArguments, void, const LibraryService, const PlatformFacilities, MailService>(
      table, "send_test_email", async_waiting_on(OutsideService::Mail), send_test_email, ErrorForm::Text);
  // Its request reads the positions only when no ids come: the request's own reader says so.
  declare_command_using<SendEmailArgs, std::vector<std::string>, const LibraryService, const PlatformFacilities,
                        const ActivityService, MailService, Optional<EventSink>>(
      table, "send_email", async_waiting_on(OutsideService::Mail), send_email, ErrorForm::Text);
  // The geocoder names the place in an e-mail's subject, so the e-mail's facts and its route wait on it.
  declare_command_using<EmailInfoArgs, EmailInfo, const LibraryService, const GeoServices>(
      table, "email_info", async_waiting_on(OutsideService::Places),
      [](const LibraryService& library, const GeoServices& geo, const EmailInfoArgs& args) {
        return email_info_of(library, geo, args.ids, args.lang);
      },
      ErrorForm::Text);
  declare_command_using<EmailPhotosArgs, EmailRoute, const LibraryService, const GeoServices, const DataFolders,
                        const PlatformFacilities, Optional<MailService>>(
      table, "email_photos", async_waiting_on(OutsideService::Places), email_photos, ErrorForm::Text);
}

}  // namespace moxel::app
