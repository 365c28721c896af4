// The registry of the run's services: a service is found as the type it was provided as, the first
// one provided stands, and a command that asks for one not yet there answers the state error under
// that service's own key.
#include "app/runtime/services.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/runtime/event_sink.hpp"
#include "app/runtime/state_command.hpp"
#include "test_services.hpp"

namespace moxel::app {
namespace {

struct CountingService {
  static constexpr std::string_view kServiceKey = "counter";
  int value = 0;
};

struct CountArgs {
  std::int64_t n = 0;
  static constexpr auto json_fields() { return std::tuple{core::json_field("n", &CountArgs::n)}; }
};

class NamedSink final : public EventSink {
 public:
  void emit(std::string_view, const std::string&) override { ++sent; }
  int sent = 0;
};

TEST(ServicesTest, AServiceIsFoundAsTheTypeItWasProvidedAsAndTheFirstStands) {
  Services services;
  EXPECT_EQ(provided<CountingService>(services), nullptr);
  auto first = std::make_shared<CountingService>(CountingService{1});
  services.provide<CountingService>(first);
  services.provide<CountingService>(std::make_shared<CountingService>(CountingService{2}));
  ASSERT_NE(provided<CountingService>(services), nullptr);
  EXPECT_EQ(provided<const CountingService>(services)->value, 1);
  services.provide<CountingService>(std::shared_ptr<CountingService>());
  EXPECT_EQ(provided<CountingService>(services), first);

  auto sink = std::make_shared<NamedSink>();
  services.provide<EventSink>(sink);
  ASSERT_NE(provided<EventSink>(services), nullptr);
  emit_event(*provided<EventSink>(services), kNoticeClearEvent, NoticeClear{"a-notice"});
  EXPECT_EQ(sink->sent, 1);
  EXPECT_EQ(provided<NamedSink>(services), nullptr);  // found only as the type it was provided as
}

TEST(ServicesTest, ACommandAskingForAMissingServiceAnswersItsKeysStateError) {
  CommandTable table;
  declare_command_using<CountArgs, std::int64_t, const CountingService>(
      table, "count_things", CommandClass::Sync,
      [](const CountingService& counter, const CountArgs& args) { return counter.value + args.n; });
  const CatalogueEntry& count_things = *table.find("count_things");
  Services services;
  for (const char* body : {"{\"n\":3}", "{}"})
    EXPECT_EQ(count_things.body(CommandCall{"count_things", body, {}}, services).json,
              "\"" + state_error_text("counter", "count_things") + "\"")
        << body;
  services.provide<CountingService>(std::make_shared<CountingService>(CountingService{5}));
  EXPECT_EQ(count_things.body(CommandCall{"count_things", "{\"n\":3}", {}}, services).json, "8");
}

}  // namespace
}  // namespace moxel::app
