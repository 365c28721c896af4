/*
 * Runs real programs such as printf, sh and sleep through run_program and checks the output,
 * errors, exit code and time-limit flags that come back. A program that cannot be started gives an
 * error, while one that exits with another code than 0 or is stopped gives an ok outcome that did
 * not succeed. That is why ok() is asserted before the outcome's fields are read.
 */
#include "platform/child_programs.hpp"

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace moxel::platform {
namespace {

using namespace std::chrono_literals;

TEST(ChildProgramsTest, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  } cases[] = {
      {{"printf", "%s|", "a; rm -rf /tmp/x", "$(id)", "two words", "'q'"}, "a; rm -rf /tmp/x|$(id)|two words|'q'|"},
      {{"printf", "%s", ""}, ""},
      {{"printf", "%s", "ünïcode ✓"}, "ünïcode ✓"},
  };
  for (const auto& c : cases) {
    auto outcome = run_program(ProgramRun{.arguments = c.arguments});
    ASSERT_TRUE(outcome.ok()) << error_display(outcome.error());
    EXPECT_TRUE(outcome->succeeded());
    EXPECT_EQ(outcome->output, c.output);
  }
}

TEST(ChildProgramsTest, InputEnvironmentFolderExitCodeAndErrorsAreHandedOver) {
  // cat ends only at the end of its input, so the child has to see the input close after the last
  // byte.
  auto echoed = run_program(ProgramRun{.arguments = {"cat"}, .input = std::string("line one\nline two\n")});
  ASSERT_TRUE(echoed.ok());
  EXPECT_EQ(echoed->output, "line one\nline two\n");

  const test_support::TempFolder temp{"child-folder"};
  const std::filesystem::path& folder = temp.path();
  // The value goes to the output and the folder to the errors, so one run shows that the two
  // streams are kept apart.
  auto shell = run_program(ProgramRun{.arguments = {"sh", "-c", "printf '%s' \"$MOXEL_TEST_VALUE\"; pwd >&2; exit 3"},
                                      .environment = {{"MOXEL_TEST_VALUE", "set for the child"}},
                                      .working_folder = folder});
  ASSERT_TRUE(shell.ok());
  EXPECT_EQ(shell->exit_code, 3);
  EXPECT_FALSE(shell->succeeded());
  EXPECT_EQ(shell->output, "set for the child");
  EXPECT_EQ(shell->errors, std::filesystem::canonical(folder).string() + "\n");

  // head still exits with 0, so the 99000 bytes over the cap have to be read and dropped: a pipe
  // closed early would make head fail, and one left unread could block it.
  auto capped = run_program(ProgramRun{.arguments = {"head", "-c", "100000", "/dev/zero"}, .output_cap = 1000});
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->output.size(), 1000u);
  EXPECT_TRUE(capped->succeeded());
}

TEST(ChildProgramsTest, AProgramThatHangsIsStoppedOrLeftAtItsTimeLimit) {
  // The shell's child keeps the output pipe open too: stopping must end the whole group.
  auto stopped = run_program(ProgramRun{.arguments = {"sh", "-c", "sleep 30 & sleep 30"}, .time_limit = 200ms});
  ASSERT_TRUE(stopped.ok());
  EXPECT_TRUE(stopped->timed_out);
  EXPECT_FALSE(stopped->left_running);
  EXPECT_FALSE(stopped->succeeded());

  auto left =
      run_program(ProgramRun{.arguments = {"sleep", "1"}, .time_limit = 50ms, .at_time_limit = AtTimeLimit::Leave});
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(left->left_running);
  // Once it ends, its exit status is collected: no zombie stays behind.
  EXPECT_TRUE(test_support::eventually([] { return collect_left_programs() == 0; }, 60s));

  // A launcher that ends at once while what it started holds its output is not waited for.
  auto launcher = run_program(ProgramRun{
      .arguments = {"sh", "-c", "echo started; sleep 30 &"}, .time_limit = 20s, .at_time_limit = AtTimeLimit::Leave});
  ASSERT_TRUE(launcher.ok());
  // The sleep holds the pipe for 30 s, past the 20 s limit, so waiting for the output to end would
  // not give this result.
  EXPECT_TRUE(launcher->succeeded());
  EXPECT_FALSE(launcher->left_running);
}

TEST(ChildProgramsTest, AMissingProgramIsAnErrorAndIsNotFoundInThePath) {
  auto missing = run_program(ProgramRun{.arguments = {"moxel-no-such-program"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().detail().find("moxel-no-such-program"), std::string::npos);
  // An empty argument list names no program and is an error as well.
  EXPECT_FALSE(run_program(ProgramRun{}).ok());
  EXPECT_FALSE(find_program("moxel-no-such-program"));
  EXPECT_TRUE(find_program("sh"));
}

}  // namespace
}  // namespace moxel::platform
