/*
 * Serves accepted sockets on a fixed number of workers, so that a client slow to send its request
 * head ties up none of them. The listener's thread puts each socket in accepted_ and wakes the
 * collector, which polls the waiting sockets until a head is complete and then queues socket and
 * head in ready_. A worker takes the pair and runs the library's request processing over a
 * ConnectionStream, which hands out the bytes already read first. accepted_mutex_ guards the first
 * hand-over; ready_mutex_ guards the second, along with stopping_ and serving_. start_connections
 * makes the wake event the first hand-over relies on.
 */
#include "platform/local_server_connections.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/file_writes.hpp"

namespace moxel::platform::connections {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16 * 1024;
// After a reply that left a body unread, what the client still sends is read and dropped for a
// moment, so that closing does not reset the connection before the client has read the reply.
constexpr auto kLingerLimit = std::chrono::milliseconds(200);
// The time limit bounds a slow sender, this one a fast sender. It is tested before each read of up
// to 4096 bytes, so slightly more may be dropped.
constexpr std::size_t kLingerBytes = 256 * 1024;

// One flag per thread is enough because a request is processed on the worker's own thread;
// serve_connection resets it before each request.
thread_local bool t_close_after_reply = false;

// Gives poll its timeout in whole milliseconds: 2.7 ms left becomes 2, and a passed deadline
// becomes 0, which looks once without waiting. A negative value must not get through, since poll
// would take it as no timeout.
int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Polls one socket; true when the event came before the deadline.
bool wait_socket(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd item{fd, events, 0};
    const int ready = ::poll(&item, 1, milliseconds_until(deadline));
    // An error or hang-up also counts as ready, so callers learn what happened from the recv or
    // send that follows.
    if (ready > 0) return true;
    if (ready == 0) return false;
    // An interrupted poll starts again with the time left to the same deadline, so signals do not
    // lengthen the wait.
    if (errno != EINTR) return false;
  }
}

// Gives up at the first send that would block, even with text left over: the collector calls this
// and must not wait on one client.
void send_all_now(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// A reply for a connection that never got as far as a worker.
void refuse_head(int fd, std::string_view status_line) {
  std::string reply = "HTTP/1.1 ";
  reply += status_line;
  reply += "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  send_all_now(fd, reply);
}

void linger_and_close(core::FileHandle socket) {
  const int fd = socket.fd();
  ::shutdown(fd, SHUT_WR);
  // One deadline covers the whole loop, so a client that keeps sending small pieces cannot extend
  // it. The sending side is already shut down, so the client sees the end of the reply meanwhile.
  const auto deadline = Clock::now() + kLingerLimit;
  std::size_t dropped = 0;
  char sink[4096];
  while (dropped < kLingerBytes && wait_socket(fd, POLLIN, deadline)) {
    const ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (got <= 0) break;
    dropped += static_cast<std::size_t>(got);
  }
}

bool head_complete(const std::string& head) {
  return head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos;
}

// For any other address family the ip becomes empty and the port keeps the caller's value.
void address_of(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
  }
  ip = text;
}

// The library's listener hands each accepted socket to the task queue; ours passes it straight on
// to the server's own hand-over, which never blocks.
class PassOnQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

// The descriptor is only borrowed; the worker keeps the handle and closes it. Until
// set_read_deadline is called the deadline is already past, so a read takes only what has arrived.
ConnectionStream::ConnectionStream(int fd, std::string head, std::chrono::milliseconds write_limit)
    : fd_(fd), buffer_(std::move(head)), deadline_(Clock::now()), write_limit_(write_limit) {}

bool ConnectionStream::wait_for_request(std::chrono::milliseconds idle) {
  // Bytes of a next request may have come in with the previous one; they are no longer in the
  // socket, so polling would miss them.
  if (position_ < buffer_.size()) return true;
  return wait_socket(fd_, POLLIN, Clock::now() + idle);
}

bool ConnectionStream::is_readable() const { return position_ < buffer_.size() || wait_socket(fd_, POLLIN, deadline_); }

bool ConnectionStream::is_writable() const { return wait_socket(fd_, POLLOUT, Clock::now() + write_limit_); }

// Call only when the buffer is used up, since its contents are overwritten. A timeout, an error
// and a closed connection all leave it empty and return false.
bool ConnectionStream::fill() {
  buffer_.resize(kReadChunk);
  position_ = 0;
  for (;;) {
    if (!wait_socket(fd_, POLLIN, deadline_)) break;
    const ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (got > 0) {
      buffer_.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;
  }
  buffer_.clear();
  return false;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  // Returns what is buffered without waiting to fill the request: with 300 bytes left and a size
  // of 2048, the caller gets 300.
  if (position_ >= buffer_.size() && !fill()) return -1;
  const std::size_t n = std::min(size, buffer_.size() - position_);
  std::memcpy(ptr, buffer_.data() + position_, n);
  position_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // The limit starts afresh for each piece, so a slow client that keeps taking data is not cut
    // off. A failure returns -1 even if part was sent.
    if (!wait_socket(fd_, POLLOUT, Clock::now() + write_limit_)) return -1;
    const ssize_t sent = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    done += static_cast<std::size_t>(sent);
  }
  return static_cast<ssize_t>(done);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, ip, port);
}

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits) {
  new_task_queue = [] { return new PassOnQueue(); };
}

GuardedServer::~GuardedServer() { stop_connections(); }

void GuardedServer::close_after_reply() { t_close_after_reply = true; }

core::Status GuardedServer::start_connections() {
  // The library listens with a backlog of five; a burst of connections would be refused.
  const socket_t listening = svr_sock_;
  if (listening != INVALID_SOCKET) ::listen(listening, limits_.listen_backlog);
  // Must exist before the collector starts, which polls it, and before a socket is handed over,
  // which signals it.
  wake_event_ = core::FileHandle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake_event_.fd() < 0) return core::core_error_from_errno(errno);
  MOXEL_ASSIGN_OR_RETURN(collector_,
                         core::WorkerThread::start([this](core::WorkerSignal& signal) { collect_heads(signal); },
                                                   [this] { core::wake_eventfd(wake_event_.fd()); }));
  for (int i = 0; i < limits_.workers; ++i) {
    MOXEL_ASSIGN_OR_RETURN(auto worker, core::WorkerThread::start([this](core::WorkerSignal& signal) { work(signal); },
                                                                  [this] { ready_changed_.notify_all(); }));
    workers_.push_back(std::move(worker));
  }
  return {};
}

void GuardedServer::stop_connections() {
  {
    // Set under the lock so that a worker between testing its wait condition and going to sleep
    // cannot miss the notification below.
    core::MutexLock lock(ready_mutex_);
    stopping_ = true;
    // A worker waiting on its client's next bytes learns at once that there are none.
    for (int fd : serving_) ::shutdown(fd, SHUT_RDWR);
  }
  ready_changed_.notify_all();
  collector_.stop();
  workers_.clear();
  {
    core::MutexLock lock(ready_mutex_);
    ready_.clear();
  }
  {
    core::MutexLock lock(accepted_mutex_);
    accepted_.clear();
  }
  // Goes last, because the collector polls this descriptor and is woken through it when stopped.
  wake_event_ = core::FileHandle();
}

// Despite the name, this only queues the socket and returns; the handle in accepted_ now owns it.
// The socket is queued before the wake so that the collector finds it.
bool GuardedServer::process_and_close_socket(socket_t sock) {
  {
    core::MutexLock lock(accepted_mutex_);
    accepted_.emplace_back(sock);
  }
  core::wake_eventfd(wake_event_.fd());
  return true;
}

void GuardedServer::collect_heads(core::WorkerSignal& signal) {
  std::vector<Waiting> waiting;
  std::vector<pollfd> polled;
  while (!signal.stop_requested()) {
    polled.clear();
    // Entry 0 is the wake event, so waiting[i] matches polled[i + 1]. New sockets join only after
    // the loop below, which keeps the two lists in step.
    polled.push_back({wake_event_.fd(), POLLIN, 0});
    auto next_deadline = Clock::now() + std::chrono::seconds(60);
    for (const auto& item : waiting) {
      polled.push_back({item.socket.fd(), POLLIN, 0});
      next_deadline = std::min(next_deadline, item.deadline);
    }
    const int ready = ::poll(polled.data(), polled.size(), milliseconds_until(next_deadline));
    if (ready < 0 && errno != EINTR) break;
    if (signal.stop_requested()) break;

    std::vector<Waiting> still;
    still.reserve(waiting.size());
    const auto now = Clock::now();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Waiting& item = waiting[i];
      if (ready > 0 && polled[i + 1].revents != 0) {
        char chunk[4096];
        // Never 0, as a head that reaches the limit leaves the list below. Bytes beyond the limit
        // stay in the socket for the worker's stream to read.
        const std::size_t room = std::min(sizeof chunk, limits_.max_head_bytes - item.head.size());
        const ssize_t got = ::recv(item.socket.fd(), chunk, room, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
          item.socket = core::FileHandle();
          continue;
        }
        if (got > 0) item.head.append(chunk, static_cast<std::size_t>(got));
        // Tested before the size, so a head that ends exactly at the limit is still served.
        if (head_complete(item.head)) {
          hand_to_worker(std::move(item.socket), std::move(item.head));
          continue;
        }
        if (item.head.size() >= limits_.max_head_bytes) {
          refuse_head(item.socket.fd(), "431 Request Header Fields Too Large");
          linger_and_close(std::move(item.socket));
          continue;
        }
      }
      // The deadline is set once on arrival and not renewed by incoming bytes, so a client
      // trickling its head still gets the 408.
      if (item.deadline <= now) {
        refuse_head(item.socket.fd(), "408 Request Timeout");
        item.socket = core::FileHandle();
        continue;
      }
      still.push_back(std::move(item));
    }
    waiting.swap(still);

    if (polled[0].revents != 0) {
      // Cleared before the list is taken: a socket queued after the swap signals again, whereas
      // clearing afterwards could wipe out that signal and leave the socket unnoticed.
      core::clear_eventfd(wake_event_.fd());
      std::vector<core::FileHandle> fresh;
      {
        core::MutexLock lock(accepted_mutex_);
        fresh.swap(accepted_);
      }
      for (auto& socket : fresh) waiting.push_back({std::move(socket), {}, Clock::now() + limits_.head_limit});
      // Past the bound the oldest waiting connection goes: a client sends its head at once, so
      // the oldest is the likeliest to be one that never will.
      while (waiting.size() > limits_.max_waiting) waiting.erase(waiting.begin());
    }
  }
}

void GuardedServer::hand_to_worker(core::FileHandle socket, std::string head) {
  {
    core::MutexLock lock(ready_mutex_);
    if (stopping_) return;  // the socket closes here
    ready_.push_back({std::move(socket), std::move(head)});
  }
  ready_changed_.notify_one();
}

void GuardedServer::work(core::WorkerSignal& signal) {
  for (;;) {
    Ready next;
    {
      core::MutexLock lock(ready_mutex_);
      ready_changed_.wait(
          lock, [&]() MOXEL_REQUIRES(ready_mutex_) { return stopping_ || signal.stop_requested() || !ready_.empty(); });
      // Stopping wins over queued work: connections still in ready_ are closed unserved by
      // stop_connections.
      if (stopping_ || signal.stop_requested()) return;
      next = std::move(ready_.front());
      ready_.pop_front();
      serving_.insert(next.socket.fd());
    }
    serve_connection(next.socket.fd(), std::move(next.head));
    {
      core::MutexLock lock(ready_mutex_);
      // Must come before the socket is closed. Otherwise stop_connections could shut down a
      // descriptor number that the system has already given to something else.
      serving_.erase(next.socket.fd());
    }
    linger_and_close(std::move(next.socket));
  }
}

void GuardedServer::serve_connection(int fd, std::string head) {
  ConnectionStream stream(fd, std::move(head), limits_.write_limit);
  for (std::size_t served = 0; served < limits_.keep_alive_requests; ++served) {
    // The first request skips this wait, since its head came with the connection.
    if (served > 0 && !stream.wait_for_request(limits_.keep_alive)) return;
    stream.set_read_deadline(Clock::now() + limits_.request_read_limit);
    bool stopping = false;
    {
      core::MutexLock lock(ready_mutex_);
      stopping = stopping_;
    }
    // Passed to the library so that the reply announces the close. With a limit of 3, served runs
    // 0, 1, 2 and the request at 2 is the last.
    const bool last = stopping || served + 1 == limits_.keep_alive_requests;
    bool connection_closed = false;
    t_close_after_reply = false;
    const bool answered = process_request(stream, last, connection_closed, nullptr);
    if (!answered || connection_closed || last || t_close_after_reply) return;
  }
}

}  // namespace moxel::platform::connections
