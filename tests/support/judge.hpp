#pragma once
// A substitute judge for tests: an in-process HTTP(S) server on 127.0.0.1 that
// answers the judge's JSON endpoints, records every request and counts
// connections. Default routes answer like a judge with a running contest; a test
// scripts only what differs with on().

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace support {

struct Request {
  std::string method;
  std::string path;   // as received, without the query
  std::string query;  // raw query text; empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // First value of a header, compared without regard to case; empty when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
  // The body (or the query) decoded as application/x-www-form-urlencoded.
  std::multimap<std::string, std::string> form() const;
  std::multimap<std::string, std::string> queryValues() const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Set-Cookie", "..."}
};

using Handler = std::function<Reply(const Request&)>;

// {"code":1,"msg":"","data":<data>} and a refusal {"code":0,"msg":<msg>}.
std::string envelope(const std::string& dataJson);
std::string refusal(const std::string& msg);

class Judge {
 public:
  enum class Scheme { Http, Https };
  explicit Judge(Scheme scheme = Scheme::Http);
  ~Judge();  // stops the server and joins its thread
  Judge(const Judge&) = delete;
  Judge& operator=(const Judge&) = delete;

  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string server() const;
  int port() const;

  // Replaces the handler of one method and path (exact path match).
  void on(const std::string& method, const std::string& path, Handler handler);

  std::vector<Request> requests() const;
  // Requests whose path ends with the given text (e.g. "cli_info_ajax").
  std::vector<Request> requestsTo(const std::string& pathSuffix) const;
  int connections() const;

  // PEM file of the test certificate authority, for SSL_CERT_FILE.
  static std::string caFile();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace support
