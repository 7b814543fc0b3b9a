#include "server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace demo {
namespace {

// An idle connection is kept this long, as a web server in front of a judge keeps it.
constexpr int kKeepAliveSeconds = 60;
// A request or a reply that makes no progress for this long is given up.
constexpr int kStallMs = 5000;

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
constexpr int kSendFlags = MSG_DONTWAIT;
#endif

// One accepted connection as cpp-httplib reads and writes it. Every wait also watches the
// server's stop pipe, so that no connection holds up a stop: an idle one is closed, and a
// request that is still arriving is dropped.
class Connection final : public httplib::Stream {
 public:
  Connection(int sock, int stopFd) : sock_(sock), stopFd_(stopFd) {}

  // Until the next request begins to arrive; false when the client has been quiet for the
  // keep-alive time or the server stops.
  bool awaitRequest() const { return begin_ < end_ || waitFor(POLLIN, kKeepAliveSeconds * 1000); }

  bool is_readable() const override { return begin_ < end_ || waitFor(POLLIN, kStallMs); }
  bool is_writable() const override { return waitFor(POLLOUT, kStallMs); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      if (!waitFor(POLLIN, kStallMs)) return -1;
      ssize_t n;
      do {
        n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      const ssize_t n = ::send(sock_, ptr, size, kSendFlags);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!waitFor(POLLOUT, kStallMs)) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(::getsockname, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  // Whether the socket is ready for `events` within the time; false on a stop, unless it is
  // ready already.
  bool waitFor(short events, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      std::array<pollfd, 2> fds{{{sock_, events, 0}, {stopFd_, POLLIN, 0}}};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      const int ready =
          ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(0, left.count())));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      // Errors and hang-ups are for the read or write that follows to report.
      return fds[0].revents != 0;
    }
  }

  template <class Name>
  void address(Name name, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    if (name(sock_, reinterpret_cast<sockaddr*>(&a), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
      ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }

  int sock_;
  int stopFd_;
  // Requests are read line by line, a byte at a time; this keeps that to one call per packet.
  std::array<char, 16384> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

void answer(Judge& judge, const httplib::Request& in, std::string body, httplib::Response& out) {
  Request request;
  request.method = in.method;
  const std::size_t mark = in.target.find('?');
  request.path = in.target.substr(0, mark);
  if (mark != std::string::npos) request.query = in.target.substr(mark + 1);
  request.body = std::move(body);
  request.cookie = in.get_header_value("Cookie");
  request.peer = in.remote_addr;
  const Reply reply = judge.handle(request);
  out.status = reply.status;
  for (const std::string& cookie : reply.setCookies) out.headers.emplace("Set-Cookie", cookie);
  out.set_content(reply.body, reply.contentType);
}

}  // namespace

// cpp-httplib's server with the connections handled here: its own loop lets an idle
// keep-alive connection run out its time before a stop completes, and sets no TCP_NODELAY
// on accepted sockets.
class Server::Http final : public httplib::Server {
 public:
  Http(int stopFd, const std::atomic<bool>& stopping, std::function<void(int)> accepted)
      : stopFd_(stopFd), stopping_(stopping), accepted_(std::move(accepted)) {
    // What the replies' Keep-Alive header announces.
    set_keep_alive_max_count(kKeepAliveRequests);
    set_keep_alive_timeout(kKeepAliveSeconds);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    // A reply goes out in two writes, head and body; without this the body waits for the
    // client's delayed acknowledgement of the head, some 40 ms on every exchange.
    int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (accepted_) accepted_(sock);
    Connection connection(sock, stopFd_);
    bool ok = true;
    for (std::size_t n = 1; n <= kKeepAliveRequests && !stopping_ && connection.awaitRequest();
         ++n) {
      bool closed = false;
      ok = process_request(connection, n == kKeepAliveRequests, closed, nullptr);
      if (!ok || closed) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }

  int stopFd_;
  const std::atomic<bool>& stopping_;
  std::function<void(int)> accepted_;
};

Server::Server(Judge& judge, Options options) : port_(options.port) {
  if (::pipe(stopPipe_) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  for (int fd : stopPipe_) {
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  http_ = std::make_unique<Http>(stopPipe_[0], stopping_, std::move(options.accepted));
  Http& http = *http_;
  // Bodies over the limit are read and dropped, which keeps the connection in step.
  http.set_payload_max_length(kMaxBody);
  // Not cpp-httplib's default SO_REUSEPORT, which would let a second judge share a port given
  // by --port; and not inherited by programs started meanwhile.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  http.Get(".*", [&judge](const httplib::Request& in, httplib::Response& out) {
    answer(judge, in, {}, out);
  });
  // Read through a content reader: cpp-httplib's own reading refuses form bodies over 8 KiB.
  http.Post(".*", [&judge](const httplib::Request& in, httplib::Response& out,
                           const httplib::ContentReader& read) {
    std::string body;
    bool tooLarge = false;
    const bool complete = read([&](const char* data, std::size_t length) {
      // A body sent without a length is read to its end all the same.
      tooLarge = tooLarge || body.size() + length > kMaxBody;
      if (!tooLarge) body.append(data, length);
      return true;
    });
    if (tooLarge || out.status == 413) {
      Reply refused = refusal("the request is <b>too large</b> (more than " +
                              std::to_string(kMaxBody) + " bytes)");
      out.status = 413;
      out.set_content(refused.body, refused.contentType);
    } else if (!complete) {
      Reply refused = refusal("the request was <b>cut short</b>");
      out.status = 400;
      out.set_content(refused.body, refused.contentType);
    } else {
      answer(judge, in, std::move(body), out);
    }
  });
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& out, std::exception_ptr) {
        Reply refused = refusal("the judge had a <b>problem</b>");
        out.status = 500;
        out.set_content(refused.body, refused.contentType);
      });
}

Server::~Server() {
  stop();
  if (thread_.joinable()) thread_.join();
  for (int fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
  }
}

int Server::bind() {
  if (stopPipe_[0] < 0) return -1;
  if (port_ == 0) {
    port_ = http_->bind_to_any_port("127.0.0.1");
  } else if (!http_->bind_to_port("127.0.0.1", port_)) {
    port_ = -1;
  }
  return port_;
}

bool Server::serve() {
  serving_ = true;
  const bool ok = stopping_ || http_->listen_after_bind();
  served_ = true;
  return ok || stopping_;
}

void Server::start() {
  thread_ = std::thread([this] { serve(); });
}

void Server::stop() {
  if (stopping_.exchange(true)) return;
  // Never read, so it wakes every wait of every connection from now on.
  const char byte = 0;
  if (::write(stopPipe_[1], &byte, 1) < 0) {
    // Cannot happen with an empty pipe; the connections then end at their own pace.
  }
  // serve() looks at stopping_ after it sets serving_: either it sees the stop, or
  // listening has begun or is about to, and cpp-httplib's stop() must wait for that.
  if (!serving_) return;
  while (!http_->is_running() && !served_)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  http_->stop();
}

}  // namespace demo
