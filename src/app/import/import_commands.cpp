// The import commands: the drives and sources offered, opening a folder, card or zip as a source,
// reading it again, keeping what the user chose, stopping, closing and discarding.
#include <optional>
#include <string>

#include "app/runtime/shared_services.hpp"
#include "app/runtime/command_input.hpp"
#include "app/import/import_state.hpp"
#include "index/imports/source_contents.hpp"

namespace moxel::app {

namespace {

// The commands that run before set-up has made the state answer as a blocking part that did not
// complete, not with the state error.
CommandAnswer no_state_yet() { return CommandAnswer::error("Moxel is still starting. Try again in a moment."); }

template <class Body>
CommandAnswer with_state(const CommandCall& c, const Services& s, Body body) {
  CommandInput in(c, s);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  auto import = s.find<ImportState>();
  if (!import) return no_state_yet();
  return body(*state, *import, in);
}

template <class Body>
CommandAnswer when_state(const CommandCall& c, const Services& s, Body body) {
  auto state = s.find<const SharedServices>();
  auto import = s.find<ImportState>();
  if (!state || !import) return no_state_yet();
  CommandInput in(c, s);
  return body(*state, *import, in);
}

}  // namespace

void add_import_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("import_available", Async, NoState, [](const CommandCall& c, const Services& s) {
    return when_state(c, s, [](const SharedServices& state, ImportState& import, CommandInput& in) {
      if (in.failed()) return in.failure();
      if (!import.drives) return answer_value(std::vector<ImportDrive>());
      return answer_value(list_drive_entries(*import.drives));
    });
  });
  table.add("import_sources", Async, NoState, [](const CommandCall& c, const Services& s) {
    return when_state(c, s, [](const SharedServices& state, ImportState& import, CommandInput& in) {
      if (in.failed()) return in.failure();
      return answer_result(import_sources(state, import));
    });
  });
  table.add("import_zip_look", Async, NoState, [](const CommandCall& c, const Services& s) {
    return when_state(c, s, [](const SharedServices& state, ImportState& import, CommandInput& in) {
      std::string path;
      in.required("path", path);
      if (in.failed()) return in.failure();
      return answer_result(import_zip_look(state, import, path));
    });
  });
  table.add("import_zip_extract", Async, NoState, [](const CommandCall& c, const Services& s) {
    return when_state(c, s, [](const SharedServices& state, ImportState& import, CommandInput& in) {
      std::string path;
      in.required("path", path);
      if (in.failed()) return in.failure();
      return answer_result(import_zip_extract(state, import, path));
    });
  });
  table.add("import_discard", Async, NoState, [](const CommandCall& c, const Services& s) {
    return when_state(c, s, [](const SharedServices& state, ImportState& import, CommandInput& in) {
      std::int64_t id = 0;
      in.required("id", id);
      if (in.failed()) return in.failure();
      return answer_status(import_discard(state, import, id));
    });
  });
  table.add("import_close", Async, NoState, [](const CommandCall& c, const Services& s) {
    return when_state(c, s, [](const SharedServices& state, ImportState& import, CommandInput& in) {
      std::int64_t id = 0;
      in.required("id", id);
      if (in.failed()) return in.failure();
      return answer_status(import_close(state, import, id));
    });
  });
  table.add("import_open", Async, ReadsState, [](const CommandCall& c, const Services& s) {
    return with_state(c, s, [](const SharedServices& state, ImportState& import, CommandInput& in) {
      std::string path;
      std::optional<std::string> label;
      in.required("path", path).optional("label", label);
      if (in.failed()) return in.failure();
      return answer_result(import_open(state, import, path, label));
    });
  });
  table.add("import_rescan", Sync, NoState, [](const CommandCall& c, const Services& s) {
    CommandInput in(c, s);
    std::int64_t id = 0;
    in.required("id", id);
    if (in.failed()) return in.failure();
    auto state = s.find<const SharedServices>();
    auto import = s.find<ImportState>();
    if (!state || !import) return no_state_yet();
    import_rescan(*state, *import, id);
    return answer_null();
  });
  table.add("import_summary", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return with_state(c, s, [](const SharedServices& state, ImportState& import, CommandInput& in) {
      std::int64_t id = 0;
      in.required("id", id);
      if (in.failed()) return in.failure();
      auto summary = index::source_summary(*state.library, id);
      if (!summary.ok()) return answer_error(summary.error());
      return answer_value(summary_record(*summary));
    });
  });
  table.add("import_picked_count", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return with_state(c, s, [](const SharedServices& state, ImportState& import, CommandInput& in) {
      std::int64_t source = 0;
      in.required("source", source);
      if (in.failed()) return in.failure();
      auto ids = index::picked_ids_in_source(*state.library, source);
      if (!ids.ok()) return answer_error(ids.error());
      return answer_value(static_cast<std::uint64_t>(ids->size()));
    });
  });
  table.add("import_keep", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return with_state(c, s, [](const SharedServices& state, ImportState& import, CommandInput& in) {
      std::int64_t source = 0, dest = 0;
      std::string which, layout;
      std::optional<std::string> subfolder, tag;
      in.required("source", source)
          .required("which", which)
          .required("dest", dest)
          .required("layout", layout)
          .optional("subfolder", subfolder)
          .optional("tag", tag);
      if (in.failed()) return in.failure();
      return answer_status(import_keep(state, import, source, which, dest, layout, subfolder, tag));
    });
  });
  table.add("import_stop", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return with_state(c, s, [](const SharedServices& state, ImportState& import, CommandInput& in) {
      if (in.failed()) return in.failure();
      import_stop(import);
      return answer_null();
    });
  });
}

}  // namespace moxel::app
