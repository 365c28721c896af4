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
// the desktop's opener, the run's OneDrive client, and the event sink where there is one.
// The services outlive the call: the registry keeps each for the rest of the run.
struct OneDriveUse {
  const LibraryService* library = nullptr;
  const DataFolders* folders = nullptr;
  const PlatformFacilities* facilities = nullptr;
  EventSink* events = nullptr;
  OneDriveSlot* onedrive = nullptr;

  // Before set-up stores them the data folder and the library's settings are not known yet.
  bool ready() const { return library && library->library && folders && facilities && onedrive; }
  std::shared_ptr<mail::OneDriveClient> client() const {
    return onedrive_client(*library, *folders, *facilities, *onedrive);
  }
  template <class Payload>
  void emit(EventKind<Payload> event, const Payload& payload) const {
    if (events) emit_event(*events, event, payload);
  }
};

// A command that takes no state, though the services it uses come with set-up: `body` is
// `(const OneDriveUse&, const Args&)` and asks `ready()` itself.
template <class Args, class Answer, class Body>
void declare_onedrive_command(CommandTable& table, std::string_view name, CommandRun run, Body body,
                              ErrorForm form = ErrorForm::Sentence) {
  declare_command_using<Args, Answer, Optional<const LibraryService>, Optional<const DataFolders>,
                        Optional<const PlatformFacilities>, Optional<EventSink>, Optional<OneDriveSlot>>(
      table, name, run,
      [body = std::move(body)](
          const std::shared_ptr<const LibraryService>& library, const std::shared_ptr<const DataFolders>& folders,
          const std::shared_ptr<const PlatformFacilities>& facilities, const std::shared_ptr<EventSink>& events,
          const std::shared_ptr<OneDriveSlot>& onedrive, const Args& args) {
        return body(OneDriveUse{library.get(), folders.get(), facilities.get(), events.get(), onedrive.get()}, args);
      },
      form);
}

// A command that makes a link waits for set-up, and on Microsoft's service: `body` is `(const
// OneDriveUse&, Also&..., const Args&)`, the services asked in the order that gives the state error
// before set-up.
template <class Args, class Answer, class... Also, class Body>
void declare_link_command(CommandTable& table, std::string_view name, Body body) {
  declare_command_using<Args, Answer, const LibraryService, const DataFolders, const PlatformFacilities,
                        Optional<EventSink>, OneDriveSlot, Also...>(
      table, name, async_waiting_on(OutsideService::Microsoft),
      [body = std::move(body)](const LibraryService& library, const DataFolders& folders,
                               const PlatformFacilities& facilities, const std::shared_ptr<EventSink>& events,
                               OneDriveSlot& onedrive, const auto&... rest) {
        return body(OneDriveUse{&library, &folders, &facilities, events.get(), &onedrive}, rest...);
      },
      ErrorForm::Text);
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

bool onedrive_connected(const OneDriveUse& use, const NoArguments&) { return use.ready() && use.client()->connected(); }

CommandAnswer onedrive_connect(const OneDriveUse& use, const NoArguments&) {
  if (!use.ready()) return CommandAnswer::error(kStillStarting);
  const auto show_code = [&](const std::string& code, const std::string& url) {
    use.emit(kOneDriveCodeEvent, OneDriveCode{code, url});
  };
  // The page's address comes from the identity platform's reply: like any link, only https goes
  // to the opener (a file: or other address is left to the user, who sees it with the code).
  const auto open_page = [&](const std::string& url) {
    if (use.facilities->desktop_files && url.starts_with("https://"))
      core::log_if_failed(use.facilities->desktop_files->open_with_default(url), "[onedrive] opening the sign-in page");
  };
  if (auto signed_in = use.client()->sign_in(show_code, open_page); !signed_in)
    return CommandAnswer::error(core::user_message(signed_in.error()));
  use.emit(kOneDriveStateEvent, true);
  return answer_null();
}

CommandAnswer onedrive_disconnect(const OneDriveUse& use, const NoArguments&) {
  if (!use.ready()) return CommandAnswer::error(kStillStarting);
  use.client()->forget();
  use.emit(kOneDriveStateEvent, false);
  return answer_null();
}

CommandAnswer onedrive_account(const OneDriveUse& use, const NoArguments&) {
  if (!use.ready()) return CommandAnswer::error(kStillStarting);
  auto info = use.client()->account_info();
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
core::Result<std::string> link_for_items(const OneDriveUse& use, const std::vector<std::int64_t>& ids,
                                         std::vector<std::filesystem::path>& paths) {
  MOXEL_ASSIGN_OR_RETURN(paths, existing_item_paths(*use.library->library, ids));
  return use.client()->create_link(paths, onedrive_roots(), [&](const mail::ShareProgressReport& r) {
    use.emit(kShareLinkProgressEvent, ShareLinkProgress{r.phase, r.file, r.done, r.total, r.mbps});
  });
}

CommandAnswer get_share_link(const OneDriveUse& use, const IdsArgs& args) {
  std::vector<std::filesystem::path> paths;
  auto link = link_for_items(use, args.ids, paths);
  if (!link) return CommandAnswer::error(core::user_message(link.error()));
  return answer_value(*link);
}

// A new e-mail that carries the link in place of attachments, handed to the mail program.
CommandAnswer email_onedrive_link(const OneDriveUse& use, const std::shared_ptr<MailService>& mail_service,
                                  const LinkMailArgs& args) {
  auto addresses = mail::split_address_list(args.to);
  if (!addresses) return CommandAnswer::error(core::user_message(addresses.error()));
  std::vector<std::filesystem::path> paths;
  auto link = link_for_items(use, args.ids, paths);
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
  if (auto handed = hand_link_message(mail_handoff_of(*use.folders, *use.facilities, mail_service.get()), draft);
      !handed)
    return CommandAnswer::error(core::user_message(handed.error()));
  return answer_null();
}

CommandAnswer open_web_link(const std::shared_ptr<const LibraryService>& library,
                            const std::shared_ptr<const PlatformFacilities>& found, const UrlArgs& args) {
  // Only the scheme as written: "HTTPS://…" is refused too, and nothing else reaches the opener.
  if (!args.url.starts_with("https://")) return CommandAnswer::error("Only https links are opened.");
  const auto facilities = facilities_once_set_up(library, found);
  if (!facilities || !facilities->desktop_files) return CommandAnswer::error(kStillStarting);
  if (auto opened = facilities->desktop_files->open_with_default(args.url); !opened)
    return CommandAnswer::error(core::user_message(opened.error()));
  return answer_null();
}

// Asked whatever the call holds: a stop is never refused. Before the run's client is made no job
// runs, so there is nothing to stop.
template <void (mail::OneDriveClient::*Stop)()>
core::Status stop_jobs(const std::shared_ptr<OneDriveSlot>& onedrive, const NoArguments&) {
  if (onedrive) {
    core::MutexLock lock(onedrive->client_mutex);
    if (onedrive->client) (*onedrive->client.*Stop)();
  }
  return {};
}

}  // namespace

void add_onedrive_commands(CommandTable& table) {
  using enum CommandClass;
  declare_onedrive_command<NoArguments, bool>(table, "onedrive_connected", Sync, onedrive_connected);
  declare_onedrive_command<NoArguments, void>(table, "onedrive_connect", async_waiting_on(OutsideService::Microsoft),
                                              onedrive_connect, ErrorForm::Text);
  declare_command_using<NoArguments, void, Optional<OneDriveSlot>>(table, "onedrive_connect_stop", Sync,
                                                                   stop_jobs<&mail::OneDriveClient::stop_sign_in>);
  declare_onedrive_command<NoArguments, void>(table, "onedrive_disconnect", Sync, onedrive_disconnect);
  declare_onedrive_command<NoArguments, OneDriveAccount>(
      table, "onedrive_account", async_waiting_on(OutsideService::Microsoft), onedrive_account, ErrorForm::Text);
  declare_library_command<IdsArgs, bool>(table, "link_needs_copy", Sync, link_needs_copy);
  declare_command_using<UrlArgs, void, Optional<const LibraryService>, Optional<const PlatformFacilities>>(
      table, "open_web_link", Sync, open_web_link);
  declare_link_command<IdsArgs, std::string>(table, "get_share_link", get_share_link);
  declare_link_command<LinkMailArgs, void, Optional<MailService>>(table, "email_onedrive_link", email_onedrive_link);
  declare_command_using<NoArguments, void, Optional<OneDriveSlot>>(table, "stop_share_link", Sync,
                                                                   stop_jobs<&mail::OneDriveClient::stop_links>);
}

}  // namespace moxel::app
