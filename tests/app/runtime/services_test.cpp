// The registry of the run's services: a service is found as the type it was provided as, the first
// one provided stands, and a command that asks for one not yet there answers the state error under
// that service's own key.
#include "app/runtime/services.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/runtime/command_input.hpp"
#include "app/runtime/event_sink.hpp"

namespace moxel::app {
namespace {

struct CountingService {
  static constexpr std::string_view kServiceKey = "counter";
  int value = 0;
};

class NamedSink final : public EventSink {
 public:
  void emit(std::string_view, const std::string&) override { ++sent; }
  int sent = 0;
};

TEST(ServicesTest, AServiceIsFoundAsTheTypeItWasProvidedAsAndTheFirstStands) {
  Services services;
  EXPECT_EQ(services.find<CountingService>(), nullptr);
  auto first = std::make_shared<CountingService>(CountingService{1});
  services.provide<CountingService>(first);
  services.provide<CountingService>(std::make_shared<CountingService>(CountingService{2}));
  ASSERT_NE(services.find<CountingService>(), nullptr);
  EXPECT_EQ(services.find<const CountingService>()->value, 1);
  services.provide<CountingService>(std::shared_ptr<CountingService>());
  EXPECT_EQ(services.find<CountingService>(), first);

  auto sink = std::make_shared<NamedSink>();
  services.provide<EventSink>(sink);
  ASSERT_NE(services.find<EventSink>(), nullptr);
  services.find<EventSink>()->emit("activity", "{}");
  EXPECT_EQ(sink->sent, 1);
  EXPECT_EQ(services.find<NamedSink>(), nullptr);  // found only as the type it was provided as
}

TEST(ServicesTest, ACommandAskingForAMissingServiceAnswersItsKeysStateError) {
  Services services;
  const CommandCall call{"count_things", "{\"n\":3}", {}};
  {
    CommandInput in(call, services);
    EXPECT_EQ(in.service<CountingService>(), nullptr);
    std::int64_t n = 0;
    in.required("n", n);
    ASSERT_TRUE(in.failed());
    EXPECT_EQ(in.failure().json, "\"" + state_error_text("counter", "count_things") + "\"");
  }
  services.provide<CountingService>(std::make_shared<CountingService>(CountingService{5}));
  CommandInput in(call, services);
  auto counter = in.service<CountingService>();
  std::int64_t n = 0;
  in.required("n", n);
  ASSERT_FALSE(in.failed());
  EXPECT_EQ(counter->value + n, 8);
}

}  // namespace
}  // namespace moxel::app
