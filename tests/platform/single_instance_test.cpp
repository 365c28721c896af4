#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace moxel::platform {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("moxel-guard-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(SingleInstanceTest, SecondClaimOfTheSameNameFailsAndAnotherNameRunsBeside) {
  auto first = claim_instance(folder_, "MoxelPrimary-0000000000000001");
  ASSERT_TRUE(first.ok());
  ASSERT_NE(*first, nullptr);
  auto second = claim_instance(folder_, "MoxelPrimary-0000000000000001");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, nullptr);
  auto other = claim_instance(folder_, "MoxelPrimary-0000000000000002");
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*other, nullptr);

  first->reset();
  auto again = claim_instance(folder_, "MoxelPrimary-0000000000000001");
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*again, nullptr);
}

TEST_F(SingleInstanceTest, ALaterStartAsksTheRunningOneToRaise) {
  EXPECT_FALSE(ask_running_instance_to_raise(folder_, "MoxelPrimary-a"));
  std::atomic<int> raised{0};
  {
    auto guard = claim_instance(folder_, "MoxelPrimary-a");
    ASSERT_TRUE(guard.ok() && *guard);
    ASSERT_TRUE((*guard)->listen_for_raise([&] { ++raised; }).ok());
    EXPECT_TRUE(ask_running_instance_to_raise(folder_, "MoxelPrimary-a"));
    EXPECT_TRUE(ask_running_instance_to_raise(folder_, "MoxelPrimary-a"));
    EXPECT_EQ(raised.load(), 2);
  }
  // The guard took its socket away with it.
  EXPECT_FALSE(fs::exists(folder_ / "MoxelPrimary-a.sock"));
  EXPECT_FALSE(ask_running_instance_to_raise(folder_, "MoxelPrimary-a"));
}

TEST_F(SingleInstanceTest, AStaleSocketIsReplaced) {
  {
    auto guard = claim_instance(folder_, "MoxelPrimary-b");
    ASSERT_TRUE(guard.ok() && *guard);
  }
  // A crashed run leaves its socket file behind.
  std::FILE* stale = std::fopen((folder_ / "MoxelPrimary-b.sock").c_str(), "w");
  std::fclose(stale);
  auto guard = claim_instance(folder_, "MoxelPrimary-b");
  ASSERT_TRUE(guard.ok() && *guard);
  std::atomic<bool> raised{false};
  ASSERT_TRUE((*guard)->listen_for_raise([&] { raised = true; }).ok());
  EXPECT_TRUE(ask_running_instance_to_raise(folder_, "MoxelPrimary-b"));
  EXPECT_TRUE(raised);
}

TEST_F(SingleInstanceTest, FallbackRuntimeFolderIsPrivate) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string saved_value = saved ? saved : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  auto folder = runtime_folder(folder_ / "data" / "run");
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(*folder, folder_ / "data" / "run");
  struct stat info {};
  ASSERT_EQ(::stat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ::chmod(folder->c_str(), 0755);
  ::unsetenv("XDG_RUNTIME_DIR");
  auto shared = runtime_folder(folder_ / "data" / "run");
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
  EXPECT_FALSE(shared.ok());
}

}  // namespace
}  // namespace moxel::platform
