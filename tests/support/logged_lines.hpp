// The lines a program writes to the file that holds its standard error, read by tests that wait
// for a point the program reports there.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace moxel::test_support {

// The rest of the last line of `errors` that holds `mark`, after the mark; none when no line does.
inline std::optional<std::string> last_logged(const std::filesystem::path& errors, std::string_view mark) {
  std::ifstream in(errors);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t at = text.rfind(mark);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t from = at + mark.size();
  return text.substr(from, text.find('\n', from) - from);
}

// Waits until a line of `errors` holds `mark`, for at most `limit`; answers the rest of that line.
inline std::optional<std::string> wait_for_logged(const std::filesystem::path& errors, std::string_view mark,
                                                  std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto rest = last_logged(errors, mark)) return rest;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace moxel::test_support
