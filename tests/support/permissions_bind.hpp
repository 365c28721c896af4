// Root, and any program holding CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH, reads and lists a folder
// whatever its permissions say. A test of what an unreadable folder does lays those two
// capabilities down while this object lives, so it means the same run as root (as CI runs it) as
// run by a user. Capabilities belong to a thread: the calling thread loses them, and so do the
// threads it starts meanwhile; threads started before keep theirs. They stay in the permitted set,
// so they are taken up again at the end.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <string>

namespace moxel::test_support {

class PermissionsBind {
 public:
  PermissionsBind() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) {
      why_ = std::string("the capabilities cannot be read: ") + std::generic_category().message(errno);
      return;
    }
    __user_cap_data_struct bound[_LINUX_CAPABILITY_U32S_3];
    std::memcpy(bound, saved_, sizeof bound);
    bound[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    if (::syscall(SYS_capset, &header_, bound) != 0) {
      why_ = std::string("the capabilities cannot be laid down: ") + std::generic_category().message(errno);
      return;
    }
    bound_ = true;
  }
  PermissionsBind(const PermissionsBind&) = delete;
  PermissionsBind& operator=(const PermissionsBind&) = delete;
  ~PermissionsBind() {
    if (bound_) (void)::syscall(SYS_capset, &header_, saved_);
  }

  bool bound() const { return bound_; }
  const std::string& why_not() const { return why_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3]{};
  bool bound_ = false;
  std::string why_;
};

}  // namespace moxel::test_support
