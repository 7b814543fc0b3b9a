// The transport's verdicts that need no server: which addresses can be sent at all,
// and the words for a refused connection. Each platform's library must give the
// same ones.

#include "client/transport.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using client::transport::checkUrl;

// Each address goes to checkUrl alone, so no server is needed; a null error means the address must
// be accepted, and otherwise the verdict's message must match the text exactly.
TEST(Transport, AcceptsOnlyWellFormedWebAddresses) {
  struct Case {
    std::string url;
    const char* error;  // nullptr: the address can be sent
  };
  // The last case gives its length explicitly so that the NUL byte inside the literal stays in the
  // string rather than ending it after "/a".
  const Case cases[] = {
      {"http://judge.example/morvane/x?cid=1", nullptr},
      {"https://judge.example:8443/p", nullptr},
      {"HTTPS://Judge.Example/p", nullptr},
      {"http://127.0.0.1:8080", nullptr},
      {"http://judge.example:/p", nullptr},
      {"http://u:p@judge.example/p", nullptr},
      {"http://[::1]:8080/p", nullptr},
      {"http://judge.example/p#top", nullptr},
      {"ftp://judge.example/p", "Unsupported protocol"},
      {"file:///etc/passwd", "Unsupported protocol"},
      {"judge.example/p", "Bad scheme"},
      {"", "Bad scheme"},
      {"://judge.example/p", "Bad scheme"},
      {"gopherx://judge.example/p", "Unsupported URL scheme"},
      {"http:judge.example/p", "Unsupported number of slashes following scheme"},
      {"http://", "No host part in the URL"},
      {"http://judge.example:99999/p", "Port number was not a decimal number between 0 and 65535"},
      {"http://judge.example:8a/p", "Port number was not a decimal number between 0 and 65535"},
      {"http://judge example/p", "Bad hostname"},
      {"http://[::1/p", "Bad IPv6 address"},
      {"http://judge.example/a b", "Bad path"},
      {"http://judge.example/a\x01", "Bad path"},
      {std::string("http://judge.example/a\0b", 25), "Malformed input to a URL function"},
  };
  for (const Case& c : cases) {
    // All cases share one test, so each failure is labelled with the address that caused it.
    SCOPED_TRACE(c.url);
    const base::Status verdict = checkUrl(c.url);
    if (!c.error) {
      // The message is streamed only when the check fails, which is the only time verdict holds an
      // error to read.
      EXPECT_FALSE(verdict) << verdict->message;
    } else {
      // ASSERT rather than EXPECT stops the test before verdict is dereferenced while it is empty.
      ASSERT_TRUE(verdict);
      EXPECT_EQ(verdict->message, c.error);
    }
  }
}

// Nothing is expected to listen on port 1 of the loopback address.
TEST(Transport, NamesTheServerThatRefusedTheConnection) {
  client::transport::Request request;
  request.method = "GET";
  request.url = "http://127.0.0.1:1/morvane/contest/cli_info_ajax";
  request.headers = {"Accept: application/json"};
  auto reply = client::transport::exchange(request, 1024);
  ASSERT_FALSE(reply);
  const std::string& message = reply.error().message;
  // The elapsed time varies between runs, so only the text before and after it is compared.
  EXPECT_TRUE(message.starts_with("Failed to connect to 127.0.0.1 port 1 after ")) << message;
  EXPECT_TRUE(message.ends_with(" ms: Couldn't connect to server")) << message;
}

}  // namespace
