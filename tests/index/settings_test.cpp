// The settings table's one helper: reads that fall back to the key's default, and the subquery
// through which other queries look at a setting.
#include "index/settings.hpp"

#include <gtest/gtest.h>

#include "library_fixture.hpp"

namespace moxel::index {
namespace {

using testing::LibraryTest;

TEST_F(LibraryTest, TheSettingSubqueryGivesTheStoredTextOrNull) {
  const std::string master = setting_subquery(core::kMasterFolder);
  add_folder_row("/master");
  add_folder_row("/other");
  EXPECT_EQ(value("SELECT EXISTS " + master), 0);
  EXPECT_EQ(value("SELECT " + master + " IS NULL"), 1);
  EXPECT_EQ(value("SELECT COUNT(*) FROM folders f WHERE f.path = " + master), 0);

  ASSERT_TRUE(set_setting(db(), core::kMasterFolder, "/master").ok());
  EXPECT_EQ(value("SELECT EXISTS " + master), 1);
  EXPECT_EQ(ids("SELECT f.id FROM folders f WHERE f.path = " + master),
            ids("SELECT id FROM folders WHERE path = '/master'"));
  // Another key's row is not this one's.
  EXPECT_EQ(value("SELECT EXISTS " + setting_subquery(core::kMasterSubfolder)), 0);
  // A key that could not be spelled safely inside the SQL matches nothing rather than everything.
  EXPECT_EQ(setting_subquery(core::SettingKey{"master_folder' OR '1'='1"}), "(SELECT NULL)");
}

TEST_F(LibraryTest, ASettingReadFallsBackToTheKeysDefaultWhenMissingOrEmpty) {
  EXPECT_EQ(stored_setting(db(), core::kAskAddress, "[test]"), std::nullopt);
  EXPECT_EQ(setting_or(db(), core::kAskAddress), core::kAskAddress.fallback);
  ASSERT_TRUE(set_setting(db(), core::kAskAddress, "").ok());
  EXPECT_EQ(stored_setting(db(), core::kAskAddress, "[test]"), "");
  EXPECT_EQ(setting_or(db(), core::kAskAddress), core::kAskAddress.fallback);
  EXPECT_EQ(setting_or(db(), core::kAskAddress, "given"), "given");
  ASSERT_TRUE(set_setting(db(), core::kAskAddress, "http://127.0.0.1:9/v1/ask").ok());
  EXPECT_EQ(setting_or(db(), core::kAskAddress), "http://127.0.0.1:9/v1/ask");
}

}  // namespace
}  // namespace moxel::index
