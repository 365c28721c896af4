// The sync folder commands: the folder and its subfolder, which library folders feed it, the
// counts of what waits, and starting, stopping and watching the copy into it.
#include <optional>
#include <string>

#include "app/runtime/shared_services.hpp"
#include "app/browse/library_records.hpp"
#include "app/runtime/command_input.hpp"
#include "app/folders/folder_records.hpp"
#include "app/sync/master_copy.hpp"
#include "index/master_folder.hpp"
#include "index/share_marks.hpp"
#include "index/undo/undo_recording.hpp"

namespace moxel::app {

namespace {

template <class Body>
CommandAnswer with_state(const CommandCall& c, const Services& s, Body body) {
  CommandInput in(c, s);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return body(*state, in);
}

template <class Body>
CommandAnswer with_copy_flag(const CommandCall& c, const Services& s, Body body) {
  return with_state(c, s, [&](const SharedServices& state, CommandInput& in) {
    auto copy = s.find<MasterCopy>();
    if (!copy) return CommandAnswer::error("Moxel is still starting. Try again in a moment.");
    return body(state, *copy, in);
  });
}

}  // namespace

void add_sync_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("get_master_folder", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return with_state(c, s, [](const SharedServices& state, CommandInput&) {
      return answer_result(index::master_folder_setting(*state.library));
    });
  });
  table.add("set_master_folder", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return with_state(c, s, [](const SharedServices& state, CommandInput& in) {
      std::optional<std::string> path;
      in.optional("path", path);
      if (in.failed()) return in.failure();
      return answer_status(index::set_master_folder_db(*state.library, path));
    });
  });
  table.add("get_sync_subfolder", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return with_state(c, s, [](const SharedServices& state, CommandInput&) {
      return answer_result(index::sync_subfolder_setting(*state.library));
    });
  });
  table.add("set_sync_subfolder", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return with_state(c, s, [](const SharedServices& state, CommandInput& in) {
      std::string name;
      in.required("name", name);
      if (in.failed()) return in.failure();
      return answer_status(index::set_sync_subfolder_db(*state.library, name));
    });
  });
  table.add("set_folder_feeds", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return with_state(c, s, [](const SharedServices& state, CommandInput& in) {
      std::int64_t id = 0;
      bool feeds = false;
      in.required("id", id).required("feeds", feeds);
      if (in.failed()) return in.failure();
      const std::string label = feeds ? "Started syncing from a folder" : "Stopped syncing from a folder";
      const auto& db = *state.library;
      auto changed = index::with_undo(db, label, false, [&]() -> core::Result<bool> {
        MOXEL_RETURN_IF_ERROR(index::set_folder_feeds_db(db, id, feeds));
        return true;
      });
      if (!changed.ok()) return answer_error(changed.error());
      return answer_null();
    });
  });
  table.add("share_counts", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return with_state(c, s, [](const SharedServices& state, CommandInput&) {
      return answer_result(index::share_counts_db(*state.library));
    });
  });
  table.add("copy_to_master", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return with_copy_flag(c, s, [](const SharedServices& state, MasterCopy& copy, CommandInput&) {
      return answer_status(copy_to_master(state, copy));
    });
  });
  table.add("stop_master_copy", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return with_copy_flag(c, s, [](const SharedServices&, MasterCopy& copy, CommandInput&) {
      stop_master_copy(copy);
      return answer_null();
    });
  });
  table.add("master_copy_status", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return with_copy_flag(c, s, [](const SharedServices& state, MasterCopy& copy, CommandInput&) {
      return answer_result(load_master_status(*state.library, copy.flag));
    });
  });
}

}  // namespace moxel::app
