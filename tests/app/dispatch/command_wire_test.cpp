// The arguments each command is found to read, by running its body before set-up under a probe:
// the back end's side of the command wire the front end is held to.
#include "app/dispatch/command_wire.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace moxel::app::dispatch {
namespace {

// Builds one string from the reads in the order given, so a comparison covers order, key, form and
// whether the argument is required. A required ids of form number[] becomes "ids: number[]", an
// optional one would become "ids?: number[]", and no reads give an empty string.
std::string listed(const std::vector<ArgumentRead>& reads) {
  std::string out;
  for (const ArgumentRead& read : reads)
    out += (out.empty() ? "" : ", ") + read.key + (read.required ? ": " : "?: ") + read.form;
  return out;
}

// An empty expected string still demands arguments_known: the body was probed and found to read
// nothing, which differs from a body whose reads are unknown.
TEST(CommandWireTest, EachBodyListsTheArgumentsItReads) {
  const struct {
    const char* name;
    const char* arguments;
  } cases[] = {
      {"hide_photos", "ids: number[]"},
      {"set_show_hidden", "on: boolean"},
      {"list_photos",
       "offset: number, limit: number, order?: string, folderId?: number, kind?: string, bounds?: record, "
       "maxId?: number, since?: number, until?: number, search?: boolean"},
      {"count_photos",
       "folderId?: number, kind?: string, bounds?: record, maxId?: number, since?: number, "
       "until?: number, search?: boolean"},
      {"undo_state", ""},
      {"is_saver_mode", ""},
  };
  const std::vector<CommandShape> shapes = command_shapes();
  for (const auto& c : cases) {
    auto it = std::find_if(shapes.begin(), shapes.end(), [&](const CommandShape& s) { return s.name == c.name; });
    // Must stop the test here, since the lines below dereference the iterator.
    ASSERT_NE(it, shapes.end()) << c.name;
    EXPECT_TRUE(it->arguments_known) << c.name;
    EXPECT_EQ(listed(it->arguments), c.arguments) << c.name;
  }
}

TEST(CommandWireTest, TheShellsOwnCommandsFollowTheCatalogue) {
  const std::vector<CommandShape> shapes = command_shapes();
  // The catalogue declares them too; their bodies read the call themselves, so they come last.
  ASSERT_EQ(shapes.size(), command_catalogue().size());
  std::vector<std::string> shell;
  // The last four shapes are the shell's. Comparing the names in sequence also fixes their order
  // among themselves.
  for (auto it = shapes.end() - 4; it != shapes.end(); ++it) {
    EXPECT_FALSE(it->arguments_known) << it->name;
    shell.push_back(it->name);
  }
  EXPECT_EQ(shell, (std::vector<std::string>{"app_version", "emit", "known_folder", "open_dialog"}));
}

TEST(CommandWireTest, ArgumentFormsAreTheFrontEndsTypeWords) {
  EXPECT_EQ(argument_form<bool>(), "boolean");
  EXPECT_EQ(argument_form<std::int64_t>(), "number");
  EXPECT_EQ(argument_form<double>(), "number");
  EXPECT_EQ(argument_form<std::string>(), "string");
  EXPECT_EQ(argument_form<std::filesystem::path>(), "string");
  EXPECT_EQ(argument_form<std::vector<std::int64_t>>(), "number[]");
  EXPECT_EQ(argument_form<std::optional<std::string>>(), "string | null");
  // The brackets keep null with the element: the array itself is always there, its entries may be
  // null.
  EXPECT_EQ(argument_form<std::vector<std::optional<std::int64_t>>>(), "(number | null)[]");
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument in two.
  EXPECT_EQ((argument_form<std::pair<std::int64_t, std::int64_t>>()), "tuple");
  EXPECT_EQ((argument_form<std::map<std::string, bool>>()), "map");
}

}  // namespace
}  // namespace moxel::app::dispatch
