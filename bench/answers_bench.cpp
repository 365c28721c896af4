// The answers a screen waits for, asked of the `moxel` binary over its commands as the front end
// asks them, on a library of a million analysed items (bench/library_fill.hpp): the program's
// time to its ready line; then each answer (grid pages near the start, in the middle and at the
// end, by offset and by the key of the page before; the counts and day groups; the facet counts
// with and without filters; each browse filter and the view it leaves; the tags, people, bursts,
// duplicates, places and statuses; picking the whole view; tagging 10,000 photos with its undo and
// redo), first with the program idle, then again while its pipeline analyses 10,000 new rows. Each
// answer prints its first time and its median, against the goal of 100 ms in both states.
//
// The filled library is kept in the build folder (bench-cache/answers-analysed-N.db) and made only
// when it is missing; every run works on a copy of it under /tmp, deleted after, with the photos of
// the pending rows.
//
// An answer that takes over a second is asked once; one that takes over a minute is given up (the
// next goes on a new connection).
//
// moxel_answers_bench [--rows N] [--runs N] [--pending N] [--only TEXT]; other arguments are ignored.
// --only times just the answers whose line holds TEXT (say "list_trips"), for a quick look at one.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "index/library_db.hpp"
#include "index/scan/scan_records.hpp"
#include "index/sqlite.hpp"
#include "library_fill.hpp"
#include "made_photos.hpp"
#include "moxel_program.hpp"

namespace {

using namespace moxel;
using bench::Json;
using bench::MoxelProgram;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kGoalMs = 100;
// How long an answer is waited for: the program may work on one for minutes, and the bench goes on.
constexpr std::chrono::seconds kReplyLimit{60};

struct Options {
  std::int64_t rows = 1'000'000;
  int runs = 5;
  int pending = 10'000;
  std::string only;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0) options.rows = std::max(1000LL, std::atoll(argv[++i]));
    else if (std::strcmp(argv[i], "--runs") == 0) options.runs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--pending") == 0) options.pending = std::max(100, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--only") == 0) options.only = argv[++i];
  }
  return options;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Times each answer `runs` times over the program's commands and prints it.
class Answers {
 public:
  Answers(MoxelProgram& program, int runs, std::string only) : program_(program), runs_(runs), only_(std::move(only)) {}

  bool wanted(const std::string& what) const { return what.find(only_) != std::string::npos; }

  // Asks `name` `runs` times, each after `before` (untimed).
  void measure(const std::string& what, const std::string& name, const Json& args,
               const std::function<void()>& before = {}) {
    if (!wanted(what)) return;
    std::vector<double> samples;
    for (int run = 0; run < runs_; ++run) {
      if (before) before();
      samples.push_back(ask(name, args).ms);
      // An answer of seconds is far over the goal the first time: asking it again only costs the run.
      if (samples.front() > 10 * kGoalMs) break;
    }
    report(what, samples);
  }

  // One answer, failing the bench when it is not a success.
  bench::Answer ask(const std::string& name, const Json& args = Json::object()) {
    bench::Answer answer = program_.call(name, args);
    if (answer.timed_out) {
      ++timed_out;
      return answer;
    }
    if (!answer.ok()) {
      std::printf("  %s answered %d: %s\n", name.c_str(), answer.status, answer.body.dump().substr(0, 300).c_str());
      failed = true;
    }
    return answer;
  }

  void report(const std::string& what, const std::vector<double>& samples) {
    const double m = median(samples), first = samples.front();
    const bool over = m > kGoalMs || first > kGoalMs;
    std::printf("  %-62s first %9.2f ms  median %9.2f ms  %s%s\n", what.c_str(), first, m, over ? "OVER 100 ms" : "ok",
                first >= kReplyLimit.count() * 1e3 ? " (no answer within the limit)" : "");
    if (over) ++over_count;
  }

  int over_count = 0;
  int timed_out = 0;
  bool failed = false;

 private:
  MoxelProgram& program_;
  int runs_;
  std::string only_;
};

// The grid's query: the whole library, newest first.
Json facet_args(const Json& extra = Json::object()) {
  Json args = {{"tripDates", false}, {"tripWindows", Json::array()}};
  args.update(extra);
  return args;
}

// Every answer of the list, as the screens ask them.
void time_answers(Answers& answers, std::int64_t rows) {
  const Json count = answers.ask("count_photos").body, max = answers.ask("max_photo_id").body;
  const std::int64_t listed = count.is_number() ? count.get<std::int64_t>() : rows;
  const std::int64_t max_id = max.is_number() ? max.get<std::int64_t>() : rows;
  std::printf(" grid pages of 200, newest first, of %lld items listed:\n", static_cast<long long>(listed));
  for (const std::int64_t offset : {std::int64_t{0}, listed / 2, listed - 200})
    answers.measure("list_photos at offset " + std::to_string(offset), "list_photos",
                    {{"offset", offset}, {"limit", 200}});
  for (const std::int64_t offset : {listed / 2, listed - 200}) {
    const Json before = answers.ask("list_photos", {{"offset", offset - 1}, {"limit", 1}}).body;
    if (!before.is_array() || before.empty()) continue;
    const Json key = {{"id", before[0]["id"]}, {"takenAt", before[0]["taken_at"]}};
    answers.measure("list_photos after the item at " + std::to_string(offset - 1), "list_photos",
                    {{"offset", 0}, {"limit", 200}, {"after", key}});
  }
  std::printf(" counts and day groups:\n");
  answers.measure("count_photos, whole library", "count_photos", Json::object());
  answers.measure("count_photos, as the grid asks (maxId)", "count_photos", {{"maxId", max_id}});
  answers.measure("list_day_groups, whole library", "list_day_groups", Json::object());
  answers.measure("list_day_groups, as the grid asks (maxId)", "list_day_groups", {{"maxId", max_id}});
  answers.measure("list_day_groups, videos", "list_day_groups", {{"kind", "video"}});
  answers.measure("list_day_groups, one folder", "list_day_groups", {{"folderId", 3}});
  std::printf(" facet counts (the selection summary):\n");
  answers.measure("facet_counts, no filter", "facet_counts", facet_args());
  answers.measure("facet_counts, tag dog", "facet_counts", facet_args({{"tag", "dog"}}));
  answers.measure("facet_counts, camera Canon", "facet_counts", facet_args({{"camera", "vendor:Canon"}}));
  answers.measure("facet_counts, no location", "facet_counts", facet_args({{"missing", "location"}}));
  answers.measure("facet_counts, one folder", "facet_counts", facet_args({{"folderId", 3}}));
  answers.measure("facet_counts, the last 30 days", "facet_counts",
                  facet_args({{"recentSince", bench::kFilledFirstDay + bench::kFilledSpan - 30 * 86400}}));

  std::printf(" filters (set, then the first page, the count and the day groups of the view):\n");
  const Json searched = {{"search", true}};
  const auto filtered_view = [&] {
    Json page = searched;
    page["offset"] = 0;
    page["limit"] = 200;
    answers.measure("  its first page", "list_photos", page);
    answers.measure("  its count", "count_photos", searched);
    answers.measure("  its day groups", "list_day_groups", searched);
  };
  answers.measure("set_tag_filter dog", "set_tag_filter", {{"tag", "dog"}});
  filtered_view();
  answers.ask("set_tag_filter", Json::object());
  answers.measure("set_camera_filter Canon", "set_camera_filter", {{"camera", "vendor:Canon"}});
  filtered_view();
  answers.ask("set_camera_filter", Json::object());
  answers.measure("set_missing_filter location", "set_missing_filter", {{"kind", "location"}});
  filtered_view();
  answers.ask("set_missing_filter", Json::object());
  answers.measure("active_filters", "active_filters", Json::object());

  std::printf(" tags, people, bursts, duplicates, places and statuses:\n");
  for (const char* name : {"list_tags", "user_tags", "list_people", "face_overview", "unsorted_faces", "list_bursts",
                           "duplicate_status", "location_counts", "hidden_count", "date_summary", "list_folder_info",
                           "undo_state", "analysis_status", "people_status", "activity_snapshot", "perf_report"})
    answers.measure(name, name, Json::object());
  answers.measure("list_face_people, groups", "list_face_people", {{"view", "groups"}});
  answers.measure("list_face_people, people", "list_face_people", {{"view", "people"}});
  answers.measure("list_geo_points, whole library", "list_geo_points", Json::object());
  answers.measure("list_trips, home in London", "list_trips",
                  {{"homeLat", 51.5}, {"homeLon", -0.12}, {"radiusKm", 50}, {"minNights", 2}});
  answers.measure("load_progress of every folder", "load_progress",
                  {{"folderIds", Json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}});

  std::printf(" picks and tags over many photos:\n");
  answers.measure("pick_all_matching, whole library", "pick_all_matching", Json::object(),
                  [&] { answers.ask("clear_picks"); });
  answers.measure("pick_ids after picking the whole library", "pick_ids", Json::object());
  answers.measure("clear_picks of the whole library", "clear_picks", Json::object(),
                  [&] { answers.ask("pick_all_matching"); });
  if (!answers.wanted("tag_photos") && !answers.wanted("undo of") && !answers.wanted("redo of")) return;
  Json ids = Json::array();
  const std::int64_t stride = std::max<std::int64_t>(1, rows / 10'000);
  for (std::int64_t id = stride; id <= rows && ids.size() < 10'000; id += stride) ids.push_back(id);
  const std::string photos = std::to_string(ids.size()) + " photos";
  std::vector<double> tag_times, undo_times, redo_times;
  for (int run = 0; run < 3; ++run) {
    tag_times.push_back(answers.ask("tag_photos", {{"ids", ids}, {"tag", "trip"}}).ms);
    undo_times.push_back(answers.ask("undo").ms);
    redo_times.push_back(answers.ask("redo").ms);
    answers.ask("untag_photos", {{"ids", ids}, {"tag", "trip"}});
  }
  answers.report("tag_photos on " + photos + " (one undo step)", tag_times);
  answers.report("undo of that tag", undo_times);
  answers.report("redo of that tag", redo_times);
}

// `count` photos under `folder` as rows still to analyse of a new library folder of the stopped
// program's library: their rows as a scan stores them, with no keys yet.
bool add_pending_rows(const fs::path& library_file, const fs::path& folder, int count) {
  auto opened = index::open_library_db(library_file.string());
  if (!opened.ok()) return false;
  const index::LibraryDb db = std::move(opened).value();
  std::int64_t folder_id = 0;
  {
    index::ConnectionGuard guard(db);
    if (!guard->execute("INSERT INTO folders(path, kind) VALUES (?1, 'library')", {folder.string()}).ok()) return false;
    const auto id = index::query_i64(guard.connection(), "SELECT id FROM folders WHERE path = ?1",
                                     {index::SqlValue(folder.string())});
    if (!id.ok()) return false;
    folder_id = *id;
    if (!guard->execute_batch("BEGIN").ok()) return false;
  }
  for (int i = 0; i < count; ++i) {
    const fs::path photo = bench::photo_path(folder, i);
    struct stat info {};
    if (::stat(photo.c_str(), &info) != 0) return false;
    const std::int64_t mtime_ms = std::int64_t{info.st_mtim.tv_sec} * 1000 + info.st_mtim.tv_nsec / 1'000'000;
    index::MediaFacts facts;
    facts.width = bench::kCropWidth;
    facts.height = bench::kCropHeight;
    if (!index::upsert_photo(db, folder_id, photo.string(), info.st_size, mtime_ms, facts, std::nullopt).ok())
      return false;
  }
  index::ConnectionGuard commit(db);
  return commit->execute_batch("COMMIT").ok();
}

// A fresh data folder, private as the program makes its own, holding a copy of `library`.
bool data_folder_with(const fs::path& data, const fs::path& library) {
  fs::remove_all(data);
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all);
  std::error_code error;
  fs::copy_file(library, data / "moxel.db", error);
  return !error;
}

std::int64_t photos_analysed(MoxelProgram& program) {
  return program.call("perf_report").body.value("photos_done", std::int64_t{0});
}

// The seconds the program's log says the update of an older library file took, 0 when none ran.
double library_update_seconds(const fs::path& log) {
  std::ifstream in(log);
  std::string line;
  const std::string mark = "[library] the library is up to date";
  while (std::getline(in, line))
    if (line.rfind(mark, 0) == 0 && line.find(" after ") != std::string::npos)
      return std::atof(line.c_str() + line.rfind(" after ") + 7) / 1000;
  return 0;
}

// The program started on `data`, its ready line timed and printed.
bool started(const std::unique_ptr<MoxelProgram>& program, const char* what, const fs::path& log) {
  if (!program->ready()) {
    std::printf("the program gave no ready line; its log is %s\n", log.c_str());
    return false;
  }
  std::printf("%s: ready in %.2f s", what, program->seconds_to_ready());
  if (const double update = library_update_seconds(log); update > 0)
    std::printf(", of which the update of the library file %.2f s", update);
  std::printf("\n");
  return true;
}

struct RemovedAtEnd {
  fs::path path;
  ~RemovedAtEnd() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path cache_dir = MOXEL_BENCH_CACHE;
  const fs::path cached = cache_dir / ("answers-analysed-" + std::to_string(options.rows) + ".db");
  fs::create_directories(cache_dir);
  if (!fs::exists(cached)) {
    const fs::path partial = cached.string() + ".partial";
    fs::remove(partial);
    const auto start = Clock::now();
    if (!bench::fill_analysed_library(partial.string(), options.rows)) return 1;
    for (const char* tail : {"-wal", "-shm"}) fs::remove(partial.string() + tail);
    fs::rename(partial, cached);
    std::printf("filled %lld rows through the stores in %.0f s, kept in %s\n", static_cast<long long>(options.rows),
                bench::seconds_since(start), cached.c_str());
  }
  char folder_template[] = "/tmp/moxel-answers-bench-XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) return 1;
  const RemovedAtEnd removed{folder_template};
  const fs::path work = folder_template, data = work / "data";
  // Models off: the table's addresses lead nowhere and none of its files is there.
  const fs::path table = work / "models.txt";
  if (!bench::write_model_table(table, MOXEL_BENCH_TEST_MODELS, nullptr)) return 1;
  const std::vector<std::string> environment = {"MOXEL_MODEL_TABLE=" + table.string()};
  std::printf("answers of the moxel binary on %lld rows, median of %d runs, goal %.0f ms each\n",
              static_cast<long long>(options.rows), options.runs, kGoalMs);

  bool failed = false;
  int over = 0;
  {
    if (!data_folder_with(data, cached)) return 1;
    const fs::path log = work / "moxel-idle.log";
    auto program = std::make_unique<MoxelProgram>(MOXEL_BINARY, data, environment, log);
    if (!started(program, "idle library", log)) return 1;
    program->set_reply_limit(kReplyLimit);
    // Whatever the start sets going (a migration's follow-ups, the duplicate marks) ends first.
    const auto quiet = Clock::now();
    program->wait_until(
        "activity_snapshot", Json::object(),
        [](const Json& snapshot) {
          for (const Json& task : snapshot.value("tasks", Json::array()))
            if (task.value("state", "") == "running" || task.value("state", "") == "waiting") return false;
          return true;
        },
        std::chrono::seconds(600), std::chrono::milliseconds(500));
    std::printf("no task running %.1f s after its ready line\n", bench::seconds_since(quiet));
    // An idle program spends next to nothing while nobody asks it anything: a large share says it
    // works on something of its own, which every answer then waits beside.
    const double cpu_before = program->cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::printf("idle: the program used %.0f%% of a processor over 10 s without a question\n",
                (program->cpu_seconds() - cpu_before) * 10);
    Answers answers(*program, options.runs, options.only);
    time_answers(answers, options.rows);
    const double stopped = program->stop();
    std::printf("idle: %d answers over %.0f ms (%d asks given up after %lld s); stopped in %.2f s%s\n",
                answers.over_count, kGoalMs, answers.timed_out, static_cast<long long>(kReplyLimit.count()),
                std::abs(stopped), stopped < 0 ? " (not cleanly)" : "");
    failed = failed || answers.failed;
    over += answers.over_count;
  }

  // The same library with rows still to analyse, their photos written beside it.
  const fs::path pending_photos = work / "pending";
  if (!bench::write_photos(bench::base_picture(), pending_photos, 0, options.pending)) return 1;
  if (!data_folder_with(data, cached) || !add_pending_rows(data / "moxel.db", pending_photos, options.pending)) {
    std::printf("the pending rows could not be added\n");
    return 1;
  }
  {
    const fs::path log = work / "moxel-analysing.log";
    auto program = std::make_unique<MoxelProgram>(MOXEL_BINARY, data, environment, log);
    if (!started(program, "library with rows to analyse", log)) return 1;
    program->set_reply_limit(kReplyLimit);
    // The answers are asked once the pipeline has started on the rows.
    program->wait_until(
        "perf_report", Json::object(), [](const Json& report) { return report.value("photos_done", 0) > 0; },
        std::chrono::seconds(600));
    const std::int64_t before = photos_analysed(*program);
    const auto start = Clock::now();
    Answers answers(*program, options.runs, options.only);
    time_answers(answers, options.rows);
    const std::int64_t after = photos_analysed(*program);
    std::printf(
        "while analysing: %lld of %d rows analysed during the %.0f s of answers, %lld before them%s\n",
        static_cast<long long>(after - before), options.pending, bench::seconds_since(start),
        static_cast<long long>(before),
        after >= options.pending ? " (the analysis ended before the answers did: the last ones were idle)" : "");
    const double stopped = program->stop();
    std::printf("while analysing: %d answers over %.0f ms (%d asks given up after %lld s); stopped in %.2f s%s\n",
                answers.over_count, kGoalMs, answers.timed_out, static_cast<long long>(kReplyLimit.count()),
                std::abs(stopped), stopped < 0 ? " (not cleanly)" : "");
    failed = failed || answers.failed;
    over += answers.over_count;
  }
  std::printf("%d answers over %.0f ms in all\n", over, kGoalMs);
  return failed ? 1 : 0;
}
