#include "support/raw_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace support {
namespace {

// ASCII only: adding 32 maps A-Z to a-z, and every other byte stays as it is.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  return text;
}

// Lowercasing makes the header name match in any case. The leading CRLF in the search text means
// the request line can never match. 17 is the length of that text, so "\r\ncontent-length: 5"
// leaves " 5", which strtoull reads as 5. A missing or non-numeric value gives 0.
std::size_t contentLength(const std::string& head) {
  std::string lower = lowerCase(head);
  std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
}

// The head up to and including the blank line, then the body its Content-Length announces;
// whatever arrived when the peer stops sending early.
std::string readRequest(int fd) {
  std::string data;
  // npos until the blank line is seen; then the total length to read.
  std::size_t wanted = std::string::npos;
  char buffer[4096];
  while (wanted == std::string::npos || data.size() < wanted) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // Interrupted reads are retried; a clean close or any other error stops reading early.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    if (wanted == std::string::npos) {
      std::size_t end = data.find("\r\n\r\n");
      // With the blank line at offset 40 and a body length of 5, wanted is 40+4+5 = 49. The
      // substring keeps the last header's CRLF so the search can match it. Bytes past wanted that
      // came in the same recv stay in the result.
      if (end != std::string::npos) wanted = end + 4 + contentLength(data.substr(0, end + 2));
    }
  }
  return data;
}

// The second word of the request line: the path and the query.
std::string requestTarget(const std::string& request) {
  // For "GET /a?b HTTP/1.1" this gives "/a?b". Without a space it gives an empty target, which
  // matches only an empty route text.
  const std::size_t from = request.find(' ');
  if (from == std::string::npos) return "";
  const std::size_t to = request.find_first_of(" \r\n", from + 1);
  return request.substr(from + 1, to == std::string::npos ? std::string::npos : to - from - 1);
}

// Loops over partial sends. MSG_NOSIGNAL makes a closed peer return an error instead of raising
// SIGPIPE. Returns false on the first failure.
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

RawAction RawAction::writeAndClose(std::string bytes) {
  return {Kind::WriteAndClose, std::move(bytes), std::chrono::milliseconds(0), true, ""};
}
RawAction RawAction::trickle(std::string bytes, std::chrono::milliseconds interval) {
  return {Kind::Trickle, std::move(bytes), interval, true, ""};
}
RawAction RawAction::writeAndHold(std::string bytes) {
  return {Kind::WriteAndHold, std::move(bytes), std::chrono::milliseconds(0), true, ""};
}
RawAction RawAction::silent() { return {Kind::Silent, "", std::chrono::milliseconds(0), true, ""}; }
RawAction RawAction::reset() { return {Kind::Reset, "", std::chrono::milliseconds(0), true, ""}; }
RawAction RawAction::endless(std::string bytes, std::string repeat,
                             std::chrono::milliseconds interval) {
  return {Kind::Endless, std::move(bytes), interval, true, std::move(repeat)};
}

// The reason phrase is known only for 200 and 404. Content-Length is added unless the caller gave
// one in any letter case, and Connection: close is always appended.
std::string httpReply(int status, const std::string& body,
                      const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Status";
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  bool hasLength = false;
  for (const auto& [name, value] : headers) {
    text += name + ": " + value + "\r\n";
    hasLength = hasLength || lowerCase(name) == "content-length";
  }
  if (!hasLength) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Connection: close\r\n\r\n" + body;
  return text;
}

struct RawServer::Impl {
  int listenFd = -1;
  int port = -1;
  std::thread acceptor;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  // The default action, copied into each worker when its connection is accepted.
  RawAction action;
  // Tried in the order added; the first match wins.
  std::vector<std::pair<std::string, RawAction>> routes;
  // Accepted connections since start; never decreases.
  int connections = 0;
  std::vector<std::string> requests;
  std::set<int> open;  // connections still held, so that stopping can end them
  // Started one per connection and joined only by the destructor, so it grows for the server's
  // lifetime.
  std::vector<std::thread> workers;

  void acceptLoop();
  void handle(int fd, RawAction act);
};

void RawServer::Impl::acceptLoop() {
  for (;;) {
    // Not inherited by programs that tests start, so closing here really ends the connection.
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    // Locked after accept, so a socket accepted after the destructor's shutdown pass is closed
    // here instead of being left open and unseen.
    std::lock_guard lock(mutex);
    if (stopping) {
      if (fd >= 0) close(fd);
      return;
    }
    if (fd < 0) {
      // Transient accept errors are retried; any other error ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ++connections;
    open.insert(fd);
    // The action is copied under the lock, so setAction affects only connections accepted after
    // it.
    workers.emplace_back(&Impl::handle, this, fd, action);
  }
}

void RawServer::Impl::handle(int fd, RawAction act) {
  if (act.afterRequest) {
    std::string request = readRequest(fd);
    const std::string target = requestTarget(request);
    // The lock covers both reading routes and appending the request, since route() and requests()
    // may run at the same time.
    std::lock_guard lock(mutex);
    for (const auto& [part, routed] : routes) {
      if (target.find(part) != std::string::npos) {
        act = routed;
        break;
      }
    }
    requests.push_back(std::move(request));
  }
  auto holdUntilStopped = [this] {
    std::unique_lock lock(mutex);
    // Returns only once the destructor has set stopping and notified.
    wake.wait(lock, [this] { return stopping; });
  };
  switch (act.kind) {
    case RawAction::Kind::WriteAndClose:
      sendAll(fd, act.bytes.data(), act.bytes.size());
      break;
    case RawAction::Kind::Trickle:
      for (char c : act.bytes) {
        if (!sendAll(fd, &c, 1)) break;
        std::unique_lock lock(mutex);
        // wait_for returns true when stopping is set, which ends the trickle early instead of
        // waiting out the interval.
        if (wake.wait_for(lock, act.interval, [this] { return stopping; })) break;
      }
      break;
    case RawAction::Kind::WriteAndHold:
      sendAll(fd, act.bytes.data(), act.bytes.size());
      holdUntilStopped();
      break;
    case RawAction::Kind::Silent:
      holdUntilStopped();
      break;
    case RawAction::Kind::Endless:
      if (!sendAll(fd, act.bytes.data(), act.bytes.size())) break;
      // Repeats until a send fails, for example after the client closes, or until stopping is set.
      while (sendAll(fd, act.repeat.data(), act.repeat.size())) {
        std::unique_lock lock(mutex);
        if (wake.wait_for(lock, act.interval, [this] { return stopping; })) break;
      }
      break;
    // Sends nothing; the zero linger applies at the close below.
    case RawAction::Kind::Reset: {
      // Closing with a zero linger time sends RST instead of FIN.
      linger abort{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      break;
    }
  }
  // Under the lock, so that stopping never shuts down a number that was closed and reused.
  std::lock_guard lock(mutex);
  open.erase(fd);
  close(fd);
}

// Binding to port 0 lets the system pick a free port, which getsockname reads back. Failure closes
// the socket and throws.
RawServer::RawServer(RawAction action) : impl_(std::make_unique<Impl>()) {
  impl_->action = std::move(action);
  impl_->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl_->listenFd < 0) throw std::runtime_error("raw server: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(impl_->listenFd, 64) != 0 ||
      getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(impl_->listenFd);
    throw std::runtime_error("raw server: cannot listen on 127.0.0.1");
  }
  impl_->port = ntohs(address.sin_port);
  // The acceptor starts only after port is set, so port() never needs the lock.
  impl_->acceptor = std::thread(&Impl::acceptLoop, impl_.get());
}

// The order matters: set stopping and shut sockets down under the lock, wake waiters, join the
// acceptor so no new workers appear, join the workers, then close the listener.
RawServer::~RawServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // Wakes accept() (it fails with EINVAL) and every read or write on a held connection.
    shutdown(impl_->listenFd, SHUT_RDWR);
    for (int fd : impl_->open) shutdown(fd, SHUT_RDWR);
  }
  impl_->wake.notify_all();
  impl_->acceptor.join();
  for (auto& worker : impl_->workers) worker.join();
  close(impl_->listenFd);
}

std::string RawServer::server() const { return "http://127.0.0.1:" + std::to_string(port()); }

int RawServer::port() const { return impl_->port; }

// Only connections accepted afterwards use the new action.
void RawServer::setAction(RawAction action) {
  std::lock_guard lock(impl_->mutex);
  impl_->action = std::move(action);
}

// Appended after existing routes, so an earlier route wins on overlapping text.
void RawServer::route(std::string targetPart, RawAction action) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.emplace_back(std::move(targetPart), std::move(action));
}

int RawServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

// Returns a copy taken under the lock, so callers can read it while workers keep appending.
std::vector<std::string> RawServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace support
