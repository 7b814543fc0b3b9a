#pragma once
// The demo judge on the network: cpp-httplib in front of a Judge, on 127.0.0.1.
//
// It answers as a judge behind a usual web server does: a reply is not held back waiting for
// the client's delayed acknowledgement of its first part, one connection serves a whole run of
// the client, and every body the client can send is read. stop() ends it at once, whatever its
// connections are doing.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "judge.hpp"

namespace demo {

// The largest request body read: a source of kMaxSource bytes with every byte escaped in the
// form (three times as long), and room for the other fields. A larger one gets a refusal.
constexpr std::size_t kMaxBody = 3 * kMaxSource + 1024;

// Requests that one connection may carry: more than a run of the client makes, which polls
// its verdict once a second for at most ten minutes.
constexpr std::size_t kKeepAliveRequests = 1000;

class Server {
 public:
  struct Options {
    int port = 0;  // 0: a free port chosen by the system
    // Told of each accepted connection, before its first request is read.
    std::function<void(int socket)> accepted;
  };

  Server(Judge& judge, Options options);
  ~Server();  // stops, and waits for the thread of start()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1; the port, or -1 when it cannot.
  int bind();
  // Serves until stop(); false when serving ended for another reason.
  bool serve();
  // serve() on a thread of its own.
  void start();
  // From any thread, before or during serve(): no new connections are taken, idle ones are
  // closed, and a request still arriving is dropped; a request being answered is finished.
  void stop();

 private:
  class Http;
  std::unique_ptr<Http> http_;
  int port_;
  int stopPipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> serving_{false};
  std::atomic<bool> served_{false};
  std::thread thread_;
};

}  // namespace demo
