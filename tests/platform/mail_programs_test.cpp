// The mail-program routes' Linux form with stand-in xdg-mime, xdg-email and xdg-open scripts
// first in PATH, which write down the arguments they were given.
#include "platform/mail_programs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace moxel::platform {
namespace {

namespace fs = std::filesystem;

// Each test installs its scripts with script(), makes the call under test, then reads what was
// passed through args_of().
class XdgMailProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    // Copied into a string because changing PATH may invalidate the pointer getenv returns; an
    // unset PATH is kept as empty text.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    test_support::set_environment("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str());
  }
  void TearDown() override { test_support::set_environment("PATH", old_path_.c_str()); }
  // A program that writes each argument on a line of its own to <name>.args and prints `output`.
  void script(const std::string& name, const std::string& output) {
    const fs::path path = dir_ / "bin" / name;
    // The `output` text becomes printf's format inside single quotes, so a backslash and n print a
    // newline, while a quote or percent sign would not come out as written. Arguments are
    // appended, so repeated runs add up in one file.
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                        << (dir_ / (name + ".args")).string() << "'\nprintf '" << output << "'\n";
    ::chmod(path.c_str(), 0755);
  }
  // A program that never ran left no file, and the failed stream reads as empty text.
  std::string args_of(const std::string& name) const {
    std::ifstream in(dir_ / (name + ".args"));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  test_support::TempFolder temp_{"xdgmail"};
  // Initialized from temp_, so it must stay declared after it.
  fs::path dir_ = temp_.path();
  std::string old_path_;
};

TEST_F(XdgMailProgramsTest, EveryTextIsTheValueOfItsOption) {
  script("xdg-mime", "thunderbird.desktop\\n");
  script("xdg-email", "");
  const auto programs = make_xdg_mail_programs();
  auto outcome = programs->compose({{"-x@b.co", "c@d.co"}, "--attach /etc/passwd", "", {"/p/a b.jpg"}});
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome, ComposeOutcome::Opened);
  // One line is one argument: the subject that looks like an option stays whole behind --subject,
  // and the empty text adds no option.
  EXPECT_EQ(args_of("xdg-email"),
            "--utf8\n--to\n-x@b.co\n--to\nc@d.co\n--subject\n--attach /etc/passwd\n--attach\n/p/a b.jpg\n");
  EXPECT_EQ(args_of("xdg-mime"), "query\ndefault\nx-scheme-handler/mailto\n");
}

TEST_F(XdgMailProgramsTest, WithoutAHandlerNothingIsStarted) {
  script("xdg-mime", "");
  script("xdg-email", "");
  script("xdg-open", "");
  const auto programs = make_xdg_mail_programs();
  EXPECT_EQ(programs->compose({{}, "Hi", "", {}}).value(), ComposeOutcome::NoClient);
  EXPECT_EQ(programs->open_draft("/run/x/1.eml").value(), ComposeOutcome::NoClient);
  EXPECT_EQ(args_of("xdg-email"), "");
  EXPECT_EQ(args_of("xdg-open"), "");

  // The same `programs` object now finds a handler, so the earlier answer must not be cached.
  script("xdg-mime", "evolution.desktop\\n");
  EXPECT_EQ(programs->open_draft("/run/x/1.eml").value(), ComposeOutcome::Opened);
  EXPECT_EQ(args_of("xdg-open"), "/run/x/1.eml\n");
}

}  // namespace
}  // namespace moxel::platform
