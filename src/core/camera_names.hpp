// Tidy display names and vendors for the camera texts that files carry
// ("NIKON CORPORATION NIKON D750" shows as "Nikon D750", vendor "Nikon").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace moxel::core {

// Empty when the raw text holds nothing but white space, underscores and company words.
std::string normalize_camera_name(std::string_view raw);
std::optional<std::string> camera_vendor_of(std::string_view name);
// The vendor of a raw camera text: its display name's, else the raw text's own. A model written
// alone with its maker's prefix ("ILCE-6000") shows as "Ilce 6000", which no vendor's prefix
// matches any more.
std::optional<std::string> camera_vendor_of_raw(std::string_view raw);

}  // namespace moxel::core
