#include "app/dispatch/command_dispatch.hpp"

#include "app/dispatch/blocking_pool.hpp"
#include "app/dispatch/command_catalogue.hpp"
#include "app/dispatch/command_frame.hpp"
#include "app/dispatch/pending_commands.hpp"

namespace moxel::app::dispatch {

namespace {

// One call line per feature.
WrapperTable built_wrappers() {
  WrapperTable wrappers;
  add_browse_commands(wrappers);
  add_filter_commands(wrappers);
  add_status_commands(wrappers);
  add_folder_commands(wrappers);
  add_hidden_commands(wrappers);
  add_pick_commands(wrappers);
  add_tag_commands(wrappers);
  add_date_commands(wrappers);
  add_facet_commands(wrappers);
  add_undo_commands(wrappers);
  add_people_commands(wrappers);
  add_model_commands(wrappers);
  add_duplicate_commands(wrappers);
  add_scan_commands(wrappers);
  add_auto_tag_commands(wrappers);
  add_search_commands(wrappers);
  return wrappers;
}

class DispatchHandler final : public CommandHandler {
 public:
  DispatchHandler(const AppStateSlot& slot, std::size_t pool_threads, WrapperTable replacements)
      : slot_(slot), wrappers_(built_wrappers()), pool_(pool_threads) {
    for (auto& [name, wrapper] : replacements) wrappers_.insert_or_assign(name, std::move(wrapper));
  }

  bool handle(CommandCall call, CommandResponder respond) override {
    const CatalogueEntry* entry = find_command(call.name);
    if (!entry) return false;
    CommandWrapper wrapper;
    if (auto it = wrappers_.find(entry->name); it != wrappers_.end()) wrapper = it->second;
    else
      wrapper = [entry](const CommandCall& c, const AppStateSlot& s) { return answer_pending(*entry, c, s); };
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

std::shared_ptr<CommandHandler> make_dispatch_handler(const AppStateSlot& slot, std::size_t pool_threads,
                                                     WrapperTable replacements) {
  return std::make_shared<DispatchHandler>(slot, pool_threads, std::move(replacements));
}

std::vector<std::string> built_command_names() {
  std::vector<std::string> names;
  for (const auto& entry : built_wrappers()) names.emplace_back(entry.first);
  return names;
}

}  // namespace moxel::app::dispatch
