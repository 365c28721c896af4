#include "app/dispatch/command_dispatch.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include "app/dispatch/blocking_pool.hpp"
#include "app/runtime/command_input.hpp"
#include "core/log.hpp"
#include "app/dispatch/command_catalogue.hpp"

namespace moxel::app::dispatch {

namespace {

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
      BlockingPool& pool = pool_of(entry->waits_on);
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
  // A command that waits on an outside service is answered from that service's own pool.
  BlockingPool& pool_of(OutsideService service) {
    if (service == OutsideService::None) return pool_;
    return *outside_pools_[static_cast<std::size_t>(service) - 1];
  }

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
