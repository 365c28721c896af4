// The OneDrive commands: whether a sign-in is kept, signing in and out, the account summary,
// whether chosen items must be uploaded before a link, making a view-only link, stopping the two
// long jobs, and opening a link in the browser. The long ones answer their failures as the
// client's own sentences.
#include "app/browse/photo_ids_args.hpp"
#include "app/runtime/error_text.hpp"
#include "app/runtime/state_command.hpp"
#include "app/mail/mail_handoff.hpp"
#include "app/mail/mail_records.hpp"
#include "app/share/share_sheet.hpp"
#include "app/share/onedrive_roots.hpp"
#include "app/share/onedrive_setup.hpp"
#include "app/runtime/event_sink.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "mail/mail_texts.hpp"
#include "mail/onedrive_client.hpp"

namespace moxel::app {

namespace {

// What the OneDrive commands use: the library's settings, the data folder, the password store and
// the desktop's opener, and the event sink where there is one.
struct OneDriveUse {
  std::shared_ptr<const LibraryService> library;
  std::shared_ptr<const DataFolders> folders;
  std::shared_ptr<const PlatformFacilities> facilities;
  std::shared_ptr<EventSink> events;

  std::shared_ptr<mail::OneDriveClient> client(OneDriveSlot& onedrive) const {
    return onedrive_client(*library, *folders, *facilities, onedrive);
  }
  template <class Payload>
  void emit(EventKind<Payload> event, const Payload& payload) const {
    if (events) emit_event(*events, event, payload);
  }
};

OneDriveUse onedrive_use(const CommandInput& in) {
  return {in.find<const LibraryService>(), in.find<const DataFolders>(), in.find<const PlatformFacilities>(),
          in.find<EventSink>()};
}

// These commands take no state, but the data folder, the library's settings and the event sink
// come with it: before set-up stores it the data folder is not known yet.
OneDriveUse onedrive_state(const CommandInput& in, std::optional<CommandAnswer>& refusal) {
  OneDriveUse use = onedrive_use(in);
  if (!use.library || !use.library->library || !use.folders || !use.facilities || !in.find<OneDriveSlot>())
    refusal = CommandAnswer::error(kStillStarting);
  return use;
}

struct LinkMailArgs {
  std::vector<std::int64_t> ids;
  std::optional<std::string> subject;
  std::string to;
  std::string body;
  static constexpr auto json_fields() {
    using R = LinkMailArgs;
    return std::tuple{core::json_field("ids", &R::ids), core::json_field("subject", &R::subject),
                      core::json_field("to", &R::to), core::json_field("body", &R::body)};
  }
};

struct UrlArgs {
  std::string url;
  static constexpr auto json_fields() { return std::tuple{core::json_field("url", &UrlArgs::url)}; }
};

CommandAnswer onedrive_connected(CommandInput& in) {
  if (in.failed()) return in.failure();
  std::optional<CommandAnswer> refusal;
  auto state = onedrive_state(in, refusal);
  if (refusal) return answer_value(false);
  return answer_value(state.client(*in.find<OneDriveSlot>())->connected());
}

CommandAnswer onedrive_connect(CommandInput& in) {
  if (in.failed()) return in.failure();
  std::optional<CommandAnswer> refusal;
  auto state = onedrive_state(in, refusal);
  if (refusal) return *refusal;
  const auto show_code = [&](const std::string& code, const std::string& url) {
    state.emit(kOneDriveCodeEvent, OneDriveCode{code, url});
  };
  // The page's address comes from the identity platform's reply: like any link, only https goes
  // to the opener (a file: or other address is left to the user, who sees it with the code).
  const auto open_page = [&](const std::string& url) {
    if (state.facilities->desktop_files && url.starts_with("https://"))
      core::log_if_failed(state.facilities->desktop_files->open_with_default(url),
                          "[onedrive] opening the sign-in page");
  };
  if (auto signed_in = state.client(*in.find<OneDriveSlot>())->sign_in(show_code, open_page); !signed_in)
    return CommandAnswer::error(core::user_message(signed_in.error()));
  state.emit(kOneDriveStateEvent, true);
  return answer_null();
}

CommandAnswer onedrive_disconnect(CommandInput& in) {
  if (in.failed()) return in.failure();
  std::optional<CommandAnswer> refusal;
  auto state = onedrive_state(in, refusal);
  if (refusal) return *refusal;
  state.client(*in.find<OneDriveSlot>())->forget();
  state.emit(kOneDriveStateEvent, false);
  return answer_null();
}

CommandAnswer onedrive_account(CommandInput& in) {
  if (in.failed()) return in.failure();
  std::optional<CommandAnswer> refusal;
  auto state = onedrive_state(in, refusal);
  if (refusal) return *refusal;
  auto info = state.client(*in.find<OneDriveSlot>())->account_info();
  if (!info) return CommandAnswer::error(core::user_message(info.error()));
  return answer_value(
      OneDriveAccount{info->name, info->email, info->used, info->total, info->shared_items, info->shared_bytes});
}

bool link_needs_copy(const index::LibraryDb& db, const IdsArgs& args) {
  auto paths = existing_item_paths(db, args.ids);
  if (!paths || paths->size() != 1) return true;
  for (const auto& root : onedrive_roots())
    if (mail::path_under_root(root.string(), paths->front().string())) return false;
  return true;
}

// The link for the items that are still there, with its progress sent as events.
core::Result<std::string> link_for_items(const OneDriveUse& use, OneDriveSlot& onedrive,
                                         const std::vector<std::int64_t>& ids,
                                         std::vector<std::filesystem::path>& paths) {
  MOXEL_ASSIGN_OR_RETURN(paths, existing_item_paths(*use.library->library, ids));
  return use.client(onedrive)->create_link(paths, onedrive_roots(), [&](const mail::ShareProgressReport& r) {
    use.emit(kShareLinkProgressEvent, ShareLinkProgress{r.phase, r.file, r.done, r.total, r.mbps});
  });
}

// The services a link is made with, asked for in the order that gives the state error before set-up.
OneDriveUse link_use(CommandInput& in) {
  OneDriveUse use;
  use.library = in.service<const LibraryService>();
  use.folders = in.service<const DataFolders>();
  use.facilities = in.service<const PlatformFacilities>();
  use.events = in.find<EventSink>();
  return use;
}

CommandAnswer get_share_link(CommandInput& in, const IdsArgs& args) {
  const OneDriveUse use = link_use(in);
  auto onedrive = in.service<OneDriveSlot>();
  if (in.failed()) return in.failure();
  std::vector<std::filesystem::path> paths;
  auto link = link_for_items(use, *onedrive, args.ids, paths);
  if (!link) return CommandAnswer::error(core::user_message(link.error()));
  return answer_value(*link);
}

// A new e-mail that carries the link in place of attachments, handed to the mail program.
CommandAnswer email_onedrive_link(CommandInput& in, const LinkMailArgs& args) {
  const OneDriveUse use = link_use(in);
  auto onedrive = in.service<OneDriveSlot>();
  if (in.failed()) return in.failure();
  auto addresses = mail::split_address_list(args.to);
  if (!addresses) return CommandAnswer::error(core::user_message(addresses.error()));
  std::vector<std::filesystem::path> paths;
  auto link = link_for_items(use, *onedrive, args.ids, paths);
  if (!link) return CommandAnswer::error(core::user_message(link.error()));
  mail::MailDraft draft;
  draft.to = std::move(*addresses);
  if (args.subject && !core::trim_unicode_space(*args.subject).empty()) draft.subject = *args.subject;
  else draft.subject = core::to_valid_utf8(paths.front().filename().string());
  // The subject becomes a header line of the draft: a line break in it would start headers of
  // its own, so it is checked here too.
  if (auto checked = mail::check_subject(draft.subject); !checked)
    return CommandAnswer::error(core::user_message(checked.error()));
  if (core::trim_unicode_space(args.body).empty()) {
    draft.body = *link;
  } else {
    std::string_view kept = args.body;
    while (!kept.empty() && std::string_view(" \t\r\n\f\v").find(kept.back()) != std::string_view::npos)
      kept.remove_suffix(1);
    draft.body = std::string(kept) + "\r\n\r\n" + *link;
  }
  if (auto handed =
          hand_link_message(mail_handoff_of(*use.folders, *use.facilities, in.find<MailService>().get()), draft);
      !handed)
    return CommandAnswer::error(core::user_message(handed.error()));
  return answer_null();
}

CommandAnswer open_web_link(CommandInput& in, const UrlArgs& args) {
  if (in.failed()) return in.failure();
  // Only the scheme as written: "HTTPS://…" is refused too, and nothing else reaches the opener.
  if (!args.url.starts_with("https://")) return CommandAnswer::error("Only https links are opened.");
  auto facilities = in.find<const LibraryService>() ? in.find<const PlatformFacilities>() : nullptr;
  if (!facilities || !facilities->desktop_files) return CommandAnswer::error(kStillStarting);
  if (auto opened = facilities->desktop_files->open_with_default(args.url); !opened)
    return CommandAnswer::error(core::user_message(opened.error()));
  return answer_null();
}

// Asked whatever the call holds: a stop is never refused. Before the run's client is made no job
// runs, so there is nothing to stop.
template <void (mail::OneDriveClient::*Stop)()>
core::Status stop_jobs(CommandInput& in) {
  if (auto onedrive = in.find<OneDriveSlot>()) {
    std::lock_guard lock(onedrive->client_mutex);
    if (onedrive->client) (*onedrive->client.*Stop)();
  }
  return {};
}

}  // namespace

void add_onedrive_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  declare_command<NoArguments, bool>(table, "onedrive_connected", Sync, NoState, onedrive_connected);
  declare_command<NoArguments, void>(table, "onedrive_connect", Async, NoState, onedrive_connect, ErrorForm::Text);
  declare_command<NoArguments, void>(table, "onedrive_connect_stop", Sync, NoState,
                                     stop_jobs<&mail::OneDriveClient::stop_sign_in>);
  declare_command<NoArguments, void>(table, "onedrive_disconnect", Sync, NoState, onedrive_disconnect);
  declare_command<NoArguments, OneDriveAccount>(table, "onedrive_account", Async, NoState, onedrive_account,
                                                ErrorForm::Text);
  declare_library_command<IdsArgs, bool>(table, "link_needs_copy", Sync, link_needs_copy);
  declare_command<UrlArgs, void>(table, "open_web_link", Sync, NoState, open_web_link);
  declare_command<IdsArgs, std::string>(table, "get_share_link", Async, ReadsState, get_share_link, ErrorForm::Text);
  declare_command<LinkMailArgs, void>(table, "email_onedrive_link", Async, ReadsState, email_onedrive_link,
                                      ErrorForm::Text);
  declare_command<NoArguments, void>(table, "stop_share_link", Sync, NoState,
                                     stop_jobs<&mail::OneDriveClient::stop_links>);
}

}  // namespace moxel::app
