#include "app/dispatch/command_dispatch.hpp"

#include "app/dispatch/blocking_pool.hpp"
#include "app/dispatch/command_catalogue.hpp"
#include "app/dispatch/command_frame.hpp"

namespace moxel::app::dispatch {

namespace {

// A command whose feature has not landed: it still needs the state where the feature will.
CommandAnswer not_built_wrapper(const CommandCall& call, const AppStateSlot& slot, bool reads_state) {
  CommandInput in(call, slot);
  if (reads_state) in.state();
  if (in.failed()) return in.failure();
  return answer_not_built();
}

class DispatchHandler final : public CommandHandler {
 public:
  DispatchHandler(const AppStateSlot& slot, std::size_t pool_threads) : slot_(slot), pool_(pool_threads) {
    add_browse_commands(wrappers_);
    add_filter_commands(wrappers_);
    add_status_commands(wrappers_);
    add_handler_commands(wrappers_);
    add_hidden_commands(wrappers_);
    add_pick_commands(wrappers_);
    add_tag_commands(wrappers_);
    add_date_commands(wrappers_);
    add_facet_commands(wrappers_);
    add_undo_commands(wrappers_);
    add_people_commands(wrappers_);
    add_model_commands(wrappers_);
    add_duplicate_commands(wrappers_);
    add_scan_commands(wrappers_);
    add_search_commands(wrappers_);
  }

  bool handle(CommandCall call, CommandResponder respond) override {
    const CatalogueEntry* entry = find_command(call.name);
    if (!entry) return false;
    CommandWrapper wrapper;
    if (auto it = wrappers_.find(entry->name); it != wrappers_.end()) wrapper = it->second;
    else
      wrapper = [reads = entry->reads_state](const CommandCall& c, const AppStateSlot& s) {
        return not_built_wrapper(c, s, reads);
      };
    if (entry->kind == CommandClass::Async) {
      pool_.submit([wrapper = std::move(wrapper), call = std::move(call), respond = std::move(respond), this] {
        respond(wrapper(call, slot_));
      });
      return true;
    }
    respond(wrapper(call, slot_));
    return true;
  }

 private:
  const AppStateSlot& slot_;
  WrapperTable wrappers_;
  BlockingPool pool_;  // last: its threads are joined before the table goes
};

}  // namespace

std::shared_ptr<CommandHandler> make_dispatch_handler(const AppStateSlot& slot, std::size_t pool_threads) {
  return std::make_shared<DispatchHandler>(slot, pool_threads);
}

}  // namespace moxel::app::dispatch
