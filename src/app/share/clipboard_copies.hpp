// Library items put on the clipboard in one of four forms: "photo" (the files, and the picture
// itself when it is one photo on this computer), "files", "image" (the one picture only) and
// "paths" (the full paths as text, one a line).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/runtime/state_services.hpp"
#include "core/core_error.hpp"

namespace moxel::platform {
class Clipboard;
}  // namespace moxel::platform

namespace moxel::app {

// How the items go on the clipboard; the page's words, case counting.
enum class ClipboardForm : std::uint8_t { Photo, Files, Image, Paths };  // "photo", "files", "image", "paths"
std::span<const std::string_view> json_variants(ClipboardForm);
std::string_view json_refusal(ClipboardForm);

// The clipboard the items go on, which set-up provides.
struct ClipboardService {
  static constexpr std::string_view kServiceKey = "clipboard";
  std::shared_ptr<platform::Clipboard> clipboard;
};

// The number of items placed; every failure is an Invalid error holding the sentence.
core::Result<std::uint64_t> copy_items_to_clipboard(const index::LibraryDb& db, platform::Clipboard& clipboard,
                                                    const std::vector<std::int64_t>& ids, ClipboardForm form);

}  // namespace moxel::app
