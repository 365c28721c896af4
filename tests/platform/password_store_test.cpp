// The Secret Service password store against a real gnome-keyring-daemon on a session bus of the
// test's own: the test runs itself again under dbus-run-session with an unlocked keyring there.
#include "platform/password_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/child_programs.hpp"
#include "support/needs.hpp"

namespace moxel::platform {
namespace {

using namespace std::chrono_literals;

TEST(SecretServicePasswordStore, KeepsThePasswordUnderTheAddressLowerCased) {
  if (!std::getenv("MOXEL_KEYRING_RUN")) {
    if (!find_program("dbus-run-session") || !find_program("gnome-keyring-daemon")) {
      MOXEL_SKIP_OUTSIDE_CI() << "dbus-run-session and gnome-keyring-daemon are needed";
    }
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("moxel-keyring-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ProgramRun run;
    // The daemon reads its (empty) unlock password from standard input and keeps running.
    run.arguments = {"dbus-run-session", "--", "sh", "-c",
                     "printf 'moxel' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" "
                     "--gtest_filter=SecretServicePasswordStore.*",
                     self};
    run.environment = {{"MOXEL_KEYRING_RUN", "1"}, {"HOME", home.string()},
                       {"XDG_DATA_HOME", (home / "data").string()}, {"XDG_RUNTIME_DIR", home.string()}};
    run.time_limit = 60s;
    auto outcome = run_program(run);
    std::filesystem::remove_all(home);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->exit_code, 0) << outcome->output << outcome->errors;
    EXPECT_NE(outcome->output.find("[  PASSED  ] 1 test"), std::string::npos) << outcome->output << outcome->errors;
    return;
  }
  const auto store = make_secret_service_password_store();
  ASSERT_TRUE(store->set("Ann@Mail.example", "s3cret pässword").ok());
  auto got = store->get("ann@mail.example");
  ASSERT_TRUE(got.ok()) << got.error().detail();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, "s3cret pässword");
  ASSERT_TRUE(store->set("ANN@mail.example", "new").ok());
  EXPECT_EQ(*store->get("ann@MAIL.example").value(), "new");
  EXPECT_FALSE(store->get("ben@mail.example").value().has_value());
  ASSERT_TRUE(store->remove("ann@mail.example").ok());
  EXPECT_FALSE(store->get("Ann@Mail.example").value().has_value());
  EXPECT_TRUE(store->remove("ann@mail.example").ok());
}

}  // namespace
}  // namespace moxel::platform
