// The OneDrive commands: whether a sign-in is kept, signing in and out, the account summary,
// whether chosen items must be uploaded before a link, making a view-only link, stopping the two
// long jobs, and opening a link in the browser. The long ones answer their failures as the
// client's own sentences.
#include "app/runtime/shared_services.hpp"
#include "app/runtime/command_input.hpp"
#include "app/runtime/error_text.hpp"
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

// These commands take no state, but the data folder, the library's settings and the event sink
// come with it: before set-up stores it the data folder is not known yet.

std::shared_ptr<const SharedServices> onedrive_state(const Services& slot, std::optional<CommandAnswer>& refusal) {
  auto state = slot.find<const SharedServices>();
  if (!state || !state->library || !slot.find<OneDriveSlot>()) refusal = CommandAnswer::error(kStillStarting);
  return state;
}

void emit(const SharedServices& state, std::string_view name, const std::string& json) {
  if (state.events) state.events->emit(name, json);
}

CommandAnswer onedrive_connected(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  if (in.failed()) return in.failure();
  std::optional<CommandAnswer> refusal;
  auto state = onedrive_state(slot, refusal);
  if (refusal) return answer_value(false);
  return answer_value(onedrive_client(*state, *slot.find<OneDriveSlot>())->connected());
}

CommandAnswer onedrive_connect(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  if (in.failed()) return in.failure();
  std::optional<CommandAnswer> refusal;
  auto state = onedrive_state(slot, refusal);
  if (refusal) return *refusal;
  const auto show_code = [&](const std::string& code, const std::string& url) {
    emit(*state, "onedrive-code", core::to_json(OneDriveCode{code, url}));
  };
  // The page's address comes from the identity platform's reply: like any link, only https goes
  // to the opener (a file: or other address is left to the user, who sees it with the code).
  const auto open_page = [&](const std::string& url) {
    if (state->desktop_files && url.starts_with("https://"))
      core::log_if_failed(state->desktop_files->open_with_default(url), "[onedrive] opening the sign-in page");
  };
  if (auto signed_in = onedrive_client(*state, *slot.find<OneDriveSlot>())->sign_in(show_code, open_page); !signed_in)
    return CommandAnswer::error(core::user_message(signed_in.error()));
  emit(*state, "onedrive-state", "true");
  return answer_null();
}

CommandAnswer onedrive_disconnect(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  if (in.failed()) return in.failure();
  std::optional<CommandAnswer> refusal;
  auto state = onedrive_state(slot, refusal);
  if (refusal) return *refusal;
  onedrive_client(*state, *slot.find<OneDriveSlot>())->forget();
  emit(*state, "onedrive-state", "false");
  return answer_null();
}

CommandAnswer onedrive_account(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  if (in.failed()) return in.failure();
  std::optional<CommandAnswer> refusal;
  auto state = onedrive_state(slot, refusal);
  if (refusal) return *refusal;
  auto info = onedrive_client(*state, *slot.find<OneDriveSlot>())->account_info();
  if (!info) return CommandAnswer::error(core::user_message(info.error()));
  return answer_value(
      OneDriveAccount{info->name, info->email, info->used, info->total, info->shared_items, info->shared_bytes});
}

CommandAnswer link_needs_copy(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::vector<std::int64_t> ids;
  in.required("ids", ids);
  if (in.failed()) return in.failure();
  auto paths = existing_item_paths(*state->library, ids);
  if (!paths || paths->size() != 1) return answer_value(true);
  for (const auto& root : onedrive_roots())
    if (mail::path_under_root(root.string(), paths->front().string())) return answer_value(false);
  return answer_value(true);
}

// The link for the items that are still there, with its progress sent as events.
core::Result<std::string> link_for_items(const SharedServices& state, OneDriveSlot& onedrive,
                                         const std::vector<std::int64_t>& ids,
                                         std::vector<std::filesystem::path>& paths) {
  MOXEL_ASSIGN_OR_RETURN(paths, existing_item_paths(*state.library, ids));
  return onedrive_client(state, onedrive)
      ->create_link(paths, onedrive_roots(), [&](const mail::ShareProgressReport& r) {
        emit(state, "share-link-progress", core::to_json(ShareLinkProgress{r.phase, r.file, r.done, r.total, r.mbps}));
      });
}

CommandAnswer get_share_link(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  auto onedrive = in.service<OneDriveSlot>();
  std::vector<std::int64_t> ids;
  in.required("ids", ids);
  if (in.failed()) return in.failure();
  std::vector<std::filesystem::path> paths;
  auto link = link_for_items(*state, *onedrive, ids, paths);
  if (!link) return CommandAnswer::error(core::user_message(link.error()));
  return answer_value(*link);
}

// A new e-mail that carries the link in place of attachments, handed to the mail program.
CommandAnswer email_onedrive_link(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  auto onedrive = in.service<OneDriveSlot>();
  std::vector<std::int64_t> ids;
  std::optional<std::string> subject;
  std::string to;
  std::string body;
  in.required("ids", ids).optional("subject", subject).required("to", to).required("body", body);
  if (in.failed()) return in.failure();
  auto addresses = mail::split_address_list(to);
  if (!addresses) return CommandAnswer::error(core::user_message(addresses.error()));
  std::vector<std::filesystem::path> paths;
  auto link = link_for_items(*state, *onedrive, ids, paths);
  if (!link) return CommandAnswer::error(core::user_message(link.error()));
  mail::MailDraft draft;
  draft.to = std::move(*addresses);
  if (subject && !core::trim_unicode_space(*subject).empty()) draft.subject = *subject;
  else draft.subject = core::to_valid_utf8(paths.front().filename().string());
  // The subject becomes a header line of the draft: a line break in it would start headers of
  // its own, so it is checked here too.
  if (auto checked = mail::check_subject(draft.subject); !checked)
    return CommandAnswer::error(core::user_message(checked.error()));
  if (core::trim_unicode_space(body).empty()) {
    draft.body = *link;
  } else {
    std::string_view kept = body;
    while (!kept.empty() && std::string_view(" \t\r\n\f\v").find(kept.back()) != std::string_view::npos)
      kept.remove_suffix(1);
    draft.body = std::string(kept) + "\r\n\r\n" + *link;
  }
  if (auto handed = hand_link_message(mail_handoff_of(*state, slot.find<MailService>().get()), draft); !handed)
    return CommandAnswer::error(core::user_message(handed.error()));
  return answer_null();
}

CommandAnswer open_web_link(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  std::string url;
  in.required("url", url);
  if (in.failed()) return in.failure();
  // Only the scheme as written: "HTTPS://…" is refused too, and nothing else reaches the opener.
  if (!url.starts_with("https://")) return CommandAnswer::error("Only https links are opened.");
  auto state = slot.find<const SharedServices>();
  if (!state || !state->desktop_files) return CommandAnswer::error(kStillStarting);
  if (auto opened = state->desktop_files->open_with_default(url); !opened)
    return CommandAnswer::error(core::user_message(opened.error()));
  return answer_null();
}

CommandAnswer stop_flag(std::atomic<bool>& flag) {
  flag.store(true);
  return answer_null();
}

}  // namespace

void add_onedrive_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("onedrive_connected", Sync, NoState, onedrive_connected);
  table.add("onedrive_connect", Async, NoState, ErrorForm::Text, onedrive_connect);
  table.add("onedrive_connect_stop", Sync, NoState,
            [](const CommandCall&, const Services&) { return stop_flag(mail::onedrive_sign_in_stop()); });
  table.add("onedrive_disconnect", Sync, NoState, onedrive_disconnect);
  table.add("onedrive_account", Async, NoState, ErrorForm::Text, onedrive_account);
  table.add("link_needs_copy", Sync, ReadsState, link_needs_copy);
  table.add("open_web_link", Sync, NoState, open_web_link);
  table.add("get_share_link", Async, ReadsState, ErrorForm::Text, get_share_link);
  table.add("email_onedrive_link", Async, ReadsState, ErrorForm::Text, email_onedrive_link);
  table.add("stop_share_link", Sync, NoState,
            [](const CommandCall&, const Services&) { return stop_flag(mail::onedrive_link_stop()); });
}

}  // namespace moxel::app
