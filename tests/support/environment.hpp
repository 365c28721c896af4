#pragma once
// The test process's environment, which the code under test reads.

#include <cstdlib>

namespace moxel::test_support {

// Sets `name` to `value`, or with nullptr removes it. glibc's setenv and unsetenv are unsafe beside
// a thread that reads the environment; a test sets it while none of its threads runs, which
// concurrency-mt-unsafe cannot see.
inline void set_environment(const char* name, const char* value) {
  if (value) ::setenv(name, value, 1);  // NOLINT(concurrency-mt-unsafe): see above
  else ::unsetenv(name);                // NOLINT(concurrency-mt-unsafe): see above
}

}  // namespace moxel::test_support
