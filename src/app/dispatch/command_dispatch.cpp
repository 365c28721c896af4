#include "app/dispatch/command_dispatch.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <exception>
#include <optional>

#include "app/dispatch/blocking_pool.hpp"
#include "app/runtime/command_input.hpp"
#include "core/log.hpp"
#include "app/dispatch/command_catalogue.hpp"

namespace moxel::app::dispatch {

namespace {

// Asynchronous commands that wait on an outside service are answered from a pool of that
// service's own, so that a service that does not answer holds neither the threads that local
// commands need nor those of the other services: hung questions never stall a mail test.
enum class OutsideService : std::uint8_t { None, Questions, Mail, Microsoft, Places };
constexpr std::size_t kOutsideServices = 4;  // the services after None

OutsideService outside_service_of(std::string_view name) {
  struct Waiting {
    std::string_view command;
    OutsideService service;
  };
  // The geocoder names the place in an e-mail's subject, so the e-mail facts and drafts wait on it.
  static constexpr std::array<Waiting, 12> kWaiting = {{
      {"ask_moxel", OutsideService::Questions},
      {"ask_feedback", OutsideService::Questions},
      {"send_test_email", OutsideService::Mail},
      {"send_email", OutsideService::Mail},
      {"onedrive_connect", OutsideService::Microsoft},
      {"onedrive_account", OutsideService::Microsoft},
      {"get_share_link", OutsideService::Microsoft},
      {"email_onedrive_link", OutsideService::Microsoft},
      {"place_for", OutsideService::Places},
      {"find_places", OutsideService::Places},
      {"email_info", OutsideService::Places},
      {"email_photos", OutsideService::Places},
  }};
  for (const Waiting& w : kWaiting)
    if (w.command == name) return w.service;
  return OutsideService::None;
}

class DispatchHandler final : public CommandHandler {
 public:
  // `table` is the catalogue's, or `own` when the handler was given a table of its own.
  DispatchHandler(const Services& services, const CommandTable* table, std::unique_ptr<const CommandTable> own,
                  std::size_t pool_threads)
      : services_(services), own_(std::move(own)), table_(own_ ? own_.get() : table), pool_(pool_threads) {
    for (auto& pool : outside_pools_) pool = std::make_unique<BlockingPool>(pool_threads);
  }

  bool handle(CommandCall call, CommandResponder respond) override {
    const CatalogueEntry* entry = table_->find(call.name);
    if (!entry) return false;
    // The table outlives the pool, so a body is used where it is kept.
    const CommandBody* body = &entry->body;
    const ErrorForm form = entry->error_form;
    if (entry->kind == CommandClass::Deferred) {
      answer_deferred(*entry, call, respond);
      return true;
    }
    if (entry->kind == CommandClass::Async) {
      const OutsideService service = outside_service_of(entry->name);
      BlockingPool& pool =
          service == OutsideService::None ? pool_ : *outside_pools_[static_cast<std::size_t>(service) - 1];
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
      return body(call, services_);
    } catch (const std::exception& failure) {
      core::log_caught_exception("[dispatch] " + call.name);
      return answer_abnormal_end(form, task_panicked_text(number(), failure.what()));
    } catch (...) {
      core::log_caught_exception("[dispatch] " + call.name);
      return answer_abnormal_end(form, task_panicked_text(number(), std::nullopt));
    }
  }

  // A deferred body answers later through its responder; one that throws before it has handed
  // the responder on answers at once, as a synchronous body does.
  void answer_deferred(const CatalogueEntry& entry, const CommandCall& call, const CommandResponder& respond) {
    try {
      entry.deferred(call, services_, respond);
    } catch (const std::exception& failure) {
      core::log_caught_exception("[dispatch] " + call.name);
      respond(answer_abnormal_end(entry.error_form, task_panicked_text(next_task_.fetch_add(1) + 1, failure.what())));
    } catch (...) {
      core::log_caught_exception("[dispatch] " + call.name);
      respond(answer_abnormal_end(entry.error_form, task_panicked_text(next_task_.fetch_add(1) + 1, std::nullopt)));
    }
  }

  const Services& services_;
  std::unique_ptr<const CommandTable> own_;
  const CommandTable* table_;
  std::atomic<std::uint64_t> next_task_{0};  // numbers the asynchronous calls for their failure texts
  // Last: their threads are joined before the table goes.
  BlockingPool pool_;
  // The calls that wait on outside services, a pool per service (OutsideService less one).
  std::array<std::unique_ptr<BlockingPool>, kOutsideServices> outside_pools_;
};

}  // namespace

std::shared_ptr<CommandHandler> make_dispatch_handler(const Services& services, std::size_t pool_threads) {
  return std::make_shared<DispatchHandler>(services, &catalogue_table(), nullptr, pool_threads);
}

std::shared_ptr<CommandHandler> make_dispatch_handler(const Services& services, CommandTable table,
                                                      std::size_t pool_threads) {
  return std::make_shared<DispatchHandler>(services, nullptr, std::make_unique<const CommandTable>(std::move(table)),
                                           pool_threads);
}

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const CatalogueEntry& entry : command_catalogue()) names.emplace_back(entry.name);
  return names;
}

}  // namespace moxel::app::dispatch
