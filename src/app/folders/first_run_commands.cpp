// The commands of the first run and of adding folders: the folder suggestions with their
// background search, the progress of the folders being added, the folder states and the Photos
// library refusal, and what offered folders are to the library folders.
#include <algorithm>

#include "app/runtime/state_services.hpp"
#include "analysis/model_store.hpp"
#include "app/runtime/state_command.hpp"
#include "app/folders/folder_records.hpp"
#include "app/folders/folder_states.hpp"
#include "app/folders/folder_suggestions.hpp"
#include "app/runtime/event_sink.hpp"
#include "index/folder_progress.hpp"
#include "index/library_folders.hpp"

namespace moxel::app {

namespace {

constexpr auto kFolderStateWait = std::chrono::milliseconds(1500);

std::vector<FolderSuggestion> suggest_folders(const std::shared_ptr<EventSink>& events, FolderSearches* searches) {
  const platform::KnownFolders known = platform::user_known_folders(platform::ask_xdg_user_dir);
  std::vector<FolderSuggestion> first = collect_folder_suggestions(known);
  if (events && searches) searches->start({first, known.home, platform::other_drives()}, events);
  return first;
}

struct SuggestMoreArgs {
  // The paths the user has been offered already.
  std::vector<std::string> paths;
  static constexpr auto json_fields() { return std::tuple{core::json_field("paths", &SuggestMoreArgs::paths)}; }
};

std::vector<FolderSuggestion> suggest_more(const std::shared_ptr<EventSink>& events, FolderSearches* searches,
                                           const SuggestMoreArgs& args) {
  const platform::KnownFolders known = platform::user_known_folders(platform::ask_xdg_user_dir);
  std::vector<FolderSuggestion> known_now = collect_folder_suggestions(known);
  std::vector<FolderSuggestion> fresh = skip_offered(known_now, args.paths);
  if (events && searches) searches->start({std::move(known_now), known.home, platform::other_drives()}, events);
  return fresh;
}

struct ProgressArgs {
  std::vector<std::int64_t> folder_ids;
  static constexpr auto json_fields() { return std::tuple{core::json_field("folderIds", &ProgressArgs::folder_ids)}; }
};

CommandAnswer load_progress(const LibraryService& library, const AnalysisServices& models, const ProgressArgs& args) {
  auto progress = index::folder_analysis_progress(*library.library, args.folder_ids, analysis::kSearchModelVersion,
                                                  analysis::kFaceModelVersion);
  if (!progress) return answer_display(progress.error());
  if (models.pipeline_handle && models.pipeline_handle->pipeline()) {
    const auto [photos, videos] = models.pipeline_handle->pipeline()->pending_jobs_for_folders(args.folder_ids);
    progress->pending = photos;
    progress->pending_videos = videos;
  }
  return answer_value(*progress);
}

CommandAnswer folder_states(const index::LibraryDb& db, NoArguments) {
  auto folders = index::library_folder_paths(db);
  if (!folders) return answer_display(folders.error());
  std::vector<std::string> paths;
  for (const index::FolderRow& folder : *folders) paths.push_back(folder.path);
  const std::vector<std::string> words = folder_probes().states(paths, kFolderStateWait);
  std::vector<FolderState> out;
  for (std::size_t i = 0; i < folders->size(); ++i) out.push_back(FolderState{(*folders)[i].id, words[i]});
  return answer_value(out);
}

struct RelationsArgs {
  std::vector<std::string> paths;
  static constexpr auto json_fields() { return std::tuple{core::json_field("paths", &RelationsArgs::paths)}; }
};

}  // namespace

void add_first_run_commands(CommandTable& table) {
  using enum CommandClass;
  // A run without the shell's searches or event stream answers the list and searches nothing.
  using Events = std::shared_ptr<EventSink>;
  using Searches = std::shared_ptr<FolderSearches>;
  declare_command_using<NoArguments, std::vector<FolderSuggestion>, Optional<EventSink>, Optional<FolderSearches>>(
      table, "suggest_folders", Async, [](const Events& events, const Searches& searches, const NoArguments&) {
        return suggest_folders(events, searches.get());
      });
  // The suggestions never fail: a call without a readable list of paths gets the whole list.
  declare_command_using<OrDefaults<SuggestMoreArgs>, std::vector<FolderSuggestion>, Optional<EventSink>,
                        Optional<FolderSearches>>(
      table, "suggest_more", Async, [](const Events& events, const Searches& searches, const SuggestMoreArgs& args) {
        return suggest_more(events, searches.get(), args);
      });
  declare_command_using<ProgressArgs, index::LoadProgress, const LibraryService, const AnalysisServices>(
      table, "load_progress", Async, load_progress, ErrorForm::Text);
  declare_library_command<NoArguments, std::vector<FolderState>>(table, "folder_states", Async, folder_states,
                                                                 ErrorForm::Text);
  // Whether folders the page offers or was given are library folders, lie in one or hold one: only
  // the back end sees the disk, where a link or a bind mount makes two spellings one folder.
  declare_library_command<RelationsArgs, std::vector<index::LibraryFolderRelation>>(
      table, "folder_relations", Async,
      [](const index::LibraryDb& db, const RelationsArgs& args) {
        return index::library_folder_relations(db, args.paths);
      },
      ErrorForm::Text);
  declare_library_command<NoArguments, void>(table, "add_photos_library", Async,
                                             [](const index::LibraryDb&, NoArguments) {
                                               return CommandAnswer::error("The Photos library is only on a Mac.");
                                             });
}

}  // namespace moxel::app
