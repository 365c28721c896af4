// How the loopback server holds its connections. A new connection waits on one thread, which does
// nothing but collect its request head, until the head is complete; only then does a worker take
// it. So a client that trickles its headers, or never sends them, holds no worker, and every
// request a worker reads has a deadline for its headers and body.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <set>
#include <string>
#include <vector>

#include "core/held_mutex.hpp"
#include "core/core_error.hpp"
#include "core/files.hpp"
#include "core/worker_thread.hpp"

namespace moxel::platform::connections {

struct ConnectionLimits {
  std::chrono::milliseconds head_limit{5000};           // a new connection's first request head
  std::chrono::milliseconds request_read_limit{10000};  // the rest of a request, or a later request whole
  std::chrono::milliseconds keep_alive{2000};           // an idle kept-alive connection
  std::chrono::milliseconds write_limit{5000};          // a client that takes no bytes
  std::size_t max_head_bytes = 16 * 1024;
  std::size_t max_waiting = 512;  // connections still sending their head; the oldest goes first
  std::size_t keep_alive_requests = 1000;
  int workers = 64;
  int listen_backlog = 512;
};

// The socket side of one connection: reads are served from what the head collector already read,
// then from the socket, each before the request's deadline; writes give up after the write limit.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, std::string head, std::chrono::milliseconds write_limit);

  void set_read_deadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }
  // Waits up to `idle` for the first byte of another request.
  bool wait_for_request(std::chrono::milliseconds idle);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

 private:
  bool fill();

  int fd_;
  std::string buffer_;
  std::size_t position_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds write_limit_;
};

// The http server with connection handling of our own: `process_and_close_socket` is where the
// library hands over each accepted socket.
class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ConnectionLimits limits);
  ~GuardedServer() override;

  // After the bind: widens the listen backlog and starts the head collector and the workers.
  core::Status start_connections();
  // Ends every connection and joins the threads; the listener must have ended first.
  void stop_connections();

  // Called from a handler: the connection ends after this reply (its body was left unread).
  static void close_after_reply();

 private:
  bool process_and_close_socket(socket_t sock) override;
  void collect_heads(core::WorkerSignal& signal);
  void work(core::WorkerSignal& signal);
  void serve_connection(int fd, std::string head);
  void hand_to_worker(core::FileHandle socket, std::string head);

  struct Waiting {
    core::FileHandle socket;
    std::string head;
    std::chrono::steady_clock::time_point deadline;
  };
  struct Ready {
    core::FileHandle socket;
    std::string head;
  };

  const ConnectionLimits limits_;
  core::FileHandle wake_event_;  // an eventfd that wakes the head collector

  core::HeldMutex accepted_mutex_;
  std::vector<core::FileHandle> accepted_ MOXEL_GUARDED_BY(accepted_mutex_);  // sockets the collector has not taken yet

  core::HeldMutex ready_mutex_;
  std::condition_variable_any ready_changed_;
  std::deque<Ready> ready_ MOXEL_GUARDED_BY(ready_mutex_);
  std::set<int> serving_ MOXEL_GUARDED_BY(ready_mutex_);  // the sockets workers are serving, which their workers own
  bool stopping_ MOXEL_GUARDED_BY(ready_mutex_) = false;

  core::WorkerThread collector_;
  std::vector<core::WorkerThread> workers_;
};

}  // namespace moxel::platform::connections
