#pragma once
// One HTTP(S) exchange: a request goes out, a reply or a failure comes back. One
// connection serves the whole process, so consecutive exchanges with one server share
// it (and its TLS session). The library behind it is loaded at the first exchange
// only, so commands that never talk to a judge do not pay for it. The build picks the
// implementation: transport_curl.cpp (libcurl, opened at run time) on Linux and macOS,
// transport_winhttp.cpp (WinHTTP, a system library) on Windows.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/page_buffer.hpp"
#include "base/result.hpp"

namespace client::transport {

struct Request {
  std::string method;                // "GET" or "POST"
  std::string url;                   // absolute http(s) address, already escaped
  std::vector<std::string> headers;  // "Name: value" lines, sent as they are
  std::optional<std::string> body;   // absent: no body
  std::chrono::milliseconds limit{30000};
  // Polled while the exchange runs; when it returns true the exchange gives up.
  bool (*cancelled)() = nullptr;
};

struct Reply {
  long status = 0;
  std::vector<std::string> setCookies;  // Set-Cookie values of the final reply, in order
  base::PageBuffer body;                // at most maxBody bytes
};

// The library's own message when url cannot be sent at all (not an http or https
// address, or malformed); nothing when it can. This and exchange fail with the
// implementation's own message when its library cannot be opened (libcurl's file:
// "cannot load libcurl: ...").
base::Status checkUrl(const std::string& url);

// Fails with the library's message when no reply arrived (resolution, connection,
// TLS, time limit). A body longer than maxBody is cut there, and a failure while
// the body was being read keeps what had arrived: neither is an error.
base::Result<Reply> exchange(const Request& request, std::size_t maxBody);

}  // namespace client::transport
