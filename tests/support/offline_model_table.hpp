// A model table like the built-in one whose addresses are a closed loopback port: a program (or a
// test, or a benchmark) pointed at it finds the models missing at once, as offline, and never
// fetches the real files from their public hosts.
#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

#include "analysis/model_store.hpp"

namespace moxel::test_support {

inline void write_offline_model_table(const std::filesystem::path& table) {
  std::ofstream out(table);
  for (std::string_view version : {analysis::kSearchModelVersion, analysis::kFaceModelVersion})
    for (const auto& file : analysis::builtin_model_files(version))
      out << version << ' ' << file.name << " http://127.0.0.1:1/" << file.name << ' ' << file.size << ' '
          << file.sha256 << '\n';
}

}  // namespace moxel::test_support
