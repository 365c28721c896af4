// SHA-256 over bytes, incrementally or at once, and the lower-case hexadecimal text every
// digest of the program is written in.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace moxel::core {

// Two lower-case hexadecimal digits per byte, in order.
std::string hex_lower(std::span<const unsigned char> bytes);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(const void* data, std::size_t size);
  // The digest as 64 hexadecimal digits; the object is spent afterwards.
  std::string hex();

 private:
  void* context_;  // EVP_MD_CTX, kept out of this header
};

std::string sha256_hex_of_bytes(std::string_view bytes);

}  // namespace moxel::core
