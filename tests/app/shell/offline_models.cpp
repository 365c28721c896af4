// No app test fetches the real model files: before any test runs, every model address is pointed
// at a closed loopback port, for this process and the programs it starts.
#include <gtest/gtest.h>

#include <optional>

#include "analysis/model_store.hpp"
#include "support/environment.hpp"
#include "support/offline_model_table.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

class OfflineModels : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto table = folder_.emplace("offline-models") / "models.txt";
    test_support::write_offline_model_table(table);
    // This process reads it as the program's default; the programs it starts, from their settings'
    // test stand-in.
    analysis::set_default_model_table(table);
    test_support::set_environment("MOXEL_MODEL_TABLE", table.c_str());
  }
  void TearDown() override { folder_.reset(); }

 private:
  // Made when the tests start, not when the environment is registered, so listing the tests makes none.
  std::optional<test_support::TempFolder> folder_;
};

const auto* const kOffline = ::testing::AddGlobalTestEnvironment(new OfflineModels);

}  // namespace
}  // namespace moxel::app
