// Small non-cryptographic hashes used to name files and guards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace moxel::core {

// FNV-1a, 64 bits (offset basis 0xcbf29ce484222325, prime 0x100000001b3).
std::uint64_t fnv1a_64(std::string_view bytes);
// 16 lower-case hexadecimal digits with leading zeros.
std::string hex16(std::uint64_t value);

}  // namespace moxel::core
