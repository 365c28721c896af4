#include "app/dispatch/command_dispatch.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <string_view>
#include <exception>
#include <optional>

#include "app/dispatch/blocking_pool.hpp"
#include "app/dispatch/command_frame.hpp"
#include "core/log.hpp"
#include "app/dispatch/command_catalogue.hpp"

namespace moxel::app::dispatch {

namespace {

// Asynchronous commands that wait on an outside service (the question service, mail servers,
// Microsoft's sign-in and Graph, the map services, and the geocoder that names the place in an
// e-mail's subject) are answered from a pool of their own, so that a service that does not answer
// never holds the threads that local commands need.
bool waits_on_outside_service(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kWaiting = {
      "ask_moxel",        "ask_feedback",   "send_test_email",     "send_email", "onedrive_connect",
      "onedrive_account", "get_share_link", "email_onedrive_link", "place_for",  "find_places",
      "email_info",       "email_photos"};
  return std::find(kWaiting.begin(), kWaiting.end(), name) != kWaiting.end();
}

class DispatchHandler final : public CommandHandler {
 public:
  DispatchHandler(const AppStateSlot& slot, std::size_t pool_threads, WrapperTable replacements)
      : slot_(slot), replacements_(std::move(replacements)), pool_(pool_threads), outside_pool_(pool_threads) {}

  bool handle(CommandCall call, CommandResponder respond) override {
    const CatalogueEntry* entry = find_command(call.name);
    if (!entry) return false;
    // The catalogue and the replacements outlive the pool, so a body is used where it is kept.
    const CommandBody* body = &entry->body;
    if (auto it = replacements_.find(entry->name); it != replacements_.end()) body = &it->second;
    const ErrorForm form = entry->error_form;
    if (entry->kind == CommandClass::Async) {
      BlockingPool& pool = waits_on_outside_service(entry->name) ? outside_pool_ : pool_;
      const std::uint64_t task = next_task_.fetch_add(1) + 1;
      const bool queued = pool.submit([body, form, task, call = std::move(call), respond, this] {
        respond(answer_guarded(*body, call, form, task));
      });
      if (!queued) respond(answer_abnormal_end(form, task_cancelled_text(task)));
      return true;
    }
    // A synchronous body runs inside the event loop's callback, which an exception must not cross.
    respond(answer_guarded(*body, call, form, std::nullopt));
    return true;
  }

 private:
  // A body that throws still answers its call, in the form its command answers failures. A
  // synchronous call is numbered only when it fails, as the pool numbers only its own tasks.
  CommandAnswer answer_guarded(const CommandBody& body, const CommandCall& call, ErrorForm form,
                               std::optional<std::uint64_t> task) {
    auto number = [&] { return task ? *task : next_task_.fetch_add(1) + 1; };
    try {
      return body(call, slot_);
    } catch (const std::exception& failure) {
      core::log_caught_exception("[dispatch] " + call.name);
      return answer_abnormal_end(form, task_panicked_text(number(), failure.what()));
    } catch (...) {
      core::log_caught_exception("[dispatch] " + call.name);
      return answer_abnormal_end(form, task_panicked_text(number(), std::nullopt));
    }
  }

  const AppStateSlot& slot_;
  WrapperTable replacements_;
  std::atomic<std::uint64_t> next_task_{0};  // numbers the asynchronous calls for their failure texts
  // Last: their threads are joined before the table goes.
  BlockingPool pool_;
  BlockingPool outside_pool_;  // the calls that wait on outside services
};

}  // namespace

std::shared_ptr<CommandHandler> make_dispatch_handler(const AppStateSlot& slot, std::size_t pool_threads,
                                                     WrapperTable replacements) {
  return std::make_shared<DispatchHandler>(slot, pool_threads, std::move(replacements));
}

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const CatalogueEntry& entry : command_catalogue()) names.emplace_back(entry.name);
  return names;
}

}  // namespace moxel::app::dispatch
