// The scan of a library folder that is a cloud drive ("cloud://" and the drive's id): the drive
// lists its items instead of a folder walk, each is stored with the date rules, and the folder's
// items the drive no longer lists are marked missing. Its outcome is a folder scan's, so the scan
// thread treats both alike.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/cloud_refs.hpp"
#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/scan/folder_scanner.hpp"
#include "index/scan/scan_events.hpp"

namespace moxel::index {

inline constexpr std::uint64_t kCloudProgressEvery = 100;

// A stopped scan marks nothing missing: the items the walk did not come to may still be there.
core::Result<FolderScan> scan_cloud_drive_folder(const LibraryDb& db, std::int64_t folder_id,
                                                 const std::shared_ptr<core::CloudDrive>& drive,
                                                 const std::atomic<bool>& stop, ScanEvents* events);

}  // namespace moxel::index
