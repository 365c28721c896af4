// A second place a folder is bound at, as a bind mount gives it: the same device and inode under
// another name, which a link does not give. Mounting needs the right to mount (root, as CI runs
// the tests); a test without it leaves its bind-mount cases out by `made()`. Undone however the
// test ends, so no mount outlives its temporary folder.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <utility>

namespace moxel::test_support {

class BindMount {
 public:
  // `read_only`: nothing can be written below `at` (EROFS), as on a read-only medium.
  BindMount(const std::filesystem::path& from, std::filesystem::path at, bool read_only = false) : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    made_ = ::mount(from.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (made_ && read_only && ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::umount2(at_.c_str(), MNT_DETACH);
      made_ = false;
    }
  }
  ~BindMount() {
    if (made_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

  bool made() const { return made_; }
  const std::filesystem::path& at() const { return at_; }

 private:
  std::filesystem::path at_;
  bool made_ = false;
};

}  // namespace moxel::test_support
