// The page faults of the calling thread, for the tests that check a worker's memory is reused, and
// whether the sanitizers replace the allocator those tests measure.
#pragma once

#include <sys/resource.h>

namespace moxel::test_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

inline long faults_of_this_thread() {
  struct rusage usage {};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

}  // namespace moxel::test_support
