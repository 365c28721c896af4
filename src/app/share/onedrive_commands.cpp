// The OneDrive commands: whether a sign-in is kept, signing in and out, the account summary,
// whether chosen items must be uploaded before a link, making a view-only link, stopping the two
// long jobs, and opening a link in the browser. The long ones answer their failures as the
// client's own sentences.
#include "app/dispatch/command_catalogue.hpp"
#include "app/dispatch/command_frame.hpp"
#include "app/mail/mail_records.hpp"
#include "app/share/existing_items.hpp"
#include "app/share/onedrive_roots.hpp"
#include "app/share/onedrive_setup.hpp"
#include "app/shell/events.hpp"
#include "mail/onedrive_client.hpp"

namespace moxel::app {

using namespace dispatch;

namespace {

// These commands take no state, but the data folder, the library's settings and the event sink
// come with it: before set-up stores it the data folder is not known yet.
constexpr std::string_view kStarting = "Moxel is still starting. Try again in a moment.";

std::shared_ptr<const AppState> onedrive_state(const AppStateSlot& slot, std::optional<CommandAnswer>& refusal) {
  auto state = slot.app_state();
  if (!state || !state->library) refusal = CommandAnswer::error(kStarting);
  return state;
}

void emit(const AppState& state, std::string_view name, const std::string& json) {
  if (state.events) state.events->emit(name, json);
}

std::string text_of(const core::CoreError& error) { return core::user_message(error); }

CommandAnswer onedrive_connected(const CommandCall& call, const AppStateSlot& slot) {
  CommandInput in(call, slot);
  if (in.failed()) return in.failure();
  std::optional<CommandAnswer> refusal;
  auto state = onedrive_state(slot, refusal);
  if (refusal) return answer_value(false);
  return answer_value(onedrive_client(*state)->connected());
}

CommandAnswer onedrive_connect(const CommandCall& call, const AppStateSlot& slot) {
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
    if (state->desktop_files && url.starts_with("https://")) (void)state->desktop_files->open_with_default(url);
  };
  if (auto signed_in = onedrive_client(*state)->sign_in(show_code, open_page); !signed_in)
    return CommandAnswer::error(text_of(signed_in.error()));
  emit(*state, "onedrive-state", "true");
  return answer_null();
}

CommandAnswer onedrive_disconnect(const CommandCall& call, const AppStateSlot& slot) {
  CommandInput in(call, slot);
  if (in.failed()) return in.failure();
  std::optional<CommandAnswer> refusal;
  auto state = onedrive_state(slot, refusal);
  if (refusal) return *refusal;
  onedrive_client(*state)->forget();
  emit(*state, "onedrive-state", "false");
  return answer_null();
}

CommandAnswer onedrive_account(const CommandCall& call, const AppStateSlot& slot) {
  CommandInput in(call, slot);
  if (in.failed()) return in.failure();
  std::optional<CommandAnswer> refusal;
  auto state = onedrive_state(slot, refusal);
  if (refusal) return *refusal;
  auto info = onedrive_client(*state)->account_info();
  if (!info) return CommandAnswer::error(text_of(info.error()));
  return answer_value(OneDriveAccount{info->name, info->email, info->used, info->total, info->shared_items,
                                      info->shared_bytes});
}

CommandAnswer link_needs_copy(const CommandCall& call, const AppStateSlot& slot) {
  CommandInput in(call, slot);
  auto state = in.state();
  std::vector<std::int64_t> ids;
  in.required("ids", ids);
  if (in.failed()) return in.failure();
  auto paths = existing_item_paths(*state->library, ids);
  if (!paths || paths->size() != 1) return answer_value(true);
  for (const auto& root : onedrive_roots())
    if (mail::path_under_root(root.string(), paths->front().string())) return answer_value(false);
  return answer_value(true);
}

CommandAnswer get_share_link(const CommandCall& call, const AppStateSlot& slot) {
  CommandInput in(call, slot);
  auto state = in.state();
  std::vector<std::int64_t> ids;
  in.required("ids", ids);
  if (in.failed()) return in.failure();
  auto paths = existing_item_paths(*state->library, ids);
  if (!paths) return CommandAnswer::error(text_of(paths.error()));
  auto link = onedrive_client(*state)->create_link(*paths, onedrive_roots(), [&](const mail::ShareProgressReport& r) {
    emit(*state, "share-link-progress", core::to_json(ShareLinkProgress{r.phase, r.file, r.done, r.total, r.mbps}));
  });
  if (!link) return CommandAnswer::error(text_of(link.error()));
  return answer_value(*link);
}

CommandAnswer open_web_link(const CommandCall& call, const AppStateSlot& slot) {
  CommandInput in(call, slot);
  std::string url;
  in.required("url", url);
  if (in.failed()) return in.failure();
  // Only the scheme as written: "HTTPS://…" is refused too, and nothing else reaches the opener.
  if (!url.starts_with("https://")) return CommandAnswer::error("Only https links are opened.");
  auto state = slot.app_state();
  if (!state || !state->desktop_files) return CommandAnswer::error(kStarting);
  if (auto opened = state->desktop_files->open_with_default(url); !opened)
    return CommandAnswer::error(text_of(opened.error()));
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
            [](const CommandCall&, const AppStateSlot&) { return stop_flag(mail::onedrive_sign_in_stop()); });
  table.add("onedrive_disconnect", Sync, NoState, onedrive_disconnect);
  table.add("onedrive_account", Async, NoState, ErrorForm::Text, onedrive_account);
  table.add("link_needs_copy", Sync, ReadsState, link_needs_copy);
  table.add("open_web_link", Sync, NoState, open_web_link);
  table.add("get_share_link", Async, ReadsState, ErrorForm::Text, get_share_link);
  table.add("stop_share_link", Sync, NoState,
            [](const CommandCall&, const AppStateSlot&) { return stop_flag(mail::onedrive_link_stop()); });
}

}  // namespace moxel::app
