// A folder that never answers: a FUSE mount whose server reads no request, as a network share
// that has gone to sleep or a hung user-space file system looks to whoever touches it. Every
// look at the folder blocks until the mount is ended, which closes the connection: the blocked
// looks then fail at once, so no thread stays hung past the test. Needs /dev/fuse and the right to
// mount (root); `mounted()` says whether it could be made.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace moxel::test_support {

class HangingMount {
 public:
  explicit HangingMount(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
      why_ = "/dev/fuse cannot be opened";
      return;
    }
    const std::string options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("moxel-hang", folder_.c_str(), "fuse.moxel-hang", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_ = "a FUSE file system cannot be mounted here";
      ::close(fd_);
      fd_ = -1;
      return;
    }
    mounted_ = true;
  }
  HangingMount(const HangingMount&) = delete;
  HangingMount& operator=(const HangingMount&) = delete;
  ~HangingMount() { end(); }

  // Closing the device aborts the connection: whoever is blocked on the folder gets an error.
  void end() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  int fd_ = -1;
  bool mounted_ = false;
  std::string why_;
};

// A folder probe's look that touches the path itself, and so blocks on a folder that never
// answers: "missing" when its metadata cannot be read, else "ok".
inline std::string looked_at_state(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? "ok" : "missing";
}

}  // namespace moxel::test_support
