#pragma once
// A bare TCP server on 127.0.0.1 for replies that an HTTP library will not produce: cut-off or
// malformed replies, replies that trickle in or never end, silence and connection resets. Each
// connection first has its request read (the head up to the blank line, then Content-Length
// bytes of body), then gets the scripted action.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace support {

struct RawAction {
  enum class Kind {
    WriteAndClose,  // write the bytes, then close
    Trickle,        // write the bytes one at a time, `interval` apart, then close
    WriteAndHold,   // write the bytes, then keep the connection open until the server stops
    Silent,         // never answer; keep the connection open until the server stops
    Reset,          // abort the connection (RST) without answering
    Endless,        // write the bytes, then `repeat` again and again, `interval` apart, until
                    // the client goes away or the server stops
  };
  Kind kind = Kind::WriteAndClose;
  std::string bytes;
  std::chrono::milliseconds interval{0};
  // False: act as soon as the connection is accepted, without reading a request (for a client
  // that speaks first in something other than HTTP, such as TLS).
  bool afterRequest = true;
  std::string repeat;  // Endless only

  static RawAction writeAndClose(std::string bytes);
  static RawAction trickle(std::string bytes, std::chrono::milliseconds interval);
  static RawAction writeAndHold(std::string bytes);
  static RawAction silent();
  static RawAction reset();
  static RawAction endless(std::string bytes, std::string repeat,
                           std::chrono::milliseconds interval);
};

// "HTTP/1.1 <status> <reason>" with the given headers, Content-Length of the body (unless the
// headers already name one), "Connection: close", and the body.
std::string httpReply(int status, const std::string& body,
                      const std::vector<std::pair<std::string, std::string>>& headers = {
                          {"Content-Type", "application/json"}});

class RawServer {
 public:
  explicit RawServer(RawAction action);
  ~RawServer();  // closes every connection, even one a client still holds, and joins
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string server() const;
  int port() const;

  // The action for connections accepted from now on.
  void setAction(RawAction action);
  // For a connection whose request target contains `targetPart`, this action instead of the
  // default one, so that one server can answer a command's earlier requests well and one endpoint
  // badly. The first matching route counts; actions that do not read the request are not routed.
  void route(std::string targetPart, RawAction action);

  int connections() const;
  // What each connection sent before its action ran (head and body), in order of arrival.
  std::vector<std::string> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace support
