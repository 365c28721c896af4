// One ordinary instance per data folder: a lock file held for the life of the process, and a Unix
// socket beside it through which a later start asks the running one to raise its window, or for
// the address it serves (the socket, mode 0600, lies in a folder only its user can enter).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/core_error.hpp"
#include "core/files.hpp"
#include "core/worker_thread.hpp"

namespace moxel::platform {

// A lock file held (flock) for the life of the handle, with a line of text for whoever finds it held.
class HeldLock {
 public:
  explicit HeldLock(core::FileHandle file) : file_(std::move(file)) {}
  int fd() const { return file_.fd(); }
  // Replaces the file's text with `note`.
  core::Status write_note(const std::string& note);

 private:
  core::FileHandle file_;
};

// Takes the lock file `path` (made 0600 when missing, never through a link). Gives the held lock,
// or null when another process holds it; anything but a regular file in its place (a link, a
// folder, a FIFO) is `Unsupported`.
core::Result<std::unique_ptr<HeldLock>> take_lock(const std::filesystem::path& path);
// The note the holder of `path` wrote; none when there is none or it cannot be read.
std::optional<std::string> read_lock_note(const std::filesystem::path& path);

class InstanceGuard {
 public:
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Listens on the socket; `on_raise` runs on the listener's thread for each request to raise, and
  // `address` gives the answer to a request for the address.
  core::Status listen_for_raise(std::function<void()> on_raise, std::function<std::string()> address = {});
  // Ends the listener and waits for it; the lock stays held until the guard goes.
  void stop_listening() { listener_.stop(); }

 private:
  friend core::Result<std::unique_ptr<InstanceGuard>> claim_instance(const std::filesystem::path&, const std::string&);
  InstanceGuard(std::unique_ptr<HeldLock> lock, std::filesystem::path socket_path);
  void serve(const std::function<void()>& on_raise, const std::function<std::string()>& address);

  std::unique_ptr<HeldLock> lock_;
  core::FileHandle listen_socket_;
  core::FileHandle stop_event_;  // an eventfd that ends the listener
  std::filesystem::path socket_path_;
  core::WorkerThread listener_;
};

// Takes the lock `folder/name` (the socket is `folder/name.sock`). Gives the guard, or null when
// another process holds the lock.
core::Result<std::unique_ptr<InstanceGuard>> claim_instance(const std::filesystem::path& folder,
                                                            const std::string& name);

// Asks the holder of `folder/name` to raise its window. False when nobody answered.
bool ask_running_instance_to_raise(const std::filesystem::path& folder, const std::string& name);

// Asks the holder of `folder/name` for the address it serves. None when nobody answered.
std::optional<std::string> ask_running_instance_address(const std::filesystem::path& folder, const std::string& name);

// Why `folder` is not private to this user (not a folder of its own, or open to others); none
// when it is: a folder of this user, no link, that nobody else may enter.
std::optional<std::string> not_private_folder(const std::filesystem::path& folder);

// A private folder for the lock: $XDG_RUNTIME_DIR when it names a folder private to this user, else
// `fallback`, made with mode 0700 when missing (a runtime folder that is not private is logged).
core::Result<std::filesystem::path> runtime_folder(const std::filesystem::path& fallback);

}  // namespace moxel::platform
