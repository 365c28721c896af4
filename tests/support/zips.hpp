// Zip files made by Python's zipfile, which stores any name as given (a bad CRC too), so that a
// test can make the odd archives a user's files may be.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/made_once.hpp"

namespace moxel::test_support {

enum class ZipCompression { Stored, Deflated };

// Writes `zip` with the entries that `entries_python` adds to `z`, the open ZipFile (os, sys and
// zlib are imported; `arguments` are sys.argv[2] on). True when Python made it.
inline bool make_zip(const std::filesystem::path& zip, std::string_view entries_python,
                     const std::vector<std::string>& arguments = {},
                     ZipCompression compression = ZipCompression::Stored) {
  std::string script = "import os, sys, zipfile, zlib\nz = zipfile.ZipFile(sys.argv[1], 'w'";
  if (compression == ZipCompression::Deflated) script += ", zipfile.ZIP_DEFLATED";
  script += ")\n";
  script += entries_python;
  script += "z.close()\n";
  std::vector<std::string> argv = {"python3", "-c", script, zip.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_tool(argv) && std::filesystem::exists(zip);
}

// Zips the files of `folder` (no folders inside) into `zip`, each under its own name.
inline bool zip_folder(const std::filesystem::path& folder, const std::filesystem::path& zip) {
  return make_zip(zip, "for n in sorted(os.listdir(sys.argv[2])): z.write(os.path.join(sys.argv[2], n), n)\n",
                  {folder.string()});
}

}  // namespace moxel::test_support
