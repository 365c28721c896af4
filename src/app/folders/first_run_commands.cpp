// The commands of the first run and of adding folders: the folder suggestions with their
// background search, the progress of the folders being added, the folder states and the Photos
// library refusal.
#include <algorithm>

#include "app/runtime/shared_services.hpp"
#include "analysis/model_store.hpp"
#include "app/runtime/command_input.hpp"
#include "app/folders/folder_records.hpp"
#include "app/folders/folder_states.hpp"
#include "app/folders/folder_suggestions.hpp"
#include "app/runtime/event_sink.hpp"
#include "index/folder_progress.hpp"
#include "index/library_folders.hpp"

namespace moxel::app {

namespace {

constexpr auto kFolderStateWait = std::chrono::milliseconds(1500);

CommandAnswer suggest_folders(const std::shared_ptr<EventSink>& events, FolderSearches* searches) {
  const platform::KnownFolders known = platform::user_known_folders(platform::ask_xdg_user_dir);
  std::vector<FolderSuggestion> first = collect_folder_suggestions(known);
  if (events && searches) searches->start({first, known.home, platform::other_drives()}, events);
  return answer_value(first);
}

CommandAnswer suggest_more(const std::shared_ptr<EventSink>& events, FolderSearches* searches) {
  const platform::KnownFolders before = platform::user_known_folders(platform::ask_xdg_user_dir);
  const std::vector<FolderSuggestion> first = collect_folder_suggestions(before);
  const platform::KnownFolders known = platform::user_known_folders(platform::ask_xdg_user_dir);
  std::vector<FolderSuggestion> second = collect_folder_suggestions(known);
  std::vector<std::string> offered;
  for (const FolderSuggestion& f : first) offered.push_back(f.path);
  std::vector<FolderSuggestion> fresh = skip_offered(second, offered);
  if (events && searches) searches->start({std::move(second), known.home, platform::other_drives()}, events);
  return answer_value(fresh);
}

CommandAnswer load_progress(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::vector<std::int64_t> folder_ids;
  in.required("folderIds", folder_ids);
  if (in.failed()) return in.failure();
  auto progress = index::folder_analysis_progress(*state->library, folder_ids, analysis::kSearchModelVersion,
                                                  analysis::kFaceModelVersion);
  if (!progress) return answer_display(progress.error());
  if (state->pipeline_handle && state->pipeline_handle->pipeline()) {
    const auto [photos, videos] = state->pipeline_handle->pipeline()->pending_jobs_for_folders(folder_ids);
    progress->pending = photos;
    progress->pending_videos = videos;
  }
  return answer_value(*progress);
}

CommandAnswer folder_states(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  auto folders = index::library_folder_paths(*state->library);
  if (!folders) return answer_display(folders.error());
  std::vector<std::string> paths;
  for (const index::FolderRow& folder : *folders) paths.push_back(folder.path);
  const std::vector<std::string> words = folder_probes().states(paths, kFolderStateWait);
  std::vector<FolderState> out;
  for (std::size_t i = 0; i < folders->size(); ++i) out.push_back(FolderState{(*folders)[i].id, words[i]});
  return answer_value(out);
}

CommandAnswer add_photos_library(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return CommandAnswer::error("The Photos library is only on a Mac.");
}

}  // namespace

void add_first_run_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  // A run without the shell's searches or event stream answers the list and searches nothing.
  table.add("suggest_folders", Async, NoState, [](const CommandCall&, const Services& services) {
    return suggest_folders(services.find<EventSink>(), services.find<FolderSearches>().get());
  });
  table.add("suggest_more", Async, NoState, [](const CommandCall&, const Services& services) {
    return suggest_more(services.find<EventSink>(), services.find<FolderSearches>().get());
  });
  table.add("load_progress", Async, ReadsState, ErrorForm::Text, load_progress);
  table.add("folder_states", Async, ReadsState, ErrorForm::Text, folder_states);
  table.add("add_photos_library", Async, ReadsState, add_photos_library);
}

}  // namespace moxel::app
