// The registry of the run's services: a service is found as the type it was provided as, the first
// one provided stands, and a command that asks for one not yet there answers the state error under
// that service's own key.
#include "app/runtime/services.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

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

// The users that are no command are handed the services they name where they are made, as a
// command is: a callable made before set-up does nothing until they are all there, and a command
// that reads its call itself answers the state error of the first one missing.
TEST(ServicesTest, AUserThatIsNoCommandIsHandedTheServicesItNames) {
  Services services;
  std::vector<std::int64_t> seen;
  auto count = once_provided<const CountingService, EventSink>(
      services, [&](const CountingService& counter, EventSink&, std::int64_t n) { seen.push_back(counter.value + n); });
  count(std::int64_t{1});
  services.provide<CountingService>(std::make_shared<CountingService>(CountingService{10}));
  count(std::int64_t{2});
  EXPECT_TRUE(seen.empty());
  services.provide<EventSink>(std::make_shared<NamedSink>());
  count(std::int64_t{3});
  EXPECT_EQ(seen, (std::vector<std::int64_t>{13}));

  CommandTable table;
  declare_call_reading_command_using<NoArguments, std::string, Shell<const CountingService>>(
      table, "echo_body", CommandClass::Sync, [](const CountingService&, const CommandCall& call) {
        return CommandAnswer::result(nlohmann::json(call.body).dump());
      });
  const CatalogueEntry& echo = *table.find("echo_body");
  EXPECT_FALSE(echo.reads_state);
  const Services none;
  EXPECT_EQ(echo.body(CommandCall{"echo_body", "[1]", {}}, none).json,
            "\"" + state_error_text("counter", "echo_body") + "\"");
  // The body reads the call as it came: no argument reading refuses it first.
  for (const char* body : {"[1]", "not json", "{\"x\":1}"})
    EXPECT_EQ(echo.body(CommandCall{"echo_body", body, {}}, services).json, nlohmann::json(body).dump()) << body;
}

// An event is made from its declared kind and a payload of the kind's type, never from a text.
static_assert(std::is_constructible_v<WrittenEvent, EventKind<NoticeClear>, NoticeClear>);
static_assert(!std::is_constructible_v<WrittenEvent, EventKind<NoticeClear>, std::string>);
static_assert(!std::is_constructible_v<WrittenEvent, EventKind<NoticeClear>, const char*>);
static_assert(!std::is_constructible_v<WrittenEvent, EventKind<NoticeClear>, NoticePayload>);

TEST(ServicesTest, AWrittenEventCarriesItsPayloadInItsRecordsForm) {
  const WrittenEvent clear(kNoticeClearEvent, NoticeClear{"a-notice"});
  EXPECT_EQ(clear.name(), "notice-clear");
  EXPECT_EQ(clear.json_payload(), R"({"key":"a-notice"})");
  EXPECT_EQ(WrittenEvent(EventKind<void>{"scan-done"}).json_payload(), "null");
}

}  // namespace
}  // namespace moxel::app
