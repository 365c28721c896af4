/*
 * Tests how one running instance holds its place and how a later start reaches it. claim_instance
 * hands out a guard for a name in a folder, and the guard must then listen before the ask
 * functions get an answer through its socket. take_lock holds a single file in the same way and
 * can carry a note for whoever is refused. Both report "held by another" as a successful null
 * result and keep errors for real failures. runtime_folder chooses a private folder, and each test
 * works in a temporary folder of its own.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "support/open_descriptors.hpp"
#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace moxel::platform {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Declared before folder_, which is initialised from it; members are initialised in order of
  // declaration.
  test_support::TempFolder temp_{"guard"};
  fs::path folder_ = temp_.path();
};

TEST_F(SingleInstanceTest, SecondClaimOfTheSameNameFailsAndAnotherNameRunsBeside) {
  auto first = claim_instance(folder_, "MoxelPrimary-0000000000000001");
  ASSERT_TRUE(first.ok());
  ASSERT_NE(*first, nullptr);
  // This second claim comes from the same process, so a lock owned by the process as a whole, such
  // as a classic fcntl record lock, would wrongly grant it.
  auto second = claim_instance(folder_, "MoxelPrimary-0000000000000001");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, nullptr);
  auto other = claim_instance(folder_, "MoxelPrimary-0000000000000002");
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*other, nullptr);

  // Destroying the guard is what gives the name back; there is no separate release call.
  first->reset();
  auto again = claim_instance(folder_, "MoxelPrimary-0000000000000001");
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*again, nullptr);
}

TEST_F(SingleInstanceTest, ALaterStartAsksTheRunningOneToRaise) {
  // With nobody listening the question must come back false, which tells the caller that no
  // running instance was reached.
  EXPECT_FALSE(ask_running_instance_to_raise(folder_, "MoxelPrimary-a"));
  std::atomic<int> raised{0};
  {
    auto guard = claim_instance(folder_, "MoxelPrimary-a");
    ASSERT_TRUE(guard.ok() && *guard);
    ASSERT_TRUE((*guard)->listen_for_raise([&] { ++raised; }).ok());
    EXPECT_TRUE(ask_running_instance_to_raise(folder_, "MoxelPrimary-a"));
    EXPECT_TRUE(ask_running_instance_to_raise(folder_, "MoxelPrimary-a"));
    // The count is read with no wait, so each ask may return only after the running instance's
    // callback has finished. The counter is atomic because the callback may run on another thread.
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
  // The leftover file holds no lock, so the claim succeeds; listening then has to cope with a name
  // that is already taken, since binding a socket to an existing path fails.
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
  // The variable has to be unset to reach the fallback. It is put back before the assertions,
  // because a failing ASSERT returns at once and would leave later tests with a changed
  // environment.
  test_support::set_environment("XDG_RUNTIME_DIR", nullptr);
  auto folder = runtime_folder(folder_ / "data" / "run");
  if (saved) test_support::set_environment("XDG_RUNTIME_DIR", saved_value.c_str());
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(*folder, folder_ / "data" / "run");
  struct stat info {};
  ASSERT_EQ(::stat(folder->c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions, which must be exactly 0700 for
  // the folder just made.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ::chmod(folder->c_str(), 0755);
  test_support::set_environment("XDG_RUNTIME_DIR", nullptr);
  auto shared = runtime_folder(folder_ / "data" / "run");
  if (saved) test_support::set_environment("XDG_RUNTIME_DIR", saved_value.c_str());
  // An existing fallback folder with mode 0755 gives an error: unlike an unsuitable
  // XDG_RUNTIME_DIR, it has nothing further to fall back to.
  EXPECT_FALSE(shared.ok());
}

// A runtime folder that others may enter, or that is not this user's own folder, would let them
// reach the socket and the address and token it answers: the data folder's fallback serves then.
TEST_F(SingleInstanceTest, ARuntimeFolderIsUsedOnlyWhenPrivateToThisUser) {
  struct Case {
    const char* name;
    mode_t mode;
    bool link = false;         // XDG_RUNTIME_DIR names a link to a private folder
    bool other_owner = false;  // owned by another user (only a run as root can make one)
    bool used;
  } cases[] = {
      {"private", 0700, false, false, true},
      {"open to all, sticky", 01777, false, false, false},
      {"readable by others", 0755, false, false, false},
      {"open to the group", 0770, false, false, false},
      {"a link to a private folder", 0700, true, false, false},
      {"another user's", 0700, false, true, false},
  };
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_value = saved ? saved : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path runtime = folder_ / "runtime";
    const fs::path named = c.link ? folder_ / "runtime-link" : runtime;
    fs::remove_all(runtime);
    // On a symbolic link remove_all deletes the link and not its target, so the next case starts
    // with neither.
    fs::remove_all(folder_ / "runtime-link");
    fs::create_directories(runtime);
    // The mode is set by chmod because the umask would narrow the mode given at creation, while
    // chmod applies it as written.
    ASSERT_EQ(::chmod(runtime.c_str(), c.mode), 0);
    if (c.link) fs::create_directory_symlink(runtime, named);
    // Leaving the loop body here is harmless to the environment, since XDG_RUNTIME_DIR has not
    // been changed yet in this round.
    if (c.other_owner && (::geteuid() != 0 || ::chown(runtime.c_str(), 65534, 65534) != 0)) {
      std::cout << "skipped: making a folder of another user needs root\n";
      continue;
    }
    test_support::set_environment("XDG_RUNTIME_DIR", named.c_str());
    auto folder = runtime_folder(folder_ / "data" / "run");
    if (saved) test_support::set_environment("XDG_RUNTIME_DIR", saved_value.c_str());
    else test_support::set_environment("XDG_RUNTIME_DIR", nullptr);
    ASSERT_TRUE(folder.ok()) << folder.error().detail();
    // A usable folder is returned under the name the variable gave; otherwise the result is the
    // fallback, still as a success.
    EXPECT_EQ(*folder, c.used ? named : folder_ / "data" / "run");
  }
}

// Whatever the umask, the socket is the user's alone, and never under its name with a wider mode.
TEST_F(SingleInstanceTest, TheSocketIsPrivateWhateverTheUmask) {
  // A umask of 0 removes no permission bits, so the 0600 seen below can only come from the code
  // under test.
  const mode_t saved = ::umask(0);
  auto guard = claim_instance(folder_, "MoxelPrimary-c");
  ASSERT_TRUE(guard.ok() && *guard);
  auto listening = (*guard)->listen_for_raise([] {}, [] { return std::string("http://127.0.0.1:1/?token=x"); });
  ::umask(saved);
  ASSERT_TRUE(listening.ok()) << listening.error().detail();
  struct stat info {};
  // lstat looks at the name itself, where stat would follow a link and report on its target.
  ASSERT_EQ(::lstat((folder_ / "MoxelPrimary-c.sock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No file with the .new suffix may remain once listening has begun.
  EXPECT_FALSE(fs::exists(folder_ / "MoxelPrimary-c.sock.new"));
  // The guard's own file, named without a suffix, must be just as private as the socket.
  ASSERT_EQ(::lstat((folder_ / "MoxelPrimary-c").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ask_running_instance_address(folder_, "MoxelPrimary-c"), "http://127.0.0.1:1/?token=x");
}

// The data folder's lock is held once; its holder's note tells a later start where to ask.
TEST_F(SingleInstanceTest, ALockIsHeldOnceAndItsNoteIsRead) {
  auto first = take_lock(folder_ / "instance.lock");
  ASSERT_TRUE(first.ok() && *first);
  ASSERT_TRUE((*first)->write_note("/run/user/1000").ok());
  // The shorter note has to replace the longer one completely: overwriting in place would leave
  // "/tmp/xser/1000".
  ASSERT_TRUE((*first)->write_note("/tmp/x").ok());
  auto second = take_lock(folder_ / "instance.lock");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, nullptr);
  // The note is readable while the lock is held, which is when a refused start needs it.
  EXPECT_EQ(read_lock_note(folder_ / "instance.lock"), "/tmp/x");
  first->reset();
  auto again = take_lock(folder_ / "instance.lock");
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*again, nullptr);
  // Never through a link, and never a FIFO in its place.
  fs::create_symlink(folder_ / "elsewhere", folder_ / "linked.lock");
  EXPECT_FALSE(take_lock(folder_ / "linked.lock").ok());
  // Opening a FIFO can block until the other end is opened, so the refusal must also come without
  // hanging.
  ASSERT_EQ(::mkfifo((folder_ / "fifo.lock").c_str(), 0600), 0);
  EXPECT_FALSE(take_lock(folder_ / "fifo.lock").ok());
}

// A lock that is refused, a question nobody answers and a guard that goes each give back every
// descriptor they opened.
TEST_F(SingleInstanceTest, NoRefusalOrEndLeavesADescriptorOpen) {
  // This lock lives through the whole loop, so its descriptor is in both counts of every case and
  // does not disturb the comparison.
  auto holder = take_lock(folder_ / "held.lock");
  ASSERT_TRUE(holder.ok() && *holder);
  fs::create_symlink(folder_ / "elsewhere", folder_ / "linked.lock");
  ASSERT_EQ(::mkfifo((folder_ / "fifo.lock").c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"a lock held by another", [&] { EXPECT_EQ(*take_lock(folder_ / "held.lock"), nullptr); }},
      {"a lock through a link", [&] { EXPECT_FALSE(take_lock(folder_ / "linked.lock").ok()); }},
      {"a FIFO in a lock's place", [&] { EXPECT_FALSE(take_lock(folder_ / "fifo.lock").ok()); }},
      {"a question nobody answers", [&] { EXPECT_FALSE(ask_running_instance_to_raise(folder_, "MoxelPrimary-d")); }},
      {"a guard that listened and was asked",
       [&] {
         // The guard is local to the lambda, so it is destroyed, and its listening ended, before
         // the descriptors are counted again.
         auto guard = claim_instance(folder_, "MoxelPrimary-e");
         ASSERT_TRUE(guard.ok() && *guard);
         ASSERT_TRUE((*guard)->listen_for_raise([] {}, [] { return std::string("here"); }).ok());
         EXPECT_EQ(ask_running_instance_address(folder_, "MoxelPrimary-e"), "here");
       }},
  };
  for (const Case& c : cases) {
    const std::size_t before = test_support::open_descriptor_count();
    c.run();
    EXPECT_EQ(test_support::open_descriptor_count(), before) << c.what;
  }
}

}  // namespace
}  // namespace moxel::platform
