#include "app/export/export_job.hpp"
#include "app/runtime/state_services.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <set>
#include <system_error>

#include "app/activity/activity_feed.hpp"
#include "app/runtime/event_sink.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/media_kind.hpp"
#include "core/text.hpp"
#include "core/write_failures.hpp"
#include "image/jpeg_copies.hpp"
#include "index/destination_look.hpp"
#include "index/exports/export_files.hpp"
#include "index/imports/import_sources.hpp"
#include "index/imports/ordered_copies.hpp"
#include "index/imports/verified_copy.hpp"
#include "index/library_folders.hpp"
#include "index/same_folder.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kReportEvery = 4ull << 20;
constexpr std::size_t kMostProblemLines = 20;

core::CoreError refusal(std::string sentence) { return core::CoreError::invalid(std::move(sentence)); }

std::string path_text(const fs::path& path) { return core::to_valid_utf8(path.string()); }

std::string name_of(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

std::string folders_of(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(relative.substr(0, slash));
}

// The folder that would receive files: a zip's parent, or the folder itself.
std::string receiving_folder(const std::string& destination, bool zip) {
  if (!zip) return destination;
  const fs::path parent = fs::path(destination).parent_path();
  return parent.string();
}

// The receiving folder made whole, so that the folders holding it by its text are the folders
// that hold it on disk; a bare zip name is saved in the working folder.
std::string whole_receiving_path(const std::string& receiving) {
  std::error_code failed;
  const fs::path whole = fs::absolute(receiving.empty() ? fs::path(".") : fs::path(receiving), failed);
  return failed ? receiving : whole.string();
}

core::Status check_destination(const index::LibraryDb& db, const index::ExportPlan& plan,
                               const std::string& destination, bool zip) {
  // What the checks need of the place on disk is found out in one bounded look, before any of
  // them: a place on a share that stopped answering is refused rather than hold the command.
  MOXEL_ASSIGN_OR_RETURN(const index::DestinationFacts place, index::look_at_destination(destination));
  MOXEL_ASSIGN_OR_RETURN(auto folders, index::library_folder_paths(db));
  const std::string receiving = whole_receiving_path(receiving_folder(destination, zip));
  const std::string receiving_key = folder_compare_key(receiving);
  std::set<std::string> photo_folders;
  for (const auto& item : plan.items) {
    const fs::path parent = fs::path(item.source).parent_path();
    if (!parent.empty()) photo_folders.insert(folder_compare_key(parent.string()));
  }
  // A place reached through a link or a bind mount is the folder it leads to: the receiving folder
  // and the folders holding it are looked at with the library folders and the photos' folders, a
  // place still to be made through the folders that hold it. A look that does not answer in time
  // leaves that path compared as text.
  std::vector<std::string> looked{receiving_key};
  for (auto& parent : index::folder_parents(receiving_key)) looked.push_back(std::move(parent));
  for (const auto& folder : folders) looked.push_back(folder_compare_key(folder.path));
  looked.insert(looked.end(), photo_folders.begin(), photo_folders.end());
  const index::SameFolders same = index::SameFolders::look(looked);
  for (const auto& folder : folders) {
    const std::string key = folder_compare_key(folder.path);
    if (same.same_folder(receiving_key, key) || same.inside(receiving_key, key))
      return refusal("That place is inside your library folder " + folder.path +
                     ". Choose a place outside your library.");
  }
  for (const auto& photo_folder : photo_folders)
    if (same.same_folder(photo_folder, receiving_key))
      return refusal("That is the folder the photos are in. Choose another place.");
  if (zip && place.exists)
    return refusal("A file with that name is already there. Type another name for the zip file.");
  if (place.free_bytes && plan.bytes > *place.free_bytes)
    return refusal("There is not enough free room at that place for the export.");
  return {};
}

core::Result<index::ExportPlan> plan_for(const index::LibraryDb& db, const std::vector<std::int64_t>& ids,
                                         const ExportOptions& options) {
  MOXEL_ASSIGN_OR_RETURN(auto infos, index::export_photo_info(db, ids));
  return index::plan_export(infos, plan_options(options));
}

void report_progress_copy(ExportProgressContext& context, const ExportProgress& progress, std::uint64_t bytes_done) {
  ExportProgress copy = progress;
  copy.bytes_done = bytes_done;
  emit_export_progress(context, copy);
}

std::string io_text(int code) { return index::export_error_text(code); }

// What became of one folder entry, worked out on a copying thread and applied to the report in
// plan order by the export thread.
struct EntryOutcome {
  enum Kind { Written, Problem, Stopped, Failed } kind = Written;
  std::uint64_t bytes = 0;
  std::string text;  // the problem's reason or the failure
};

fs::path entry_folder(const index::ExportItem& item, const fs::path& destination) {
  const std::string folders = folders_of(item.target);
  return folders.empty() ? destination : destination / folders;
}

EntryOutcome copy_outcome(index::CopyResult& copied, const std::string& name, const fs::path& folder) {
  if (auto* done = std::get_if<index::CopyCopied>(&copied)) return {EntryOutcome::Written, done->bytes, {}};
  if (auto* there = std::get_if<index::CopyAlreadyThere>(&copied)) {
    struct stat facts {};
    const std::uint64_t size = ::stat(there->path.c_str(), &facts) == 0 ? static_cast<std::uint64_t>(facts.st_size) : 0;
    return {EntryOutcome::Written, size, {}};
  }
  if (std::holds_alternative<index::CopyStopped>(copied)) return {EntryOutcome::Stopped, 0, {}};
  if (auto* unreadable = std::get_if<index::CopyUnreadable>(&copied))
    return {EntryOutcome::Problem, 0, index::unreadable_original_text(unreadable->error)};
  if (std::holds_alternative<index::CopyMismatch>(copied))
    return {EntryOutcome::Failed, 0, name + ": the copy did not match the original and was removed."};
  const auto& target = std::get<index::CopyTargetFailed>(copied);
  const std::string why = core::write_failure_reason(target.error.code);
  if (target.path == folder)
    return {EntryOutcome::Failed, 0, "Moxel could not create the folder " + path_text(folder) + " (" + why + ")."};
  return {EntryOutcome::Failed, 0, name + ": cannot write " + path_text(target.path) + " (" + why + ")."};
}

// The original of an entry, opened as every reader of the library opens its files: from its library
// folder with no link followed, so a file swapped for a link to one elsewhere is never exported.
core::Result<core::FileHandle> open_original(const index::ExportItem& item) {
  return core::open_library_file(item.folder, item.source);
}

std::string unreadable_original(const core::CoreError& error) { return index::unreadable_original_text(error); }

// The original made a JPEG, decoded from the file of the library as opened here and never opened by
// its name again; an original that is none says so as a copy does.
core::Result<std::vector<std::uint8_t>> original_as_jpeg(const index::ExportItem& item) {
  auto original = open_original(item);
  if (!original.ok()) return core::CoreError::invalid(unreadable_original(original.error()));
  return image::photo_to_jpeg(*original, item.source, item.mode == index::ExportMode::Smaller, item.max_side);
}

// A photo made a JPEG and written beside the others under a free name.
EntryOutcome write_jpeg_entry(const index::ExportItem& item, const fs::path& folder) {
  const std::string name = name_of(item.target);
  std::error_code made;
  fs::create_directories(folder, made);
  if (made)
    return {EntryOutcome::Failed, 0,
            "Moxel could not create the folder " + path_text(folder) + " (" + io_text(made.value()) + ")."};
  auto jpeg = original_as_jpeg(item);
  if (!jpeg.ok()) return {EntryOutcome::Problem, 0, core::user_message(jpeg.error())};
  auto put = index::write_export_file(folder, name, *jpeg);
  if (put.error != 0) return {EntryOutcome::Failed, 0, name + ": " + io_text(put.error) + "."};
  return {EntryOutcome::Written, jpeg->size(), {}};
}

void write_folder_export(const index::ExportPlan& plan, const fs::path& destination, const std::atomic<bool>& stop,
                         ExportReport& report, ExportProgress& progress, ExportProgressContext& context) {
  std::error_code made;
  fs::create_directories(destination, made);
  if (made) {
    report.failed = "Moxel could not create the folder " + path_text(destination) + " (" + io_text(made.value()) + ").";
    return;
  }
  // Unchanged copies go through the shared ordered copier, a few at once; made JPEGs are written
  // here as their turn comes. The report and the progress follow the plan's order either way.
  constexpr std::size_t kNoCopy = static_cast<std::size_t>(-1);
  std::vector<std::size_t> copy_number(plan.items.size(), kNoCopy);
  std::vector<std::size_t> copied_items;
  std::vector<std::string> name_keys;
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    if (plan.items[i].mode != index::ExportMode::Copy) continue;
    copy_number[i] = copied_items.size();
    copied_items.push_back(i);
    // Keyed as the plan told the names apart, without regard to case (a destination may ignore it).
    name_keys.push_back(core::to_lower_unicode(plan.items[i].target));
  }
  {
    index::OrderedCopies copies(
        name_keys,
        [&](std::size_t k, const index::CopyProgress& on_copy) {
          const index::ExportItem& item = plan.items[copied_items[k]];
          // An export keeps no record of the files it wrote: the source's hash would go unused.
          return index::copy_photo_verified(item.source, entry_folder(item, destination), name_of(item.target), true,
                                            on_copy, index::SourceHash::Unwanted,
                                            [&item](const fs::path&) { return open_original(item); });
        },
        stop);
    std::size_t ended_at = plan.items.size();  // the entry that ended the export early
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
      const index::ExportItem& item = plan.items[i];
      const fs::path folder = entry_folder(item, destination);
      const std::string name = name_of(item.target);
      progress.current = name;
      EntryOutcome outcome;
      if (copy_number[i] == kNoCopy) {
        outcome = stop.load(std::memory_order_acquire) ? EntryOutcome{EntryOutcome::Stopped, 0, {}}
                                                       : write_jpeg_entry(item, folder);
      } else {
        std::uint64_t mark = 0;
        auto result = copies.take(
            copy_number[i],
            [&](std::uint64_t under_way) {
              if (under_way >= mark + kReportEvery || under_way < mark) {
                mark = under_way;
                report_progress_copy(context, progress,
                                     std::min(progress.bytes_total, progress.bytes_done + under_way));
              }
            },
            std::chrono::milliseconds(200));
        outcome = result ? copy_outcome(*result, name, folder) : EntryOutcome{EntryOutcome::Stopped, 0, {}};
      }
      if (outcome.kind == EntryOutcome::Stopped || outcome.kind == EntryOutcome::Failed) {
        if (outcome.kind == EntryOutcome::Stopped) report.stopped = true;
        else report.failed = outcome.text;
        ended_at = i;
        break;
      }
      if (outcome.kind == EntryOutcome::Problem) {
        add_export_problem(report, item.source, outcome.text);
      } else {
        ++report.exported;
        report.bytes += outcome.bytes;
        progress.bytes_done += outcome.bytes;
      }
      ++progress.done;
      emit_export_progress(context, progress);
    }
    // The copies ahead of the one that ended the export run on other threads: those that ended,
    // or end now, whole in the folder are counted, so the report says what the folder holds.
    copies.abandon();
    for (std::size_t i = ended_at + 1; i < plan.items.size(); ++i) {
      if (copy_number[i] == kNoCopy) continue;
      auto result = copies.take(copy_number[i], {}, std::chrono::milliseconds(200));
      if (!result) continue;
      const index::ExportItem& item = plan.items[i];
      const EntryOutcome outcome = copy_outcome(*result, name_of(item.target), entry_folder(item, destination));
      if (outcome.kind != EntryOutcome::Written) continue;
      ++report.exported;
      report.bytes += outcome.bytes;
    }
  }
  if (report.stopped || report.failed || !plan.list_text) return;
  const auto& text = *plan.list_text;
  auto put = index::write_export_file(destination, index::kExportListName,
                                      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (put.error != 0) report.failed = "moxel-list.csv: " + io_text(put.error) + ".";
  else report.bytes += text.size();
}

// The sentence of a zip write that failed at the file `name`.
std::string zip_failure(const std::string& name, const std::string& failed) { return name + ": " + failed + "."; }

void write_zip_export(const index::ExportPlan& plan, const fs::path& zip_path, const std::atomic<bool>& stop,
                      ExportReport& report, ExportProgress& progress, ExportProgressContext& context) {
  const fs::path parent = zip_path.parent_path();
  if (!parent.empty()) {
    std::error_code made;
    fs::create_directories(parent, made);
    if (made) {
      report.failed = "Moxel could not create the folder " + path_text(parent) + " (" + io_text(made.value()) + ").";
      return;
    }
  }
  auto writer = index::ExportZipWriter::create(zip_path);
  if (!writer.ok()) {
    report.failed = "Moxel could not create " + path_text(zip_path) + " (" + writer.error().detail() + ").";
    return;
  }
  index::ExportZipWriter& zip = **writer;
  std::vector<char> buffer(index::kCopyBufferSize);
  for (const index::ExportItem& item : plan.items) {
    if (stop.load(std::memory_order_acquire)) {
      report.stopped = true;
      break;
    }
    const std::string name = name_of(item.target);
    progress.current = name;
    const std::uint64_t base = progress.bytes_done;
    std::uint64_t count = 0;
    if (item.mode == index::ExportMode::Copy) {
      auto file = open_original(item);
      if (!file.ok()) {
        add_export_problem(report, item.source, unreadable_original(file.error()));
        ++progress.done;
        continue;
      }
      struct stat facts {};
      const std::uint64_t size = ::fstat(file->fd(), &facts) == 0 ? static_cast<std::uint64_t>(facts.st_size) : 0;
      if (auto failed = zip.begin_stored(item.target, size); !failed.empty()) {
        report.failed = zip_failure(name, failed);
        break;
      }
      std::uint64_t mark = 0;
      for (;;) {
        if (stop.load(std::memory_order_acquire)) {
          report.stopped = true;
          break;
        }
        const ssize_t got = ::read(file->fd(), buffer.data(), buffer.size());
        if (got < 0) {
          if (errno == EINTR) continue;
          report.failed = name + ": " + index::unreadable_original_text(core::core_error_from_errno(errno)) + ".";
          break;
        }
        if (got == 0) break;
        if (auto failed = zip.write(buffer.data(), static_cast<std::size_t>(got)); !failed.empty()) {
          report.failed = zip_failure(name, failed);
          break;
        }
        count += static_cast<std::uint64_t>(got);
        if (count >= mark + kReportEvery) {
          mark = count;
          report_progress_copy(context, progress, base + count);
        }
      }
      if (report.stopped || report.failed) break;
    } else {
      auto jpeg = original_as_jpeg(item);
      if (!jpeg.ok()) {
        add_export_problem(report, item.source, core::user_message(jpeg.error()));
        ++progress.done;
        continue;
      }
      if (auto failed = zip.begin_stored(item.target, jpeg->size()); !failed.empty()) {
        report.failed = zip_failure(name, failed);
        break;
      }
      if (auto failed = zip.write(jpeg->data(), jpeg->size()); !failed.empty()) {
        report.failed = zip_failure(name, failed);
        break;
      }
      count = jpeg->size();
    }
    if (auto failed = zip.end_entry(); !failed.empty()) {
      report.failed = zip_failure(name, failed);
      break;
    }
    ++report.exported;
    report.bytes += count;
    progress.bytes_done = base + count;
    ++progress.done;
    emit_export_progress(context, progress);
  }
  if (!report.stopped && !report.failed && plan.list_text) {
    const auto& text = *plan.list_text;
    std::string failed = zip.begin_deflated(index::kExportListName);
    if (failed.empty()) failed = zip.write(text.data(), text.size());
    if (failed.empty()) failed = zip.end_entry();
    if (!failed.empty()) report.failed = "moxel-list.csv: " + failed + ".";
    else report.bytes += text.size();
  }
  // Dropping the writer without finishing removes its temporary: a partial archive never stays.
  if (report.stopped || report.failed) return;
  auto finished = zip.finish();
  if (!finished.ok()) {
    report.failed = path_text(zip_path.filename()) + ": " + finished.error().detail() + ".";
    return;
  }
  report.output = path_text(*finished);
}

void export_thread(const ExportReporting& reporting, ExportState& exports, const index::ExportPlan& plan,
                   const fs::path& destination, bool zip) {
  ExportProgressContext context{reporting.tracker, reporting.events, Clock::now() - std::chrono::seconds(1)};
  ExportReport report = run_export(plan, destination, zip, exports.run_flag.stop, context);
  if (reporting.tracker) reporting.tracker->activity_finish(core::TaskKind::Export);
  index::run_flag_finish(exports.run_flag);
  ExportResult result{report.failed, report};
  {
    core::MutexLock lock(exports.last_result_mutex);
    exports.last_result = result;
  }
  if (reporting.events)
    emit_event(*reporting.events, kExportDoneEvent,
               export_result_shown(result) ? std::optional<ExportResult>(result) : std::nullopt);
}

}  // namespace

ExportOptions parse_export_options(const ExportChoices& options) {
  ExportOptions out;
  if (options.size == ExportSize::Smaller) out.max_side = index::kSmallerExportSide;
  out.date_first = options.names == ExportNames::DateFirst;
  out.layout = filing_layout(options.layout);
  out.to_jpg = options.to_jpg;
  out.include_private = options.include_private;
  out.include_hidden = options.include_hidden;
  out.list_file = options.list_file;
  return out;
}

index::ExportPlanOptions plan_options(const ExportOptions& options) {
  index::ExportPlanOptions out;
  out.smaller = options.max_side.has_value();
  out.max_side = options.max_side.value_or(index::kSmallerExportSide);
  out.to_jpg = options.to_jpg;
  out.date_first = options.date_first;
  out.include_private = options.include_private;
  out.include_hidden = options.include_hidden;
  out.list_file = options.list_file;
  out.layout = options.layout;
  return out;
}

// Linux folders are compared as they are spelt (case counts, a '\' is part of a name); one folder
// under two spellings is found on disk by the check beside this one.
std::string folder_compare_key(std::string_view path) {
  std::string key(path);
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

void emit_export_progress(ExportProgressContext& context, const ExportProgress& reported) {
  ExportProgress progress = reported;
  progress.bytes_done = context.bytes_shown = std::max(context.bytes_shown, reported.bytes_done);
  if (context.tracker) {
    core::ActivityUpdate update;
    update.kind = core::TaskKind::Export;
    update.done = progress.done;
    update.total = progress.total;
    update.bytes_done = progress.bytes_done;
    update.bytes_total = progress.bytes_total;
    update.state = progress.done < progress.total ? core::TaskState::Running : core::TaskState::Done;
    apply_activity_events(*context.tracker, {update});
  }
  const auto now = Clock::now();
  if (now - context.last_event < std::chrono::milliseconds(200)) return;
  context.last_event = now;
  if (!context.events) return;
  emit_event(*context.events, kExportProgressEvent, progress);
}

void add_export_problem(ExportReport& report, std::string_view source, std::string_view reason) {
  ++report.skipped;
  if (report.problems.size() >= kMostProblemLines) return;
  auto name = core::path_file_name(source);
  report.problems.push_back(core::to_valid_utf8(name.value_or(std::string_view())) + ": " + std::string(reason));
}

ExportReport run_export(const index::ExportPlan& plan, const fs::path& destination, bool zip,
                        const std::atomic<bool>& stop, ExportProgressContext& context) {
  ExportReport report;
  report.output = path_text(destination);
  ExportProgress progress;
  progress.total = plan.items.size();
  progress.bytes_total = plan.bytes;
  if (zip) write_zip_export(plan, destination, stop, report, progress, context);
  else write_folder_export(plan, destination, stop, report, progress, context);
  return report;
}

core::Status export_run(const index::LibraryDb& db, ExportReporting reporting, ExportState& exports,
                        const std::vector<std::int64_t>& ids, const ExportChoices& opts, const ExportTarget& to) {
  const ExportOptions options = parse_export_options(opts);
  const std::string destination(core::trim_unicode_space(to.path));
  if (destination.empty()) return refusal("Choose where to save the export.");
  const bool zip = to.kind == ExportKind::Zip;
  MOXEL_ASSIGN_OR_RETURN(auto plan, plan_for(db, ids, options));
  if (plan.items.empty()) return refusal("There is nothing to export.");
  MOXEL_RETURN_IF_ERROR(check_destination(db, plan, destination, zip));
  if (!index::run_flag_try_start(exports.run_flag)) return refusal("An export is already running.");
  {
    core::MutexLock lock(exports.last_result_mutex);
    exports.last_result.reset();
  }
  // The job is the export's own: it ends before the export service goes.
  auto started = exports.jobs.start([reporting = std::move(reporting), &exports, plan = std::move(plan),
                                     to = fs::path(destination),
                                     zip](core::WorkerSignal&) { export_thread(reporting, exports, plan, to, zip); });
  if (!started.ok()) {
    // The flag was taken for a job that never ran: released, so the next export is admitted.
    core::log_failure("[export] starting the export", started.error());
    index::run_flag_finish(exports.run_flag);
    return refusal("Moxel could not start the export. Try again.");
  }
  return {};
}

std::optional<ExportResult> export_result(ExportState& exports) {
  core::MutexLock lock(exports.last_result_mutex);
  return exports.last_result;
}

void export_stop(ExportState& exports) { index::run_flag_request_stop(exports.run_flag); }

void stop_export_jobs(ExportState& exports) {
  index::run_flag_request_stop(exports.run_flag);
  exports.jobs.stop();
}

core::Status export_show(const PlatformFacilities& facilities, ExportState& exports) {
  std::optional<std::string> output;
  {
    core::MutexLock lock(exports.last_result_mutex);
    if (exports.last_result && exports.last_result->report) output = exports.last_result->report->output;
  }
  if (!output) return refusal("There is no export to show.");
  MOXEL_ASSIGN_OR_RETURN(const index::DestinationFacts place, index::look_at_destination(*output));
  if (!place.exists) return refusal("The export is no longer there.");
  if (!facilities.desktop_files) return refusal("Moxel cannot show files on this computer.");
  return facilities.desktop_files->show_in_file_manager({fs::path(*output)});
}

core::Result<ExportEstimate> estimate_export(const index::LibraryDb& db, const std::vector<std::int64_t>& ids,
                                             const ExportOptions& options,
                                             const std::optional<std::string>& destination) {
  MOXEL_ASSIGN_OR_RETURN(auto infos, index::export_photo_info(db, ids));
  const index::ExportPlan plan = index::plan_export(infos, plan_options(options));
  ExportEstimate out;
  out.items = plan.items.size();
  out.bytes = plan.bytes;
  out.left_out = ExportLeftOut{plan.private_count, plan.hidden, plan.extra_copies, plan.missing};
  for (const auto& info : infos) {
    if (info.duplicate || info.photo.missing) continue;
    if (info.is_private) ++out.private_in_set;
    else if (info.hidden) ++out.hidden_in_set;
    auto name = core::path_file_name(info.photo.path);
    if (name && core::is_valid_utf8(*name)) {
      const std::size_t dot = name->rfind('.');
      if (dot != std::string_view::npos) {
        const std::string ext = core::to_lower_ascii(name->substr(dot + 1));
        if (ext == "heic" || ext == "heif") ++out.heic_in_set;
      }
    }
  }
  if (destination) {
    // A place that does not answer leaves the estimate without its facts: the counts still hold,
    // and the export itself says why it cannot go there.
    if (auto place = index::look_at_destination(*destination); place.ok()) {
      out.free_bytes = place->free_bytes;
      out.dest_exists = place->exists;
    }
  }
  return out;
}

}  // namespace moxel::app
