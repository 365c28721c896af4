// The import commands: the drives and sources offered, opening a folder, card or zip as a source,
// reading it again, keeping what the user chose, stopping, closing and discarding.
#include <optional>
#include <string>

#include "app/runtime/error_text.hpp"
#include "app/runtime/state_command.hpp"
#include "app/import/import_keep.hpp"
#include "app/import/import_state.hpp"
#include "app/import/open_sources.hpp"
#include "app/import/zip_extraction.hpp"
#include "index/imports/source_contents.hpp"

namespace moxel::app {

namespace {

// The commands that run before set-up has made the state answer as a blocking part that did not
// complete, not with the state error.
CommandAnswer no_state_yet() { return CommandAnswer::error(std::string(kStillStarting)); }

struct PathArgs {
  std::string path;
  static constexpr auto json_fields() { return std::tuple{core::json_field("path", &PathArgs::path)}; }
};

// `label` may be absent and is then handed to import_open as an empty optional, not as empty text.
struct OpenArgs {
  std::string path;
  std::optional<std::string> label;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("path", &OpenArgs::path), core::json_field("label", &OpenArgs::label)};
  }
};

// The source is named by the key `source` here, while the summary, close and discard commands take
// it from the `id` of IdArgs.
struct PickedCountArgs {
  std::int64_t source = 0;
  static constexpr auto json_fields() { return std::tuple{core::json_field("source", &PickedCountArgs::source)}; }
};

// A command that answers before set-up: until the state and the imports are there it says Moxel is
// still starting, before any argument failure. `body` is `(const ImportServices&, ImportState&, const Args&)`.
template <class Args, class Answer, class Body>
void add_early(CommandTable& table, std::string_view name, CommandClass kind, Body body) {
  // All four services are asked for as Ready, which puts the still-starting answer ahead of the
  // arguments. The body therefore gets plain references and has no null to test.
  declare_command_using<Args, Answer, Ready<const LibraryService>, Ready<const DataFolders>, Ready<const ScanService>,
                        Ready<ImportState>>(
      table, name, kind,
      [body](const LibraryService& library, const DataFolders& folders, const ScanService& scans, ImportState& import,
             const Args& args) {
        // The bundle is a temporary made for this one call. A body that hands work to a thread
        // must copy it, as import_keep does, or the thread would read a dead object.
        return body(ImportServices{library.library, folders, scans}, import, args);
      });
}

// A command that waits for set-up: the state error, then any argument failure.
template <class Args, class Answer, class Body>
void add_with_state(CommandTable& table, std::string_view name, CommandClass kind, Body body) {
  // The first three services are required outright, so their absence gives the state error before
  // the arguments are looked at. ImportState is Optional and arrives as a pointer that may be
  // null, which leaves its absence to be judged in the lambda.
  declare_command_using<Args, Answer, const LibraryService, const DataFolders, const ScanService,
                        Optional<ImportState>>(
      table, name, kind,
      [body](const LibraryService& library, const DataFolders& folders, const ScanService& scans,
             const std::shared_ptr<ImportState>& import, const Args& args) -> CommandAnswer {
        // Reached when the library services exist but the imports do not; without this test the
        // line below would dereference null.
        if (!import) return no_state_yet();
        // The branch above already returns a CommandAnswer, so the body's own result has to be
        // brought to that type as well.
        return answer_as<Answer>(body(ImportServices{library.library, folders, scans}, *import, args));
      });
}

}  // namespace

// The helper chosen for a command decides what a call made too early is told: `add_early` says
// Moxel is still starting, `add_with_state` gives the state error. Moving a command from one to
// the other changes what the front end sees during start-up.
void add_import_commands(CommandTable& table) {
  using enum CommandClass;
  add_early<NoArguments, std::vector<ImportDrive>>(
      table, "import_available", Async, [](const ImportServices&, ImportState& import, const NoArguments&) {
        // With no drive lister set the answer is an empty list, not an error.
        return import.drives ? list_drive_entries(*import.drives) : std::vector<ImportDrive>();
      });
  add_early<NoArguments, std::vector<ImportSource>>(
      table, "import_sources", Async, [](const ImportServices& state, ImportState& import, const NoArguments&) {
        return import_sources(state, import);
      });
  add_early<PathArgs, ZipLook>(table, "import_zip_look", Async,
                               [](const ImportServices& state, ImportState& import, const PathArgs& args) {
                                 return import_zip_look(state, import, args.path);
                               });
  add_early<PathArgs, std::int64_t>(table, "import_zip_extract", Async,
                                    [](const ImportServices& state, ImportState& import, const PathArgs& args) {
                                      return import_zip_extract(state, import, args.path);
                                    });
  add_early<IdArgs, void>(table, "import_discard", Async,
                          [](const ImportServices& state, ImportState& import, const IdArgs& args) {
                            return import_discard(state, import, args.id);
                          });
  add_early<IdArgs, void>(table, "import_close", Async,
                          [](const ImportServices& state, ImportState& import, const IdArgs& args) {
                            return import_close(state, import, args.id);
                          });
  add_with_state<OpenArgs, std::int64_t>(table, "import_open", Async,
                                         [](const ImportServices& state, ImportState& import, const OpenArgs& args) {
                                           return import_open(state, import, args.path, args.label);
                                         });
  // Its arguments are refused before it waits for set-up.
  declare_command_using<IdArgs, void, Optional<const LibraryService>, Optional<const DataFolders>,
                        Optional<const ScanService>, Optional<ImportState>>(
      table, "import_rescan", Sync,
      [](const std::shared_ptr<const LibraryService>& library, const std::shared_ptr<const DataFolders>& folders,
         const std::shared_ptr<const ScanService>& scans, const std::shared_ptr<ImportState>& import,
         const IdArgs& args) -> CommandAnswer {
        // Every service is Optional here, so the lambda also runs before set-up, after the
        // arguments have been read. A single null among the four is enough to answer still
        // starting, and the next line dereferences them all.
        if (!library || !folders || !scans || !import) return no_state_yet();
        import_rescan(ImportServices{library->library, *folders, *scans}, *import, args.id);
        // The lambda returns a CommandAnswer itself, without answer_as, so the null of a command
        // with no value is given explicitly.
        return answer_null();
      });
  // Answered from the database alone. The unnamed ImportState is not used, but the helper still
  // requires it, so the call is turned away until the imports exist.
  add_with_state<IdArgs, ImportSummary>(
      table, "import_summary", Sync,
      [](const ImportServices& state, ImportState&, const IdArgs& args) -> core::Result<ImportSummary> {
        // A failed query leaves the lambda here with its error; otherwise the index's summary is
        // converted to the record that carries the JSON keys.
        MOXEL_ASSIGN_OR_RETURN(auto summary, index::source_summary(*state.library, args.id));
        return summary_record(summary);
      });
  add_with_state<PickedCountArgs, std::uint64_t>(
      table, "import_picked_count", Sync,
      [](const ImportServices& state, ImportState&, const PickedCountArgs& args) -> core::Result<std::uint64_t> {
        // Uses the same query as a keep of what is picked, so the number agrees with the ids such
        // a keep would collect at that moment. The ids are all loaded just to be counted.
        MOXEL_ASSIGN_OR_RETURN(auto ids, index::picked_ids_in_source(*state.library, args.source));
        return static_cast<std::uint64_t>(ids.size());
      });
  // Success means that the checks passed and the job was started, not that anything was copied.
  // The outcome comes later with the `import-done` event.
  add_with_state<KeepArgs, void>(table, "import_keep", Sync,
                                 [](const ImportServices& state, ImportState& import, const KeepArgs& args) {
                                   return import_keep(state, import, args);
                                 });
  add_with_state<NoArguments, void>(table, "import_stop", Sync,
                                    [](const ImportServices&, ImportState& import, const NoArguments&) -> core::Status {
                                      // Success is answered whatever the call found, and it does
                                      // not mean the keep has ended; the front end learns that
                                      // from `import-done`.
                                      import_stop(import);
                                      return {};
                                    });
}

}  // namespace moxel::app
