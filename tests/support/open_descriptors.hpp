// Counting the descriptors this process holds: a failing path that leaves the count higher than it
// found it kept a descriptor open.
#pragma once

#include <cstddef>
#include <filesystem>

namespace moxel::test_support {

inline std::size_t open_descriptor_count() {
  std::size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

}  // namespace moxel::test_support
