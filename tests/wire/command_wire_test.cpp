// The arguments each command declares: the back end's side of the command wire the front end is
// held to, read from the catalogue's declared records.
#include "command_wire.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatch/command_catalogue.hpp"

namespace moxel::wire {
namespace {

std::string listed(const std::vector<ArgumentRead>& reads) {
  std::string out;
  for (const ArgumentRead& read : reads)
    out += (out.empty() ? "" : ", ") + read.key + (read.required ? ": " : "?: ") + read.form;
  return out;
}

// Among them the commands whose bodies read the call themselves (the version, the events between
// windows, the known folders) and the one answered later (the open dialog): each declares its record.
TEST(CommandWireTest, EachCommandListsTheArgumentsItsRecordDeclares) {
  const struct {
    const char* name;
    const char* arguments;
  } cases[] = {
      {"hide_photos", "ids: number[]"},
      {"set_show_hidden", "on: boolean"},
      {"list_photos",
       "offset: number, limit: number, order?: string, folderId?: number, kind?: string, bounds?: record, "
       "maxId?: number, since?: number, until?: number, search?: boolean, after?: record"},
      {"undo_state", ""},
      {"is_saver_mode", ""},
      {"app_version", ""},
      {"emit", "event: string, payload?: unknown"},
      {"known_folder", "which: string"},
      {"open_dialog",
       "directory?: boolean, title?: string, defaultPath?: string, filterName?: string, extensions?: string[]"},
  };
  const std::vector<CommandShape> shapes = command_shapes();
  for (const auto& c : cases) {
    auto it = std::find_if(shapes.begin(), shapes.end(), [&](const CommandShape& s) { return s.name == c.name; });
    ASSERT_NE(it, shapes.end()) << c.name;
    EXPECT_TRUE(it->arguments_known) << c.name;
    EXPECT_EQ(listed(it->arguments), c.arguments) << c.name;
  }
}

TEST(CommandWireTest, EveryCatalogueCommandDeclaresItsArguments) {
  const std::vector<CommandShape> shapes = command_shapes();
  ASSERT_EQ(shapes.size(), app::dispatch::command_catalogue().size());
  for (const CommandShape& shape : shapes) EXPECT_TRUE(shape.arguments_known) << shape.name;
}

TEST(CommandWireTest, ArgumentFormsAreTheFrontEndsTypeWords) {
  EXPECT_EQ(argument_form<bool>(), "boolean");
  EXPECT_EQ(argument_form<std::int64_t>(), "number");
  EXPECT_EQ(argument_form<double>(), "number");
  EXPECT_EQ(argument_form<std::string>(), "string");
  EXPECT_EQ(argument_form<std::filesystem::path>(), "string");
  EXPECT_EQ(argument_form<std::vector<std::int64_t>>(), "number[]");
  EXPECT_EQ(argument_form<std::optional<std::string>>(), "string | null");
  EXPECT_EQ(argument_form<std::vector<std::optional<std::int64_t>>>(), "(number | null)[]");
  EXPECT_EQ((argument_form<std::pair<std::int64_t, std::int64_t>>()), "tuple");
  EXPECT_EQ((argument_form<std::map<std::string, bool>>()), "map");
  EXPECT_EQ(argument_form<app::AnyJson>(), "unknown");
}

}  // namespace
}  // namespace moxel::wire
