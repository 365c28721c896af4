// For the tests: every service of the state (app/runtime/state_services.hpp) in one record that a
// test fills in as it needs and provides as set-up does, the library last. Each service is the
// record itself seen as that service, so a field a test sets later is what the commands read.
#pragma once

#include <memory>

#include "app/runtime/event_sink.hpp"
#include "app/runtime/recent_writes.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/state_services.hpp"

namespace moxel::app {

struct TestServices : LibraryService,
                      DataFolders,
                      ThumbnailService,
                      ScanService,
                      AnalysisServices,
                      ActivityService,
                      PlatformFacilities,
                      GeoServices {
  // Provided only when set before `provide_state_services`.
  std::shared_ptr<EventSink> events;
  std::shared_ptr<RecentWrites> recent_writes;
  // Shared by copies; the last to go ends the scans these services started, as the program's stop
  // steps end them, so that none runs on past its test into the process's exit.
  std::shared_ptr<void> scans_end;
};

inline void provide_state_services(Services& registry, const std::shared_ptr<const TestServices>& state) {
  registry.provide<DataFolders>(state);
  registry.provide<ThumbnailService>(state);
  registry.provide<ScanService>(state);
  registry.provide<AnalysisServices>(state);
  registry.provide<ActivityService>(state);
  registry.provide<PlatformFacilities>(state);
  registry.provide<GeoServices>(state);
  if (state->recent_writes) registry.provide<RecentWrites>(state->recent_writes);
  if (state->events) registry.provide<EventSink>(state->events);
  registry.provide<LibraryService>(state);
}

// One service of the run as a test looks at it: null until provided.
template <class T>
std::shared_ptr<T> provided(const Services& services) {
  auto found = services_of<T>(services);
  return found ? std::get<0>(*found) : nullptr;
}

}  // namespace moxel::app
