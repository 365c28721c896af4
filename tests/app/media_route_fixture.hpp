// Set-up on a fresh data folder with one library folder, and the media routes served over real
// HTTP by a local server that answers no commands.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/runtime/media_route.hpp"
#include "app/shell/setup.hpp"
#include "app/shell/shell_context.hpp"
#include "index/library_folders.hpp"
#include "index/photo_listings.hpp"
#include "index/scan/scan_records.hpp"
#include "platform/local_server.hpp"
#include "raw_http.hpp"
#include "support/temp_folder.hpp"
#include "test_event_sinks.hpp"
#include "support/library_folders.hpp"

namespace moxel::app::media_testing {

using Reply = test_http::RawReply;

// `root_` holds the data folder "data", the library folder "photos" and an empty front end "ui".
class MediaRoutesTest : public ::testing::Test {
 protected:
  void start(std::size_t worker_threads) {
    std::filesystem::create_directories(root_ / "photos");
    std::filesystem::create_directories(root_ / "ui");

    auto ready = setup_app({root_ / "data", false, std::make_shared<test_events::NullSink>(), &slot_});
    ASSERT_TRUE(ready.ok()) << ready.error().detail();
    services_ = std::move(ready).value();
    state_ = route_services(slot_);
    ASSERT_NE(state_, nullptr);
    ASSERT_NE(state_->library, nullptr);

    routes_ = make_media_routes(ShellContext{});
    platform::LocalServerOptions options;
    options.front_end_folder = root_ / "ui";
    options.worker_threads = worker_threads;
    server_ = std::make_unique<platform::LocalServer>(
        options,
        [](const platform::IpcCall&) {
          return platform::IpcAnswer{404, "\"no commands here\""};
        },
        [this](platform::MediaRequest request, platform::MediaResponder respond) {
          route_media_request(
              routes_, [this] { return route_services(slot_); }, std::move(request), std::move(respond));
        });
    ASSERT_TRUE(server_->start().ok());

    auto folder = test_support::add_library_folder(*state_->library, (root_ / "photos").string());
    ASSERT_TRUE(folder.ok());
    folder_id_ = *folder;
  }

  void TearDown() override {
    if (server_) server_->stop();
    // The running services' workers (thumbnails, the start-up sweep) write into the data folder
    // until they are stopped.
    if (services_) services_->stop();
  }

  std::int64_t add_item(const std::filesystem::path& file, std::uint8_t kind) {
    index::MediaFacts facts;
    facts.kind = kind;
    auto id = index::upsert_photo(*state_->library, folder_id_, file.string(),
                                  static_cast<std::int64_t>(std::filesystem::file_size(file)), 1'700'000'000'000, facts,
                                  std::nullopt);
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : 0;
  }

  // `extra` is more header lines, each ending in CRLF.
  Reply get(const std::string& path, const std::string& extra = "") {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                                "\r\nX-Moxel-Token: " + server_->token() + "\r\n" + extra + "Connection: close\r\n\r\n";
    return test_http::raw_http_exchange(server_->port(), request);
  }

  test_support::TempFolder temp_{"media-routes"};
  std::filesystem::path root_ = temp_.path();
  Services slot_;
  std::unique_ptr<RunningServices> services_;
  std::shared_ptr<const RouteServices> state_;
  MediaRoutes routes_;
  std::unique_ptr<platform::LocalServer> server_;
  std::int64_t folder_id_ = 0;
};

}  // namespace moxel::app::media_testing
