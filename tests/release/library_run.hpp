// A library as the program runs it, without its windows and server: a fresh data folder with the
// test models in place, the library database, the analysis pipeline with both model services, the
// thumbnail service, and folder scans that run to the end of their analysis. The tests of this
// folder are built twice, over the sanitizer build's modules and over their release copies, so a
// fault that only the optimised program shows ends a test process here.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/library_adapters.hpp"
#include "analysis/model_services.hpp"
#include "analysis/pipeline/pipeline_state.hpp"
#include "app/test_models.hpp"
#include "analysis/model_store.hpp"
#include "image/thumb_service.hpp"
#include "index/analysis_results.hpp"
#include "index/library_db.hpp"
#include "index/library_folders.hpp"
#include "index/people/faces.hpp"
#include "index/photo_listings.hpp"
#include "index/scan/scan_run.hpp"
#include "support/library_folders.hpp"
#include "support/thumb_makers.hpp"

namespace moxel::release_testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Polls `done` until it holds or the time is up; the polls are the wait, not a measure of it.
template <class Check>
bool wait_until(Check done, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class CountingScanEvents final : public index::ScanEvents {
 public:
  void scan_progress(const index::ScanProgress&) override {}
  void scan_error(const index::ScanError& error) override {
    std::lock_guard lock(mutex_);
    errors_.push_back(error.message);
  }
  void scan_done(const index::ScanDone&) override { ++done_; }
  std::uint64_t done() const { return done_.load(); }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  std::atomic<std::uint64_t> done_{0};
  std::mutex mutex_;
  std::vector<std::string> errors_;
};

class LibraryRun {
 public:
  // `root` is the test's own folder; the data folder is made inside it.
  explicit LibraryRun(const fs::path& root) : data_(root / "data") {
    fs::create_directories(data_);
    ::chmod(data_.c_str(), 0700);
    moxel::app::testing::install_test_models(data_, root / "model-table.txt");
    if (::testing::Test::HasFatalFailure()) return;
    analysis::set_model_table(root / "model-table.txt");
    auto opened = index::open_library_db((data_ / "moxel.db").string());
    if (!opened.ok()) {
      ADD_FAILURE() << opened.error().detail();
      return;
    }
    library_ = std::make_shared<index::LibraryDb>(std::move(opened).value());
    thumbs_ = std::make_shared<image::ThumbService>(moxel::testing::start_thumb_service_by_name(data_ / "thumbs", 2));
    std::shared_ptr<std::atomic<bool>> running(scan_, &scan_->scan_running);
    auto config = analysis::pipeline_config_perf_threads(
        analysis::pipeline_config_new(data_ / "thumbs", library_, [running] { return running->load(); }));
    config.links.people = analysis::library_people_links(library_);
    config.links.pair_live_photos = analysis::library_live_photo_pairing(library_);
    // A file that cannot be read is not read again within a test.
    config.read_retry_delay = std::chrono::hours(24);
    pipeline_ = analysis::start_analysis_pipeline(std::move(config));
    auto counts = analysis::library_model_status(library_);
    search_ = analysis::AnalysisService::create(
        analysis::search_service_config(data_, counts, pipeline_->pipeline(), [](const analysis::AnalysisStatus&) {}),
        true);
    faces_ = analysis::PeopleService::create(
        analysis::face_service_config(data_, counts, pipeline_->pipeline(), [](const analysis::PeopleStatus&) {}),
        true);
    const bool ready =
        wait_until([&] { return search_->read_status().models == "ready" && faces_->read_status().models == "ready"; },
                   std::chrono::seconds(120));
    EXPECT_TRUE(ready) << "the search model is " << search_->read_status().models << ", the face models "
                       << faces_->read_status().models;
  }

  // Set-up's order reversed.
  ~LibraryRun() {
    index::stop_scan_threads(*scan_);
    if (faces_) faces_->stop_loader();
    if (search_) search_->stop_loader();
    if (pipeline_) pipeline_->stop_analysis_pipeline();
    if (thumbs_) thumbs_->stop();
    analysis::set_model_table({});
  }

  // Adds the folder to the library and scans it; answers once the scan has ended, the pipeline holds
  // nothing of the folder any more (every file read and its row stored, or its read failed), both
  // models have seen every row, as the analysis and people statuses count them, and a later pass
  // of the pipeline has found nothing left, so every result is stored.
  void scan_and_analyse(const fs::path& folder, std::chrono::seconds limit) {
    ASSERT_TRUE(library_ && pipeline_);
    auto id = test_support::add_library_folder(*library_, folder.string());
    ASSERT_TRUE(id.ok()) << id.error().detail();
    const std::uint64_t runs = events_->done();
    index::ScanServices services{*library_, events_, pipeline_->pipeline()};
    ASSERT_TRUE(index::start_scan(services, scan_, *id, true).ok());
    ASSERT_TRUE(wait_until([&] { return events_->done() > runs; }, limit)) << "the scan did not end";
    index::wait_for_scan_end(*scan_);
    EXPECT_TRUE(events_->errors().empty()) << events_->errors().front();
    const bool analysed = wait_until(
        [&] {
          return pipeline_->pipeline()->queue_length() == 0 && pipeline_->pipeline()->pending_jobs_for_folders({*id}) ==
                                                                   std::pair<std::uint64_t, std::uint64_t>{0, 0};
        },
        limit);
    EXPECT_TRUE(analysed) << pipeline_->pipeline()->queue_length() << " jobs still queued";
    const bool seen = wait_until(
        [&] {
          const auto search = embedded(), faces = face_scanned();
          return search.first == search.second && faces.first == faces.second;
        },
        limit);
    EXPECT_TRUE(seen) << "search model " << embedded().first << " of " << embedded().second << ", face models "
                      << face_scanned().first << " of " << face_scanned().second;
    // A row is counted as seen once its faces are stored, a moment before their artwork verdicts
    // and the placing of new faces: the next pass that finds nothing to do follows all of it.
    const std::uint64_t idle = pipeline_->pipeline()->idle_passes();
    EXPECT_TRUE(wait_until([&] { return pipeline_->pipeline()->idle_passes() > idle; }, limit))
        << "the analysis did not settle";
  }

  // Faces of photos whose artwork verdict has not been stored yet: a photo's faces are stored a
  // moment before their verdicts.
  std::int64_t faces_without_verdict() const {
    index::ConnectionGuard guard(*library_);
    return index::query_i64(guard.connection(),
                            "SELECT COUNT(*) FROM faces f JOIN photos p ON p.id = f.photo_id WHERE f.art IS NULL AND "
                            "p.kind = 0")
        .value_or(-1);
  }

  // (done, total) of the search model and of the face models, as their statuses count them.
  std::pair<std::int64_t, std::int64_t> embedded() const {
    auto counts = index::count_embedded_photos(*library_, analysis::kSearchModelVersion);
    return counts.ok() ? *counts : std::pair<std::int64_t, std::int64_t>{-1, -2};
  }
  std::pair<std::int64_t, std::int64_t> face_scanned() const {
    auto counts = index::count_face_scanned(*library_, analysis::kFaceModelVersion);
    return counts.ok() ? *counts : std::pair<std::int64_t, std::int64_t>{-1, -2};
  }

  // The grid and viewer thumbnails of every photo row, as the browser asks for them; answers the
  // number of thumbnails made (a picture that does not decode has none).
  std::size_t make_thumbnails(std::chrono::seconds limit) {
    auto counter = std::make_shared<std::pair<std::atomic<std::size_t>, std::atomic<std::size_t>>>();
    std::size_t asked = 0;
    for (const auto& row : rows()) {
      if (row.kind != core::MediaKind::Photo) continue;
      for (image::ThumbKind kind : {image::ThumbKind::Grid, image::ThumbKind::View}) {
        ++asked;
        image::request_thumbnail(*thumbs_, {row.id, row.mtime, kind, row.size}, row.path,
                                 [counter](const core::Result<fs::path>& made) {
                                   if (made.ok()) ++counter->second;
                                   ++counter->first;
                                 });
      }
    }
    EXPECT_TRUE(wait_until([&] { return counter->first.load() == asked; }, limit))
        << counter->first.load() << " of " << asked << " thumbnails answered";
    return counter->second.load();
  }

  std::vector<index::PhotoRow> rows() const {
    auto listed = index::list_photos_unfiltered(*library_, 0, 1'000'000);
    EXPECT_TRUE(listed.ok());
    return listed.ok() ? *listed : std::vector<index::PhotoRow>{};
  }

  const index::LibraryDb& library() const { return *library_; }

 private:
  fs::path data_;
  std::shared_ptr<index::LibraryDb> library_;
  std::shared_ptr<image::ThumbService> thumbs_;
  std::shared_ptr<index::ScanState> scan_ = std::make_shared<index::ScanState>();
  std::shared_ptr<CountingScanEvents> events_ = std::make_shared<CountingScanEvents>();
  std::shared_ptr<analysis::PipelineHandle> pipeline_;
  std::shared_ptr<analysis::AnalysisService> search_;
  std::shared_ptr<analysis::PeopleService> faces_;
};

}  // namespace moxel::release_testing
