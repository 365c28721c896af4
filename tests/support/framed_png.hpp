#pragma once

#include <string>
#include <string_view>

namespace moxel::testing {

// Bytes framed as a whole PNG, the signature first and the closing IEND chunk last, which is all the
// tile cache checks of a tile before it keeps or serves one.
inline std::string framed_png(std::string_view middle) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += middle;
  png.append("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  return png;
}

}  // namespace moxel::testing
